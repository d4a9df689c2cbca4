#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: apt-ensure.sh PACKAGE...
# Installs those of the Debian packages that are not installed yet; asks
# apt nothing when all are. Run as root (or with sudo).
set -euo pipefail

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
