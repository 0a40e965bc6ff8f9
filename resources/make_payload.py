#!/usr/bin/env python3
"""Packs the staged product folder into the installer's payload: a 7z archive (LZMA2, BCJ2 for
executables) whose first two bytes are exchanged, as the installer expects its "APP.7Z" resource.
Solid blocks are limited to 16 MB: the installer decodes one block while it writes the files of the
previous one, and holds at most two blocks in memory (the archive grows by a fraction of a percent)."""
import os
import subprocess
import sys
import tempfile


def main() -> int:
    stage, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        archive = os.path.join(tmp, "app.7z")
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=LZMA2", "-mf=BCJ2", "-mx=7", "-ms=16m",
                        archive, "."], cwd=stage, check=True)
        data = bytearray(open(archive, "rb").read())
    data[0], data[1] = data[1], data[0]
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
