#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package the project needs to build, run and test.
# Idempotent: apt-get skips what is already there. Run as root (or with sudo).
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n
  fonts-wine fontconfig
  # The sound engine: the same names on Debian 12 (FFmpeg 5.1, PipeWire
  # 0.3.65) and 13 (FFmpeg 7.1, PipeWire 1.4).
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev libpulse-dev
  # Its ALSA output, where no sound server runs: the same name on both releases.
  libasound2-dev
  libpipewire-0.3-dev
)
# mpv: the soak's control, beside the program.
test_pkgs=(
  clang libclang-rt-dev clang-format clang-tidy pyflakes3 mpv
  xvfb xdotool x11-utils xauth imagemagick librsvg2-bin
  pulseaudio pulseaudio-utils sox libsox-fmt-all ffmpeg
  pipewire pipewire-bin pipewire-pulse wireplumber weston qt6-wayland
  icecast2 vlc-bin vlc-plugin-base
  dbus dbus-bin dbus-x11 playerctl at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
  curl iproute2 nftables util-linux mount procps psmisc python3
  lintian appstream desktop-file-utils
)
# Building the Debian package (scripts/package.sh).
package_pkgs=(debhelper dpkg-dev)
# The station world by hand (scripts/world.sh): its servers, X server,
# session bus and the tools that find the window, beside the build.
world_pkgs=(
  pulseaudio-utils ffmpeg icecast2 vlc-bin vlc-plugin-base
  xvfb xdotool dbus iproute2 util-linux mount python3
)

want=("${build_pkgs[@]}")
with_world=0
for option in "$@"; do
  case "$option" in
    --with-tests) want+=("${test_pkgs[@]}" "${package_pkgs[@]}") ;;
    --with-package) want+=("${package_pkgs[@]}") ;;
    --with-world) want+=("${world_pkgs[@]}") with_world=1 ;;
    *)
      echo "usage: install-deps.sh [--with-tests] [--with-package] [--with-world]" >&2
      exit 2
      ;;
  esac
done
if [ "$with_world" = 1 ]; then
  # The world's silent sink is a PulseAudio of its own. On a PipeWire desktop
  # Debian's pulseaudio would take PipeWire's ALSA plug-in away: there the
  # world plays to the desktop's own sound server instead.
  installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
  if installed pulseaudio \
    || ! { installed pipewire-alsa || apt-get -s -qq install pulseaudio 2>/dev/null | grep -q '^Remv'; }; then
    want+=(pulseaudio)
  else
    # Then the world runs a PipeWire session of its own, as the desktop does.
    want+=(pipewire pipewire-bin pipewire-pulse wireplumber)
  fi
fi
# Qt's Wayland platform plugin where a Wayland session runs. Through sudo the
# session's variables are gone, but the caller's runtime folder still holds
# its compositor's socket.
wayland_session() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || [ "${XDG_SESSION_TYPE:-}" = wayland ] && return 0
  local socket
  for socket in "/run/user/${SUDO_UID:-$(id -u)}"/wayland-*; do
    [ -S "$socket" ] && return 0
  done
  return 1
}
if wayland_session; then
  want+=(qt6-wayland)
fi

bash "$(dirname "$0")/apt-ensure.sh" "${want[@]}"
