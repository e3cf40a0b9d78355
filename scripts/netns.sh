#!/usr/bin/env bash
# Runs a command in a private network namespace that has only the loop-back
# interface, so that multicast announcements and test traffic never leave
# this machine. Multicast is routed over lo inside the namespace.
set -euo pipefail
if [ "${ORVANE_IN_NETNS:-}" = 1 ]; then exec "$@"; fi
flags=(--net)
[ "$(id -u)" -eq 0 ] || flags=(--net --map-root-user)
exec unshare "${flags[@]}" env ORVANE_IN_NETNS=1 sh -c '
  ip link set lo up &&
  ip link set lo multicast on &&
  ip route add 224.0.0.0/4 dev lo 2>/dev/null
  exec "$@"' sh "$@"
