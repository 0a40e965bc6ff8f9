#!/usr/bin/env bash
# The emulated end-to-end runs of the product itself, the i686 VarnholtSetup.exe under wine32 (through
# qemu-i386) in a prefix of its own:
#  1. a silent installation, checked from the Linux side (files on disk, the registry, the exit code),
#     then its removal by the installed Uninstall.exe with the Uninstall entry's quiet command (a
#     file the person added to the product folder stays; the desktop pointed at another vendor's
#     folder gets nothing, a start menu linked into the person's own folder gets the shortcut and
#     loses it with the uninstall); a payload of several solid blocks (with
#     files in folders past MAX_PATH), and a
#     failed upgrade over it (a damaged payload) that is taken back, a journal planted in the
#     product folder naming a file outside it never acted on;
#  2. the window road in each UI language: the x86_64 demo walk (tests/qvoinstaller/
#     install_window_demo.cpp) drives the 32-bit install window with real mouse messages, ticks the
#     licence box, installs and waits for the completion page; the files are checked again and one
#     pixel of the install and completion pages' screenshots;
#  3. elevated runs refusing a folder that leads outside the profile: the product key naming one
#     through chained environment strings, and the default folder's parent a link into Program Files.
# Needs both triplets built (the demo walk comes from the x86_64 tests).
set -euo pipefail
trap 'echo "smoke: FAIL - stopped by a failing command at line $LINENO" >&2' ERR
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build/i686/qvoinstaller/VarnholtSetup.exe
[ -f "$exe" ] || { echo "smoke: $exe not built" >&2; exit 1; }

bash scripts/enable-i386-emulation.sh
export WINEPREFIX=${SMOKE_WINEPREFIX:-$root/build/i686/wineprefix}
# As in wine-run.sh: no Gecko or Mono installers, and no menu builder.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The display comes first: a Wine session begun without one cannot make windows later, and every
# Wine program below joins the session the first one starts. The window road runs on the caller's
# display or on a private Xvfb.
xvfb_pid=
stop_xvfb() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # A session of this prefix begun without a display is ended first.
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  exec 7< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&7
  read -r display_number <&7
  export DISPLAY=:$display_number
fi
start=$(date +%s)
if [ ! -f "$WINEPREFIX/.varnholt-ready" ]; then
  /usr/lib/wine/wine64 wineboot -u </dev/null >/dev/null 2>&1
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine' /v Version /d win10 /f </dev/null >/dev/null 2>&1
  # The skin's "Microsoft YaHei" is drawn with the host's CJK font, as in the test prefix.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Microsoft YaHei' \
    /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
  touch "$WINEPREFIX/.varnholt-ready"
fi
echo "smoke: prefix ready after $(( $(date +%s) - start )) s"

user_dir=$WINEPREFIX/drive_c/users/$(whoami)
install_dir=$user_dir/AppData/Local/Programs/Varnholt
rm -rf "$install_dir"
/usr/lib/wine/wine64 reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true

# What the person's programs may put at names the run cleans up: a link at a leftover launcher's
# name beside the product folder, and an earlier day's log that is a second name of a read-only
# file. The run deletes neither what the link leads to nor a bit of that file.
outside=$WINEPREFIX/drive_c/smoke-outside.txt
outside_ro=$WINEPREFIX/drive_c/smoke-outside-readonly.txt
printf 'not the run'"'"'s' > "$outside"
printf 'not the run'"'"'s either' > "$outside_ro"
chmod 444 "$outside_ro"
mkdir -p "$user_dir/AppData/Local/Programs"
launcher_link=$user_dir/AppData/Local/Programs/Varnholt-Uninstall-999999996.exe
rm -f "$launcher_link"
ln -s "$outside" "$launcher_link"
temp_dir=$user_dir/AppData/Local/Temp
[ -d "$temp_dir" ] || temp_dir=$user_dir/Temp
mkdir -p "$temp_dir"
rm -f "$temp_dir/Install_2000-01-01.log"
ln "$outside_ro" "$temp_dir/Install_2000-01-01.log"

