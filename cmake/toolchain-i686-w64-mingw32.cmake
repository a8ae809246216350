# Cross-compiling for 32-bit Windows with Debian's mingw-w64, with the posix
# thread model: its C++ library has std::thread and std::mutex, which
# GoogleTest needs (the win32 model has neither).
#
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
#
# scripts/build-windows.sh does this; the programs run under Wine
# (scripts/wine-run.sh, which the build also names as CTest's emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(UH_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${UH_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UH_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UH_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${UH_MINGW_TRIPLE}-dlltool)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${UH_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
