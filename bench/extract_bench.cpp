// Runs the payload extraction once on one archive, for payload-bench.sh, which times the whole
// process and samples its memory from outside.
// Usage: extract_bench <archive> <destination> [memory|file|decode [threads]]
//   memory: the archive file is mapped into memory (as the program file with its payload resource is:
//           mapped, not private memory) and extracted through a memory stream.
//   file:   the archive is read through the SDK's file stream.
//   decode: the extraction's decoding alone (its memory handling, CRC checks and decoder threads;
//           `threads` decoders, default 1 on this thread) and nothing written. The destination is
//           not used.
// Prints one line of key=value pairs; exit code 0 only when the run returned 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "un7z.h"
#include "un7z_internal.h"

extern "C" {
#include <7zFile.h>
}

namespace {
double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench <archive> <destination> [memory|file|decode [threads]]\n");
    return 2;
  }
  const std::wstring archive = argv[1], destination = argv[2];
  const std::wstring mode = argc < 4 ? L"memory" : argv[3];
  LARGE_INTEGER start, end;

  if (mode == L"decode") {
    const unsigned threads = argc > 4 ? static_cast<unsigned>(_wtoi(argv[4])) : 1;
    CFileInStream stream;
    FileInStream_CreateVTable(&stream);
    if (InFile_OpenW(&stream.file, archive.c_str()) != 0) return 2;
    QueryPerformanceCounter(&start);
    const int result = un7z_bench::DecodeAll(&stream.vt, threads);
    QueryPerformanceCounter(&end);
    File_Close(&stream.file);
    printf("result=%d threads=%u seconds=%.3f\n", result, threads, Seconds(start, end));
    return result == 0 ? 0 : 1;
  }

  const bool fromMemory = mode == L"memory";
  CreateDirectoryW(destination.c_str(), nullptr);
  HANDLE file = INVALID_HANDLE_VALUE, mapping = nullptr;
  const void* view = nullptr;
  LARGE_INTEGER size = {};
  if (fromMemory) {
    file = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) return 2;
    mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (!view) return 2;
  }

  size_t files = 0;
  ExtractCallbacks callbacks;
  callbacks.onFile = [&files](const std::wstring&) { ++files; };
  QueryPerformanceCounter(&start);
  const int result =
      fromMemory ? Extract7zMemoryToDirectory(view, static_cast<size_t>(size.QuadPart), destination,
                                              callbacks)
                 : Extract7zFileToDirectory(archive, destination, callbacks);
  QueryPerformanceCounter(&end);
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  printf("result=%d files=%zu seconds=%.3f\n", result, files, Seconds(start, end));
  return result == 0 ? 0 : 1;
}
