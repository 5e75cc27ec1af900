#!/usr/bin/env bash
# Repeats the velto kit test of patches started together (three and five
# maxhost processes on hosts of the several-hosts kit) with busy processes
# beside it, as a loaded classroom machine would be. Not part of the test
# command: it takes about ten minutes.
#   scripts/velto-formation-load.sh [ROUNDS] [BUSY]   (defaults 50 and 8)
# FILTER chooses other cases; BUILD and the rest as scripts/repeat-under-load.sh.
set -euo pipefail
exec "$(dirname "$0")/repeat-under-load.sh" \
  "${FILTER:-VeltoFormationKit.PatchesStartedTogetherEachReachTheFullCount}" "${1:-50}" "${2:-8}"
