#!/usr/bin/env bash
# The one test command: installs what is missing, builds both triplets (x86_64 with the test suite,
# i686 the product), then runs the suite under wine64 with an X server for the window tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)

# Every stage says how long it took as it ends, and the summary at the end lists them all, so a slow
# stage shows in every CI log.
stage_times=()
stage() { # <name> <command>...: runs the command as one timed stage; its exit code is passed on
  local name=$1 began rc=0
  shift
  began=$(date +%s)
  "$@" || rc=$?
  stage_times+=("$(printf '%5d s  %s' $(( $(date +%s) - began )) "$name")")
  echo "test.sh: stage '$name' took $(( $(date +%s) - began )) s$([ $rc -eq 0 ] || echo " and failed ($rc)")"
  return $rc
}
stage_summary() {
  # The slowest cases too, so that one creeping toward its time limit shows in every log.
  if [ -f "${junit:-}" ]; then
    echo "test.sh: the ten slowest cases:"
    python3 "$root/scripts/wine_startup_failures.py" "$junit" slowest 10 | sed 's/^/  /' || true
    # And where CTest's time went, program by program.
    local listing=$build/Testing/ctest-tests.json
    (cd "$build" && ctest --show-only=json-v1 >"$listing" 2>/dev/null) || true
    echo "test.sh: time by test program (the tests' own times, summed):"
    python3 "$root/scripts/wine_startup_failures.py" "$junit" programs "$listing" | sed 's/^/  /' || true
  fi
  # A full disk makes cases fail for reasons of their own (an installer's exit code 2, a registry
  # Wine cannot save): the figure beside the failures tells.
  echo "test.sh: $(disk_free_mb) MB free on the build's disk at the end"
  echo "test.sh: time by stage ($(nproc) cores):"
  printf '  %s\n' "${stage_times[@]}"
  echo "test.sh: $(( $(date +%s) - start )) s in all"
}

disk_free_mb() { df -Pm "$root" | awk 'NR == 2 { print $4 }'; }

# The test suite runs as many cases at once as this machine has cores.
jobs=${CTEST_JOBS:-$(nproc)}

build=$root/build/x86_64
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all

xvfb_pid=""
cleanup() {
  if [ -d "$build/desktops" ]; then bash "$root/scripts/test-desktops.sh" stop "$build" || true; fi
  if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; fi
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" >/dev/null 2>&1 || true
  stage_summary
}
trap cleanup EXIT

stage packages bash scripts/install-packages.sh
stage dependencies bash scripts/bootstrap-deps.sh
stage "build x86_64" bash scripts/build.sh x86_64
stage "build i686" bash scripts/build.sh i686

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
stage "i386 emulation" bash scripts/enable-i386-emulation.sh

