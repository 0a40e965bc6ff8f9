// A run of the installation's unpacking that ends without its clean-up, for the rollback tests:
//   rollback_child.exe <archive> <folder> <files> end      ends itself abruptly (TerminateProcess)
//                                                          once <files> files are written
//   rollback_child.exe <archive> <folder> <files> cut      as "end", and keeps in <folder>.durable
//                                                          the journal's bytes as of its last flush:
//                                                          what a power cut leaves of it
//   rollback_child.exe <archive> <folder> <files> <event>  sets the named event once <files> files
//                                                          are written and goes on slowly, until
//                                                          the test ends it
// It begins an installation run in <folder> (finishing a run killed there before), unpacks
// <archive> into it, and commits; exit 0 only when all of that succeeded.
#include <windows.h>

#include <cwchar>
#include <string>

#include "rollback.h"
#include "rollback_internal.h"
#include "un7z.h"
#include "un7z_internal.h"

namespace {
std::wstring g_journal;  // the run's journal, and beside the folder the copy of its flushed bytes
std::wstring g_durable;

BOOL WINAPI FlushAndKeep(HANDLE journal) {
  if (!FlushFileBuffers(journal)) return FALSE;
  HANDLE in = CreateFileW(g_journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(g_durable.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  bool copied = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  char buffer[64 * 1024];
  DWORD read = 0;
  while (copied && ReadFile(in, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    DWORD written = 0;
    copied = WriteFile(out, buffer, read, &written, nullptr) && written == read;
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (!copied) ExitProcess(67);
  return TRUE;
}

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
  if (mode == L"cut") {
    g_journal = rollback::JournalPathOf(folder);
    g_durable = folder + L".durable";
    rollback_seams::flushJournal = &FlushAndKeep;
  } else if (mode != L"end") {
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
