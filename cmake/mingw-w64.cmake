# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC. The posix flavour, as the
# win32 one has no std::thread; everything is linked statically, so the programs need no
# MinGW runtime DLLs beside them. The libraries Debian does not ship for MinGW come from
# tools/windows-deps.sh, found through cmake/windows-deps.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KORVANE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_HOST}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
