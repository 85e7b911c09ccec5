# Whole-program tests of the real window: a Python unittest module run under a private D-Bus session
# and Xvfb, driving ilvara-control through WebKitWebDriver. The shared window, WebDriver client and pilot
# service (tests/support) are on the module's path, with any further PYTHONPATH directories.
#
#   ilvara_add_window_test(NAME name MODULE module TIMEOUT seconds [PYTHONPATH dir...] [ENVIRONMENT VAR=value...])
function(ilvara_add_window_test)
  cmake_parse_arguments(T "" "NAME;MODULE;TIMEOUT" "PYTHONPATH;ENVIRONMENT" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(XVFB_RUN xvfb-run REQUIRED)
  find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
  find_program(WEBKIT_WEBDRIVER WebKitWebDriver REQUIRED)
  add_test(NAME ${T_NAME}
    COMMAND ${DBUS_RUN_SESSION} -- ${XVFB_RUN} -a -s "-screen 0 1920x1080x24"
            ${Python3_EXECUTABLE} -m unittest -v ${T_MODULE}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  list(PREPEND T_PYTHONPATH ${PROJECT_SOURCE_DIR}/tests/support)
  list(JOIN T_PYTHONPATH ":" pythonpath)
  set(env "ILVARA_CONTROL=$<TARGET_FILE:ilvara-control>" PYTHONDONTWRITEBYTECODE=1 "PYTHONPATH=${pythonpath}"
      ${T_ENVIRONMENT})
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS e2e
    ENVIRONMENT "${env}"
    TIMEOUT ${T_TIMEOUT}
    RUN_SERIAL TRUE)
endfunction()
