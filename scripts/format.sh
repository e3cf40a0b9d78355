#!/usr/bin/env bash
# Rewrites files into the committed style: ESLint fixes and Prettier for the
# front end. scripts/lint.sh checks the same without writing.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd frontend && npm run --silent format)
