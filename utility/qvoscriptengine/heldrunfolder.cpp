#include "heldrunfolder.h"

#include <algorithm>
#include <deque>

#include "fileitself.h"
#include "journalformat.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "strconv.h"

namespace rollback_internal {
namespace {

// Listing and attributes only: the holder deletes nothing through it, and the run's own later
// opens of the folder (which may ask for deletion but share it) are not refused by it. Sharing no
// deletion is what keeps the folder, and on Windows every folder above it, where it is.
constexpr DWORD kHoldAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kHoldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

UniqueFileHandle OpenToHold(const std::wstring& path, bool followLink) {
  return UniqueFileHandle(CreateFileW(LongPath(path).c_str(), kHoldAccess, kHoldSharing, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS |
                                          (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                      nullptr));
}

std::wstring Joined(std::wstring place, const std::wstring& rest) {
  if (rest.empty()) return place;
  if (place.empty() || place.back() != L'\\') place += L'\\';
  return place + rest;
}

// "C:" or "\\server\share": what FileNameInfo leaves out of a name.
size_t VolumeLength(const std::wstring& place) {
  if (place.size() >= 2 && place[1] == L':') return 2;
  if (place.rfind(L"\\\\", 0) != 0) return 0;
  const size_t server = place.find(L'\\', 2);
  if (server == std::wstring::npos) return 0;
  const size_t share = place.find(L'\\', server + 1);
  return share == std::wstring::npos ? place.size() : share;
}

// The run's callers hand over long paths too ("\\?\C:\...", LongPath's form).
std::wstring WithoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  return path;
}

// How a folder held is known again: without a "\\?\" before it or a separator after it, "/" as
// "\\", in upper case (inside the run's folder, Key spells it from the folder's canonical form).
std::wstring MadeKey(std::wstring path) {
  path = WithoutLongPrefix(std::move(path));
  std::replace(path.begin(), path.end(), L'/', L'\\');
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return Upper(path);
}

}  // namespace

std::unique_ptr<HeldRunFolder> HeldRunFolder::Hold(const std::wstring& folder,
                                                   const std::wstring& judged, std::string& why) {
  std::unique_ptr<HeldRunFolder> held(new HeldRunFolder());
  held->given_ = folder;
  held->canonical_ = CanonicalFolderPath(folder);
  if (held->canonical_.empty()) {
    why = "the install folder " + WideToUtf8(folder) + " has no full spelling";
    return nullptr;
  }
  // The nearest existing level, opened as itself; the levels below it are still to be made.
  std::deque<std::wstring> missing;
  std::wstring level = held->canonical_;
  UniqueFileHandle itself;
  for (;;) {
    itself = OpenToHold(level, false);
    if (itself) break;
    const DWORD error = GetLastError();
    const std::wstring parent = ParentFolderPath(level);
    if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) || parent.empty() ||
        parent.size() >= level.size()) {
      why = "the folder " + WideToUtf8(level) + " on the install folder's way cannot be held: " +
            std::to_string(error);
      return nullptr;
    }
    const size_t separator = level.find_last_of(L'\\');
    missing.push_front(level.substr(separator + 1));
    level = parent;
  }
  FILE_ATTRIBUTE_TAG_INFO kind = {};
  if (!GetFileInformationByHandleEx(itself.get(), FileAttributeTagInfo, &kind, sizeof kind) ||
      !(kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    why = WideToUtf8(level) + ", on the install folder's way, is not a folder";
    return nullptr;
  }
  // A link or junction at the name is held as itself, so that it cannot be replaced, and so is
  // the folder it leads to, whose place is the one the run writes into. (Under Wine a host link
  // opens as the folder it leads to even when asked for itself.)
  UniqueFileHandle reached;
  if (kind.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    reached = OpenToHold(level, true);
    if (!reached) {
      why = "the folder " + WideToUtf8(level) + " a link on the install folder's way leads to "
            "cannot be held: " + std::to_string(GetLastError());
      return nullptr;
    }
  }
  // The handle the run reaches the folder's contents through is the folder itself, the one a link
  // at its name leads to; the link's own handle is only held.
  kzbase::HeldFolder root = kzbase::HeldFolder::Adopt(std::move(reached ? reached : itself));
  if (!root) {
    why = "where " + WideToUtf8(level) + " lies on disk cannot be read: " +
          std::to_string(GetLastError());
    return nullptr;
  }
  const std::wstring& final = root.Place();
  std::wstring rest;
  for (const std::wstring& part : missing) rest = rest.empty() ? part : rest + L"\\" + part;
  held->place_ = Joined(final, rest);
  held->volumeLength_ = VolumeLength(held->place_);
  if (!judged.empty() && !SamePathText(held->place_, judged)) {
    why = "the install folder " + WideToUtf8(folder) + " lies at " + WideToUtf8(held->place_) +
          " on disk now, not at " + WideToUtf8(judged) +
          ", where it was judged fit to install into: it, or a folder above it, was replaced "
          "(by a link or junction) since; nothing is written there";
    return nullptr;
  }
  held->root_ = std::make_shared<const kzbase::HeldFolder>(std::move(root));
  held->rootKey_ = held->Key(level);
  held->link_ = std::move(itself);  // empty unless a link stands at the level's name
  return held;
}

