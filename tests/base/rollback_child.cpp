// A run of the installation's unpacking that ends without its clean-up, for the rollback tests:
//   rollback_child.exe <archive> <folder> <files> end      ends itself abruptly (TerminateProcess)
//                                                          once <files> files are written
//   rollback_child.exe <archive> <folder> <files> cut      as "end", and keeps in <folder>.durable
//                                                          the journal's bytes as of its last flush:
//                                                          what a power cut leaves of it
//   rollback_child.exe <archive> <folder> <files> <event>  sets the named event once <files> files
//                                                          are written and goes on slowly, until
//                                                          the test ends it
//   rollback_child.exe <archive> <folder> 0 committed      commits, deleting the kept files
//                                                          slowly, and ends itself abruptly once
//                                                          the first has gone
//   rollback_child.exe <from> <folder> <to> moved          no archive: rewrites every file below
//                                                          the folder <from> (each kept first), moves
//                                                          <from> to <to> as a script does (a merge,
//                                                          another volume), and ends itself
//                                                          abruptly (upgradeandmove.h)
// It begins an installation run in <folder> (finishing a run killed there before), unpacks
// <archive> into it, and commits; exit 0 only when all of that succeeded.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "changenotes.h"
#include "fileitself.h"
#include "rollback.h"
#include "rollback_internal.h"
#include "un7z.h"
#include "un7z_internal.h"
#include "upgradeandmove.h"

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

bool SlowDelete(HANDLE item) {
  Sleep(20);
  const std::wstring name = kzbase::FinalPathOfHandle(item);
  if (!kzbase::DeleteThroughHandle(item)) return false;
  if (name.size() < wcslen(rollback::kRunMarkerName) ||
      name.compare(name.size() - wcslen(rollback::kRunMarkerName), std::wstring::npos,
                   rollback::kRunMarkerName) != 0)
    TerminateProcess(GetCurrentProcess(), 9);  // the handle closes with the process: the file goes
  return true;
}

// The files under `folder` whose names begin with "~vh" but for the run's marker: after the
// extraction, the earlier files kept for the rollback.
void AddKept(const std::wstring& folder, std::vector<std::wstring>& kept) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      AddKept(folder + L"\\" + name, kept);
    else if (name.rfind(L"~vh", 0) == 0 && name != rollback::kRunMarkerName)
      kept.push_back(folder + L"\\" + name);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

BOOL WINAPI SlowWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  Sleep(20);
  return ::WriteFile(file, data, size, written, overlapped);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 64;
  if (std::wstring(argv[4]) == L"moved") {
    if (!UpgradeAndMove(argv[2], argv[1], argv[3])) return 70;
    TerminateProcess(GetCurrentProcess(), 9);
  }
  const std::wstring archive = argv[1];
  const std::wstring folder = argv[2];
  const unsigned long files = std::wcstoul(argv[3], nullptr, 10);
  const std::wstring mode = argv[4];
  HANDLE event = nullptr;
  const bool committed = mode == L"committed";
  if (committed) {
    rollback_seams::deleteFile = &SlowDelete;
  } else if (mode == L"cut") {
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
  if (!committed) return rollback::Commit(why) ? 0 : 2;
  std::vector<std::wstring> kept;
  AddKept(folder, kept);
  if (kept.empty()) return 68;
  rollback::Commit(why);
  return 69;  // the first kept file's deletion ends the process
}
