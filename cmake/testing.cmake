find_package(GTest REQUIRED)
include(GoogleTest)

# tqr_test(name SOURCES... DEPS...): one GoogleTest program; each test case is a
# CTest entry of its own so that a hang or crash names the case.
function(tqr_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main tqr_options)
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
