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
# prefix its 32-bit half (made under qemu: about half a minute, once).
bash scripts/enable-i386-emulation.sh

# The README's main command as a newcomer meets it, on the builds above: no display, no Wine session
# alive, and the build folder's prefix as scripts/run.sh makes it on its first use. It must walk the
# install window to the end (exit 0) and leave a screenshot of each page. Its Wine session ends with
# it, before the suite's session begins on this script's display.
readme=0
shots=$root/build/screenshots
rm -f "$shots"/*.png
if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; fi
env -u DISPLAY bash scripts/run.sh </dev/null >"$root/build/run-without-display.txt" 2>&1 || readme=$?
sed 's/^/run.sh: /' "$root/build/run-without-display.txt"
echo "test.sh: run.sh without a display exited with $readme"
# Pixels of the accent green: the enabled install button, the bar's start, the start button.
for shot in 1-install:70,350 2-progress:50,270 3-complete:190,350; do
  page=${shot%%:*}
  colour=$(convert "$shots/$page.png" -format "%[hex:p{${shot#*:}}]" info: 2>/dev/null || echo none)
  [ "$colour" = 1FC880 ] || { echo "test.sh: build/screenshots/$page.png: accent pixel $colour"; readme=1; }
done

# Create and warm the prefix once, detached from our output: services started by the first Wine
# process inherit its stdout, and CTest would otherwise wait for them. A persistent wineserver then
# makes each test program start in about 0.1 s.
"$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -p 2>/dev/null || true  # already running is fine

# The product itself first: the i686 program installs once silently and once through its window,
# emulated. The suite runs after it so that CTest's summary closes the output.
smoke=0
SMOKE_WINEPREFIX=$WINEPREFIX bash scripts/smoke-i686.sh || smoke=$?
# The 32-bit call bridge (stdcall and cdecl through the i686 thunk) checked once, emulated too.
bridge=0
(cd "$root/build/i686" && timeout 600 /usr/lib/wine/wine ./qvoscript_bridge_smoke.exe </dev/null) || bridge=$?
# The rich edit's text host in a 32-bit window: its interfaces use the member calling convention
# there, which only an i686 run can show.
richedit=0
(cd "$root/build/i686" && timeout 600 /usr/lib/wine/wine ./skinui_richedit_smoke.exe </dev/null) || richedit=$?
echo "test.sh: build and i686 runs took $(( $(date +%s) - start )) s"

# Every case runs once. A failure counts, except one kind that is Wine's and not ours: under load
# Wine occasionally fails to start a test process at all (it dies within milliseconds before the
# program prints anything). Only such a case runs once more; every retried case is listed at the
# end, so intermittent start-up trouble stays visible instead of being absorbed.
status=0
junit="$build/Testing/ctest-junit.xml"
rm -f "$junit"
(cd "$build" && ctest --output-on-failure -j "${CTEST_JOBS:-4}" --output-junit "$junit") || status=$?
retried=()
if [ $status -ne 0 ] && [ -f "$junit" ]; then
  mapfile -t startup < <(python3 "$root/scripts/wine_startup_failures.py" "$junit" startup)
  mapfile -t real < <(python3 "$root/scripts/wine_startup_failures.py" "$junit" other)
  if [ ${#startup[@]} -gt 0 ]; then
    retried=("${startup[@]}")
    pattern="^($(printf '%s\n' "${startup[@]}" | sed 's/[][\\.^$*+?(){}|/]/\\&/g' | paste -sd'|'))\$"
    retry=0
    (cd "$build" && ctest --output-on-failure -R "$pattern") || retry=$?
    [ ${#real[@]} -eq 0 ] && [ $retry -eq 0 ] && status=0
  fi
fi
if [ ${#retried[@]} -gt 0 ]; then
  echo "test.sh: ${#retried[@]} case(s) ran again because Wine did not start their process:"
  printf '  %s\n' "${retried[@]}"
else
  echo "test.sh: no case was run again"
fi
[ $readme -eq 0 ] || echo "test.sh: scripts/run.sh without a display FAILED (see above)"
[ $smoke -eq 0 ] || echo "test.sh: the i686 smoke installation FAILED (see above)"
[ $bridge -eq 0 ] || echo "test.sh: the i686 call bridge check FAILED (see above)"
[ $richedit -eq 0 ] || echo "test.sh: the i686 rich edit window check FAILED (see above)"
[ $status -eq 0 ] && [ $readme -eq 0 ] && [ $smoke -eq 0 ] && [ $bridge -eq 0 ] && [ $richedit -eq 0 ]
