#!/usr/bin/env bash
# The one test command: set-up, build, every test.
#   1. the whole suite, each test in a private network namespace, and the
#      whole ctest run itself inside one as well;
#   2. the library and platform tests again under ASan+UBSan;
#   3. the threaded library tests under TSan.
# COOP_PASSES (default "main asan tsan") picks passes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

JOBS=${JOBS:-$(nproc)}
PASSES=${COOP_PASSES:-main asan tsan}
status=0

run_ctest() {  # build-dir, extra ctest args...
  local dir=$1; shift
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' ctest-run \
    ctest --test-dir "$dir" -j"$JOBS" --output-on-failure --timeout 600 "$@"
}

for pass in $PASSES; do
  echo "=== test pass: $pass ==="
  case $pass in
    main)
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
      cmake --build build -j"$JOBS"
      run_ctest build || status=1
      ;;
    asan)
      cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address -DCOOP_WITH_GUI=OFF -DCOOP_WITH_BENCH=OFF >/dev/null
      cmake --build build-asan -j"$JOBS"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan -L 'lib' || status=1
      ;;
    tsan)
      cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=thread -DCOOP_WITH_GUI=OFF -DCOOP_WITH_BENCH=OFF >/dev/null
      cmake --build build-tsan -j"$JOBS"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        run_ctest build-tsan -L 'threads' || status=1
      ;;
    *) echo "unknown pass $pass"; exit 2 ;;
  esac
done
exit $status
