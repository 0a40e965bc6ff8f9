// What earlier runs of the installer and the uninstaller left in places a program with fewer rights
// may write (%TEMP%, the folder above the product folder): entries named after the process that
// made them ("<prefix><pid>..."), which a later run removes once that process has gone. The rules
// both clean-ups share live here: which process an entry's name carries, whether its maker may
// still run, and how a folder of such a run is emptied through a handle that holds it.
//
// Stateless; any thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "place.h"

namespace kzbase {

// The process id `name` carries when it reads `prefix`, a process id in decimal digits, then for
// each character of `separators` that character and decimal digits, then `suffix` (prefix and
// suffix compared without case, as the file system compares names). Zero for any other name.
// "Varnholt-Uninstall-12-3.exe" with prefix "Varnholt-Uninstall-", separators "-" and suffix ".exe"
// gives 12.
DWORD PidOfRunName(const std::wstring& name, const wchar_t* prefix, const wchar_t* separators,
                   const wchar_t* suffix);

// True while the run that made an entry at `made` may still go on: a process of `pid` runs (or
// cannot be looked at) and started before the entry was made. One started later was only given the
// ended run's id again (ids are reused once a process has gone); the file system stamps an entry a
// little coarsely (two seconds on FAT), so only a process started clearly later counts as another.
bool MakerMayRun(DWORD pid, const FILETIME& made);

// What emptying an earlier run's folder left.
struct EmptiedFolder {
  bool opened = false;        // the folder itself was opened and held
  DWORD openError = 0;        // else why not (kNotTheFileItself: a link or junction at its name)
  NotItself openCause = NotItself::kNone;  // which, for kNotTheFileItself
  struct Left {
    std::wstring name;
    DWORD error;              // why it stayed; 0 for an entry no run of ours writes there
    NotItself cause = NotItself::kNone;  // which, for kNotTheFileItself
  };
  std::vector<Left> left;     // entries that stayed, and so keep the folder
  bool gone = false;          // the folder went
  DWORD error = 0;            // else why it stays
};

// Holds the folder `path` itself while it is emptied (HeldFolder::Itself), then empties and
// deletes it through that hold (EmptyHeldFolder).
EmptiedFolder EmptyEarlierRunsFolder(const std::wstring& path,
                                     const std::function<bool(const FolderEntry&)>& ours);

// Deletes through `held` (the folder `path` names, held with DELETE and FILE_LIST_DIRECTORY) each
// entry `ours` accepts (HeldFolder::Delete: a link as the link, what it leads to never), then the
// folder through the same handle when nothing stays in it. `held` is let go
// once the folder's deletion is marked, and stays open when the folder stays, for a caller that
// tries again through it. `opened` says whether it could be listed.
EmptiedFolder EmptyHeldFolder(HeldFolder& held, const std::wstring& path,
                              const std::function<bool(const FolderEntry&)>& ours);

// For EmptyHeldFolder where no entry is ours: the folder goes only when it is empty.
inline bool NothingOurs(const FolderEntry&) { return false; }

}  // namespace kzbase
