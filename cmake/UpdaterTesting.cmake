# How tests are declared, and the labels they carry. ctest selects by label (-L to take, -LE to
# leave out), and so do scripts/sanitizers.sh and the README's recipes:
#
#   unit         one unit, tool or script on its own; seconds; no display server
#   e2e          the real program in a virtual X display with the virtual monitor preloaded
#   reliability  the fault matrix and the fuzzers' seed corpora
#   kernel       the HID path through a real kernel in a qemu guest
#   package      the .deb and the Windows resource script
#   bench        the benchmarks' quick run (it proves they work, it checks no timing)
#   threaded     starts threads of its own; the ThreadSanitizer pass runs these. Always given
#                beside one of the others, on a test whose executable target has the test's name.
#
# A Qt Test program: add_updater_test(tst_foo tst_foo.cpp LIBS ... [LABELS unit threaded]);
# without LABELS it is a unit test. Anything else added with add_test:
# updater_test_labels(<test> <label>...) right after it.
set(UPDATER_TEST_LABELS unit e2e reliability kernel package bench threaded)

function(updater_test_labels test)
  if(ARGC LESS 2)
    message(FATAL_ERROR "test ${test}: give it at least one label of: ${UPDATER_TEST_LABELS}")
  endif()
  foreach(label IN LISTS ARGN)
    if(NOT label IN_LIST UPDATER_TEST_LABELS)
      message(FATAL_ERROR "test ${test}: unknown label '${label}' (known: ${UPDATER_TEST_LABELS})")
    endif()
  endforeach()
  set_tests_properties(${test} PROPERTIES LABELS "${ARGN}")
  # Monitor locks of its own: tests running side by side use the same virtual monitor paths.
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
    "VANTOR_LOCK_DIR=${CMAKE_BINARY_DIR}/test-locks/${test}")
endfunction()

# add_updater_test(NAME sources... [BUNDLE] [LIBS libs...] [LABELS labels...])
# BUNDLE links the program's resource bundle into the test; without it the test sees no ":/" files.
function(add_updater_test name)
  cmake_parse_arguments(T "BUNDLE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(sources ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(T_BUNDLE)
    list(APPEND sources $<TARGET_OBJECTS:updater_bundle>)
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${UPDATER_QT}::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    UPDATER_APP_PACKAGE="${UPDATER_APP_PACKAGE}"
    UPDATER_LANG_PACKAGE="${UPDATER_LANG_PACKAGE}")
  updater_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  # A data folder of its own: a test that presses the window's button writes an update history.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${name}-data")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  updater_test_labels(${name} ${T_LABELS})
endfunction()

# Where every test must run (./test.sh's full run exports UPDATER_REQUIRE_ALL_TESTS=1; CI sets
# CI=true), a test that cannot be built for want of something scripts/install-deps.sh installs
# stops the configure instead of silently leaving the test out. Elsewhere it is left out, saying
# why. The tests themselves read the same variables when they run (tests/support/testpolicy.h,
# tests/kernel/run-kernel-test.sh).
if(NOT DEFINED UPDATER_REQUIRE_ALL_TESTS)
  set(UPDATER_REQUIRE_ALL_TESTS OFF)
  string(TOLOWER "$ENV{CI}" _updater_ci)
  if("$ENV{UPDATER_REQUIRE_ALL_TESTS}" STREQUAL "1" OR _updater_ci STREQUAL "true"
     OR _updater_ci STREQUAL "1")
    set(UPDATER_REQUIRE_ALL_TESTS ON)
  endif()
endif()

# updater_tests_left_out(<what> <why>): <what> is not built; fatal where every test must run.
function(updater_tests_left_out what why)
  if(UPDATER_REQUIRE_ALL_TESTS)
    message(FATAL_ERROR "${what} cannot be built: ${why}. Every test must run here "
                        "(UPDATER_REQUIRE_ALL_TESTS=1 or CI=true); run scripts/install-deps.sh.")
  endif()
  message(STATUS "${what}: not built (${why})")
endfunction()

# add_updater_exit_test(NAME <test> CODE <n> OUTPUT <regex> COMMAND <command> [args...]): passes
# only when the command exits with exactly <n> and its output matches <regex> (a CMake regular
# expression, as PASS_REGULAR_EXPRESSION takes). Label it with updater_test_labels. Settings meant
# for the command alone go in front of it through `${CMAKE_COMMAND} -E env NAME=value`.
function(add_updater_exit_test)
  cmake_parse_arguments(T "" "NAME;CODE;OUTPUT" "COMMAND" ${ARGN})
  if(NOT T_NAME OR T_CODE STREQUAL "" OR NOT T_OUTPUT OR NOT T_COMMAND)
    message(FATAL_ERROR "add_updater_exit_test: give NAME, CODE, OUTPUT and COMMAND")
  endif()
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_COMMAND} -DEXPECT_CODE=${T_CODE} "-DEXPECT_OUTPUT=${T_OUTPUT}"
                   -P ${CMAKE_SOURCE_DIR}/tests/support/expect-run.cmake -- ${T_COMMAND})
endfunction()
