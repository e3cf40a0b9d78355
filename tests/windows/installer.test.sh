#!/usr/bin/env bash
# The per-user installer under wine64 (built for amd64 from the same script as
# the delivered 32-bit one): a silent install puts the program, the
# uninstaller, the Start-menu shortcut and the uninstall entry in the user's
# own places without administrator rights; the uninstaller removes them all.
#   ORVANE_WIN_BUILD   the x86_64 build tree (default build-win64)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_WIN_BUILD:-build-win64}
. tests/windows/wine_env.sh
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

packaging/windows/package.sh "$build" amd64-unicode >/dev/null
setup=$build/orvane-gui-setup-1.0.0.exe
unixpath() { "$WINE64" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(unixpath "$("$WINE64" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
appdata=$(unixpath "$("$WINE64" cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")
dir=${local_appdata%/}/Programs/orvane-gui
shortcut="${appdata%/}/Microsoft/Windows/Start Menu/Programs/Orvane控制面板.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\orvane-gui'

"$WINE64" "$setup" /S
"$WINESERVER" -w
[ -f "$dir/orvane-gui.exe" ] || fail "no program in $dir"
cmp -s "$dir/orvane-gui.exe" "$build/orvane-gui.exe" || fail "the installed program differs from the built one"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller in $dir"
[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
"$WINE64" reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' || fail "no uninstall entry"
pass "silent per-user install: program, uninstaller, shortcut and uninstall entry under the user's own folders"

"$WINE64" "$dir/uninstall.exe" /S
"$WINESERVER" -w
sleep 1
"$WINESERVER" -w
[ ! -e "$dir" ] || fail "left behind: $(ls -A "$dir")"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
"$WINE64" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
pass "silent uninstall: program folder, shortcut and uninstall entry gone"
