#!/usr/bin/env bash
# The one test command: set-up, build, every test.
#   1. the whole suite, each test in a private network namespace, and the
#      whole ctest run itself inside one as well;
#   2. the library and platform tests again under ASan+UBSan;
#   3. the threaded library tests under TSan, with clang's thread-safety
#      analysis of the lock annotations.
# The first pass builds with gcc, the sanitizer passes with clang (about a
# third faster to build than gcc's sanitizers, which counts on two cores).
# Every build treats compiler warnings as errors (COOP_WERROR).
# COOP_PASSES (default "main asan tsan") picks passes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh

# The folders' include arrows point one way and every include names its file
# from the source root; the sources are formatted as .clang-format says.
# Both fail before any build.
python3 tools/folder-graph.py
bash tools/format-check.sh

JOBS=${JOBS:-$(nproc)}
# Tests need no debugger: optimise a little and keep only line tables where
# sanitizer reports want them. This halves the build time of a 2-core machine.
FAST=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O1 -DCMAKE_C_FLAGS_DEBUG=-O1 -DCOOP_WERROR=ON)
SAN=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1"
     -DCOOP_WITH_GUI=OFF -DCOOP_WITH_BENCH=OFF -DCOOP_WERROR=ON)
PASSES=${COOP_PASSES:-main asan tsan}
status=0

# A build folder left by a gcc build of an earlier version cannot switch
# compilers: it is made anew.
clang_build_dir() {
  if [ -f "$1/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$1/CMakeCache.txt"; then
    rm -rf "$1"
  fi
}
CLANG=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)

run_ctest() {  # build-dir, parallel tests, extra ctest args...
  local dir=$1 jobs=$2; shift 2
  unshare --net -- bash -c 'ip link set lo up && exec "$@"' ctest-run \
    ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 "$@"
}
# Most tests wait on timers and the network rather than the processor.
TEST_JOBS=$((JOBS < 4 ? 4 : JOBS))

for pass in $PASSES; do
  echo "=== test pass: $pass ==="
  case $pass in
    main)
      cmake -S . -B build-test -G Ninja "${FAST[@]}" >/dev/null
      cmake --build build-test -j"$JOBS"
      run_ctest build-test "$TEST_JOBS" || status=1
      ;;
    asan)
      clang_build_dir build-asan
      cmake -S . -B build-asan -G Ninja "${SAN[@]}" "${CLANG[@]}" -DSANITIZE=address >/dev/null
      cmake --build build-asan -j"$JOBS"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan "$TEST_JOBS" -L 'lib' || status=1
      ;;
    tsan)
      clang_build_dir build-tsan
      cmake -S . -B build-tsan -G Ninja "${SAN[@]}" "${CLANG[@]}" -DSANITIZE=thread -DCOOP_THREAD_SAFETY=ON >/dev/null
      cmake --build build-tsan -j"$JOBS"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$ROOT/tools/tsan.supp \
        run_ctest build-tsan "$JOBS" -L 'threads' || status=1
      ;;
    *) echo "unknown pass $pass"; exit 2 ;;
  esac
done
exit $status
