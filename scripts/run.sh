#!/usr/bin/env bash
# The installer's main job: builds both triplets and runs the x86_64 installer under Wine (silent
# mode when arguments say so), then shows its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh all
build=$PWD/build/x86_64
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
"$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
status=0
"$build/wine-run.sh" "$build/qvoinstaller/VarnholtSetup.exe" "$@" || status=$?
echo "VarnholtSetup.exe exited with $status"
temp=$("$build/wine-run.sh" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')
log=$(/usr/lib/wine/wine64 winepath -u "$temp" 2>/dev/null)
echo "--- log ($log) ---"
cat "$log"/Install_*.log 2>/dev/null | tail -n 40 || echo "(no log)"
