find_package(GTest REQUIRED)
include(GoogleTest)

# The test programs the Windows build runs under Wine: those of the libraries
# without a terminal UI part whose tests need nothing but loopback and files.
set(TQR_WINDOWS_TESTS
  base_test i18n_test connectors_connector_test connectors_json_test hubclient_test
  platform_windows_test cmd_windows_test)

# tqr_test(name SOURCES... DEPS... [ENVIRONMENT VAR=VALUE...]): one GoogleTest
# program; each test case is a CTest entry of its own so that a hang or crash
# names the case.
function(tqr_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  if(WIN32 AND NOT name IN_LIST TQR_WINDOWS_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main tqr_options)
  set(_props TIMEOUT 120)
  if(ARG_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
