# Program-level edge cases: closing without a press, closing after an update, pressing again after
# the packages failed to load. Included from CMakeLists.txt.
find_package(X11)
if(NOT X11_FOUND)
  updater_tests_left_out("e2e edge cases and the malformed-package variant" "no Xlib headers (libx11-dev)")
  return()
endif()

target_sources(e2e-boxwatch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/threadwatch.cpp)

add_executable(e2e-closewindow ${CMAKE_CURRENT_LIST_DIR}/closewindow.cpp)
target_link_libraries(e2e-closewindow PRIVATE X11::X11)
set_target_properties(e2e-closewindow PROPERTIES AUTOMOC OFF AUTOUIC OFF)
updater_warnings(e2e-closewindow)

# The updater as a build variant whose application package is malformed (no package signature):
# vantor-updater's own sources and libraries with another bundle. The package loader says why it
# refuses a package under vantor.package, so every load of this bundle leaves one line.
set(e2e_bad_app ${CMAKE_CURRENT_BINARY_DIR}/app-no-signature.bin)
string(REPEAT "x" 256 e2e_bad_bytes)
file(WRITE ${e2e_bad_app} "${e2e_bad_bytes}")
function(e2e_variant_qrc qrc app_package)
  set(UPDATER_APP_PACKAGE ${app_package})
  set(RES_DIR ${CMAKE_SOURCE_DIR}/resources/res)
  configure_file(${CMAKE_SOURCE_DIR}/resources/resources.qrc.in ${qrc} @ONLY)
endfunction()
e2e_variant_qrc(${CMAKE_CURRENT_BINARY_DIR}/bad-app.qrc ${e2e_bad_app})
updater_add_resources(e2e_bad_bundle ${CMAKE_CURRENT_BINARY_DIR}/bad-app.qrc)

get_target_property(e2e_updater_dir vantor-updater SOURCE_DIR)
get_target_property(e2e_updater_sources vantor-updater SOURCES)
get_target_property(e2e_updater_libs vantor-updater LINK_LIBRARIES)
set(e2e_variant_sources ${e2e_bad_bundle})
foreach(source IN LISTS e2e_updater_sources)
  if(source MATCHES "TARGET_OBJECTS:updater_bundle>")
    continue()
  elseif(source MATCHES "^\\$<" OR IS_ABSOLUTE "${source}")
    list(APPEND e2e_variant_sources "${source}")
  else()
    list(APPEND e2e_variant_sources "${e2e_updater_dir}/${source}")
  endif()
endforeach()
add_executable(vantor-updater-badapp ${e2e_variant_sources})
target_link_libraries(vantor-updater-badapp PRIVATE ${e2e_updater_libs})

foreach(edge close-without-press close-after-update press-after-failed-load)
  string(REPLACE "-" "_" name ${edge})
  add_test(NAME e2e_${name}
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/edges.sh ${edge} ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:vantor-updater-badapp> $<TARGET_FILE:e2e-closewindow>)
  # Above the sum of the script's own ceilings, which only a hang reaches.
  set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 600)
  updater_test_labels(e2e_${name} e2e)
endforeach()
