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
"${as_root[@]}" apt-get update -qq
# What is left of debconf's lines says only that apt-utils is missing.
{
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
    "${missing[@]}" 2>&1 1>&3 | { grep -v '^debconf: delaying package configuration' || true; } >&2
} 3>&1
