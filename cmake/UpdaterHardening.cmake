# The hardening Debian's dpkg-buildflags asks for, on every target of the tree: stack protector,
# _FORTIFY_SOURCE=2, PIE and full RELRO (-z relro -z now). UPDATER_HARDENING=OFF leaves the
# compiler's defaults alone.
#
# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and -Werror turns that into a
# failure) and gets in the sanitizers' way (ASan intercepts the same functions, and the checked
# variants hide overflows from it), so it is left out of -O0 and sanitizer builds. The result is
# kept in UPDATER_HARDENING_FORTIFY for the package test.
option(UPDATER_HARDENING "Build with the hardening flags of Debian's dpkg-buildflags" ON)
set(UPDATER_HARDENING_FORTIFY OFF CACHE INTERNAL "Whether _FORTIFY_SOURCE=2 is in the build")

if(NOT UPDATER_HARDENING)
  message(STATUS "hardening: off (UPDATER_HARDENING=OFF)")
  return()
endif()
if(WIN32)
  # MinGW-w64's linker makes every executable ASLR- and DEP-ready by default; the stack protector
  # and _FORTIFY_SOURCE would pull in libssp, which one static executable can do without.
  message(STATUS "hardening: the Windows linker's defaults (dynamic base, NX compatible)")
  return()
endif()
if(MSVC OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  message(STATUS "hardening: not applied to ${CMAKE_CXX_COMPILER_ID}")
  return()
endif()

# The flags the compiler will see for this build type, as the user gave them.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _updater_build_type)
set(_updater_flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_updater_build_type}}")
# The last -O wins; none at all means -O0.
string(REGEX MATCHALL "(^| )-O[^ ]*" _updater_opts "${_updater_flags}")
set(_updater_last_opt "")
if(_updater_opts)
  list(GET _updater_opts -1 _updater_last_opt)
  string(STRIP "${_updater_last_opt}" _updater_last_opt)
endif()

add_compile_options(-fstack-protector-strong)
set(_updater_why_no_fortify "")
if("${_updater_flags} ${CMAKE_C_FLAGS}" MATCHES "-fsanitize=")
  set(_updater_why_no_fortify "a sanitizer is on")
elseif(_updater_last_opt STREQUAL "" OR _updater_last_opt STREQUAL "-O0")
  set(_updater_why_no_fortify "no optimisation")
endif()
if(_updater_why_no_fortify STREQUAL "")
  # -U first: some compilers predefine a different level, and redefining is a warning.
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  set(UPDATER_HARDENING_FORTIFY ON CACHE INTERNAL "Whether _FORTIFY_SOURCE=2 is in the build")
endif()

# PIE: position-independent code everywhere, and -pie on executables (policy CMP0083, NEW since
# CMake 3.14). Qt 5's -fPIC on its users still comes later on their command lines.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE _updater_pie_error LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  message(WARNING "hardening: the linker cannot make PIE executables: ${_updater_pie_error}")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

if(_updater_why_no_fortify STREQUAL "")
  message(STATUS "hardening: stack protector, _FORTIFY_SOURCE=2, PIE, relro, now")
else()
  message(STATUS "hardening: stack protector, PIE, relro, now; no _FORTIFY_SOURCE (${_updater_why_no_fortify})")
endif()
