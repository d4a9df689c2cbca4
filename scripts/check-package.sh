#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: check-package.sh BUILD_DIR [OUTDIR]   (as root)
# The Debian package as a user gets it: built (scripts/package.sh, into
# OUTDIR, build/deb), checked by lintian, installed with apt, its desktop
# entry and AppStream metadata checked where they were installed, and the
# installed /usr/bin/tavilor played in the station world. BUILD_DIR is a
# built tree with the tests: the world takes its stations from there.
# Every check runs; the script fails if any of them did.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "${2:-build/deb}" && cd "${2:-build/deb}" && pwd)
cd "$(dirname "$0")/.."
failed=()

step() {
  local name=$1
  shift
  echo "== package: $name"
  if "$@"; then
    echo "-- ok: $name"
  else
    echo "-- FAILED: $name"
    failed+=("$name")
  fi
}

started=$SECONDS
bash scripts/package.sh "$out" >"$out.log" 2>&1 || {
  tail -n 60 "$out.log"
  echo "package build FAILED (whole log: $out.log)"
  exit 1
}
echo "package built in $((SECONDS - started)) s (log: $out.log)"
deb=$(ls "$out"/tavilor_*_"$(dpkg --print-architecture)".deb)

# Warnings fail too: lintian's own default fails on errors only.
step lintian lintian --fail-on error,warning --info "$out"/tavilor_*.changes

# The launchable desktop entry and the provided binary must be in the
# package itself, which only a check of the whole tree sees.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
step "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$tree"

install_deb() {
  local apt=(apt-get -o DPkg::Lock::Timeout=900 install -y -q --reinstall "$deb")
  # Its dependencies come from the archive; a machine whose package lists
  # are old or missing fetches them first.
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" ||
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${apt[@]}"; }
}
step "apt-get install" install_deb
# The files on disk are the package's, not a copy left by an earlier install.
step "dpkg --verify" dpkg --verify tavilor
step "appstreamcli validate" appstreamcli validate --no-net \
  /usr/share/metainfo/org.tavilor.tavilor.metainfo.xml
step desktop-file-validate desktop-file-validate /usr/share/applications/tavilor.desktop

# The end-to-end scenarios judge real sound on a loaded machine: one that
# fails is run once more, as the test command's ctest runs do.
scenario() {
  local try
  for try in 1 2; do
    TAVILOR_PROGRAM=/usr/bin/tavilor TAVILOR_BUILD_DIR="$build" \
      timeout -k 10 240 /usr/bin/python3 tests/world/scenarios.py startup && return 0
    echo "installed program: startup scenario failed (try $try of 2)"
  done
  return 1
}
step "world.startup with /usr/bin/tavilor" scenario

echo "package checks done in $((SECONDS - started)) s"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'package check failed: %s\n' "${failed[@]}"
  exit 1
fi
