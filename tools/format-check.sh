#!/usr/bin/env bash
# Fails when a C or C++ source is not formatted as .clang-format says, and
# lists those files; `tools/format-check.sh --fix` formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' files < <(find cscw quendra velto ondrel platform tools bench fuzz -type f \
  \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0 | sort -z)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One clang-format run over every file: each difference is reported as
# "file:line:col: error: code should be clang-formatted".
mapfile -t unformatted < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#unformatted[@]})); then
  printf 'not formatted: %s\n' "${unformatted[@]}"
  echo "format-check: ${#unformatted[@]} file(s) differ from .clang-format; run tools/format-check.sh --fix"
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
