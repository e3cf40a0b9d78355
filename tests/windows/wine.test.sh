#!/usr/bin/env bash
# Runs the GoogleTest suites of the x86_64 Windows build under wine64. Run it
# inside the private network namespace (scripts/netns.sh): the backend suite
# talks to the Linux demo agent (build/orvane-demo-agent) on loop-back and the
# discovery run multicasts on loop-back.
#   ORVANE_WIN_BUILD   the x86_64 build tree (default build-win64)
#   ORVANE_LINUX_BUILD the Linux build tree with the demo agent (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_WIN_BUILD:-build-win64}
linux=${ORVANE_LINUX_BUILD:-build}
. tests/windows/wine_env.sh
work=$(mktemp -d)
agent_pid=
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

agent=$linux/orvane-demo-agent
[ -x "$agent" ] || { echo "no demo agent at $agent (build the Linux tree first)" >&2; exit 1; }
"$agent" --quiet --address 127.0.0.1:0 --config "$work/agent.json" --log-rate 20 >"$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 100); do grep -q 'listening on ' "$work/agent.out" && break; sleep 0.1; done
address=$(sed -n 's/.*listening on \([^ ]*\).*/\1/p' "$work/agent.out" | sed -n 1p)
[ -n "$address" ] || { echo "the demo agent did not start: $(cat "$work/agent.out")" >&2; exit 1; }
echo "demo agent on $address"

failed=()
for exe in "$build"/test_*.exe; do
  name=$(basename "$exe" .exe)
  echo "--- $name"
  # The zone checks of the platform suite expect New York's rules, which
  # Wine takes from TZ. The other suites keep the machine's zone: the C
  # runtime reads TZ in its own (Windows) form and would disagree with the
  # system's zone there.
  zone=()
  [ "$name" = test_windows ] && zone=(TZ=America/New_York)
  # A suite that hangs fails after 2 minutes instead of holding up the run,
  # with its output so far.
  status=0
  timeout -k 10 120 env "${zone[@]}" ORVANE_DEMO_AGENT="$address" "$WINE64" "$exe" --gtest_brief=0 \
    >"$work/$name.log" 2>&1 || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$name hung under wine64 (timed out after 120 s); its output so far:"
  fi
  if [ "$status" -eq 0 ]; then
    grep -E '^\[  PASSED  \]' "$work/$name.log" || true
  else
    cat "$work/$name.log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under wine64: ${failed[*]}"
  exit 1
fi
echo "all Windows suites passed under wine64"
