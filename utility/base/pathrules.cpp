#include "pathrules.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <cwchar>
#include <cwctype>
#include <unordered_map>
#include <vector>

#include "strconv.h"
#include "uniquehandle.h"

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
    // Only a part with a '~' can be a short name other than the long one: Windows makes every
    // short name so ("PROGRA~1", or a hash and a '~' once names collide), and only a program with
    // the restore privilege may set another (SetFileShortNameW). A head without one is its own
    // long form and is not asked: GetLongPathNameW lists every folder on the way, a server round
    // trip each under Wine, and a run spells the same few folders in each of its notes.
    if (head.find(L'~') == std::wstring::npos) return path;
    const bool lengthy = head.size() >= MAX_PATH;
    const std::wstring query = lengthy ? L"\\\\?\\" + head : head;
    // Room on the stack first: 64 KB from the heap is a map and an unmap of memory under Wine.
    wchar_t room[MAX_PATH * 2];
    std::wstring expanded;
    DWORD length = GetLongPathNameW(query.c_str(), room, MAX_PATH * 2);
    if (length > 0 && length < MAX_PATH * 2) {
      expanded.assign(room, length);
    } else if (length >= MAX_PATH * 2) {
      expanded.assign(32768, L'\0');
      length = GetLongPathNameW(query.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    }
    if (length > 0 && length < 32768) {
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

// FinalFolderPath of a path already in its canonical spelling (the spelling is not made again).
std::wstring FinalOfCanonical(const std::wstring& canonical);

// `path` without a "\\?\" before its drive ("\\?\C:\x" is "C:\x"); any other path as it is.
std::wstring WithoutLongPrefix(const std::wstring& path);

}  // namespace

namespace {

// CanonicalFolderPath, but for the expansion of short parts when `expandShort` is false.
std::wstring CanonicalSpelling(const std::wstring& path, bool expandShort) {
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
  return expandShort ? ExpandShortParts(result) : result;
}

}  // namespace

std::wstring CanonicalFolderPath(const std::wstring& path) { return CanonicalSpelling(path, true); }

bool SameFolderPath(const std::wstring& a, const std::wstring& b) {
  const std::wstring left = CanonicalFolderPath(a);
  const std::wstring right = CanonicalFolderPath(b);
  return !left.empty() && !right.empty() && kzbase::SamePlaceText(left, right);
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
  // Nothing exists on a drive that is not there: its root is asked first, rather than each part of
  // a path that may be thousands of characters long (under Wine each such ask maps and unmaps 64 KB).
  if (path.size() > 3 && path[1] == L':' && path[2] == L'\\' &&
      GetFileAttributesW(path.substr(0, 3).c_str()) == INVALID_FILE_ATTRIBUTES)
    return {};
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

bool IsValidRelativePath(const std::wstring& relative) {
  if (relative.empty()) return false;
  size_t begin = 0;
  for (;;) {
    const size_t end = relative.find(L'\\', begin);
    if (!IsValidPathPart(relative.substr(begin, end == std::wstring::npos ? end : end - begin)))
      return false;
    if (end == std::wstring::npos) return true;
    begin = end + 1;
  }
}

int MostFoldersMadeAbove(std::wstring folder) {
  if (folder.rfind(L"\\\\?\\UNC\\", 0) == 0)
    folder = L"\\\\" + folder.substr(8);
  else if (folder.rfind(L"\\\\?\\", 0) == 0)
    folder = folder.substr(4);
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const int separators = static_cast<int>(std::count(folder.begin(), folder.end(), L'\\'));
  return separators > 0 ? separators - 1 : 0;
}

bool PathStartsWithFolder(const std::wstring& path, const std::wstring& folder, std::wstring* rest) {
  if (folder.empty()) return false;
  const size_t head = folder.back() == L'\\' ? folder.size() : folder.size() + 1;
  if (path.size() <= head || path[head - 1] != L'\\' ||
      CompareStringOrdinal(path.c_str(), static_cast<int>(folder.size()), folder.c_str(),
                           static_cast<int>(folder.size()), TRUE) != CSTR_EQUAL)
    return false;
  if (rest) *rest = path.substr(head);
  return true;
}

namespace {

// True when `path` starts with `folder` and a separator: both already full final paths.
bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
  return PathStartsWithFolder(path, folder);
}

// What FinalPathOfHandle says of an existing path; empty when the path cannot be opened or has no
// DOS name.
std::wstring FinalPathOfExisting(const std::wstring& path) {
  const std::wstring query = path.size() >= MAX_PATH ? L"\\\\?\\" + path : path;
  // No access asked: only the name is wanted, which a folder the caller may not read still has.
  HANDLE handle = CreateFileW(query.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring final = FinalPathOfHandle(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return final;
}

bool IsRootPath(const std::wstring& path) {
  if (path.size() == 3 && path[1] == L':') return true;
  if (path.rfind(L"\\\\", 0) != 0) return false;
  // "\\server\share" with nothing below it.
  const size_t server = path.find(L'\\', 2);
  return server != std::wstring::npos && path.find(L'\\', server + 1) == std::wstring::npos;
}

bool IsFullPath(const std::wstring& path) {
  const bool onADrive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
  return onADrive || path.rfind(L"\\\\", 0) == 0;
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(temp, length);
}

struct GuardedFolder {
  std::string name;       // for the log
  std::wstring path;      // as the system spells it; empty when it cannot be resolved
  std::wstring canonical; // CanonicalFolderPath of `path`
  std::wstring final;     // FinalFolderPath of `path`; empty when it cannot be resolved
  bool guardsInside;      // nothing inside it is ours either
  bool temporary;         // the temporary folder: a run may move its own files in and out of it
};

bool OnSixtyFourBitWindows() {
#ifdef _WIN64
  return true;
#else
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The 64-bit program files folder of a 64-bit Windows: the shell's answer where it gives one (to a
// 64-bit process), else where the system keeps it in the registry's 64-bit view, which only the
// administrators write (never the environment's ProgramW6432, which the person sets):
// ProgramW6432Dir, or ProgramFilesDir of that view (Wine writes only the latter). Empty when none
// can be read.
std::wstring SixtyFourBitProgramFiles() {
  std::wstring path = pathrules_seams::knownFolderPath(FOLDERID_ProgramFilesX64);
  if (!path.empty()) return path;
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) != ERROR_SUCCESS)
    return {};
  for (const wchar_t* name : {L"ProgramW6432Dir", L"ProgramFilesDir"}) {
    wchar_t value[MAX_PATH + 1] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    // A plain string only: an expandable one would be expanded from the person's environment.
    if (RegGetValueW(key.get(), nullptr, name, RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
        value[0] != L'\0')
      return value;
  }
  return {};
}

// Asks the shell for every guarded folder and reads where each lies on disk. Under Wine the shell
// answers in some 15 ms; the expansion of a path's short parts looks at each part's folder, so it
// is made once per folder, and not again for the final path, which has none.
std::vector<GuardedFolder> ResolveGuardedFolders() {
  struct Known {
    const KNOWNFOLDERID* id;
    const char* name;
  };
  static const Known kKnown[] = {
      {&FOLDERID_Windows, "the Windows folder"},
      {&FOLDERID_System, "the system folder"},
      {&FOLDERID_ProgramFiles, "the program files folder"},
      {&FOLDERID_ProgramFilesX86, "the 32-bit program files folder"},
      {&FOLDERID_ProgramData, "ProgramData"},
      {&FOLDERID_Profile, "the user's profile"},
      {&FOLDERID_Desktop, "the desktop"},
      {&FOLDERID_Documents, "documents"},
      {&FOLDERID_Downloads, "downloads"},
      {&FOLDERID_Music, "music"},
      {&FOLDERID_Pictures, "pictures"},
      {&FOLDERID_Videos, "videos"},
      {&FOLDERID_Public, "the public folder"},
      {&FOLDERID_LocalAppData, "local application data"},
      {&FOLDERID_RoamingAppData, "roaming application data"},
      {&FOLDERID_UserProgramFiles, "the user's program files"},
      {&FOLDERID_Programs, "the start menu's programs"},
      {&FOLDERID_StartMenu, "the start menu"}};
  std::vector<GuardedFolder> folders;
  std::wstring local;  // the local application data folder, once asked for
  for (const Known& known : kKnown) {
    std::wstring path = pathrules_seams::knownFolderPath(*known.id);
    if (known.id == &FOLDERID_LocalAppData) local = path;
    // Wine does not resolve the user's program files; Windows documents it as
    // %LOCALAPPDATA%\Programs.
    if (path.empty() && known.id == &FOLDERID_UserProgramFiles && !local.empty())
      path = local + L"\\Programs";
    // A location that is no full path (an empty or relative value in the registry) cannot be read.
    if (!IsFullPath(path)) path.clear();
    folders.push_back({known.name, path, {}, {}, known.id == &FOLDERID_Windows, false});
  }
  // Both program files folders, whichever build asks: a 32-bit process is told the 32-bit one
  // for FOLDERID_ProgramFiles and refused FOLDERID_ProgramFilesX64.
  if (OnSixtyFourBitWindows())
    folders.push_back({"the 64-bit program files folder", SixtyFourBitProgramFiles(), {}, {}, false, false});
  folders.push_back({"the temporary folder", TempFolder(), {}, {}, true, true});
  for (GuardedFolder& folder : folders) {
    if (folder.path.empty()) continue;
    // Only a path with a "~" can hold a short part the system made: the others are spelled
    // without asking the disk. (A short name an administrator set by hand is still caught: the
    // final path is compared too, and it names every part by its long name.)
    const bool mayBeShort = folder.path.find(L'~') != std::wstring::npos;
    folder.canonical = CanonicalSpelling(folder.path, mayBeShort);
    folder.final = FinalOfCanonical(folder.canonical);
  }
  return folders;
}

}  // namespace

std::wstring SixtyFourBitProgramFilesFolder() { return SixtyFourBitProgramFiles(); }

pathrules_seams::KnownFolderFn pathrules_seams::knownFolderPath = &KnownFolderPath;

std::wstring KnownFolderPath(const GUID& id) {
  PWSTR path = nullptr;
  std::wstring found;
  // Where the folder is kept, whether or not it is there now: a person who deleted their music
  // folder still owns that place, and must not find every installation refused for it.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) found = path;
  CoTaskMemFree(path);
  return found;
}

std::wstring LongPath(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  // The prefix turns off Windows' own clean-up of a path: "..", "/" and doubled separators are
  // resolved first.
  const std::wstring full = kzbase::FullPathOf(path);
  if (full.empty()) return path;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring FinalFolderPath(const std::wstring& path) {
  return FinalOfCanonical(CanonicalFolderPath(path));
}

namespace {

std::wstring FinalOfCanonical(const std::wstring& canonical) {
  if (canonical.empty()) return {};
  const std::wstring existing = NearestExistingPath(canonical);
  if (existing.empty()) return {};
  std::wstring final = FinalPathOfExisting(existing);
  if (final.empty()) return {};
  // A final path names every part by its long name already: only its spelling is made.
  if (final.size() >= 3 && final[1] == L':') final = CanonicalSpelling(final, false);
  if (final.empty()) return {};
  // The parts still to be made, as spelled (they lead through no link yet).
  const std::wstring rest = canonical.substr(existing.size());
  if (rest.empty()) return final;
  if (final.back() == L'\\' && rest.front() == L'\\') final.pop_back();
  // A drive's root ("Q:\\") that is a folder on another drive on disk (a drive Wine maps to a
  // folder of the host) leaves the separator with the root: "Q:\\Tools" is "...\\volume\\Tools".
  if (final.back() != L'\\' && rest.front() != L'\\') final += L'\\';
  return final + rest;
}

}  // namespace

struct PlaceMemo::Known {
  // What is kept stays bounded whatever a journal names: past these, it starts afresh (what it
  // forgot is looked at again), and a folder that lists more names is asked name by name.
  static constexpr size_t kFoldersKept = 4096;
  static constexpr size_t kListingsKept = 64;
  static constexpr size_t kNamesListed = 16384;

  struct Listing {
    bool listed = false;                                   // false: asked name by name
    std::unordered_map<std::wstring, std::wstring> names;  // each name, long or short, folded: the long one
  };
  std::unordered_map<std::wstring, std::wstring> finals;   // FinalOfCanonical, by the canonical text
  std::unordered_map<std::wstring, Listing> listings;      // by the folder's canonical text
  std::unordered_map<std::wstring, bool> inProduct;        // InProductOnDisk, by the folder and the product's length
  std::unordered_map<std::wstring, bool> hostsDrives;     // OnHostsWholeFileSystem, by "X:"
};

PlaceMemo::PlaceMemo() : known_(std::make_unique<Known>()) {}
PlaceMemo::~PlaceMemo() = default;

namespace {

// FinalOfCanonical, looked up once per reading.
std::wstring FinalOf(const std::wstring& canonical, PlaceMemo* memo) {
  if (!memo) return FinalOfCanonical(canonical);
  auto& finals = memo->known().finals;
  auto found = finals.find(canonical);
  if (found != finals.end()) return found->second;
  if (finals.size() >= PlaceMemo::Known::kFoldersKept) finals.clear();
  return finals.emplace(canonical, FinalOfCanonical(canonical)).first->second;
}

// A name folded as the listing's keys are: its upper case, the same for every case of it.
std::wstring FoldedName(const std::wstring& name) {
  std::wstring folded(name.size(), L'\0');
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                                   static_cast<int>(name.size()), folded.data(),
                                   static_cast<int>(folded.size()), nullptr, nullptr, 0);
  if (length <= 0) return name;
  folded.resize(static_cast<size_t>(length));
  return folded;
}

PlaceMemo::Known::Listing ListFolder(const std::wstring& folder) {
  PlaceMemo::Known::Listing listing;
  std::wstring query = folder + (folder.back() == L'\\' ? L"*" : L"\\*");
  if (query.size() >= MAX_PATH) query = L"\\\\?\\" + query;
  WIN32_FIND_DATAW entry;
  // Standard, not basic: the short names are what a path may spell.
  UniqueFindHandle found(FindFirstFileExW(query.c_str(), FindExInfoStandard, &entry, FindExSearchNameMatch,
                                          nullptr, 0));
  listing.listed = true;
  // A folder that cannot be listed answers no name either: every name stays as it is spelled.
  if (!found) return listing;
  std::vector<std::pair<std::wstring, std::wstring>> shortNames;
  do {
    if (listing.names.size() >= PlaceMemo::Known::kNamesListed) {
      listing = {};
      return listing;
    }
    listing.names[FoldedName(entry.cFileName)] = entry.cFileName;
    if (entry.cAlternateFileName[0] != L'\0') shortNames.emplace_back(entry.cAlternateFileName, entry.cFileName);
  } while (FindNextFileW(found.get(), &entry));
  // A long name comes before another's short name of the same spelling.
  for (const auto& [shortName, longName] : shortNames) listing.names.emplace(FoldedName(shortName), longName);
  return listing;
}

// `name` in the folder `folder` (canonical) as the folder lists it: its long name, whichever name
// (a short one included) was given; `name` itself when the folder lists nothing of that name.
std::wstring ListedName(const std::wstring& folder, const std::wstring& name, PlaceMemo* memo) {
  if (name.find_first_of(L"*?") != std::wstring::npos) return name;
  if (memo) {
    auto& listings = memo->known().listings;
    auto listing = listings.find(folder);
    if (listing == listings.end()) {
      if (listings.size() >= PlaceMemo::Known::kListingsKept) listings.clear();
      listing = listings.emplace(folder, ListFolder(folder)).first;
    }
    if (listing->second.listed) {
      const auto found = listing->second.names.find(FoldedName(name));
      return found == listing->second.names.end() ? name : found->second;
    }
  }
  const std::wstring path = folder + (folder.back() == L'\\' ? L"" : L"\\") + name;
  const std::wstring query = path.size() >= MAX_PATH ? L"\\\\?\\" + path : path;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle found(FindFirstFileExW(query.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                          nullptr, 0));
  return found ? std::wstring(entry.cFileName) : name;
}

// PlaceOf, with what `memo` knows of the disk.
std::wstring PlaceIn(const std::wstring& path, PlaceMemo* memo) {
  const std::wstring canonical = CanonicalSpelling(WithoutLongPrefix(path), false);
  if (canonical.empty()) return {};
  if (IsRootPath(canonical)) {
    const std::wstring final = FinalOf(canonical, memo);
    return final.empty() ? canonical : final;
  }
  // The last part as the folder holding it lists it: its long name, whichever name (a short one
  // included) the path gave. It is not followed: a link is a place of its own.
  const std::wstring parent = ParentFolderPath(canonical);
  const std::wstring name = ListedName(parent, canonical.substr(canonical.find_last_of(L'\\') + 1), memo);
  // The folder holding it as it lies on disk: long names, links and junctions followed, and one
  // drive letter for a folder that several letters reach.
  std::wstring folder = FinalOf(parent, memo);
  if (folder.empty()) return {};
  if (folder.back() != L'\\') folder += L'\\';
  return folder + name;
}

// Whether `inside` (the product folder `product` as spelled, a separator and parts that are each a
// name of their own) lies in the product folder on disk: the nearest part of it that exists does,
// links on the way followed. Nothing of it there yet (a folder still to be made) is inside.
bool InProductOnDisk(const std::wstring& inside, const std::wstring& product, PlaceMemo* memo) {
  std::wstring key;
  if (memo) {
    key = inside + L'|' + std::to_wstring(product.size());  // no path holds a "|"
    const auto found = memo->known().inProduct.find(key);
    if (found != memo->known().inProduct.end()) return found->second;
  }
  std::wstring existing = inside;
  while (existing.size() > product.size() &&
         GetFileAttributesW((existing.size() >= MAX_PATH ? L"\\\\?\\" + existing : existing).c_str()) ==
             INVALID_FILE_ATTRIBUTES)
    existing = ParentFolderPath(existing);
  bool in = existing.size() <= product.size();
  if (!in) {
    const std::wstring onDisk = FinalOf(existing, memo);
    in = !onDisk.empty() && (kzbase::SamePlaceText(onDisk, product) || StartsWithFolder(onDisk, product));
  }
  if (memo) {
    auto& inProduct = memo->known().inProduct;
    if (inProduct.size() >= PlaceMemo::Known::kFoldersKept) inProduct.clear();
    inProduct.emplace(std::move(key), in);
  }
  return in;
}

}  // namespace

bool SameFolderOnDisk(const std::wstring& a, const std::wstring& b) {
  const std::wstring left = FinalFolderPath(a);
  const std::wstring right = FinalFolderPath(b);
  return !left.empty() && !right.empty() && kzbase::SamePlaceText(left, right);
}

// The guarded folders of the run in progress, resolved on first use.
struct GuardedFoldersOfRun::State {
  SRWLOCK lock = SRWLOCK_INIT;
  bool resolved = false;                // guarded by `lock`
  std::vector<GuardedFolder> folders;   // set once with `resolved`, read-only afterwards

  const std::vector<GuardedFolder>& Folders() {
    AcquireSRWLockExclusive(&lock);
    if (!resolved) {
      try {
        folders = ResolveGuardedFolders();
        resolved = true;
      } catch (...) {
        ReleaseSRWLockExclusive(&lock);
        throw;
      }
    }
    ReleaseSRWLockExclusive(&lock);
    return folders;
  }
};

namespace {

SRWLOCK g_runLock = SRWLOCK_INIT;
std::shared_ptr<GuardedFoldersOfRun::State> g_run;  // the innermost run's; guarded by g_runLock

std::shared_ptr<GuardedFoldersOfRun::State> CurrentRun() {
  AcquireSRWLockShared(&g_runLock);
  std::shared_ptr<GuardedFoldersOfRun::State> run = g_run;
  ReleaseSRWLockShared(&g_runLock);
  return run;
}

}  // namespace

GuardedFoldersOfRun::GuardedFoldersOfRun() : state_(std::make_shared<State>()) {
  AcquireSRWLockExclusive(&g_runLock);
  previous_ = std::move(g_run);
  g_run = state_;
  ReleaseSRWLockExclusive(&g_runLock);
}

GuardedFoldersOfRun::~GuardedFoldersOfRun() {
  if (ahead_.joinable()) ahead_.join();
  AcquireSRWLockExclusive(&g_runLock);
  g_run = std::move(previous_);
  ReleaseSRWLockExclusive(&g_runLock);
}

bool GuardedFoldersOfRun::AnyLives() { return CurrentRun() != nullptr; }

void GuardedFoldersOfRun::ResolveAhead() {
  if (ahead_.joinable()) return;
  try {
    ahead_ = std::thread([state = state_] {
      try {
        state->Folders();
      } catch (...) {
        // The first check resolves them itself.
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the first check resolves them.
  }
}

namespace {

// Whether the drive of `path` (on a drive) is, under Wine, the host's whole file system: a letter
// whose root is the host's "/", where everything outside the Wine prefix is the host's and its
// users'. Any letter may map it (the prefix's dosdevices links "z:" there, and anybody may link
// another), so the letter is not what is compared: Wine opens the host's root itself by the name
// "\\?\unix\", and names one folder by one letter whichever letter opened it, so a drive is the
// host's root when Wine names its root as it names the host's. On Windows there is no such name.
// `host` is what HostsRootName gave.
bool OnHostsWholeFileSystem(const std::wstring& path, const std::wstring& host) {
  if (host.empty() || path.size() < 2 || path[1] != L':') return false;
  const std::wstring root = FinalPathOfExisting(path.substr(0, 2) + L"\\");
  return !root.empty() && kzbase::SamePlaceText(root, host);
}

// What Wine calls the host's root; empty on Windows.
std::wstring HostsRootName() { return FinalPathOfExisting(L"\\\\?\\unix\\"); }

// OnHostsWholeFileSystem of `path`, with `host` when no `memo` is given; with one, each drive is
// looked at once, its root and the host's read together: Wine names the host's root by the first
// letter that maps it, and learns of a letter made meanwhile up to a second later, so a name of
// the host's root kept from an earlier look would not be the name its drive's root now gets.
bool OnHostsDrive(const std::wstring& path, const std::wstring& host, PlaceMemo* memo) {
  if (!memo) return OnHostsWholeFileSystem(path, host);
  if (path.size() < 2 || path[1] != L':') return false;
  auto& drives = memo->known().hostsDrives;
  const std::wstring drive = path.substr(0, 2);
  auto found = drives.find(drive);
  if (found == drives.end()) found = drives.emplace(drive, OnHostsWholeFileSystem(path, HostsRootName())).first;
  return found->second;
}

// The guarded folders of the run that lives, or resolved here, into `here`.
const std::vector<GuardedFolder>& GuardedFolders(std::shared_ptr<GuardedFoldersOfRun::State>& run,
                                                 std::vector<GuardedFolder>& here) {
  run = CurrentRun();
  if (run) return run->Folders();
  here = ResolveGuardedFolders();
  return here;
}

std::wstring WithoutLongPrefix(const std::wstring& path) {
  if (path.size() >= 7 && path.rfind(L"\\\\?\\", 0) == 0 && path[5] == L':' && std::iswalpha(path[4]))
    return path.substr(4);
  return path;
}

// The canonical spelling of `path` without a look at the disk (short parts stay as spelled) and the
// place it names (PlaceOf): the two forms every judgement of a place compares. False when `path` is
// no full path on a drive.
bool SpelledAndPlace(const std::wstring& path, std::wstring& spelled, std::wstring& place,
                     PlaceMemo* memo = nullptr) {
  const std::wstring plain = WithoutLongPrefix(path);
  if (!IsDriveFolderPath(plain)) return false;
  spelled = CanonicalSpelling(plain, false);
  if (spelled.empty()) return false;
  place = PlaceIn(spelled, memo);
  if (place.empty()) place = spelled;
  return true;
}

// Why `spelled` or `place` (see SpelledAndPlace) is no place a run may change; empty when none.
std::string WhyGuardedPlace(const std::wstring& spelled, const std::wstring& place, PlaceMemo* memo = nullptr) {
  const std::wstring host = memo ? std::wstring() : HostsRootName();
  for (const std::wstring* form : {&spelled, &place}) {
    if (IsRootPath(*form)) return form == &spelled ? "a drive's root" : "a drive's root, through a link";
    if (OnHostsDrive(*form, host, memo)) return "on a drive that is the host's whole file system";
  }
  std::shared_ptr<GuardedFoldersOfRun::State> run;
  std::vector<GuardedFolder> resolvedHere;
  for (const GuardedFolder& guarded : GuardedFolders(run, resolvedHere)) {
    if (guarded.final.empty()) return guarded.name + " cannot be resolved";
    for (const std::wstring* form : {&spelled, &place}) {
      for (const std::wstring& known : {guarded.canonical, guarded.final}) {
        if (known.empty()) continue;
        if (kzbase::SamePlaceText(*form, known) || StartsWithFolder(known, *form))
          return "a folder of the system or the user's profile, or above one: " + guarded.name +
                 " (" + WideToUtf8(guarded.path) + ")";
        if (guarded.guardsInside && !guarded.temporary && StartsWithFolder(*form, known))
          return "inside " + guarded.name + " (" + WideToUtf8(guarded.path) + ")";
      }
    }
  }
  return {};
}

}  // namespace

std::string WhyProtectedFolder(const std::wstring& folder) {
  const std::wstring canonical = CanonicalFolderPath(folder);
  if (canonical.empty()) return "not a full path on a drive";
  if (IsRootPath(canonical)) return "a drive's root";
  const std::wstring final = FinalOfCanonical(canonical);
  if (final.empty()) return "its location on disk cannot be read";
  if (IsRootPath(final)) return "a drive's root, through a link";
  std::shared_ptr<GuardedFoldersOfRun::State> run;
  std::vector<GuardedFolder> resolvedHere;
  for (const GuardedFolder& guarded : GuardedFolders(run, resolvedHere)) {
    if (guarded.final.empty()) return guarded.name + " cannot be resolved";
    // The spelled forms too: a folder reached through a link elsewhere is still that folder.
    for (const std::wstring& spelled : {canonical, final}) {
      for (const std::wstring& known : {guarded.canonical, guarded.final}) {
        if (known.empty()) continue;
        if (kzbase::SamePlaceText(spelled, known) || StartsWithFolder(known, spelled))
          return "a folder of the system or the user's profile, or above one: " + guarded.name +
                 " (" + WideToUtf8(guarded.path) + ")";
        if (guarded.guardsInside && StartsWithFolder(spelled, known))
          return "inside " + guarded.name + " (" + WideToUtf8(guarded.path) + ")";
      }
    }
  }
  return {};
}

std::wstring PlaceOf(const std::wstring& path) { return PlaceIn(path, nullptr); }

std::string WhyProtectedPlace(const std::wstring& path) {
  std::wstring spelled, place;
  if (!SpelledAndPlace(path, spelled, place) || IsRootPath(spelled))
    return "not a full path on a drive below its root";
  return WhyGuardedPlace(spelled, place);
}

std::string WhyNoPlaceOfRun(const std::wstring& path, const std::wstring& folder, bool madeFolder,
                            PlaceMemo* memo) {
  const std::wstring plain = WithoutLongPrefix(path);
  const std::wstring product = CanonicalSpelling(WithoutLongPrefix(folder), false);
  if (product.empty()) return "the product folder is not a full path on a drive";
  // Inside the folder as spelled, in a spelling no other place has (no "..", ".", doubled
  // separator or trimmed part): inside by place too when the folder holding it lies in the
  // product folder on disk, links on the way followed. The folder is given as it lies there and
  // the last part is not followed, so only the folders on the way that exist are looked at: none
  // for a file directly in it, or in folders still to be made (most of what a first installation
  // notes before it writes).
  std::wstring rest;
  if (PathStartsWithFolder(plain, product, &rest) && IsValidRelativePath(rest)) {
    const size_t last = rest.find_last_of(L'\\');
    if (last == std::wstring::npos) return {};
    if (InProductOnDisk(product + L"\\" + rest.substr(0, last), product, memo)) return {};
  }
  std::wstring spelled, place;
  if (!SpelledAndPlace(plain, spelled, place, memo) || IsRootPath(spelled))
    return "not a full path on a drive below its root";
  // The place decides: "<product>\..\x" and "<product>\<a link elsewhere>\x" lie elsewhere.
  const std::wstring productOnDisk = FinalOf(product, memo);
  for (const std::wstring* inside : {&product, &productOnDisk})
    if (!inside->empty() && StartsWithFolder(place, *inside)) return {};
  for (const std::wstring* form : {&spelled, &place}) {
    for (const std::wstring* folderForm : {&product, &productOnDisk}) {
      if (folderForm->empty()) continue;
      if (!kzbase::SamePlaceText(*form, *folderForm) && !StartsWithFolder(*folderForm, *form)) continue;
      // The folders a run made for the product folder, itself and those above it, are its own.
      if (madeFolder && form == &spelled) return {};
      return "the product folder or a folder above it";
    }
  }
  return WhyGuardedPlace(spelled, place, memo);
}

bool FoldersNest(const std::wstring& a, const std::wstring& b) {
  // On disk where both can be read; a folder on a drive that is gone is judged by its spelling.
  std::wstring left = FinalFolderPath(a);
  std::wstring right = FinalFolderPath(b);
  if (left.empty() || right.empty()) {
    left = CanonicalFolderPath(a);
    right = CanonicalFolderPath(b);
  }
  if (left.empty() || right.empty()) return false;
  return StartsWithFolder(left, right) || StartsWithFolder(right, left);
}