# The person's shell folders, as their settings name them: the desktop pointed at another vendor's
# folder under Program Files, whose shortcut of the product's name keeps its bytes, and the start
# menu's programs folder a link into a folder of the person's own, where the shortcut lands and
# whence the uninstall removes it.
shell_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
shell_value() { /usr/lib/wine/wine64 reg query "$shell_key" /v "$1" </dev/null 2>/dev/null \
  | sed -n 's/.*REG_[A-Z_]*[[:space:]]*//p' | tr -d '\r' || true; }
restore_shell_value() { # <value name> <its old data, empty when there was none>
  if [ -n "$2" ]; then
    /usr/lib/wine/wine64 reg add "$shell_key" /v "$1" /t REG_EXPAND_SZ /d "$2" /f </dev/null >/dev/null 2>&1 || true
  else
    /usr/lib/wine/wine64 reg delete "$shell_key" /v "$1" /f </dev/null >/dev/null 2>&1 || true
  fi
}
old_desktop=$(shell_value Desktop); old_programs=$(shell_value Programs)
shell_vendor="$WINEPREFIX/drive_c/Program Files/VhVendor-shell"
mkdir -p "$shell_vendor"; printf 'theirs' > "$shell_vendor/Varnholt.lnk"
own_menu=$user_dir/smoke-own-menu
rm -rf "$own_menu" "$user_dir/smoke-menu-link"; mkdir -p "$own_menu"
ln -s "$own_menu" "$user_dir/smoke-menu-link"
/usr/lib/wine/wine64 reg add "$shell_key" /v Desktop /t REG_EXPAND_SZ /d 'C:\Program Files\VhVendor-shell' /f </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 reg add "$shell_key" /v Programs /t REG_EXPAND_SZ /d "C:\\users\\$(whoami)\\smoke-menu-link" /f </dev/null >/dev/null 2>&1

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

check "a link at a leftover launcher's name: what it leads to stays" \
  '[ "$(cat "$outside")" = "not the run'"'"'s" ]'
check "an earlier day's log as a second name: the read-only file keeps its bytes and bit" \
  '[ "$(cat "$outside_ro")" = "not the run'"'"'s either" ] && [ "$(stat -c %a "$outside_ro")" = 444 ]'
rm -f "$launcher_link" "$temp_dir/Install_2000-01-01.log" "$outside" "$outside_ro"

check "a desktop pointed at a vendor's folder: its shortcut keeps its bytes" \
  '[ "$(cat "$shell_vendor/Varnholt.lnk")" = theirs ] && [ "$(ls "$shell_vendor")" = Varnholt.lnk ]'
check "a start menu linked into the person's folder: the shortcut lands there" \
  '[ -f "$own_menu/Varnholt/Varnholt.lnk" ]'

check "a daily log was written" 'ls "$user_dir"/AppData/Local/Temp/Install_*.log >/dev/null 2>&1 || ls "$user_dir"/Temp/Install_*.log >/dev/null 2>&1'

# What it installed, removed by the installation's own uninstaller with the Uninstall entry's quiet
# command, as a package manager runs it.
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varnholt'
quiet=$(/usr/lib/wine/wine64 reg query "$uninstall_key" /v QuietUninstallString </dev/null 2>/dev/null \
  | sed -n 's/.*REG_SZ[[:space:]]*//p' | tr -d '\r')
echo "smoke: QuietUninstallString is $quiet"
check "QuietUninstallString names the installed uninstaller with /S" \
  'printf "%s" "$quiet" | grep -qE "^\"[A-Za-z]:.*\\\\Varnholt\\\\Uninstall\\.exe\" /S\$"'
