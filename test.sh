#!/usr/bin/env bash
# Installs what is missing (Debian), builds everything and runs all tests.
# Usage: ./test.sh            build in ./build and run the tests
#        SANITIZE=ON ./test.sh   the same with address and undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake ninja-build pkg-config
          qt6-base-dev qt6-serialport-dev libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev
          clang libclang-rt-14-dev xvfb xauth)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

sanitize=${SANITIZE:-OFF}
build=build; [ "$sanitize" = ON ] && build=build-asan
cmake -S . -B "$build" -G Ninja -DSANITIZE="$sanitize" -DBUILD_TESTING=ON
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300

# A short fuzzing run of the frame and request parsers (skip with FUZZ_SECONDS=0).
fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ] && [ "$sanitize" != ON ] && command -v clang++ >/dev/null; then
  tests/fuzz/run.sh "$fuzz_seconds"
fi
