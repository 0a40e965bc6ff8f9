#include "place.h"

#include <winternl.h>

#include <cstring>
#include <utility>

#include "fileitself.h"
#include "ntcreate_internal.h"

namespace kzbase {
namespace {

thread_local NotItself t_notItself = NotItself::kNone;

bool UnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

// `path` split at its last separator: the folder it lies in ("C:\\" for an entry of a root) and
// its name.
std::pair<std::wstring, std::wstring> FolderAndName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {L".", path};
  const bool root = cut > 0 && path[cut - 1] == L':';
  return {path.substr(0, root ? cut + 1 : cut), path.substr(cut + 1)};
}

// One name of an entry: no separator, no stream, not "." or "..".
bool IsOneName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/:") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

UniqueFileHandle Refused(NotItself cause) {
  SetNotItself(cause);
  return UniqueFileHandle();
}

HeldFolder NoFolder(NotItself cause) {
  SetNotItself(cause);
  return HeldFolder();
}

// A full path without the "\\?\" prefix and a trailing separator, as a final path reads.
std::wstring Trimmed(std::wstring full) {
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
    full = L"\\" + full.substr(7);
  else if (full.rfind(L"\\\\?\\", 0) == 0)
    full.erase(0, 4);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

// `path` made full (its short names expanded where they stand, when `expandShortNames`) as
// Trimmed gives it: the text a folder's final path is compared with. Empty when it has none.
std::wstring PlaceText(const std::wstring& path, bool expandShortNames) {
  std::wstring full = FullPathOf(path);
  if (full.empty()) return {};
  if (!expandShortNames) return Trimmed(std::move(full));
  wchar_t room[MAX_PATH * 2];
  DWORD length = GetLongPathNameW(full.c_str(), room, MAX_PATH * 2);
  if (length > 0 && length < MAX_PATH * 2) {
    full.assign(room, length);
  } else if (length >= MAX_PATH * 2) {
    std::wstring expanded(length, L'\0');
    length = GetLongPathNameW(full.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length > 0 && length < expanded.size()) full.assign(expanded.data(), length);
  }
  return Trimmed(std::move(full));
}

bool SameObject(HANDLE a, HANDLE b) {
  // The file id first: Wine reads it without the volume's serial number, which it asks its mount
  // manager for (two round trips a handle). A file system without file ids gives the short one.
  FILE_ID_INFO firstId = {}, secondId = {};
  if (GetFileInformationByHandleEx(a, FileIdInfo, &firstId, sizeof firstId) &&
      GetFileInformationByHandleEx(b, FileIdInfo, &secondId, sizeof secondId))
    return firstId.VolumeSerialNumber == secondId.VolumeSerialNumber &&
           std::memcmp(&firstId.FileId, &secondId.FileId, sizeof firstId.FileId) == 0;
  BY_HANDLE_FILE_INFORMATION first = {}, second = {};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Whether `entry`, opened as the entry `name` of `folder` (whose place is `place`) with the final
// path `final`, is that entry although the two differ: Wine reads the final path of a name that
// ends in dots or spaces (which only a "\\?\" path makes) without them. It is when its final path
// is its folder's and its name without them, and the folder lists `name` itself with its file id.
bool IsEntryOfTrimmedName(HANDLE folder, HANDLE entry, const std::wstring& place,
                          const std::wstring& name, const std::wstring& final) {
  const size_t kept = name.find_last_not_of(L". ");
  if (kept == std::wstring::npos || kept + 1 == name.size() ||
      !SamePlaceText(final, Joined(place, name.substr(0, kept + 1))))
    return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(entry, &info)) return false;
  const LONGLONG id = static_cast<LONGLONG>(static_cast<ULONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow);
  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG))))
      return false;
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
      const auto* listed = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      if (std::wstring(listed->FileName, listed->FileNameLength / sizeof(wchar_t)) == name)
        return listed->FileId.QuadPart == id && !(listed->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (listed->NextEntryOffset == 0) break;
      at += listed->NextEntryOffset;
    }
  }
}

}  // namespace

