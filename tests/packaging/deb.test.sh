#!/usr/bin/env bash
# The Linux package: cpack builds the .deb from the build tree; dpkg installs
# the program, the desktop entry and the icon, and removes them all again.
# Needs root (CI runs as root) and a built tree with orvane-gui.
#   ORVANE_LINUX_BUILD  the build tree (default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${ORVANE_LINUX_BUILD:-build}
fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
[ "$(id -u)" -eq 0 ] || fail "dpkg -i needs root"
[ -x "$build/orvane-gui" ] || fail "no $build/orvane-gui: build the Linux tree first"
dpkg -s orvane-gui >/dev/null 2>&1 && fail "orvane-gui is already installed on this machine; not touching it"

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/orvane-gui_*.deb | head -n1)
[ -f "$deb" ] || fail "cpack made no .deb"
files=(/usr/bin/orvane-gui /usr/share/applications/orvane-gui.desktop
       /usr/share/icons/hicolor/scalable/apps/orvane-gui.svg)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/orvane-gui$' <<<"$contents" || fail "the package lacks the program"
trap 'dpkg -r orvane-gui >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
[ "$(dpkg-query -W -f='${db:Status-Status}' orvane-gui)" = installed ] || fail "not installed after dpkg -i"
for f in "${files[@]}"; do [ -f "$f" ] || fail "dpkg -i did not install $f"; done
cmp -s /usr/bin/orvane-gui "$build/orvane-gui" || fail "the installed program differs from the built one"
grep -qx 'Exec=orvane-gui' /usr/share/applications/orvane-gui.desktop || fail "desktop entry"
/usr/bin/orvane-gui -h 2>&1 | grep -q 'enable debug mode' || fail "the installed program does not run"
pass "dpkg -i $(basename "$deb"): program, desktop entry and icon in place"
dpkg -r orvane-gui >/dev/null
for f in "${files[@]}"; do [ ! -e "$f" ] || fail "dpkg -r left $f"; done
dpkg-query -W -f='${db:Status-Status}' orvane-gui 2>/dev/null | grep -qx installed && fail "still installed"
pass "dpkg -r: every installed file gone"
