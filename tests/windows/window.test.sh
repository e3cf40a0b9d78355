#!/usr/bin/env bash
# The Windows window (x86_64 build) under wine64 and Xvfb, inside the private
# network namespace, against a stand-in WebView2 runtime
# (tests/windows/standin/, built into <build>/standin/ by
# scripts/build-windows.sh). The stand-in is planted where the registry value
# of the installed runtime points; it records every call of the host and
# raises the runtime's events as this script asks (its README lists the
# commands and log lines). Checked here: the page's files, the web view's
# settings, focus, bounds, minimising, the keys that reach the page, leaving
# the page, permissions, process failures, every failure's message box and
# status (screenshots in <build>/test-results/), a second start and a taken
# bridge port.
#   ORVANE_WIN_BUILD   the x86_64 build tree (default build-win64)
# "check && pass ... || fail ...": pass only prints, so fail runs exactly
# when the check fails.
# shellcheck disable=SC2015
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${ORVANE_WIN_BUILD:-build-win64}
gui=$root/$build/orvane-gui.exe
standin=$root/$build/standin/EmbeddedBrowserWebView.dll
results=$root/$build/test-results
dist=$root/frontend/dist
mkdir -p "$results"
[ -f "$standin" ] || { echo "no stand-in runtime at $standin (scripts/build-windows.sh x86_64)" >&2; exit 1; }
. tests/windows/wine_env.sh
work=$(mktemp -d)
pids=()
# The installed runtime's registry entry (read in the 32-bit view).
key='HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'

cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  # The stand-in's records stay with the screenshots.
  rm -rf "$results/window-logs"
  mkdir -p "$results/window-logs"
  cp "$work"/*.log "$work"/*.err "$results/window-logs/" 2>/dev/null || true
  # The prefix is left without a runtime, as the other Windows tests expect it.
  "$WINE64" reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work" "$WINEPREFIX/drive_c/standin"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
fatal() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 1400x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# ---- the stand-in runtime, where the registry says the runtime is -------------------
version=130.0.2849.39
folder="$WINEPREFIX/drive_c/standin/$version"
mkdir -p "$folder/EBWebView/x64"
cp "$standin" "$folder/EBWebView/x64/"
"$WINE64" reg delete 'HKLM\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /f /reg:32 >/dev/null 2>&1 || true
"$WINE64" reg add "$key" /v EBWebView /t REG_SZ /d "C:\\standin\\$version" /f /reg:32 >/dev/null 2>&1 ||
  fatal "could not write the runtime's registry value"

winpath() { echo "Z:${1//\//\\}"; }
token_file="$WINE_TEMP/orvane-gui.token"
lock="$WINE_TEMP/orvane-gui.lock"

# start NAME [VAR=value ...]: the program with the stand-in recording into
# $work/NAME.log and reading commands from $work/NAME.cmd.
start() {
  local name=$1
  shift
  : >"$work/$name.cmd"
  env ORVANE_STANDIN_LOG="$(winpath "$work/$name.log")" ORVANE_STANDIN_COMMANDS="$(winpath "$work/$name.cmd")" "$@" \
    "$WINE64" "$gui" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
}
# wait_log NAME REGEX [tenths]: until the stand-in's log has a matching line.
wait_log() {
  for _ in $(seq "${3:-300}"); do
    grep -qE "$2" "$work/$1.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
send() { printf '%s\n' "$2" >>"$work/$1.cmd"; }
# mark NAME TEXT: a bookmark in the log, once the stand-in has written it.
mark() {
  send "$1" "mark $2"
  wait_log "$1" "^mark $2\$" 100 || fatal "the stand-in of $1 stopped taking commands"
}
# ask NAME COMMAND REGEX: runs a command, waits for its result line, prints it.
ask() {
  local n
  n=$(grep -c . "$work/$1.log" 2>/dev/null || echo 0)
  send "$1" "$2"
  for _ in $(seq 200); do
    if tail -n +"$((n + 1))" "$work/$1.log" | grep -E "$3" >/dev/null; then
      tail -n +"$((n + 1))" "$work/$1.log" | grep -E "$3" | sed -n 1p
      return 0
    fi
    sleep 0.1
  done
  echo "no answer to '$2' (expected /$3/)" >&2
  return 1
}
after_mark() { sed -n "/^mark $2\$/,\$p" "$work/$1.log"; }
window_id() { { xdotool search --name "^$1\$" 2>/dev/null || true; } | sed -n 1p; }
wait_window() {
  local id
  for _ in $(seq "${2:-300}"); do
    id=$(window_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
stop() { # stop PID: sets status to the program's status once it ends by itself (124: it did not)
  for _ in $(seq 200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  status=0
  if kill -0 "$1" 2>/dev/null; then
    kill -9 "$1"
    status=124
  fi
  local s=0
  wait "$1" || s=$?
  [ $status = 124 ] || status=$s
}
show_log() { echo "--- $1: stand-in log (tail)" >&2; tail -n 30 "$work/$1.log" >&2 2>/dev/null; tail -n 5 "$work/$1.err" >&2; }

# ---- the window with a current runtime ---------------------------------------------
echo "--- a current runtime"
rm -f "$lock"
start main
main=$pid
if ! wait_log main '^ready$|^FAIL handler ' 600 || ! grep -q '^ready$' "$work/main.log"; then
  show_log main
  fatal "the web view was never ready (the host refused the runtime, or never created it)"
fi
grep -E '^FAIL ' "$work/main.log" && fail "the stand-in recorded failures"
pass "environment, controller and web view created; the page navigated"
grep -qE '^handler ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler ok$' "$work/main.log" &&
  grep -qE '^handler ICoreWebView2CreateCoreWebView2ControllerCompletedHandler ok$' "$work/main.log" ||
  fail "completion handlers not asked by their released interfaces"

page=$(sed -n 's/^call WebView.Navigate //p' "$work/main.log" | sed -n 1p)
origin=https://orvane.localhost
case $page in "$origin"/*) ;; *) fail "the page navigated to $page, not under $origin" ;; esac
grep -qE "^call WebView.AddWebResourceRequestedFilter $origin/\* " "$work/main.log" ||
  fail "no resource filter for $origin/*"

# The page's files: status, type and bytes.
found=("$dist"/assets/index-*.js)
script=assets/${found[0]##*/}
found=("$dist"/assets/*.woff2)
font=assets/${found[0]##*/}
# check_file URL FILE TYPE-REGEX
check_file() {
  local line body
  line=$(ask main "request $1" "^result WebResourceRequested $1 ") || { fail "no answer for $1"; return; }
  body=$(sed -n 's/.* body=\([^ ]*\).*/\1/p' <<<"$line")
  grep -q ' status=200 ' <<<"$line" || { fail "$1: $line"; return; }
  cmp -s "$work/$body" "$2" || { fail "$1: the bytes differ from $2"; return; }
  grep -qiE "^header $1 Content-Type: $3" "$work/main.log" || { fail "$1: type: $(grep "^header $1 " "$work/main.log")"; return; }
  pass "$1: 200, $(wc -c <"$2") bytes equal to the file, type /$3/"
}
check_file "$page" "$dist/index.html" 'text/html'
check_file "$origin/$script" "$dist/$script" '(text|application)/javascript'
check_file "$origin/$font" "$dist/$font" 'font/woff2'
for _ in $(seq 100); do [ -s "$token_file" ] && break; sleep 0.1; done
line=$(ask main "request $origin/bridge-token" "^result WebResourceRequested $origin/bridge-token ") || true
body=$(sed -n 's/.* body=\([^ ]*\).*/\1/p' <<<"$line")
if grep -q ' status=200 ' <<<"$line" && [ -s "$token_file" ] && cmp -s "$work/$body" "$token_file"; then
  pass "/bridge-token: 200, equal to $token_file"
