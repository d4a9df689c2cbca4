#!/usr/bin/env bash
# Takes a picture of the running window under a private Xvfb server.
# Usage: scripts/screenshot.sh [program] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/app/tavilor}
out=${2:-docs/screenshot.png}
mkdir -p "$(dirname "$out")"

work=$(mktemp -d)
exec {fd}<>"$work/display"
Xvfb -displayfd "$fd" -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for _ in $(seq 50); do
  display=$(head -n1 "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

QT_QPA_PLATFORM=xcb "$program" &
app=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Tavilor$' 2>/dev/null | tail -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window appeared" >&2; exit 1; }
# Let the status box receive the player's first states.
sleep "${TAVILOR_SCREENSHOT_DELAY:-2}"
import -window root -crop 285x367+0+0 "$out"
echo "$out"
