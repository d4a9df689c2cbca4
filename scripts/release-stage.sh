#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: release-stage.sh SUITE [ROOT]
# Proves the tree on another Debian release from nothing: makes a fresh root
# of SUITE (trixie for Debian 13) with mmdebstrap from the package archive,
# copies in a clean clone of this tree's HEAD and nothing else of this
# machine, and runs inside it the test command's install step, the build,
# the plain suite and the package check (scripts/test.sh --release-stage).
# A package this machine has and the test command does not install then
# fails here. ROOT (default build/roots/SUITE) is made anew every run.
set -euo pipefail
cd "$(dirname "$0")/.."
suite=${1:?usage: release-stage.sh SUITE [ROOT]}
root=${2:-build/roots/$suite}
mirror=${TAVILOR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
started=$SECONDS

bash scripts/apt-ensure.sh mmdebstrap git
rm -rf "$root"
mkdir -p "$(dirname "$root")"
# The release's bare system and apt; everything else comes from the tree's
# own install step, inside. No service may start from a package's scripts
# in a root that runs no init.
mmdebstrap --quiet --variant=apt --mode=root --include=ca-certificates \
  --customize-hook='printf "#!/bin/sh\nexit 101\n" > "$1/usr/sbin/policy-rc.d"; chmod +x "$1/usr/sbin/policy-rc.d"' \
  "$suite" "$root" "$mirror"
git clone --quiet --no-local --no-hardlinks . "$root/root/tavilor"
echo "release-stage: $suite root made in $((SECONDS - started)) s"

# The packages the install step downloads in the root are kept on this
# machine for the next run (never the installed system: each run installs
# everything again from them or from the archive).
IN_ROOT_APT_CACHE=${TAVILOR_RELEASE_APT_CACHE:-/var/cache/tavilor/apt-$suite} \
  bash scripts/in-root.sh "$root" /bin/bash -c 'cd /root/tavilor && bash scripts/test.sh --release-stage'
echo "release-stage: $suite done in $((SECONDS - started)) s"