else
  fail "/bridge-token: $line (token file: $(wc -c <"$token_file" 2>/dev/null) bytes)"
fi
line=$(ask main "request $origin/assets/no-such-file.js" "^result WebResourceRequested $origin/assets/no-such-file.js ") || true
grep -q ' status=404 ' <<<"$line" && pass "a missing file: 404" || fail "a missing file: $line"
for outside in "$origin/../x" "$origin/%2e%2e/x" "$origin/assets/%2e%2e/%2e%2e/x" "$origin/assets/..%2f..%2fx"; do
  line=$(ask main "request $outside" "^result WebResourceRequested $outside ") || true
  if grep -qE ' status=(4[0-9][0-9]) ' <<<"$line"; then
    # shellcheck disable=SC2001 # a capture group, not a plain replacement
    pass "outside the tree refused: $outside ($(sed 's/.* status=\([0-9]*\).*/\1/' <<<"$line"))"
  else
    fail "outside the tree: $line"
  fi
done

# The web view's settings in a release build.
line=$(ask main settings '^result settings ')
grep -q 'contextmenus=0 devtools=0 statusbar=0 ' <<<"$line" && grep -q ' browserkeys=0$' <<<"$line" &&
  pass "settings: context menu, developer tools, status bar and browser keys off" || fail "settings: $line"
grep -qE '^call Controller2.put_DefaultBackgroundColor 255 27 38 54$' "$work/main.log" &&
  pass "background colour 27,38,54" || fail "no background colour (27,38,54)"
grep -qE '^call Controller4.put_AllowExternalDrop 0$' "$work/main.log" &&
  pass "external drops off" || fail "external drops not turned off"

# Focus: moved into the web view after creation and on every activation.
sed -n '/^event ControllerCompleted /,$p' "$work/main.log" | grep -E '^call Controller.MoveFocus ' >/dev/null &&
  pass "focus moved into the web view after creation" || fail "no MoveFocus after creation"
wid=$(wait_window 'Orvane控制面板') || fatal "no main window"
# Another window takes the foreground (a window of the stand-in's, as Xvfb
# has no window manager to move the focus), then the program's window gets it back.
mark main activation
ask main activate '^result activate ' >/dev/null || true
grep -q '^activated other=1$' "$work/main.log" || fail "the stand-in's window did not take the foreground"
after_mark main activation | grep -E '^call Controller.MoveFocus ' >/dev/null &&
  pass "focus moved into the web view on activation" || fail "no MoveFocus on activation"

# Bounds follow a resize and a dpi change.
bounds_match() { # the last put_Bounds equals the client rectangle the stand-in reports
  local client last
  # shellcheck disable=SC2001 # a capture group, not a plain replacement
  client=$(sed 's/.* client=\([-0-9]* [-0-9]* [-0-9]* [-0-9]*\).*/\1/' <<<"$1")
  last=$(sed -n 's/^call Controller.put_Bounds //p' "$work/main.log" | tail -n1)
  [ "$client" = "$last" ]
}
mark main resize
xdotool windowsize --sync "$wid" 900 640 2>/dev/null || true
sleep 0.5
line=$(ask main client '^result client ')
if bounds_match "$line" && ! grep -q 'client=0 0 1200 820 ' <<<"$line" &&
  after_mark main resize | grep '^call Controller.put_Bounds ' >/dev/null; then
  pass "bounds follow a resize: $(sed -n 's/^call Controller.put_Bounds //p' "$work/main.log" | tail -n1)"
else
  fail "bounds after a resize: $line; last put_Bounds: $(grep '^call Controller.put_Bounds' "$work/main.log" | tail -n1)"
