#!/bin/sh
# Seeds of the payload fuzz run: small 7z archives in the shapes the product's payload uses
# (LZMA2 with the BCJ2 filter over a program, LZMA, a folder tree, an empty file).
# Usage: make_fuzz_seeds.sh <output folder> <a small .exe>
set -eu
out=$1
exe=$2
rm -rf "$out" && mkdir -p "$out/tree/sub"
printf 'greeting=hello\r\n' > "$out/tree/a.ini"
printf '' > "$out/tree/sub/empty.txt"
head -c 3000 /dev/zero | tr '\0' 'x' > "$out/tree/sub/x.txt"
cp "$exe" "$out/tree/tool.exe"
(cd "$out/tree" && 7zz a -bd -t7z -mf=BCJ2 -m0=LZMA2 -mx=1 ../bcj2.7z . >/dev/null)
(cd "$out/tree" && 7zz a -bd -t7z -m0=LZMA -mx=1 ../lzma.7z a.ini sub >/dev/null)
rm -rf "$out/tree"
