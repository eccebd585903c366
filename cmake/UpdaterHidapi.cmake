# Finds hidapi the way each platform ships it and gives the project two targets:
#   updater_hidapi  the library (on Linux its hidraw backend), for whoever calls hid_*
#   hidapi_headers  its include directory only, for code that calls hid_* while whoever links it
#                   supplies them (the real library, or the virtual monitor's shim in the tests)
# First hidapi's own CMake package (hidapi 0.10 and later install it; vcpkg and MSYS2 ship it),
# then pkg-config: hidapi-hidraw on Linux, hidapi elsewhere (Homebrew). UPDATER_HIDAPI_FOUND_BY
# says which one was used: "cmake-package" or "pkg-config".
include_guard(GLOBAL)

find_package(hidapi CONFIG QUIET)
set(_updater_hidapi_lib "")
if(hidapi_FOUND)
  # On Linux the udev rule grants access to the monitor's hidraw node, which only hidraw opens.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND TARGET hidapi::hidraw)
    set(_updater_hidapi_lib hidapi::hidraw)
  elseif(TARGET hidapi::hidapi)
    set(_updater_hidapi_lib hidapi::hidapi)
  endif()
endif()

if(_updater_hidapi_lib)
  set(UPDATER_HIDAPI_FOUND_BY cmake-package)
else()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(_updater_hidapi_module hidapi-hidraw)
  else()
    set(_updater_hidapi_module hidapi)
  endif()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(UPDATER_HIDAPI_PC QUIET IMPORTED_TARGET ${_updater_hidapi_module})
  endif()
  if(NOT TARGET PkgConfig::UPDATER_HIDAPI_PC)
    message(FATAL_ERROR "hidapi not found: neither its CMake package (point CMAKE_PREFIX_PATH or "
                        "hidapi_DIR at the folder with hidapi-config.cmake) nor the pkg-config "
                        "module ${_updater_hidapi_module}.")
  endif()
  set(_updater_hidapi_lib PkgConfig::UPDATER_HIDAPI_PC)
  set(UPDATER_HIDAPI_FOUND_BY pkg-config)
endif()
message(STATUS "hidapi: ${_updater_hidapi_lib} (${UPDATER_HIDAPI_FOUND_BY})")

add_library(updater_hidapi INTERFACE)
target_link_libraries(updater_hidapi INTERFACE ${_updater_hidapi_lib})

# hidapi's package keeps the include directory on a target of its own (hidapi::include) that the
# library targets link, so it is gathered through their link interfaces.
function(_updater_hidapi_include_dirs target out)
  set(dirs "")
  get_target_property(own ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(own)
    list(APPEND dirs ${own})
  endif()
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  if(deps)
    foreach(dep IN LISTS deps)
      if(TARGET "${dep}")
        _updater_hidapi_include_dirs(${dep} dep_dirs)
        list(APPEND dirs ${dep_dirs})
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES dirs)
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

_updater_hidapi_include_dirs(${_updater_hidapi_lib} _updater_hidapi_includes)
add_library(hidapi_headers INTERFACE)
target_include_directories(hidapi_headers INTERFACE ${_updater_hidapi_includes})
