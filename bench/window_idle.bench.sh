#!/usr/bin/env bash
# CPU of the whole panel while idle: the real program with its window open
# (under Xvfb), its page connected to the bridge, one demo agent on
# 127.0.0.1:10101. Prints each process's share of one core over the run: the
# program (back end and window host) and the web engine's processes, and the
# agent for reference.
#
#   scripts/netns.sh bench/window_idle.bench.sh [seconds=60] [settle=15]
#   BENCH_SCROLL=1: the page is scrolled to its end first (the overview's
#   trend charts in view).
#   BENCH_GUI=path: another build of the program to measure (an older one, to
#   compare); the demo agent is always this tree's, so both see the same
#   agent.
#   BENCH_HIDDEN=1: the window is unmapped first (no window manager runs
#   under Xvfb, so this stands in for minimising it).
# At the end: the proportional set size (PSS) of the program and of each of
# its web-engine processes, and their sum.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
settle=${2:-15}
gui=${BENCH_GUI:-build/orvane-gui}
agent=build/orvane-demo-agent
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
export TMPDIR="$work" XDG_RUNTIME_DIR=""

"$agent" --quiet --config "$work/agent-config.json" >/dev/null 2>&1 &
agent_pid=$!
"$gui" >"$work/gui.out" 2>"$work/gui.err" &
gui_pid=$!

# The page's WebSocket shows in the request log as an upgrade (000, 0B).
for _ in $(seq 300); do grep -q '/ws HTTP/1.1" from 127.0.0.1:[0-9]* - 000 0B' "$work/gui.out" && break; sleep 0.1; done
grep -q '/ws HTTP/1.1" from 127.0.0.1:[0-9]* - 000 0B' "$work/gui.out" || { echo "the page never connected" >&2; exit 1; }
if [ -n "${BENCH_SCROLL:-}" ]; then
  sleep 3
  window=$(xwininfo -root -tree | awk '/"Orvane控制面板"/ {print $1; exit}')
  xdotool mousemove --window "$window" 700 500
  for _ in $(seq 20); do xdotool click 5; done
fi
if [ -n "${BENCH_HIDDEN:-}" ]; then
  sleep 3
  xdotool search --name '^Orvane控制面板$' windowunmap
fi
sleep "$settle"

tree() {  # the program and everything it started
  local pids=("$1") i=0 kids
  while [ $i -lt ${#pids[@]} ]; do
    # The children files hold space-separated ids without a final newline.
    read -ra kids < <(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null; echo) || true
    pids+=("${kids[@]}")
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
ticks() { awk '{print $14 + $15}' /proc/"$1"/stat 2>/dev/null || echo 0; }
name() { tr -d '\0' </proc/"$1"/comm 2>/dev/null || echo "?"; }

watched="$(tree $gui_pid) $agent_pid"
declare -A before
for p in $watched; do before[$p]=$(ticks "$p"); done
# The program's threads too, to name what is left.
declare -A thread_before
for t in /proc/"$gui_pid"/task/*; do thread_before[${t##*/}]=$(ticks "$gui_pid/task/${t##*/}"); done
start=$(date +%s.%N)
sleep "$seconds"
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
hz=$(getconf CLK_TCK)

shown=open
[ -n "${BENCH_HIDDEN:-}" ] && shown=hidden
echo "idle panel, window $shown, one page client, one demo agent: ${seconds} s"
total=0
for p in $watched; do
  used=$(( $(ticks "$p") - ${before[$p]} ))
  share=$(awk -v u="$used" -v h="$hz" -v e="$elapsed" 'BEGIN { print 100 * u / h / e }')
  printf '  %-18s pid %-7s %6.2f %% of a core\n' "$(name "$p")" "$p" "$share"
  [ "$p" != "$agent_pid" ] && total=$(awk -v a="$total" -v b="$share" 'BEGIN { print a + b }')
done
printf '  %-18s %13s %6.2f %% of a core\n' "panel in all" "" "$total"
echo "the program's threads (CPU over the run):"
for t in "${!thread_before[@]}"; do
  used=$(( $(ticks "$gui_pid/task/$t") - ${thread_before[$t]} ))
  if [ "$used" -gt 0 ]; then printf '  %8d ms  %s\n' $((used * 1000 / hz)) "$(name "$gui_pid/task/$t")"; fi
done | sort -rn

pss() { awk '/^Pss:/ {print $2}' /proc/"$1"/smaps_rollup 2>/dev/null || echo 0; }
echo "memory (PSS):"
sum=0
for p in $(tree $gui_pid); do
  kib=$(pss "$p")
  printf '  %-18s pid %-7s %8.1f MiB\n' "$(name "$p")" "$p" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
  sum=$((sum + kib))
done
printf '  %-18s %13s %8.1f MiB\n' "panel in all" "" "$(awk -v k="$sum" 'BEGIN { print k / 1024 }')"
