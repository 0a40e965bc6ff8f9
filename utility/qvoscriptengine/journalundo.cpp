#include "journalundo.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "fileitself.h"
#include "place.h"
#include "heldrunfolder.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback_internal.h"
#include "strconv.h"
#include "uniquehandle.h"

rollback_seams::DeleteFn rollback_seams::deleteFile = &kzbase::DeleteThroughHandle;

namespace rollback_internal {
namespace {

// Whether an undo step that failed with `error` failed because another program holds its file open
// (a running program's image is refused with ERROR_ACCESS_DENIED): the journal then stays, and the
// next run tries again. Anything else means its subject has gone or is not what the run noted (a
// key deleted, a kept file removed, a path Windows refuses): the note is skipped, with a log line.
bool HeldOpen(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
      return true;
    default:
      return false;
  }
}

void Skipped(const char* what, const std::wstring& subject, const char* because) {
  KZLOG_INFO("[Rollback] skipped: not %s %s: %s", what, WideToUtf8(subject).c_str(), because);
}

// Takes note of a failed undo step on the file `subject`: false when it is held open (recorded in
// `held`, when it is the first), true when the note is skipped.
bool Failed(const char* what, const std::wstring& subject, DWORD error, Held* held) {
  if (!HeldOpen(error)) {
    KZLOG_INFO("[Rollback] skipped: cannot %s %s: %s; it is gone or cannot be named", what,
               WideToUtf8(subject).c_str(), kzbase::ErrorText(error).c_str());
    return true;
  }
  KZLOG_INFO("[Rollback] cannot %s %s: %s", what, WideToUtf8(subject).c_str(),
             kzbase::ErrorText(error).c_str());
  if (held && held->subject.empty()) {
    held->subject = subject;
    held->error = error;
    held->what = std::string("cannot ") + what + " " + WideToUtf8(subject) + " (error " +
                 std::to_string(error) + (error == ERROR_SHARING_VIOLATION ? ": it is open in another program)"
                                          : error == ERROR_ACCESS_DENIED   ? ": access is denied)"
                                                                           : ")");
  }
  return false;
}

// A registry undo that failed: a key cannot be held open, so the note is skipped with a log line.
bool KeyFailed(const char* what, const std::wstring& subject, LONG rc) {
  KZLOG_INFO("[Rollback] skipped: cannot %s %s: %ld", what, WideToUtf8(subject).c_str(), rc);
  return true;
}

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Under Wine a link made on the host opens as what it leads to even when the link itself is asked
// for; on Windows a junction on the way leads anywhere. Either way the object lies elsewhere, and
// is nobody's to change here.
constexpr const char* kElsewhere = "what opens at its name lies elsewhere on the disk (a link or "
                                   "junction at its name or on the way): it stays, and what it leads to";

// `path` as CreateFileW takes it at any length.
std::wstring Openable(const std::wstring& path) {
  return path.size() < MAX_PATH - 12 ? path : LongPath(path);
}

// The folders the paths of notes lie in, each judged where it leads and held once (kzbase::
// HeldFolder: a folder at its place, no link or junction at its name or on its way), so that what
// an undo or a finish acts on is reached through its folder's handle, one name at a time, and the
// safety of a place is paid once per folder: 200 kept files of one folder hold it once. A folder
// that cannot be held at its place is answered for the log (reached through a link, or its place
// unknown), and one that is not there is known as missing: nothing of it needs a look of its own
// (a run killed right after it noted its files made few of them), and an undo makes no folder.
// A held folder shares no deletion, so that nobody renames it while its entries are acted on: the
// undo lets go of a folder (LetGo) before it moves or removes that folder or one above it.
class Places {
 public:
  struct Folder {
    kzbase::HeldFolder held;  // empty unless the folder is reached directly
    bool throughLink = false; // a link or junction at its name or on its way
    bool missing = false;
  };
  using FolderRef = std::shared_ptr<const Folder>;

  // The folder `path` lies in, held when it is reached directly.
  FolderRef Of(const std::wstring& path) {
    std::wstring folder = ParentOf(path);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root
    std::wstring key = Upper(folder);
    auto found = folders_.find(key);
    if (found != folders_.end()) return found->second;
    // Notes come folder by folder: the folders held stay few, whatever the number a journal names.
    if (folders_.size() >= kFoldersKept) folders_.clear();
    const auto parent = folders_.find(Upper(ParentOf(folder)));
    const FolderRef held = parent != folders_.end() ? HoldIn(*parent->second, folder) : nullptr;
    return folders_.emplace(std::move(key), held ? held : Hold(folder)).first->second;
  }

  // Why the undo does not act on `path`, for the log; null when its folder is held.
  const char* WhyNot(const std::wstring& path) {
    const FolderRef folder = Of(path);
    if (folder->held) return nullptr;
    if (folder->throughLink) return "it is reached through a link or junction";
    return "the place of its folder on the disk cannot be read";
  }
  bool FolderMissing(const std::wstring& path) { return Of(path)->missing; }

  // Lets go of the folder `path` and of every folder held below it, before it is moved or removed:
  // a folder held without leave to delete it, or holding one, cannot go. Taken again when needed.
  void LetGo(const std::wstring& path) {
    const std::wstring key = Upper(path);
    for (auto it = folders_.lower_bound(key); it != folders_.end();) {
      const std::wstring& held = it->first;
      if (held.compare(0, key.size(), key) != 0) break;
      if (held.size() == key.size() || held[key.size()] == L'\\') it = folders_.erase(it);
      else ++it;
    }
  }

 private:
  // The folder `folder` held at its place (sharing reading and writing only): a folder, no link or
  // junction at its name or on its way; else why not.
  static FolderRef Hold(const std::wstring& folder) {
    auto answer = std::make_shared<Folder>();
    answer->held = kzbase::HeldFolder::AtItsPlace(Openable(folder));
    if (answer->held) return answer;
    const DWORD error = GetLastError();
    if (error == kzbase::kNotTheFileItself)
      // A file there holds nothing of a note; anything else stood at the name or on the way.
      (kzbase::LastNotItself() == kzbase::NotItself::kNotAFile ? answer->missing : answer->throughLink) = true;
    else
      answer->missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return answer;
  }

  // The folder `folder` opened through its parent's hold (`parent`), one name, as itself: one open
  // where a hold by its path reads its final path and its full path again. Null where that does
  // not settle it (the parent not held, a name the system spells otherwise, a link at the name or a
  // folder that moved: anything but held or not there), which Hold then answers by the path.
  static FolderRef HoldIn(const Folder& parent, const std::wstring& folder) {
    const std::wstring name = NameOf(folder);
    if (!parent.held || name.empty() || name.back() == L'.' || name.back() == L' ') return nullptr;
    auto answer = std::make_shared<Folder>();
    answer->held = parent.held.OpenFolder(name, kzbase::kListingAccess);
    if (answer->held) return answer;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return nullptr;
    answer->missing = true;
    return answer;
  }

