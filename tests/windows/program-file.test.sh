#!/usr/bin/env bash
# The delivered program file, inspected from outside (32-bit programs cannot
# run on these machines): PE32, Windows GUI subsystem, only system DLLs
# imported, the icon, version record and manifest readable from the file,
# and the front end built in.
#   ORVANE_WIN32_BUILD  the i686 build tree (default build-win32)
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=${ORVANE_WIN32_BUILD:-build-win32}/orvane-gui.exe
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
[ -f "$exe" ] || fail "no $exe (scripts/build-windows.sh i686)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -qE '^Magic[[:space:]]+010b' <<<"$headers" || fail "not PE32: $(grep Magic <<<"$headers")"
grep -qE '^Subsystem[[:space:]]+00000002' <<<"$headers" || fail "not the Windows GUI subsystem"
pass "PE32, Windows GUI subsystem (no console)"

# DLLs that every Windows 7 and later system has in System32.
system_dlls=" advapi32.dll bcrypt.dll comdlg32.dll crypt32.dll dbgeng.dll dbghelp.dll gdi32.dll iphlpapi.dll kernel32.dll "
system_dlls+="msvcrt.dll mswsock.dll ole32.dll shell32.dll shlwapi.dll user32.dll ws2_32.dll "
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
for dll in $imports; do
  [[ $system_dlls == *" $dll "* ]] || fail "imports $dll, which is no system DLL"
done
echo "imports: $(tr '\n' ' ' <<<"$imports")"
pass "only system DLLs imported (static C++ runtime, gRPC and Boost inside)"

wrestool -l "$exe" >"$work/resources"
grep -q -- '--type=14 ' "$work/resources" || fail "no icon group: $(cat "$work/resources")"
grep -q -- '--type=3 ' "$work/resources" || fail "no icon images"
wrestool -x -t14 "$exe" -o "$work/icon.ico"
[ "$(head -c 4 "$work/icon.ico" | od -An -tx1 | tr -d ' ')" = 00000100 ] || fail "the icon is no .ico"
pass "application icon"

wrestool -x --raw -t16 "$exe" >"$work/version.bin"
version=$(strings -el -n 3 "$work/version.bin")  # the UTF-16 keys and values, in order
for pair in "CompanyName Orvane Control" "FileDescription Orvane Control" "ProductName Orvane Control" \
            "FileVersion 1.0.0.0" "ProductVersion 1.0.0"; do
  key=${pair%% *} value=${pair#* }
  grep -A1 -x "$key" <<<"$version" | tail -n1 | grep -x "$value" >/dev/null || fail "version record: $key is not \"$value\""
done
# The fixed part: file version 1.0.0.0 as two 32-bit words (1,0 and 0,0).
od -An -tx1 -v "$work/version.bin" | tr -d ' \n' | grep 'bd04effe0000010000000100000000000000' >/dev/null ||
  fail "fixed file version is not 1.0.0.0"
pass "version record: 1.0.0.0 / \"1.0.0\" / \"Orvane Control\""

wrestool -x --raw -t24 "$exe" >"$work/manifest.xml"
for needle in '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, system</dpiAwareness>' \
              'requestedExecutionLevel level="asInvoker"' 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
              '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' \
              '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' \
              'processorArchitecture="x86"'; do
  grep -qF "$needle" "$work/manifest.xml" || fail "manifest lacks $needle"
done
pass "manifest: PerMonitorV2 with system fallback, asInvoker, common controls 6, Windows 7/8/8.1/10, x86"

# Every built front-end file's name is in the program's embedded tree.
[ -f frontend/dist/index.html ] || fail "no frontend/dist to compare with"
while IFS= read -r f; do
  grep -qaF "$f" "$exe" || fail "the front-end file $f is not built in"
done < <(cd frontend/dist && find . -type f | sed 's|^\./||')
grep -qaF "$(head -c 200 frontend/dist/index.html)" "$exe" || fail "index.html's text is not built in"
pass "front end built in ($(cd frontend/dist && find . -type f | wc -l) files)"
