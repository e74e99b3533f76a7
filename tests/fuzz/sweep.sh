#!/usr/bin/env bash
# Plays the sweep of dialogues (every link, reading mode, meter type and host
# request with many peer behaviours) on every core, with the normal build.
# By default the sign-on part whole (the peers that play the whole carrier
# set-up and sign-on, or nothing: 44,080 dialogues), one in SWEEP_STEPS_EVERY
# of the step part (the peers that stop at a step of the sign-on and answer
# every request as there, at each delay: 362,044 dialogues), of the
# identification part (meters whose identification line joins each maker
# prefix to each model code, repeated to every request or sent to each
# sign-on: 574,200 dialogues), of the turns part (the peers that stop at a
# step and then send its last 2 or 3 steps in turn, at each delay: 434,144
# dialogues) and of the reading part (the profile, table and online readings
# past the sign-on, from a meter that answers right up to a step and then
# sends that step, or its last 2 or 3, again, its clock before, at, after or
# away from a period boundary, and in the maker's daily profiles also with a
# clock that has jumped two or three boundaries on at a check and with a
# memory whose search for the first record ends at its oldest record: 29,139
# dialogues), with the known faults: what ./test.sh plays, 67,353 dialogues,
# about half a minute on 8 cores and two and a half on 2.
# A dialogue fails when it does not end, crashes, or makes the engine compute
# a record index outside the meter's memory; in the maker's daily profile also
# when the engine asks for other blocks than a right reading before the meter
# stops answering right.
# SWEEP_ALL=1 plays all of every part: some 1.44 million dialogues, about
# twenty minutes on 6 cores (the identification part six minutes of it, the
# turns part seven, the reading part half a minute; longer while the engine
# has faults that keep a dialogue from ending, each of which plays two hours
# of virtual time).
# --filter "identification /" plays the identification part alone,
# --filter "steps in turn" the turns part, --filter "past the sign-on" the
# reading part.
# Failing inputs land in <build>/sweep/failing, ready to become seeds of the
# dialogue fuzz target (which does not check the blocks asked for: such a
# failure shows again with --index N --trace); every failure with its report
# in <build>/sweep/failures.log.
# Usage: tests/fuzz/sweep.sh [options of dialogue_sweep, e.g. --filter lcmSimpleIEC]
# Environment: SWEEP_BUILD (default build), SWEEP_JOBS (default: the cores),
#              SWEEP_ALL (1: the whole sweep), SWEEP_STEPS_EVERY (default 61).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${SWEEP_BUILD:-build}
jobs=${SWEEP_JOBS:-$(nproc)}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target dialogue_sweep >/dev/null
bin=$build/tests/fuzz/dialogue_sweep
if [ "${SWEEP_ALL:-0}" = 1 ]; then
  part=(); what="the whole sweep"
else
  every=${SWEEP_STEPS_EVERY:-61}
  part=(--steps-every "$every"); what="the sign-on part and one in $every of the others"
fi
out=$build/sweep
rm -rf "$out"
mkdir -p "$out/failing"
# More shards than cores, so that a core that finishes early takes another.
shards=$((jobs * 8))
start=$(date +%s)
seq 0 $((shards - 1)) | xargs -P "$jobs" -I{} \
  sh -c 'bin=$0 out=$1; shift; "$bin" --quiet --shard {}/'"$shards"' --write "$out/failing" "$@" >"$out/shard-{}.log" 2>&1 || true' \
  "$bin" "$out" "${part[@]}" "$@"
status=0
played=0
failed=0
for i in $(seq 0 $((shards - 1))); do
  log=$out/shard-$i.log
  summary=$(grep -E '^[0-9]+ combinations played' "$log" || true)
  if [ -z "$summary" ]; then
    echo "sweep: shard $i/$shards stopped without its summary:"; tail -n 20 "$log"; status=1
    continue
  fi
  played=$((played + $(echo "$summary" | cut -d' ' -f1)))
  failed=$((failed + $(echo "$summary" | sed -E 's/.*, ([0-9]+) failed/\1/')))
done
# Each failure's block: its FAIL line and its report, up to the shard's summary.
awk '/^[0-9]+ combinations played/{p=0} /^FAIL /{p=1} p' "$out"/shard-*.log >"$out/failures.log"
echo "sweep: $played combinations played ($what) in $(( $(date +%s) - start )) s on $jobs cores, $failed failed"
if [ "$failed" -gt 0 ]; then
  grep '^FAIL' "$out/failures.log" | sed 's/^/  /'
  echo "sweep: reports in $out/failures.log, failing inputs in $out/failing"
  status=1
fi
exit $status
