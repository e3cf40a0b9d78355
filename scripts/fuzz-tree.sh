#!/usr/bin/env bash
# Configures build-fuzz/ and builds the given targets there: clang, with every
# target instrumented for AddressSanitizer and UndefinedBehaviorSanitizer
# (and libFuzzer's coverage). The fuzzers (scripts/fuzz.sh) and the test
# suites run under those sanitizers (scripts/test.sh) share this tree, so the
# libraries are compiled once for both.
#   scripts/fuzz-tree.sh target...
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_FUZZ=ON \
  -DORVANE_BUILD_WINDOW=OFF -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_BENCH=OFF >/dev/null
[ $# -gt 0 ] || exit 0
cmake --build build-fuzz -j"$(nproc)" --target "$@"
