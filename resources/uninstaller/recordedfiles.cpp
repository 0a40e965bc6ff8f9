#include "recordedfiles.h"

#include <windows.h>

#include <algorithm>
#include <set>

#include "installrecord.h"
#include "kzbaselog.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

using installrecord::LongPath;

// The log names at most this many of the entries that stayed, then how many more.
constexpr int kMaxListedStayed = 200;

std::wstring Join(const std::wstring& folder, const std::wstring& relative) {
  return folder + L"\\" + relative;
}

// The folders above `relative` inside the product folder, outermost first ("a", "a\b").
std::vector<std::wstring> FoldersOf(const std::wstring& relative) {
  std::vector<std::wstring> folders;
  for (size_t slash = relative.find(L'\\'); slash != std::wstring::npos;
       slash = relative.find(L'\\', slash + 1))
    folders.push_back(relative.substr(0, slash));
  return folders;
}

// True when a folder between `folder` and the file is a link (junction, symbolic link): what lies
// behind it is not what the installation wrote.
bool LiesUnderALink(const std::wstring& folder, const std::wstring& relative) {
  for (const std::wstring& part : FoldersOf(relative)) {
    const DWORD attributes = GetFileAttributesW(LongPath(Join(folder, part)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return true;
  }
  return false;
}

std::wstring FileName(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

void LogStayed(const std::wstring& path, const std::string& why) {
  KZLOG_INFO("[Uninstall] stayed: %s (%s)", WideToUtf8(path).c_str(), why.c_str());
}

// Lists what is left under `folder` (not through links), up to the limit.
void ListRemaining(const std::wstring& folder, int& listed, int& more) {
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW(LongPath(folder + L"\\*").c_str(), &entry));
  if (!find) return;
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
    const std::wstring path = Join(folder, entry.cFileName);
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (listed < kMaxListedStayed) {
      LogStayed(path, isFolder ? "a folder holding what this installation did not write"
                               : "not written by this installation");
      ++listed;
    } else {
      ++more;
    }
    if (isFolder && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      ListRemaining(path, listed, more);
  } while (FindNextFileW(find.get(), &entry));
}

}  // namespace

void RemoveRecordedFiles(const std::wstring& folder, const std::vector<std::wstring>& relativePaths,
                         const std::wstring& aside, RemovalOutcome& outcome) {
  static int asideCount = 0;
  for (const std::wstring& relative : relativePaths) {
    const std::wstring path = Join(folder, relative);
    const std::wstring longPath = LongPath(path);
    const DWORD attributes = GetFileAttributesW(longPath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) continue;  // already gone
      outcome.left.push_back(path + L" (cannot be read: error " + std::to_wstring(error) + L")");
      LogStayed(path, "cannot be read: error " + std::to_string(error));
      continue;
    }
    if (LiesUnderALink(folder, relative)) {
      LogStayed(path, "behind a link that replaced an installed folder");
      continue;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      LogStayed(path, "a folder now, not the installed file");
      continue;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(longPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    // A link in the file's place goes as a link: RemoveDirectoryW for a directory link.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY)
                             ? RemoveDirectoryW(longPath.c_str())
                             : DeleteFileW(longPath.c_str());
    if (removed) continue;
    const DWORD error = GetLastError();
    std::string why = "cannot be deleted (error " + std::to_string(error) + ")";
    if (aside.empty()) {
      why += ", no private folder to move it to";
    } else {
      const std::wstring parked =
          aside + L"\\" + std::to_wstring(++asideCount) + L"-" + FileName(relative);
      if (MoveFileExW(longPath.c_str(), LongPath(parked).c_str(), 0)) {
        ++outcome.movedAside;
        KZLOG_INFO("[Uninstall] in use (error %lu), moved aside to %s: %s", error,
                   WideToUtf8(parked).c_str(), WideToUtf8(path).c_str());
        continue;
      }
      why += " nor moved aside (error " + std::to_string(GetLastError()) + ")";
    }
    outcome.left.push_back(path + L" (" + Utf8ToWide(why) + L")");
    LogStayed(path, why);
  }
}

void RemoveEmptyFoldersAndLogTheRest(const std::wstring& folder,
                                     const std::vector<std::wstring>& relativePaths) {
  // Deepest first: a folder's subfolders are gone (or not empty) when its turn comes.
  std::set<std::wstring> unique;
  for (const std::wstring& relative : relativePaths)
    for (const std::wstring& part : FoldersOf(relative)) unique.insert(part);
  std::vector<std::wstring> folders(unique.begin(), unique.end());
  auto depth = [](const std::wstring& path) { return std::count(path.begin(), path.end(), L'\\'); };
  std::stable_sort(
      folders.begin(), folders.end(),
      [&](const std::wstring& a, const std::wstring& b) { return depth(a) > depth(b); });
  for (const std::wstring& relative : folders) {
    const std::wstring path = Join(folder, relative);
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    // A link the person put in place of a folder stays, like anything of theirs.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    RemoveDirectoryW(LongPath(path).c_str());  // fails, as it should, when not empty
  }
  if (RemoveDirectoryW(LongPath(folder).c_str())) return;
  int listed = 0, more = 0;
  ListRemaining(folder, listed, more);
  if (more > 0) KZLOG_INFO("[Uninstall] stayed: %d more in %s", more, WideToUtf8(folder).c_str());
  LogStayed(folder, "a folder holding what this installation did not write");
}
