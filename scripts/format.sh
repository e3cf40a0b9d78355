#!/usr/bin/env bash
# Rewrites files into the committed style: clang-format for C and C++, ESLint
# fixes and Prettier for the front end. scripts/lint.sh checks the same
# without writing.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/cxx_sources.sh
. scripts/cxx_sources.sh
cxx_sources | xargs -0 clang-format -i
(cd frontend && npm run --silent format)
