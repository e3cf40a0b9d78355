#!/usr/bin/env bash
# The real window under Xvfb: title and size, the embedded page drawn, the
# files of ./frontend/dist with -l, the host's error page when that directory
# is missing, and the process ending with status 0 when the window closes.
# Screenshots are kept in $ORVANE_BINARY_DIR/test-results/ for a look.
set -euo pipefail
gui="$ORVANE_BINARY_DIR/orvane-gui"
results="$ORVANE_BINARY_DIR/test-results"
mkdir -p "$results"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
exec 9>/tmp/orvane-program-tests.lock
flock 9  # the real program uses fixed ports: one at a time

fail() { echo "FAIL: $*" >&2; exit 1; }

Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export TMPDIR="$work"

window_id() { xwininfo -root -tree 2>/dev/null | awk '/"Orvane控制面板"/ {print $1; exit}'; }
wait_window() {
  for _ in $(seq 200); do
    id=$(window_id)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Share of the screenshot's pixels that have the given colour (0..1).
share_of() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:mean]' info:; }
# Takes screenshots into $1 until the command in "$2..." accepts one (30 s).
screenshot_until() {
  local shot=$1
  shift
  for _ in $(seq 60); do
    import -window root "$shot"
    "$@" "$shot" && return 0
    sleep 0.5
  done
  return 1
}
many_colours() { [ "$(convert "$1" -format %k info:)" -gt 8 ]; }
mostly_magenta() { awk -v s="$(share_of "$1" "#ff00ff")" 'BEGIN { exit !(s > 0.5) }'; }

echo "--- embedded page"
"$gui" >"$work/gui.out" 2>"$work/gui.err" &
pid=$!
id=$(wait_window) || fail "no window titled Orvane控制面板"
geometry=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "1200x820" ] || fail "window is $geometry, not 1200x820"
screenshot_until "$results/window-embedded.png" many_colours || fail "embedded page looks blank"
colours=$(convert "$results/window-embedded.png" -format %k info:)
echo "window $geometry, $colours colours on screen"

# The page's WebSocket carries the window's origin, which the bridge accepts:
# its request log shows the upgrade as 000 and 0B.
accepted='"GET http://127.0.0.1:20730/ws HTTP/1.1" from 127.0.0.1:[0-9]+ - 000 0B in '
for _ in $(seq 100); do grep -qE "$accepted" "$work/gui.out" && break; sleep 0.2; done
grep -qE "$accepted" "$work/gui.out" || fail "the bridge never accepted the page's connection: $(cat "$work/gui.out")"

echo "--- closing the window ends the process with status 0"
cc -o "$work/send_close" "$(dirname "$0")/send_close.c" -lX11
"$work/send_close" "$id"
status=""
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid" && status=0 || status=$?; break; fi
  sleep 0.1
done
[ "$status" = 0 ] || fail "after closing the window: status '${status:-still running}'"
if grep -v '^time="' "$work/gui.err" | grep -q .; then fail "stderr has lines not in the log form: $(cat "$work/gui.err")"; fi

echo "--- -l serves ./frontend/dist; a directory or a missing file gets the error answer"
mkdir -p "$work/app/frontend/dist/assets"
cat >"$work/app/frontend/dist/index.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><title>local</title>
<link rel="stylesheet" href="style.css"><script src="assets"></script><script src="assets/"></script>
<script src="missing.js"></script></head><body><img src="assets" alt=""><iframe src="assets/" hidden></iframe></body></html>
HTML
echo 'html,body{margin:0;height:100%;background:#ff00ff}' >"$work/app/frontend/dist/style.css"
(cd "$work/app" && exec "$gui" -l) 2>"$work/local.err" &
pid=$!
wait_window >/dev/null || fail "no window with -l: $(cat "$work/local.err")"
screenshot_until "$results/window-local.png" mostly_magenta ||
  fail "the local page is not shown (magenta share $(share_of "$results/window-local.png" "#ff00ff"))"
share=$(share_of "$results/window-local.png" "#ff00ff")
echo "magenta share of the screen: $share"
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended after requests for a directory and a missing file"
kill "$pid"; wait "$pid" 2>/dev/null || true

echo "--- -l without frontend/dist shows the host's error page, no crash"
mkdir -p "$work/empty"
(cd "$work/empty" && exec "$gui" -l) 2>"$work/empty.err" &
pid=$!
wait_window >/dev/null || fail "no window with -l and no directory: $(cat "$work/empty.err")"
sleep 3
kill -0 "$pid" || fail "the program ended without frontend/dist"
import -window root "$results/window-local-missing.png"
kill "$pid"; wait "$pid" 2>/dev/null || true
echo "window tests passed"
