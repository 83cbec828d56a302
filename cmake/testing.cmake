find_package(GTest REQUIRED)
include(GoogleTest)

# The test programs the Windows build runs under Wine: those of the libraries
# without a terminal UI part (loopback and files only), and the table of
# console input records. The other terminal UI, wizard and terminal guard
# programs are not built for Windows (Wine's console cannot run them; Linux
# tests them).
set(TQR_WINDOWS_TESTS
  base_test i18n_test connectors_connector_test connectors_json_test hubclient_test
  platform_test cmd_windows_test cmd_flags_test cmd_text_mode_test
  tqr_tui_console_input_test
  support_fake_server_test
  net_context_test net_dial_test net_http_test net_resolve_test net_tls_test net_x509_test
  sapb1_api_test sapb1_cert_test sapb1_discover_sl_test sapb1_discover_test sapb1_records_test
  sapb1_sap_error_test sapb1_sapb1_test sapb1_service_stage_test sapb1_tls_stage_test
  report_test report_cert_test)

# tqr_test(name SOURCES... DEPS... [ENVIRONMENT VAR=VALUE...]): one GoogleTest
# program; each test case is a CTest entry of its own so that a hang or crash
# names the case (on Linux; see below for Windows).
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
  if(WIN32)
    # Under Wine one CTest entry per program: starting a Wine process costs
    # more than most cases take, once per case it was most of the run. The
    # program's own output names a failing or hanging case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${_props} TIMEOUT 600)
    return()
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()
