#!/usr/bin/env bash
# Throughput and peak memory of the payload extraction against native 7-Zip.
# Builds a ~100 MB mixed payload under /tmp (source text, Windows PE binaries for the BCJ2 filter,
# incompressible data), packs it the way the installer's payload is packed (LZMA2 + BCJ2), then
# times `7zz x -mmt1` and extract_bench.exe under wine64 (memory and file stream) on the same archive.
# Usage: bench/payload-bench.sh [build folder, default build/x86_64]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/x86_64}" && pwd)
bench_exe="$build/bench/extract_bench.exe"
[ -f "$bench_exe" ] || { echo "build extract_bench first (cmake --build $build --target extract_bench)" >&2; exit 1; }
work=/tmp/varnholt-payload-bench
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}" WINEDEBUG=-all
wine=/usr/lib/wine/wine64

if [ ! -f "$work/payload.7z" ]; then
  rm -rf "$work"; mkdir -p "$work/tree/text" "$work/tree/bin" "$work/tree/packed"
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
  (cd "$work/tree" && 7zz a -t7z -m0=LZMA2 -mf=BCJ2 "$work/payload.7z" . -bso0 -bsp0)
fi
unpacked_mb=$(du -sm "$work/tree" | cut -f1)
archive_mb=$(( $(stat -c %s "$work/payload.7z") / 1048576 ))
echo "payload: ${unpacked_mb} MB unpacked, ${archive_mb} MB archive ($(7zz l -slt "$work/payload.7z" | grep -m1 '^Method' | cut -d' ' -f3-))"

best() { sort -n | head -1; }
native_times=()
for run in 1 2 3; do
  rm -rf "$work/native"; sync
  start=$(date +%s.%N)
  7zz x -mmt1 -y -bso0 -bsp0 -o"$work/native" "$work/payload.7z"
  native_times+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
native=$(printf '%s\n' "${native_times[@]}" | best)
test_times=()
for run in 1 2 3; do
  start=$(date +%s.%N)
  7zz t -mmt1 -bso0 -bsp0 "$work/payload.7z"
  test_times+=("$(echo "$(date +%s.%N) - $start" | bc)")
done
native_test=$(printf '%s\n' "${test_times[@]}" | best)

# Keep one wineserver for the runs so they measure extraction, not Wine start-up.
/usr/lib/wine/wineserver -p 60 </dev/null >/dev/null 2>&1 &
winpath() { echo "Z:${1//\//\\}"; }
decode_times=()
for run in 1 2 3; do
  line=$("$wine" "$bench_exe" "$(winpath "$work/payload.7z")" "$(winpath "$work/unused")" decode </dev/null 2>/dev/null | tr -d '\r')
  decode_times+=("$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')")
done
decode=$(printf '%s\n' "${decode_times[@]}" | best)
echo "decoding only (no files written): native 7zz t -mmt1 ${native_test}s, ours ${decode}s," \
     "ratio $(echo "scale=3; $native_test / $decode" | bc)"
for mode in memory file; do
  times=(); line=""
  for run in 1 2 3; do
    rm -rf "$work/ours"; sync
    line=$("$wine" "$bench_exe" "$(winpath "$work/payload.7z")" "$(winpath "$work/ours")" $mode </dev/null 2>/dev/null | tr -d '\r')
    times+=("$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')")
  done
  ours=$(printf '%s\n' "${times[@]}" | best)
  diff -r -q "$work/native" "$work/ours" >/dev/null || { echo "$mode: extracted tree differs from 7zz's" >&2; exit 1; }
  ratio=$(echo "scale=3; $native / $ours" | bc)
  # Wine's private-bytes counter leaves out large heap blocks; the working-set peak includes them.
  peak=$(echo "$line" | sed -n 's/.*peak_working_set_mb=\([0-9.]*\).*/\1/p')
  folder=$(echo "$line" | sed -n 's/.*largest_folder_mb=\([0-9.]*\).*/\1/p')
  budget=$(echo "$archive_mb + $folder + 32" | bc)
  echo "$mode: native ${native}s, ours ${ours}s, throughput ratio ${ratio} (goal >= 0.85);" \
       "peak working set ${peak} MB, budget ${budget} MB (archive + largest folder ${folder} MB + 32 MB)"
  echo "  last run: $line"
done
