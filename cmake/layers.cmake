# The folders of src/ include only downwards: a file may include headers of its own folder and
# of the folders whose libraries its library links, directly or through another. Every library
# sees all of src/ as its include path, so the compiler would not notice an include that runs
# the other way; this check does, on every build that changes a source file.

# The folder of src/ that holds a library's sources, e.g. "ui/shell" for vr_ui_shell.
function(_velmaron_folder_of target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${dir})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Every library of the project (vr_*) that `target` links, directly or through another.
function(_velmaron_linked target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(libs ${current} LINK_LIBRARIES)
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      if(lib MATCHES "^vr_" AND TARGET ${lib} AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        list(APPEND pending ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# velmaron_keep_layers(EXECUTABLE exe LIBRARIES vr_a vr_b ...): writes each library's folder
# with the folders it may include, and checks every source of src/ against them before `exe`
# is built.
function(velmaron_keep_layers)
  cmake_parse_arguments(L "" "EXECUTABLE" "LIBRARIES" ${ARGN})
  set(rules "")
  foreach(library IN LISTS L_LIBRARIES)
    _velmaron_folder_of(${library} folder)
    _velmaron_linked(${library} linked)
    set(allowed ${folder})
    foreach(lib IN LISTS linked)
      _velmaron_folder_of(${lib} linked_folder)
      list(APPEND allowed ${linked_folder})
    endforeach()
    list(REMOVE_DUPLICATES allowed)
    list(JOIN allowed "," allowed_text)
    string(APPEND rules "${folder}:${allowed_text}\n")
  endforeach()
  set(rules_file ${CMAKE_BINARY_DIR}/layers/rules.txt)
  file(CONFIGURE OUTPUT ${rules_file} CONTENT "${rules}")

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.hpp ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/layers/checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules_file} -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}/src -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${sources} ${rules_file} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that every folder of src/ includes only what its library links"
    VERBATIM)
  add_custom_target(velmaron_layers DEPENDS ${stamp})
  add_dependencies(${L_EXECUTABLE} velmaron_layers)
endfunction()
