# shellcheck shell=bash
# The project's own C and C++ files, NUL-separated (vendored headers under
# third_party/ keep their upstream form).
cxx_sources() { git ls-files -z -- '*.c' '*.cpp' '*.h' ':!:third_party/**'; }
