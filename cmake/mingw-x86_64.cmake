# Cross build of the 64-bit Windows plug-in with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
# SSE2 is part of x86-64, and its floating point is SSE arithmetic already.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_prefix x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MinGW.cmake)
