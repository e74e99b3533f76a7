#!/usr/bin/env bash
# Builds Corvant_Modbus and meter-sim, puts two simulated zUQ meters on port 51
# and starts Corvant_Modbus against them. Closing the window ends the simulation.
#   tools/try-modbus.sh          port 51: address 1 at 9600 Bd 8E1, address 5 at 19200 Bd 8O1
#   PORT=60 tools/try-modbus.sh  another port number
set -euo pipefail
cd "$(dirname "$0")/.."
port=${PORT:-51}
build=${BUILD_DIR:-build}
tools/install-packages.sh
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON > /dev/null
fi
cmake --build "$build" --target meter-sim Corvant_Modbus
"$build/tools/meter-sim/meter-sim" --port "$port" --zuq 1:9600:8E1:42 --zuq 5:19200:8O1:12345 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
sleep 1
kill -0 $sim  # meter-sim is running
"$build/modbus-configurator/Corvant_Modbus"