bool HeldRunFolder::Inside(const std::wstring& asGiven, std::wstring* rest) const {
  const std::wstring path = WithoutLongPrefix(asGiven);
  rest->clear();
  if (SamePathText(path, given_) || SamePathText(path, canonical_)) return true;
  if (!PathStartsWithFolder(path, given_, rest) && !PathStartsWithFolder(path, canonical_, rest))
    return false;
  std::replace(rest->begin(), rest->end(), L'/', L'\\');
  while (!rest->empty() && rest->back() == L'\\') rest->pop_back();
  return true;
}

std::wstring HeldRunFolder::Key(const std::wstring& path) const {
  std::wstring rest;
  if (!Inside(path, &rest)) return MadeKey(path);
  return MadeKey(rest.empty() ? canonical_ : Joined(canonical_, rest));
}

std::wstring HeldRunFolder::PlaceOf(const std::wstring& path) const {
  std::wstring rest;
  return Inside(path, &rest) ? Joined(place_, rest) : std::wstring();
}

std::wstring HeldRunFolder::NameOnVolumeOf(const std::wstring& path) const {
  if (volumeLength_ == 0) return {};
  std::wstring place = PlaceOf(path);
  if (place.empty()) return {};
  // A share's name on its volume keeps one separator before the server: "\server\share\...".
  place.erase(0, place[1] == L':' ? volumeLength_ : 1);
  while (place.size() > 1 && place.back() == L'\\') place.pop_back();
  return place;
}

bool HeldRunFolder::LiesAtItsPlace(HANDLE handle, const std::wstring& path) const {
  const std::wstring expected = NameOnVolumeOf(path);
  if (expected.empty()) return PlaceOf(path).empty();
  return kzbase::HasNameOnVolume(handle, expected);
}

bool HeldRunFolder::SplitName(const std::wstring& asGiven, std::wstring* folder,
                              std::wstring* name) {
  std::wstring path = WithoutLongPrefix(asGiven);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  const size_t separator = path.find_last_of(L'\\');
  if (separator == std::wstring::npos || separator == 0 || separator + 1 >= path.size()) return false;
  *name = path.substr(separator + 1);
  *folder = path.substr(0, separator);
  // Win32 trims a name's trailing dots and blanks where the native call keeps them: such a name,
  // and one the native call would take for more than a name, goes by Win32 (the caller's by-name
  // road), so that it is the file Win32 later finds.
  const wchar_t last = name->back();
  return last != L'.' && last != L' ' && name->find_first_of(L":*?\"<>|") == std::wstring::npos;
}

