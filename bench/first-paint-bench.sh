#!/usr/bin/env bash
# Process start to the first painted install window, and to the window's first existence, measured
# from outside over a number of runs: builds window_start_bench and the installer, starts a display and
# a wineserver of its own, runs bench/window_start_bench.cpp (which says what it measures and how),
# and gives the machine's load before and after. Given earlier installers (copies of another
# build's VarnholtSetup.exe or VarnholtSetupBench.exe), their runs are interleaved with this one's
# and the ratios printed. The rounds also run bench/first_paint_floor.cpp, the least program that
# shows such a window: the floor that process start and the window system put under any first paint.
# Usage: bench/first-paint-bench.sh [build folder, default build/x86_64] [runs, default 11]
#        [earlier installer.exe...]
# The installer measured is the build's VarnholtSetupBench.exe when payload-bench.sh has made it
# (the bench payload), else its VarnholtSetup.exe; INSTALLER=<path> names another.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/x86_64}" && pwd)
runs=${2:-11}
shift $(( $# > 2 ? 2 : $# ))
[ -d "$build/resources/payload" ] ||
  { echo "build the product first (scripts/build.sh x86_64)" >&2; exit 1; }

cmake --build "$build" -j "${JOBS:-4}" \
  --target window_start_bench first_paint_floor VarnholtSetup >/dev/null
installer=${INSTALLER:-}
if [ -z "$installer" ]; then
  installer=$build/qvoinstaller/VarnholtSetup.exe
  [ -f "$build/bench/VarnholtSetupBench.exe" ] && installer=$build/bench/VarnholtSetupBench.exe
fi
bench=$build/bench/window_start_bench.exe
[ -f "$installer" ] && [ -f "$bench" ] ||
  { echo "no installer or bench program in $build" >&2; exit 1; }

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/.varnholt-ready" ] ||
  "$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1

# A display of its own: the first free number from 170.
started_x=""
if [ -z "${DISPLAY:-}" ]; then
  n=170
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  started_x=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi
# A persistent wineserver, unless one serves this prefix already (then it is left as it is).
started_server=""
/usr/lib/wine/wineserver -p 2>/dev/null && started_server=yes
cleanup() {
  [ -n "$started_server" ] && /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$started_x" ] && kill "$started_x" 2>/dev/null || true
}
trap cleanup EXIT

winpath() { echo "Z:$(readlink -f "$1" | sed 's|/|\\|g')"; }
args=("$(winpath "$installer")" "$runs")
for earlier in "$@"; do args+=("$(winpath "$earlier")"); done
# Last, the floor: the least program that shows such a window, run in the same rounds.
args+=("$(winpath "$build/bench/first_paint_floor.exe")")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
# One run not counted: the prefix's caches warm.
/usr/lib/wine/wine64 "$bench" "${args[0]}" 1 </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wine64 "$bench" "${args[@]}" </dev/null 2>/dev/null | tr -d '\r'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
