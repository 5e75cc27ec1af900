#!/usr/bin/env bash
# Repeats the velto kit test of patches started together (three and five
# maxhost processes on hosts of the several-hosts kit) with busy processes
# beside it, as a loaded classroom machine would be. Not part of the test
# command: it takes about ten minutes.
#   scripts/velto-formation-load.sh [ROUNDS] [BUSY]   (defaults 50 and 8)
# Needs a built tree in build-test (or BUILD) and root for the kit's
# network namespaces. Ends with the count of failed rounds; their output is
# kept in the temporary folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-50}
BUSY=${2:-8}
BUILD=${BUILD:-build-test}
FILTER=${FILTER:-VeltoFormationKit.PatchesStartedTogetherEachReachTheFullCount}
LOGS=$(mktemp -d)

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in $(seq "$BUSY"); do
  ( while :; do :; done ) &
  busy+=($!)
done

failed=0
for round in $(seq "$ROUNDS"); do
  # Inside a network namespace of its own, as the test command runs ctest.
  if unshare --net -- bash -c 'ip link set lo up && exec "$@"' x \
    ctest --test-dir "$BUILD" -R "$FILTER" --output-on-failure >"$LOGS/round-$round.log" 2>&1; then
    echo "round $round: passed"
  else
    echo "round $round: FAILED (see $LOGS/round-$round.log)"
    failed=$((failed + 1))
  fi
done
echo "$failed of $ROUNDS rounds failed; logs in $LOGS"
[ "$failed" -eq 0 ]
