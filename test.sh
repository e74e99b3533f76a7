#!/usr/bin/env bash
# Installs what is missing (Debian), builds everything and runs all tests.
# Usage: ./test.sh            build in ./build and run the tests
#        SANITIZE=ON ./test.sh   the same with address and undefined-behaviour sanitizers
set -euo pipefail
cd "$(dirname "$0")"

tools/install-packages.sh

sanitize=${SANITIZE:-OFF}
build=build; [ "$sanitize" = ON ] && build=build-asan
cmake -S . -B "$build" -G Ninja -DSANITIZE="$sanitize" -DBUILD_TESTING=ON
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300

# Every link, reading mode, meter type and host request, as whole dialogues
# that must end, in which no record index leaves the meter's memory and in
# which the maker's daily profile asks for the blocks a right reading asks:
# with every peer that plays the whole sign-on, and a stride of those that
# stop at a step of it or go back and forth there, of the meters with each
# kind of identification line and of the profile, table and online readings
# past the sign-on, answered right up to a step and then stuck there, the
# meter's clock near a boundary or jumped over several (skip with SWEEP=0;
# SWEEP_ALL=1 plays all of them, tests/fuzz/sweep.sh tells more).
if [ "${SWEEP:-1}" != 0 ] && [ "$sanitize" != ON ]; then
  SWEEP_BUILD="$build" tests/fuzz/sweep.sh
fi

# A short fuzzing run of the frame and request parsers (skip with FUZZ_SECONDS=0).
fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" != 0 ] && [ "$sanitize" != ON ] && command -v clang++ >/dev/null; then
  tests/fuzz/run.sh "$fuzz_seconds"
fi
