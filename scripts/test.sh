#!/usr/bin/env bash
# The one test command: installs what is missing, builds both triplets (x86_64 with the test suite,
# i686 the product), then runs the suite under wine64 with an X server for the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

bash scripts/build.sh all

build=$root/build/x86_64
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all

xvfb_pid=""
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
}
trap cleanup EXIT

# Windows tests need a display; use a private Xvfb unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    break
  done
  sleep 1
fi

# The 32-bit smoke run at the end shares this prefix; registering the emulator first gives the new
# prefix its 32-bit half (made under qemu: a few minutes, once).
bash scripts/enable-i386-emulation.sh

# Create and warm the prefix once, detached from our output: services started by the first Wine
# process inherit its stdout, and CTest would otherwise wait for them. A persistent wineserver then
# makes each test program start in about 0.1 s.
"$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p 2>/dev/null || true  # already running is fine

# The product itself first: one emulated silent installation by the i686 program. The suite runs
# after it so that CTest's summary closes the output.
smoke=0
SMOKE_WINEPREFIX=$WINEPREFIX bash scripts/smoke-i686.sh || smoke=$?
# The 32-bit call bridge (stdcall and cdecl through the i686 thunk) checked once, emulated too.
bridge=0
(cd "$root/build/i686" && timeout 600 /usr/lib/wine/wine ./qvoscript_bridge_smoke.exe </dev/null) || bridge=$?
echo "test.sh: build and i686 runs took $(( $(date +%s) - start )) s"

# A case that fails is run once more before it counts: under load Wine occasionally fails to start
# a test process at all (it dies in milliseconds with no output). A real fault fails both times.
status=0
(cd "$build" && ctest --output-on-failure -j "${CTEST_JOBS:-4}" --repeat until-pass:2) || status=$?
[ $smoke -eq 0 ] || echo "test.sh: the i686 smoke installation FAILED (see above)"
[ $bridge -eq 0 ] || echo "test.sh: the i686 call bridge check FAILED (see above)"
[ $status -eq 0 ] && [ $smoke -eq 0 ] && [ $bridge -eq 0 ]
