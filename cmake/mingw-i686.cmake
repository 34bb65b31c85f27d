# Cross build of the 32-bit Windows plug-in with MinGW-w64 (Debian: g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_prefix i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
# SSE2 for the flush-to-zero switch, and SSE arithmetic so that floats round as on x86-64 (x87
# registers would keep extra precision and the renders would differ from the other builds).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
