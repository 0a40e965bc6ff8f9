// An upgrade whose script moves a folder it has just rewritten, for the cases of kept files that
// the run must find where the move put them: the same steps in the test program (a run that ends
// well or fails) and in rollback_child (a run killed right after the move). Test thread only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "changenotes.h"
#include "rollback.h"

// Begins a run over `folder`, rewrites every file below `from` with "new" (each earlier file kept
// aside first, as an upgrade keeps it), then moves the folder `from` to `to` as a script's move
// does: a rename, a move to a free name, a merge into a folder there, or onto another volume.
// False when a step fails; the run is then left as it is, for the caller to end.
inline bool UpgradeAndMove(const std::wstring& folder, const std::wstring& from, const std::wstring& to) {
  std::string why;
  if (!rollback::Begin(folder, why)) return false;
  std::vector<std::wstring> files;
  std::vector<std::wstring> pending{from};
  while (!pending.empty()) {
    const std::wstring here = pending.back();
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((here + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? pending : files).push_back(here + L"\\" + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  for (const std::wstring& file : files) {
    if (!rollback::BeforeOverwrite(file)) return false;
    HANDLE written = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (written == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool whole = WriteFile(written, "new", 3, &done, nullptr) && done == 3;
    CloseHandle(written);
    if (!whole) return false;
  }
  return rollback::MoveFolderNoted(from, to, true);
}
