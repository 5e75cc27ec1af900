#!/usr/bin/env bash
# A broadcast from host 1 of the kit reaches hosts 2 and 3 and nothing in the
# namespace that made the kit.
set -euo pipefail
PROBE=$1
KIT=$(dirname "$0")/../hostkit.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$KIT" with 3 bash -c '
  set -e
  probe=$1 out=$2
  echo "$HOSTKIT" > "$out/kitname"
  "$HOSTKIT_SCRIPT" run "$HOSTKIT" 2 "$probe" recv 47000 3000 > "$out/h2" & a=$!
  "$HOSTKIT_SCRIPT" run "$HOSTKIT" 3 "$probe" recv 47000 3000 > "$out/h3" & b=$!
  "$probe" recv 47000 1500 > "$out/outside" & c=$!
  sleep 0.5
  "$HOSTKIT_SCRIPT" run "$HOSTKIT" 1 "$probe" send 198.18.0.255 47000 hello-kit
  wait $a; wait $b
  if wait $c; then echo "outside namespace heard the broadcast"; exit 1; fi
' kit "$PROBE" "$out"

grep -qx "198.18.0.1 hello-kit" "$out/h2"
grep -qx "198.18.0.1 hello-kit" "$out/h3"
[ ! -s "$out/outside" ]
if ip netns list | grep -q "^$(cat "$out/kitname")-"; then echo "kit namespaces left behind"; ip netns list; exit 1; fi
echo "hostkit: broadcast stayed inside the kit"