# The README's main command as a newcomer meets it, on the builds above: no display, no Wine session
# alive, and the build folder's prefix as scripts/run.sh makes it on its first use. It must walk the
# install window to the end (exit 0) and leave a screenshot of each page. Its Wine session ends with
# it, before the suite's session begins on this script's display.
readme=0
shots=$root/build/screenshots
rm -f "$shots"/*.png
if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; fi
run_without_display() {
  env -u DISPLAY bash scripts/run.sh </dev/null >"$root/build/run-without-display.txt" 2>&1
}
stage "run.sh without a display" run_without_display || readme=$?
sed 's/^/run.sh: /' "$root/build/run-without-display.txt"
echo "test.sh: run.sh without a display exited with $readme"
# Pixels of the accent green: the enabled install button, the bar's start, the start button.
for shot in 1-install:70,350 2-progress:50,270 3-complete:190,350; do
  page=${shot%%:*}
  colour=$(convert "$shots/$page.png" -format "%[hex:p{${shot#*:}}]" info: 2>/dev/null || echo none)
  [ "$colour" = 1FC880 ] || { echo "test.sh: build/screenshots/$page.png: accent pixel $colour"; readme=1; }
done

# The window cases' desktops, one for each case CTest runs at once (scripts/test-desktops.sh):
# copies of the prefix run.sh has just made, each on an X server of its own, while that prefix on
# this display keeps the cases that need no desktop; each with a Wine session begun for the suite.
desktops=${VARNHOLT_TEST_DESKTOPS:-$jobs}
# The run writes a few GB (builds, the prefixes, the cases' installations); say so before cases fail
# for want of room.
if [ "$(disk_free_mb)" -lt 3072 ]; then
  echo "test.sh: only $(disk_free_mb) MB free on the build's disk; the suite needs about 3 GB more," \
       "and cases will fail for a full disk" >&2
fi
stage "desktops ($desktops)" bash scripts/test-desktops.sh start "$build" "$desktops"

# The product itself first: the i686 program installs once silently and once through its window,
# emulated. The suite runs after it so that CTest's summary closes the output.
smoke=0
stage "i686 smoke" env SMOKE_WINEPREFIX="$WINEPREFIX" bash scripts/smoke-i686.sh || smoke=$?
# The 32-bit call bridge (stdcall and cdecl through the i686 thunk) checked once, emulated too.
bridge=0
i686_run() { (cd "$root/build/i686" && timeout 600 /usr/lib/wine/wine "$@" </dev/null); }
stage "i686 call bridge" i686_run ./qvoscript_bridge_smoke.exe || bridge=$?
# The rich edit's text host in a 32-bit window: its interfaces use the member calling convention
# there, which only an i686 run can show.
richedit=0
stage "i686 rich edit" i686_run ./skinui_richedit_smoke.exe || richedit=$?
echo "test.sh: build and i686 runs took $(( $(date +%s) - start )) s"

# Every case runs once. A failure counts, except one kind that is Wine's and not ours: under load
# Wine occasionally fails to start a test process at all (it dies within milliseconds before the
# program prints anything). Only such a case runs once more; every retried case is listed at the
# end, so intermittent start-up trouble stays visible instead of being absorbed. A case that ran
# into its time limit is no such failure (CTest killed it before its output arrived): it counts,
# and is listed too.
status=0
junit="$build/Testing/ctest-junit.xml"
rm -f "$junit"
desktop_list=$build/desktops/resources.json
run_ctest() { (cd "$build" && ctest --output-on-failure --resource-spec-file "$desktop_list" "$@"); }
stage "ctest (-j $jobs)" run_ctest -j "$jobs" --output-junit "$junit" || status=$?
retried=()
timed_out=()
if [ $status -ne 0 ] && [ -f "$junit" ]; then
  # Each case's time limit, as CTest has it.
  limits=("$build/Testing/ctest-tests.json")
  (cd "$build" && ctest --show-only=json-v1 >"${limits[0]}" 2>/dev/null) || limits=()
  sort_failures() { python3 "$root/scripts/wine_startup_failures.py" "$junit" "$1" "${limits[@]}"; }
  mapfile -t startup < <(sort_failures startup)
  mapfile -t timed_out < <(sort_failures timeout)
  mapfile -t real < <(sort_failures other)
  if [ ${#startup[@]} -gt 0 ]; then
    retried=("${startup[@]}")
    pattern="^($(printf '%s\n' "${startup[@]}" | sed 's/[][\\.^$*+?(){}|/]/\\&/g' | paste -sd'|'))\$"
    retry=0
    stage "ctest again (Wine start-up failures)" run_ctest -R "$pattern" || retry=$?
    [ ${#real[@]} -eq 0 ] && [ ${#timed_out[@]} -eq 0 ] && [ $retry -eq 0 ] && status=0
  fi
fi
if [ ${#timed_out[@]} -gt 0 ]; then
  echo "test.sh: ${#timed_out[@]} case(s) ran into their time limit (not run again):"
  printf '  %s\n' "${timed_out[@]}"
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
