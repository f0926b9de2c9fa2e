# Cross-building for 64-bit Windows with Debian's MinGW-w64 (POSIX threads, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESS_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESS_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESS_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TESS_MINGW}-windres)
# Libraries and headers come from the cross sysroot and the prefixes named on the command line.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TESS_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
