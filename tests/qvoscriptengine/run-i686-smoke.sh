#!/usr/bin/env bash
# Builds the bridge's console check and the test library for i686 against an i686 build tree and
# runs it under 32-bit Wine (emulated: about a minute). The i686 tree builds without tests, so this
# is the one run of the 32-bit thunk.
#   tests/qvoscriptengine/run-i686-smoke.sh <i686 build dir> <wine prefix>
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
prefix="$2"
deps="${VARNHOLT_DEPS:-$HOME/.cache/varnholt-deps}/i686-w64-mingw32"
out="$build/bridge-smoke"
mkdir -p "$out"
i686-w64-mingw32-gcc-posix -O2 -Wall -Wextra -shared -static -Wl,--kill-at \
  -o "$out/qvotestexports.dll" "$src/tests/qvoscriptengine/testexports.c"
i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -DUNICODE -D_UNICODE \
  -I"$src/utility/qvoscriptengine" -I"$deps/include/lua5.2" \
  -o "$out/qvoscript_bridge_smoke.exe" "$src/tests/qvoscriptengine/bridge_smoke.cpp" \
  "$build/utility/qvoscriptengine/libqvoscriptengine.a" "$build/kzpublic/kzbase/libkzbase.a" \
  "$deps/lib/liblua5.2.a" -lshlwapi -luser32 -static
cd "$out"
WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine ./qvoscript_bridge_smoke.exe
