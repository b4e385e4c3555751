# Cross-compiles for Windows x86-64 with Debian's MinGW-w64 (the posix thread
# model, for std::thread and std::jthread) and runs what it builds under wine.
# Libraries come from Debian's MinGW sysroot and from the prefix that
# scripts/build-windows-deps prints; give it as RZ_WINDOWS_DEPS, or the last
# prefix that script built is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RZ_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${RZ_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${RZ_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${RZ_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR ${RZ_MINGW_TRIPLE}-gcc-ar-posix)
find_program(CMAKE_RANLIB ${RZ_MINGW_TRIPLE}-gcc-ranlib-posix)

# try_compile reads this file again in the same process: the environment
# carries the prefix there.
if(NOT RZ_WINDOWS_DEPS AND DEFINED ENV{RZ_WINDOWS_DEPS})
  set(RZ_WINDOWS_DEPS "$ENV{RZ_WINDOWS_DEPS}")
endif()
if(NOT RZ_WINDOWS_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(RZ_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/rirazo-windows-deps/current")
  else()
    set(RZ_WINDOWS_DEPS "$ENV{HOME}/.cache/rirazo-windows-deps/current")
  endif()
endif()
set(RZ_WINDOWS_DEPS "${RZ_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built static libraries")
set(ENV{RZ_WINDOWS_DEPS} "${RZ_WINDOWS_DEPS}")

set(CMAKE_FIND_ROOT_PATH "${RZ_WINDOWS_DEPS}" /usr/${RZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's `wine` wrapper wants the 32-bit half; wine64 runs x86-64 programs alone.
find_program(RZ_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(RZ_WINE64 NAMES wine64)
if(RZ_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${RZ_WINE64}")
endif()
