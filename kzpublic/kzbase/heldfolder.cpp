#include "heldfolder.h"

#include <utility>

#include "fileitself.h"

namespace kzbase {
namespace {

// `path` split at its last separator: the folder it lies in ("C:\\" for an entry of a root) and
// its name.
std::pair<std::wstring, std::wstring> FolderAndName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {L".", path};
  const bool root = cut > 0 && path[cut - 1] == L':';
  return {path.substr(0, root ? cut + 1 : cut), path.substr(cut + 1)};
}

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

bool NothingThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// `folder` as a HeldFolder for one call; empty with kNotTheFileItself (kFolderMoved) when its
// place cannot be read.
HeldFolder Borrowed(HANDLE folder) {
  HeldFolder held = HeldFolder::Borrow(folder);
  if (!held) SetNotItself(NotItself::kFolderMoved);
  return held;
}

}  // namespace

UniqueFileHandle OpenHeldFolder(const std::wstring& path) { return HeldFolder::Itself(path).Release(); }

bool EntriesOfHeldFolder(HANDLE folder, std::vector<FolderEntry>* entries) {
  return HeldFolder::EntriesOf(folder, entries);
}

UniqueFileHandle OpenFolderAtItsPlace(const std::wstring& path, DWORD access) {
  return HeldFolder::AtItsPlace(path, access).Release();
}

UniqueFileHandle OpenEntryOfHeldFolder(HANDLE folder, const std::wstring& name, DWORD access,
                                       EntryOpen how, DWORD share, PSECURITY_DESCRIPTOR security) {
  const HeldFolder held = Borrowed(folder);
  if (!held) return UniqueFileHandle();
  switch (how) {
    case EntryOpen::kExisting: return held.Open(name, access, share);
    case EntryOpen::kNewFile: return held.CreateNew(name, access, share, security);
    case EntryOpen::kNewFolder: return held.MakeFolder(name, security, access, share).Release();
    case EntryOpen::kFileItself: return held.OpenOrCreateFileItself(name, access, share, security);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return UniqueFileHandle();
}

bool DeleteEntryOfHeldFolder(HANDLE folder, const std::wstring& name) {
  const HeldFolder held = Borrowed(folder);
  return held && held.Delete(name);
}

UniqueFileHandle OpenAtItsPlace(const std::wstring& path, DWORD access, UniqueFileHandle* folder) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  HeldFolder held = HeldFolder::AtItsPlace(folderPath);
  UniqueFileHandle entry = held ? held.Open(name, access) : UniqueFileHandle();
  const DWORD error = GetLastError();
  *folder = held.Release();
  SetLastError(error);
  return entry;
}

bool DeleteAtItsPlace(const std::wstring& path) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  const HeldFolder held = HeldFolder::AtItsPlace(folderPath);
  if (!held) return NothingThere(GetLastError());
  return held.Delete(name);
}

bool DeleteFileItself(const std::wstring& path) {
  const auto [folderPath, name] = FolderAndEntryName(path);
  const HeldFolder held = HeldFolder::Followed(folderPath);
  if (!held) return NothingThere(GetLastError());
  return held.Delete(name);
}

bool RemoveEmptyFolderAtItsPlace(const std::wstring& path) {
  UniqueFileHandle folder = HeldFolder::AtItsPlace(path, DELETE | FILE_LIST_DIRECTORY).Release();
  if (!folder) return NothingThere(GetLastError());
  // Only an empty folder goes: the file system refuses to delete one that holds anything (Wine
  // only once the handle closes, so the name is looked at then).
  if (!DeleteThroughHandle(folder.get())) return false;
  folder.reset();
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  SetLastError(ERROR_DIR_NOT_EMPTY);
  return false;
}

}  // namespace kzbase