  static constexpr size_t kFoldersKept = 64;
  std::map<std::wstring, FolderRef> folders_;  // by upper-case folder, ordered for LetGo
};

// Which folders and temporaries are there, a parent folder's listing at a time: a journal may name
// a great many folders of one parent that are long gone, and a failed upgrade a temporary for each
// file it put in place, gone with it. Under Wine a look at each by its path costs a round trip to
// its server, and a name that is not there a read of its whole folder (a name of another case is
// looked for), where a listing costs one per hundred or so. A few parents are kept in mind at a
// time, each listed through its held folder (Places); an entry made after its parent was listed
// does not come up: an undo makes no folder and no temporary, and the names it puts back in a
// listed folder are told (Added, or Forget for a folder moved back whole).
class Listings {
 public:
  // Whether `folder` (or any entry) is not there: its parent (held by `places`) is missing, or
  // lists no entry of its name. A parent that cannot be held or listed says nothing: the entry is
  // looked at.
  bool Missing(Places& places, const std::wstring& folder) {
    const Places::FolderRef parent = places.Of(folder);
    if (parent->missing) return true;
    if (!parent->held) return false;
    const std::wstring key = Upper(ParentOf(folder));
    auto found = parents_.find(key);
    if (found == parents_.end()) {
      if (parents_.size() >= kParentsKept) parents_.clear();
      found = parents_.emplace(key, List(parent->held)).first;
    }
    return found->second.listed && !found->second.names.count(Upper(NameOf(folder)));
  }
  // Whether `path` was there when its folder was listed and the undo has not acted on it since
  // (Touched): something stands there still, as far as the undo knows.
  bool Lists(Places& places, const std::wstring& path) {
    if (Missing(places, path)) return false;
    const auto found = parents_.find(Upper(ParentOf(path)));
    return found != parents_.end() && found->second.listed && !found->second.touched.count(Upper(NameOf(path)));
  }
  // `path` was put there by the undo since its folder was listed.
  void Added(const std::wstring& path) {
    Touched(path);
    const auto found = parents_.find(Upper(ParentOf(path)));
    if (found != parents_.end()) found->second.names.insert(Upper(NameOf(path)));
  }
  // The undo acted on `path` (deleted, put back or moved what stands there): looked at again.
  void Touched(const std::wstring& path) {
    const auto found = parents_.find(Upper(ParentOf(path)));
    if (found != parents_.end()) found->second.touched.insert(Upper(NameOf(path)));
  }
  // A folder was moved back whole: what lies below it is not known by any listing.
  void Forget() { parents_.clear(); }

 private:
  struct Listing {
    bool listed = false;  // false: the parent could not be listed, every folder is looked at
    std::unordered_set<std::wstring> names;  // upper case, of every kind
    std::unordered_set<std::wstring> touched;  // upper case, see Touched
  };
  static Listing List(const kzbase::HeldFolder& parent) {
    Listing listing;
    std::vector<kzbase::FolderEntry> entries;
    listing.listed = parent.Entries(&entries);
    for (const kzbase::FolderEntry& entry : entries)
      listing.names.insert(Upper(entry.name));  // a file or link of the name is logged as such
    return listing;
  }
  static constexpr size_t kParentsKept = 16;
  std::unordered_map<std::wstring, Listing> parents_;  // by upper-case parent
};

// What lies at `path` now, as the object at its name shows itself (a link not followed where the
// system allows it): looked at through its held folder (Places), by its path where that folder
// cannot be held (for the log only: nothing is acted on there); never acted on.
enum class Kind { kNothing, kFile, kOther };  // kOther: a folder, a link, a junction, the unreadable
Kind KindOf(HANDLE item) {
  FILE_BASIC_INFO info = {};
  if (!GetFileInformationByHandleEx(item, FileBasicInfo, &info, sizeof info)) return Kind::kOther;
  return info.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::kOther
                                                                                        : Kind::kFile;
}
Kind KindAt(Places& places, const std::wstring& path) {
  const Places::FolderRef folder = places.Of(path);
  if (folder->missing) return Kind::kNothing;
  UniqueFileHandle item =
      folder->held ? folder->held.Open(NameOf(path), 0)
                   : UniqueFileHandle(CreateFileW(Openable(path).c_str(), FILE_READ_ATTRIBUTES, kAllSharing,
                                                  nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                  nullptr));
  if (!item) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::kNothing : Kind::kOther;
  }
  return KindOf(item.get());
}

// Gives the object `item` names the attributes a note kept for it, through the handle (open with
// FILE_WRITE_ATTRIBUTES), its times as they are.
void SetAttributesThrough(HANDLE item, DWORD attributes, const std::wstring& subject) {
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof basic))
    KZLOG_INFO("[Rollback] cannot give %s back its attributes %lu: %lu", WideToUtf8(subject).c_str(),
               static_cast<unsigned long>(attributes), static_cast<unsigned long>(GetLastError()));
}

