#include "fileitself.h"

#include <winternl.h>

#include <cwctype>
#include <vector>

#include "ntcreate_internal.h"
#include "place.h"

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

// True when the object `handle` names lies at `path`: its final path is its folder's and its name.
bool LiesAt(HANDLE handle, const std::wstring& path) {
  const std::wstring folder = FinalPathOfFolderOf(path);
  const std::wstring final = FinalPathOfHandle(handle);
  if (folder.empty() || final.empty()) return false;
  const bool rootFolder = !folder.empty() && folder.back() == L'\\';
  return SamePlaceText(final, folder + (rootFolder ? L"" : L"\\") + NameOf(path));
}

UniqueFileHandle RefusedFile(NotItself cause) {
  SetNotItself(cause);
  return UniqueFileHandle();
}

// What keeps `handle` from being a plain file of one name lying at `path`; kNone when nothing does.
NotItself CauseAgainst(HANDLE handle, const std::wstring& path) {
  DWORD attributes = 0, links = 0;
  if (!AttributesAndLinksOf(handle, &attributes, &links)) return NotItself::kNotAFile;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return NotItself::kLinkAtName;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NotItself::kNotAFile;
  // A second name of the file elsewhere: every byte written here would be written there.
  if (links != 1) return NotItself::kSecondName;
  // Under Wine a host link at the name opens as what it leads to: it lies elsewhere.
  return LiesAt(handle, path) ? NotItself::kNone : NotItself::kLinkAtName;
}

}  // namespace

// Room for the paths most calls get back, on the stack. Room for 32768 characters is 64 KB, which
// Wine's heap maps from the system and unmaps again at every call, flushing every processor's TLB
// each time: most of what a look at a file cost under Wine. Only a longer path takes room of its own.
constexpr DWORD kRoomOnStack = MAX_PATH * 2;
constexpr DWORD kLongestPath = 32768;

std::wstring FinalPathOfHandle(HANDLE handle) {
  wchar_t room[kRoomOnStack];
  std::wstring final;
  DWORD length = GetFinalPathNameByHandleW(handle, room, kRoomOnStack, VOLUME_NAME_DOS);
  if (length > 0 && length < kRoomOnStack) {
    final.assign(room, length);
  } else if (length >= kRoomOnStack) {
    final.assign(kLongestPath, L'\0');
    length = GetFinalPathNameByHandleW(handle, final.data(), kLongestPath, VOLUME_NAME_DOS);
    if (length > 0 && length < kLongestPath) final.resize(length);
  }
  if (length > 0 && length < kLongestPath) {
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

bool AttributesAndLinksOf(HANDLE handle, DWORD* attributes, DWORD* links) {
  FILE_BASIC_INFO basic = {};
  FILE_STANDARD_INFO standard = {};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
    return false;
  if (attributes) *attributes = basic.FileAttributes;
  if (links) *links = standard.NumberOfLinks;
  return true;
}

std::wstring FullPathOf(const std::wstring& path) {
  wchar_t room[kRoomOnStack];
  DWORD length = GetFullPathNameW(path.c_str(), kRoomOnStack, room, nullptr);
  if (length > 0 && length < kRoomOnStack) return std::wstring(room, length);
  if (length == 0) return {};
  std::wstring full(kLongestPath, L'\0');
  length = GetFullPathNameW(path.c_str(), kLongestPath, full.data(), nullptr);
  if (length == 0 || length >= kLongestPath) {
    if (length) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  full.resize(length);
  return full;
}

bool HasNameOnVolume(HANDLE handle, const std::wstring& expected) {
  // Room for the expected name and a little more: a longer one is another object's anyway.
  std::vector<BYTE> buffer(sizeof(FILE_NAME_INFO) + (expected.size() + 16) * sizeof(wchar_t));
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(handle, FileNameInfo, name, static_cast<DWORD>(buffer.size())))
    return false;
  return CompareStringOrdinal(name->FileName, static_cast<int>(name->FileNameLength / sizeof(wchar_t)),
                              expected.c_str(), static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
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
  return CauseAgainst(handle, path) == NotItself::kNone;
}

UniqueFileHandle OpenFileItself(const std::wstring& path, DWORD access, DWORD share) {
  HANDLE opened = CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return UniqueFileHandle();
  UniqueFileHandle file(opened);
  const NotItself cause = CauseAgainst(file.get(), path);
  if (cause != NotItself::kNone) return RefusedFile(cause);
  return file;
}

UniqueFileHandle OpenOrCreateFileItself(const std::wstring& path, DWORD access, DWORD share) {
  // Another program may make the file between the two tries; a few rounds settle who made it.
  for (int round = 0; round < 3; ++round) {
    UniqueFileHandle created = CreateNewFile(path, access | FILE_READ_ATTRIBUTES, share);
    if (created) {
      const NotItself cause = CauseAgainst(created.get(), path);
      if (cause != NotItself::kNone) return RefusedFile(cause);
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
  // A name that stands and opens as nothing, every round: a link that leads nowhere.
  return RefusedFile(NotItself::kLinkAtName);
}

bool DeleteThroughHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
    return true;
  const DWORD error = GetLastError();
  FILE_BASIC_INFO basic = {};
  DWORD attributes = 0, links = 0;
  if (error != ERROR_ACCESS_DENIED || !AttributesAndLinksOf(handle, &attributes, &links) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(error);
    return false;
  }
  // A read-only bit does not keep it. The bit is the file's, shared by every name it has: Windows
  // (from 10 1809) deletes the one name past it; elsewhere (older Windows, Wine 8, which refuses
  // the call with ERROR_INVALID_PARAMETER) it is cleared through this handle, never by name, and,
  // for a file that has other names, set back through the same handle once the deletion is marked
  // and before the handle closes, so that no other name sees it changed for good.
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);  // FileDispositionInfoEx
  constexpr DWORD kDelete = 0x1;                                                   // FILE_DISPOSITION_FLAG_DELETE
  constexpr DWORD kIgnoreReadOnly = 0x10;  // FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE
  DWORD flags = kDelete | kIgnoreReadOnly;
  if (SetFileInformationByHandle(handle, kDispositionInfoEx, &flags, sizeof flags)) return true;
  const bool otherNames = !(attributes & FILE_ATTRIBUTE_DIRECTORY) && links > 1;
  const DWORD earlier = basic.FileAttributes;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)) {
    SetLastError(error);
    return false;
  }
  const bool marked =
      SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
  const DWORD markError = GetLastError();
  // Back on when the file stays, and for its other names when it goes, before the handle closes.
  basic.FileAttributes = earlier;
  const bool setBack = (marked && !otherNames) ||
                       SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
  if (marked && setBack) return true;
  if (marked) {
    // The other names' bit would stay cleared: this name stays too, and says why.
    const DWORD setBackError = GetLastError();
    disposition.DeleteFile = FALSE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    SetLastError(setBackError);
    return false;
  }
  SetLastError(markError);
  return false;
}

namespace {

// `path` made full ("..", "/" and doubled separators resolved) and prefixed "\??\", the form the
// rename takes at any length; empty when it has none.
std::wstring NativeTarget(const std::wstring& path) {
  std::wstring full;
  if (path.rfind(L"\\\\?\\", 0) == 0) {
    full = path.substr(4);
    if (full.rfind(L"UNC\\", 0) == 0) full = L"UNC\\" + full.substr(4);
  } else {
    const std::wstring buffer = FullPathOf(path);
    if (buffer.empty()) return {};
    full = buffer.rfind(L"\\\\", 0) == 0 ? L"UNC\\" + buffer.substr(2) : buffer;
  }
  return L"\\??\\" + full;
}

bool RenameThroughHandle(HANDLE handle, const std::wstring& native) {
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + native.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(native.size() * sizeof(wchar_t));
  memcpy(rename->FileName, native.c_str(), rename->FileNameLength);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

// The bytes of `from` (read through its handle, from its start) into `to`, made new, with its
// times and attributes, flushed. False, with the last error, when any of it fails.
bool CopyThroughHandles(HANDLE from, HANDLE to) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN)) return false;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return false;
    if (read == 0) break;
    for (DWORD done = 0; done < read;) {
      DWORD written = 0;
      if (!WriteFile(to, buffer.data() + done, read - done, &written, nullptr)) return false;
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += written;
    }
  }
  FILE_BASIC_INFO basic = {};
  if (GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic)) {
    basic.ChangeTime.QuadPart = 0;  // the system's own
    basic.FileAttributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE;
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic);
  }
  return FlushFileBuffers(to) != FALSE;
}

}  // namespace

