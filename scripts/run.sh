#!/usr/bin/env bash
# Sets up what is missing, builds, and opens the panel. When no agent answers
# on 127.0.0.1:10101, the demo agent is started beside it and stopped when
# the panel ends.
#
# The panel and the demo agent announce themselves by UDP multicast on every
# interface. By default both run in a private network namespace with only
# the loop-back interface; pass --lan to run on the real network instead.
#   scripts/run.sh [--lan] [panel flags: -d, -l]
set -euo pipefail
cd "$(dirname "$0")/.."

lan=0
if [ "${1:-}" = "--lan" ]; then lan=1; shift; fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
run.sh: there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set).
The panel is a desktop window. Without a desktop, run it under a virtual X server:
    xvfb-run -a scripts/run.sh
MSG
  exit 1
fi

scripts/bootstrap.sh
scripts/build.sh build -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null

if [ "$lan" = 1 ]; then
  exec scripts/with-agent.sh build/orvane-gui "$@"
else
  exec scripts/netns.sh scripts/with-agent.sh build/orvane-gui "$@"
fi
