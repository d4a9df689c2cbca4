#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: in-root.sh ROOT COMMAND...
# Runs COMMAND as root inside the Debian root folder ROOT (made by
# mmdebstrap, see release-stage.sh), with the kernel's /proc, /sys and /dev
# but nothing else of this machine: no packages, no home, no environment
# beyond a plain one. The mounts live in a mount namespace of the command's
# own, so they are gone however it ends.
#
# IN_ROOT_APT_CACHE=DIR: DIR is the root's apt download folder, kept from one
# run to the next. It holds only what apt inside the root fetched itself, so
# it saves downloads without ever standing in for an install step.
set -euo pipefail
root=$(realpath "$1")
shift
[ -x "$root/bin/bash" ] || { echo "in-root: $root is no Debian root" >&2; exit 2; }

exec unshare --mount --propagation private -- /bin/bash -c '
  set -e
  root=$1; cache=$2; shift 2
  # The root its own mount point, as / is on a machine: the station world
  # makes mount namespaces of its own, and the kernel refuses to change the
  # propagation of a root that is only a folder of another mount.
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  mkdir -p "$root/run/lock"
  if [ -n "$cache" ]; then
    mkdir -p "$cache/partial"
    mount --bind "$cache" "$root/var/cache/apt/archives"
  fi
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" "$@"
' in-root "$root" "${IN_ROOT_APT_CACHE:-}" "$@"