fi
line=$(ask main 'dpi 144' '^result dpi ')
# shellcheck disable=SC2001 # a capture group, not a plain replacement
bounds_match "$line" && pass "bounds follow a dpi change: $(sed 's/.* client=\([-0-9 ]*\) iconic.*/\1/' <<<"$line")" ||
  fail "bounds after WM_DPICHANGED: $line; last put_Bounds: $(grep '^call Controller.put_Bounds' "$work/main.log" | tail -n1)"
ask main 'dpi 96' '^result dpi ' >/dev/null

# Minimised: the web view is hidden; restored: shown again.
mark main minimise
ask main 'show minimize' '^result show ' >/dev/null
after_mark main minimise | grep -E '^call Controller.put_IsVisible 0$' >/dev/null &&
  pass "minimised: put_IsVisible(FALSE)" || fail "minimised: the web view stays visible"
mark main restore
ask main 'show restore' '^result show ' >/dev/null
after_mark main restore | grep -E '^call Controller.put_IsVisible 1$' >/dev/null &&
  pass "restored: put_IsVisible(TRUE)" || fail "restored: the web view stays hidden"

# The key table: the page's keys reach the page; the browser's commands do nothing.
page_keys=("1B Escape" "25 Left" "26 Up" "27 Right" "28 Down" "24 Home" "23 End" "21 PageUp" "22 PageDown"
  "2E Delete" "25 shift Shift+Left" "46 ctrl Ctrl+F" "53 ctrl Ctrl+S" "43 ctrl Ctrl+C" "56 ctrl Ctrl+V"
  "5A ctrl Ctrl+Z" "41 ctrl Ctrl+A" "51 altgr AltGr+Q" "45 altgr AltGr+E" "32 ctrl alt Ctrl+Alt+2")
browser_keys=("74 F5" "52 ctrl Ctrl+R" "50 ctrl Ctrl+P" "7B F12" "49 ctrl shift Ctrl+Shift+I" "25 alt Alt+Left"
  "27 alt Alt+Right" "A6 BrowserBack" "4E ctrl Ctrl+N" "BB ctrl Ctrl+=" "BD ctrl Ctrl+-" "30 ctrl Ctrl+0" "72 F3")
check_keys() { # NAME
  local entry words name line
  for entry in "${page_keys[@]}"; do
    read -ra words <<<"$entry"
    name=${words[-1]}
    unset 'words[-1]'
    line=$(ask "$1" "key 0x${words[*]}" '^result AcceleratorKeyPressed ') || { fail "$name: no result"; continue; }
    grep -q ' handled=0 page=1 ' <<<"$line" && pass "$1: $name reaches the page" || fail "$1: $name: $line"
  done
  for entry in "${browser_keys[@]}"; do
    read -ra words <<<"$entry"
    name=${words[-1]}
    unset 'words[-1]'
    line=$(ask "$1" "key 0x${words[*]}" '^result AcceleratorKeyPressed ') || { fail "$name: no result"; continue; }
    # Off: either the browser's keys are off, or the host took the key.
    if grep -qE ' browserkeys=0$| handled=1 ' <<<"$line"; then
      pass "$1: $name does no browser command"
    else
      fail "$1: $name would run the browser's command: $line"
    fi
  done
}
check_keys main

# Leaving the page, new windows, permissions.
line=$(ask main "navigate https://example.com/" '^result NavigationStarting https://example.com/ ')
grep -q 'cancel=1' <<<"$line" && pass "navigation to another origin cancelled" || fail "navigation away: $line"
line=$(ask main "navigate file:///C:/users/Public/dropped.txt" '^result NavigationStarting file:')
grep -q 'cancel=1' <<<"$line" && pass "a dropped file does not replace the page" || fail "dropped file: $line"
line=$(ask main "navigate $origin/index.html" "^result NavigationStarting $origin/index.html ")
grep -q 'cancel=0' <<<"$line" && pass "navigation within the page's origin allowed" || fail "own origin: $line"
line=$(ask main "newwindow https://example.com/popup" '^result NewWindowRequested ')
grep -q 'handled=1 newwindow=0' <<<"$line" && pass "new window refused" || fail "new window: $line"
line=$(ask main "permission https://example.com/ 3" '^result PermissionRequested ')
grep -q ' state=2 ' <<<"$line" && pass "a foreign origin's permission denied" || fail "foreign permission: $line"
line=$(ask main "permission $origin/ 3" '^result PermissionRequested ')
grep -qE ' state=[02] ' <<<"$line" && pass "geolocation for the page itself not granted" || fail "own geolocation: $line"