// Whether a kept note's earlier entry was a folder (or a link or junction to one): a folder a
// script deleted moves aside whole, and its note carries the folder's attributes.
bool KeptFolder(const Note& note) {
  if (note.kind != 'K' || note.fields.size() < 3 || note.fields[2].empty()) return false;
  return (std::wcstoul(note.fields[2].c_str(), nullptr, 10) & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO info = {};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
    return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

// What stands at `path`, for the log line of a put-back that cannot happen: a folder is named
// with a few of the names it holds. Only looked at (through its held folder, as KindAt), never
// acted on.
std::string WhatStandsAt(Places& places, const std::wstring& path) {
  const Places::FolderRef folder = places.Of(path);
  UniqueFileHandle item =
      folder->held ? folder->held.Open(NameOf(path), FILE_LIST_DIRECTORY)
                   : UniqueFileHandle(CreateFileW(Openable(path).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                                  kAllSharing, nullptr, OPEN_EXISTING,
                                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                                  nullptr));
  FILE_STANDARD_INFO size = {};
  const DWORD attributes = item ? AttributesOf(item.get()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return "something that cannot be looked at (" + kzbase::ErrorText(GetLastError()) + ")";
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link or junction";
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (!GetFileInformationByHandleEx(item.get(), FileStandardInfo, &size, sizeof size)) return "a file";
    return "a file of " + std::to_string(size.EndOfFile.QuadPart) + " bytes";
  }
  // Listed through the handle on the folder itself, which may not delete it.
  std::vector<kzbase::FolderEntry> entries;
  if (!kzbase::HeldFolder::EntriesOf(item.get(), &entries)) return "a folder that cannot be listed";
  if (entries.empty()) return "an empty folder that is not the run's, or that another program holds open";
  std::string text = "a folder holding ";
  const size_t named = std::min<size_t>(entries.size(), 3);
  for (size_t i = 0; i < named; ++i) text += (i ? ", " : "") + WideToUtf8(entries[i].name);
  if (entries.size() > named) text += " and " + std::to_string(entries.size() - named) + " more";
  return text;
}

}  // namespace

std::wstring PlaceInItsFolder(const std::wstring& path) {
  const std::wstring folder = FinalFolderPath(ParentOf(path));
  return folder.empty() ? path : folder + L"\\" + NameOf(path);
}

namespace {

// The answer of OpenNoted for `item`, open and judged where it lies (`reason`, with `error`, when
// it does not lie at its place): refused too when it cannot be looked at, or is a file of more
// names and `links` is not given; else with its attributes and number of names.
UniqueFileHandle Answer(UniqueFileHandle item, const char* reason, DWORD error, const char** why,
                        DWORD* attributes, DWORD* links) {
  DWORD itemAttributes = 0, linkCount = 0;
  if (!reason && !kzbase::AttributesAndLinksOf(item.get(), &itemAttributes, &linkCount)) {
    reason = "what stands there cannot be looked at";
    error = kPlaceUnknown;
  } else if (!reason && !links && !(itemAttributes & FILE_ATTRIBUTE_DIRECTORY) && linkCount != 1) {
    reason = "the file has another name too (a hard link): it stays, and its other name";
  }
  if (reason) {
    if (why) *why = reason;
    item.reset();
    SetLastError(error);
    return item;
  }
  if (attributes) *attributes = itemAttributes;
  if (links) *links = linkCount;
  return item;
}

// Whether the object `item` names lies at `noted` on the disk: its name on its volume against
// `onVolume` when given (see OpenNoted), else its final path against `noted`. Null when it does,
// else why not for the log, with the error OpenNoted gives.
const char* WhyNotAtItsPlace(HANDLE item, const std::wstring& noted, const std::wstring& onVolume,
                             DWORD* error) {
  *error = kNotItself;
  if (!onVolume.empty()) {
    SetLastError(ERROR_SUCCESS);
    if (kzbase::HasNameOnVolume(item, onVolume)) return nullptr;
    // A name longer than the one expected does not fit the buffer: another object's.
    const DWORD queried = GetLastError();
    if (queried == ERROR_SUCCESS || queried == ERROR_MORE_DATA) return kElsewhere;
    *error = kPlaceUnknown;
    return "its place on the disk cannot be read";
  }
  const std::wstring final = FinalPathOfHandle(item);
  if (final.empty()) {
    *error = kPlaceUnknown;
    return "its place on the disk cannot be read";
  }
  return SameText(final, noted) ? nullptr : kElsewhere;
}

}  // namespace

UniqueFileHandle OpenNoted(const std::wstring& path, DWORD access, const char** why, DWORD* attributes,
                           const std::wstring& place, DWORD* links, const std::wstring& onVolume) {
  UniqueFileHandle item(CreateFileW(Openable(path).c_str(), access | FILE_READ_ATTRIBUTES, kAllSharing,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!item) return item;
  DWORD error = kNotItself;
  std::wstring noted = place.empty() ? path : place;
  if (noted.rfind(L"\\\\?\\", 0) == 0 && noted.size() > 6 && noted[5] == L':') noted.erase(0, 4);
  const char* reason = WhyNotAtItsPlace(item.get(), noted, onVolume, &error);
  return Answer(std::move(item), reason, error, why, attributes, links);
}

namespace {

// What DeleteOurFile opens: `path` with the access a deletion takes, a second name too (it goes
// like any: its other names keep their bytes and bit).
UniqueFileHandle OpenToDelete(const std::wstring& path, const char** why, DWORD* attributes,
                              const std::wstring& place = {}, const std::wstring& onVolume = {}) {
  DWORD links = 0;
  return OpenNoted(path, DELETE | FILE_WRITE_ATTRIBUTES, why, attributes, place, &links, onVolume);
}

// DeleteOurFile's answer to `item`, as OpenToDelete opened `path` (`why` and `attributes` as it
// set them): the file goes when it is one; the handle is closed either way.
bool DeleteOpened(UniqueFileHandle item, const std::wstring& path, const char* why, DWORD attributes,
                  Held* held, bool* deleted) {
  if (!item) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (why) {
      Skipped("deleted", path, why);
      return true;
    }
    return Failed("delete", path, error, held);
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    Skipped("deleted", path, "it is no longer a file");
    return true;
  }
  if (!rollback_seams::deleteFile(item.get())) return Failed("delete", path, GetLastError(), held);
  if (deleted) *deleted = true;
  return true;
}

// Opens the entry `path` names through the held folder it lies in (Places), one name, as OpenNoted
// answers (see the header): a link at its name as the link, only what lies in that folder, a file
// with other names only when `links` is given. A folder that cannot be held answers kNotItself or
// kPlaceUnknown with `why`; one that is missing, ERROR_PATH_NOT_FOUND.
UniqueFileHandle OpenInFolder(Places& places, const std::wstring& path, DWORD access, const char** why,
                              DWORD* attributes, DWORD* links = nullptr) {
  const Places::FolderRef folder = places.Of(path);
  UniqueFileHandle item;
  const char* reason = nullptr;
  DWORD error = kNotItself;
  if (folder->missing) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return item;
  }
  if (!folder->held) {
    reason = places.WhyNot(path);
    if (!folder->throughLink) error = kPlaceUnknown;
  } else if (!(item = folder->held.Open(NameOf(path), access))) {
    if (GetLastError() != kzbase::kNotTheFileItself) return item;  // not there, held open, denied
    const bool moved = kzbase::LastNotItself() == kzbase::NotItself::kFolderMoved;
    KZLOG_INFO("[Rollback] %s is not the object itself: %s", WideToUtf8(path).c_str(),
               kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
    reason = moved ? "its folder no longer stands where it was held (renamed, or swapped for a link): "
                     "it stays, and what stands there now"
                   : kElsewhere;
  }
  return Answer(std::move(item), reason, error, why, attributes, links);
}

// The place to name as the target of a move to `path`: its folder's held place and its name, as
// the held folder's own move names it (Wine 8 takes no root directory in a rename). On Windows a
// held folder cannot move; under Wine a rename from the host between the hold and the move is not
// stopped, and the move then goes where a link put at the old name leads. Empty when that folder
// is not held.
std::wstring HeldTarget(Places& places, const std::wstring& path) {
  const Places::FolderRef folder = places.Of(path);
  if (!folder->held) return {};
  const std::wstring& place = folder->held.Place();
  return place + (!place.empty() && place.back() == L'\\' ? L"" : L"\\") + NameOf(path);
}

// DeleteOurFile of a note's subject, opened through its held folder (OpenInFolder).
bool DeleteInFolder(Places& places, const std::wstring& path, Held* held, bool* deleted) {
  const char* why = nullptr;
  DWORD attributes = 0;
  DWORD links = 0;
  UniqueFileHandle item = OpenInFolder(places, path, DELETE | FILE_WRITE_ATTRIBUTES, &why, &attributes, &links);
  return DeleteOpened(std::move(item), path, why, attributes, held, deleted);
}

}  // namespace

// Deletes a file of the run through a handle on itself; see the header.
bool DeleteOurFile(const std::wstring& path, Held* held, bool* deleted, const std::wstring& place) {
  const char* why = nullptr;
  DWORD attributes = 0;
  UniqueFileHandle item = OpenToDelete(path, &why, &attributes, place);
  return DeleteOpened(std::move(item), path, why, attributes, held, deleted);
}

UniqueFileHandle OpenItself(const std::wstring& path, DWORD access, std::wstring folderFinal) {
  UniqueFileHandle opened(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return opened;
  if (folderFinal.empty()) folderFinal = FinalFolderPath(ParentOf(path));
  const std::wstring final = folderFinal.empty() ? std::wstring() : FinalPathOfHandle(opened.get());
  if (folderFinal.empty() || final.empty()) {
    opened.reset();
    SetLastError(kPlaceUnknown);
  } else if (!SameText(final, folderFinal + L"\\" + NameOf(path))) {
    opened.reset();
    SetLastError(kNotItself);
  }
  return opened;
}

namespace {

// Deletes `path`, the entry of its name in `parent` (held), with all it holds, each entry through
// a handle on itself opened by its one name through the held folder it lies in: see
// DeleteTreeUnfollowed. `gone`, when given, is set when the entry is deleted or was not there, and
// left alone when it stays, held or passed over.
bool DeleteItself(const kzbase::HeldFolder& parent, const std::wstring& path, Held* held,
                  bool* gone = nullptr) {
  const std::wstring name = NameOf(path);
  // Looked at first without DELETE access: Wine lists a folder only while no handle that may
  // delete it is open.
  UniqueFileHandle item = parent.Open(name, 0);
  auto notOpened = [&] {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      if (gone) *gone = true;
      return true;
    }
    if (error == kzbase::kNotTheFileItself) {
      KZLOG_INFO("[Rollback] %s is not the object itself: %s", WideToUtf8(path).c_str(),
                 kzbase::ErrorText(error).c_str());
      Skipped("deleted", path, "it leads elsewhere (a link that cannot be opened as itself here): "
                               "it stays, and what it leads to");
      return true;
    }
    return Failed("delete", path, error, held);
  };
  if (!item) return notOpened();
  // A second name of a file goes like any: the base delete leaves the other names their bytes and
  // their read-only bit.
  const DWORD attributes = AttributesOf(item.get());
  item.reset();
  bool whole = true;
  bool allGone = true;  // every entry in it deleted, none held or passed over
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Held while what it holds goes (its place read once), let go of before it goes itself.
    const kzbase::HeldFolder folder = kzbase::HeldFolder::Adopt(
        parent.Open(name, kzbase::kListingAccess, FILE_SHARE_READ | FILE_SHARE_WRITE));
    std::vector<kzbase::FolderEntry> entries;
    if (!folder) {
      if (GetLastError() == kzbase::kNotTheFileItself) return notOpened();
      allGone = false;  // what it holds is not known
    } else if (!folder.Entries(&entries)) {
      allGone = false;
    }
    for (const kzbase::FolderEntry& entry : entries) {
      bool entryGone = false;
      whole = DeleteItself(folder, path + L"\\" + entry.name, held, &entryGone) && whole;
      allGone = allGone && entryGone;
    }
  }
  item = parent.Open(name, DELETE | FILE_WRITE_ATTRIBUTES);
  if (!item) return notOpened() && whole;
  if (kzbase::DeleteThroughHandle(item.get())) {
    if (gone) *gone = true;
    return true;
  }
  const DWORD error = GetLastError();
  // A folder that still holds what is held open stays with it; that file is the one named.
  if (!whole) return false;
  // Every entry deleted and the folder not empty: one is still there because another program
  // that lets others delete it holds it open, and it goes only once that program closes it (no
  // look at it tells so under Wine). The folder waits for the next run, as for a file held open.
  if (error == ERROR_DIR_NOT_EMPTY && allGone) return Failed("delete", path, ERROR_DELETE_PENDING, held);
  return Failed("delete", path, error, held);
}

}  // namespace