HeldRunFolder::HeldHandle HeldRunFolder::FolderHandleLocked(const std::wstring& folder,
                                                            std::string* why, bool* made) {
  if (made) *made = false;
  std::wstring rest;
  const bool inside = Inside(folder, &rest);
  if (inside && !placeChecked_) {
    // Once, before the first thing is made inside: the folder's path must still lead to the held
    // place. Under Wine a link made on the host since takes its name past the hold; what is made
    // relative to the held handle would then lie in a folder no longer at the path installed to.
    const std::wstring final = FinalFolderPath(given_);
    if (!SamePathText(final, place_)) {
      *why = "the install folder " + WideToUtf8(given_) + " leads to " +
             (final.empty() ? std::string("a place that cannot be read") : WideToUtf8(final)) +
             " now, outside the install folder's place " + WideToUtf8(place_) +
             ", which the run holds (it, or a folder above it, was replaced by a link or junction)";
      return nullptr;
    }
    placeChecked_ = true;
  }
  const std::wstring key = Key(folder);
  if (key == rootKey_) return root_;
  if (const auto found = folders_.find(key); found != folders_.end()) {
    if (made) *made = found->second.made;
    return found->second.handle;
  }
  std::wstring parent, name;
  // Only a folder of an earlier installation inside the run's folder is opened here; what lies
  // above it is reached by name, as it was judged.
  if (!inside || rest.empty() || !SplitName(folder, &parent, &name)) return nullptr;
  const HeldHandle above = FolderHandleLocked(parent, why);
  if (!above) return nullptr;
  // Itself: a folder, not a link or junction, and (as Wine opens a host link as what it leads to)
  // named where the held place puts it. Paid once per folder.
  kzbase::HeldFolder opened = above->OpenFolder(name, kHoldAccess, kHoldSharing);
  // A folder another program holds with a handle that may delete it is only reached, not held.
  if (!opened && GetLastError() == ERROR_SHARING_VIOLATION)
    opened = above->OpenFolder(name, kHoldAccess, kHoldSharing | FILE_SHARE_DELETE);
  if (!opened) {
    if (GetLastError() == kzbase::kNotTheFileItself)
      *why = "the folder " + WideToUtf8(folder) + " is not itself (" +
             kzbase::ErrorText(kzbase::kNotTheFileItself) +
             "), outside the install folder's place " + WideToUtf8(place_) +
             " (a link or junction took its name)";
    return nullptr;
  }
  HeldHandle handle = std::make_shared<const kzbase::HeldFolder>(std::move(opened));
  folders_[key] = Held{handle, false};
  return handle;
}

HeldRunFolder::Reach HeldRunFolder::FolderOf(const std::wstring& path, HeldHandle* folder,
                                             std::wstring* name, std::string* why, bool* made) {
  std::wstring folderPath;
  if (!SplitName(path, &folderPath, name)) return Reach::kOutside;
  std::string misplaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *folder = FolderHandleLocked(folderPath, &misplaced, made);
  }
  if (*folder) return Reach::kMade;
  if (misplaced.empty()) return Reach::kOutside;
  if (why) *why = std::move(misplaced);
  kzbase::SetNotItself(kzbase::NotItself::kLinkOnWay);
  return Reach::kFailed;
}

HeldRunFolder::Reach HeldRunFolder::FolderIn(const std::wstring& path, Folder* folder,
                                             std::wstring* name, bool* made, std::string* why) {
  return FolderOf(path, folder, name, why, made);
}

HeldRunFolder::Reach HeldRunFolder::CreateFileIn(const std::wstring& path, DWORD access,
                                                 DWORD share, UniqueFileHandle* made,
                                                 std::string* why) {
  HeldHandle folder;
  std::wstring name;
  if (const Reach reach = FolderOf(path, &folder, &name, why); reach != Reach::kMade) return reach;
  *made = folder->CreateNew(name, access, share);
  if (*made) return Reach::kMade;
  // As CreateFileW's CREATE_NEW says it: the native call's collision reads "already exists".
  if (GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
  return Reach::kFailed;
}

HeldRunFolder::Reach HeldRunFolder::OpenFileIn(const std::wstring& path, DWORD access, DWORD share,
                                               UniqueFileHandle* opened, std::string* why) {
  HeldHandle folder;
  std::wstring name;
  if (const Reach reach = FolderOf(path, &folder, &name, why); reach != Reach::kMade) return reach;
  *opened = folder->Open(name, access, share);
  if (!*opened) return Reach::kFailed;
  FILE_ATTRIBUTE_TAG_INFO kind = {};
  if (!GetFileInformationByHandleEx(opened->get(), FileAttributeTagInfo, &kind, sizeof kind)) {
    opened->reset();
    return Reach::kFailed;
  }
  const DWORD attributes = kind.FileAttributes;
  // Opened as itself: Windows opens a link at the name as the link (Wine a host link as its
  // target, which Open refuses), and a folder where a file is asked is refused as CreateFileW
  // refuses it.
  if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    opened->reset();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      kzbase::SetNotItself(kzbase::NotItself::kLinkAtName);
    else
      SetLastError(ERROR_ACCESS_DENIED);
    return Reach::kFailed;
  }
  return Reach::kMade;
}