uninstaller=${quiet#\"}
uninstaller=${uninstaller%\" /S}
# A file the person added to the product folder: the uninstaller leaves it, with its folder.
mkdir -p "$install_dir/notes"; printf 'mine' > "$install_dir/notes/my-notes.txt"
uninstall_status=0
timeout 900 /usr/lib/wine/wine "$uninstaller" /S </dev/null >/dev/null 2>&1 || uninstall_status=$?
echo "smoke: uninstaller exited with $uninstall_status after $(( $(date +%s) - start )) s"
check "uninstall exit code 0" '[ "$uninstall_status" -eq 0 ]'
check "installed files removed" \
  '[ ! -e "$install_dir/Varnholt.exe" ] && [ ! -e "$install_dir/Uninstall.exe" ] && [ ! -e "$install_dir/uninstall.luac" ] && [ ! -e "$install_dir/Tools" ] && [ ! -e "$install_dir/data" ]'
check "the person's file stays" '[ "$(cat "$install_dir/notes/my-notes.txt")" = mine ]'
check "product key removed" '! /usr/lib/wine/wine64 reg query "HKCU\\Software\\Varnholt" </dev/null >/dev/null 2>&1'
check "Uninstall entry removed" '! /usr/lib/wine/wine64 reg query "$uninstall_key" </dev/null >/dev/null 2>&1'
# The start menu this installation put its shortcut in (the person's programs folder, linked into a
# folder of theirs). The prefix's default start menu may still hold the shortcut of the window
# installation run.sh made before the person's programs folder moved: that installation recorded
# the folder it used then, and this one does not reach back into it.
check "start-menu shortcuts removed" '[ ! -e "$own_menu/Varnholt" ]'
check "the vendor's shortcut on the desktop pointed at its folder stays" \
  '[ "$(cat "$shell_vendor/Varnholt.lnk")" = theirs ]'
restore_shell_value Desktop "$old_desktop"
restore_shell_value Programs "$old_programs"
rm -rf "$shell_vendor" "$own_menu" "$user_dir/smoke-menu-link"

# The product key (HKCU, which the person's programs write) naming a folder of the 64-bit program
# files folder, which a 32-bit process is not told as its own: guarded as the x86_64 build guards
# it. The silent run (elevated, as every Wine process is) ends with 2 and writes nothing there,
# neither into the folder itself nor into another vendor's folder below it, whose files stay.
tree_state() { (cd "$1" && find . -maxdepth 1 -printf '%p %s\n' | sort && find . -maxdepth 1 -type f -exec sha256sum {} + | sort); }
refused_key_folder() { # <what> <Windows path the key names> <that folder on the host>
  local folder=$3 before status=0  # seen by check's eval, which has positional arguments of its own
  before=$(tree_state "$folder")
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Varnholt' /v InstallPath /d "$2" /f </dev/null >/dev/null 2>&1
  timeout 900 /usr/lib/wine/wine "$exe" /InstallSlience true </dev/null >/dev/null 2>&1 || status=$?
  echo "smoke: installer with the key naming $1 exited with $status after $(( $(date +%s) - start )) s"
  check "a key naming $1: exit code 2" '[ "$status" -eq 2 ]'
  check "a key naming $1: nothing written or replaced there" '[ "$(tree_state "$folder")" = "$before" ]'
  /usr/lib/wine/wine64 reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true
}
program_files="$WINEPREFIX/drive_c/Program Files"
refused_key_folder 'C:\Program Files' 'C:\Program Files' "$program_files"
vendor_dir="$program_files/VhVendor-smoke"
mkdir -p "$vendor_dir"; printf 'theirs' > "$vendor_dir/Uninstall.exe"; printf 'theirs' > "$vendor_dir/Varnholt.exe"
refused_key_folder "another vendor's folder" 'C:\Program Files\VhVendor-smoke' "$vendor_dir"

# The key naming a folder in the profile through environment strings that each expansion takes
# one step further (A to %B%, B to %C%, C to %D%, D into that vendor's folder): refused as it
# stands once expanded, since a further expansion would change it; the vendor's files stay.
VH_SMOKE_A=%VH_SMOKE_B% VH_SMOKE_B=%VH_SMOKE_C% VH_SMOKE_C=%VH_SMOKE_D% \
  VH_SMOKE_D='..\..\Program Files\VhVendor-smoke' \
  refused_key_folder "a profile folder through chained environment strings" \
  "C:\\users\\$(whoami)\\%VH_SMOKE_A%" "$vendor_dir"
rm -rf "$vendor_dir"

# No product key, and the default folder's parent, %LOCALAPPDATA%\Programs, a link to the program
# files folder (on Windows a junction the person's programs may make in the profile): the default
# folder is judged as a named one, so the run ends with 2 and another vendor's "Varnholt" folder
# there keeps its files.
programs=$user_dir/AppData/Local/Programs
mkdir -p "$programs" "$program_files/Varnholt"
printf 'theirs' > "$program_files/Varnholt/Uninstall.exe"; printf 'theirs' > "$program_files/Varnholt/Varnholt.exe"
mv "$programs" "$programs.smoke-aside"
ln -s "$program_files" "$programs"
default_before=$(tree_state "$program_files/Varnholt")
default_status=0
timeout 900 /usr/lib/wine/wine "$exe" /InstallSlience true </dev/null >/dev/null 2>&1 || default_status=$?
echo "smoke: installer with the default folder's parent a link exited with $default_status after $(( $(date +%s) - start )) s"
check "the default folder's parent a link into Program Files: exit code 2" '[ "$default_status" -eq 2 ]'
check "the default folder's parent a link into Program Files: the vendor's files stay" \
  '[ "$(tree_state "$program_files/Varnholt")" = "$default_before" ]'
rm "$programs"
mv "$programs.smoke-aside" "$programs"
rm -rf "$program_files/Varnholt"

# A payload of several solid blocks, so that the extraction's decoder threads and its writer run on
# this triplet too: the product's tree and generated files packed in blocks of at most 256 KB, carried
# by the same installer program (its bench build, which takes the payload from the build folder),
# installed silently and compared with the packed tree file by file, by SHA-256.
multi=$root/build/i686/smoke-payload
rm -rf "$multi"; mkdir -p "$multi"
cp -a "$root/build/i686/resources/payload" "$multi/tree"
USER_NAME=$(whoami) python3 - "$multi/tree" <<'PY'
import os, random, sys
root, rng = sys.argv[1], random.Random(7)
words = ["window", "payload", "script", "folder", "service", "registry", "version", "product"]
for i in range(24):
    folder = os.path.join(root, "extra", f"set{i % 4}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"notes{i}.txt"), "w") as f:
        f.write("\n".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(1500)))
    with open(os.path.join(folder, f"data{i}.bin"), "wb") as f:
        f.write(bytes(rng.randrange(16) for _ in range(40000)))
# Files whose folders, once installed, reach 264 and 300 characters (Wine tells no final path by
# GetFinalPathNameByHandleW from 264 on) and a file of 318: written, compared and taken back alike.
install = "C:\\users\\" + os.environ["USER_NAME"] + "\\AppData\\Local\\Programs\\Varnholt"
for tag, length, name in (("f264", 264, "v.txt"), ("f300", 300, "v.txt"), ("w318", 312, "w.txt")):
    folder = install + "\\deep\\" + tag
    while len(folder) < length:
        left = length - len(folder)
        part = left - 1 if left - 1 <= 60 else min(60, left - 3)
        folder += "\\" + chr(ord("a") + len(folder) % 26) * part
    path = os.path.join(root, *folder[len(install) + 1:].split("\\"), name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(f"a file of {len(folder) + 1 + len(name)} characters\n")
PY
python3 resources/make_payload.py "$multi/tree" "$multi/APP.7Z" 256k
python3 - "$multi/APP.7Z" "$multi/payload.7z" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0], data[1] = data[1], data[0]
open(sys.argv[2], "wb").write(data)
PY
blocks=$(7zz l -slt "$multi/payload.7z" | sed -n 's/^Blocks = //p')
cmake -S "$root" -B "$root/build/i686" -DVARNHOLT_BENCH_PAYLOAD="$multi/APP.7Z" >/dev/null
cmake --build "$root/build/i686" -j "${JOBS:-$(nproc)}" --target VarnholtSetupBench >/dev/null
rm -rf "$install_dir"
/usr/lib/wine/wine64 reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true
multi_status=0
timeout 900 /usr/lib/wine/wine "$root/build/i686/bench/VarnholtSetupBench.exe" /InstallSlience true \
  </dev/null >/dev/null 2>&1 || multi_status=$?
echo "smoke: multi-block installer ($blocks blocks) exited with $multi_status after $(( $(date +%s) - start )) s"
same_tree() {  # every packed file installed with the same bytes (the product may add files of its own)
  (cd "$multi/tree" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$multi/expected.sha256"
  (cd "$install_dir" && sha256sum --quiet -c "$multi/expected.sha256")
}
check "multi-block payload: $blocks solid blocks" '[ "${blocks:-0}" -ge 4 ]'
check "multi-block payload: exit code 0" '[ "$multi_status" -eq 0 ]'
check "multi-block payload: installed tree matches by SHA-256" 'same_tree'

# A failed upgrade over it is taken back: every payload file is marked as an earlier version's, then
# a copy of the same installer whose payload is damaged three quarters in (64 bytes flipped inside
# the program file, whose layout stays) runs over it: exit code 2, and every file still holds its
# earlier bytes, with no journal or temporary left.
(cd "$multi/tree" && find . -type f) | while read -r f; do printf 'earlier %s' "$f" > "$install_dir/$f"; done
python3 - "$root/build/i686/bench/VarnholtSetupBench.exe" "$multi/APP.7Z" "$multi/damaged.exe" <<'PY'
import sys
exe, payload = bytearray(open(sys.argv[1], "rb").read()), open(sys.argv[2], "rb").read()
at = exe.find(payload[:4096])
assert at >= 0, "the payload is not in the program file"
for i in range(at + len(payload) * 3 // 4, at + len(payload) * 3 // 4 + 64):
    exe[i] ^= 0x5A
open(sys.argv[3], "wb").write(exe)
PY
# A journal planted in the product folder as this version writes one (header and checks intact),
# naming a file outside the folder: never acted on; the upgrade goes on as it would without it.
printf 'mine' > "$user_dir/outside.txt"
python3 - "$install_dir/install.journal" "C:\\users\\$(whoami)" <<'PY'
import sys, zlib
path, user = sys.argv[1], sys.argv[2]
line = lambda payload: payload + "\t%08x\n" % zlib.crc32(payload.encode())
escaped = lambda text: text.replace("\\", "\\\\")
folder = user + "\\AppData\\Local\\Programs\\Varnholt"
with open(path, "w", newline="") as journal:
    journal.write(line("Varnholt journal 3\t" + escaped(folder)) + line("F\t" + escaped(user + "\\outside.txt")))
PY
# And one in the person's profile, where a run without elevation keeps its journal, naming another
# file outside the product folder: an elevated run (Wine's every run) sets that note aside, logged,
# and moves the journal beside the daily log, never to be acted on again.
printf 'mine' > "$user_dir/outside-profile.txt"
profile_journal=$(python3 - "$user_dir/AppData/Local/Varnholt/Journals" "C:\\users\\$(whoami)" <<'PY'
import os, sys, zlib
journals, user = sys.argv[1], sys.argv[2]
line = lambda payload: payload + "\t%08x\n" % zlib.crc32(payload.encode())
escaped = lambda text: text.replace("\\", "\\\\")
folder = user + "\\AppData\\Local\\Programs\\Varnholt"
name = 14695981039346656037
for c in folder.upper():
    name = ((name ^ ord(c)) * 1099511628211) % (1 << 64)
os.makedirs(journals, exist_ok=True)
path = os.path.join(journals, "%016x.journal" % name)
with open(path, "w", newline="") as journal:
    journal.write(line("Varnholt journal 3\t" + escaped(folder)) + line("F\t" + escaped(user + "\\outside-profile.txt")))
print(path)
PY
)
# The logs of the runs so far (Wine's temporary folder is one of the two).
logs_so_far() { cat "$user_dir"/AppData/Local/Temp/Install_*.log "$user_dir"/Temp/Install_*.log 2>/dev/null || true; }
log_lines_before=$(logs_so_far | wc -l)
failed_status=0
timeout 900 /usr/lib/wine/wine "$multi/damaged.exe" /InstallSlience true </dev/null >/dev/null 2>&1 || failed_status=$?
echo "smoke: damaged upgrade exited with $failed_status after $(( $(date +%s) - start )) s"
earlier_whole() {
  (cd "$multi/tree" && find . -type f) | while read -r f; do
    [ "$(cat "$install_dir/$f")" = "earlier $f" ] || { echo "smoke: not taken back: $f"; return 1; }
  done
}
check "failed upgrade: exit code 2" '[ "$failed_status" -eq 2 ]'
check "failed upgrade: every earlier file taken back" 'earlier_whole'
check "failed upgrade: no journal or temporary left" \
  '[ -z "$(find "$install_dir" "$WINEPREFIX/drive_c/ProgramData/Varnholt Journals" -name install.journal -o -name "*.journal" -o -name "~vh*" 2>/dev/null)" ]'
check "planted journal: the file outside it names stays" '[ "$(cat "$user_dir/outside.txt")" = mine ]'
check "profile journal: the file outside it names stays" '[ "$(cat "$user_dir/outside-profile.txt")" = mine ]'
check "profile journal: set aside, logged" \
  '[ ! -e "$profile_journal" ] && logs_so_far | tail -n +$((log_lines_before + 1)) | grep "is never acted on again" >/dev/null'
rm -f "$profile_journal"

# The window road.
demo=$root/build/x86_64/tests/qvoinstaller/install_window_demo.exe
[ -f "$demo" ] || { echo "smoke: FAIL - $demo not built"; fail=1; }
# The accent green of the enabled install button and of the start button, read from the screenshots.
pixel() { convert "$1" -format "%[hex:p{$2}]" info: 2>/dev/null; }
# Wine's drive Z: is the Linux root.
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
# One walk per UI language, chosen through the settings file the installer reads.
for lang in en zh-CN zh-TW; do
  [ -f "$demo" ] || break
  shots=$root/build/i686/screenshots/$lang
  mkdir -p "$shots" "$user_dir/AppData/Local/Varnholt"
  rm -f "$shots"/*.bmp
  rm -rf "$install_dir"
  /usr/lib/wine/wine64 reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true
  printf '[Frontend]\r\nLanguage=%s\r\n' "$lang" > "$user_dir/AppData/Local/Varnholt/cfg.ini"
  window_status=0
  timeout 900 /usr/lib/wine/wine64 "$demo" "$(windows_path "$exe")" "$(windows_path "$shots")" </dev/null >"$shots/demo.txt" 2>&1 \
    || window_status=$?
  sed "s/^/smoke: [$lang] /" "$shots/demo.txt"
  echo "smoke: [$lang] window road ended with $window_status after $(( $(date +%s) - start )) s"
  check "window road $lang: demo walk and installer exit 0" '[ "$window_status" -eq 0 ]'
  check "window road $lang: Varnholt.exe installed" '[ -f "$install_dir/Varnholt.exe" ]'
  check "window road $lang: started in that language" \
    '[ "$(cat "$user_dir"/AppData/Local/Temp/Install_*.log "$user_dir"/Temp/Install_*.log 2>/dev/null | grep -o "\[InstallFlow\] language=[A-Za-z-]*" | tail -n 1)" = "[InstallFlow] language=$lang" ]'
  check "window road $lang: install page pixel" '[ "$(pixel "$shots/1-install.bmp" 70,350)" = 1FC880 ]'
  check "window road $lang: completion page pixel" '[ "$(pixel "$shots/3-complete.bmp" 190,350)" = 1FC880 ]'
  check "window road $lang: product key written" '/usr/lib/wine/wine64 reg query "HKCU\\Software\\Varnholt" /v InstallPath </dev/null 2>/dev/null | grep -q Programs'
done
rm -f "$user_dir/AppData/Local/Varnholt/cfg.ini"
echo "smoke: $([ $fail -eq 0 ] && echo passed || echo failed) in $(( $(date +%s) - start )) s"
exit $fail
