#include "heldfolder.h"

#include "fileitself.h"

namespace kzbase {
namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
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
      !SameName(final, parent + (parent.back() == L'\\' ? L"" : L"\\") + path.substr(separator + 1))) {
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

}  // namespace kzbase
