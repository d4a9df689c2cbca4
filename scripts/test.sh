#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the tests need, builds with warnings as errors and runs every
# test through ctest, three times over:
#   build/ci     the program as shipped (RelWithDebInfo)
#   build/asan   the same suite on binaries built with AddressSanitizer and
#                UndefinedBehaviorSanitizer, leak detection on
#   build/fuzz   each network parser under libFuzzer for a bounded time
# then once more on Debian 13 from nothing (scripts/release-stage.sh): a
# fresh root of that release, the install step, the build, the plain suite
# and the package check inside it.
# Safe to run again: installs and builds are incremental.
#
# --release-stage: only the install step, the plain build and suite and the
# package check (what release-stage.sh runs inside the other release's root).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
stage=full
case "${1:-}" in
  "") ;;
  --release-stage) stage=release ;;
  *)
    echo "usage: test.sh [--release-stage]" >&2
    exit 2
    ;;
esac
# The other releases proved from a fresh root after this machine's suites.
releases=${TAVILOR_RELEASES-trixie}

started=$SECONDS
bash scripts/install-deps.sh --with-tests
echo "installed in $((SECONDS - started)) s"

build=${TAVILOR_BUILD_DIR:-build/ci}
asan=${TAVILOR_ASAN_BUILD_DIR:-build/asan}
fuzz=${TAVILOR_FUZZ_BUILD_DIR:-build/fuzz}
jobs=$(nproc)
# A scenario of the station world runs some twenty servers, encoders and
# sound servers beside the program and takes about two cores while it
# plays: as many at once as there are cores overloads the machine, and
# every figure they judge (a tone's pitch at the sink, a GUI answer within
# 250 ms) with it. So ctest runs half as many tests as there are cores, and
# starts none while the load is above the number of cores. On a machine of
# three cores or fewer it runs one a core with no load limit: ctest counts
# the test it would start on top of the load, so a limit of two on two cores
# ran nearly every test alone and doubled the run.
load=()
if [ "$jobs" -gt 3 ]; then
  load=(--test-load "$jobs")
  jobs=$((jobs / 2))
fi
# The tests that meet real time (real servers, real sound, real clocks:
# ctest labels world, live and realtime) judge real sound on a loaded machine:
# one that fails is run once more, by name, and the last lines of this run
# name every one that needed it. A unit test gets no second chance, and a
# sanitizer report is never retried away: the reports folder below fails the
# run whatever the rerun says.
rerun_labels="world|live|realtime"
reruns=()
# Each is also kept in DIR/Testing/reruns.log, where the run on the other
# release (in its own root) leaves its own for this run to report.
run_ctest() { # DIR CTEST-ARGS...
  local dir=$1
  shift
  rm -f "$dir/Testing/reruns.log"
  ctest --test-dir "$dir" "$@" && return 0
  local failed=$dir/Testing/Temporary/LastTestsFailed.log
  [ -s "$failed" ] || return 1
  local realtime names=() others=0 line name
  realtime=$(ctest --test-dir "$dir" -N -L "$rerun_labels" | sed -n 's/^ *Test *#[0-9]*: //p')
  while IFS= read -r line; do
    name=${line#*:}
    if grep -qxF -- "$name" <<<"$realtime"; then names+=("$name"); else others=1; fi
  done <"$failed"
  [ ${#names[@]} -gt 0 ] || return 1
  local regex
  regex="^($(printf '%s\n' "${names[@]}" | sed 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd '|'))\$"
  echo "rerunning once, after a failure: ${names[*]}"
  local again=0
  ctest --test-dir "$dir" "$@" -R "$regex" || again=1
  for name in "${names[@]}"; do
    if [ $again = 1 ] && grep -q -- ":$name\$" "$failed"; then
      line="$dir: $name failed, and failed again on its rerun"
    else
      line="$dir: $name failed, passed on its rerun"
    fi
    reruns+=("$line")
    echo "$line" >>"$dir/Testing/reruns.log"
  done
  return $((others || again))
}
report_reruns() {
  if [ ${#reruns[@]} -eq 0 ]; then
    echo "no test needed a rerun"
    return
  fi
  echo "tests that needed a rerun:"
  printf '  %s\n' "${reruns[@]}"
}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVILOR_WERROR=ON
dirs=("$build")
if [ "$stage" = full ]; then
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVILOR_WERROR=ON \
    -DTAVILOR_SANITIZE=ON
  CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVILOR_WERROR=ON -DTAVILOR_FUZZ=ON
  dirs+=("$asan" "$fuzz")
fi
for dir in "${dirs[@]}"; do
  cmake --build "$dir" --parallel
done
echo "built in $((SECONDS - started)) s"

status=0
run_ctest "$build" --output-on-failure --timeout 900 --parallel "$jobs" "${load[@]}" || status=1
echo "plain suite done at $((SECONDS - started)) s"

# The Debian package, built from a copy of the tree, judged by lintian and
# the desktop validators, installed with apt and played in the station world.
bash scripts/check-package.sh "$build" || status=1
echo "package checked at $((SECONDS - started)) s"
if [ "$stage" = release ]; then
  report_reruns
  exit $status
fi

# Every process of the sanitized run (the tests, and the program and probes
# they start) writes its reports into one folder, so that a report from a
# process a test ended or did not watch still fails the run. Leak reports
# leave out only what tests/sanitizers/lsan.supp proves to be the libraries'.
reports=$root/$asan/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
# Not the "realtime" scenarios (minutes of waiting for outages to end, see
# tests/reliability/CMakeLists.txt): the plain run has them.
run_ctest "$asan" --output-on-failure --timeout 1800 --parallel "$jobs" "${load[@]}" \
  --label-exclude realtime || status=1
if compgen -G "$reports/*" >/dev/null; then
  echo "sanitizer reports from the sanitized run:"
  for f in "$reports"/*; do
    echo "== $f"
    head -c 20000 "$f"
  done
  status=1
fi
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS
echo "sanitized suite done at $((SECONDS - started)) s"

ctest --test-dir "$fuzz" --output-on-failure --timeout 300 --parallel "$jobs" || status=1
echo "fuzzing done at $((SECONDS - started)) s"

for suite in $releases; do
  bash scripts/release-stage.sh "$suite" || status=1
  if [ -f "build/roots/$suite/root/tavilor/build/ci/Testing/reruns.log" ]; then
    while IFS= read -r line; do
      reruns+=("$suite: $line")
    done <"build/roots/$suite/root/tavilor/build/ci/Testing/reruns.log"
  fi
  echo "$suite stage done at $((SECONDS - started)) s"
done
echo "all done in $((SECONDS - started)) s"
report_reruns
exit $status
