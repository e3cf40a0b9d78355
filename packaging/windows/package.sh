#!/usr/bin/env bash
# Packages a built Windows program: the per-user installer (makensis) and a
# zip of the program, each with the build's third-party notices
# (THIRD-PARTY-NOTICES.txt, written by the build beside the program).
# Usage: packaging/windows/package.sh BUILD_DIR [nsis-target]
#   BUILD_DIR/orvane-gui-setup-1.0.0.exe and BUILD_DIR/orvane-gui-1.0.0-win32.zip
#   ORVANE_CLOSE_WAIT_MS  how long the installer waits for a running copy to close (default 10000)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
target=${2:-x86-unicode}
exe=$build/orvane-gui.exe
notices=$build/THIRD-PARTY-NOTICES.txt
[ -f "$exe" ] || { echo "no program at $exe" >&2; exit 1; }
[ -f "$notices" ] || { echo "no third-party notices at $notices (build the orvane-gui target)" >&2; exit 1; }
case $target in
  x86-unicode) suffix=win32 ;;
  amd64-unicode) suffix=win64 ;;
  *) echo "unknown installer target $target" >&2; exit 2 ;;
esac
makensis -V2 -DEXE="$exe" -DNOTICES="$notices" -DOUT="$build/orvane-gui-setup-1.0.0.exe" -DTARGET="$target" \
  -DCLOSE_WAIT_MS="${ORVANE_CLOSE_WAIT_MS:-10000}" "$here/installer.nsi"
rm -f "$build/orvane-gui-1.0.0-$suffix.zip"
(cd "$build" && zip -q -X "orvane-gui-1.0.0-$suffix.zip" orvane-gui.exe THIRD-PARTY-NOTICES.txt)
ls -la "$build/orvane-gui-setup-1.0.0.exe" "$build/orvane-gui-1.0.0-$suffix.zip"
