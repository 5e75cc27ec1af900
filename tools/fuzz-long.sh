#!/usr/bin/env bash
# Runs every fuzz target long: each for RUNS executions (default 1000000) on
# its corpus, new inputs gathered in a scratch folder and merged back into the
# corpus only when they add coverage. Prints executions, coverage and findings
# per target; exits non-zero when any target found something (its reproducer
# is left in the scratch folder and named in the table).
#   tools/fuzz-long.sh [RUNS] [TARGET...]
# JOBS=N splits each target's executions over N processes (default 1);
# BUILD_JOBS=N limits the build (default 3); FUZZ_ARGS adds options to every
# run (e.g. FUZZ_ARGS=-max_len=2048).
# Builds into build-fuzz with clang (ASan+UBSan); every target runs inside a
# private network namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
RUNS=${1:-1000000}
shift || true
BUILD=${BUILD_FUZZ:-$ROOT/build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DCOOP_WITH_FUZZ=ON -DCOOP_WITH_GUI=OFF -DCOOP_WITH_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j"${BUILD_JOBS:-3}" >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in "$BUILD"/fuzz/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi
SCRATCH=$(mktemp -d /tmp/fuzz-long.XXXXXX)
printf '%-14s %12s %8s %8s  %s\n' target executions cov ft findings
failed=0
for t in "${targets[@]}"; do
  bin="$BUILD/fuzz/fuzz_$t"
  corpus="$ROOT/fuzz/corpus/$t"
  work="$SCRATCH/$t"
  mkdir -p "$work/new" "$work/crashes"
  dict=()
  [ -f "$ROOT/fuzz/dict/$t.dict" ] && dict=(-dict="$ROOT/fuzz/dict/$t.dict")
  jobs=${JOBS:-1}
  pids=()
  for j in $(seq "$jobs"); do
    # shellcheck disable=SC2086
    "$ROOT/tools/netns-run" "$bin" "${dict[@]}" ${FUZZ_ARGS:-} -runs=$(((RUNS + jobs - 1) / jobs)) -seed="$j" -print_final_stats=1 \
      -artifact_prefix="$work/crashes/" -timeout=60 -rss_limit_mb=2048 \
      "$work/new" "$corpus" >"$work/log.$j" 2>&1 &
    pids+=($!)
  done
  rc=0
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  log="$work/log.*"
  execs=$(cat $log | grep -o 'stat::number_of_executed_units: [0-9]*' | awk '{s+=$2} END {print s}')
  cov=$(cat $log | grep -o 'cov: [0-9]*' | awk '{print $2}' | sort -n | tail -1)
  ft=$(cat $log | grep -o 'ft: [0-9]*' | awk '{print $2}' | sort -n | tail -1)
  # Inputs slower than libFuzzer's report limit (10 s) are kept as
  # slow-unit-* and listed, but only crashes, leaks, time-outs and memory
  # overruns are findings.
  findings=$(ls "$work/crashes" | grep -vc '^slow-unit-' || true)
  slow=$(ls "$work/crashes" | grep -c '^slow-unit-' || true)
  if ((rc != 0 || findings > 0)); then
    failed=1
    findings="$findings ($(ls "$work/crashes" | grep -v '^slow-unit-' | tr '\n' ' ')in $work/crashes; log $log)"
  else
    ((slow == 0)) || findings="0 ($slow slow inputs kept in $work/crashes)"
    # Keep only inputs that add coverage.
    "$ROOT/tools/netns-run" "$bin" -merge=1 "$corpus" "$work/new" >/dev/null 2>&1 || true
  fi
  printf '%-14s %12s %8s %8s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$findings"
done
exit $failed
