// A run of the installation's unpacking that ends without its clean-up, for the rollback tests:
//   rollback_child.exe <archive> <folder> <files> end      ends itself abruptly (TerminateProcess)
//                                                          once <files> files are written
//   rollback_child.exe <archive> <folder> <files> <event>  sets the named event once <files> files
//                                                          are written and goes on slowly, until
//                                                          the test ends it
// It begins an installation run in <folder> (finishing a run killed there before), unpacks
// <archive> into it, and commits; exit 0 only when all of that succeeded.
#include <windows.h>

#include <cwchar>
#include <string>

#include "rollback.h"
#include "un7z.h"
#include "un7z_internal.h"

namespace {
BOOL WINAPI SlowWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  Sleep(20);
  return ::WriteFile(file, data, size, written, overlapped);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 64;
  const std::wstring archive = argv[1];
  const std::wstring folder = argv[2];
  const unsigned long files = std::wcstoul(argv[3], nullptr, 10);
  const std::wstring mode = argv[4];
  HANDLE event = nullptr;
  if (mode != L"end") {
    event = OpenEventW(EVENT_MODIFY_STATE, FALSE, mode.c_str());
    if (!event) return 65;
    un7z_seams::writeFile = &SlowWrite;
  }
  std::string why;
  if (!rollback::Begin(folder, why)) return 66;
  unsigned long written = 0;
  ExtractCallbacks callbacks;
  callbacks.onFile = [&](const std::wstring&) {
    if (++written != files) return;
    if (!event) TerminateProcess(GetCurrentProcess(), 9);
    SetEvent(event);
  };
  if (Extract7zFileToDirectory(archive, folder, callbacks) != kExtractOk) {
    rollback::RollBack();
    return 1;
  }
  return rollback::Commit(why) ? 0 : 2;
}
