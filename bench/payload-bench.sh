#!/usr/bin/env bash
# Speed and peak memory of the payload extraction against native 7-Zip, and of a whole silent
# install against extraction alone.
#
# Builds a ~100 MB mixed payload under /tmp (the staged product, source text, Windows PE binaries for
# the BCJ2 filter, incompressible data) and packs it with resources/make_payload.py, exactly as the
# installer's payload is packed. Every contender is timed as a whole process on that same archive,
# several runs interleaved so that a burst of load on the machine hits all of them alike:
#   native     7zz x -mmt1                                  (Linux, one thread)
#   file       extract_bench.exe file    under wine64      (the archive read through a file stream)
#   memory     extract_bench.exe memory  under wine64      (the archive read into memory first)
#   test       7zz t -mmt1              \  decoding alone, nothing written
#   decode     extract_bench.exe decode /
#   install    VarnholtSetupBench.exe /InstallSlience true (the installer carrying this payload)
# Times are wall-clock seconds of the whole process (/usr/bin/time), peaks the maximum resident set
# of that process. Ratios compare medians: native / ours (goal >= 0.85 for extraction) and
# install / file extraction (goal <= 1.15).
# Usage: bench/payload-bench.sh [build folder, default build/x86_64] [runs, default 5]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/x86_64}" && pwd)
runs=${2:-5}
work=/tmp/varnholt-payload-bench
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all

stage="$build/resources/payload"
[ -d "$stage" ] || { echo "build the product first (scripts/build.sh x86_64)" >&2; exit 1; }

if [ ! -f "$work/APP.7Z" ]; then
  rm -rf "$work/tree" "$work/payload.7z"; mkdir -p "$work/tree/text" "$work/tree/bin" "$work/tree/packed"
  # The product itself, so that the silent install finds what its scripts start.
  cp -a "$stage/." "$work/tree/"
  # ~40 MB of text: real C headers (32 MB), topped up with generated prose.
  python3 - /usr/share/mingw-w64/include "$work/tree/text" <<'PY'
import os, random, shutil, sys
source, target = sys.argv[1], sys.argv[2]
total = 0
for folder, _, names in sorted(os.walk(source)):
    for name in sorted(names):
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        if total + size > 32 * 1024 * 1024:
            continue
        dest = os.path.join(target, "headers", os.path.relpath(path, source))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copyfile(path, dest)
        total += size
random.seed(1)
words = ["install", "payload", "runtime", "folder", "window", "registry", "service", "shortcut", "script",
         "engine", "progress", "language", "version", "update", "product", "desktop", "archive", "stream"]
os.makedirs(os.path.join(target, "generated"), exist_ok=True)
for i in range(2):
    with open(os.path.join(target, "generated", f"chapter{i}.txt"), "w") as f:
        f.write("\n".join(" ".join(random.choice(words) for _ in range(12)) for _ in range(50000)))
