#!/usr/bin/env bash
# The real program against the demo agent, its front end driven in Chromium
# through the real bridge, and a screenshot of its own window (Xvfb).
set -euo pipefail
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
exec 9>/tmp/orvane-program-tests.lock
flock 9  # the real program uses fixed ports: one at a time

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
cd "$(dirname "$0")"
node --test --test-concurrency=1 real_program.test.mjs