HeldRunFolder::Reach HeldRunFolder::DeleteIn(const std::wstring& path) {
  HeldHandle folder;
  std::wstring name;
  if (const Reach reach = FolderOf(path, &folder, &name, nullptr); reach != Reach::kMade)
    return reach;
  return folder->Delete(name) ? Reach::kMade : Reach::kFailed;
}

bool HeldRunFolder::MakeFolder(const std::wstring& path, std::string* why) {
  HeldHandle above;
  std::wstring name;
  const Reach reach = FolderOf(path, &above, &name, why);
  if (reach == Reach::kFailed) return false;
  if (reach == Reach::kMade) {
    // Held without DELETE, as the folder is: a handle that may delete would refuse every open
    // that does not share deletion (Wine's listing of a folder is one).
    kzbase::HeldFolder made = above->MakeFolder(name, nullptr, kHoldAccess, kHoldSharing);
    if (!made) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    folders_[Key(path)] = Held{std::make_shared<const kzbase::HeldFolder>(std::move(made)), true};
    return true;
  }
  // No held folder reaches it (one above the run's folder, or a name Win32 trims): made whole by
  // name, and its name on its volume compared, so the path must be a full one.
  const std::wstring full = CanonicalFolderPath(path);
  UniqueFileHandle made = kzbase::CreateNewFolder(full.empty() ? path : full, nullptr, kHoldAccess);
  if (!made) return false;
  if (!LiesAtItsPlace(made.get(), path)) {
    RemoveMisplaced(std::move(made), path, why);
    kzbase::SetNotItself(kzbase::NotItself::kLinkOnWay);
    return false;
  }
  // Made by name: its place is read from its handle, as it is held.
  kzbase::HeldFolder held = kzbase::HeldFolder::Adopt(std::move(made));
  if (!held) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  folders_[Key(path)] = Held{std::make_shared<const kzbase::HeldFolder>(std::move(held)), true};
  return true;
}

bool HeldRunFolder::Made(const std::wstring& path) const {
  const std::wstring key = Key(path);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = folders_.find(key);
  return found != folders_.end() && found->second.made;
}

void HeldRunFolder::LetGo(const std::wstring& path) {
  const std::wstring key = Key(path);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    const bool within = it->first == key || (it->first.size() > key.size() &&
                                              it->first.compare(0, key.size(), key) == 0 &&
                                              it->first[key.size()] == L'\\');
    it = within ? folders_.erase(it) : std::next(it);
  }
}

void HeldRunFolder::LetGoOfAllMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.clear();
}

void HeldRunFolder::RemoveMisplaced(UniqueFileHandle made, const std::wstring& path,
                                    std::string* why) const {
  // Opened again for its deletion where it lies, and deleted only when that open is the folder
  // made (the same file index on the same volume), never what another program put there since.
  const std::wstring lies = kzbase::FinalPathOfHandle(made.get());
  BY_HANDLE_FILE_INFORMATION madeInfo = {};
  const bool known = GetFileInformationByHandle(made.get(), &madeInfo) != FALSE;
  made.reset();
  bool removed = false;
  if (known && !lies.empty()) {
    UniqueFileHandle again(CreateFileW(LongPath(lies).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                       nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    removed = again && GetFileInformationByHandle(again.get(), &info) &&
              info.dwVolumeSerialNumber == madeInfo.dwVolumeSerialNumber &&
              info.nFileIndexHigh == madeInfo.nFileIndexHigh &&
              info.nFileIndexLow == madeInfo.nFileIndexLow && kzbase::DeleteThroughHandle(again.get());
  }
  if (why)
    *why = "the folder " + WideToUtf8(path) + " was made at " +
           (lies.empty() ? std::string("a place that cannot be read") : WideToUtf8(lies)) +
           ", outside the install folder's place " + WideToUtf8(place_) +
           " (a folder on its way was replaced by a link or junction); " +
           (removed ? "it was removed again" : "it could not be removed again");
}

}  // namespace rollback_internal
