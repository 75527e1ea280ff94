# Test registration shared by every suite.
include(GoogleTest)
find_package(GTest REQUIRED)

set(TOLVANE_SANITIZER_DIR ${CMAKE_SOURCE_DIR}/tests/sanitizers)
# Sanitizer settings travel with every test, so a plain `ctest` in a
# sanitizer build fails on any report and uses the suppressions.
set(TOLVANE_TEST_ENV
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=${TOLVANE_SANITIZER_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${TOLVANE_SANITIZER_DIR}/tsan.supp:print_suppressions=0")

# tolvane_add_gtest(<target> SOURCES ... [LIBS ...] [ENV ...] [NO_SIM] [GUI [SCREEN WxH]])
#   ENV:    further VAR=value settings for the test's environment.
#   NO_SIM: the simulator is not on the library search path (load-failure tests).
#   GUI:    runs the whole executable as one test in a virtual X server,
#           of 1600x1200 pixels unless SCREEN says otherwise.
function(tolvane_add_gtest target)
  cmake_parse_arguments(ARG "NO_SIM;GUI" "SCREEN" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1600x1200)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  tolvane_warnings(${target})
  set(env ${TOLVANE_TEST_ENV} "QUARN_TEST_DATA_DIR=${CMAKE_SOURCE_DIR}/tests/data" ${ARG_ENV})
  if(NOT ARG_NO_SIM)
    list(APPEND env "LD_LIBRARY_PATH=${QUARN_SIM_OUTPUT_DIR}")
    add_dependencies(${target} quarn_sim)
  endif()
  if(ARG_GUI)
    add_test(NAME ${target}
             COMMAND xvfb-run -a -s "-screen 0 ${ARG_SCREEN}x24" $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 600)
  else()
    # gtest_discover_tests flattens PROPERTIES, so an ENVIRONMENT list would
    # keep only its first entry: the environment goes in through `cmake -E env`,
    # which discovery and every discovered test run under.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${env})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()
