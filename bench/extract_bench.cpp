// Times Extract7zToDirectory on one archive and reports the process's peak memory, for
// payload-bench.sh. Usage: extract_bench <archive> <destination> [memory|file]
//   memory: the archive is read into one heap block first (as the payload resource is), then
//           extracted through MemInStream; the read is not timed.
//   file:   the archive is read through the SDK's file stream.
//   decode: decodes every folder with the SDK and writes nothing (the decoder's share of the time).
// Prints one line of key=value pairs.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <7z.h>
#include <7zAlloc.h>
#include <7zCrc.h>
#include <7zFile.h>
}

#include "un7z.h"

namespace {
// Opens the archive with the SDK alone. Returns the largest unpacked folder (the one block the
// decoder holds in memory at a time); with `decodeAll`, also decodes every folder without writing
// anything and reports the time that took, to separate decoding from file-system cost.
UInt64 LargestFolder(const std::wstring& archive, bool decodeAll = false,
                     double* decodeSeconds = nullptr) {
  CFileInStream stream;
  FileInStream_CreateVTable(&stream);
  if (InFile_OpenW(&stream.file, archive.c_str()) != 0) return 0;
  static Byte buffer[1 << 14];
  CLookToRead2 look;
  LookToRead2_CreateVTable(&look, True);
  look.buf = buffer;
  look.bufSize = sizeof buffer;
  look.realStream = &stream.vt;
  LookToRead2_INIT(&look);
  const ISzAlloc alloc = {SzAlloc, SzFree};
  CSzArEx db;
  SzArEx_Init(&db);
  CrcGenerateTable();
  UInt64 largest = 0;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (SzArEx_Open(&db, &look.vt, &alloc, &alloc) == SZ_OK) {
    for (UInt32 i = 0; i < db.db.NumFolders; ++i) {
      UInt64 size = SzAr_GetFolderUnpackSize(&db.db, i);
      if (size > largest) largest = size;
    }
    UInt32 block = 0xFFFFFFFF;
    Byte* out = nullptr;
    size_t outSize = 0;
    for (UInt32 i = 0; decodeAll && i < db.NumFiles; ++i) {
      size_t offset = 0, processed = 0;
      if (!SzArEx_IsDir(&db, i) && SzArEx_Extract(&db, &look.vt, i, &block, &out, &outSize, &offset,
                                                  &processed, &alloc, &alloc) != SZ_OK)
        break;
    }
    ISzAlloc_Free(&alloc, out);
  }
  QueryPerformanceCounter(&end);
  if (decodeSeconds)
    *decodeSeconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
  SzArEx_Free(&db, &alloc);
  File_Close(&stream.file);
  return largest;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench <archive> <destination> [memory|file|decode]\n");
    return 2;
  }
  const std::wstring archive = argv[1], destination = argv[2];
  const std::wstring mode = argc < 4 ? L"memory" : argv[3];
  if (mode == L"decode") {
    double seconds = 0;
    UInt64 folder = LargestFolder(archive, true, &seconds);
    printf("result=0 files=0 seconds=%.3f largest_folder_mb=%.1f\n", seconds, folder / 1048576.0);
    return 0;
  }
  const bool fromMemory = mode == L"memory";
  const UInt64 folder = LargestFolder(archive);
  CreateDirectoryW(destination.c_str(), nullptr);

  std::vector<Byte> data;
  if (fromMemory) {
    HANDLE file = CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER size = {};
    GetFileSizeEx(file, &size);
    data.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    for (size_t at = 0; at < data.size(); at += read)
      if (!ReadFile(file, data.data() + at,
                    static_cast<DWORD>(std::min<size_t>(data.size() - at, 1 << 24)), &read,
                    nullptr) ||
          read == 0)
        break;
    CloseHandle(file);
  }

  size_t files = 0;
  ExtractCallbacks callbacks;
  callbacks.onFile = [&files](const std::wstring&) { ++files; };
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int result =
      fromMemory ? Extract7zMemoryToDirectory(data.data(), data.size(), destination, callbacks)
                 : Extract7zFileToDirectory(archive, destination, callbacks);
  QueryPerformanceCounter(&end);

  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  printf(
      "result=%d files=%zu seconds=%.3f peak_private_mb=%.1f peak_working_set_mb=%.1f "
      "largest_folder_mb=%.1f\n",
      result, files, double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart),
      counters.PeakPagefileUsage / 1048576.0, counters.PeakWorkingSetSize / 1048576.0,
      folder / 1048576.0);
  return result == 0 ? 0 : 1;
}
