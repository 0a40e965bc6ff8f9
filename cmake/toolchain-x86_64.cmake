# Cross-compiling for x86_64 Windows with the posix-thread mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VARNHOLT_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
set(CMAKE_AR           x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED ENV{VARNHOLT_DEPS})
  set(VARNHOLT_DEPS "$ENV{HOME}/.cache/varnholt-deps")
else()
  set(VARNHOLT_DEPS "$ENV{VARNHOLT_DEPS}")
endif()
set(VARNHOLT_DEPS_PREFIX "${VARNHOLT_DEPS}/${VARNHOLT_TRIPLET}")

# Never let the host's /usr/include or libraries leak into the build: the glibc headers shadow the
# mingw CRT.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNHOLT_TRIPLET} ${VARNHOLT_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
