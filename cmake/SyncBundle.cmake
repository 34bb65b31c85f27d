# cmake -DFROM=<bundle> -DTO=<bundle> -DSKIP_FROM=<name> -DSKIP_TO=<name> -P SyncBundle.cmake
# Makes TO hold the files of FROM, byte for byte, but for each side's own plug-in binary (SKIP_FROM in
# FROM, SKIP_TO in TO). Unchanged files are left alone, so the step costs little when nothing changed.
cmake_minimum_required(VERSION 3.22)
foreach(v FROM TO SKIP_FROM SKIP_TO)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "SyncBundle: ${v} is not set")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${FROM})
  message(FATAL_ERROR "SyncBundle: ${FROM} does not exist")
endif()

file(GLOB_RECURSE _from RELATIVE ${FROM} LIST_DIRECTORIES false ${FROM}/*)
list(REMOVE_ITEM _from ${SKIP_FROM})
foreach(f IN LISTS _from)
  get_filename_component(_dir ${TO}/${f} DIRECTORY)
  file(MAKE_DIRECTORY ${_dir})
  file(COPY_FILE ${FROM}/${f} ${TO}/${f} ONLY_IF_DIFFERENT)
endforeach()

file(GLOB_RECURSE _to RELATIVE ${TO} LIST_DIRECTORIES false ${TO}/*)
foreach(f IN LISTS _to)
  if(NOT f STREQUAL SKIP_TO AND NOT f IN_LIST _from)
    file(REMOVE ${TO}/${f})
  endif()
endforeach()
