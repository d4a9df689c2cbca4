#!/usr/bin/env bash
# The players Tavilor is measured against, and what the benchmark itself
# uses (a window manager for minimising, matplotlib for the chart). Only the
# benchmark needs these: they are not part of the build or test installs.
set -euo pipefail

bench_pkgs=(
  mpv
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  vlc-bin vlc-plugin-base
  ffmpeg
  goodvibes
  openbox xdotool
  python3-matplotlib
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "${bench_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
