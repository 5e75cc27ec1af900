#!/usr/bin/env bash
# Repeats the kit cases of short link drops, a flapping link (for a minute
# here, against the twenty seconds of the test command), a lossy, slow link
# and large context files over slow links, in both builds, with busy
# processes beside them, as a loaded classroom machine would be. Not part
# of the test command: one round takes about a quarter of an hour (the
# joins over the lossy link take minutes each).
#   scripts/kit-drops-under-load.sh [ROUNDS] [BUSY]   (defaults 5 and 2)
# FILTER chooses other cases; BUILD and the rest as scripts/repeat-under-load.sh.
set -euo pipefail
export COOP_FLAP_SECONDS=${COOP_FLAP_SECONDS:-60}
exec "$(dirname "$0")/repeat-under-load.sh" "${FILTER:-ShortDrop|FlappingLink|SlowLink|LossyLink|LossyJoin}" \
  "${1:-5}" "${2:-2}"
