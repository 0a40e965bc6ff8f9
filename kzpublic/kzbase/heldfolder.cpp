#include "heldfolder.h"

#include <winternl.h>

#include <utility>
#include <vector>

#include "fileitself.h"
#include "ntcreate_internal.h"

namespace kzbase {
namespace {

bool SameNameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// `path` made full, short names expanded where they stand, without the "\\?\" prefix and a
// trailing separator: the text a final path of what lies there is compared with. Empty when it
// has none.
std::wstring PlaceText(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  std::wstring expanded(32768, L'\0');
  length = GetLongPathNameW(full.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  if (length > 0 && length < expanded.size()) {
    expanded.resize(length);
    full = expanded;
  }
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
    full = L"\\" + full.substr(7);
  else if (full.rfind(L"\\\\?\\", 0) == 0)
    full.erase(0, 4);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  return full;
}

// `path` split at its last separator: the folder it lies in ("C:\\" for an entry of a root) and
// its name.
std::pair<std::wstring, std::wstring> FolderAndName(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {L".", path};
  const bool root = cut > 0 && path[cut - 1] == L':';
  return {path.substr(0, root ? cut + 1 : cut), path.substr(cut + 1)};
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
  return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

// The object `path` names as the system takes it: a path without "\\?\" loses the dots and
// spaces that end it (as GetFullPathNameW and every open by such a path drop them), so that
// "name." names the entry "name"; one with "\\?\" names exactly what it spells.
std::wstring MeantPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  std::wstring full = FullPathOf(path);
  return full.empty() ? path : full;
}

// The name of what `path` names as its folder lists it: a short name given is the entry's long one.
// A name that ends in a dot or a space is no short name, and is taken as spelled (only a path
// with "\\?\" keeps one).
std::wstring EntryName(const std::wstring& path) {
  const std::wstring spelled = FolderAndName(path).second;
  if (!spelled.empty() && (spelled.back() == L'.' || spelled.back() == L' ')) return spelled;
  std::wstring expanded(32768, L'\0');
  const DWORD length = GetLongPathNameW(path.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
  if (length == 0 || length >= expanded.size()) return FolderAndName(path).second;
  expanded.resize(length);
  return FolderAndName(expanded).second;
}

bool SameObject(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first = {}, second = {};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// True when the folder `held` still stands at its own final path, which goes to `final`: Windows
// keeps a held folder there; under Wine a rename made from the host moves it all the same, and a
// link may stand at its name since, which opens as another folder or as nothing. (Wine answers the
// final path from the name the folder was opened by, resolved then.)
bool StillAtItsPlace(HANDLE held, std::wstring* final) {
  *final = FinalPathOfHandle(held);
  if (final->empty()) return false;
  // On Windows a name opened relative to the handle is looked up in the folder object itself,
  // wherever it lies by now: only Wine needs the look by name.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (!wine) return true;
  const std::wstring longForm = final->rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + final->substr(2)
                                                           : L"\\\\?\\" + *final;
  const UniqueFileHandle again(CreateFileW(
      longForm.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return again && SameObject(held, again.get());
}

// Whether `entry`, opened as the entry `name` of the held folder `folder` (whose final path is
// `folderFinal`) and with the final path `final`, is that entry although the two differ: Wine
// reads the final path of a name that ends in dots or spaces (which only a "\\?\" path makes)
// without them. It is when its final path is its folder's and its name without them, and the
// folder lists `name` itself with its file id.
bool IsEntryOfTrimmedName(HANDLE folder, HANDLE entry, const std::wstring& folderFinal,
                          const std::wstring& name, const std::wstring& final) {
  const size_t kept = name.find_last_not_of(L". ");
  if (kept == std::wstring::npos || kept + 1 == name.size() ||
      !SameNameText(final, Joined(folderFinal, name.substr(0, kept + 1))))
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

UniqueFileHandle NotAtItsPlace() {
  SetLastError(kNotTheFileItself);
  return UniqueFileHandle();
}

}  // namespace

UniqueFileHandle OpenHeldFolder(const std::wstring& path) {
  UniqueFileHandle folder(CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!folder) return folder;
  // Under Wine a host link opens as the folder it leads to even when the link itself is asked
  // for: only the place read back from the handle tells.
  BY_HANDLE_FILE_INFORMATION info = {};
  const std::wstring final = FinalPathOfHandle(folder.get());
  const std::wstring parent = FinalPathOfFolderOf(path);
  const size_t separator = path.find_last_of(L"\\/");
  if (!GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || final.empty() || parent.empty() ||
      separator == std::wstring::npos ||
      !SameNameText(final, parent + (parent.back() == L'\\' ? L"" : L"\\") + path.substr(separator + 1))) {
    SetLastError(kNotTheFileItself);
    return UniqueFileHandle();
  }
  return folder;
}

bool EntriesOfHeldFolder(HANDLE folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::vector<ULONGLONG> buffer(64 * 1024 / sizeof(ULONGLONG));
  for (bool first = true;; first = false) {
    if (!GetFileInformationByHandleEx(folder, first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                      buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
      if (GetLastError() == ERROR_NO_MORE_FILES) return true;
      return false;
    }
    const BYTE* at = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries->push_back({name, entry->FileAttributes});
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

UniqueFileHandle OpenFolderAtItsPlace(const std::wstring& path, DWORD access) {
  const std::wstring place = PlaceText(path);
  if (place.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return UniqueFileHandle();
  }
  UniqueFileHandle folder(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
  if (!folder) return folder;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(folder.get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !SameNameText(FinalPathOfHandle(folder.get()), place))
    return NotAtItsPlace();
  return folder;
}

UniqueFileHandle OpenEntryOfHeldFolder(HANDLE folder, const std::wstring& name, DWORD access,
                                       EntryOpen how, DWORD share, PSECURITY_DESCRIPTOR security) {
  if (how == EntryOpen::kFileItself) {
    // Another program may make the file between the two tries; a few rounds settle who made it.
    for (int round = 0; round < 3; ++round) {
      for (EntryOpen attempt : {EntryOpen::kNewFile, EntryOpen::kExisting}) {
        UniqueFileHandle file = OpenEntryOfHeldFolder(folder, name, access, attempt, share, security);
        if (file) {
          DWORD attributes = 0, links = 0;
          if (!AttributesAndLinksOf(file.get(), &attributes, &links) ||
              (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || links != 1)
            return NotAtItsPlace();
          return file;
        }
        const DWORD error = GetLastError();
        const bool gone = attempt == EntryOpen::kNewFile
                              ? error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                              : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if (!gone) return UniqueFileHandle();
      }
    }
    return NotAtItsPlace();
  }
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/:") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return UniqueFileHandle();
  }
  std::wstring folderFinal;
  if (!StillAtItsPlace(folder, &folderFinal)) return NotAtItsPlace();
  // The name is looked up in the folder the handle holds, not by a path from the drive's root: a
  // folder above swapped for a link meanwhile does not lead it elsewhere.
  using namespace kzbase_internal;
  constexpr ULONG kFileNonDirectoryFile = 0x40;  // FILE_NON_DIRECTORY_FILE
  const ULONG kind = how == EntryOpen::kNewFolder ? kFileDirectoryFile
                     : how == EntryOpen::kNewFile ? kFileNonDirectoryFile
                                                  : 0;
  UniqueFileHandle entry =
      NtCreate(folder, name, access | FILE_READ_ATTRIBUTES,
               how == EntryOpen::kExisting ? 0 : FILE_ATTRIBUTE_NORMAL, share,
               how == EntryOpen::kExisting ? kFileOpen : kFileCreate,
               kFileSynchronousIoNonAlert | kFileOpenReparsePoint | kind,
               how == EntryOpen::kExisting ? nullptr : security);
  if (!entry) return entry;
  // Under Wine a host link at the name opens as what it leads to, and its final path shows it.
  const std::wstring final = FinalPathOfHandle(entry.get());
  if (!SameNameText(final, Joined(folderFinal, name)) &&
      !IsEntryOfTrimmedName(folder, entry.get(), folderFinal, name, final))
    return NotAtItsPlace();
  return entry;
}

bool DeleteEntryOfHeldFolder(HANDLE folder, const std::wstring& name) {
  UniqueFileHandle entry =
      OpenEntryOfHeldFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
  if (!entry) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(entry.get(), &info) ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
       !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    SetLastError(kNotTheFileItself);
    return false;
  }
  return DeleteThroughHandle(entry.get());
}

UniqueFileHandle OpenAtItsPlace(const std::wstring& asGiven, DWORD access, UniqueFileHandle* folder) {
  const std::wstring path = MeantPath(asGiven);
  *folder = OpenFolderAtItsPlace(FolderAndName(path).first);
  if (!*folder) return UniqueFileHandle();
  return OpenEntryOfHeldFolder(folder->get(), EntryName(path), access);
}

bool DeleteAtItsPlace(const std::wstring& asGiven) {
  const std::wstring path = MeantPath(asGiven);
  UniqueFileHandle folder = OpenFolderAtItsPlace(FolderAndName(path).first);
  if (!folder) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  return DeleteEntryOfHeldFolder(folder.get(), EntryName(path));
}

bool RemoveEmptyFolderAtItsPlace(const std::wstring& path) {
  UniqueFileHandle folder = OpenFolderAtItsPlace(path, DELETE | FILE_LIST_DIRECTORY);
  if (!folder) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  // Only an empty folder goes: the file system refuses to delete one that holds anything (Wine
  // only once the handle closes, so the name is looked at then).
  if (!DeleteThroughHandle(folder.get())) return false;
  folder.reset();
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  SetLastError(ERROR_DIR_NOT_EMPTY);
  return false;
}

}  // namespace kzbase
