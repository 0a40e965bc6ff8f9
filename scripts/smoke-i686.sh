#!/usr/bin/env bash
# The one emulated end-to-end run of the product itself: the i686 VarnholtSetup.exe installs silently
# under wine32 (through qemu-i386, minutes per start) into a prefix of its own, and the result is
# checked from the Linux side (files on disk, the registry file of the prefix, the exit code) so that
# no further 32-bit process has to start. Then the window mode opens once and one pixel of a
# screenshot shows that its install page was painted.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build/i686/qvoinstaller/VarnholtSetup.exe
[ -f "$exe" ] || { echo "smoke: $exe not built" >&2; exit 1; }

bash scripts/enable-i386-emulation.sh
export WINEPREFIX=${SMOKE_WINEPREFIX:-$root/build/i686/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s)
if [ ! -f "$WINEPREFIX/.varnholt-ready" ]; then
  /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  touch "$WINEPREFIX/.varnholt-ready"
fi
echo "smoke: prefix ready after $(( $(date +%s) - start )) s"

user_dir=$WINEPREFIX/drive_c/users/$(whoami)
install_dir=$user_dir/AppData/Local/Programs/Varnholt
rm -rf "$install_dir"
/usr/lib/wine/wine64 reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true

status=0
timeout 900 /usr/lib/wine/wine "$exe" /InstallSlience true </dev/null >/dev/null 2>&1 || status=$?
echo "smoke: installer exited with $status after $(( $(date +%s) - start )) s"

fail=0
check() { if eval "$2"; then echo "smoke: ok   - $1"; else echo "smoke: FAIL - $1"; fail=1; fi; }
check "exit code 0" '[ "$status" -eq 0 ]'
check "Varnholt.exe installed" '[ -f "$install_dir/Varnholt.exe" ]'
check "agent tool installed" '[ -f "$install_dir/Tools/Agent/VarnholtAgent.exe" ]'
check "nested data installed" '[ -f "$install_dir/data/locale/en/strings.ini" ]'
# The registry is read through the 64-bit reg.exe: the files of the prefix are written lazily.
check "product key written" '/usr/lib/wine/wine64 reg query "HKCU\\Software\\Varnholt" /v InstallPath </dev/null 2>/dev/null | grep -q Programs'

check "a daily log was written" 'ls "$user_dir"/AppData/Local/Temp/Install_*.log >/dev/null 2>&1 || ls "$user_dir"/Temp/Install_*.log >/dev/null 2>&1'
# Window mode, once: the install window opens and paints its install page. Checked by one pixel of
# a screenshot (the disabled install button's fill); the window is then ended by its process id.
xvfb_pid=
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # A private X server: on VARNHOLT_XVFB_DISPLAY when given, else on a free number Xvfb reports.
  if [ -n "${VARNHOLT_XVFB_DISPLAY:-}" ]; then
    Xvfb ":$VARNHOLT_XVFB_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$! display_number=$VARNHOLT_XVFB_DISPLAY
    for _ in $(seq 1 50); do DISPLAY=:$display_number xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  else
    exec 7< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&7
    read -r display_number <&7
  fi
  export DISPLAY=:$display_number
fi
read -r screen_w screen_h < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
# The window (600 x 420 at 96 DPI) is centred on the screen; the button fill is at (70, 350) in it.
px=$(( (screen_w - 600) / 2 + 70 )) py=$(( (screen_h - 420) / 2 + 350 ))
shot=$root/build/i686/smoke-window.png
rm -f "$shot"
/usr/lib/wine/wine "$exe" </dev/null >/dev/null 2>&1 &
window_pid=$!
painted=0
for _ in $(seq 1 60); do
  sleep 5
  kill -0 "$window_pid" 2>/dev/null || break
  import -window root -display "$DISPLAY" "$shot" 2>/dev/null || continue
  rgb=$(/usr/bin/convert "$shot" -format "%[fx:int(255*p{$px,$py}.r+.5)] %[fx:int(255*p{$px,$py}.g+.5)] %[fx:int(255*p{$px,$py}.b+.5)]" info: 2>/dev/null || true)
  read -r r g b <<<"$rgb"
  # #B5E9D2 within a small tolerance
  if [ -n "${b:-}" ] && [ $(( (r-181)*(r-181) + (g-233)*(g-233) + (b-210)*(b-210) )) -le 300 ]; then
    painted=1
    break
  fi
done
kill "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
echo "smoke: window screenshot $shot, pixel ($px, $py) = ${rgb:-none} after $(( $(date +%s) - start )) s"
check "window mode paints its install page" '[ "$painted" -eq 1 ]'

echo "smoke: $([ $fail -eq 0 ] && echo passed || echo failed) in $(( $(date +%s) - start )) s"
exit $fail
