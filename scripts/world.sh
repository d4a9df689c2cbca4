#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The station world by hand: installs what the world needs, builds the
# program, then runs tests/world/world.py with the given command (table,
# play, shell [-c CMD], screenshot PATH) as root, which its private network
# and mount namespace need. The world's sound server is the one the machine
# has, PulseAudio or PipeWire (tests/world/world.py, machine_sound).
#   bash scripts/world.sh play      the program in the world, on your display
#   bash scripts/world.sh shell     a shell inside the world
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-world
if [ "${1:-}" = "screenshot" ]; then
  # The capture, and the accessibility tree that finds the list's entries.
  bash scripts/apt-ensure.sh imagemagick at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
fi

build=${TAVILOR_BUILD_DIR:-build/world}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVILOR_BUILD_TESTS=OFF \
    -DTAVILOR_BUILD_WORLD=ON
fi
cmake --build "$build" --parallel --target tavilor world_stations

# Whose desktop this is: the user who ran sudo, else the one running this.
user=${SUDO_USER:-$(id -un)}
uid=${SUDO_UID:-$(id -u)}
home=$(getent passwd "$user" | cut -d: -f6)
if [ "${1:-}" = "play" ]; then
  # The sound goes where the user's desktop plays it: $PULSE_SERVER, else the
  # user's own PulseAudio or PipeWire socket; with neither, the world's
  # silent sink.
  if [ -z "${PULSE_SERVER:-}" ] && [ -S "/run/user/$uid/pulse/native" ]; then
    export PULSE_SERVER="unix:/run/user/$uid/pulse/native"
  fi
  # The program runs as root with the world's home: a PulseAudio that asks
  # for the user's cookie gets it, and X the user's authority file.
  if [ -n "${PULSE_SERVER:-}" ] && [ -z "${PULSE_COOKIE:-}" ] && [ -f "$home/.config/pulse/cookie" ]; then
    export PULSE_COOKIE="$home/.config/pulse/cookie"
  fi
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -f "$home/.Xauthority" ]; then
    export XAUTHORITY="$home/.Xauthority"
  fi
  # Through sudo the program runs as that user (world.py), on that user's
  # session bus, where the media keys and the shell's media panel look for
  # it. An abstract socket belongs to the desktop's network namespace, out of
  # the world's reach: the path-named socket of the runtime folder instead.
  bus=${DBUS_SESSION_BUS_ADDRESS:-}
  case "$bus" in *abstract=*) bus="" ;; esac
  if [ -z "$bus" ] && [ -S "/run/user/$uid/bus" ]; then
    bus="unix:path=/run/user/$uid/bus"
  fi
  if [ -n "$bus" ]; then
    export DBUS_SESSION_BUS_ADDRESS="$bus"
  else
    unset DBUS_SESSION_BUS_ADDRESS
  fi
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo --preserve-env=DISPLAY,XAUTHORITY,PULSE_SERVER,PULSE_COOKIE,DBUS_SESSION_BUS_ADDRESS)
fi
exec "${SUDO[@]}" env TAVILOR_BUILD_DIR="$(cd "$build" && pwd)" /usr/bin/python3 tests/world/world.py "$@"
