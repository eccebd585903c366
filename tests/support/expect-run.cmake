# Runs a command and passes only when it exits with exactly the expected code and its output
# (stdout, then stderr) matches a regular expression. ctest's PASS_REGULAR_EXPRESSION alone ignores
# the exit status, so a wrong status with the right text would pass.
#
#   cmake -DEXPECT_CODE=<n> -DEXPECT_OUTPUT=<regex> -P expect-run.cmake -- <command> [args...]
#
# The regular expression is CMake's, as PASS_REGULAR_EXPRESSION's is.
if(NOT DEFINED EXPECT_CODE OR NOT DEFINED EXPECT_OUTPUT)
  message(FATAL_ERROR "give -DEXPECT_CODE=<n> and -DEXPECT_OUTPUT=<regex>")
endif()

set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no command after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
set(problems "")
if(NOT code STREQUAL "${EXPECT_CODE}")
  string(APPEND problems "exit status ${code}, expected ${EXPECT_CODE}\n")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT_OUTPUT}")
  string(APPEND problems "the output does not match: ${EXPECT_OUTPUT}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("exit status ${code} and output as expected")
