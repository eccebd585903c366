# The floors' include rules, read from the sources: the faces reach the record through the keeper
# and the device through the session; no command file includes another command's header.
#   cmake -DUPDATER_SOURCE_DIR=<checkout> -P include-rules.cmake
if(NOT UPDATER_SOURCE_DIR)
  message(FATAL_ERROR "UPDATER_SOURCE_DIR is not set")
endif()
set(src ${UPDATER_SOURCE_DIR}/src)

# What no face includes: the record's insides, the server's side, the lock, the worker.
set(forbidden
  "history/server/"
  "history/updatehistory.h"
  "history/historywriter.h"
  "history/historyschema.h"
  "history/historycolumns.h"
  "device/monitorlock.h"
  "device/hidlink.h"
  "update/vantordevice.h"
)

file(GLOB faces ${src}/ui/*.h ${src}/ui/*.cpp ${src}/cli/*.h ${src}/cli/*.cpp
     ${src}/benchwindow/*.h ${src}/benchwindow/*.cpp)
list(LENGTH faces count)
if(count LESS 10)
  message(FATAL_ERROR "Only ${count} face files found under ${src}: the wrong folder?")
endif()

set(broken "")
foreach(file ${faces})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  file(RELATIVE_PATH name ${src} ${file})
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    foreach(prefix ${forbidden})
      string(FIND "${header}" "${prefix}" at)
      if(at EQUAL 0)
        string(APPEND broken "  ${name} includes ${header}\n")
      endif()
    endforeach()
    # A command file (cli/<word>command.*) includes no other command's header.
    get_filename_component(stem ${file} NAME_WE)
    # Beside it in cli/, a command's header may be named without its folder too.
    if(name MATCHES "^cli/[a-z]+command\\.(h|cpp)$" AND header MATCHES "^(cli/)?([a-z]+command)\\.h$")
      if(NOT CMAKE_MATCH_2 STREQUAL stem)
        string(APPEND broken "  ${name} includes the command ${header}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "Include rules broken:\n${broken}")
endif()
message(STATUS "${count} face files keep the include rules")
