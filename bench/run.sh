#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One run of the benchmarks on this machine's Debian release: installs what
# they need, builds Tavilor as it ships (Release, on its FFmpeg engine) and,
# while the tree can still build it, on libmpv beside it; measures both
# against the other players in the station world; writes
# bench/results-debianNN.json for this release and bench/RESULTS.md with
# every release's last run. Runs as root (it makes network and mount
# namespaces). About 20 minutes with --runs 2 --seconds 20.
# Extra arguments go to bench.py (e.g. --runs 2 --seconds 20 for a quick look).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-tests
bash bench/install-deps.sh

jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
build() { # folder [cmake options]
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:2}" >/dev/null
  cmake --build "$1" --parallel "$jobs" --target tavilor world_stations player_probe
}
build build/bench-ffmpeg
tavilor=(--tavilor "$PWD/build/bench-ffmpeg/app/tavilor")
# The build says which engines it knows: once libmpv has left the tree its
# last figures stay in bench/libmpv-debianNN.json instead.
if cmake -S . -B build/bench-mpv -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVILOR_ENGINE=mpv \
  >/dev/null 2>&1 && grep -q '^TAVILOR_ENGINE:STRING=mpv$' build/bench-mpv/CMakeCache.txt; then
  build build/bench-mpv -DTAVILOR_ENGINE=mpv
  tavilor+=(--tavilor-before "$PWD/build/bench-mpv/app/tavilor")
fi
commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench/RESULTS.md' ':!bench/results*' ':!bench/libmpv-*' || echo '+changes')"

exec /usr/bin/python3 bench/bench.py --build-dir "$PWD/build/bench-ffmpeg" "${tavilor[@]}" \
  --commit "$commit" --out bench "$@"
