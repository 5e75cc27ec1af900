#!/bin/sh
# Runs the performance benchmarks (clock agreement, stream throughput, group
# message latency, lesson scan, velto firing spread, score box answers on
# the largest score, start-up of two clients), each networked one in a namespace of its own with loopback only
# (the start-up in a kit of its own), and prints one table from the RESULT
# lines they print.
#
#   tools/bench-all.sh [build folder]      (default: build)
# Each benchmark's full output is kept in a temporary folder named at the end.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
logs=$(mktemp -d /tmp/bench-all-XXXXXX)
status=0

# Each benchmark starts once what the one before left to the system has
# settled: right after the stream rounds (gigabytes through sockets and
# files) the lesson scan ran about 40 % slower for some seconds.
settle=${BENCH_SETTLE:-15}
first=1

run() {  # name, command...
  name=$1
  shift
  [ "$first" = 1 ] || sleep "$settle"
  first=0
  echo "running $name ..." >&2
  if ! "$@" >"$logs/$name.txt" 2>&1; then
    echo "$name failed; see $logs/$name.txt" >&2
    status=1
  fi
}

# The clock also runs across two hosts of a kit (veth), made inside that namespace.
run clock "$here/netns-run" "$here/hostkit.sh" with 2 "$build/bench/clock/bench_clock"
run stream "$here/netns-run" "$build/bench/stream/stream_bench"
run group "$here/netns-run" "$build/bench/group/bench_group"
run lessons "$build/bench/lessons/lessons_bench"
run velto "$here/netns-run" "$build/bench/velto/bench_velto_firing"
# No network: the score box's repaints and its answers on the largest score.
run ondrel "$build/bench/ondrel/bench_ondrel" 50
# Needs the window build; skipped where quendra_e2e was not built.
[ -x "$build/bench/startup/startup_bench" ] && run startup "$here/netns-run" "$build/bench/startup/startup_bench"

{
  printf 'figure\tmeasured\tbaseline\tratio\tgoal\tresult\n'
  for name in clock stream group lessons velto ondrel startup; do
    line=$(grep '^RESULT' "$logs/$name.txt" | tail -n 1)
    if [ -n "$line" ]; then
      printf '%s\n' "$line" | cut -f2-
    else
      printf '%s\t-\t-\t-\t-\tno result\n' "$name"
    fi
  done
} | column -t -s "$(printf '\t')"
echo "full outputs: $logs"
exit $status
