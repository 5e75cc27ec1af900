#!/usr/bin/env bash
# Repeats the ctest cases that FILTER names, ROUNDS times, with BUSY busy
# processes beside them, as a loaded classroom machine would be; each round
# runs inside a network namespace of its own, as the test command runs
# ctest. The kit scripts call it with their cases.
#   scripts/repeat-under-load.sh FILTER ROUNDS BUSY
# Needs a built tree in build-test (or BUILD) and root for the kit's
# network namespaces. Ends with the count of failed rounds; their output is
# kept in the temporary folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
FILTER=$1
ROUNDS=$2
BUSY=$3
BUILD=${BUILD:-build-test}
LOGS=$(mktemp -d)

source scripts/busy-processes.sh
start_busy "$BUSY"

failed=0
for round in $(seq "$ROUNDS"); do
  if unshare --net -- bash -c 'ip link set lo up && exec "$@"' x \
    ctest --test-dir "$BUILD" -R "$FILTER" --output-on-failure --timeout 900 >"$LOGS/round-$round.log" 2>&1; then
    echo "round $round: passed"
  else
    echo "round $round: FAILED (see $LOGS/round-$round.log)"
    failed=$((failed + 1))
  fi
done
echo "$failed of $ROUNDS rounds failed; logs in $LOGS"
[ "$failed" -eq 0 ]
