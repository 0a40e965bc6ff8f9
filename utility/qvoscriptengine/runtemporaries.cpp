#include "runtemporaries.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "journalformat.h"
#include "fileitself.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace rollback_internal {
namespace {

// How a folder of the walk is held: listed, reached through, and removed when a holding folder.
constexpr DWORD kWalkAccess = DELETE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

// A folder of the walk, held as itself, with whether it is a holding folder (removed once emptied).
struct Pending {
  kzbase::HeldFolder folder;
  size_t parent;      // index of the folder it lies in; the first has none
  std::wstring name;  // its name there
  bool holding;
  bool looked;
};

// Removes the emptied holding folder `done` through its own held handle, then looks through its
// parent that it went: one that still held anything stays, and so does one whose parent no
// longer stands at its place (Wine marks such a deletion and keeps the folder).
bool RemoveHoldingFolder(Pending& done, const kzbase::HeldFolder& parent) {
  const std::wstring path = done.folder.Place();
  UniqueFileHandle folder = done.folder.Release();
  if (!kzbase::DeleteThroughHandle(folder.get())) return false;
  folder.reset();
  const UniqueFileHandle left = parent.Open(done.name, FILE_READ_ATTRIBUTES);
  const DWORD error = GetLastError();
  if (!left && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return true;
  if (!left)
    KZLOG_INFO("[Rollback] the leftover holding folder %s stays: %s", WideToUtf8(path).c_str(),
               kzbase::ErrorText(error).c_str());
  return false;
}

// Looks into the folder at the back of `pending`: the run's temporaries in it go through it, one
// name at a time, and its folders are held through it for the walk to enter. How many went.
size_t LookInto(std::vector<Pending>& pending) {
  pending.back().looked = true;
  const size_t here = pending.size() - 1;
  std::vector<kzbase::FolderEntry> entries;
  if (!pending[here].folder.Entries(&entries)) return 0;
  size_t removed = 0;
  for (const kzbase::FolderEntry& entry : entries) {
    // A link or junction may lead anywhere: never entered, never removed.
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const bool marker = entry.name == rollback::kRunMarkerName;
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Entered only as itself, through the folder it lies in: a folder swapped for a link since
      // it was listed is not entered.
      kzbase::HeldFolder folder = pending[here].folder.OpenFolder(entry.name, kWalkAccess);
      if (!folder) {
        KZLOG_INFO("[Rollback] the folder %s is not looked into: %s",
                   WideToUtf8(pending[here].folder.Place() + L"\\" + entry.name).c_str(),
                   kzbase::ErrorText(GetLastError()).c_str());
        continue;
      }
      pending.push_back({std::move(folder), here, entry.name, IsRunTemporaryName(entry.name) && !marker, false});
      continue;
    }
    // A marker is the run's only while a journal it can read names it: the one here may be a
    // person's file of that name.
    if (!IsRunTemporaryName(entry.name) || marker) continue;
    // Through a handle on itself, reached through its held folder (a read-only bit cleared
    // through it too): a link another program put at such a name stays, and what it leads to is
    // never deleted; of a file with more names only this one goes.
    if (pending[here].folder.Delete(entry.name)) ++removed;
  }
  return removed;
}

}  // namespace

size_t RemoveRunTemporaries(const std::wstring& folder) {
  std::vector<Pending> pending;
  pending.push_back({kzbase::HeldFolder::AtItsPlace(folder, kWalkAccess & ~DELETE), 0, {}, false, false});
  if (!pending.back().folder) return 0;
  size_t removed = 0;
  // Depth first, so that a holding folder is tried only after its content.
  while (!pending.empty()) {
    if (!pending.back().looked) {
      removed += LookInto(pending);
      continue;
    }
    Pending done = std::move(pending.back());
    pending.pop_back();
    if (done.holding && RemoveHoldingFolder(done, pending[done.parent].folder)) ++removed;
  }
  if (removed > 0)
    KZLOG_INFO("[Rollback] %llu temporaries and holding folders of a run whose journal was refused "
               "removed from %s", static_cast<unsigned long long>(removed), WideToUtf8(folder).c_str());
  return removed;
}

}  // namespace rollback_internal
