// Seams of the payload extraction for its tests. Production code never changes them; a test sets
// one before a run and puts it back after (the run's writer threads read it while the run lasts).
#pragma once

#include <windows.h>

extern "C" {
#include <7zTypes.h>
}

namespace un7z_seams {
// Writes one piece (at most 4 MiB) of an entry's bytes to its created file: WriteFile.
using WriteFileFn = BOOL(WINAPI*)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped);
extern WriteFileFn writeFile;
}  // namespace un7z_seams

// The extraction's decoding alone, for the bench: every block of the archive decoded as a run decodes
// it (its memory, its CRC checks, `threads` decoders; 1 decodes on the caller's thread) and nothing
// written. Returns SZ_OK or the first failure.
namespace un7z_bench {
int DecodeAll(ISeekInStreamPtr input, unsigned threads);
}  // namespace un7z_bench
