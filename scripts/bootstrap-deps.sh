#!/usr/bin/env bash
# Fetches the third-party sources from Debian's archive and builds them, statically, for both Windows
# triplets into a cache outside the work tree:
#   $VARNHOLT_DEPS/src                  unpacked Debian source packages
#   $VARNHOLT_DEPS/<triplet>/{include,lib}
#   $VARNHOLT_DEPS/host/bin             luac64 and luac32 (the chunk compilers for each triplet)
# A stamp file per step makes a second run cheap. Bump STAMP_VERSION when a step changes.
set -euo pipefail

DEPS=${VARNHOLT_DEPS:-$HOME/.cache/varnholt-deps}
JOBS=${JOBS:-$(nproc)}
STAMP_VERSION=3
TRIPLETS=(x86_64-w64-mingw32 i686-w64-mingw32)
SRC=$DEPS/src
log() { printf '[deps] %s\n' "$*"; }

# One bootstrap at a time per cache: two CI runs started together on one machine share it, and two
# fetches into one source folder, or two builds into one prefix, spoil both. The second waits (a
# whole bootstrap takes about ten minutes on two cores), then finds every step done.
mkdir -p "$DEPS"
exec 9>"$DEPS/.lock"
if ! flock -n 9; then
  wait_for=${VARNHOLT_DEPS_LOCK_WAIT:-1800}
  log "waiting up to $wait_for s for another bootstrap of $DEPS to end"
  flock -w "$wait_for" 9 || { log "another bootstrap still holds $DEPS/.lock after $wait_for s"; exit 1; }
fi
mkdir -p "$SRC" "$DEPS/host/bin" "$DEPS/stamps"
done_step() { [ -f "$DEPS/stamps/$1.v$STAMP_VERSION" ]; }
mark_step() { touch "$DEPS/stamps/$1.v$STAMP_VERSION"; }

fetch_sources() {
  done_step sources && return 0
  log "fetching Debian sources"
  # Into an empty folder each time, so that what a run ended half-way left does not stop the unpacking
  # (dpkg-source refuses a folder that exists). A failure is tried again a little later: the lists
  # apt reads may be being replaced by an `apt-get update` of the machine's at that moment.
  local try out=$DEPS/fetch.log
  for try in 1 2 3; do
    rm -rf "$SRC"; mkdir -p "$SRC"
    if (cd "$SRC" && apt-get source -qq lua5.2 curl libwebp 7zip \
          && apt-get source --download-only -qq wxwidgets3.2) >"$out" 2>&1; then
      mark_step sources
      return 0
    fi
    log "fetching the sources failed (try $try of 3):"; tail -n 5 "$out"
    [ $try -eq 3 ] || sleep 20
  done
  return 1
}

srcdir() { find "$SRC" -maxdepth 1 -type d -name "$1" | sort | tail -n 1; }

