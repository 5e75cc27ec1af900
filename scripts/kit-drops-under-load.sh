#!/usr/bin/env bash
# Repeats the kit cases of short link drops, a flapping link (for a minute
# here, against the twenty seconds of the test command) and the large
# context file over a slow link, in both builds, with busy processes beside
# them, as a loaded classroom machine would be. Not part of the test
# command: one round takes about six minutes.
#   scripts/kit-drops-under-load.sh [ROUNDS] [BUSY]   (defaults 5 and 2)
# Needs a built tree in build-test (or BUILD) and root for the kit's
# network namespaces. Ends with the count of failed rounds; their output is
# kept in the temporary folder it names.
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${1:-5}
BUSY=${2:-2}
BUILD=${BUILD:-build-test}
FILTER=${FILTER:-'ShortDrop|FlappingLink|SlowLink'}
export COOP_FLAP_SECONDS=${COOP_FLAP_SECONDS:-60}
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
    ctest --test-dir "$BUILD" -R "$FILTER" --output-on-failure --timeout 600 >"$LOGS/round-$round.log" 2>&1; then
    echo "round $round: passed"
  else
    echo "round $round: FAILED (see $LOGS/round-$round.log)"
    failed=$((failed + 1))
  fi
done
echo "$failed of $ROUNDS rounds failed; logs in $LOGS"
[ "$failed" -eq 0 ]
