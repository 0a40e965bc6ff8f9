# The part of the cross-compiling set-up both triplets share; the toolchain file of a triplet
# sets CMAKE_SYSTEM_PROCESSOR and VARNHOLT_TRIPLET and then includes this file.
if(NOT VARNHOLT_TRIPLET)
  message(FATAL_ERROR "Include mingw-w64-common.cmake from a toolchain file that sets VARNHOLT_TRIPLET")
endif()
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${VARNHOLT_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNHOLT_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${VARNHOLT_TRIPLET}-windres)
set(CMAKE_AR           ${VARNHOLT_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB       ${VARNHOLT_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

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
