#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: package.sh [OUTDIR]
# Builds the Debian package (dpkg-buildpackage -us -uc -b) and leaves the
# .deb, its debug symbols, .buildinfo and .changes in OUTDIR (build/deb).
# Installs the packages the build needs first (apt-get, only what is missing).
#
# dpkg-buildpackage builds inside the tree it is given and writes its
# results next to it, so it gets a copy: the files git knows of, as they
# stand in the working tree (edits not yet committed included), never
# build/ or other leftovers. The checkout stays as it was.
set -euo pipefail
out=$(mkdir -p "${1:-build/deb}" && cd "${1:-build/deb}" && pwd)
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-package

version=$(sed -n 's/^project(tavilor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "${packaged%-*}" != "$version" ]; then
  echo "debian/changelog packages $packaged, but CMakeLists.txt says $version" >&2
  exit 1
fi
released=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' app/org.tavilor.tavilor.metainfo.xml | head -n 1)
if [ "$released" != "$version" ]; then
  echo "app/org.tavilor.tavilor.metainfo.xml's latest release is $released, not $version" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavilor-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/tavilor-$version
mkdir "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"

# debhelper builds one job at a time unless told otherwise.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
(cd "$src" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/tavilor*_*
cp "$work"/tavilor*_"$packaged"_* "$out"/
echo "built $out/tavilor_${packaged}_$(dpkg --print-architecture).deb"
