#!/usr/bin/env bash
# clang-tidy with the root .clang-tidy over the translation units of src/,
# read from a build tree's compile commands, several at a time. Exit status 1
# on any finding (every check of .clang-tidy is an error).
#
#   scripts/tidy.sh                  every file of src/ (the lint stage)
#   scripts/tidy.sh src/web/ main    only files whose path matches one of the regexes
#   ORVANE_TIDY_BUILD=dir            the build tree (default build-lint)
#   ORVANE_TIDY_WINDOWS=build-win64  the Windows-only files (_win) instead, from
#                                    a configured MinGW tree (scripts/build-windows.sh)
#
# The tree is configured here (a few seconds) and only the generated Launcher
# headers are built: clang-tidy needs the compile commands, the layers'
# include roots and the headers that src/ includes, not the objects. The
# Windows-only files are not in a Linux tree's compile commands: the lint
# stage leaves them to the MinGW builds (-Wall -Wextra -Werror); with
# ORVANE_TIDY_WINDOWS clang parses them as the cross compiler sees them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${ORVANE_JOBS:-$(nproc)}
extra=()
if [ -n "${ORVANE_TIDY_WINDOWS:-}" ]; then
  build=$ORVANE_TIDY_WINDOWS
  [ -f "$build/compile_commands.json" ] || { echo "tidy: configure $build first (scripts/build-windows.sh)" >&2; exit 1; }
  cmake --build "$build" --target launcher_proto_sources >/dev/null
  # clang knows the MinGW target and its C headers but not where Debian
  # keeps its C++ library: the cross compiler's C++ directories, in its order.
  cxx=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$build/compile_commands.json" | sed -n 1p)
  extra+=("--target=$("$cxx" -dumpmachine)")
  while read -r dir; do extra+=("-isystem$dir"); done < <(
    echo | "$cxx" -x c++ -std=c++20 -E -v - 2>&1 >/dev/null |
      sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/{s/^ \(.*\/c++.*\)$/\1/p}')
else
  build=${ORVANE_TIDY_BUILD:-build-lint}
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_FRONTEND=OFF >/dev/null
  cmake --build "$build" --target launcher_proto_sources >/dev/null
fi

# The files of src/ in the compile commands (CMake writes one "file" key per
# line), narrowed to those matching a regex given on the command line.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep "^$root/src/" | sort -u)
if [ -n "${ORVANE_TIDY_WINDOWS:-}" ]; then
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -E '_win\.cpp$' || true)
fi
if [ $# -gt 0 ]; then
  mapfile -t files < <(printf '%s\n' "${files[@]}" | grep -E "$(IFS='|'; echo "$*")" || true)
fi
[ ${#files[@]} -gt 0 ] || { echo "tidy: no file of src/ in $build/compile_commands.json matches" >&2; exit 1; }
echo "tidy: ${#files[@]} files, $jobs at a time"

status=0
if command -v run-clang-tidy >/dev/null; then
  # Keeps each file's findings together. Its arguments are regexes: anchored
  # here, so that a file names only itself.
  anchored=("${files[@]/#/^}")
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  run-clang-tidy -quiet -j "$jobs" -p "$build" "${extra[@]/#/-extra-arg=}" "${anchored[@]/%/\$}" >"$log" 2>&1 ||
    status=$?
  # It always colours its output: plain text for the logs, without the
  # command line of each file and the count of warnings in other code.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -vE '^clang-tidy(-[0-9]+)? |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
else
  printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" "${extra[@]/#/--extra-arg=}" || status=$?
fi
[ "$status" -eq 0 ] && echo "tidy: no findings"
exit "$status"