# Downloads: only the page's own files (blob: URLs of the page), saved where
# the native save dialog says.
line=$(ask main "download https://example.com/setup.exe" '^result DownloadStarting ')
grep -q ' cancel=1 ' <<<"$line" && pass "a download from elsewhere is cancelled" || fail "foreign download: $line"
send main "download blob:$origin/5d1c0b6e-0f4e-4c0e-9a51-0d2b8f3c1a77"
if id=$(wait_window '保存日志' 150); then
  sleep 0.5
  import -window root "$results/windows-save-dialog.png" 2>/dev/null || true
  xdotool windowraise "$id" windowfocus "$id" 2>/dev/null || true
  xdotool key --window "$id" Return 2>/dev/null || true
  if wait_log main '^result DownloadStarting blob:' 100; then
    line=$(grep '^result DownloadStarting blob:' "$work/main.log" | tail -n1)
    saved=$("$WINE64" winepath -u "${line##* path=}" 2>/dev/null | tr -d '\r')
    if grep -q ' cancel=0 handled=1 ' <<<"$line" && [ -s "$saved" ]; then
      pass "the page's download: save dialog (windows-save-dialog.png), saved to ${line##* path=}"
    else
      fail "the page's download: $line (file: $saved)"
    fi
    rm -f "$saved"
  else
    fail "the page's download: the save dialog did not answer"
  fi
else
  fail "the page's download: no save dialog"
fi

# A renderer failure reloads the page.
mark main renderer
ask main "process-failed renderer" '^result ProcessFailed renderer' >/dev/null
if wait_log main '^call WebView.Reload$' 50 && after_mark main renderer | grep -E '^call WebView.Reload$' >/dev/null; then
  pass "renderer failure: the page is reloaded"
else
  fail "renderer failure: no Reload"
fi

# A second start raises the running window and ends with status 1.
ask main 'show minimize' '^result show .* iconic=1 ' >/dev/null || fail "could not minimise the first window"
set +e
"$WINE64" "$gui" >"$work/second.out" 2>"$work/second.err"
status=$?
set -e
[ $status -eq 1 ] && grep -q 'another instance of Orvane is already running' "$work/second.err" &&
  pass "second start: fatal line and status 1" || fail "second start: status $status: $(cat "$work/second.err")"
line=$(ask main client '^result client ')
grep -q ' iconic=0 ' <<<"$line" && pass "second start: the first window is restored" ||
  fail "second start: the first window stays minimised: $line"

# A browser-process failure: a new environment, controller and page.
mark main browser
ask main "process-failed browser" '^result ProcessFailed browser' >/dev/null
if wait_log main '^generation 2$' 100 && wait_log main '^ready$' 100 &&
  [ "$(after_mark main browser | grep -c '^ready$')" -ge 1 ]; then
  pass "browser failure: the web view is created again"
else
  fail "browser failure: no new environment and web view"
fi

import -window root "$results/windows-window-standin.png" 2>/dev/null || true
send main close
stop "$main"
[ "$status" = 0 ] && pass "closing the window: status 0" || fail "closing the window: status $status"

# ---- an older runtime: no Settings3, no Controller4 ---------------------------------
echo "--- an older runtime"
rm -f "$lock"
start old ORVANE_STANDIN_WITHOUT=ICoreWebView2Settings3,ICoreWebView2Controller4,ICoreWebView2AcceleratorKeyPressedEventArgs2
old=$pid
wait_log old '^ready$|^FAIL handler ' 600 && grep -q '^ready$' "$work/old.log" || { show_log old; fatal "older runtime: the web view was never ready"; }
check_keys old
send old close
stop "$old"

