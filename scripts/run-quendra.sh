#!/usr/bin/env bash
# Installs what is missing, builds quendra and starts it in local mode on the
# sample lessons of this repository ("off" mode word, no user name), so it
# joins no network. Its working folders (Lesson, Patch, Archive, Log) are
# made in build-run/work.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/setup.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOOP_WITH_BENCH=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target quendra

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-quendra: no display; start it from a desktop session, or give it a virtual one: xvfb-run -a bash scripts/run-quendra.sh"
  exit 1
fi

mkdir -p build-run/work
cd build-run/work
exec "$ROOT/build-run/quendra/app/quendra" off "" "$ROOT/quendra/lessons"
