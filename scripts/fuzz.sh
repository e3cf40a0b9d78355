#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given number of seconds.
#   scripts/fuzz.sh [seconds] [target-name-filter]
# Findings stop the run with a non-zero status; the crashing input is kept in
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
filter=${2:-}
scripts/fuzz-tree.sh
# Only the fuzz programs (and what they link).
mapfile -t targets < <(sed -n 's/^fuzz //p' build-fuzz/orvane-targets.txt)
scripts/fuzz-tree.sh "${targets[@]}"
mkdir -p build-fuzz/findings
status=0
for bin in build-fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  case "$name" in *"$filter"*) ;; *) continue ;; esac
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  seed_dirs=()
  [ -d "$seeds" ] && seed_dirs=("$seeds")
  echo "--- $name for ${seconds}s"
  log=build-fuzz/$name.log
  set +e
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$bin" -max_total_time="$seconds" -artifact_prefix=build-fuzz/findings/"$name"- -print_final_stats=1 \
    "$corpus" "${seed_dirs[@]}" >"$log" 2>&1
  rc=$?
  set -e
  grep -E 'stat::number_of_executed_units|stat::peak_rss|ERROR|SUMMARY|Done' "$log" || true
  if [ "$rc" -ne 0 ]; then status=1; echo "--- $name: FINDING (exit $rc, full output in $log)"; fi
done
exit $status
