# Shared settings: Qt, hidapi and the warning flags every target of the project uses.
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)

# One switch picks the Qt: 5 (5.10 and later for the updater, 5.15 for the tests and tools) or 6
# (6.4 and later). Everything else names ${UPDATER_QT}::Target and the updater_add_* functions below.
set(UPDATER_QT_MAJOR 5 CACHE STRING "Major version of Qt the updater is built with (5 or 6)")
set_property(CACHE UPDATER_QT_MAJOR PROPERTY STRINGS 5 6)
if(UPDATER_QT_MAJOR STREQUAL "5")
  set(UPDATER_QT_MIN_VERSION 5.10)
  set(UPDATER_QT_TESTS_MIN_VERSION 5.15)
elseif(UPDATER_QT_MAJOR STREQUAL "6")
  set(UPDATER_QT_MIN_VERSION 6.4)
  set(UPDATER_QT_TESTS_MIN_VERSION 6.4)
else()
  message(FATAL_ERROR "UPDATER_QT_MAJOR is '${UPDATER_QT_MAJOR}'; it must be 5 or 6")
endif()
set(UPDATER_QT Qt${UPDATER_QT_MAJOR})
find_package(${UPDATER_QT} ${UPDATER_QT_MIN_VERSION} REQUIRED
             COMPONENTS Core Gui Widgets Sql Test)
set(UPDATER_QT_VERSION ${${UPDATER_QT}Core_VERSION})
if(UPDATER_BUILD_TESTS AND UPDATER_QT_VERSION VERSION_LESS UPDATER_QT_TESTS_MIN_VERSION)
  message(FATAL_ERROR "The tests and tools need Qt ${UPDATER_QT_TESTS_MIN_VERSION} (found "
                      "${UPDATER_QT_VERSION}); -DUPDATER_BUILD_TESTS=OFF builds the updater alone.")
endif()
message(STATUS "Qt ${UPDATER_QT_VERSION}")

# rcc and lrelease through the chosen major's own functions.
function(updater_add_resources out)
  if(UPDATER_QT_MAJOR STREQUAL "5")
    qt5_add_resources(files ${ARGN})
  else()
    qt6_add_resources(files ${ARGN})
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(updater_add_translation out)
  if(UPDATER_QT_MAJOR STREQUAL "5")
    qt5_add_translation(files ${ARGN})
  else()
    qt6_add_translation(files ${ARGN})
  endif()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# updater_hidapi (the library) and hidapi_headers (its include directory only).
include(UpdaterHidapi)

function(updater_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${UPDATER_WARNINGS_AS_ERRORS}>:/WX>)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(UPDATER_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Debian's hardening flags on every target (UPDATER_HARDENING).
include(UpdaterHardening)
