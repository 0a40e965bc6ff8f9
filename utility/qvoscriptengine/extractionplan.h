// An extraction's plan, noted whole before its first file is written: the folders and files it
// makes and the files it replaces, with the temporary and the kept name chosen for each replaced file
// (beside it, or in a holding folder of the run when its folder has many). Any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "changenotes.h"

namespace rollback {

// What an extraction is about to write, noted all at once before its first file: the folders and
// files it makes (not there now; folders parents first) and the files it replaces (there now, with
// their attributes; INVALID_FILE_ATTRIBUTES: none to put back). The temporary and the kept name of
// each replaced file are chosen here, so that its replacement (CreateTemporary, then PutInPlace)
// needs no note of its own. `taken` says which names are not free (it is the only look: the caller
// knows what the folders hold).
struct Replacement {
  std::wstring path;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
};
struct ExtractionPlan {
  std::vector<std::wstring> newFolders;
  std::vector<std::wstring> newFiles;
  std::vector<Replacement> replaced;
  NameTaken taken;
};
bool NoteExtraction(const ExtractionPlan& plan);

}  // namespace rollback
