#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: the C++ suites (also
# under ThreadSanitizer), the front end's unit and browser tests, and a short
# run of each fuzzer. Everything that opens sockets runs in a private network
# namespace with loop-back only (scripts/netns.sh).
#
#   scripts/test.sh            everything
#   ORVANE_FUZZ_SECONDS=300    longer fuzz runs (default 15 s per target)
#   ORVANE_SKIP_TSAN=1         leave out the ThreadSanitizer build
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
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED"
  fi
}

scripts/bootstrap.sh || { echo "bootstrap failed"; exit 1; }

build_main() { scripts/build.sh build; }
ctest_main() { scripts/netns.sh ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300; }
build_tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_SANITIZE=thread \
    -DORVANE_BUILD_WINDOW=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null || return 1
  # Only the concurrent suites (and the demo agent they talk to) run here.
  local targets
  targets=$(grep -oE '^(test test_(records|rpc|web|discovery)|program orvane-demo-agent)$' build-tsan/orvane-targets.txt | cut -d' ' -f2)
  [ -n "$targets" ] || return 0
  # shellcheck disable=SC2086
  cmake --build build-tsan -j"$jobs" --target $targets
}
ctest_tsan() {
  # Suites of the concurrent parts: the hand-off queues, the agent link, the
  # bridge and LAN discovery.
  # Left out: the test of two answers over the 4 MiB limit at once. Under the
  # sanitizer those transfers crawl (measured 13 s for one, over 80 s for two
  # in flight together); its size handling is checked by the normal build,
  # and the other oversize tests still run here.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    scripts/netns.sh ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 \
    -L '^(records|rpc|web|discovery)$' -E '^Pollers\.OversizedAnswersOnlyDropTheirSection$' --no-tests=ignore
}
frontend_unit() { (cd frontend && npx vitest run); }
frontend_e2e() { (cd frontend && ../scripts/netns.sh npm run --silent e2e); }
fuzz_smoke() { scripts/fuzz.sh "${ORVANE_FUZZ_SECONDS:-15}"; }
windows_program() {
  # The delivered 32-bit program (inspected, with its installer and zip) and
  # the 64-bit copy of the same code whose tests run under wine64.
  local start built rc=0
  start=$(date +%s)
  ORVANE_SKIP_FRONTEND=1 scripts/build-windows.sh i686 x86_64 || return 1
  built=$(date +%s)
  bash tests/windows/program-file.test.sh || rc=1
  scripts/netns.sh bash tests/windows/wine.test.sh || rc=1
  scripts/netns.sh bash tests/windows/program.test.sh || rc=1
  scripts/netns.sh bash tests/windows/window.test.sh || rc=1
  scripts/netns.sh bash tests/windows/installer.test.sh || rc=1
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