PY
  # ~30 MB of x86-64 PE code (Wine's own DLLs).
  total=0
  for f in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/*.dll; do
    size=$(stat -c %s "$f"); [ $((total + size)) -gt $((30 * 1024 * 1024)) ] && continue
    cp "$f" "$work/tree/bin/"; total=$((total + size))
  done
  # ~30 MB that does not compress (as images and archives inside a payload).
  for i in 1 2 3; do head -c $((10 * 1024 * 1024)) /dev/urandom > "$work/tree/packed/blob$i.bin"; done
  python3 "$here/resources/make_payload.py" "$work/tree" "$work/APP.7Z.tmp"
  mv "$work/APP.7Z.tmp" "$work/APP.7Z"
fi
# The same archive with its first two bytes in order, for 7zz and the file and memory streams.
python3 - "$work/APP.7Z" "$work/payload.7z" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0], data[1] = data[1], data[0]
open(sys.argv[2], "wb").write(data)
PY

cmake -S "$here" -B "$build" -DVARNHOLT_BENCH_PAYLOAD="$work/APP.7Z" >/dev/null
cmake --build "$build" --target extract_bench VarnholtSetupBench >/dev/null
bench_exe="$build/bench/extract_bench.exe"
setup_exe="$build/bench/VarnholtSetupBench.exe"

unpacked_mb=$(du -sm "$work/tree" | cut -f1)
listing=$(7zz l -slt "$work/payload.7z")
echo "payload: ${unpacked_mb} MB unpacked in $(find "$work/tree" -type f | wc -l) files," \
     "$(( $(stat -c %s "$work/payload.7z") / 1048576 )) MB archive," \
     "$(echo "$listing" | sed -n 's/^Blocks = //p') solid blocks," \
     "method $(echo "$listing" | grep -m1 '^Method' | cut -d' ' -f3-)"
echo "installer: $(( $(stat -c %s "$setup_exe") / 1024 )) KB with the payload; machine: $(nproc) cores, load$(uptime | sed 's/.*load average//')"

# The extraction runs use the build's test prefix; the silent install gets a prefix of its own,
# copied once from it, so that what the installer registers never reaches the tests' prefix.
test_prefix="$build/wineprefix"
install_prefix="$work/prefix"
[ -f "$install_prefix/.varnholt-ready" ] || { rm -rf "$install_prefix"; cp -a "$test_prefix" "$install_prefix"; }
install_dir="$install_prefix/drive_c/users/$(whoami)/AppData/Local/Programs/Varnholt"
WINEPREFIX="$test_prefix" /usr/lib/wine/wineserver -p 600 </dev/null >/dev/null 2>&1 &
WINEPREFIX="$install_prefix" /usr/lib/wine/wineserver -p 600 </dev/null >/dev/null 2>&1 &
winpath() { echo "Z:${1//\//\\}"; }

declare -A times peaks
timed() {  # name, command...: appends the run's seconds and peak MB
  local name=$1; shift
  local out status=0
  /usr/bin/time -o "$work/time.txt" -f "%e %M" "$@" </dev/null >"$work/$name.out" 2>/dev/null || status=$?
  [ "$status" -eq 0 ] || { echo "$name exited with $status: $(tr -d '\r' < "$work/$name.out" | head -3)" >&2; exit 1; }
  out=$(tail -1 "$work/time.txt")
  times[$name]+="${out%% *} "
  peaks[$name]+="$(( ${out##* } / 1024 )) "
}
reset_install() {
  rm -rf "$install_dir"
  WINEPREFIX="$install_prefix" "$wine" reg delete 'HKCU\Software\Varnholt' /f </dev/null >/dev/null 2>&1 || true
}

for run in $(seq 1 "$runs"); do
  rm -rf "$work/native"; sync
  timed native 7zz x -mmt1 -y -bso0 -bsp0 -o"$work/native" "$work/payload.7z"
  for mode in file memory; do
    rm -rf "$work/ours-$mode"; sync
    WINEPREFIX="$test_prefix" timed "$mode" "$wine" "$bench_exe" "$(winpath "$work/payload.7z")" \
      "$(winpath "$work/ours-$mode")" "$mode"
  done
  timed test 7zz t -mmt1 -bso0 -bsp0 "$work/payload.7z"
  WINEPREFIX="$test_prefix" timed decode "$wine" "$bench_exe" "$(winpath "$work/payload.7z")" \
    "$(winpath "$work/unused")" decode
  reset_install; sync
  WINEPREFIX="$install_prefix" timed install "$wine" "$setup_exe" /InstallSlience true
  echo "run $run done"
done
for mode in ours-file ours-memory; do
  diff -r -q "$work/native" "$work/$mode" >/dev/null || { echo "$mode: extracted tree differs from 7zz's" >&2; exit 1; }
done
diff -r -q "$work/tree" "$install_dir" >/dev/null ||
  echo "note: the installed tree differs from the payload (the product writes files of its own when started):" \
       "$(diff -r -q "$work/tree" "$install_dir" | head -3 | tr '\n' ' ')"

stats() {  # "a b c" -> "median min max"
  tr ' ' '\n' | grep -v '^$' | sort -n | awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.2f %.2f %.2f", m, v[1], v[NR]}'
}
median() { stats | cut -d' ' -f1; }
echo
printf '%-8s %8s %8s %8s %10s   %s\n' contender median min max "peak MB" "all runs (s)"
for name in native file memory test decode install; do
  read -r med lo hi <<<"$(echo "${times[$name]}" | stats)"
  printf '%-8s %8s %8s %8s %10s   %s\n' "$name" "$med" "$lo" "$hi" "$(echo "${peaks[$name]}" | stats | cut -d' ' -f3)" "${times[$name]}"
done
ratio() { echo "scale=3; $1 / $2" | bc; }
native=$(echo "${times[native]}" | median)
echo
echo "extraction, native / ours (goal >= 0.85): file $(ratio "$native" "$(echo "${times[file]}" | median)")," \
     "memory $(ratio "$native" "$(echo "${times[memory]}" | median)")"
echo "decoding alone, native / ours: $(ratio "$(echo "${times[test]}" | median)" "$(echo "${times[decode]}" | median)")"
echo "silent install / file extraction (goal <= 1.15): $(ratio "$(echo "${times[install]}" | median)" "$(echo "${times[file]}" | median)")"
echo "peak resident MB of the install (goal <= 64): $(echo "${peaks[install]}" | stats)  (median min max)"
