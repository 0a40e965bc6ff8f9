#include "fileitself.h"

#include <winternl.h>

#include <cwctype>
#include <vector>

namespace kzbase {
namespace {

constexpr DWORD kAllSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What follows the last "\" or "/".
std::wstring NameOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return L".";
  // "C:\name", "\\?\C:\name": the folder is the root, whose separator stays.
  if (separator > 0 && path[separator - 1] == L':') return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

// The name the object manager gives the handle's object ("\??\C:\..." under Wine,
// "\Device\HarddiskVolume3\..." on Windows); empty when it cannot be read.
std::wstring ObjectNameOf(HANDLE handle) {
  // ObjectNameInformation; not linked against ntdll, whose import the program does not otherwise need.
  using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return {};
  struct Name {
    USHORT length;  // in bytes
    USHORT maximum;
    wchar_t* buffer;
  };
  // The longest name an object has (32767 characters), behind its counted string.
  std::vector<ULONGLONG> storage((sizeof(Name) + 65536 + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  ULONG needed = 0;
  if (query(handle, 1, storage.data(), static_cast<ULONG>(storage.size() * sizeof(ULONGLONG)), &needed) < 0)
    return {};
  const auto* name = reinterpret_cast<const Name*>(storage.data());
  return name->buffer ? std::wstring(name->buffer, name->length / sizeof(wchar_t)) : std::wstring();
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when the object `handle` names lies at `path`: its final path is its folder's and its name.
bool LiesAt(HANDLE handle, const std::wstring& path) {
  const std::wstring folder = FinalPathOfFolderOf(path);
  const std::wstring final = FinalPathOfHandle(handle);
  if (folder.empty() || final.empty()) return false;
  const bool rootFolder = !folder.empty() && folder.back() == L'\\';
  return SameText(final, folder + (rootFolder ? L"" : L"\\") + NameOf(path));
}

UniqueFileHandle NotItself() {
  SetLastError(kNotTheFileItself);
  return UniqueFileHandle();
}

}  // namespace

std::wstring FinalPathOfHandle(HANDLE handle) {
  std::wstring final(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, final.data(),
                                                 static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  if (length > 0 && length < final.size()) {
    final.resize(length);
    if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + final.substr(7);
    if (final.rfind(L"\\\\?\\", 0) == 0) final.erase(0, 4);
    return final;
  }
  const DWORD error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
  // Wine 8 reads the name into room for MAX_PATH characters and fails with ERROR_MORE_DATA for a
  // final path of 264 characters and more, whose object name it gives whole, as the same final
  // path on a drive ("\??\C:\..."). Windows answers above at any length, and names objects by
  // their device, which is no DOS path: only the drive form is taken.
  const std::wstring named = ObjectNameOf(handle);
  if (named.size() >= 7 && named.compare(0, 4, L"\\??\\") == 0 && std::iswalpha(named[4]) &&
      named[5] == L':' && named[6] == L'\\')
    return named.substr(4);
  SetLastError(error);
  return {};
}

std::wstring FinalPathOfFolderOf(const std::wstring& path) {
  UniqueFileHandle folder(CreateFileW(FolderOf(path).c_str(), FILE_READ_ATTRIBUTES, kAllSharing,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return {};
  return FinalPathOfHandle(folder.get());
}

UniqueFileHandle CreateNewFile(const std::wstring& path, DWORD access, DWORD share,
                               DWORD attributes, SECURITY_ATTRIBUTES* security) {
  // CREATE_NEW fails on any name that stands, and with the reparse flag Windows does not follow a
  // link at the name to create what it names; Wine's exclusive create fails on a host link too.
  HANDLE created = CreateFileW(path.c_str(), access, share, security, CREATE_NEW,
                               attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created == INVALID_HANDLE_VALUE) return UniqueFileHandle();
  return UniqueFileHandle(created);
}

bool IsFileItself(HANDLE handle, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // A second name of the file elsewhere: every byte written here would be written there.
  if (info.nNumberOfLinks != 1) return false;
  return LiesAt(handle, path);
}

UniqueFileHandle OpenFileItself(const std::wstring& path, DWORD access, DWORD share) {
  HANDLE opened = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return UniqueFileHandle();
  UniqueFileHandle file(opened);
  if (!IsFileItself(file.get(), path)) return NotItself();
  return file;
}

UniqueFileHandle OpenOrCreateFileItself(const std::wstring& path, DWORD access, DWORD share) {
  // Another program may make the file between the two tries; a few rounds settle who made it.
  for (int round = 0; round < 3; ++round) {
    UniqueFileHandle created = CreateNewFile(path, access | FILE_READ_ATTRIBUTES, share);
    if (created) {
      if (!IsFileItself(created.get(), path)) return NotItself();
      return created;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return UniqueFileHandle();
    UniqueFileHandle opened = OpenFileItself(path, access, share);
    if (opened) return opened;
    error = GetLastError();
    // A file that went meanwhile is made in the next round; a name that stands and cannot be
    // opened at all (a link that leads nowhere) answers so every round and is not the file.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return UniqueFileHandle();
  }
  return NotItself();
}

bool DeleteFileItself(const std::wstring& path) {
  HANDLE opened = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              kAllSharing, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    return false;
  }
  UniqueFileHandle item(opened);
  BY_HANDLE_FILE_INFORMATION info = {};
  // A link opened as itself lies at its name and goes as a link; one that opened as what it leads
  // to lies elsewhere and stays.
  if (!GetFileInformationByHandle(item.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !LiesAt(item.get(), path)) {
    SetLastError(kNotTheFileItself);
    return false;
  }
  return DeleteThroughHandle(item.get());
}

bool DeleteThroughHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  // A read-only bit does not keep it: cleared through the same handle, never by name. Not on a file
  // of more than one name: the bit is the file's, so clearing it here would clear it for its other
  // name too (a hard link to a read-only file of the system's, say), and that file stays.
  const DWORD error = GetLastError();
  FILE_BASIC_INFO basic = {};
  BY_HANDLE_FILE_INFORMATION info = {};
  if (error == ERROR_ACCESS_DENIED && GetFileInformationByHandle(handle, &info) &&
      info.nNumberOfLinks == 1 &&
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
        SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
      return true;
  }
  SetLastError(error);
  return false;
}

UniqueFileHandle CreateNewFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security) {
  using CreateFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
  using ErrorOfFn = ULONG(NTAPI*)(LONG);
  constexpr ULONG kFileCreate = 2;                     // FILE_CREATE: only where nothing stands
  constexpr ULONG kFileDirectoryFile = 0x1;            // FILE_DIRECTORY_FILE
  constexpr ULONG kFileSynchronousIoNonAlert = 0x20;   // FILE_SYNCHRONOUS_IO_NONALERT
  constexpr ULONG kFileOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT
  // Looked up, not imported: the programs bind nothing else of ntdll.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  const auto errorOf = reinterpret_cast<ErrorOfFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!create || !errorOf) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return UniqueFileHandle();
  }
  std::wstring ntPath = L"\\??\\" + path;
  UNICODE_STRING name;
  name.Buffer = &ntPath[0];
  name.Length = static_cast<USHORT>(ntPath.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, security);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = nullptr;
  const LONG status = create(&handle, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                             kFileDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint,
                             nullptr, 0);
  if (status < 0) {
    SetLastError(errorOf(status));
    return UniqueFileHandle();
  }
  return UniqueFileHandle(handle);
}

}  // namespace kzbase
