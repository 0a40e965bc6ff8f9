// Runs the payload extraction once on one archive, for payload-bench.sh, which times the whole
// process and samples its memory from outside.
// Usage: extract_bench <archive> <destination> [memory|file|run|runback|decode [threads]]
//        extract_bench <list> <destination> floor|upgradefloor [threads]
//   memory: the archive file is mapped into memory (as the program file with its payload resource is:
//           mapped, not private memory) and extracted through a memory stream.
//   file:   the archive is read through the SDK's file stream.
//   run:    as memory, inside an installation run over the destination (begun before the timed
//           extraction, committed after it): what the run's notes, held folders and checks cost
//           the extraction, over a destination that is empty or holds an earlier installation.
//   runback: as run, and the run is then taken back (a failed upgrade's rollback: end=).
//   decode: the extraction's decoding alone (its memory handling, CRC checks and decoder threads;
//           `threads` decoders, default 1 on this thread) and nothing written. The destination is
//           not used.
//   floor:  what Wine takes to create and write the files alone: the files named in <list> (UTF-8
//           lines "<size> <relative path>") written with zero bytes of their sizes, time stamped and
//           closed as the extraction does, by `threads` threads (default 2) in no particular order.
//           Nothing is decoded.
//   upgradefloor: the same over the files a floor run left in <destination>, as an upgrade with a
//           rollback does it: each moved aside to a kept name in a holding folder of its folder
//           first, then written anew; the kept files and holding folders deleted at the end.
// Prints one line of key=value pairs; exit code 0 only when the run returned 0.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rollback.h"
#include "strconv.h"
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

struct ListedFile {
  std::wstring path;
  size_t size;
};

// Runs `work` on `threads` threads, this one among them.
template <typename Work>
void OnThreads(unsigned threads, Work work) {
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

// Creates `file` anew with zero bytes of its size, time stamped and closed as the extraction does.
bool WriteZeros(const ListedFile& file, const std::vector<char>& zeros) {
  const FILETIME stamp = {0x5A5A0000u, 0x01D80000u};
  HANDLE handle = CreateFileW(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = (!file.size || WriteFile(handle, zeros.data(), static_cast<DWORD>(file.size),
                                           &written, nullptr)) &&
                  written == file.size && SetFileTime(handle, nullptr, nullptr, &stamp);
  return CloseHandle(handle) && ok;
}

// The floor mode: 0 when every file was written. With `overEarlier` the files are there already,
// as an upgrade finds them: each is moved aside to a kept name in a holding folder of its folder,
// written anew, and the kept files are deleted at the end, by the same threads; the two stages'
// times are printed.
int WriteFloor(const std::wstring& listPath, const std::wstring& destination, unsigned threads,
               bool overEarlier) {
  std::vector<ListedFile> files;
  std::set<std::wstring> folders;
  std::ifstream list(listPath.c_str());
  size_t largest = 0;
  for (std::string line; std::getline(list, line);) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    ListedFile file{destination + L"\\" + Utf8ToWide(line.substr(space + 1)),
              static_cast<size_t>(std::stoull(line.substr(0, space)))};
    for (wchar_t& c : file.path)
      if (c == L'/') c = L'\\';
    for (size_t at = file.path.find(L'\\', destination.size() + 1); at != std::wstring::npos;
         at = file.path.find(L'\\', at + 1))
      folders.insert(file.path.substr(0, at));
    if (file.size > largest) largest = file.size;
    files.push_back(std::move(file));
  }
  if (files.empty()) return 1;
  for (const std::wstring& folder : folders) CreateDirectoryW(folder.c_str(), nullptr);
  const std::vector<char> zeros(largest ? largest : 1);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  // Each folder's files are kept in a holding folder of its own, as the installation keeps a
  // folder's many replaced files.
  auto holdingOf = [&](size_t i) {
    return files[i].path.substr(0, files[i].path.find_last_of(L'\\') + 1) + L"~vhkeep.tmp";
  };
  auto keptName = [&](size_t i) { return holdingOf(i) + L"\\~vhk" + std::to_wstring(i) + L".tmp"; };
  std::set<std::wstring> holdings;
  if (overEarlier)
    for (size_t i = 0; i < files.size(); ++i)
      if (holdings.insert(holdingOf(i)).second) CreateDirectoryW(holdingOf(i).c_str(), nullptr);
  LARGE_INTEGER start, written, end;
  QueryPerformanceCounter(&start);
  OnThreads(threads, [&] {
    for (size_t i; (i = next++) < files.size();) {
      if (overEarlier && !MoveFileExW(files[i].path.c_str(), keptName(i).c_str(), 0)) failed = true;
      if (!WriteZeros(files[i], zeros)) failed = true;
    }
  });
  QueryPerformanceCounter(&written);
  if (overEarlier) {
    next = 0;
    OnThreads(threads, [&] {
      for (size_t i; (i = next++) < files.size();)
        if (!DeleteFileW(keptName(i).c_str())) failed = true;
    });
    for (const std::wstring& holding : holdings)
      if (!RemoveDirectoryW(holding.c_str())) failed = true;
  }
  QueryPerformanceCounter(&end);
  if (overEarlier)
    printf("rewrite=%.3f delete=%.3f ", Seconds(start, written), Seconds(written, end));
  printf("files=%zu ", files.size());
  return failed ? 1 : 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: extract_bench <archive> <destination> [memory|file|run|runback|decode [threads]]\n"
                    "       extract_bench <list> <destination> floor|upgradefloor [threads]\n");
    return 2;
  }
  const std::wstring archive = argv[1], destination = argv[2];
  const std::wstring mode = argc < 4 ? L"memory" : argv[3];
  LARGE_INTEGER start, end;

  if (mode == L"floor" || mode == L"upgradefloor") {
    const unsigned threads = argc > 4 ? static_cast<unsigned>(_wtoi(argv[4])) : 2;
    CreateDirectoryW(destination.c_str(), nullptr);
    QueryPerformanceCounter(&start);
    const int result =
        WriteFloor(archive, destination, threads ? threads : 1, mode == L"upgradefloor");
    QueryPerformanceCounter(&end);
    printf("result=%d threads=%u seconds=%.3f\n", result, threads, Seconds(start, end));
    return result;
  }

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

  const bool inRun = mode == L"run" || mode == L"runback";
  const bool fromMemory = mode == L"memory" || inRun;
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
  std::string why;
  LARGE_INTEGER begun;
  QueryPerformanceCounter(&begun);
  if (inRun && !rollback::Begin(destination, why)) {
    fprintf(stderr, "the run cannot begin: %s\n", why.c_str());
    return 2;
  }
  QueryPerformanceCounter(&start);
  const int result =
      fromMemory ? Extract7zMemoryToDirectory(view, static_cast<size_t>(size.QuadPart), destination,
                                              callbacks)
                 : Extract7zFileToDirectory(archive, destination, callbacks);
  QueryPerformanceCounter(&end);
  LARGE_INTEGER committed = end;
  if (inRun) {
    const bool whole = result == 0 && mode == L"run" ? rollback::Commit(why) : rollback::RollBack();
    QueryPerformanceCounter(&committed);
    printf("begin=%.3f end=%.3f ended=%d ", Seconds(begun, start), Seconds(end, committed), whole ? 1 : 0);
  }
  if (view) UnmapViewOfFile(view);
  if (mapping) CloseHandle(mapping);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  printf("result=%d files=%zu seconds=%.3f\n", result, files, Seconds(start, end));
  return result == 0 ? 0 : 1;
}
