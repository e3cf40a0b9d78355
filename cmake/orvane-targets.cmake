# Helpers every part of the build uses for the targets of our own code.

# Warnings: every target of ours (libraries, the program, tests, benchmarks,
# fuzzers, tools) is built with these; third-party and generated code is not.
# ORVANE_WERROR (on in CI, scripts/test.sh) makes them errors.
option(ORVANE_WERROR "treat warnings in our own code as errors" OFF)
set(ORVANE_WARNING_FLAGS -Wall -Wextra)
if(ORVANE_WERROR)
  list(APPEND ORVANE_WARNING_FLAGS -Werror)
endif()
function(orvane_warnings target)
  target_compile_options(${target} PRIVATE ${ORVANE_WARNING_FLAGS})
endfunction()

# The targets that scripts look for (test suites, fuzzers, ...), one
# "<kind> <target>" line each in ${CMAKE_BINARY_DIR}/orvane-targets.txt,
# written by orvane_write_target_list() at the end of the configure step.
function(orvane_list_target kind target)
  set_property(GLOBAL APPEND PROPERTY ORVANE_TARGET_LIST "${kind} ${target}")
endfunction()
function(orvane_write_target_list)
  get_property(list GLOBAL PROPERTY ORVANE_TARGET_LIST)
  list(JOIN list "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/orvane-targets.txt CONTENT "${text}\n")
endfunction()

# What a program that reuses the tests' helpers (a suite, a benchmark) is
# given: the tests' include root and where the build and the sources are.
function(orvane_test_helpers target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    ORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}" ORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()
