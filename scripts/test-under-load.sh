#!/usr/bin/env bash
# Runs the C++ suites of a built tree (GoogleTest and the script tests) while
# stress-ng keeps every core busy, several rounds in a row. Tests wait for
# events instead of racing the clock, so a loaded machine may make them
# slower but must never make them fail.
#   scripts/test-under-load.sh [build dir] [rounds]   (defaults: build 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-2}
cores=$(nproc)
stress-ng --cpu "$cores" --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT
for round in $(seq "$rounds"); do
  echo "--- round $round of $rounds, beside stress-ng --cpu $cores"
  start=$SECONDS
  scripts/netns.sh ctest --test-dir "$build" --output-on-failure -j"$cores" --timeout 900
  echo "--- round $round: green in $((SECONDS - start)) s"
done