// The folder of what `path` names as the system takes it, and the name its folder lists it by.
// A path without "\\?\" loses the dots and spaces that end it (as every open by such a path drops
// them), so that "name." names the entry "name"; one with "\\?\" names exactly what it spells,
// and only such a name may end in a dot or a space. A short name given is the entry's long one.
std::pair<std::wstring, std::wstring> FolderAndEntryName(const std::wstring& asGiven) {
  std::wstring path = asGiven;
  if (path.rfind(L"\\\\?\\", 0) != 0) {
    std::wstring full = FullPathOf(path);
    if (!full.empty()) path = std::move(full);
  }
  std::pair<std::wstring, std::wstring> split = FolderAndName(path);
  const std::wstring& spelled = split.second;
  if (spelled.empty() || spelled.back() == L'.' || spelled.back() == L' ') return split;
  wchar_t room[MAX_PATH * 2];
  DWORD length = GetLongPathNameW(path.c_str(), room, MAX_PATH * 2);
  if (length > 0 && length < MAX_PATH * 2) {
    split.second = FolderAndName(std::wstring(room, length)).second;
  } else if (length >= MAX_PATH * 2) {
    std::wstring expanded(length, L'\0');
    length = GetLongPathNameW(path.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    if (length > 0 && length < expanded.size())
      split.second = FolderAndName(expanded.substr(0, length)).second;
  }
  return split;
}

bool SamePlaceText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void SetNotItself(NotItself cause) {
  t_notItself = cause;
  SetLastError(kNotTheFileItself);
}

NotItself LastNotItself() { return t_notItself; }

const char* NotItselfText(NotItself cause) {
  switch (cause) {
    case NotItself::kNone: return "no cause recorded";
    case NotItself::kLinkAtName: return "a link or junction stands at its name";
    case NotItself::kLinkOnWay: return "a link or junction stands on its way";
    case NotItself::kSecondName: return "it is a second name of a file (a hard link)";
    case NotItself::kNotAFile: return "a folder or another object stands there";
    case NotItself::kFolderMoved: return "its folder no longer stands at its place";
  }
  return "?";
}

std::string ErrorText(DWORD error) {
  std::string text = std::to_string(error);
  if (error == kNotTheFileItself && t_notItself != NotItself::kNone)
    text += std::string(": ") + NotItselfText(t_notItself);
  return text;
}

HeldFolder::HeldFolder(UniqueFileHandle owned, HANDLE handle, std::wstring place)
    : owned_(std::move(owned)), handle_(handle), place_(std::move(place)) {}

namespace {

// The folder `path` itself, held (sharing reading and writing only) with `access`, and its final
// path; refused with `linkCause` when it opens as a link (Windows) and with kNotAFile when it is no
// folder. Empty, with the last error, else.
std::pair<UniqueFileHandle, std::wstring> OpenFolderItself(const std::wstring& path, DWORD access,
                                                           NotItself linkCause) {
  UniqueFileHandle folder(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  DWORD attributes = 0;
  if (!folder || !AttributesAndLinksOf(folder.get(), &attributes, nullptr)) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {Refused(linkCause), L""};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {Refused(NotItself::kNotAFile), L""};
  // Under Wine a host link opens as the folder it leads to even when the link itself is asked
  // for: only the place read back from the handle tells.
  std::wstring final = FinalPathOfHandle(folder.get());
  return {std::move(folder), std::move(final)};
}

}  // namespace

HeldFolder HeldFolder::AtItsPlace(const std::wstring& path, DWORD access) {
  const std::wstring asSpelled = PlaceText(path, false);
  if (asSpelled.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  auto [folder, final] = OpenFolderItself(path, access, NotItself::kLinkOnWay);
  if (!folder) return {};
  // At its name and on its way alike. A path is most often spelled as it lies: its short names
  // are expanded (under Wine a look at every folder on its way) only where it does not read so.
  if (!SamePlaceText(final, asSpelled) && !SamePlaceText(final, PlaceText(path, true)))
    return NoFolder(NotItself::kLinkOnWay);
  const HANDLE handle = folder.get();
  return HeldFolder(std::move(folder), handle, std::move(final));
}

HeldFolder HeldFolder::Itself(const std::wstring& path) {
  auto [folder, final] = OpenFolderItself(path, DELETE | FILE_LIST_DIRECTORY, NotItself::kLinkAtName);
  if (!folder) return {};
  const std::wstring parent = FinalPathOfFolderOf(path);
  const size_t separator = path.find_last_of(L"\\/");
  if (final.empty() || parent.empty() || separator == std::wstring::npos ||
      !SamePlaceText(final, Joined(parent, path.substr(separator + 1))))
    return NoFolder(NotItself::kLinkAtName);
  const HANDLE handle = folder.get();
  return HeldFolder(std::move(folder), handle, std::move(final));
}

HeldFolder HeldFolder::Followed(const std::wstring& path) {
  return Adopt(UniqueFileHandle(CreateFileW(path.c_str(), kListingAccess, kShareEverything, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
}

HeldFolder HeldFolder::Adopt(UniqueFileHandle folder) {
  if (!folder) return {};
  std::wstring final = FinalPathOfHandle(folder.get());
  if (final.empty()) return {};
  const HANDLE handle = folder.get();
  return HeldFolder(std::move(folder), handle, std::move(final));
}

HeldFolder HeldFolder::Borrow(HANDLE folder) {
  std::wstring final = FinalPathOfHandle(folder);
  if (final.empty()) return {};
  return HeldFolder(UniqueFileHandle(), folder, std::move(final));
}

UniqueFileHandle HeldFolder::Release() {
  handle_ = nullptr;
  place_.clear();
  return std::move(owned_);
}

namespace {

// What stands at a held folder's place `place` now, opened by its path as itself, to compare with
// the held folder.
UniqueFileHandle OpenPlaceAgain(const std::wstring& place) {
  const std::wstring longForm = place.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + place.substr(2)
                                                            : L"\\\\?\\" + place;
  return UniqueFileHandle(CreateFileW(longForm.c_str(), FILE_READ_ATTRIBUTES, kShareEverything,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
}

}  // namespace

bool HeldFolder::StandsWhereHeld() const {
  // Windows keeps a folder held without leave to delete it (and every folder above it) at its
  // place; only a rename made from the host under Wine moves it, and a link may stand at its name
  // since, which opens as another folder or as nothing.
  if (!UnderWine()) return true;
  const UniqueFileHandle again = OpenPlaceAgain(place_);
  return again && SameObject(handle_, again.get());
}

void HeldFolder::SetEntryNotHere() const {
  SetNotItself(StandsWhereHeld() ? NotItself::kLinkAtName : NotItself::kFolderMoved);
}

UniqueFileHandle HeldFolder::Open(const std::wstring& name, DWORD access, DWORD share) const {
  if (!IsOneName(name)) return UniqueFileHandle();
  using namespace kzbase_internal;
  UniqueFileHandle entry = NtCreate(handle_, name, access | FILE_READ_ATTRIBUTES, 0, share, kFileOpen,
                                    kFileSynchronousIoNonAlert | kFileOpenReparsePoint);
  if (!entry) return entry;
  // Windows opens a link at the name as the link, which lies here. Wine opens a host link as what
  // it leads to, and reads an entry's final path through the name its folder was held by: an
  // entry that does not read as this place and its name is a link's target, or the folder moved.
  const std::wstring final = FinalPathOfHandle(entry.get());
  if (SamePlaceText(final, Joined(place_, name)) ||
      IsEntryOfTrimmedName(handle_, entry.get(), place_, name, final))
    return entry;
  SetEntryNotHere();
  return UniqueFileHandle();
}

UniqueFileHandle HeldFolder::CreateNew(const std::wstring& name, DWORD access, DWORD share,
                                       PSECURITY_DESCRIPTOR security, DWORD attributes) const {
  if (!IsOneName(name)) return UniqueFileHandle();
  // Made in the folder the handle holds, wherever it lies by now (under Wine too): no place query.
  using namespace kzbase_internal;
  return NtCreate(handle_, name, access | FILE_READ_ATTRIBUTES, attributes, share, kFileCreate,
                  kFileSynchronousIoNonAlert | kFileOpenReparsePoint | kFileNonDirectoryFile, security);
}

UniqueFileHandle HeldFolder::OpenOrCreateFileItself(const std::wstring& name, DWORD access, DWORD share,
                                                    PSECURITY_DESCRIPTOR security) const {
  // Another program may make the file between the two tries; a few rounds settle who made it.
  for (int round = 0; round < 3; ++round) {
    UniqueFileHandle made = CreateNew(name, access, share, security);
    if (made) return made;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return UniqueFileHandle();
    UniqueFileHandle file = Open(name, access, share);
    if (file) {
      DWORD attributes = 0, links = 0;
      if (!AttributesAndLinksOf(file.get(), &attributes, &links)) return UniqueFileHandle();
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Refused(NotItself::kLinkAtName);
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Refused(NotItself::kNotAFile);
      if (links != 1) return Refused(NotItself::kSecondName);
      return file;
    }
    error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return UniqueFileHandle();
  }
  // A name that stands and opens as nothing, every round: a link that leads nowhere.
  return Refused(NotItself::kLinkAtName);
}

HeldFolder HeldFolder::MakeFolder(const std::wstring& name, PSECURITY_DESCRIPTOR security, DWORD access,
                                  DWORD share) const {
  if (!IsOneName(name)) return {};
  using namespace kzbase_internal;
  UniqueFileHandle made = NtCreate(handle_, name, access | FILE_READ_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL,
                                   share, kFileCreate,
                                   kFileDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint,
                                   security);
  if (!made) return {};
  const HANDLE handle = made.get();
  return HeldFolder(std::move(made), handle, Joined(place_, name));
}

HeldFolder HeldFolder::OpenFolder(const std::wstring& name, DWORD access, DWORD share) const {
  UniqueFileHandle entry = Open(name, access, share);
  DWORD attributes = 0;
  if (!entry || !AttributesAndLinksOf(entry.get(), &attributes, nullptr)) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return NoFolder(NotItself::kLinkAtName);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return NoFolder(NotItself::kNotAFile);
  const HANDLE handle = entry.get();
  return HeldFolder(std::move(entry), handle, Joined(place_, name));
}

bool HeldFolder::Delete(const std::wstring& name) const {
  UniqueFileHandle entry = Open(name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!entry) {
    const DWORD error = GetLastError();
    if (error == ERROR_PATH_NOT_FOUND) return true;
    if (error != ERROR_FILE_NOT_FOUND) return false;
    if (!UnderWine()) return true;
    // Nothing opened, yet a host link that leads nowhere may stand at the name: Wine follows it
    // even when the link itself is asked for, and lists it nowhere. Its exclusive create sees it:
    // a file made new there (gone again at its close) shows the name free.
    using namespace kzbase_internal;
    const UniqueFileHandle probe = NtCreate(handle_, name, DELETE, FILE_ATTRIBUTE_NORMAL, 0, kFileCreate,
                                            kFileSynchronousIoNonAlert | kFileOpenReparsePoint |
                                                kFileNonDirectoryFile | kFileDeleteOnClose);
    const DWORD probed = GetLastError();
    if (probe || (probed != ERROR_FILE_EXISTS && probed != ERROR_ALREADY_EXISTS)) return true;
    SetNotItself(NotItself::kLinkAtName);
    return false;
  }
  DWORD attributes = 0;
  if (!AttributesAndLinksOf(entry.get(), &attributes, nullptr)) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetNotItself(NotItself::kNotAFile);
    return false;
  }
  if (!DeleteThroughHandle(entry.get())) return false;
  entry.reset();
  // Wine marks the deletion of an entry of a folder renamed from the host (a link put at its old
  // name) and answers success, yet nothing goes: the folder is looked at once the handle closed.
  if (!StandsWhereHeld()) {
    SetNotItself(NotItself::kFolderMoved);
    return false;
  }
  return true;
}

bool HeldFolder::Move(const std::wstring& name, const HeldFolder& into, const std::wstring& newName) const {
  if (!IsOneName(newName)) return false;
  UniqueFileHandle entry = Open(name, DELETE | SYNCHRONIZE);
  if (!entry) return false;
  return MoveOpened(entry.get(), name, into, newName);
}

bool HeldFolder::MoveOpened(HANDLE entry, const std::wstring& name, const HeldFolder& into,
                            const std::wstring& newName) const {
  if (!IsOneName(newName)) return false;
  // The entry's open judged this folder; another one is looked at before anything moves into it.
  if (&into != this && !into.StandsWhereHeld()) {
    SetNotItself(NotItself::kFolderMoved);
    return false;
  }
  // Wine 8 refuses a rename with a root directory (ERROR_INVALID_PARAMETER): the target is named
  // by the target folder's place, which on Windows cannot move while it is held. Under Wine it can
  // (a rename from the host), and its rename moves what the entry's name leads to by then: both
  // folders are looked at after the move, and what went is brought back.
  if (!MoveThroughHandle(entry, Joined(into.place_, newName))) return false;
  if (StandsWhereHeld() && (&into == this || into.StandsWhereHeld())) return true;
  // Wine moves what the name leads to by then: the same handle takes it back to where it came from.
  MoveThroughHandle(entry, Joined(place_, name));
  SetNotItself(NotItself::kFolderMoved);
  return false;
}

bool HeldFolder::EntriesOf(HANDLE folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG))))
      return GetLastError() == ERROR_NO_MORE_FILES;
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const FILETIME created = {static_cast<DWORD>(entry->CreationTime.LowPart),
                                static_cast<DWORD>(entry->CreationTime.HighPart)};
      if (name != L"." && name != L"..") entries->push_back({name, entry->FileAttributes, created});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

// Declared in fileitself.h, beside the other path-taking calls; the folder is held, links on its
// way followed, and the name deleted through it.
bool DeleteFileItself(const std::wstring& path) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  const HeldFolder held = HeldFolder::Followed(folderPath);
  if (!held) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return held.Delete(name);
}

}  // namespace kzbase
