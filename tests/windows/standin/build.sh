#!/usr/bin/env bash
# Builds the stand-in WebView2 runtime (a test fixture for
# tests/windows/window.test.sh, x86_64 only, never shipped):
#   tests/windows/standin/build.sh <x86_64 build tree>
# writes <tree>/standin/EmbeddedBrowserWebView.dll.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=$(cd "$1" && pwd)/standin
mkdir -p "$out"
# The released SDK header: the repository's copy once it is the released one.
sdk=$root/third_party/webview2
grep -q IID_ICoreWebView2Settings3 "$sdk/WebView2.h" 2>/dev/null || sdk=$root/../shared/third_party/webview2-sdk-1.0.2849.39
cxx=(x86_64-w64-mingw32-g++-posix)
command -v ccache >/dev/null && cxx=(ccache "${cxx[@]}")
flags=(-std=c++20 -O1 -Wall -Wextra -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00 -isystem "$sdk")
objects=()
for source in "$here"/*.cpp; do
  object=$out/$(basename "$source" .cpp).o
  objects+=("$object")
  "${cxx[@]}" "${flags[@]}" -c "$source" -o "$object"
done
"${cxx[@]}" -shared -static -static-libgcc -static-libstdc++ -o "$out/EmbeddedBrowserWebView.dll" "${objects[@]}" \
  -lole32 -lshlwapi -luser32 -luuid
echo "standin: $out/EmbeddedBrowserWebView.dll"
