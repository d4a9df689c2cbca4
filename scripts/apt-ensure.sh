#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: apt-ensure.sh PACKAGE...
# Installs those of the Debian packages that are not installed yet; asks
# apt nothing when all are. Run as root (or with sudo).
set -euo pipefail

SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# No question on a terminal, no frontend chatter without one: the frontend
# is set in the command itself, which sudo's reset environment cannot drop.
# icecast2 would ask whether to set itself up; the world configures its own.
as_root=("${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive DEBCONF_NONINTERACTIVE_SEEN=true)
if printf '%s\n' "${missing[@]}" | grep -qx icecast2; then
  echo "icecast2 icecast2/icecast-setup boolean false" | "${as_root[@]}" debconf-set-selections
fi
echo "Installing ${missing[*]}..." >&2
"${as_root[@]}" apt-get update -qq
# dpkg's line per package goes to a log, shown if the install fails; what is
# left of debconf's lines says only that apt-utils is missing.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
  "${missing[@]}" 2>&1 >"$log" | { grep -v '^debconf: delaying package configuration' || true; } >&2; then
  tail -n 40 "$log" >&2
  exit 1
fi
