#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short time.
# Usage: tests/fuzz/run.sh [seconds per target]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-20}
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DBUILD_FUZZERS=ON -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j"$(nproc)"
mkdir -p "$build/fuzz-corpus"
status=0
for bin in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$build/fuzz-corpus/$name"; mkdir -p "$corpus"
  # Hand-made inputs of a target, read along with its corpus.
  seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds=("tests/fuzz/seeds/$name")
  # Whole dialogues need room to grow past the hand-made ones (many peer
  # answers), from the first run on, not only after a long one.
  options=()
  [ "$name" = dialogue_fuzz ] && options=(-max_len=4096 -len_control=0)
  echo "fuzz: $name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=0 ${options[@]+"${options[@]}"} "$corpus" \
      ${seeds[@]+"${seeds[@]}"} >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -n 40 "$build/$name.log"; status=1
  fi
done
exit $status
