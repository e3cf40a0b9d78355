#!/usr/bin/env bash
# The Windows program (x86_64 build of the same code) under wine64, inside
# the private network namespace: command line (a bad flag's error box), the
# single-instance lock between real processes, and the missing-runtime dialog
# under Xvfb (no WebView2 runtime is installed in the Wine prefix). The
# screenshots of the boxes are kept in build-win64/test-results/.
#   ORVANE_WIN_BUILD   the x86_64 build tree (default build-win64)
# "check && pass ... || fail ...": pass only prints, so fail runs exactly
# when the check fails.
# shellcheck disable=SC2015
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_WIN_BUILD:-build-win64}
gui=$(pwd)/$build/orvane-gui.exe
results=$(pwd)/$build/test-results
mkdir -p "$results"
. tests/windows/wine_env.sh
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# Wine's desktop process belongs to the Wine server and keeps the display it
# was started with: stop any server left from earlier and start afresh with
# the virtual display in place.
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The program's windows by title: the missing-runtime offer and the error box.
runtime_title='^Orvane控制面板 - WebView2 运行时$'
error_title='^Orvane控制面板 - 错误$'
window_id() { xdotool search --name "$1" 2>/dev/null | sed -n 1p; }
wait_window() {
  for _ in $(seq 300); do
    id=$(window_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
close_box() {
  xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool key --window "$1" "$2"
}

echo "--- command line"
set +e
"$WINE64" "$gui" -h >"$work/h.out" 2>"$work/h.err"; status=$?
set -e
[ $status -eq 0 ] || fail "-h gave status $status"
grep -qP '^  -d\tenable debug mode$' "$work/h.err" || fail "-h usage lacks -d: $(cat "$work/h.err")"
grep -qP '^  -l\tload from local resource$' "$work/h.err" || fail "-h usage lacks -l"
pass "-h: status 0, usage on standard error"
# A GUI program has no console: the bad command line is shown in the error
# box as well, and the program ends once the box is closed.
"$WINE64" "$gui" -x -d >"$work/x.out" 2>"$work/x.err" &
flagged=$!
pids+=("$flagged")
id=$(wait_window "$error_title") || fail "bad flag: no error box: $(cat "$work/x.err")"
sleep 1
import -window root "$results/windows-flag-error.png"
kill -0 "$flagged" 2>/dev/null || fail "bad flag: the program ended before its box was closed"
close_box "$id" Return
set +e
wait "$flagged"; status=$?
set -e
[ $status -eq 2 ] || fail "unknown flag gave status $status"
head -n1 "$work/x.err" | grep -x 'flag provided but not defined: -x' >/dev/null || fail "unknown flag: $(cat "$work/x.err")"
[ ! -s "$work/x.out" ] || fail "unknown flag wrote to standard output"
pass "unknown flag: error box (screenshot: $results/windows-flag-error.png), status 2, error line and usage"

echo "--- single instance and the missing-runtime dialog"

lock="$WINE_TEMP/orvane-gui.lock"
rm -f "$lock"
dialog_id() { window_id "$runtime_title"; }
wait_dialog() { wait_window "$runtime_title"; }

"$WINE64" "$gui" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
wait_dialog >/dev/null || fail "no missing-runtime dialog appeared: $(cat "$work/first.err")"
[ -f "$lock" ] || fail "no lock file at $lock while the first copy runs"
sleep 1  # let the dialog finish drawing
import -window root "$results/windows-missing-runtime.png"
pass "first copy shows the missing-runtime dialog (screenshot: $results/windows-missing-runtime.png)"

fatal='^time="[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [+-][0-9]{4}" level=fatal msg="another instance of Orvane is already running, exiting"$'
set +e
"$WINE64" "$gui" >"$work/second.out" 2>"$work/second.err"; status=$?
set -e
[ $status -eq 1 ] || fail "second copy gave status $status: $(cat "$work/second.err")"
[ "$(wc -l <"$work/second.err")" -eq 1 ] && grep -qE "$fatal" "$work/second.err" ||
  fail "second copy's standard error: $(cat "$work/second.err")"
kill -0 "$first" 2>/dev/null || fail "the first copy ended when the second started"
[ -z "$(window_id "$error_title")" ] || fail "the second copy showed an error box although the first copy's window was there"
pass "second copy: the fatal line and status 1 without a box (the first copy's window is raised); the first keeps running"

kill -9 "$first"
wait "$first" 2>/dev/null || true
for _ in $(seq 100); do [ -z "$(dialog_id)" ] && break; sleep 0.1; done
[ -f "$lock" ] || fail "the killed copy's lock file is gone (expected it left behind)"

"$WINE64" "$gui" >"$work/third.out" 2>"$work/third.err" &
third=$!
pids+=("$third")
id=$(wait_dialog) || fail "start after a killed copy: no dialog: $(cat "$work/third.err")"
grep -q 'level=fatal' "$work/third.err" && fail "start after a killed copy logged: $(cat "$work/third.err")"
pass "start after the first was killed: the stale lock file is replaced and the program runs"

# Declining the download ends the program with the host's error line and status 1
# (a window that could not run is no success).
xdotool windowactivate --sync "$id" 2>/dev/null || true
xdotool key --window "$id" n
for _ in $(seq 150); do kill -0 "$third" 2>/dev/null || break; sleep 0.2; done
set +e
wait "$third"; status=$?
set -e
[ $status -eq 1 ] || fail "after declining, status $status"
grep -qx 'Error: the WebView2 runtime is not installed' "$work/third.err" ||
  fail "after declining, standard error: $(cat "$work/third.err")"
pass "declining the download: \"Error: ...\" on standard error and status 1"
