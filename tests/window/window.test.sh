#!/usr/bin/env bash
# The real window under Xvfb: title and size, the embedded page drawn, the
# page back after its web process died, no inspector port whatever the
# environment says, nothing kept under the home directory, the files of
# ./frontend/dist with -l under the content security policy, no navigation
# away from the page, -l refused for files others could change, the host's
# error page when that directory is missing, and the process ending with
# status 0 when the window closes.
# Screenshots are kept in $ORVANE_BINARY_DIR/test-results/ for a look.
set -euo pipefail
umask 022  # the -l trees below are the user's own, whatever the caller's umask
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
DISPLAY=":$(cat "$work/display")"
export DISPLAY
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
# mostly COLOUR SHOT: the colour covers most of the screen.
mostly() { awk -v s="$(share_of "$2" "$1")" 'BEGIN { exit !(s > 0.5) }'; }
mostly_magenta() { mostly "#ff00ff" "$1"; }
# The processes below $1 (WebKit's may sit below a sandbox launcher).
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
listening() { ss -Hltn "sport = :$1" | grep . >/dev/null; }

echo "--- embedded page (an empty home directory, inspector variables set)"
inspector_ports="29222 29223"
for port in $inspector_ports; do ! listening "$port" || fail "port $port is taken before the start"; done
mkdir -p "$work/home"
env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME HOME="$work/home" \
  WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:29222 WEBKIT_INSPECTOR_SERVER=127.0.0.1:29223 \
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

echo "--- no inspector server, though the environment asks for one"
for port in $inspector_ports; do
  ! listening "$port" || fail "something listens on port $port: $(ss -Hltnp "sport = :$port")"
done

echo "--- the page comes back when its web process dies"
web=$(for child in $(descendants "$pid"); do
  if tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | grep WebKitWebProcess >/dev/null; then echo "$child"; fi
done)
[ "$(echo "$web" | grep -c .)" = 1 ] || fail "not one web process below the program: '$web'"
kill -KILL "$web"
connections() { grep -cE "$accepted" "$work/gui.out" || true; }
for _ in $(seq 150); do [ "$(connections)" -ge 2 ] && break; sleep 0.2; done
[ "$(connections)" -ge 2 ] || fail "no new bridge connection after the web process died: $(cat "$work/gui.err")"
grep -q 'web process crashed: loading the page again' "$work/gui.err" || fail "no log line for the reload"
kill -0 "$pid" 2>/dev/null || fail "the program ended with its web process"
screenshot_until "$results/window-reloaded.png" many_colours || fail "the reloaded page looks blank"

echo "--- closing the window ends the process with status 0"
cc -o "$work/send_close" "$(dirname "$0")/send_close.c" -lX11
"$work/send_close" "$id"
status=""
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid" && status=0 || status=$?; break; fi
  sleep 0.1
done
[ "$status" = 0 ] || fail "after closing the window: status '${status:-still running}'"
if grep -v '^time="' "$work/gui.err" | grep . >/dev/null; then fail "stderr has lines not in the log form: $(cat "$work/gui.err")"; fi

echo "--- nothing of the run kept under the home directory"
kept=$(cd "$work/home" && find . -mindepth 1 | sort)
echo "under HOME after the run: ${kept:-(nothing)}" | tr '\n' ' '
echo
# GTK's settings store (dconf) and fontconfig may keep their caches; the
# web engine keeps nothing (no cache, storage, cookies or local data).
left=$(echo "$kept" | grep -vE '^(\./\.cache|\./\.cache/(dconf|fontconfig)(/.*)?)?$' || true)
[ -z "$left" ] || fail "the run left data under HOME: $left"

echo "--- -l serves ./frontend/dist; a directory or a missing file gets the error answer"
mkdir -p "$work/app/frontend/dist/assets"
cat >"$work/app/frontend/dist/index.html" <<'HTML'
<!doctype html><html><head><meta charset="utf-8"><title>local</title>
<link rel="stylesheet" href="style.css"><script src="assets"></script><script src="assets/"></script>
<script src="missing.js"></script></head><body><img src="assets" alt=""><iframe src="assets/" hidden></iframe>
<script>document.body.style.background = '#00ff00'</script></body></html>
HTML
echo 'html,body{margin:0;height:100%;background:#ff00ff}' >"$work/app/frontend/dist/style.css"
(cd "$work/app" && exec "$gui" -l) 2>"$work/local.err" &
pid=$!
wait_window >/dev/null || fail "no window with -l: $(cat "$work/local.err")"
screenshot_until "$results/window-local.png" mostly_magenta ||
  fail "the local page is not shown (magenta share $(share_of "$results/window-local.png" "#ff00ff"))"
share=$(share_of "$results/window-local.png" "#ff00ff")
echo "magenta share of the screen: $share (the inline script, which would paint it green, was refused)"
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the program ended after requests for a directory and a missing file"
kill "$pid"; wait "$pid" 2>/dev/null || true

