# Configures and builds hidapi-lookup/ in WORK_DIR with one way of finding hidapi available and
# checks which one cmake/UpdaterHidapi.cmake took.
#   cmake -DCASE=cmake-package|pkg-config|missing -DUPDATER_SOURCE_DIR=... -DWORK_DIR=... -P this
set(fixtures ${CMAKE_CURRENT_LIST_DIR}/fixtures)
set(args -DUPDATER_SOURCE_DIR=${UPDATER_SOURCE_DIR})
# Only the stand-in module is visible to pkg-config, never the machine's own.
set(ENV{PKG_CONFIG_LIBDIR} ${fixtures}/hidapi-pkgconfig/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

if(CASE STREQUAL "cmake-package")
  # Both are there: the CMake package must win.
  list(APPEND args -DCMAKE_PREFIX_PATH=${fixtures}/hidapi-package -DEXPECTED_HEADER=1)
  set(expected_found_by cmake-package)
  set(expected_linked hidapi::hidraw)
elseif(CASE STREQUAL "pkg-config")
  # As on a system that ships no CMake package for hidapi (Debian, Homebrew).
  list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_hidapi=ON -DEXPECTED_HEADER=2)
  set(expected_found_by pkg-config)
  set(expected_linked PkgConfig::UPDATER_HIDAPI_PC)
elseif(CASE STREQUAL "missing")
  list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_hidapi=ON -DEXPECTED_HEADER=0)
  set(ENV{PKG_CONFIG_LIBDIR} ${WORK_DIR}/no-modules)
else()
  message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/no-modules)
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/hidapi-lookup -B ${WORK_DIR}/build ${args}
  RESULT_VARIABLE configure_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)

if(CASE STREQUAL "missing")
  if(configure_rc EQUAL 0)
    message(FATAL_ERROR "configuring succeeded with no hidapi anywhere:\n${out}")
  endif()
  if(NOT err MATCHES "hidapi not found")
    message(FATAL_ERROR "configuring failed without saying hidapi is missing:\n${err}")
  endif()
  message(STATUS "no hidapi: configuring stops and says so")
  return()
endif()

if(NOT configure_rc EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}\n${err}")
endif()
file(STRINGS ${WORK_DIR}/build/lookup.txt lookup)
list(GET lookup 0 found_by)
list(GET lookup 1 linked)
if(NOT found_by STREQUAL expected_found_by OR NOT linked STREQUAL expected_linked)
  message(FATAL_ERROR "expected ${expected_found_by} (${expected_linked}), "
                      "got ${found_by} (${linked})")
endif()

# The probes fail to compile unless each target brings what it should.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build
                RESULT_VARIABLE build_rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT build_rc EQUAL 0)
  message(FATAL_ERROR "the probes did not compile:\n${out}\n${err}")
endif()
message(STATUS "found by ${found_by}: ${linked}; the probes compiled")
