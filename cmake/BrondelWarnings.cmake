# Warnings for our own targets; third-party headers are included as SYSTEM.
add_library(brondel_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(brondel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wno-unused-parameter -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(brondel_warnings INTERFACE -Wshadow-uncaptured-local -Wno-gnu-zero-variadic-macro-arguments)
  else()
    target_compile_options(brondel_warnings INTERFACE -Wshadow=local)
  endif()
endif()

# brondel_library(<name> [DIRS d...] [LINK l...]): a static library from every source file of the
# given folders (relative to the current one), so that adding a file needs no edit of this list.
#
# Layers are enforced by the include path: a layer's headers are reached as "<layer>/File.h" through
# a folder of its own that holds only a link to the layer, so a target sees its own layer and the
# layers it links (transitively), and an include across a forbidden boundary does not compile.
function(brondel_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINK;EXCLUDE" ${ARGN})
  if(NOT ARG_DIRS)
    set(ARG_DIRS .)
  endif()
  set(srcs)
  foreach(d ${ARG_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${s})
  endforeach()
  foreach(e ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${e}")
  endforeach()
  get_filename_component(layer ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${layer})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${layer} SYMBOLIC)
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE brondel_warnings)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
  set_property(TARGET ${name} PROPERTY BRONDEL_LAYER_ROOT ${root})
endfunction()
