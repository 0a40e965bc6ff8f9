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

// How a folder made is known again: as its maker named it, without a "\\?\" before it or a
// separator after it, "/" as "\\", in upper case. Another spelling of it is simply not known.
std::wstring MadeKey(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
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
  const std::wstring final = FinalPathOfHandle(reached ? reached.get() : itself.get());
  if (final.empty()) {
    why = "where " + WideToUtf8(level) + " lies on disk cannot be read: " +
          std::to_string(GetLastError());
    return nullptr;
  }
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
  held->held_.push_back(std::move(itself));
  if (reached) held->held_.push_back(std::move(reached));
  return held;
}

std::wstring HeldRunFolder::PlaceOf(const std::wstring& asGiven) const {
  // The run's callers hand over long paths too ("\\?\C:\...", LongPath's form).
  std::wstring path = asGiven;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  if (SamePathText(path, given_) || SamePathText(path, canonical_)) return place_;
  std::wstring rest;
  if (PathStartsWithFolder(path, given_, &rest) || PathStartsWithFolder(path, canonical_, &rest)) {
    for (wchar_t& c : rest)
      if (c == L'/') c = L'\\';
    return Joined(place_, rest);
  }
  return {};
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

bool HeldRunFolder::MakeFolder(const std::wstring& path, std::string* why) {
  // Made whole: the handle's name on its volume is compared, so the path must be a full one.
  const std::wstring full = CanonicalFolderPath(path);
  // Held without DELETE, as the folder is: a handle that may delete would refuse every open that
  // does not share deletion (Wine's listing of a folder is one).
  UniqueFileHandle made = kzbase::CreateNewFolder(full.empty() ? path : full, nullptr, kHoldAccess);
  if (!made) return false;
  if (!LiesAtItsPlace(made.get(), path)) {
    RemoveMisplaced(std::move(made), path, why);
    SetLastError(kzbase::kNotTheFileItself);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  made_[MadeKey(path)] = std::move(made);
  return true;
}

bool HeldRunFolder::Made(const std::wstring& path) const {
  const std::wstring key = MadeKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  return made_.count(key) > 0;
}

void HeldRunFolder::LetGo(const std::wstring& path) {
  const std::wstring key = MadeKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = made_.begin(); it != made_.end();) {
    const bool within = it->first == key || (it->first.size() > key.size() &&
                                              it->first.compare(0, key.size(), key) == 0 &&
                                              it->first[key.size()] == L'\\');
    it = within ? made_.erase(it) : std::next(it);
  }
}

void HeldRunFolder::LetGoOfAllMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.clear();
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
