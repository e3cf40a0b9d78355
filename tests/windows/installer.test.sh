#!/usr/bin/env bash
# The per-user installer under wine64 (built for amd64 from the same script as
# the delivered 32-bit one), inside the private network namespace with a
# virtual display:
#   - a silent install puts the program, the third-party notices, the
#     uninstaller, the Start-menu shortcut and the uninstall entry in the
#     user's own places without administrator rights;
#   - a silent upgrade and a silent uninstall while the installed program
#     runs close it and go on;
#   - while something else holds the program's file, both stop with status 3
#     and change nothing (the installation stays whole and listed);
#   - run interactively, the uninstaller asks (in Chinese) before closing the
#     running program: Cancel leaves everything, OK closes it and uninstalls;
#   - a program whose window is open (stand-in WebView2 runtime) is closed
#     through its window and exits cleanly.
# The running program shows the missing-runtime dialog (no WebView2 runtime in
# the prefix): what matters here is a live process holding its file.
# Screenshots of the question go to $build/test-results/.
#   ORVANE_WIN_BUILD   the x86_64 build tree (default build-win64)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_WIN_BUILD:-build-win64}
results=$(pwd)/$build/test-results
mkdir -p "$results"
. tests/windows/wine_env.sh
work=$(mktemp -d)
pids=()
runtime_key='HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  # The prefix is shared with the other Windows tests: no stand-in runtime stays.
  "$WINE64" reg delete "$runtime_key" /f /reg:32 >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX/drive_c/standin"
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# A fresh Wine server that keeps the virtual display (see program.test.sh).
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The build's installer, and an upgrade whose program differs from it (the
# same program with bytes appended: Windows ignores data after the image).
packaging/windows/package.sh "$build" amd64-unicode >/dev/null
setup1=$work/setup-1.exe
cp "$build/orvane-gui-setup-1.0.0.exe" "$setup1"
mkdir "$work/v2"
cp "$build/orvane-gui.exe" "$build/THIRD-PARTY-NOTICES.txt" "$work/v2/"
printf 'upgrade' >>"$work/v2/orvane-gui.exe"
packaging/windows/package.sh "$work/v2" amd64-unicode >/dev/null
setup2=$work/v2/orvane-gui-setup-1.0.0.exe

