#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The players Tavilor is measured against, and what the benchmark itself
# uses (a window manager for minimising, matplotlib for the chart). Only the
# benchmark needs these: they are not part of the build or test installs.
set -euo pipefail

bench_pkgs=(
  mpv
  gstreamer1.0-tools gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-pulseaudio
  vlc-bin vlc-plugin-base
  ffmpeg
  goodvibes
  openbox xdotool
  python3-matplotlib
)

bash "$(dirname "$0")/../scripts/apt-ensure.sh" "${bench_pkgs[@]}"
