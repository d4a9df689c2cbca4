#!/usr/bin/env bash
# The station world by hand: builds the program, then runs tests/world/world.py
# with the given command (table, play, shell, screenshot PATH) as root, which
# its private network and mount namespace need.
#   bash scripts/world.sh play      the program in the world, on your display
#   bash scripts/world.sh shell     a shell inside the world
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TAVILOR_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja
fi
cmake --build "$build" --target tavilor world_stations

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo --preserve-env=DISPLAY,XAUTHORITY,PULSE_SERVER,PULSE_COOKIE)
fi
exec "${SUDO[@]}" env TAVILOR_BUILD_DIR="$(cd "$build" && pwd)" /usr/bin/python3 tests/world/world.py "$@"
