# Cross-compiling for 64-bit Windows with Debian's mingw-w64, posix-threads variant (the plain
# x86_64-w64-mingw32-g++ is the win32-threads one, without std::thread). Kept free of project
# settings so that another toolchain file (Qt's qt-cmake) can chain-load it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VT_MINGW_PREFIX}-windres)
set(CMAKE_AR /usr/bin/${VT_MINGW_PREFIX}-ar)
set(CMAKE_RANLIB /usr/bin/${VT_MINGW_PREFIX}-ranlib)
# Libraries and headers come from the mingw sysroot and from the prefixes the caller adds to
# CMAKE_FIND_ROOT_PATH or CMAKE_PREFIX_PATH (the cross-built dependencies); programs from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
