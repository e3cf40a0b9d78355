#!/usr/bin/env bash
# Checks formatting and lint without changing a file; scripts/format.sh fixes
# what it can. Exit status 1 on any finding.
#   ORVANE_LINT_TIDY=0   leave out clang-tidy (the slow part: minutes on 2 cores)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
rc=0
echo "--- C and C++: clang-format (.clang-format)"
# shellcheck source=scripts/cxx_sources.sh
. scripts/cxx_sources.sh
cxx_sources | xargs -0 clang-format --dry-run -Werror || rc=1

echo "--- shell scripts: shellcheck"
# Every tracked *.sh (sourced ones included) and every file that starts with
# a shell's #! line (.ci/run).
{
  git ls-files -z -- '*.sh' ':!:third_party/**'
  git grep -lzIE '^#!(/usr)?/bin/(env )?(ba|da)?sh\b' -- ':!:third_party/**' ':!:*.sh'
} | sort -zu | xargs -0 shellcheck -x || rc=1

# A reader that leaves a pipe early (head, grep -q) can kill its writer with
# SIGPIPE, and under pipefail the check then fails at random: read pipes to
# their end (sed -n 1p, grep ... >/dev/null).
if git grep -nE '\|\s*(head\b|grep\s+-[a-zA-Z]*q)' -- '*.sh' .ci/run ':!:third_party/**'; then
  echo "lint: a pipe read by head or grep -q (above): read it to its end instead"
  rc=1
fi

if [ "${ORVANE_LINT_TIDY:-1}" != 0 ]; then
  echo "--- C++: clang-tidy (.clang-tidy) over src/"
  scripts/tidy.sh || rc=1
fi

echo "--- front end: ESLint and Prettier"
(cd frontend && npm run --silent lint) || rc=1
exit $rc
