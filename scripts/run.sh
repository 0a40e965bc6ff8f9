#!/usr/bin/env bash
# The installer's main job: builds both triplets and runs the x86_64 installer under Wine, then shows
# its log.
#
# With a display (DISPLAY set and reachable) the install window opens there for a person. Without
# one, Wine runs on a private Xvfb, and there a demo walk ticks the licence box, installs, waits for
# the completion page and saves screenshots of the three pages to build/screenshots/. Arguments are
# handed to the installer ("/InstallSlience true" runs it silently, without any window).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
root=$PWD
build=$root/build/x86_64
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
exe=$build/qvoinstaller/VarnholtSetup.exe
silent=0
[[ " $* " == *" /InstallSlience "* ]] && silent=1

have_display() { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }
xvfb_pid=
stop_xvfb() {
  [ -n "$xvfb_pid" ] || return 0
  # This run's Wine session draws on the private X server: it ends with it, so that the next Wine
  # program of the prefix does not join a session whose display is gone.
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
}

# A Wine session keeps the display it began with, and one begun without a display cannot make
# windows. So the display is settled before the first Wine program of this run: without one, a
# private X server is started and exported first (also for the silent road, whose session a window
# run right after it would join), and a session of this prefix still alive from before, begun on
# another display or on none, is ended.
private=0
if ! have_display; then
  if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; fi
  # On VARNHOLT_XVFB_DISPLAY when given, else on a free number Xvfb reports.
  if [ -n "${VARNHOLT_XVFB_DISPLAY:-}" ]; then
    Xvfb ":$VARNHOLT_XVFB_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$! display_number=$VARNHOLT_XVFB_DISPLAY
    for _ in $(seq 1 50); do DISPLAY=:$display_number xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  else
    exec 7< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&7
    read -r display_number <&7
  fi
  trap stop_xvfb EXIT
  export DISPLAY=:$display_number
  have_display || { echo "run.sh: the private X server on $DISPLAY did not start" >&2; exit 1; }
  private=1
  echo "No display: Wine runs on a private Xvfb ($DISPLAY)."
fi

"$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
# The skin's "Microsoft YaHei" is drawn with the host's CJK font under Wine (also in prefixes made
# before wine-run.sh set this up).
"$build/wine-run.sh" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' \
  /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1 || true

status=0
if [ $private -eq 0 ] || [ $silent -eq 1 ]; then
  "$build/wine-run.sh" "$exe" "$@" || status=$?
else
  echo "Walking the install window there as a person would."
  shots=$root/build/screenshots
  mkdir -p "$shots"
  rm -f "$shots"/*.bmp "$shots"/*.png
  winexe=$(/usr/lib/wine/wine64 winepath -w "$exe" 2>/dev/null | tr -d '\r')
  winshots=$(/usr/lib/wine/wine64 winepath -w "$shots" 2>/dev/null | tr -d '\r')
  "$build/wine-run.sh" "$build/tests/qvoinstaller/install_window_demo.exe" "$winexe" "$winshots" "$@" || status=$?
  for bmp in "$shots"/*.bmp; do
    [ -f "$bmp" ] || continue
    /usr/bin/convert "$bmp" "${bmp%.bmp}.png" && rm -f "$bmp"
  done
  echo "Screenshots of the pages: $(ls "$shots"/*.png 2>/dev/null | tr '\n' ' ')"
fi
echo "VarnholtSetup.exe exited with $status"
temp=$("$build/wine-run.sh" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
log=$(/usr/lib/wine/wine64 winepath -u "$temp" 2>/dev/null)
echo "--- log ($log) ---"
cat "$log"/Install_*.log 2>/dev/null | tail -n 40 || echo "(no log)"
exit "$status"
