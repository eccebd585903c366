# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (GCC, posix threads: the win32-threads
# compiler has no std::mutex). Libraries come from the prefix scripts/windows/build-prefix.sh builds,
# named by VANTOR_WINDOWS_PREFIX (a cache variable or the environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

if(NOT VANTOR_WINDOWS_PREFIX AND DEFINED ENV{VANTOR_WINDOWS_PREFIX})
  set(VANTOR_WINDOWS_PREFIX "$ENV{VANTOR_WINDOWS_PREFIX}")
endif()
if(NOT VANTOR_WINDOWS_PREFIX)
  set(VANTOR_WINDOWS_PREFIX "$ENV{HOME}/.cache/vantor-updater/windows-prefix")
endif()
set(VANTOR_WINDOWS_PREFIX "${VANTOR_WINDOWS_PREFIX}" CACHE PATH "Prefix with the Windows libraries")
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTOR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${VANTOR_WINDOWS_PREFIX} /usr/${_mingw})
set(CMAKE_PREFIX_PATH ${VANTOR_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One executable without DLLs beside it: the C and C++ runtimes and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config (libpq) looks in the prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${VANTOR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# lrelease and lupdate are the host's: the prefix holds Qt's libraries, not its Linguist tools.
foreach(_major 5 6)
  if(EXISTS /usr/lib/x86_64-linux-gnu/cmake/Qt${_major}LinguistTools)
    set(Qt${_major}LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt${_major}LinguistTools
        CACHE PATH "")
  endif()
endforeach()
