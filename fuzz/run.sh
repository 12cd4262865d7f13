#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz and runs each for SECONDS (default 30),
# starting from the committed seeds in fuzz/corpus/<target>. New inputs the
# fuzzer finds are kept in build-fuzz/corpus/<target>, crash inputs in
# build-fuzz/crashes/<target>/. Exits non-zero if any target finds a crash,
# a leak or a hang. The session target runs twice: in its folder in memory,
# and then (as fuzz_session_on_disk, on the same corpus) in a real folder,
# so that the real calls keep being tried too.
#
# Usage: fuzz/run.sh [SECONDS]      FUZZ_JOBS=N runs N fuzzing processes a target.
#
# Longer by hand: `FUZZ_JOBS=8 fuzz/run.sh 3600` gives each target an hour on
# eight cores; what it finds stays in build-fuzz/corpus for the next run.
# A crash input is replayed by giving it as the only argument:
#   build-fuzz/fuzz/fuzz_session build-fuzz/crashes/fuzz_session/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs=${1:-30}
jobs=${FUZZ_JOBS:-1}
build=$root/build-fuzz

cmake -S . -B "$build" $(command -v ninja >/dev/null && echo "-G Ninja") \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFISHSHOP_TESTS=OFF -DFISHSHOP_FUZZ=ON -DFISHSHOP_WERROR=ON >/dev/null
targets=(fuzz_table_text fuzz_table_form fuzz_session fuzz_journal fuzz_command_line fuzz_import fuzz_history)
cmake --build "$build" --target "${targets[@]}"

status=0
for run in "${targets[@]}" fuzz_session_on_disk; do
  target=${run%_on_disk}
  on_disk=()
  [ "$run" != "$target" ] && on_disk=(FISHSHOP_FUZZ_ON_DISK=1)
  corpus=$build/corpus/$target
  crashes=$build/crashes/$run
  log=$build/$run.log
  mkdir -p "$corpus" "$crashes"
  echo "== $run for $secs s"
  # Paths are absolute: the session target works inside a temporary folder.
  fork=()
  [ "$jobs" -gt 1 ] && fork=(-fork="$jobs")
  if env "${on_disk[@]}" "$build/fuzz/$target" "${fork[@]}" -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    # One process prints its total; with -fork the last progress line has it.
    runs=$(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
    echo "$run: $runs executions, no crash"
  else
    status=1
    tail -n 60 "$log"
    echo "$run: FAILED, inputs in $crashes, whole log in $log"
  fi
done
exit $status