bool MoveThroughHandle(HANDLE handle, const std::wstring& target, bool acrossVolumes) {
  const std::wstring native = NativeTarget(target);
  if (native.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // Wine's rename without replacing takes a host link that leads nowhere for a free name, and
  // replaces the link; its exclusive create does not. Windows refuses any name that stands.
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine) {
    UniqueFileHandle probe = CreateNewFile(L"\\\\?\\" + native.substr(4), DELETE, 0,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    const DWORD error = GetLastError();
    if (!probe && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
  }
  if (RenameThroughHandle(handle, native)) return true;
  DWORD error = GetLastError();
  BY_HANDLE_FILE_INFORMATION info = {};
  if (error != ERROR_NOT_SAME_DEVICE || !acrossVolumes) return false;
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    SetLastError(error);
    return false;
  }
  // Written while nobody else may open it; it is the caller's only once the source is gone.
  UniqueFileHandle copy = CreateNewFile(L"\\\\?\\" + native.substr(4),
                                        GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES |
                                            FILE_WRITE_ATTRIBUTES, 0);
  if (!copy) return false;
  if (CopyThroughHandles(handle, copy.get()) && DeleteThroughHandle(handle)) return true;
  error = GetLastError();
  DeleteThroughHandle(copy.get());
  SetLastError(error);
  return false;
}

bool MoveToOwnName(HANDLE handle, const std::wstring& target) {
  const std::wstring native = NativeTarget(target);
  if (native.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return RenameThroughHandle(handle, native);
}

UniqueFileHandle CreateNewFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security,
                                 DWORD access) {
  using namespace kzbase_internal;
  return NtCreate(nullptr, L"\\??\\" + path, access, FILE_ATTRIBUTE_NORMAL,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, kFileCreate,
                  kFileDirectoryFile | kFileSynchronousIoNonAlert | kFileOpenReparsePoint, security);
}

}  // namespace kzbase

namespace kzbase_internal {

UniqueFileHandle NtCreate(HANDLE root, const std::wstring& name, ACCESS_MASK access,
                          ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                          PSECURITY_DESCRIPTOR security) {
  using CreateFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
  using ErrorOfFn = ULONG(NTAPI*)(LONG);
  // Looked up, not imported: the programs bind nothing else of ntdll.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
  static const auto errorOf = reinterpret_cast<ErrorOfFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (!create || !errorOf) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return UniqueFileHandle();
  }
  std::wstring text = name;
  UNICODE_STRING unicode;
  unicode.Buffer = &text[0];
  unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  unicode.MaximumLength = unicode.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, root, security);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = nullptr;
  const LONG status = create(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                             fileAttributes, share, disposition, options, nullptr, 0);
  if (status < 0) {
    SetLastError(errorOf(status));
    return UniqueFileHandle();
  }
  return UniqueFileHandle(handle);
}

}  // namespace kzbase_internal
