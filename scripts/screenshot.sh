#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot: the program playing a station of the station
# world, its window captured under a private X server, saved as
# docs/screenshot.png (or the PNG file given).
set -euo pipefail
out=$(realpath -m "${1:-$(dirname "$0")/../docs/screenshot.png}")
cd "$(dirname "$0")/.."
mkdir -p "$(dirname "$out")"
exec bash scripts/world.sh screenshot "$out"
