#!/usr/bin/env bash
# Builds the 7z fixtures of the payload tests: a small tree (an .exe for the BCJ2 filter, nested and
# empty folders, an empty file, non-ASCII names), packed with LZMA2 + BCJ2; the same archive with
# its first two bytes exchanged as the program's payload resource stores it; a stored (uncompressed,
# plain-header) archive whose data bytes the tests can corrupt; and a plain-header archive with a
# placeholder name that the tests overwrite with escaping names; and a tree of many small files in
# folders, with one file larger than the block limit, packed in solid blocks of at most 32 KB, with
# the archive's entry order listed beside it.
# Usage: make_payload_fixtures.sh <output folder> <any Windows .exe>
set -euo pipefail
out=$1
exe=$2
export LC_ALL=C.UTF-8
rm -rf "$out"
mkdir -p "$out/tree/bin" "$out/tree/a/b/c" "$out/tree/données" "$out/tree/emptydir" "$out/names" \
         "$out/store" "$out/blocks" "$out/twice"
cp "$exe" "$out/tree/bin/tool.exe"
python3 - "$out/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
words = ["install", "payload", "varnholt", "archive", "folder", "entry", "stream", "decoder"]
with open(os.path.join(root, "readme.txt"), "w") as f:
    for i in range(4000):
        f.write(" ".join(random.choice(words) for _ in range(12)) + "\n")
with open(os.path.join(root, "bin", "data.bin"), "wb") as f:
    f.write(bytes(random.getrandbits(8) for _ in range(70000)))
open(os.path.join(root, "empty.dat"), "wb").close()
with open(os.path.join(root, "a", "b", "c", "deep.txt"), "w") as f:
    f.write("three levels down\n")
with open(os.path.join(root, "données", "naïve.txt"), "w", encoding="utf-8") as f:
    f.write("accents\n")
with open(os.path.join(root, "中文.txt"), "w", encoding="utf-8") as f:
    f.write("中文内容\n")
PY
(cd "$out/tree" && 7zz a -t7z -m0=LZMA2 -mf=BCJ2 "$out/payload.7z" . -bso0 -bsp0)
# The tests rely on the filter really being used.
7zz l -slt "$out/payload.7z" | grep -q 'BCJ2' || { echo "payload.7z was not built with BCJ2" >&2; exit 1; }
python3 - "$out/payload.7z" "$out/payload_swapped.7z" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0], data[1] = data[1], data[0]
open(sys.argv[2], "wb").write(data)
PY
: > "$out/empty.bin"

printf 'stored text that the corruption tests flip\n%.0s' $(seq 1 40) > "$out/store/stored.txt"
(cd "$out/store" && 7zz a -t7z -m0=Copy -mhc=off "$out/stored.7z" stored.txt -bso0 -bsp0)

printf 'kept\n' > "$out/names/keep.txt"
printf 'escaped\n' > "$out/names/placeholder_name.txt"
(cd "$out/names" && 7zz a -t7z -m0=Copy -mhc=off "$out/names.7z" keep.txt placeholder_name.txt -bso0 -bsp0)

python3 - "$out/blocks" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(11)
words = ["block", "solid", "writer", "decoder", "entry", "order", "folder", "payload", "stream"]
# gamma holds more files than an upgrade keeps beside themselves, the others fewer.
for folder, files in (("alpha", 24), ("beta/inner", 24), ("gamma", 40)):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    for i in range(files):
        with open(os.path.join(root, folder, f"part{i:02d}.txt"), "w") as f:
            for _ in range(random.randint(20, 160)):
                f.write(" ".join(random.choice(words) for _ in range(10)) + "\n")
with open(os.path.join(root, "beta", "large.txt"), "w") as f:
    for i in range(6000):
        f.write(f"line {i} " + " ".join(random.choice(words) for _ in range(8)) + "\n")
open(os.path.join(root, "gamma", "zero.txt"), "w").close()
PY
(cd "$out/blocks" && 7zz a -t7z -m0=LZMA2 -ms=32k "$out/blocks.7z" . -bso0 -bsp0)
blocks=$(7zz l -slt "$out/blocks.7z" | sed -n 's/^Blocks = //p')
[ "$blocks" -ge 10 ] || { echo "blocks.7z has only $blocks blocks" >&2; exit 1; }
# Files only, in archive order, with Windows separators.
7zz l -slt "$out/blocks.7z" |
  awk '/^----------/{entries=1} entries && /^Path = /{p=substr($0,8)} entries && /^Attributes = [^D]/{print p}' |
  tr '/' '\\' \
  > "$out/blocks.order"
# The same archive with the packed data of its middle block damaged, and the archive-order index
# (in blocks.order) of that block's first file. Blocks are stored one after the other behind the
# 32-byte start header; a block's packed size is listed with its first file.
7zz l -slt "$out/blocks.7z" | python3 -c '
import sys
entries, cur = [], {}
started = False
for line in sys.stdin:
    line = line.rstrip("\n")
    if line.startswith("----------"):
        started = True
    if not started or " = " not in line:
        continue
    key, value = line.split(" = ", 1)
    if key == "Path":
        cur = {"Path": value}
        entries.append(cur)
    else:
        cur[key] = value
files = [e for e in entries if not e.get("Attributes", "").startswith("D")]
blocks = {}
for index, e in enumerate(files):
    if e.get("Block", "") != "" and e["Block"] not in blocks:
        blocks[e["Block"]] = (index, int(e.get("Packed Size") or 0))
order = sorted(blocks, key=int)
middle = order[len(order) // 2]
offset = 32 + sum(blocks[b][1] for b in order if int(b) < int(middle))
size = blocks[middle][1]
data = bytearray(open(sys.argv[1], "rb").read())
for at in range(offset + size // 4, offset + size - 8, 61):
    data[at] ^= 0x5A
open(sys.argv[2], "wb").write(data)
open(sys.argv[3], "w").write(str(blocks[middle][0]) + "\n")
' "$out/blocks.7z" "$out/blocks_bad.7z" "$out/blocks_bad.first"

# Names used by more than one entry (as 7zz rn leaves them): "dup.txt" three times (the third as
# "DUP.TXT"), "f05.txt" renamed to the later "f25.txt" and "f10.txt" to "f11.txt." (Win32 drops the
# trailing dot), among 30 files, each in a block of its own. The entry order is listed beside it;
# extracted, each name holds its last entry's bytes.
(cd "$out/twice" &&
  for i in $(seq -w 1 30); do echo "file $i" > "f$i.txt"; done &&
  echo first > dup.txt && echo second > dup_b.txt && echo third > dup_c.txt &&
  7zz a -t7z -m0=LZMA2 -ms=off "$out/twice.7z" . -bso0 -bsp0 &&
  7zz rn "$out/twice.7z" dup_b.txt dup.txt dup_c.txt DUP.TXT f05.txt f25.txt f10.txt f11.txt. -bso0 -bsp0)
7zz l -slt "$out/twice.7z" | awk '/^----------/{entries=1} entries && /^Path = /{print substr($0,8)}' \
  > "$out/twice.order"
