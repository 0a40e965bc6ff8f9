#!/usr/bin/env bash
# Speed, CPU time and memory of the payload extraction against native 7-Zip, and of a whole silent
# install: packs the bench payloads into the build folder (again only when their recipe changes),
# builds the bench programs, then runs bench/payload_bench.py, which says what it measures and how.
# Usage: bench/payload-bench.sh [build folder, default build/x86_64] [repetitions, default 11]
#        [payloads, default mixed,text]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/x86_64}" && pwd)
runs=${2:-11}
payloads=${3:-mixed,text}
[ -d "$build/resources/payload" ] || { echo "build the product first (scripts/build.sh x86_64)" >&2; exit 1; }

python3 "$here/bench/payload_bench.py" prepare "$build" mixed,$payloads
cmake -S "$here" -B "$build" -DVARNHOLT_BENCH_PAYLOAD="$build/bench-payload/mixed/APP.7Z" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target extract_bench VarnholtSetupBench >/dev/null
[ -f "$build/wineprefix/.varnholt-ready" ] || "$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1
# The 32-bit build's decoding is compared with Debian's 32-bit 7zz, both under the i386 emulator.
i686=$here/build/i686
if [ -f "$i686/CMakeCache.txt" ]; then
  bash "$here/scripts/enable-i386-emulation.sh"
  cmake --build "$i686" -j "${JOBS:-$(nproc)}" --target extract_bench >/dev/null
  z=$build/bench-payload/7zip-i386
  if [ ! -x "$z/usr/bin/7zz" ]; then
    rm -rf "$z" && mkdir -p "$z/deb"
    (cd "$z/deb" && apt-get download 7zip:i386 >/dev/null 2>&1 && dpkg-deb -x 7zip_*_i386.deb "$z") ||
      echo "payload-bench: could not fetch Debian's 32-bit 7zip; no 32-bit rows" >&2
  fi
fi
exec python3 "$here/bench/payload_bench.py" "$build" "$runs" "$payloads"