unixpath() { "$WINE64" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
winpath() { "$WINE64" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(unixpath "$("$WINE64" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
appdata=$(unixpath "$("$WINE64" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
dir=${local_appdata%/}/Programs/orvane-gui
shortcut="${appdata%/}/Microsoft/Windows/Start Menu/Programs/Orvane控制面板.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-gui'
installed=("$dir/orvane-gui.exe" "$dir/THIRD-PARTY-NOTICES.txt" "$dir/uninstall.exe" "$shortcut")

has_entry() { "$WINE64" reg query "$key" /v UninstallString 2>/dev/null | grep 'uninstall.exe' >/dev/null; }
expect_installed() { # $1: the program that must be in place
  for f in "${installed[@]}"; do [ -f "$f" ] || fail "$2: $f is missing"; done
  cmp -s "$dir/orvane-gui.exe" "$1" || fail "$2: the installed program is not $1"
  has_entry || fail "$2: no uninstall entry"
}
expect_removed() {
  [ ! -e "$dir" ] || fail "$1: left behind: $(ls -A "$dir")"
  [ ! -e "$shortcut" ] || fail "$1: the shortcut is still there"
  "$WINE64" reg query "$key" >/dev/null 2>&1 && fail "$1: the uninstall entry is still there"
  return 0
}
# Runs a Windows program to its end; its status goes to $status.
run() {
  set +e
  "$WINE64" "$@"
  status=$?
  set -e
}
# The uninstaller copies itself away and returns at once unless told where
# the installation is (_?=): a copy outside the folder runs in place of it,
# so that its status is seen and it can remove the folder's uninstall.exe.
uninstall() {
  cp "$dir/uninstall.exe" "$work/uninstall-copy.exe"
  run "$work/uninstall-copy.exe" "$@" "_?=$(winpath "$dir")"
}

# Starts the installed program and waits until it is up: its window or the
# box it shows (titles "Orvane控制面板", "Orvane控制面板 - ...").
program_title='^Orvane控制面板( - .*)?$'
uninstaller_title='^Orvane控制面板 卸载 ?$'
dialog_id() { xdotool search --name "$1" 2>/dev/null | sed -n 1p; }
wait_window() {
  for _ in $(seq 300); do
    id=$(dialog_id "$1")
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
start_program() {
  "$WINE64" "$dir/orvane-gui.exe" >"$work/program.out" 2>"$work/program.err" &
  program=$!
  pids+=("$program")
  wait_window "$program_title" >/dev/null || fail "the installed program did not start: $(cat "$work/program.err")"
}
expect_ended() { # the program's process is gone once the installer returned
  kill -0 "$program" 2>/dev/null && fail "$1: the program is still running"
  return 0
}

echo "--- install"
run "$setup1" /S
[ $status -eq 0 ] || fail "silent install: status $status"
expect_installed "$build/orvane-gui.exe" "silent install"
cmp -s "$dir/THIRD-PARTY-NOTICES.txt" "$build/THIRD-PARTY-NOTICES.txt" || fail "the installed notices differ from the build's"
grep -qaF '适用于: Windows 程序' "$dir/orvane-gui.exe" || fail "the program does not carry its notices for its page"
grep -q '^名称: Microsoft Edge WebView2 SDK 头文件' "$dir/THIRD-PARTY-NOTICES.txt" || fail "notices lack the WebView2 SDK"
pass "silent per-user install: program, notices, uninstaller, shortcut and uninstall entry under the user's own folders"
[ "$(unzip -Z1 "$build/orvane-gui-1.0.0-win64.zip" | sort | tr '\n' ' ')" = 'THIRD-PARTY-NOTICES.txt orvane-gui.exe ' ] ||
  fail "the zip holds: $(unzip -Z1 "$build/orvane-gui-1.0.0-win64.zip")"
pass "the zip carries the program and the notices"

echo "--- upgrade and uninstall while the program runs"
start_program
# Windows (and Wine) refuse to delete the file of a running program: this is
# what the installer has to deal with.
"$WINE64" cmd /c del /q "$(winpath "$dir/orvane-gui.exe")" >/dev/null 2>&1 || true
[ -f "$dir/orvane-gui.exe" ] || fail "the running program's file could be deleted: the test shows nothing"
run "$setup2" /S
[ $status -eq 0 ] || fail "silent upgrade while running: status $status"
expect_ended "silent upgrade"
expect_installed "$work/v2/orvane-gui.exe" "silent upgrade while running"
pass "silent upgrade while the program runs: it is closed and the new program is in place"

start_program
uninstall /S
[ $status -eq 0 ] || fail "silent uninstall while running: status $status"
expect_ended "silent uninstall"
expect_removed "silent uninstall while running"
pass "silent uninstall while the program runs: it is closed; folder, shortcut and uninstall entry gone"

echo "--- the program's file held by another process"
run "$setup1" /S
[ $status -eq 0 ] || fail "reinstall: status $status"
# A small Windows program that opens a file with no sharing and keeps it.
cat >"$work/hold.c" <<'C'
#include <windows.h>
#include <stdio.h>
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return 1;
  puts("held");
  fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
C
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/hold.exe" "$work/hold.c"
"$WINE64" "$work/hold.exe" "$(winpath "$dir/orvane-gui.exe")" >"$work/hold.out" 2>/dev/null &
holder=$!
pids+=("$holder")
for _ in $(seq 100); do grep -q held "$work/hold.out" 2>/dev/null && break; sleep 0.1; done
grep -q held "$work/hold.out" || fail "the holder could not open the program's file"
uninstall /S
[ $status -eq 3 ] || fail "silent uninstall of a held program: status $status (want 3)"
expect_installed "$build/orvane-gui.exe" "silent uninstall of a held program"
pass "silent uninstall while the file is held: status 3, the installation whole and listed"
run "$setup2" /S
[ $status -eq 3 ] || fail "silent upgrade of a held program: status $status (want 3)"
expect_installed "$build/orvane-gui.exe" "silent upgrade of a held program"
pass "silent upgrade while the file is held: status 3, the installed version unchanged"
kill -9 "$holder"
wait "$holder" 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true

echo "--- interactive uninstall while the program runs"
start_program
# Answers the confirmation page (卸载), then the question with $1 (Escape:
# 取消, Return: 确定; a screenshot of the question first), then closes the
# finished page (关闭) if the uninstaller went on.
interactive_uninstall() {
  cp "$dir/uninstall.exe" "$work/uninstall-copy.exe"
  "$WINE64" "$work/uninstall-copy.exe" "_?=$(winpath "$dir")" &
  local un=$!
  pids+=("$un")
  local page question=''
  page=$(wait_window "$uninstaller_title") || fail "no uninstaller window"
  sleep 1
  xdotool key --window "$page" Return 2>/dev/null
  for _ in $(seq 150); do
    question=$(xdotool search --name "$uninstaller_title" 2>/dev/null | grep -vx "$page" | sed -n 1p || true)
    [ -n "$question" ] && break
    sleep 0.2
  done
  [ -n "$question" ] || fail "the uninstaller did not ask about the running program"
  sleep 1
  import -window root "$results/installer-$2.png"
  xdotool key --window "$question" "$1" 2>/dev/null
  for _ in $(seq 60); do
    kill -0 "$un" 2>/dev/null || break
    sleep 1
    xdotool key --window "$page" Return 2>/dev/null || true
  done
  set +e
  wait "$un"
  status=$?
  set -e
}
interactive_uninstall Escape running-cancel
[ $status -ne 0 ] || fail "cancelled uninstall: status 0"
kill -0 "$program" 2>/dev/null || fail "cancelled uninstall: the program was closed"
expect_installed "$build/orvane-gui.exe" "cancelled uninstall"
pass "interactive uninstall asks about the running program; 取消 leaves it running and everything in place (status $status)"
interactive_uninstall Return running-ok
expect_ended "interactive uninstall"
expect_removed "interactive uninstall, 确定"
pass "interactive uninstall, 确定: the program is closed and uninstalled (screenshots: $results/installer-running-*.png)"

echo "--- a program with its window open is asked to close"
# The stand-in WebView2 runtime (tests/windows/standin) where the registry
# says the runtime is: the program opens its window (class
# OrvaneControlPanel). The upgrade runs with Wine's taskkill switched off, so
# only the installer's WM_CLOSE can end the program.
standin=$build/standin/EmbeddedBrowserWebView.dll
[ -f "$standin" ] || fail "no stand-in runtime at $standin (scripts/build-windows.sh x86_64)"
mkdir -p "$WINEPREFIX/drive_c/standin/130.0.2849.39/EBWebView/x64"
cp "$standin" "$WINEPREFIX/drive_c/standin/130.0.2849.39/EBWebView/x64/"
"$WINE64" reg add "$runtime_key" /v EBWebView /t REG_SZ /d 'C:\standin\130.0.2849.39' /f /reg:32 >/dev/null 2>&1 ||
  fail "could not write the runtime's registry value"
run "$setup1" /S
[ $status -eq 0 ] || fail "install: status $status"
"$WINE64" "$dir/orvane-gui.exe" >"$work/window.out" 2>"$work/window.err" &
program=$!
pids+=("$program")
wait_window '^Orvane控制面板$' >/dev/null || fail "the program's window did not open: $(cat "$work/window.err")"
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;taskkill.exe=d" run "$setup2" /S
[ $status -eq 0 ] || fail "silent upgrade with the window open and no taskkill: status $status"
expect_ended "silent upgrade with the window open"
expect_installed "$work/v2/orvane-gui.exe" "silent upgrade with the window open"
pass "silent upgrade: the program's window is closed (WM_CLOSE, no taskkill) and the new program is in place"
"$WINE64" reg delete "$runtime_key" /f /reg:32 >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX/drive_c/standin"
uninstall /S
[ $status -eq 0 ] || fail "final uninstall: status $status"
expect_removed "final uninstall"
