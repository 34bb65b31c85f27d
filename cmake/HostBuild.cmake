# The Windows cross builds take what runs on the build machine from a native build of the same tree:
# the bundle's content, made by the rules of content/ with the native generators (so both bundles
# hold the same bytes, and a generator step added there reaches every bundle), and, for the Wine
# tests, the Linux plug-in and the check host that record the answers the DLL must give.
#
# BRONDEL_HOST_DIR names a native build of this tree to use (scripts/test passes build/release, built
# just before); left empty, the cross build configures a small one of its own in host/.
set(BRONDEL_HOST_DIR "" CACHE PATH "A native build of this tree to take the content generators from (empty: one of its own)")

include(ExternalProject)

# The Wine tests need the Linux plug-in and the native check host; without Wine there are none to run.
find_program(BRONDEL_WINE NAMES wine)
set(_host_targets brondel_content)
if(BRONDEL_WINE_TESTS AND BRONDEL_WINE)
  list(APPEND _host_targets Brondel brondel-plugincheck)
endif()
set(_host_build ${CMAKE_COMMAND} --build <BINARY_DIR>)
foreach(t ${_host_targets})
  list(APPEND _host_build --target ${t})
endforeach()

if(BRONDEL_HOST_DIR)
  get_filename_component(BRONDEL_HOST_BINARY_DIR ${BRONDEL_HOST_DIR} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
  set(_cache ${BRONDEL_HOST_BINARY_DIR}/CMakeCache.txt)
  if(NOT EXISTS ${_cache})
    message(FATAL_ERROR "BRONDEL_HOST_DIR: ${BRONDEL_HOST_BINARY_DIR} is not a configured build")
  endif()
  file(STRINGS ${_cache} _home REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
  string(REGEX REPLACE "^[^=]*=" "" _home "${_home}")
  file(REAL_PATH "${_home}" _home)
  file(REAL_PATH "${CMAKE_SOURCE_DIR}" _here)
  if(NOT _home STREQUAL _here)
    message(FATAL_ERROR "BRONDEL_HOST_DIR: ${BRONDEL_HOST_BINARY_DIR} is a build of ${_home}, not of ${_here}")
  endif()
  file(STRINGS ${_cache} _tools REGEX "^BRONDEL_TOOLS:BOOL=ON")
  if(NOT _tools)
    message(FATAL_ERROR "BRONDEL_HOST_DIR: ${BRONDEL_HOST_BINARY_DIR} builds no tools (BRONDEL_TOOLS is off)")
  endif()
  file(STRINGS ${_cache} _check REGEX "^BRONDEL_(TESTS|PLUGIN_CHECK):BOOL=ON")
  if(BRONDEL_WINE_TESTS AND BRONDEL_WINE AND NOT _check)
    message(FATAL_ERROR "BRONDEL_HOST_DIR: ${BRONDEL_HOST_BINARY_DIR} builds no check host for the Wine tests "
      "(turn on BRONDEL_TESTS or BRONDEL_PLUGIN_CHECK there, or BRONDEL_WINE_TESTS off here)")
  endif()
  set(_configure CONFIGURE_COMMAND "")
else()
  set(BRONDEL_HOST_BINARY_DIR ${CMAKE_BINARY_DIR}/host)
  # Only the generators and what the Wine tests compare against: no tests, no benchmarks.
  set(_configure CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DBRONDEL_TESTS=OFF
    -DBRONDEL_BENCH=OFF
    -DBRONDEL_PLUGIN_CHECK=${BRONDEL_WINE_TESTS})
endif()

# Built at every build: the host build's own rules decide what is out of date.
ExternalProject_Add(brondel_host
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${BRONDEL_HOST_BINARY_DIR}
  ${_configure}
  BUILD_COMMAND ${_host_build}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)

# The cross bundle holds the host bundle's files but its plug-in binary, byte for byte; files that
# left the host bundle leave this one too.
add_custom_target(brondel_bundle_content ALL
  COMMAND ${CMAKE_COMMAND} -DFROM=${BRONDEL_HOST_BINARY_DIR}/Brondel -DTO=${BRONDEL_BUNDLE_DIR}
    -DSKIP_FROM=Brondel.so -DSKIP_TO=Brondel.dll -P ${CMAKE_SOURCE_DIR}/cmake/SyncBundle.cmake
  DEPENDS brondel_host
  COMMENT "Bundle content from the native build"
  VERBATIM)
