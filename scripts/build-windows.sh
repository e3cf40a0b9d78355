#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's MinGW-w64.
#
#   scripts/build-windows.sh [i686|x86_64 ...]   (default: i686 x86_64)
#
# i686   build-win32/orvane-gui.exe: the delivered 32-bit program, plus the
#        installer (build-win32/orvane-gui-setup-1.0.0.exe) and a zip
# x86_64 build-win64/: the same code for 64-bit Windows with the GoogleTest
#        suites, for the tests under wine64 (tests/windows/wine.test.sh), and
#        the stand-in WebView2 runtime of tests/windows/window.test.sh
#
# gRPC and protobuf come from a prebuilt static tree per architecture:
# $ORVANE_WIN_DEPS (a folder of grpc-1.51.1-<triplet>.tar.xz archives), else
# ../shared/win-deps beside the repository, else scripts/windows-deps.sh
# builds them from Debian's source packages into a cache (about 40 minutes
# per architecture on 2 cores).
#   ORVANE_WIN_TESTS=0   leave the test suites out of the x86_64 build
#   ORVANE_WIN_PACKAGE=0 no installer and zip for i686
#   ORVANE_WERROR=ON     warnings in our own code are errors (as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${ORVANE_JOBS:-$(nproc)}
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(i686 x86_64)
cache=${ORVANE_WIN_CACHE:-$root/build-win-deps}

find_archives() {
  local candidates=()
  [ -n "${ORVANE_WIN_DEPS:-}" ] && candidates+=("$ORVANE_WIN_DEPS")
  candidates+=("$root/../shared/win-deps")
  # A worktree's repository may sit elsewhere; its shared folder is beside it.
  local common
  common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  [ -n "$common" ] && candidates+=("$(dirname "$(dirname "$common")")/shared/win-deps")
  for c in "${candidates[@]}"; do
    if [ -d "$c" ] && ls "$c"/grpc-1.51.1-*-w64-mingw32.tar.xz >/dev/null 2>&1; then
      (cd "$c" && pwd)
      return 0
    fi
  done
  return 1
}

deps_for() {
  local triplet=$1
  local dir=$cache/grpc-1.51.1-$triplet
  if [ -f "$dir/lib/libgrpc++_unsecure.a" ]; then
    echo "$dir"
    return 0
  fi
  mkdir -p "$cache"
  local archives
  if archives=$(find_archives) && [ -f "$archives/grpc-1.51.1-$triplet.tar.xz" ]; then
    echo "build-windows: unpacking $archives/grpc-1.51.1-$triplet.tar.xz" >&2
    tar -C "$cache" -xJf "$archives/grpc-1.51.1-$triplet.tar.xz"
  else
    echo "build-windows: no prebuilt gRPC for $triplet; building it from Debian's sources (long)" >&2
    scripts/windows-deps.sh "$triplet" "$cache" >&2
  fi
  echo "$dir"
}

# The front end is built once by npm on the host and embedded into each program.
if [ "${ORVANE_SKIP_FRONTEND:-}" != 1 ]; then
  (cd frontend && npm run build --silent)
fi

for arch in "${arches[@]}"; do
  start=$(date +%s)
  case $arch in
    i686) triplet=i686-w64-mingw32 dir=build-win32 tests=OFF ;;
    x86_64) triplet=x86_64-w64-mingw32 dir=build-win64 tests=${ORVANE_WIN_TESTS:-1} ;;
    *) echo "unknown architecture: $arch" >&2; exit 2 ;;
  esac
  [ "$tests" = 1 ] && tests=ON
  [ "$tests" = 0 ] && tests=OFF
  deps=$(deps_for "$triplet")
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DORVANE_WIN_DEPS_DIR="$deps" \
    -DORVANE_BUILD_FRONTEND=OFF -DORVANE_BUILD_TESTS="$tests" -DORVANE_BUILD_BENCH=OFF \
    -DORVANE_WERROR="${ORVANE_WERROR:-OFF}" >/dev/null
  targets=(orvane-gui)
  if [ "$tests" = ON ]; then
    mapfile -t suites < <(sed -n 's/^test //p' "$dir/orvane-targets.txt")
    targets+=("${suites[@]}")
  fi
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
  # The window test's stand-in WebView2 runtime: a fixture, never packaged.
  if [ "$tests" = ON ]; then tests/windows/standin/build.sh "$dir"; fi
  "$triplet-strip" "$dir/orvane-gui.exe"
  echo "build-windows: $dir/orvane-gui.exe ($arch) in $(( $(date +%s) - start )) s"
  "$triplet-objdump" -p "$dir/orvane-gui.exe" | grep -E 'Magic|Subsystem|DLL Name' | sed 's/^[[:space:]]*/  /'
  if [ "$arch" = i686 ] && [ "${ORVANE_WIN_PACKAGE:-1}" = 1 ]; then
    packaging/windows/package.sh "$dir"
  fi
done