# ---- failures: each ends in its message box and a non-zero status -------------------
error_title='Orvane控制面板 - 错误'
# answer_box TITLE KEY [X Y]: presses KEY in the box until it is gone; a box
# that did not become the active window (no window manager here) gets a click
# on its button at X Y (from the box's bottom centre) instead, as a user would.
answer_box() {
  local box try WIDTH HEIGHT
  for try in $(seq 20); do
    box=$(window_id "$1")
    [ -n "$box" ] || return 0
    xdotool windowraise "$box" windowfocus "$box" 2>/dev/null || true
    if [ "$try" -le 2 ]; then
      xdotool key --window "$box" "$2" 2>/dev/null || true
    else
      eval "$(xdotool getwindowgeometry --shell "$box")"
      xdotool mousemove --window "$box" $((WIDTH / 2 + ${3:-0})) $((HEIGHT - ${4:-20})) click 1 2>/dev/null || true
    fi
    sleep 0.5
  done
}
# expect_box NAME WHAT [VAR=value ...]
expect_box() {
  local name=$1 what=$2 id
  shift 2
  rm -f "$lock"
  start "$name" "$@"
  if ! id=$(wait_window "$error_title" 300); then
    fail "$what: no message box"
    show_log "$name"
    kill -9 "$pid" 2>/dev/null || true
    return
  fi
  sleep 0.5
  xdotool windowraise "$id" 2>/dev/null || true
  sleep 0.3
  import -window root "$results/windows-failure-$name.png" 2>/dev/null || true
  answer_box "$error_title" Return
  stop "$pid"
  if [ "$status" != 0 ] && [ "$status" != 124 ]; then
    pass "$what: message box (windows-failure-$name.png) and status $status"
  else
    fail "$what: status $status after the message box"
  fi
}
expect_box load "a runtime that fails to load" ORVANE_STANDIN_FAIL=load
expect_box create "the runtime's entry point fails" ORVANE_STANDIN_FAIL=create:0x80004005
expect_box environment "the environment fails" ORVANE_STANDIN_FAIL=environment:0x80070005
expect_box controller-call "creating the controller fails" ORVANE_STANDIN_FAIL=controller-call:0x8007000E
expect_box controller "the controller fails" ORVANE_STANDIN_FAIL=controller:0x80004005

# A runtime older than the interfaces the host needs: the install/update offer.
rm -f "$lock"
start too-old ORVANE_STANDIN_WITHOUT=ICoreWebView2Controller2
if id=$(wait_window 'Orvane控制面板 - WebView2 运行时' 300); then
  sleep 0.5
  import -window root "$results/windows-failure-too-old.png" 2>/dev/null || true
  answer_box 'Orvane控制面板 - WebView2 运行时' n 45 20
  stop "$pid"
  [ "$status" != 124 ] && pass "a runtime without ICoreWebView2Controller2: the update offer; declined, status $status" ||
    fail "a runtime without ICoreWebView2Controller2: the program did not end after declining"
else
  fail "a runtime without ICoreWebView2Controller2: no update offer"
  show_log too-old
  kill -9 "$pid" 2>/dev/null || true
fi

# The bridge's port taken by another program.
node -e 'require("net").createServer().listen(20730, "127.0.0.1")' &
holder=$!
pids+=("$holder")
for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/20730) 2>/dev/null && break; sleep 0.1; done
expect_box port "the bridge's port taken"
grep -qE 'level=fatal msg=".*20730' "$work/port.err" && pass "port taken: the fatal line names 20730" ||
  fail "port taken: standard error: $(cat "$work/port.err")"
kill "$holder" 2>/dev/null || true

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "window test: all checks passed"
