# Shared settings: Qt, hidapi and the warning flags every target of the project uses.
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTOUIC ON)

# The updater builds with Qt 5.10 and later; the tests and tools use API of Qt 5.15.
set(UPDATER_QT_MIN_VERSION 5.10)
set(UPDATER_QT_TESTS_MIN_VERSION 5.15)
find_package(Qt5 ${UPDATER_QT_MIN_VERSION} REQUIRED COMPONENTS Core Gui Widgets Sql Test)
if(UPDATER_BUILD_TESTS AND Qt5Core_VERSION VERSION_LESS UPDATER_QT_TESTS_MIN_VERSION)
  message(FATAL_ERROR "The tests and tools need Qt ${UPDATER_QT_TESTS_MIN_VERSION} (found "
                      "${Qt5Core_VERSION}); -DUPDATER_BUILD_TESTS=OFF builds the updater alone.")
endif()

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