echo "--- the page stays on its own files: no navigation away, no new window"
# Each step would take the window to the listener if it were let through:
# a script at load, a window.open at load, then (yellow) a click on a link
# that covers the page, with a window.open in its handler. A second later
# the page goes to its own second.html (cyan).
listener_port=29224
! listening "$listener_port" || fail "port $listener_port is taken"
mkdir -p "$work/nav/frontend/dist"
touch "$work/listener.log"
# shellcheck disable=SC2016
node -e '
  const fs = require("fs")
  require("http").createServer((req, res) => {
    fs.appendFileSync(process.argv[2], `${req.method} ${req.url}\n`)
    res.end("away")
  }).listen(Number(process.argv[1]), "127.0.0.1")
' "$listener_port" "$work/listener.log" &
for _ in $(seq 100); do listening "$listener_port" && break; sleep 0.1; done
listening "$listener_port" || fail "the listener did not start: $(cat "$work/listener.log")"
away="http://127.0.0.1:$listener_port"
cat >"$work/nav/frontend/dist/index.html" <<HTML
<!doctype html><html><head><meta charset="utf-8"><title>nav</title>
<link rel="stylesheet" href="style.css"><script src="nav.js" defer></script></head>
<body><a id="away" href="$away/clicked">away</a></body></html>
HTML
cat >"$work/nav/frontend/dist/style.css" <<'CSS'
html,body{margin:0;height:100%;background:#ff00ff}
body.ready{background:#ffff00}
a{position:fixed;inset:0;color:transparent}
CSS
cat >"$work/nav/frontend/dist/nav.js" <<JS
location.href = '$away/script'
window.open('$away/opened-at-load')
setTimeout(() => {
  document.body.className = 'ready'
  document.getElementById('away').addEventListener('click', () => {
    window.open('$away/opened-on-click')
    setTimeout(() => { location.href = 'second.html' }, 1000)
  })
}, 1000)
JS
echo '<!doctype html><html><head><link rel="stylesheet" href="second.css"></head><body></body></html>' \
  >"$work/nav/frontend/dist/second.html"
echo 'html,body{margin:0;height:100%;background:#00ffff}' >"$work/nav/frontend/dist/second.css"
(cd "$work/nav" && exec "$gui" -l) >/dev/null 2>"$work/nav.err" &
pid=$!
id=$(wait_window) || fail "no window for the navigation page: $(cat "$work/nav.err")"
screenshot_until "$results/window-nav-ready.png" mostly "#ffff00" ||
  fail "the page never got to its link (left at load?): $(cat "$work/listener.log")"
xdotool mousemove --window "$id" 600 400 click 1
screenshot_until "$results/window-nav-second.png" mostly "#00ffff" ||
  fail "the page never went on to its own second page: $(cat "$work/listener.log")"
if grep -q 'GET' "$work/listener.log"; then fail "the window went away from its page: $(cat "$work/listener.log")"; fi
[ "$(grep -c 'refused a navigation away from its page' "$work/nav.err")" = 2 ] ||
  fail "not two refused navigations (the script's, the link's): $(cat "$work/nav.err")"
grep -q 'refused to open a new window' "$work/nav.err" || fail "no refused window.open: $(cat "$work/nav.err")"
count=$(xwininfo -root -tree | grep -c '"Orvane控制面板"' || true)
[ "$count" = 1 ] || fail "$count windows of the program after the attempts to open one"
echo "refused: $(grep -c 'refused' "$work/nav.err") attempts, the listener saw no request"
kill "$pid"; wait "$pid" 2>/dev/null || true

echo "--- -l refuses a directory that others could change"
refusal_case() {  # name, then the change to make in ./frontend/dist
  local name=$1 dir="$work/refused-$2"
  mkdir -p "$dir/frontend/dist/assets"
  echo '<html>' >"$dir/frontend/dist/index.html"
  echo 'let a' >"$dir/frontend/dist/assets/a.js"
  (cd "$dir/frontend/dist" && eval "$3")
  status=0
  (cd "$dir" && exec timeout 20 "$gui" -l) >/dev/null 2>"$dir.err" || status=$?
  if [ "$status" = 0 ] || [ "$status" = 124 ]; then fail "$name: -l was not refused (status $status)"; fi
  grep -q "level=fatal msg=\"-l refused: .*$4" "$dir.err" || fail "$name: no refusal line: $(cat "$dir.err")"
  [ -z "$(window_id)" ] || fail "$name: a window opened"
  echo "$name: refused with status $status"
}
refusal_case "a file writable by its group" group "chmod 664 assets/a.js" "assets/a.js is writable by its group"
refusal_case "a link out of the tree" link "ln -s /etc/hostname host.txt" "host.txt is a symbolic link out of"
if [ "$(id -u)" = 0 ]; then
  refusal_case "a tree of another user" other "chown -R 61001:61001 ." "frontend/dist belongs to another user"
fi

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
