# One library per folder of src/, each naming the libraries it may use.
#
#   zem_library(FOLDER [DEPS folder...] [EXTERNAL target...] [EXCLUDE file...] [OWN_PCH] [SEPARATE_FILES])
#
# builds zemora_<folder> ("/" becomes "_") from the folder's *.cpp files
# (a folder of headers only becomes an INTERFACE library) and links it with
# the libraries of DEPS and the EXTERNAL targets. It shares the core
# library's precompiled header unless OWN_PCH says it makes its own. Its files
# are compiled eight at a time as one unit (ZEM_UNITY_BUILD, on by default):
# the shared headers are read and their templates instantiated once per batch
# instead of once per file, which more than halves a cold build. A file's
# private names must therefore differ from its neighbours'. SEPARATE_FILES
# keeps one unit per file, for folders whose system headers do not survive
# being included after another file's (the X11 headers' macros). Two checks keep the layering
# a fact rather than a habit:
#   - every library is linked once more, on its own, as a shared object with
#     --no-undefined: a call into a library that is not among its DEPS (or
#     theirs) fails to link;
#   - the include rules test reads the table this file writes
#     (<build>/layers.txt): a folder may include only itself and its direct
#     DEPS, and the graph must have no cycle.
# zem_include_rules(FOLDER DEPS ...) adds a row for a folder outside src/
# (tools/, bench/) whose programs are checked the same way.

set_property(GLOBAL PROPERTY ZEM_LAYER_ROWS "")

function(zem_folder_target folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} zemora_${name} PARENT_SCOPE)
endfunction()

function(zem_include_rules folder)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  list(JOIN L_DEPS " " deps)
  set_property(GLOBAL APPEND PROPERTY ZEM_LAYER_ROWS "${folder}: ${deps}")
endfunction()

function(zem_library folder)
  cmake_parse_arguments(L "OWN_PCH;SEPARATE_FILES" "" "DEPS;EXTERNAL;EXCLUDE" ${ARGN})
  zem_folder_target("${folder}" target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(x IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/src/${folder}/${x})
  endforeach()
  set(dep_targets)
  foreach(d IN LISTS L_DEPS)
    zem_folder_target("${d}" t)
    list(APPEND dep_targets ${t})
  endforeach()
  zem_include_rules(src/${folder} DEPS ${L_DEPS})
  if(NOT sources)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${dep_targets} ${L_EXTERNAL})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${dep_targets} ${L_EXTERNAL})
  if(ZEM_UNITY_BUILD AND NOT L_SEPARATE_FILES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(NOT folder STREQUAL "core" AND NOT L_OWN_PCH)
    target_precompile_headers(${target} REUSE_FROM zemora_core)
  endif()
  if(NOT ZEM_SANITIZE)
    add_library(${target}_layer_check SHARED ${CMAKE_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(${target}_layer_check PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>" ${dep_targets} ${L_EXTERNAL})
    target_link_options(${target}_layer_check PRIVATE -Wl,--no-undefined)
    set_target_properties(${target}_layer_check PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-checks)
  endif()
endfunction()

# Writes <build>/layers.txt once every folder has declared itself.
function(zem_write_layer_table)
  get_property(rows GLOBAL PROPERTY ZEM_LAYER_ROWS)
  list(JOIN rows "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${text}\n")
endfunction()
