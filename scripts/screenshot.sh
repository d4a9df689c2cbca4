#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshot: the program playing a station of the station
# world, its window captured under a private X server, saved as docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
exec bash scripts/world.sh screenshot docs/screenshot.png
