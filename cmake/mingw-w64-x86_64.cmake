# Cross build for 64-bit Windows with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64-posix: the POSIX thread model, which std::thread,
# std::mutex and std::jthread need). Use: cmake -DCMAKE_TOOLCHAIN_FILE=<this>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 tree only, never from the
# build machine's /usr/include and /usr/lib; programs run on the build machine.
# VELKOR_WINDOWS_DEPS names the prefix of the libraries scripts/windows-deps
# builds; it is searched like the mingw-w64 tree.
set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_MINGW_TRIPLE})
if(NOT VELKOR_WINDOWS_DEPS AND DEFINED ENV{VELKOR_WINDOWS_DEPS})
  set(VELKOR_WINDOWS_DEPS $ENV{VELKOR_WINDOWS_DEPS})
endif()
if(VELKOR_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${VELKOR_WINDOWS_DEPS})
  set(ENV{VELKOR_WINDOWS_DEPS} ${VELKOR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine (ctest and gtest discovery prepend it).
find_program(VELKOR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELKOR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE64})
endif()
