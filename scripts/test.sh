#!/usr/bin/env bash
# Installs what the tests need, builds with warnings as errors and runs every
# test through ctest. Safe to run again: installs and builds are incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --with-tests

build=${TAVILOR_BUILD_DIR:-build/ci}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVILOR_WERROR=ON
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --timeout 900 --parallel "$(nproc)"
