#!/usr/bin/env bash
# Takes docs/corvant-modbus.png: the real Corvant_Modbus window on a virtual
# X display. Needs xvfb, x11-apps (xwd) and imagemagick:
#   apt-get install xvfb x11-apps imagemagick
# Usage: tools/screenshot-modbus.sh [build folder]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
program="$build/modbus-configurator/Corvant_Modbus"
out="$root/docs/corvant-modbus.png"
[ -x "$program" ] || { echo "build Corvant_Modbus first: $program" >&2; exit 1; }

display=":$((90 + RANDOM % 100))"
work="$(mktemp -d)"
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1

# A copy of the program in a scratch folder, so its corv_modbus.ini starts fresh.
cp "$program" "$work/"
DISPLAY="$display" QT_QPA_PLATFORM=xcb "$work/Corvant_Modbus" >/dev/null 2>&1 &
app=$!
sleep 3
DISPLAY="$display" xwd -silent -name "Corvant Modbus v. 01.00a" > "$work/window.xwd"
convert "xwd:$work/window.xwd" "$out"
echo "$out"