bool DeleteTreeUnfollowed(const std::wstring& folder, Held* held) {
  // Its folder as it lies on the disk, links on its way followed: what stands at its name is
  // judged by itself alone, and looked at through that folder.
  const kzbase::HeldFolder parent = kzbase::HeldFolder::Followed(Openable(ParentOf(folder)));
  bool lookByPath = !parent;
  if (parent) {
    if (!parent.Open(NameOf(folder), 0)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
      // A link that opens as another object is deleted as a link below; anything else that
      // cannot be looked at through the folder is looked at as before, by its path.
      lookByPath = error != kzbase::kNotTheFileItself;
    }
  } else {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  }
  if (lookByPath && GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  if (!parent) {
    Skipped("deleted", folder, "its folder's place on the disk cannot be read");
    return true;
  }
  return DeleteItself(parent, folder, held);
}

namespace {

// A folder a script deleted, kept aside: goes with all it holds, a link or junction in it (or
// itself one) as a link only. Acted on only when it lies where its note says (OpenNoted) and is
// still a folder; each entry in it only where the folder's own place says. `deleted` is set when
// it went.
bool DeleteKeptFolder(const std::wstring& kept, Places& places, Held* held, bool* deleted = nullptr) {
  places.LetGo(kept);
  if (places.FolderMissing(kept)) return true;
  if (const char* why = places.WhyNot(kept)) {
    Skipped("deleted", kept, why);
    return true;
  }
  const char* why = nullptr;
  DWORD attributes = 0;
  UniqueFileHandle item = OpenInFolder(places, kept, 0, &why, &attributes);
  if (!item) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    if (why) {
      Skipped("deleted", kept, why);
      return true;
    }
    return Failed("delete", kept, error, held);
  }
  item.reset();  // Wine lists a folder only while no handle that may delete it is open
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    Skipped("deleted", kept, "it is no longer a folder");
    return true;
  }
  bool gone = false;
  const bool whole = DeleteItself(places.Of(kept)->held, kept, held, &gone);
  if (deleted) *deleted = gone;
  return whole;
}

// Deletes the file a note names, when it lies where the note says and is still a file.
bool UndoFile(const std::wstring& path, Places& places, Held* held, bool* deleted = nullptr) {
  if (places.FolderMissing(path)) return true;
  if (const char* why = places.WhyNot(path)) {
    Skipped("deleted", path, why);
    return true;
  }
  return DeleteInFolder(places, path, held, deleted);
}

