# How a folder declares its test programs (tqr_test) and fuzz targets
# (tqr_fuzzer). Included by every build; each function does nothing in a build
# that has no use for it (no tests, no fuzzing, a test not meant for Windows).
if(TQR_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# tqr_test(name SOURCES... DEPS... [ENVIRONMENT VAR=VALUE...] [WINDOWS]): one
# GoogleTest program; each test case is a CTest entry of its own so that a
# hang or crash names the case (on Linux; see below for Windows).
#
# WINDOWS: the program is also built by the Windows cross build and run under
# Wine. Programs that need a real terminal (the terminal UI, the wizard, the
# terminal guard) leave it out: Wine's console cannot run them, and Linux
# tests them. On Linux these tests carry the label `windows`, so
# `ctest -L windows` runs what the Wine run will.
function(tqr_test name)
  cmake_parse_arguments(ARG "WINDOWS" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(WIN32 AND NOT ARG_WINDOWS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main tqr_options)
  set(_props TIMEOUT 120)
  if(ARG_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(WIN32)
    # Under Wine, one CTest entry per program: starting a Wine process costs
    # more than most cases take. The program's own output names a failing or
    # hanging case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${_props} TIMEOUT 600)
    return()
  endif()
  if(ARG_WINDOWS)
    list(APPEND _props LABELS windows)
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

# tqr_fuzzer(name [SOURCES...] DEPS...): a libFuzzer target (SOURCES default
# to name.cpp), built only by a fuzz build (TQR_FUZZ, see scripts/fuzz.sh),
# where every library is instrumented already. The `fuzzers` target builds
# them all; scripts/fuzz.sh runs each from fuzz/corpus/<name>/.
if(TQR_FUZZ)
  add_custom_target(fuzzers)
endif()
function(tqr_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TQR_FUZZ)
    return()
  endif()
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES ${name}.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tqr_options)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${name})
endfunction()
