#!/usr/bin/env python3
"""Packs the staged product folder into the installer's payload: a 7z archive (LZMA2; executables
with 7-Zip's own x86 branch filter) whose first two bytes are exchanged, as the installer expects
its "APP.7Z" resource.

Usage: make_payload.py STAGE OUT [BLOCK_SIZE]

Solid blocks are limited to BLOCK_SIZE (7-Zip's -ms syntax, default 8m): the installer decodes
whole blocks, several at once on the machine's spare cores, while it writes the files of the blocks
before. The decoded blocks alive at a time (decoding, decoded, or being written) share a budget of
48 MB, so 8 MB blocks let five be held at once, and the first files are written once the first
block is decoded. Against 16 MB blocks that costs about 1% in size and saves a sixth to a
fifth of the extraction time of a payload of 100 MB; 4 MB blocks cost 1-3% and save no more.

The filter is left to 7-Zip, which gives executables (found by their contents) blocks of their own
with the x86 filter and packs everything else with LZMA2 alone. Naming BCJ2 (-mf=BCJ2) would put
every block, text and images too, through that four-stream filter: 0.15-0.4% smaller, but each
block then needs three decoders and their buffers, and the installer's extraction took 5-7% longer."""
import os
import subprocess
import sys
import tempfile


def main() -> int:
    stage, out = sys.argv[1], sys.argv[2]
    block_size = sys.argv[3] if len(sys.argv) > 3 else "8m"
    with tempfile.TemporaryDirectory() as tmp:
        archive = os.path.join(tmp, "app.7z")
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=LZMA2", "-mx=7",
                        f"-ms={block_size}", archive, "."], cwd=stage, check=True)
        data = bytearray(open(archive, "rb").read())
    data[0], data[1] = data[1], data[0]
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