// Whether a move through a handle failed because something stands at its target.
bool TargetTaken(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

HKEY RootFrom(const std::wstring& text) {
  if (text == L"HKLM") return HKEY_LOCAL_MACHINE;
  if (text == L"HKCR") return HKEY_CLASSES_ROOT;
  if (text == L"HKU") return HKEY_USERS;
  if (text == L"HKCC") return HKEY_CURRENT_CONFIG;
  return HKEY_CURRENT_USER;
}

std::vector<BYTE> BytesOf(const std::wstring& hex) {
  std::vector<BYTE> data;
  data.reserve(hex.size() / 2);
  auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data.push_back(static_cast<BYTE>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return data;
}

std::wstring KeyText(const Note& note) { return note.fields[0] + L"\\" + note.fields[1]; }

bool RestoreValue(const Note& note) {
  if (note.fields.size() < 5) return true;
  const HKEY root = RootFrom(note.fields[0]);
  const bool wasThere = note.fields[3] != L"-";
  UniqueRegKey key;
  LONG rc = RegOpenKeyExW(root, note.fields[1].c_str(), 0, KEY_SET_VALUE, key.put());
  if (rc == ERROR_FILE_NOT_FOUND && !wasThere) return true;
  if (rc != ERROR_SUCCESS) return KeyFailed("open the key to put back a value of", KeyText(note), rc);
  if (!wasThere) {
    rc = RegDeleteValueW(key.get(), note.fields[2].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else {
    const std::vector<BYTE> data = BytesOf(note.fields[4]);
    rc = RegSetValueExW(key.get(), note.fields[2].c_str(), 0,
                        static_cast<DWORD>(std::wcstoul(note.fields[3].c_str(), nullptr, 10)),
                        data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
  }
  if (rc == ERROR_SUCCESS) return true;
  return KeyFailed("put back the value", KeyText(note) + L"\\" + note.fields[2], rc);
}

bool DeleteMadeKey(const Note& note) {
  if (note.fields.size() < 2) return true;
  const HKEY root = RootFrom(note.fields[0]);
  LONG rc = RegDeleteTreeW(root, note.fields[1].c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    rc = RegDeleteKeyW(root, note.fields[1].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc == ERROR_SUCCESS) return true;
  return KeyFailed("delete the key", KeyText(note), rc);
}

// A key the undo made again whose noted security goes back on it once everything below it is
// back: a DACL that keeps its own writer out would stop the values and keys that follow.
struct RebuiltKey {
  UniqueRegKey key;       // open with WRITE_DAC since it was made
  std::wstring security;  // the note's SDDL
  std::wstring name;      // for the log
};

// A key the run deleted, made again (empty: its values follow). Its security, when noted, is
// kept in `rebuilt` for PutSecurityBack, only when the key was made here: a key that is there
// (the run was killed before it deleted it, or somebody made it since) is not the undo's.
bool MakeKeyAgain(const Note& note, std::vector<RebuiltKey>& rebuilt) {
  if (note.fields.size() < 2) return true;
  bool secured = note.fields.size() > 2;
  UniqueRegKey key;
  DWORD disposition = 0;
  auto make = [&] {
    return RegCreateKeyExW(RootFrom(note.fields[0]), note.fields[1].c_str(), 0, nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_READ | (secured ? WRITE_DAC : 0), nullptr,
                           key.put(), &disposition);
  };
  LONG rc = make();
  if (rc == ERROR_ACCESS_DENIED && secured) {
    // The key is made all the same, with what it inherits; it may have been made by the refused
    // call, and is then not taken as made here.
    KZLOG_INFO("[Rollback] cannot make again %s so that its security goes back; made without it",
               WideToUtf8(KeyText(note)).c_str());
    secured = false;
    rc = make();
  }
  if (rc != ERROR_SUCCESS) return KeyFailed("make again the key", KeyText(note), rc);
  if (secured && disposition == REG_CREATED_NEW_KEY)
    rebuilt.push_back({std::move(key), note.fields[2], KeyText(note)});
  return true;
}

// Puts a rebuilt key's noted owner, group and DACL back, in one call. A system that will not
// give the key that owner (one not the caller's, without the privilege to restore it) still takes
// the DACL alone; either failure is logged, and the key and its values stay as made.
void PutSecurityBack(const RebuiltKey& rebuilt) {
  const UniqueLocalMemory security = KeySecurityOf(rebuilt.security);
  if (!security) {  // the reader took only what parses: a journal changed since it was read
    Skipped("given back its security", rebuilt.name, "its noted security is no descriptor");
    return;
  }
  PSECURITY_DESCRIPTOR descriptor = security.get();
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
  SECURITY_INFORMATION parts = DACL_SECURITY_INFORMATION;
  if (owner) parts |= OWNER_SECURITY_INFORMATION;
  if (group) parts |= GROUP_SECURITY_INFORMATION;
  if (parts != DACL_SECURITY_INFORMATION) {
    UniqueRegKey owning;
    LONG rc = RegOpenKeyExW(rebuilt.key.get(), nullptr, 0, WRITE_OWNER | WRITE_DAC, owning.put());
    if (rc == ERROR_SUCCESS) rc = RegSetKeySecurity(owning.get(), parts, descriptor);
    if (rc == ERROR_SUCCESS) return;
    KZLOG_INFO("[Rollback] cannot give %s back its owner and group: %ld; its DACL goes back alone",
               WideToUtf8(rebuilt.name).c_str(), rc);
  }
  const LONG rc = RegSetKeySecurity(rebuilt.key.get(), DACL_SECURITY_INFORMATION, descriptor);
  if (rc != ERROR_SUCCESS) KeyFailed("give back the DACL of", rebuilt.name, rc);
}

// What stands at `place`, when the run made it (a folder the script made again at the name of one
// it moved or deleted, or the payload unpacked there), goes first: the folders the run made there,
// its files in them gone before (newer notes are undone first). Whether `place` is free then.
bool ClearedForPutBack(Places& places, const std::wstring& place, MadeFolders* madeFolders) {
  if (KindAt(places, place) == Kind::kNothing) return true;
  if (!madeFolders) return false;
  places.LetGo(place);
  madeFolders->RemoveAt(place);
  return KindAt(places, place) == Kind::kNothing;
}

// A file the run moved, back where it was: only when it is still a file where the note says and
// nothing but what the run made (ClearedForPutBack) has taken its earlier place, both reached
// without a link.
bool MoveBack(const Note& note, Places& places, Held* held, MadeFolders* madeFolders) {
  if (note.fields.size() < 2) return true;
  const std::wstring& moved = note.fields[0];
  const std::wstring& earlier = note.fields[1];
  if (const char* why = places.WhyNot(moved)) {
    Skipped("moved back", moved, why);
    return true;
  }
  if (const char* why = places.WhyNot(earlier)) {
    Skipped("moved back", moved, ("at its earlier place " + WideToUtf8(earlier) + ", " + why).c_str());
    return true;
  }
  // A folder moved by one rename (a link or junction as itself) goes back by one rename; one that
  // moved across volumes did so file by file, each with a note of its own, and a file that did goes
  // back as a copy of what is read through its handle.
  const char* why = nullptr;
  DWORD attributes = 0;
  DWORD links = 0;
  places.LetGo(moved);  // a folder moves back only while nothing in it is held
  UniqueFileHandle item =
      OpenInFolder(places, moved, DELETE | FILE_WRITE_ATTRIBUTES | GENERIC_READ, &why, &attributes, &links);
  if (!item) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;  // it never moved, or has gone since
    if (why) {
      Skipped("moved back", moved, why);
      return true;
    }
    return Failed("move back", moved, error, held);
  }
  if (!ClearedForPutBack(places, earlier, madeFolders)) {
    Skipped("moved back", moved, ("its earlier place is taken by " + WhatStandsAt(places, earlier)).c_str());
    return true;
  }
  // One name of a file moves as any file does; onto another volume it would go as a copy of bytes
  // that are its other names' too, and so it does not.
  const bool file = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) && links == 1;
  const std::wstring target = HeldTarget(places, earlier);
  if (target.empty()) {
    Skipped("moved back", moved, ("at its earlier place " + WideToUtf8(earlier) + ", " +
                                  places.WhyNot(earlier)).c_str());
    return true;
  }
  if (!MoveThroughHandle(item.get(), target, file)) {
    const DWORD error = GetLastError();
    if (TargetTaken(error)) {
      Skipped("moved back", moved, ("its earlier place is taken by " + WhatStandsAt(places, earlier)).c_str());
      return true;
    }
    return Failed("move back", moved, error, held);
  }
  return true;
}

// What stands at `path`, where a kept file goes back, opened as its deletion opens it
// (`standing`, with its attributes), so that the run's file there is looked at and deleted through
// one handle: kFile for a file, kNothing when nothing stands there. Where that open fails for
// another reason, the place is looked at alone (its deletion then says why); for anything else
// (kOther) nothing stays open: Wine lists a folder only while no handle that may delete it is open.
Kind OpenWhatStands(Places& places, const std::wstring& path, UniqueFileHandle* standing,
                    DWORD* attributes) {
  DWORD links = 0;
  *standing = OpenInFolder(places, path, DELETE | FILE_WRITE_ATTRIBUTES, nullptr, attributes, &links);
  Kind kind;
  if (*standing) {
    kind = *attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::kOther : Kind::kFile;
  } else {
    const DWORD error = GetLastError();
    kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::kNothing : KindAt(places, path);
  }
  if (kind == Kind::kOther) standing->reset();
  return kind;
}

// The attributes the K note `note` kept for the object `item` put back at its place (read as
// `keptAttributes`, of `links` names). A link's attributes are those of what it leads to: set on
// it, they would reach the target; a file's with other names are theirs too.
void PutBackAttributes(const Note& note, HANDLE item, DWORD keptAttributes, DWORD links) {
  if (note.fields.size() <= 2 || note.fields[2].empty()) return;
  const std::wstring& path = note.fields[1];
  const DWORD attributes = static_cast<DWORD>(std::wcstoul(note.fields[2].c_str(), nullptr, 10));
  if (links > 1)
    KZLOG_INFO("[Rollback] %s is back as one name of a file with other names too: its attributes "
               "stay theirs", WideToUtf8(path).c_str());
  else if (!((attributes | keptAttributes) & FILE_ATTRIBUTE_REPARSE_POINT))
    SetAttributesThrough(item, attributes, path);
}

// The earlier file back in its place from where it was kept; one already back is fine. The kept
// file (or folder) is acted on only through a handle on itself that lies where its note says, and
// given back its attributes through that handle; its place only when reached without a link. What
// the run made at the place since goes first (ClearedForPutBack).
bool PutKeptBack(const Note& note, Places& places, Held* held, MadeFolders* madeFolders,
                 Listings* listings = nullptr) {
  if (note.fields.size() < 2) return true;
  const std::wstring& kept = note.fields[0];
  const std::wstring& path = note.fields[1];
  if (const char* why = places.WhyNot(kept)) {
    Skipped("put back", path, ("its kept file " + WideToUtf8(kept) + ": " + why).c_str());
    return true;
  }
  if (const char* why = places.WhyNot(path)) {
    Skipped("put back", path, why);
    return true;
  }
  const bool folder = KeptFolder(note);
  if (folder) places.LetGo(kept);  // a folder moves back only while nothing in it is held
  const char* why = nullptr;
  DWORD keptAttributes = 0;
  DWORD links = 0;
  // A kept name its folder's listing does not name is gone (an undo makes none): most often put
  // back already by the run's own step that stopped half-way, its place taken again.
  UniqueFileHandle item;
  if (listings && listings->Missing(places, kept))
    SetLastError(ERROR_FILE_NOT_FOUND);
  else
    item = OpenInFolder(places, kept, DELETE | FILE_WRITE_ATTRIBUTES, &why, &keptAttributes, &links);
  if (!item) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      // Back already, or removed by somebody since: nothing left to put back.
      if (!(listings && listings->Lists(places, path)) && KindAt(places, path) == Kind::kNothing)
        KZLOG_INFO("[Rollback] skipped: the kept earlier file %s of %s is gone",
                   WideToUtf8(kept).c_str(), WideToUtf8(path).c_str());
      return true;
    }
    if (why) {
      Skipped("put back", path, ("its kept " + std::string(folder ? "folder " : "file ") +
                                 WideToUtf8(kept) + ": " + why).c_str());
      return true;
    }
    return Failed("put back", kept, error, held);
  }
  UniqueFileHandle standing;
  DWORD standingAttributes = 0;
  Kind pathKind = folder ? KindAt(places, path) : OpenWhatStands(places, path, &standing, &standingAttributes);
  if (pathKind == Kind::kOther && madeFolders) {
    // Closed while the folders there go: a handle that may delete it holds the kept object in
    // place only, but Wine lists a folder only while none is open.
    item.reset();
    if (ClearedForPutBack(places, path, madeFolders)) {
      item = OpenInFolder(places, kept, DELETE | FILE_WRITE_ATTRIBUTES, &why, &keptAttributes, &links);
      if (!item) {
        const DWORD error = GetLastError();
        if (why || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
          Skipped("put back", path, ("its kept " + std::string(folder ? "folder " : "file ") +
                                     WideToUtf8(kept) + " is gone or changed meanwhile").c_str());
          return true;
        }
        return Failed("put back", kept, error, held);
      }
      pathKind = Kind::kNothing;
    } else {
      Skipped("put back", path, ("its place is taken by " + WhatStandsAt(places, path)).c_str());
      return true;
    }
  }
  bool vacated = false;  // the run's file stood at `path`, and went
  if (folder) {
    // A folder (or a link to one) goes back whole, by one rename, into a place left free.
    if (!(keptAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      Skipped("put back", path, "its kept folder is no longer a folder");
      return true;
    }
    if (pathKind != Kind::kNothing) {
      Skipped("put back", path, ("its place is taken by " + WhatStandsAt(places, path)).c_str());
      return true;
    }
  } else {
    if (keptAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      Skipped("put back", path, "its kept file is no longer a file");
      return true;
    }
    if (pathKind == Kind::kOther) {
      Skipped("put back", path, ("its place is taken by " + WhatStandsAt(places, path)).c_str());
      return true;
    }
    // The run's file in its place goes first, as itself; anything else there stays, and so does
    // the kept file.
    if (pathKind == Kind::kFile &&
        !(standing ? DeleteOpened(std::move(standing), path, nullptr, standingAttributes, held, &vacated)
                   : DeleteInFolder(places, path, held, &vacated)))
      return false;
  }
  // The kept file is the one moved: when another program holds it, it is the one named. Onto the
  // name the run's own file left just now it goes as onto a name of the run's own.
  const std::wstring target = HeldTarget(places, path);
  if (target.empty()) {
    Skipped("put back", path, places.WhyNot(path));
    return true;
  }
  if (!(vacated ? kzbase::MoveToOwnName(item.get(), target) : MoveThroughHandle(item.get(), target))) {
    const DWORD error = GetLastError();
    if (TargetTaken(error)) {
      Skipped("put back", path, ("its place is taken by " + WhatStandsAt(places, path)).c_str());
      return true;
    }
    return Failed("put back", kept, error, held);
  }
  PutBackAttributes(note, item.get(), keptAttributes, links);
  return true;
}

// A path's key, the same for every spelling of it that differs only in case: FNV-1a of its upper
// case. Two paths of one key are taken as one (a chance of one in 2^64 per pair).
unsigned long long PathKey(const std::wstring& path) {
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : Upper(path)) hash = (hash ^ static_cast<unsigned long long>(c)) * 1099511628211ull;
  return hash;
}

// Removes `folder` when it is empty. A folder that holds anything is not the run's alone and
// stays, and so does one reached through a link or that is a link or junction itself.
void RemoveEmptyFolder(const std::wstring& folder, Places& places) {
  places.LetGo(folder);  // held, it could not go
  if (const char* why = places.WhyNot(folder)) {
    if (KindAt(places, folder) != Kind::kNothing) Skipped("removed", folder, why);
    return;
  }
  const char* why = nullptr;
  DWORD attributes = 0;
  UniqueFileHandle item = OpenInFolder(places, folder, DELETE, &why, &attributes);
  if (!item) {
    if (why) Skipped("removed", folder, why);
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Skipped("removed", folder, "it is no longer a folder of its own");
    return;
  }
  // One that holds anything refuses: it stays.
  kzbase::DeleteThroughHandle(item.get());
}

}  // namespace

void MadeFolders::Add(const std::wstring& folder, size_t index, bool holding) {
  folders_.push_back({PathKey(folder), static_cast<unsigned>(folder.size()),
                      static_cast<unsigned>(index), holding});
}

void MadeFolders::Remove(const std::function<bool(const std::wstring&)>& keep) {
  std::sort(folders_.begin(), folders_.end(), [](const Ref& a, const Ref& b) {
    return a.length != b.length ? a.length > b.length : a.key < b.key;
  });
  folders_.erase(std::unique(folders_.begin(), folders_.end(),
                             [](const Ref& a, const Ref& b) { return a.key == b.key; }),
                 folders_.end());
  Places places;
  Listings listings;
  for (const Ref& ref : folders_) {
    const Note note = (*notes_)[ref.index];
    if (note.fields.empty()) continue;
    const std::wstring folder =
        ref.holding ? (note.fields.size() > 1 ? HoldingFolderOf(note.fields[0], note.fields[1]) : std::wstring())
                    : note.fields[0];
    if (!folder.empty() && !listings.Missing(places, folder) && !(keep && keep(folder)))
      RemoveEmptyFolder(folder, places);
  }
  std::vector<Ref>().swap(folders_);
}

void MadeFolders::RemoveAt(const std::wstring& place) {
  std::vector<std::wstring> there;
  for (const Ref& ref : folders_) {
    if (ref.holding || ref.length < place.size()) continue;
    const Note note = (*notes_)[ref.index];
    if (note.fields.empty()) continue;
    const std::wstring& folder = note.fields[0];
    if (folder.size() == place.size() ? SameText(folder, place)
                                      : folder[place.size()] == L'\\' && SameText(folder.substr(0, place.size()), place))
      there.push_back(folder);
  }
  RemoveEmptyFolders(std::move(there));
}

// Undoes `notes` newest first. The folders the run made are collected, to be removed once the
// journal is gone. `unused` (upper case) are temporaries and kept names chosen ahead that the run
// never took: nothing to look for. False when a file could not be put back because it is held open
// (the first in `held`); every other note is undone or skipped.
bool Undo(const NoteList& notes, MadeFolders* madeFolders,
          const std::unordered_set<std::wstring>& unused, Held* held, const HeldRunFolder* /*runFolder*/) {
  bool whole = true;
  Places places;
  Listings listings;  // the temporaries' folders: most of them went, put in place
  std::unordered_set<unsigned long long> notNew;  // PathKey
  std::vector<RebuiltKey> rebuilt;  // parents first
  for (size_t index = notes.size(); index-- > 0;) {
    if (notes.Kind(index) == 'C') continue;
    const Note note = notes[index];
    const std::wstring first = note.fields.empty() ? std::wstring() : note.fields[0];
    if ((note.kind == 'T' || note.kind == 'K') && !unused.empty() && unused.count(Upper(first)))
      continue;
    switch (note.kind) {
      case 'N': notNew.insert(PathKey(first)); break;
      case 'F':
        if (!notNew.count(PathKey(first))) whole = UndoFile(first, places, held) && whole;
        listings.Touched(first);
        break;
      case 'T':
        // One not listed is not there: nothing to delete, as its open would find.
        if (!listings.Missing(places, first)) whole = UndoFile(first, places, held) && whole;
        listings.Touched(first);
        break;
      case 'K':
        whole = PutKeptBack(note, places, held, madeFolders, &listings) && whole;
        if (KeptFolder(note)) listings.Forget();
        else if (note.fields.size() > 1) listings.Added(note.fields[1]);
        break;
      case 'D': madeFolders->Add(first, index, false); break;
      case 'M':
        whole = MoveBack(note, places, held, madeFolders) && whole;
        listings.Forget();
        break;
      case 'E': MakeKeyAgain(note, rebuilt); break;
      case 'V': RestoreValue(note); break;
      case 'R': DeleteMadeKey(note); break;
      default: break;
    }
  }
  // Children first: a parent's DACL may keep its writer out of what lies below it.
  for (auto key = rebuilt.rbegin(); key != rebuilt.rend(); ++key) PutSecurityBack(*key);
  return whole;
}

void TakeBackNote(const Note& note) {
  if (note.fields.empty()) return;
  Places places;
  Held held;
  switch (note.kind) {
    case 'F': UndoFile(note.fields[0], places, &held); break;
    case 'K': PutKeptBack(note, places, &held, nullptr); break;
    case 'D': RemoveEmptyFolder(note.fields[0], places); break;
    default: break;
  }
}

// Deepest first; a folder that holds anything is not the run's alone and stays, and so does one
// reached through a link or that is a link or junction itself.
void RemoveEmptyFolders(std::vector<std::wstring> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  Places places;
  for (const std::wstring& folder : folders) RemoveEmptyFolder(folder, places);
}

namespace {

// The run's own moves of its files and folders: M notes (`earlier` renamed or moved to `file`) and
// K notes of folders (a folder kept aside whole), by the key of the path each moved away from, so
// that what became of a kept file's folder is found without a look at every note for each file.
class LaterMoves {
 public:
  explicit LaterMoves(const NoteList& notes) : notes_(&notes) {
    for (size_t index = 0; index < notes.size(); ++index) {
      const char kind = notes.Kind(index);
      if (kind != 'M' && kind != 'K') continue;
      const Note note = notes[index];
      if (note.fields.size() < 2 || (kind == 'K' && !KeptFolder(note))) continue;
      bySource_.emplace(PathKey(note.fields[1]), static_cast<unsigned>(index));
    }
  }

  // Where what lay at `path` when the note at `index` was written lies once the notes after it are
  // done: each later move of it, or of a folder above it, taken in the order the run made them.
  // `inKeptFolder` is set when that ends in a folder kept aside whole, which takes it with it.
  std::wstring Follow(std::wstring path, size_t index, bool* inKeptFolder) const {
    *inKeptFolder = false;
    while (!bySource_.empty()) {
      size_t next = SIZE_MAX;
      size_t from = 0;  // the length of the part of `path` the next move names
      for (size_t length = path.size(); length > 2 && length != std::wstring::npos;
           length = path.find_last_of(L'\\', length - 1)) {
        const std::wstring part = path.substr(0, length);
        const auto range = bySource_.equal_range(PathKey(part));
        for (auto it = range.first; it != range.second; ++it) {
          if (it->second <= index || it->second >= next) continue;
          if (SameText((*notes_)[it->second].fields[1], part)) {
            next = it->second;
            from = length;
          }
        }
      }
      if (next == SIZE_MAX) break;
      const Note move = (*notes_)[next];
      path = move.fields[0] + path.substr(from);
      index = next;
      if (move.kind == 'K') {
        *inKeptFolder = true;
        break;
      }
    }
    return path;
  }

 private:
  const NoteList* notes_;  // not owned
  std::unordered_multimap<unsigned long long, unsigned> bySource_;  // PathKey of the source: note
};

// What a finished run's kept files and temporaries come to: each to delete, and the holding
// folders that go once emptied.
struct FinishPlan {
  explicit FinishPlan(const NoteList& notes) : holdings(notes) {}
  // A kept file or temporary to delete: its note's index, and where it lies now when the run moved
  // it (empty: where its note says). Notes are made whole again by the thread that deletes.
  struct Doomed {
    unsigned index;
    std::wstring movedTo;
  };
  std::vector<Doomed> doomed;
  MadeFolders holdings;                     // the holding folders where their notes say
  std::vector<std::wstring> movedHoldings;  // those the run's later moves took elsewhere
  size_t followed = 0;       // looked for where a later move of the run put them
  size_t inKeptFolders = 0;  // going with a folder kept aside whole
};

// Where each kept file and temporary of `notes` lies now, but for `skip` (see Finish), and which
// holding folders go once emptied.
FinishPlan PlanFinish(const NoteList& notes, const std::unordered_set<std::wstring>& skip) {
  const LaterMoves moves(notes);
  FinishPlan plan(notes);
  Places places;  // let go of before anything is deleted
  for (size_t index = 0; index < notes.size(); ++index) {
    const char kind = notes.Kind(index);
    if (kind != 'K' && kind != 'T') continue;
    const Note note = notes[index];
    if (note.fields.empty()) continue;
    bool inKeptFolder = false;
    if (!skip.empty() && skip.count(Upper(note.fields[0]))) {
      // A kept name chosen ahead that the run never took (the extraction found its file
      // unchanged) still lies in a holding folder made ahead, which goes once emptied like any.
      if (kind == 'K' && note.fields.size() > 1)
        if (const std::wstring holding = HoldingFolderOf(note.fields[0], note.fields[1]); !holding.empty()) {
          const std::wstring now = moves.Follow(holding, index, &inKeptFolder);
          if (inKeptFolder) continue;
          if (SameText(now, holding)) plan.holdings.Add(holding, index, true);
          else plan.movedHoldings.push_back(now);
        }
      continue;
    }
    std::wstring now = moves.Follow(note.fields[0], index, &inKeptFolder);
    // A note is written before its change, which may then fail (a folder held open does not move
    // aside whole): what still lies where its own note says was not taken along, and goes there.
    if ((inKeptFolder || !SameText(now, note.fields[0])) && KindAt(places, note.fields[0]) != Kind::kNothing) {
      inKeptFolder = false;
      now = note.fields[0];
    }
    if (inKeptFolder) {
      ++plan.inKeptFolders;
      continue;
    }
    const bool moved = !SameText(now, note.fields[0]);
    // The holding folders go once emptied; one still holding a kept file stays with its journal.
    if (kind == 'K' && note.fields.size() > 1)
      if (const std::wstring holding = HoldingFolderOf(note.fields[0], note.fields[1]); !holding.empty()) {
        if (moved) plan.movedHoldings.push_back(ParentOf(now));
        else plan.holdings.Add(holding, index, true);
      }
    if (moved) ++plan.followed;
    plan.doomed.push_back({static_cast<unsigned>(index), moved ? std::move(now) : std::wstring()});
  }
  return plan;
}

// Deletes the plan's kept files and temporaries, by two threads at once for many (see Finish).
// How many went; false in `whole` when one is held open (the first in `held`).
size_t DeleteDoomed(const NoteList& notes, const std::vector<FinishPlan::Doomed>& doomed, Held* held,
                    bool* whole) {
  constexpr size_t kDeleters = 2;
  constexpr size_t kFewFiles = 32;
  const size_t threads = doomed.size() <= kFewFiles ? 1 : kDeleters;
  std::vector<Held> helds(threads);
  std::vector<char> wholes(threads, 1);
  std::atomic<size_t> next{0};
  std::atomic<size_t> deleted{0};
  auto deleteSome = [&](size_t part) {
    Places places;
    for (size_t i; (i = next++) < doomed.size();) {
      const Note note = notes[doomed[i].index];
      const std::wstring& path = doomed[i].movedTo.empty() ? note.fields[0] : doomed[i].movedTo;
      bool gone = false;
      const bool done = KeptFolder(note) ? DeleteKeptFolder(path, places, &helds[part], &gone)
                                         : UndoFile(path, places, &helds[part], &gone);
      if (!done) wholes[part] = 0;
      if (gone) ++deleted;
    }
  };
  std::vector<std::thread> helpers;
  for (size_t part = 1; part < threads; ++part) {
    try {
      helpers.emplace_back(deleteSome, part);
    } catch (const std::system_error&) {
      break;  // what the helpers do not take, this thread deletes
    }
  }
  deleteSome(0);
  for (std::thread& helper : helpers) helper.join();
  *whole = true;
  for (size_t part = 0; part < threads; ++part) {
    if (wholes[part]) continue;
    *whole = false;
    if (held && held->subject.empty()) *held = helds[part];
  }
  return deleted.load();
}

// The plan's holding folders, each once and when emptied.
void RemoveHoldingFolders(FinishPlan& plan) {
  plan.holdings.Remove();
  // A holding folder's kept names come up once each: its place is tried once.
  std::vector<std::wstring>& moved = plan.movedHoldings;
  std::unordered_set<std::wstring> seen;
  moved.erase(std::remove_if(moved.begin(), moved.end(),
                             [&](const std::wstring& folder) { return !seen.insert(Upper(folder)).second; }),
              moved.end());
  RemoveEmptyFolders(std::move(moved));
}

}  // namespace

// After a success: the kept earlier files and the temporaries go, but for `skip` (upper case: names
// chosen ahead that the run never made, temporaries it has put in place), which are not the run's
// to look for. Each is looked for where the run's later notes put it (LaterMoves); one that lies in
// a folder kept aside whole goes with that folder. A deletion is mostly waiting for the file system
// (under Wine a round trip to its server each), so that an upgrade's hundreds of kept files go by
// two threads at once: under Wine more only queue at its one server (850 kept files took 175-185 ms
// with two, 190-240 ms with four). Each thread keeps its own record of the folders it has looked at.
bool Finish(const NoteList& notes, Held* held,
            const std::unordered_set<std::wstring>& skip) {
  const ULONGLONG started = GetTickCount64();
  FinishPlan plan = PlanFinish(notes, skip);
  bool whole = true;
  const size_t deleted = DeleteDoomed(notes, plan.doomed, held, &whole);
  RemoveHoldingFolders(plan);
  KZLOG_INFO("[Rollback] %llu kept file(s) and temporaries of the finished run deleted in %llu ms",
             static_cast<unsigned long long>(deleted), GetTickCount64() - started);
  if (plan.followed > 0 || plan.inKeptFolders > 0)
    KZLOG_INFO("[Rollback] %llu kept file(s) were looked for where the run's own later moves put "
               "them, and %llu went with a folder the run kept aside whole",
               static_cast<unsigned long long>(plan.followed),
               static_cast<unsigned long long>(plan.inKeptFolders));
  if (deleted < plan.doomed.size())
    KZLOG_INFO("[Rollback] %llu more noted were not there to delete or stay (each named above when "
               "it stays)", static_cast<unsigned long long>(plan.doomed.size() - deleted));
  return whole;
}

}  // namespace rollback_internal
