#!/usr/bin/env bash
# Sets up what is missing, checks formatting and lint (scripts/lint.sh:
# clang-format, clang-tidy, ShellCheck, ESLint), builds with warnings as errors, and runs
# every test: the C++ suites (also under ThreadSanitizer and under
# AddressSanitizer with UndefinedBehaviorSanitizer), the front end's unit and
# browser tests, and a short run of each fuzzer. Everything that opens
# sockets runs in a private network namespace with loop-back only
# (scripts/netns.sh). Each stage prints how long it took.
#
#   scripts/test.sh            everything
#   ORVANE_FUZZ_SECONDS=300    longer fuzz runs (default 15 s per target)
#   ORVANE_SKIP_TSAN=1         leave out the ThreadSanitizer build
#   ORVANE_SKIP_ASAN=1         leave out the AddressSanitizer + UndefinedBehaviorSanitizer build
#   ORVANE_SKIP_WINDOWS=1      leave out the Windows cross builds and wine64 tests
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=$(nproc)
passed=0
failed=0
failures=()

stage() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s"
  fi
}

scripts/bootstrap.sh || { echo "bootstrap failed"; exit 1; }

# A compiler cache for every build tree of the run (our six builds differ in
# flags, so a cold run gains nothing; a later run on the same machine reuses
# what did not change). Paths are taken relative to the clone, so a clone
# elsewhere hits the same entries. Depend mode takes the headers from the
# compiler's own dependency file: a miss then costs no extra preprocessor
# run (measured: about 10 % more per compile without it).
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_DEPEND=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
fi

# Our own code is built with warnings as errors (third-party and generated
# code is not: see orvane_warnings in CMake), here and in the MinGW builds.
build_main() { scripts/build.sh build -DORVANE_WERROR=ON; }
ctest_main() { scripts/netns.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300; }

# The sanitizer builds: only the suites that run there and the demo agent
# they talk to, no window and no benchmarks. Warnings are not errors here:
# with the sanitizers' instrumentation GCC 12 reports uninitialised values
# and overlapping copies inside the standard library (<regex>,
# std::string::insert) that are not there; the build above holds our code
# to -Werror.
#   build_sanitized <dir> <sanitizers> <suite...>
build_sanitized() {
  local dir=$1 sanitize=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE="$sanitize" -DORVANE_WERROR=OFF \
    -DORVANE_BUILD_WINDOW=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null || return 1
  local suites targets
  suites=$(IFS='|'; echo "$*")
  mapfile -t targets < <(grep -oE "^(test test_($suites)|program orvane-demo-agent)\$" "$dir/orvane-targets.txt" | cut -d' ' -f2)
  [ ${#targets[@]} -gt 0 ] || return 0
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
}
# The CTest label expression of a list of suites (a suite's label is its folder).
labels() { echo "^($(IFS='|'; echo "$*"))\$"; }

# ThreadSanitizer: the concurrent parts (hand-off queues, agent link, bridge,
# LAN discovery) and the layers under them (text, platform: stop-aware waits).
tsan_suites=(text platform records rpc web discovery)
build_tsan() { build_sanitized build-tsan thread "${tsan_suites[@]}"; }
ctest_tsan() {
  # Left out: the test of two answers over the 4 MiB limit at once. Under the
  # sanitizer those transfers crawl (measured 13 s for one, over 80 s for two
  # in flight together); its size handling is checked by the normal build,
  # and the other oversize tests still run here.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    scripts/netns.sh ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 \
    -L "$(labels "${tsan_suites[@]}")" -E '^Pollers\.OversizedAnswersOnlyDropTheirSection$' --no-tests=ignore
}

# AddressSanitizer + UndefinedBehaviorSanitizer (any undefined behaviour ends
# the test): the parsers and the bridge, where outside bytes are read. Built
# with clang in the fuzzers' tree (scripts/fuzz-tree.sh), whose libraries the
# fuzz stage then reuses: one sanitized compile of the code instead of two.
asan_suites=(text platform records web discovery)
build_asan() {
  scripts/fuzz-tree.sh || return 1
  local suites targets
  suites=$(IFS='|'; echo "${asan_suites[*]}")
  mapfile -t targets < <(grep -oE "^(test test_($suites)|program orvane-demo-agent)\$" build-fuzz/orvane-targets.txt | cut -d' ' -f2)
  scripts/fuzz-tree.sh "${targets[@]}"
}
ctest_asan() {
  ASAN_OPTIONS="detect_stack_use_after_return=1 strict_string_checks=1" \
    UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    scripts/netns.sh ctest --test-dir build-fuzz --output-on-failure -j"$jobs" --timeout 600 \
    -L "$(labels "${asan_suites[@]}")" --no-tests=ignore
}
frontend_unit() { (cd frontend && npx vitest run); }
frontend_e2e() { (cd frontend && ../scripts/netns.sh npm run --silent e2e); }
fuzz_smoke() { scripts/fuzz.sh "${ORVANE_FUZZ_SECONDS:-15}"; }
windows_program() {
  # The delivered 32-bit program (inspected, with its installer and zip) and
  # the 64-bit copy of the same code whose tests run under wine64.
  local start built rc=0
  start=$(date +%s)
  ORVANE_WERROR=ON ORVANE_SKIP_FRONTEND=1 scripts/build-windows.sh i686 x86_64 || return 1
  built=$(date +%s)
  # Each script's end is named: a script can end without a FAIL line (set -e).
  local script status
  for script in program-file wine program window installer; do
    if [ "$script" = program-file ]; then
      bash tests/windows/$script.test.sh
    else
      scripts/netns.sh bash tests/windows/$script.test.sh
    fi
    status=$?
    echo "--- tests/windows/$script.test.sh: status $status"
    [ $status -eq 0 ] || rc=1
  done
  echo "Windows stage: cross builds $((built - start)) s, wine64 tests $(($(date +%s) - built)) s"
  return $rc
}
linux_package() { bash tests/packaging/deb.test.sh; }

stage "formatting and lint" scripts/lint.sh
stage "build" build_main
stage "C++ tests" ctest_main
if [ "${ORVANE_SKIP_TSAN:-}" != 1 ]; then
  stage "ThreadSanitizer build" build_tsan
  stage "C++ tests under ThreadSanitizer" ctest_tsan
fi
if [ "${ORVANE_SKIP_ASAN:-}" != 1 ]; then
  stage "AddressSanitizer + UndefinedBehaviorSanitizer build" build_asan
  stage "C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer" ctest_asan
fi
if ls frontend/tests/*.test.* >/dev/null 2>&1; then
  stage "front-end unit tests" frontend_unit
fi
if ls frontend/e2e/*.test.* >/dev/null 2>&1; then
  stage "front-end browser tests" frontend_e2e
fi
if [ "${ORVANE_SKIP_WINDOWS:-}" != 1 ]; then
  stage "Windows program (cross builds, wine64 tests, installer)" windows_program
fi
if [ "$(id -u)" -eq 0 ]; then
  stage "Linux package (.deb install and removal)" linux_package
else
  echo "(the .deb install test needs root: skipped)"
fi
if ls fuzz/*.fuzz.cpp >/dev/null 2>&1; then
  stage "fuzzers (short run)" fuzz_smoke
fi

echo
if [ $failed -gt 0 ]; then
  printf 'failed stage: %s\n' "${failures[@]}"
fi
echo "stages: $passed passed, $failed failed"
[ $failed -eq 0 ]
