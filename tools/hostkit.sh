#!/usr/bin/env bash
# Several-hosts kit: N test hosts, each in its own network namespace, joined by
# veth pairs on a bridge that lives in a namespace of its own. Host i has the
# address 198.18.0.<i>/24 on "eth0"; nothing is created in the caller's
# namespace, so no traffic can leave the kit.
#
#   hostkit.sh up KIT N          create KIT-br and KIT-h1 .. KIT-hN
#   hostkit.sh run KIT I CMD...  run CMD as host I
#   hostkit.sh addr I            print host I's address
#   hostkit.sh down KIT          remove every namespace of KIT
#   hostkit.sh with N CMD...     up, run CMD with HOSTKIT set to the kit name,
#                                then down, also when CMD fails
set -euo pipefail

SUBNET=198.18.0

die() { echo "hostkit: $*" >&2; exit 2; }

up() {
  local kit=$1 n=$2
  [[ $n =~ ^[0-9]+$ ]] && ((n >= 1 && n <= 200)) || die "host count must be 1..200"
  ip netns add "$kit-br"
  ip -n "$kit-br" link set lo up
  ip -n "$kit-br" link add br0 type bridge
  ip -n "$kit-br" link set br0 up
  for ((i = 1; i <= n; i++)); do
    ip netns add "$kit-h$i"
    ip -n "$kit-h$i" link set lo up
    ip -n "$kit-br" link add "v$i" type veth peer name eth0 netns "$kit-h$i"
    ip -n "$kit-br" link set "v$i" master br0
    ip -n "$kit-br" link set "v$i" up
    ip -n "$kit-h$i" addr add "$SUBNET.$i/24" broadcast "$SUBNET.255" dev eth0
    ip -n "$kit-h$i" link set eth0 up
  done
}

down() {
  local kit=$1 ns
  for ns in $(ip netns list | awk '{print $1}' | grep -E "^$kit-(br|h[0-9]+)$" || true); do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

case "${1:-}" in
  up) [[ $# -eq 3 ]] || die "usage: up KIT N"; up "$2" "$3" ;;
  run) [[ $# -ge 4 ]] || die "usage: run KIT I CMD..."; kit=$2 i=$3; shift 3; exec ip netns exec "$kit-h$i" "$@" ;;
  addr) [[ $# -eq 2 ]] || die "usage: addr I"; echo "$SUBNET.$2" ;;
  down) [[ $# -eq 2 ]] || die "usage: down KIT"; down "$2" ;;
  with)
    [[ $# -ge 3 ]] || die "usage: with N CMD..."
    n=$2; shift 2
    kit="hk$$"
    trap 'down "$kit"' EXIT INT TERM
    up "$kit" "$n"
    HOSTKIT=$kit HOSTKIT_SCRIPT=$(readlink -f "$0") "$@"
    ;;
  *) die "usage: up|run|addr|down|with (see the head of this file)" ;;
esac