# Header-only libraries go into each prefix so that the cross builds never see /usr/include.
install_headers() {
  done_step headers && return 0
  log "copying header-only libraries"
  local nanosvg_tmp; nanosvg_tmp=$(mktemp -d)
  tar -xf "$(ls "$SRC"/wxwidgets3.2_*.orig.tar.* | head -n 1)" -C "$nanosvg_tmp" \
    --wildcards '*/3rdparty/nanosvg/src/nanosvg.h' '*/3rdparty/nanosvg/src/nanosvgrast.h'
  for t in "${TRIPLETS[@]}"; do
    local inc=$DEPS/$t/include
    mkdir -p "$inc/stb" "$inc/nanosvg"
    cp -r /usr/include/spdlog /usr/include/fmt "$inc/"
    cp /usr/include/stb/stb_image.h /usr/include/stb/stb_image_write.h "$inc/stb/"
    cp "$nanosvg_tmp"/*/3rdparty/nanosvg/src/nanosvg*.h "$inc/nanosvg/"
  done
  rm -rf "$nanosvg_tmp"
  mark_step headers
}

# Lua is compiled as C++ so that a Lua error unwinds with an exception and C++ destructors in host
# functions run (compiled as C it would longjmp over them).
build_lua() {
  done_step lua && return 0
  local src; src=$(srcdir 'lua5.2-*')/src
  for t in "${TRIPLETS[@]}"; do
    log "lua 5.2 for $t"
    local out=$DEPS/$t/build/lua; rm -rf "$out"; mkdir -p "$out" "$DEPS/$t/lib" "$DEPS/$t/include/lua5.2"
    local objs=()
    for f in "$src"/*.c; do
      case "$(basename "$f")" in lua.c|luac.c) continue ;; esac
      local o=$out/$(basename "$f" .c).o
      "$t-g++-posix" -x c++ -O2 -w -DLUA_COMPAT_ALL -c "$f" -o "$o" &
      objs+=("$o")
      [ "$(jobs -r | wc -l)" -ge "$JOBS" ] && wait -n
    done
    wait
    rm -f "$DEPS/$t/lib/liblua5.2.a"
    "$t-gcc-ar-posix" rcs "$DEPS/$t/lib/liblua5.2.a" "${objs[@]}"
    cp "$src"/lua.h "$src"/luaconf.h "$src"/lualib.h "$src"/lauxlib.h "$src"/lua.hpp "$DEPS/$t/include/lua5.2/"
  done
  # The chunk compilers. A chunk records sizeof(size_t): the i686 program needs one written by a
  # 32-bit luac, which this kernel runs only through qemu-i386.
  log "luac for both chunk formats"
  local tmp; tmp=$(mktemp -d)
  echo '#define DEB_HOST_MULTIARCH "i386-linux-gnu"' > "$tmp/lua5.2-deb-multiarch.h"
  local core=(); for f in "$src"/*.c; do case "$(basename "$f")" in lua.c) ;; *) core+=("$f") ;; esac; done
  gcc -O2 -w -I"$tmp" -DLUA_COMPAT_ALL "${core[@]}" -o "$DEPS/host/bin/luac64" -lm
  gcc -m32 -static -O2 -w -I"$tmp" -DLUA_COMPAT_ALL "${core[@]}" -o "$DEPS/host/bin/luac32.elf" -lm
  cat > "$DEPS/host/bin/luac32" <<'SH'
#!/bin/sh
exec qemu-i386-static "$(dirname "$0")/luac32.elf" "$@"
SH
  chmod +x "$DEPS/host/bin/luac32"
  rm -rf "$tmp"
  mark_step lua
}

# The 7z decoder of the LZMA SDK (the C/ folder of Debian's 7zip source).
build_lzma() {
  done_step lzma && return 0
  local c; c=$(srcdir '7zip-*')/C
  local files=(7zAlloc 7zArcIn 7zBuf 7zBuf2 7zCrc 7zCrcOpt 7zDec 7zFile 7zStream Bcj2 Bra Bra86
               BraIA64 CpuArch Delta Lzma2Dec LzmaDec Ppmd7 Ppmd7Dec Alloc)
  for t in "${TRIPLETS[@]}"; do
    log "lzma sdk for $t"
    local out=$DEPS/$t/build/lzma; rm -rf "$out"; mkdir -p "$out" "$DEPS/$t/include/lzma" "$DEPS/$t/lib"
    local objs=()
    for f in "${files[@]}"; do
      "$t-gcc-posix" -O2 -w -DZ7_EXTRACT_ONLY -DZ7_PPMD_SUPPORT -c "$c/$f.c" -o "$out/$f.o" &
      objs+=("$out/$f.o")
    done
    wait
    rm -f "$DEPS/$t/lib/liblzma7z.a"
    "$t-gcc-ar-posix" rcs "$DEPS/$t/lib/liblzma7z.a" "${objs[@]}"
    cp "$c"/*.h "$DEPS/$t/include/lzma/"
  done
  mark_step lzma
}

cmake_cross() { # triplet, source, build, [--target name], configure args...: configures, builds, installs
  local t=$1 s=$2 b=$3 target=(); shift 3
  if [ "${1:-}" = --target ]; then target=(--target "$2"); shift 2; fi
  local arch=${t%%-*}
  cmake -S "$s" -B "$b" -G Ninja -Wno-dev \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$arch" \
    -DCMAKE_C_COMPILER="$t-gcc-posix" -DCMAKE_CXX_COMPILER="$t-g++-posix" \
    -DCMAKE_RC_COMPILER="$t-windres" \
    -DCMAKE_FIND_ROOT_PATH="/usr/$t;$DEPS/$t" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS/$t" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="-w" -DCMAKE_CXX_FLAGS="-w" "$@" >"$b.configure.log" 2>&1 \
    || { cat "$b.configure.log"; return 1; }
  cmake --build "$b" -j "$JOBS" "${target[@]}" >"$b.build.log" 2>&1 || { tail -n 50 "$b.build.log"; return 1; }
  # One target alone is installed by its caller: an install wants every target built.
  [ ${#target[@]} -gt 0 ] || cmake --install "$b" >/dev/null
}

# curl through its own makefile for MinGW (lib/Makefile.mk, with lib/config-win32.h): its CMake
# configure step runs some 130 compile-and-link checks per triplet, three and a half minutes of one
# core, to find what that header already states for Windows. Each triplet builds in a copy of the
# sources, since the makefile writes its objects and library inside the tree.
build_curl() {
  done_step curl && return 0
  local s; s=$(srcdir 'curl-*')
  for t in "${TRIPLETS[@]}"; do
    (
      log "curl for $t (HTTP and HTTPS through Schannel)"
      local b=$DEPS/$t/build/curl
      rm -rf "$b"; mkdir -p "$b" "$DEPS/$t/lib" "$DEPS/$t/include"
      cp -r "$s/include" "$s/lib" "$b/"
      mkdir -p "$b/lib/$t"  # the makefile's object folder, named after the triplet
      # Given through the environment, not as make's arguments: the makefile adds to each of them.
      CROSSPREFIX="$t-" CC=gcc-posix AR=gcc-ar-posix CFG=-schannel-sspi-ipv6-unicode-zlib \
        ZLIB_PATH="/usr/$t" CFLAGS="-O2 -w" CPPFLAGS="-DCURL_STATICLIB -DHTTP_ONLY -DCURL_DISABLE_LDAP" \
        make -C "$b/lib" -f Makefile.mk -j "$JOBS" libcurl.a >"$b.build.log" 2>&1 \
        || { tail -n 50 "$b.build.log"; exit 1; }
      cp "$b/lib/libcurl.a" "$DEPS/$t/lib/"
      rm -rf "$DEPS/$t/include/curl"; cp -r "$b/include/curl" "$DEPS/$t/include/"
    ) &
  done
  wait
  for t in "${TRIPLETS[@]}"; do [ -f "$DEPS/$t/lib/libcurl.a" ] || { log "curl failed for $t"; return 1; }; done
  mark_step curl
}

# libwebp: only the decoder and the demuxer with its animation decoder are used. Building just the
# demux target (and the libwebp it links) skips the separate decoder-only library and the muxer,
# which would compile much of the decoder a second time; the headers are copied by hand since an
# install wants every target built.
build_webp() {
  done_step webp && return 0
  local s; s=$(srcdir 'libwebp-*')
  for t in "${TRIPLETS[@]}"; do
    (
      log "libwebp for $t"
      local b=$DEPS/$t/build/webp
      rm -rf "$b"; mkdir -p "$DEPS/$t/build" "$DEPS/$t/lib" "$DEPS/$t/include/webp"
      cmake_cross "$t" "$s" "$b" --target webpdemux \
        -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
        -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
        -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
        -DWEBP_BUILD_LIBWEBPMUX=OFF || exit 1
      cp "$b/libwebp.a" "$b/libwebpdemux.a" "$DEPS/$t/lib/"
      [ ! -f "$b/libsharpyuv.a" ] || cp "$b/libsharpyuv.a" "$DEPS/$t/lib/"
      cp "$s"/src/webp/decode.h "$s"/src/webp/demux.h "$s"/src/webp/mux_types.h "$s"/src/webp/types.h \
        "$DEPS/$t/include/webp/"
    ) &
  done
  wait
  for t in "${TRIPLETS[@]}"; do [ -f "$DEPS/$t/lib/libwebpdemux.a" ] || { log "libwebp failed for $t"; return 1; }; done
  mark_step webp
}

# GoogleTest only for x86_64: the test suite runs on that triplet.
build_gtest() {
  done_step gtest && return 0
  local t=x86_64-w64-mingw32
  log "googletest for $t"
  rm -rf "$DEPS/$t/build/gtest"; mkdir -p "$DEPS/$t/build"
  cmake_cross "$t" /usr/src/googletest "$DEPS/$t/build/gtest" -Dgtest_disable_pthreads=OFF \
    -DCMAKE_CXX_FLAGS="-w"
  mark_step gtest
}

start=$(date +%s)
fetch_sources
install_headers
# Every library at once: curl's configure step alone runs for over a minute on one core, and the
# others fill the remaining cores meanwhile instead of waiting their turn behind it.
steps=(build_lua build_lzma build_gtest build_curl build_webp)
pids=()
for step in "${steps[@]}"; do "$step" & pids+=($!); done
failed=()
for i in "${!steps[@]}"; do wait "${pids[$i]}" || failed+=("${steps[$i]#build_}"); done
if [ ${#failed[@]} -gt 0 ]; then
  log "FAILED: ${failed[*]}"
  exit 1
fi
log "all dependencies ready in $DEPS ($(( $(date +%s) - start )) s)"
