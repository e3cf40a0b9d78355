#!/usr/bin/env bash
# The Linux package: cpack builds the .deb from the build tree; dpkg installs
# the program, the desktop entry, the icon and the copyright file (the
# third-party notices), and removes them all again.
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
debs=("$build"/orvane-gui_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "cpack made no .deb"
files=(/usr/bin/orvane-gui /usr/share/applications/orvane-gui.desktop
       /usr/share/icons/hicolor/scalable/apps/orvane-gui.svg /usr/share/doc/orvane-gui/copyright)
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/orvane-gui$' <<<"$contents" || fail "the package lacks the program"
trap 'dpkg -r orvane-gui >/dev/null 2>&1 || true' EXIT
dpkg -i "$deb" >/dev/null
[ "$(dpkg-query -W -f='${db:Status-Status}' orvane-gui)" = installed ] || fail "not installed after dpkg -i"
for f in "${files[@]}"; do [ -f "$f" ] || fail "dpkg -i did not install $f"; done
cmp -s /usr/bin/orvane-gui "$build/orvane-gui" || fail "the installed program differs from the built one"
grep -qx 'Exec=orvane-gui' /usr/share/applications/orvane-gui.desktop || fail "desktop entry"
/usr/bin/orvane-gui -h 2>&1 | grep 'enable debug mode' >/dev/null || fail "the installed program does not run"
pass "dpkg -i $(basename "$deb"): program, desktop entry and icon in place"
copyright=/usr/share/doc/orvane-gui/copyright
cmp -s "$copyright" "$build/THIRD-PARTY-NOTICES.txt" || fail "the copyright file is not the build's notices"
head -n1 "$copyright" | grep '第三方软件声明' >/dev/null || fail "copyright file: $(head -n1 "$copyright")"
# The page's packages, its font and the C++ libraries, each with its licence text.
for entry in '名称: vue' '名称: element-plus' '名称: Fira Code (@fontsource/fira-code)' \
             '名称: gRPC' '名称: Protocol Buffers' '名称: Abseil' '名称: Boost'; do
  grep -qxF "$entry" "$copyright" || fail "the copyright file lacks \"$entry\""
done
grep -q 'SIL OPEN FONT LICENSE Version 1.1' "$copyright" || fail "the font's licence text is missing"
grep -q 'Apache License' "$copyright" || fail "gRPC's licence text is missing"
grep -q 'Boost Software License - Version 1.0' "$copyright" || fail "Boost's licence text is missing"
grep -qE '^名称: (vite|eslint|playwright-core)$' "$copyright" && fail "a development tool is listed as shipped"
# The program's page shows the same list (关于): it is embedded as notices.txt.
grep -qaF '适用于: Linux 程序 (.deb)' /usr/bin/orvane-gui || fail "the program does not carry its notices"
pass "copyright file: the page's packages, the font and the C++ libraries with their licence texts"
dpkg -r orvane-gui >/dev/null
for f in "${files[@]}"; do [ ! -e "$f" ] || fail "dpkg -r left $f"; done
dpkg-query -W -f='${db:Status-Status}' orvane-gui 2>/dev/null | grep -x installed >/dev/null && fail "still installed"
pass "dpkg -r: every installed file gone"
