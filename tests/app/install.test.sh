#!/usr/bin/env bash
# `cmake --install` puts the program, its desktop entry and its icon where a
# Linux desktop finds them.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$ORVANE_BINARY_DIR" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/orvane-gui"
desktop="$prefix/share/applications/orvane-gui.desktop"
grep -qx 'Exec=orvane-gui' "$desktop"
grep -qx 'Icon=orvane-gui' "$desktop"
grep -qx 'Name=Orvane控制面板' "$desktop"
test -s "$prefix/share/icons/hicolor/scalable/apps/orvane-gui.svg"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop"; fi
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
