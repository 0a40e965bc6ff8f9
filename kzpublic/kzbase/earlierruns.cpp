#include "earlierruns.h"

#include <cwchar>

#include "fileitself.h"
#include "uniquehandle.h"

namespace kzbase {
namespace {

// Decimal digits from `at` in `text`, at most ten of them (a process id fits); the end goes to
// `end`. False when there are none or more.
bool DigitsAt(const std::wstring& text, size_t at, size_t* end) {
  *end = at;
  while (*end < text.size() && text[*end] >= L'0' && text[*end] <= L'9') ++*end;
  return *end > at && *end - at <= 10;
}

bool SameTextAt(const std::wstring& text, size_t at, const wchar_t* part, size_t size) {
  return CompareStringOrdinal(text.c_str() + at, static_cast<int>(size), part,
                              static_cast<int>(size), TRUE) == CSTR_EQUAL;
}

}  // namespace

DWORD PidOfRunName(const std::wstring& name, const wchar_t* prefix, const wchar_t* separators,
                   const wchar_t* suffix) {
  const size_t prefixSize = wcslen(prefix), suffixSize = wcslen(suffix);
  if (name.size() <= prefixSize + suffixSize || !SameTextAt(name, 0, prefix, prefixSize) ||
      !SameTextAt(name, name.size() - suffixSize, suffix, suffixSize))
    return 0;
  const std::wstring rest = name.substr(prefixSize, name.size() - prefixSize - suffixSize);
  size_t pidEnd = 0;
  if (!DigitsAt(rest, 0, &pidEnd)) return 0;
  size_t at = pidEnd;
  for (const wchar_t* separator = separators; *separator != L'\0'; ++separator) {
    size_t end = 0;
    if (at >= rest.size() || rest[at] != *separator || !DigitsAt(rest, at + 1, &end)) return 0;
    at = end;
  }
  if (at != rest.size()) return 0;
  const unsigned long long pid = std::stoull(rest.substr(0, pidEnd));
  return pid > 0 && pid <= MAXDWORD ? static_cast<DWORD>(pid) : 0;
}

bool MakerMayRun(DWORD pid, const FILETIME& made) {
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (opened == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const UniqueKernelHandle process(opened);
  if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return true;
  auto ticks = [](const FILETIME& t) {
    return static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  constexpr unsigned long long kStampSlack = 3ull * 10000000;  // 100 ns units
  return ticks(made) == 0 || ticks(created) <= ticks(made) + kStampSlack;
}

EmptiedFolder EmptyEarlierRunsFolder(const std::wstring& path,
                                     const std::function<bool(const FolderEntry&)>& ours) {
  // The folder itself, held while it is emptied: a link or junction at its name (Wine shows a host
  // link as the folder it leads to) is never entered, and nobody can rename the folder or put
  // another in its place until it goes, through the same handle.
  HeldFolder held = HeldFolder::Itself(path);
  if (!held) {
    EmptiedFolder result;
    result.openError = GetLastError();
    if (result.openError == kNotTheFileItself) result.openCause = LastNotItself();
    return result;
  }
  return EmptyHeldFolder(held, path, ours);
}

EmptiedFolder EmptyHeldFolder(HeldFolder& held, const std::wstring& path,
                              const std::function<bool(const FolderEntry&)>& ours) {
  EmptiedFolder result;
  std::vector<FolderEntry> entries;
  if (!held.Entries(&entries)) {
    result.openError = GetLastError();
    if (result.openError == kNotTheFileItself) result.openCause = LastNotItself();
    return result;
  }
  result.opened = true;
  for (const FolderEntry& entry : entries) {
    if (!ours(entry)) {
      result.left.push_back({entry.name, 0});
      continue;
    }
    // Through the held folder: a link goes as the link or stays, a second name of another file
    // loses only this name, and what either leads to is never deleted.
    if (!held.Delete(entry.name)) {
      const DWORD error = GetLastError();
      result.left.push_back({entry.name, error, error == kNotTheFileItself ? LastNotItself() : NotItself::kNone});
    }
  }
  // Goes only when empty: the file system refuses to delete a folder that holds anything (Wine
  // only once the handle closes, so the name is looked at then).
  const bool marked = DeleteThroughHandle(held.Handle());
  result.error = marked ? ERROR_DIR_NOT_EMPTY : GetLastError();
  if (marked) held = HeldFolder();
  result.gone = marked && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
  return result;
}

}  // namespace kzbase
