#!/usr/bin/env bash
# clang-tidy with the root .clang-tidy over the translation units of src/,
# read from a build tree's compile commands, several at a time. Exit status 1
# on any finding (every check of .clang-tidy is an error).
#
#   scripts/tidy.sh                  every file of src/ (the lint stage)
#   scripts/tidy.sh src/web/ main    only files whose path matches one of the regexes
#   ORVANE_TIDY_BUILD=dir            the build tree (default build-lint)
#
# The tree is configured here (a few seconds) and only the generated Launcher
# headers are built: clang-tidy needs the compile commands, the layers'
# include roots and the headers that src/ includes, not the objects. The
# Windows-only files (_win) are not in a Linux tree's compile commands; they
# are compiled with -Wall -Wextra -Werror by the MinGW builds instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ORVANE_TIDY_BUILD:-build-lint}
jobs=${ORVANE_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_FRONTEND=OFF >/dev/null
cmake --build "$build" --target launcher_proto_sources >/dev/null

# The files of src/ in the compile commands (CMake writes one "file" key per
# line), narrowed to those matching a regex given on the command line.
mapfile -t files < <(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep "^$root/src/" | sort -u)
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
  run-clang-tidy -quiet -j "$jobs" -p "$build" "${anchored[@]/%/\$}" >"$log" 2>&1 || status=$?
  # It always colours its output: plain text for the logs, without the
  # command line of each file and the count of warnings in other code.
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -vE '^clang-tidy(-[0-9]+)? |^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
else
  printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p "$build" || status=$?
fi
[ "$status" -eq 0 ] && echo "tidy: no findings"
exit "$status"
