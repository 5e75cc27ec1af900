#!/usr/bin/env bash
# Runs the plug-in's seeded random fault schedule (disabled in the test
# command: a few schedules in two hundred still end apart) for the seeds 1
# to SEEDS in three shards side by side, each in a network namespace of its
# own, with BUSY busy processes beside them. Not part of the test command.
#   scripts/velto-fault-seeds.sh [SEEDS] [BUSY]   (defaults 200 and 0)
# Needs a built velto_coop_tests in build-test (or BUILD). Ends with the
# failed seeds and their count; the shards' output stays in the temporary
# folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
SEEDS=${1:-200}
BUSY=${2:-0}
BUILD=${BUILD:-build-test}
LOGS=$(mktemp -d)

source scripts/busy-processes.sh
start_busy "$BUSY"

shards=()
for k in 0 1 2; do
  VELTO_FAULT_SEEDS=$SEEDS GTEST_TOTAL_SHARDS=3 GTEST_SHARD_INDEX=$k tools/netns-run \
    "$BUILD/velto/coop/velto_coop_tests" --gtest_filter='*VeltoFaultSchedule*' --gtest_also_run_disabled_tests \
    >"$LOGS/shard-$k.log" 2>&1 &
  shards+=($!)
done
for pid in "${shards[@]}"; do wait "$pid" || true; done
failed=$(grep -h '^\[  FAILED  \].*GetParam() = [0-9]*$' "$LOGS"/shard-*.log | sed 's/.*GetParam() = //' | sort -n | tr '\n' ' ' || true)
count=$(echo "$failed" | wc -w)
echo "failed seeds: ${failed:-none}"
echo "$count of $SEEDS seeds failed; logs in $LOGS"
[ "$count" -eq 0 ]
