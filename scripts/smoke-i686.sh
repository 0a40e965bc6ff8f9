#!/usr/bin/env bash
# The one emulated end-to-end run of the product itself: the i686 VarnholtSetup.exe installs silently
# under wine32 (through qemu-i386, minutes per start) into a prefix of its own, and the result is
# checked from the Linux side (files on disk, the registry file of the prefix, the exit code) so that
# no further 32-bit process has to start. The window mode is not run here: under qemu-i386 the
# emulator itself crashes once the installer's window loads the rich edit's text services next to
# its other threads; scripts/test.sh runs the 32-bit rich edit window check on its own instead.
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
echo "smoke: $([ $fail -eq 0 ] && echo passed || echo failed) in $(( $(date +%s) - start )) s"
exit $fail
