#!/usr/bin/env bash
# Takes docs/corvant-mbus.png: the real Corvant_MBus window on a virtual X
# display (Xvfb), with simulated meters on port 50 so the port list is filled.
# Needs the Debian packages xvfb, xauth and imagemagick (for `import`).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON > /dev/null
fi
cmake --build "$build" --target meter-sim Corvant_MBus
out=${1:-docs/corvant-mbus.png}
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1100x560x24" bash -c '
  "$0/tools/meter-sim/meter-sim" --port 50 --mbus 5:9600:12345678 > /dev/null &
  sim=$!
  sleep 1
  QT_QPA_PLATFORM=xcb "$0/mbus-configurator/Corvant_MBus" &
  app=$!
  sleep 3
  import -window root "$1"
  kill $app $sim
  wait 2>/dev/null || true
' "$build" "$out"
echo "wrote $out"
