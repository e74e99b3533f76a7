#!/usr/bin/env bash
# Builds Corvant_MBus and meter-sim, puts three simulated M-Bus meters on port 50
# and starts Corvant_MBus against them. Closing the window ends the simulation.
#   tools/try-mbus.sh            port 50, meters 5 (9600 Bd), 7 (2400 Bd), 12 (9600 Bd)
#   PORT=60 tools/try-mbus.sh    another port number
set -euo pipefail
cd "$(dirname "$0")/.."
port=${PORT:-50}
build=${BUILD_DIR:-build}
tools/install-packages.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON > /dev/null
fi
cmake --build "$build" --target meter-sim Corvant_MBus
"$build/tools/meter-sim/meter-sim" --port "$port" \
  --mbus 5:9600:12345678 --mbus 7:2400:23456789 --mbus 12:9600:34567890 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
sleep 1
kill -0 $sim  # meter-sim is running
"$build/mbus-configurator/Corvant_MBus"
