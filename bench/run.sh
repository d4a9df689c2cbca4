#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One run of the benchmarks: installs what they need, builds Tavilor as it
# ships (Release), measures it against the other players in the station
# world and writes bench/RESULTS.md, bench/results.png and bench/results.json.
# Runs as root (it makes network and mount namespaces). About 30 minutes.
# Extra arguments go to bench.py (e.g. --runs 2 --seconds 20 for a quick look).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-tests
bash bench/install-deps.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel

tavilor=()
[ -x "$build/app/tavilor" ] && tavilor=(--tavilor "$PWD/$build/app/tavilor")
commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench/RESULTS.md' ':!bench/results.*' || echo '+changes')"

exec /usr/bin/python3 bench/bench.py --build-dir "$PWD/$build" "${tavilor[@]}" \
  --commit "$commit" --out bench "$@"
