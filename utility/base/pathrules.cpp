#include "pathrules.h"

#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

std::wstring AbsolutePath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  if (length == 0 || length >= MAX_PATH * 2) return path;
  return std::wstring(buffer, length);
}

// The longest existing leading part of `path` with its short (8.3) parts expanded, and the rest as
// given. GetLongPathNameW answers only for paths that exist; the rest may be created later.
std::wstring ExpandShortParts(const std::wstring& path) {
  // Cut points: the whole path, then each separator after the drive's ("C:\\" needs nothing).
  for (size_t end = path.size(); end > 3; end = path.find_last_of(L'\\', end - 1)) {
    const std::wstring head = path.substr(0, end);
    const bool lengthy = head.size() >= MAX_PATH;
    const std::wstring query = lengthy ? L"\\\\?\\" + head : head;
    std::wstring expanded(32768, L'\0');
    const DWORD length = GetLongPathNameW(query.c_str(), expanded.data(),
                                          static_cast<DWORD>(expanded.size()));
    if (length > 0 && length < expanded.size()) {
      expanded.resize(length);
      if (lengthy && expanded.rfind(L"\\\\?\\", 0) == 0) expanded.erase(0, 4);
      return expanded + path.substr(end);
    }
  }
  return path;
}

bool IsReservedDeviceName(std::wstring part) {
  // Windows looks only at what comes before the first dot, without the spaces before it.
  part = part.substr(0, part.find(L'.'));
  while (!part.empty() && part.back() == L' ') part.pop_back();
  for (wchar_t& c : part) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (part == name) return true;
  if (part.size() != 4 || (part.compare(0, 3, L"COM") != 0 && part.compare(0, 3, L"LPT") != 0))
    return false;
  return std::wcschr(L"123456789\u00B9\u00B2\u00B3", part[3]) != nullptr && part[3] != L'\0';
}

// Characters no file name may hold besides the separators (and control characters).
bool IsForbiddenNameCharacter(wchar_t c) { return c < 0x20 || std::wcschr(L":*?\"<>|", c) != nullptr; }

}  // namespace

std::wstring CanonicalFolderPath(const std::wstring& path) {
  std::wstring input = path;
  if (input.rfind(L"\\\\?\\", 0) == 0) input.erase(0, 4);
  const bool onDrive = input.size() >= 3 && std::iswalpha(input[0]) && input[1] == L':' &&
                       (input[2] == L'\\' || input[2] == L'/');
  if (!onDrive) return {};

  std::wstring result;
  result += static_cast<wchar_t>(std::towupper(input[0]));
  result += L":";
  std::vector<std::wstring> parts;
  size_t begin = 3;
  while (begin <= input.size()) {
    size_t end = input.find_first_of(L"\\/", begin);
    if (end == std::wstring::npos) end = input.size();
    std::wstring part = input.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == L' ' || part.back() == L'.')) part.pop_back();
    // "..." or " " names nothing Windows can open: no canonical form.
    if (part.empty()) return {};
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return result + L"\\";
  for (const std::wstring& part : parts) result += L"\\" + part;
  return ExpandShortParts(result);
}

bool SameFolderPath(const std::wstring& a, const std::wstring& b) {
  const std::wstring left = CanonicalFolderPath(a);
  const std::wstring right = CanonicalFolderPath(b);
  if (left.empty() || right.empty()) return false;
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder) {
  if (path.empty() || folder.empty()) return false;
  // Both in the one spelling SameFolderPath compares, and without case as the file system folds it.
  std::wstring base = CanonicalFolderPath(AbsolutePath(folder));
  const std::wstring full = CanonicalFolderPath(AbsolutePath(path));
  if (base.empty() || full.empty()) return false;
  if (base.back() != L'\\') base += L'\\';
  const int head = static_cast<int>(base.size());
  return full.size() > base.size() &&
         CompareStringOrdinal(full.c_str(), head, base.c_str(), head, TRUE) == CSTR_EQUAL;
}

std::wstring ParentFolderPath(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || slash + 1 >= path.size()) return {};
  return path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
}

std::wstring NearestExistingPath(const std::wstring& path) {
  for (std::wstring level = path; !level.empty(); level = ParentFolderPath(level))
    if (GetFileAttributesW(level.c_str()) != INVALID_FILE_ATTRIBUTES) return level;
  return {};
}

bool IsDriveFolderPath(const std::wstring& path) {
  const wchar_t drive = path.empty() ? L'\0' : path[0];
  const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  if (path.size() < 3 || !letter || path[1] != L':' || (path[2] != L'\\' && path[2] != L'/'))
    return false;
  for (size_t i = 2; i < path.size(); ++i)
    if (IsForbiddenNameCharacter(path[i])) return false;
  return true;
}

bool HasReservedDeviceName(const std::wstring& path) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find_first_of(L"\\/", begin);
    if (end == std::wstring::npos) end = path.size();
    if (IsReservedDeviceName(path.substr(begin, end - begin))) return true;
    begin = end + 1;
  }
  return false;
}

bool IsValidPathPart(const std::wstring& part) {
  if (part.empty() || part.back() == L'.' || part.back() == L' ') return false;  // "..." too
  for (const wchar_t c : part)
    if (c == L'\\' || c == L'/' || IsForbiddenNameCharacter(c)) return false;
  return !IsReservedDeviceName(part);
}
