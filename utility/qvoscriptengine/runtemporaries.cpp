#include "runtemporaries.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "journalformat.h"
#include "journalundo.h"
#include "fileitself.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace rollback_internal {
namespace {

// Removes the empty folder at `path` (where the walk found it) through a handle on itself: not a
// link, not one that lies elsewhere on the disk. One that holds anything stays.
bool RemoveFolderItself(const std::wstring& path) {
  const char* why = nullptr;
  DWORD attributes = 0;
  UniqueFileHandle folder = OpenNoted(path, DELETE, &why, &attributes);
  if (!folder) {
    if (why)
      KZLOG_INFO("[Rollback] the leftover holding folder %s stays: %s", WideToUtf8(path).c_str(), why);
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  if (!kzbase::DeleteThroughHandle(folder.get())) return false;
  folder.reset();
  // Gone only once the handle closed: a folder that still held anything refused then.
  return GetFileAttributesW(LongPath(path).c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace

size_t RemoveRunTemporaries(const std::wstring& folder) {
  size_t removed = 0;
  // Folders to look into, each with whether it is a holding folder (removed once emptied).
  // Depth first, so that a holding folder is tried only after its content.
  struct Pending {
    std::wstring path;
    bool holding;
    bool looked;
  };
  std::vector<Pending> pending{{folder, false, false}};
  while (!pending.empty()) {
    if (pending.back().looked) {
      const Pending done = std::move(pending.back());
      pending.pop_back();
      if (done.holding && RemoveFolderItself(done.path)) ++removed;
      continue;
    }
    pending.back().looked = true;
    const std::wstring here = pending.back().path;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle found(FindFirstFileExW(LongPath(here + L"\\*").c_str(), FindExInfoBasic, &entry,
                                            FindExSearchNameMatch, nullptr, 0));
    if (!found) continue;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      // A link or junction may lead anywhere: never entered, never removed.
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      const std::wstring path = here + L"\\" + name;
      const bool marker = name == rollback::kRunMarkerName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back({path, IsRunTemporaryName(name) && !marker, false});
        continue;
      }
      // A marker is the run's only while a journal it can read names it: the one here may be a
      // person's file of that name.
      if (!IsRunTemporaryName(name) || marker) continue;
      // Through a handle on itself, where the walk found it (a read-only bit cleared there too):
      // a link another program put at such a name, a second name of a file elsewhere, or a folder
      // swapped for a link on the way stays, and what it leads to is never deleted.
      bool deleted = false;
      DeleteOurFile(path, nullptr, &deleted);
      if (deleted) ++removed;
    } while (FindNextFileW(found.get(), &entry));
  }
  if (removed > 0)
    KZLOG_INFO("[Rollback] %llu temporaries and holding folders of a run whose journal was refused "
               "removed from %s", static_cast<unsigned long long>(removed), WideToUtf8(folder).c_str());
  return removed;
}

}  // namespace rollback_internal
