# cmake -DFILE=<shared object> -P CheckNeeded.cmake: fails when the file needs a library other than
# the C and C++ runtimes.
execute_process(COMMAND readelf -d ${FILE} OUTPUT_VARIABLE dyn RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${FILE}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dyn}")
foreach(n ${needed})
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" lib "${n}")
  if(NOT lib MATCHES "^(libc|libm|libdl|libpthread|librt|libstdc\\+\\+|libgcc_s|ld-linux.*)\\.so")
    message(FATAL_ERROR "${FILE} needs ${lib}")
  endif()
  message(STATUS "needs ${lib}")
endforeach()
