# cmake -DFROM=<bundle> -DTO=<bundle> -DSKIP_FROM=<name> -DSKIP_TO=<name> [-DKEEP_TO=<regex>]
#       -P SyncBundle.cmake
# Makes TO hold the files of FROM, byte for byte, but for each side's own plug-in binary (SKIP_FROM in
# FROM, SKIP_TO in TO) and TO's own files that KEEP_TO matches. Unchanged files are left alone, so the
# step costs little when nothing changed. What the plug-in writes beside itself while it runs (the
# library database, temporaries of its atomic writes) is not content and is never copied.
cmake_minimum_required(VERSION 3.22)
foreach(v FROM TO SKIP_FROM SKIP_TO)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "SyncBundle: ${v} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${FROM})
  message(FATAL_ERROR "SyncBundle: ${FROM} does not exist")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/BundleFiles.cmake)

brondel_bundle_files(_from ${FROM} ${SKIP_FROM})
foreach(f IN LISTS _from)
  get_filename_component(_dir ${TO}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  file(COPY_FILE ${FROM}/${f} ${TO}/${f} ONLY_IF_DIFFERENT)
endforeach()

file(GLOB_RECURSE _to RELATIVE ${TO} LIST_DIRECTORIES false ${TO}/*)
foreach(f IN LISTS _to)
  if(f STREQUAL SKIP_TO OR f IN_LIST _from OR (DEFINED KEEP_TO AND f MATCHES "${KEEP_TO}"))
    continue()
  endif()
  file(REMOVE ${TO}/${f})
endforeach()
