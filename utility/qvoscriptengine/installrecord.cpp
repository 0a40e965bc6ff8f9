#include "installrecord.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <lua.hpp>

#include "changenotes.h"
#include "earlierruns.h"
#include "fileitself.h"
#include "hostapi.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace installrecord {
namespace {

// The first line: tells a record from any other file that happens to carry the name.
constexpr char kHeader[] = "Varnholt installed files 1";
constexpr wchar_t kAsidePrefix[] = L"Varnholt-Uninstall-";
// Larger than any record an installation writes: a bigger file is not one.
constexpr DWORD kMaxRecordBytes = 16u << 20;

constexpr auto& SameText = kzbase::SamePlaceText;

std::string ErrorText(const char* what, const std::wstring& path, DWORD error) {
  return std::string(what) + " " + WideToUtf8(path) + ": error " + kzbase::ErrorText(error);
}

// Whether `file`, opened as it stands (a link at its name refused), is a plain file of one name;
// else empty, with kNotTheFileItself and its cause (a folder, a second name of another file).
UniqueFileHandle PlainFile(UniqueFileHandle file) {
  if (!file) return file;
  FILE_STANDARD_INFO standard = {};
  if (GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) &&
      !standard.Directory && standard.NumberOfLinks == 1)
    return file;
  file.reset();
  kzbase::SetNotItself(standard.Directory ? kzbase::NotItself::kNotAFile : kzbase::NotItself::kSecondName);
  return file;
}

// The record `path` (in the product folder), opened as itself with `access`: in an installation
// run relative to the held handle of the folder it lies in (rollback::OpenAtPlace), elsewhere by
// its path (kzbase::OpenFileItself). Empty, with the last error, when it cannot be opened.
UniqueFileHandle OpenRecordFile(const std::wstring& path, DWORD access) {
  UniqueFileHandle file;
  if (rollback::OpenAtPlace(LongPath(path), access, FILE_SHARE_READ, &file))
    return PlainFile(std::move(file));
  return kzbase::OpenFileItself(LongPath(path), access, FILE_SHARE_READ);
}

// Reads all of `file`, opened as `path`, into `bytes`; false with `why` when it did not open, is
// too large or cannot be read. The caller opens it as itself: the record lies in the person's
// product folder and the note in %TEMP%, where a link or a second name of another file may stand
// at its name.
bool ReadWholeFile(UniqueFileHandle file, const std::wstring& path, std::string& bytes, std::string& why) {
  if (!file) {
    why = ErrorText("cannot open", path, GetLastError());
    return false;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxRecordBytes) {
    why = "not a record (too large or unsized): " + WideToUtf8(path);
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
       read != bytes.size())) {
    why = ErrorText("cannot read", path, GetLastError());
    return false;
  }
  return true;
}

// Writes `bytes` to a new temporary beside `path` (noted in an installation run's journal); its name
// goes to `temporary`.
bool WriteBeside(const std::wstring& path, const std::string& bytes, std::wstring* temporary,
                 std::string& why) {
  UniqueFileHandle file(rollback::CreateTemporary(LongPath(path), nullptr, temporary));
  if (!file) {
    why = ErrorText("cannot create a file beside", path, GetLastError());
    return false;
  }
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size() || !FlushFileBuffers(file.get())) {
    why = ErrorText("cannot write", *temporary, GetLastError());
    kzbase::DeleteThroughHandle(file.get());  // made with DELETE access: goes as it closes
    return false;
  }
  return true;
}

// How many folders up `line` steps when it is made of ".." parts only ("..", "..\.."), the form
// in which the record lists the folders the installation made above its folder; else 0.
int ParentSteps(const std::wstring& line) {
  if (line.empty() || line.size() % 3 != 2) return 0;
  for (size_t at = 0; at < line.size(); at += 3)
    if (line.compare(at, 2, L"..") != 0 || (at + 2 < line.size() && line[at + 2] != L'\\'))
      return 0;
  return static_cast<int>(line.size() / 3 + 1);
}

// The temporary folder the program's start-up judged and holds (empty when it found none it may
// write in: then nothing is made there).
std::wstring TempFolder() { return kzbase::TemporaryFolder(); }

// That folder, reached through the handle the start-up holds it by (held at its place here where
// none was handed down: tests, tools). Empty where there is none, or it cannot be held (the last
// error says why).
kzbase::HeldFolder HeldTemp() {
  const std::wstring temp = TempFolder();
  if (temp.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  if (HANDLE held = kzbase::HeldTemporaryFolder()) return kzbase::HeldFolder::Borrow(held);
  return kzbase::HeldFolder::AtItsPlace(temp);
}

// `path`'s last component.
std::wstring NameOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether anything stands where `opened` was opened: it opened, or failed otherwise than for a
// name that is not there (a link or a folder there stands).
bool Stands(const UniqueFileHandle& opened) {
  const DWORD error = GetLastError();
  return opened || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND);
}

// Whether anything stands at `name` in the held temporary folder `temp` (nothing when it is not
// held).
bool StandsIn(const kzbase::HeldFolder& temp, const std::wstring& name) {
  return temp && Stands(temp.Open(name, FILE_READ_ATTRIBUTES));
}

}  // namespace

bool IsRecordablePath(const std::wstring& relative) { return IsValidRelativePath(relative); }

bool ReadRecord(const std::wstring& folder, std::vector<std::wstring>& paths, int& parentsMade,
                std::string& why, std::vector<std::wstring>* folders) {
  paths.clear();
  parentsMade = 0;
  if (folders) folders->clear();
  std::string bytes;
  const std::wstring record = folder + L"\\" + kRecordName;
  if (!ReadWholeFile(OpenRecordFile(record, GENERIC_READ), record, bytes, why)) return false;
  return ParseRecord(bytes, folder, paths, parentsMade, why, folders);
}

bool ParseRecord(const std::string& bytes, const std::wstring& folder,
                 std::vector<std::wstring>& paths, int& parentsMade, std::string& why,
                 std::vector<std::wstring>* folders) {
  paths.clear();
  parentsMade = 0;
  if (folders) folders->clear();
  std::vector<std::wstring> made;
  std::wstring text;
  if (!StrictUtf8ToWide(bytes, text)) {
    why = "the record is not UTF-8 text";
    return false;
  }
  const std::wstring header = Utf8ToWide(kHeader);
  std::vector<std::wstring> listed;
  int levels = 0;
  size_t begin = 0;
  bool first = true;
  while (begin < text.size()) {
    // Every line ends as the writer ends it: CR LF.
    const size_t end = text.find(L"\r\n", begin);
    if (end == std::wstring::npos) {
      why = "the record's last line is not ended";
      return false;
    }
    const std::wstring line = text.substr(begin, end - begin);
    begin = end + 2;
    if (first) {
      // Compared whole: a NUL or anything else after the header is not the header.
      if (line != header) {
        why = "the record does not start with its header";
        return false;
      }
      first = false;
    } else if (const int steps = ParentSteps(line)) {
      levels = std::max(levels, steps);
    } else if (IsRecordablePath(line)) {
      listed.push_back(line);
    } else if (line.size() > 1 && line.back() == L'\\' &&
               IsRecordablePath(line.substr(0, line.size() - 1))) {
      made.push_back(line.substr(0, line.size() - 1));
    } else {
      why = "the record lists a path the installation cannot have written: \"" + WideToUtf8(line) +
            "\"";
      return false;
    }
  }
  if (first) {
    why = "the record is empty";
    return false;
  }
  // More would have an uninstall remove empty folders above that no installation made.
  if (levels > MostFoldersMadeAbove(folder)) {
    why = "the record counts " + std::to_string(levels) + " folder(s) made above " +
          WideToUtf8(folder) + ", more than it has";
    return false;
  }
  paths = std::move(listed);
  parentsMade = levels;
  if (folders) *folders = std::move(made);
  return true;
}

namespace {
// The folders the script made in this process (NoteFolderMadeByScript), full paths.
std::vector<std::wstring> g_foldersMadeByScript;
}  // namespace

std::vector<std::wstring> FoldersMadeByScriptInside(const std::wstring& folder) {
  std::vector<std::wstring> inside;
  for (const std::wstring& made : g_foldersMadeByScript)
    if (IsPathInsideFolder(made, folder)) {
      std::wstring relative = CanonicalFolderPath(made).substr(CanonicalFolderPath(folder).size());
      while (!relative.empty() && relative.front() == L'\\') relative.erase(0, 1);
      if (IsRecordablePath(relative)) inside.push_back(relative);
    }
  return inside;
}

void NoteFolderMadeByScript(const std::wstring& path) {
  for (const std::wstring& known : g_foldersMadeByScript)
    if (SameText(known, path)) return;
  g_foldersMadeByScript.push_back(path);
}

bool WriteRecord(const std::wstring& folder, const std::vector<std::wstring>& paths,
                 int parentsMade, std::string& why, const std::vector<std::wstring>& madeFolders) {
  std::vector<std::wstring> all, allFolders;
  int earlierParentsMade = 0;
  std::string earlierWhy;
  if (!ReadRecord(folder, all, earlierParentsMade, earlierWhy, &allFolders) &&
      Stands(OpenRecordFile(folder + L"\\" + kRecordName, FILE_READ_ATTRIBUTES)))
    KZLOG_INFO("[InstallRecord] the earlier record is not kept: %s", earlierWhy.c_str());
  // Never more than the folders above it: a made drive is no folder to record.
  if (parentsMade < 0 || parentsMade > MostFoldersMadeAbove(folder)) {
    why = "cannot have made " + std::to_string(parentsMade) + " folder(s) above " +
          WideToUtf8(folder);
    return false;
  }
  std::vector<std::wstring> added = paths;
  added.push_back(kRecordName);
  // Each of `more` joins `listed` unless it is there (compared without case); false, with the
  // reason, at the first that no folder could hold.
  auto join = [&why](const std::vector<std::wstring>& more, std::vector<std::wstring>& listed) {
    for (const std::wstring& path : more) {
      if (!IsRecordablePath(path)) {
        why = "not a path inside the folder: \"" + WideToUtf8(path) + "\"";
        return false;
      }
      bool known = false;
      for (const std::wstring& other : listed) known = known || SameText(other, path);
      if (!known) listed.push_back(path);
    }
    return true;
  };
  if (!join(added, all) || !join(madeFolders, allFolders)) return false;
  std::string bytes = std::string(kHeader) + "\r\n";
  std::string steps;
  for (int level = 0; level < std::max(parentsMade, earlierParentsMade); ++level) {
    steps += level == 0 ? ".." : "\\..";
    bytes += steps + "\r\n";
  }
  for (const std::wstring& path : all) bytes += WideToUtf8(path) + "\r\n";
  for (const std::wstring& made : allFolders) bytes += WideToUtf8(made) + "\\\r\n";

  const std::wstring record = folder + L"\\" + kRecordName;
  std::wstring beside;
  if (!WriteBeside(record, bytes, &beside, why)) return false;
  // The earlier record is kept aside until an installation run ends: a run that fails puts it back.
  if (!rollback::PutInPlace(LongPath(record), beside, nullptr)) {
    why = ErrorText("cannot replace", record, GetLastError());
    // Through the folder it lies in, held: a link put at its name meanwhile goes as the link.
    const auto [folder, name] = kzbase::FolderAndEntryName(beside);
    kzbase::HeldFolder::Followed(folder).Delete(name);
    return false;
  }
  return true;
}

std::wstring CreateAsideFolder(UniqueFileHandle* held) {
  const kzbase::HeldFolder temp = HeldTemp();
  if (!temp) return {};
  // A new folder, made by this run through the temporary folder's handle and held as made:
  // nothing anybody put there beforehand, and nothing else at its name while it is held.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = kAsidePrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(attempt);
    kzbase::HeldFolder made = temp.MakeFolder(name);
    if (made) {
      *held = made.Release();
      return TempFolder() + L"\\" + name;
    }
  }
  return {};
}

namespace {

// Copies every byte of the file `from`, read as itself, into the file `made` makes new (opened
// with GENERIC_WRITE and DELETE); a copy cut short goes. False, with the last error, when none
// was made.
template <typename MakeNew>
bool CopyInto(const std::wstring& from, const MakeNew& made) {
  // Read only from the file itself: `from` lies in the product folder, where a link or a second
  // name of another file may stand by now, whose bytes would become the copy.
  UniqueFileHandle source = kzbase::OpenFileItself(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!source) return false;
  UniqueFileHandle target = made();
  if (!target) return false;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD read = 0, written = 0;
    if (!ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      break;
    if (read == 0) return true;
    if (!WriteFile(target.get(), buffer.data(), read, &written, nullptr) || written != read) break;
  }
  // A copy cut short goes, through the handle that made it.
  const DWORD error = GetLastError();
  kzbase::DeleteThroughHandle(target.get());
  SetLastError(error);
  return false;
}

}  // namespace

bool CopyIntoNewFile(const std::wstring& from, const std::wstring& to) {
  return CopyInto(from, [&] { return kzbase::CreateNewFile(to, GENERIC_WRITE | DELETE, 0); });
}

std::wstring CopyIntoTemp(const std::wstring& program) {
  const kzbase::HeldFolder temp = HeldTemp();
  if (!temp) return {};
  // A new file, made by this run through the temporary folder's handle: never one somebody put
  // there under that name, nor what a link there leads to.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = kAsidePrefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(attempt) + L".exe";
    if (CopyInto(program, [&] { return temp.CreateNew(name, GENERIC_WRITE | DELETE, 0); }))
      return TempFolder() + L"\\" + name;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

namespace {

// The process id a leftover launcher's file name carries: "Varnholt-Uninstall-<digits>.exe" and
// nothing else (a copy under %TEMP% has "-<n>" after the id, a person's file anything). Zero when
// `name` is not one.
DWORD LauncherPidOf(const std::wstring& name) {
  return kzbase::PidOfRunName(name, kAsidePrefix, L"", L".exe");
}

// True while a process of that id runs (or cannot be looked at): its file is never touched then.
bool ProcessMayRun(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Why a delete as itself left a file, for the log; `cause`, which one for kNotTheFileItself.
std::string WhyNotDeleted(DWORD error, kzbase::NotItself cause) {
  if (error == kzbase::kNotTheFileItself)
    return std::string("it is not a file of its own (") + kzbase::NotItselfText(cause) +
           "), and what it leads to is left as it is";
  if (error == ERROR_ACCESS_DENIED)
    return "it cannot be deleted (error 5: held, or a read-only file with another name too, whose "
           "read-only bit is not cleared through this one)";
  return "it cannot be deleted now, a later run tries again (error " + std::to_string(error) + ")";
}

std::wstring ParentOfFolder(std::wstring folder) {
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The id of the process that made an entry of its run under %TEMP%: "Varnholt-Uninstall-<pid>-<n>"
// (a private folder) or the same with ".exe" (a working copy, named by its launcher). Zero for any
// other name.
DWORD RunnerPidOf(const std::wstring& name) {
  const DWORD copy = kzbase::PidOfRunName(name, kAsidePrefix, L"-", L".exe");
  return copy != 0 ? copy : kzbase::PidOfRunName(name, kAsidePrefix, L"-", L"");
}

// The note of the folders an installation made above its product folder (installrecord.h): its
// header, the product folder, then one line per folder, nearest first: "<volume> <index> <path>",
// the folder's volume serial and file index in hex and its final path.
constexpr char kParentsHeader[] = "Varnholt parents made 1";
constexpr wchar_t kParentsInfix[] = L"parents-";

// A folder as the note keeps it: which one (its identity on its volume) and where it lies.
struct NotedFolder {
  DWORD volume = 0;
  ULONGLONG index = 0;
  std::wstring path;  // its final path, in canonical spelling
};

// The note of the product folder `canonical` under %TEMP%; its key is the folder's path in upper
// case, hashed (FNV-1a), and the note names the folder in full besides. Empty without %TEMP%.
std::wstring ParentsNotePath(const std::wstring& canonical) {
  const std::wstring temp = TempFolder();
  if (temp.empty() || canonical.empty()) return {};
  std::wstring upper = canonical;
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  unsigned long long hash = 14695981039346656037ull;
  for (const wchar_t c : upper) {
    hash ^= static_cast<unsigned short>(c);
    hash *= 1099511628211ull;
  }
  wchar_t key[17] = {};
  swprintf(key, 17, L"%016llx", hash);
  return temp + L"\\" + kAsidePrefix + kParentsInfix + key + L".txt";
}

// Opens the folder at `path` itself, by its one name through the folder above it, held with the
// links on its way followed (as an open by the full path follows them): a link or junction at its
// name, or a file, is refused (kNotTheFileItself). Empty, with the last error, when it cannot be
// opened (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when it is not there).
UniqueFileHandle OpenFolderItself(const std::wstring& path, DWORD access) {
  const auto [above, name] = kzbase::FolderAndEntryName(LongPath(path));
  const kzbase::HeldFolder held = kzbase::HeldFolder::Followed(above);
  if (!held) return UniqueFileHandle();
  return held.OpenFolder(name, access | FILE_READ_ATTRIBUTES, kzbase::kShareEverything).Release();
}

// What `handle` names, as the note keeps it; false when it is no folder of its own (a link, a
// file) or cannot be read.
bool NotedFolderOf(HANDLE handle, NotedFolder& folder) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  const std::wstring final = FinalPathOfHandle(handle);
  if (final.empty()) return false;
  folder.volume = info.dwVolumeSerialNumber;
  folder.index = static_cast<ULONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  folder.path = CanonicalFolderPath(final);
  return !folder.path.empty();
}

// Opens the folder at `path` when it is the folder `noted`: the same folder, where it lay, not a
// link, and no folder the installer guards. Null otherwise; `gone`, when given, tells whether
// nothing stands at `path`.
UniqueFileHandle OpenNotedFolder(const std::wstring& path, const NotedFolder& noted, DWORD access,
                                 bool* gone = nullptr) {
  if (gone) *gone = false;
  if (path.empty() || !WhyProtectedFolder(path).empty()) return UniqueFileHandle();
  UniqueFileHandle opened = OpenFolderItself(path, access);
  if (gone) *gone = !Stands(opened);
  NotedFolder found;
  if (!opened || !NotedFolderOf(opened.get(), found)) return UniqueFileHandle();
  if (found.volume != noted.volume || found.index != noted.index || !SameText(found.path, noted.path)) {
    KZLOG_INFO("[InstallRecord] %s is not the folder the installation made there; it is left alone",
               WideToUtf8(path).c_str());
    return UniqueFileHandle();
  }
  return opened;
}

// The folders the note of the product folder `canonical` names, nearest first; none when there is
// no note or it holds anything the writer does not write.
std::vector<NotedFolder> ReadParentsNote(const std::wstring& canonical) {
  const std::wstring path = ParentsNotePath(canonical);
  const kzbase::HeldFolder temp = path.empty() ? kzbase::HeldFolder() : HeldTemp();
  // Through the held temporary folder, by its one name.
  UniqueFileHandle note = temp ? temp.Open(NameOf(path), GENERIC_READ, FILE_SHARE_READ) : UniqueFileHandle();
  if (!Stands(note) || !temp) return {};
  std::string bytes, why;
  std::wstring text;
  if (!ReadWholeFile(PlainFile(std::move(note)), path, bytes, why) || !StrictUtf8ToWide(bytes, text)) {
    KZLOG_INFO("[InstallRecord] the note %s cannot be read: %s", WideToUtf8(path).c_str(),
               why.c_str());
    return {};
  }
  std::vector<std::wstring> lines;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.find(L"\r\n", begin);
    if (end == std::wstring::npos) return {};  // torn: the writer ends every line
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  const int levels = static_cast<int>(lines.size()) - 2;
  if (levels < 1 || lines[0] != Utf8ToWide(kParentsHeader) || !SameText(lines[1], canonical) ||
      levels > MostFoldersMadeAbove(canonical)) {
    KZLOG_INFO("[InstallRecord] %s is not a note of %s; it is not acted on",
               WideToUtf8(path).c_str(), WideToUtf8(canonical).c_str());
    return {};
  }
  std::vector<NotedFolder> folders;
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::wstring& line = lines[i];
    NotedFolder folder;
    unsigned long volume = 0;
    unsigned long long index = 0;
    int consumed = 0;
    if (line.size() < 27 || line[8] != L' ' || line[25] != L' ' ||
        swscanf(line.c_str(), L"%8lx %16llx %n", &volume, &index, &consumed) != 2 ||
        consumed != 26) {
      KZLOG_INFO("[InstallRecord] %s holds a line it cannot: it is not acted on",
                 WideToUtf8(path).c_str());
      return {};
    }
    folder.volume = volume;
    folder.index = index;
    folder.path = line.substr(26);
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

bool NoteParentsMade(const std::wstring& productFolder, int parentsMade) {
  const std::wstring canonical = CanonicalFolderPath(productFolder);
  const std::wstring note = ParentsNotePath(canonical);
  if (note.empty() || parentsMade < 1 || parentsMade > MostFoldersMadeAbove(canonical)) {
    KZLOG_INFO("[InstallRecord] no note of %d folder(s) made above %s", parentsMade,
               WideToUtf8(productFolder).c_str());
    return false;
  }
  std::string bytes = std::string(kParentsHeader) + "\r\n" + WideToUtf8(canonical) + "\r\n";
  std::wstring parent = canonical;
  for (int level = 0; level < parentsMade; ++level) {
    parent = ParentFolderPath(parent);
    UniqueFileHandle opened = OpenFolderItself(parent, 0);
    NotedFolder folder;
    if (!opened || !NotedFolderOf(opened.get(), folder)) {
      KZLOG_INFO("[InstallRecord] the folder %s cannot be noted: %lu", WideToUtf8(parent).c_str(),
                 GetLastError());
      return false;
    }
    char identity[32] = {};
    snprintf(identity, sizeof identity, "%08lx %016llx ", static_cast<unsigned long>(folder.volume),
             static_cast<unsigned long long>(folder.index));
    bytes += identity + WideToUtf8(folder.path) + "\r\n";
  }
  // Written whole beside it, then put in its place: a note cut short is never read. Made new beside
  // it (a leftover of an earlier write goes first, as itself): a link put at that name in %TEMP% is
  // never written through. The earlier note goes as itself, and the new one moves through the
  // handle that wrote it: a link or a second name of another file put at either name meanwhile is
  // left as it is (and so is what it leads to), and the note is not written.
  const std::wstring fresh = note + L".new";
  const kzbase::HeldFolder temp = HeldTemp();
  if (temp) temp.Delete(NameOf(fresh));
  UniqueFileHandle file = temp ? temp.CreateNew(NameOf(fresh), GENERIC_WRITE | DELETE, 0) : UniqueFileHandle();
  DWORD written = 0;
  if (!file ||
      !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size() || !FlushFileBuffers(file.get())) {
    KZLOG_INFO("[InstallRecord] cannot write %s: %s", WideToUtf8(fresh).c_str(),
               kzbase::ErrorText(GetLastError()).c_str());
    if (file) kzbase::DeleteThroughHandle(file.get());
    return false;
  }
  // The target named by the held folder's place, as HeldFolder::Move names it.
  if (!temp.Delete(NameOf(note)) ||
      !kzbase::MoveThroughHandle(file.get(), temp.Place() + L"\\" + NameOf(note))) {
    KZLOG_INFO("[InstallRecord] cannot put %s in place (%s): a link or another file's name may "
               "stand there, and is left as it is", WideToUtf8(note).c_str(),
               kzbase::ErrorText(GetLastError()).c_str());
    kzbase::DeleteThroughHandle(file.get());
    return false;
  }
  KZLOG_INFO("[InstallRecord] noted the %d folder(s) the installation made above %s",
             parentsMade, WideToUtf8(canonical).c_str());
  return true;
}

int ParentsNotedFor(const std::wstring& productFolder) {
  const std::wstring canonical = CanonicalFolderPath(productFolder);
  int count = 0;
  std::wstring parent = canonical;
  for (const NotedFolder& noted : ReadParentsNote(canonical)) {
    parent = ParentFolderPath(parent);
    if (!OpenNotedFolder(parent, noted, 0)) break;
    ++count;
  }
  return count;
}

int TakeParentsNotedFor(const std::wstring& productFolder) {
  const std::wstring canonical = CanonicalFolderPath(productFolder);
  const std::wstring note = ParentsNotePath(canonical);
  if (note.empty() || !StandsIn(HeldTemp(), NameOf(note))) return 0;
  int count = 0;
  bool standing = false;
  std::wstring parent = canonical;
  for (const NotedFolder& noted : ReadParentsNote(canonical)) {
    parent = ParentFolderPath(parent);
    if (parent.empty() || !WhyProtectedFolder(parent).empty()) break;
    bool gone = false;
    UniqueFileHandle opened = OpenNotedFolder(parent, noted, DELETE, &gone);
    if (gone) {
      ++count;  // gone already: the run makes it again
      continue;
    }
    if (!opened) break;
    ++count;
    // Only an empty folder goes: the file system refuses to delete one that holds anything. Above
    // a folder that stays, none is empty.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!standing && SetFileInformationByHandle(opened.get(), FileDispositionInfo, &disposition,
                                                sizeof disposition)) {
      opened.reset();
      KZLOG_INFO("[InstallRecord] removed the emptied folder %s, which an installation made and "
                 "an ended uninstall left", WideToUtf8(parent).c_str());
      continue;
    }
    standing = true;
  }
  // The folders made again are this run's, counted and undone as such: the note has done its work.
  if (!standing) ForgetParentsNoted(canonical);
  if (count > 0)
    KZLOG_INFO("[InstallRecord] %d folder(s) above %s count as made by the installation", count,
               WideToUtf8(canonical).c_str());
  return count;
}

void ForgetParentsNoted(const std::wstring& productFolder) {
  const std::wstring note = ParentsNotePath(CanonicalFolderPath(productFolder));
  if (note.empty()) return;
  const kzbase::HeldFolder temp = HeldTemp();
  if (StandsIn(temp, NameOf(note)) && temp.Delete(NameOf(note)))
    KZLOG_INFO("[InstallRecord] forgot the note of the folders made above %s",
               WideToUtf8(productFolder).c_str());
}

std::wstring LauncherBesidePath(const std::wstring& productFolder, DWORD launcherPid) {
  return ParentOfFolder(productFolder) + L"\\" + kAsidePrefix + std::to_wstring(launcherPid) +
         L".exe";
}

// Whether `name` begins with the prefix of the names uninstalls give their files and folders, as
// a listing compares names: without case.
bool HasAsidePrefix(const std::wstring& name) {
  const size_t length = wcslen(kAsidePrefix);
  return name.size() >= length && kzbase::SamePlaceText(name.substr(0, length), kAsidePrefix);
}

// When the entry `name` of `folder` was made, read through a handle opened relative to the folder.
// False when it cannot be read.
bool CreationTimeOf(const kzbase::HeldFolder& folder, const std::wstring& name, FILETIME* made) {
  FILE_BASIC_INFO info = {};
  const UniqueFileHandle entry = folder.Open(name, FILE_READ_ATTRIBUTES);
  if (!entry || !GetFileInformationByHandleEx(entry.get(), FileBasicInfo, &info, sizeof info)) return false;
  *made = {static_cast<DWORD>(info.CreationTime.LowPart), static_cast<DWORD>(info.CreationTime.HighPart)};
  return true;
}

// Whether `folder` lists `name` (an entry that opens as nothing, a link that leads nowhere, is
// listed all the same).
bool StillListed(const kzbase::HeldFolder& folder, const std::wstring& name) {
  std::vector<kzbase::FolderEntry> entries;
  if (!folder.Entries(&entries)) return true;
  for (const kzbase::FolderEntry& entry : entries) {
    if (entry.name != name) continue;
    kzbase::SetNotItself(kzbase::NotItself::kLinkAtName);
    return true;
  }
  return false;
}

int RemoveLeftoverAsideFolders() {
  const std::wstring temp = TempFolder();
  const kzbase::HeldFolder held = HeldTemp();
  std::vector<kzbase::FolderEntry> entries;
  if (!held || !held.Entries(&entries)) return 0;
  int removed = 0;
  for (const kzbase::FolderEntry& folder : entries) {
    if (!HasAsidePrefix(folder.name)) continue;
    // Only real folders and files: a link of that name may point anywhere.
    if (folder.attributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    // What a run still going keeps there is its own: an uninstall's launcher file, the files it
    // parks, the folder it parks them in.
    // (One whose making cannot be read is taken for a running one's.)
    const DWORD runner = RunnerPidOf(folder.name);
    FILETIME made = {};
    if (runner != 0 && (!CreationTimeOf(held, folder.name, &made) || kzbase::MakerMayRun(runner, made))) continue;
    const std::wstring aside = temp + L"\\" + folder.name;
    if (!(folder.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // A working copy that did not go by itself; a running one is held and stays. Deleted as
      // itself, through the folder's handle: a link another program put there under such a name
      // is never followed.
      const std::wstring& name = folder.name;
      if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0 &&
          held.Open(name, FILE_READ_ATTRIBUTES) && held.Delete(name))
        ++removed;
      continue;
    }
    // The folder itself, opened relative to the temporary folder's handle and held while it is
    // emptied: a link at its name is never entered. Never ours: a folder inside is left alone, and
    // keeps the private folder.
    kzbase::HeldFolder parked = kzbase::HeldFolder::Adopt(
        held.Open(folder.name, DELETE | FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE));
    kzbase::EmptiedFolder emptied;
    if (!parked) {
      emptied.openError = GetLastError();
      if (emptied.openError == kzbase::kNotTheFileItself) emptied.openCause = kzbase::LastNotItself();
    } else {
      emptied = kzbase::EmptyHeldFolder(parked, LongPath(aside), [](const kzbase::FolderEntry& entry) {
        return !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
      });
    }
    if (!emptied.opened) {
      const std::string why =
          emptied.openError == kzbase::kNotTheFileItself
              ? std::string("no folder of its own stands at that name (") + kzbase::NotItselfText(emptied.openCause) + ")"
              : "it cannot be opened (error " + std::to_string(emptied.openError) + ")";
      KZLOG_INFO("[InstallRecord] %s is left as it is: %s", WideToUtf8(aside).c_str(), why.c_str());
      continue;
    }
    // A file still held stays for the next run; a link goes as a link or stays, and what it leads
    // to, or another name of the same file, is never deleted nor changed.
    for (const kzbase::EmptiedFolder::Left& left : emptied.left)
      KZLOG_INFO("[InstallRecord] %s\\%s stays: %s", WideToUtf8(aside).c_str(),
                 WideToUtf8(left.name).c_str(),
                 left.error == 0 ? "a folder, which no uninstall puts there"
                                 : WhyNotDeleted(left.error, left.cause).c_str());
    if (emptied.gone) ++removed;
  }
  if (removed > 0)
    KZLOG_INFO("[InstallRecord] removed %d leftover folder(s) and copies of earlier uninstalls",
               removed);
  return removed;
}

int RemoveLeftoverLaunchersBeside(const std::wstring& productFolder) {
  const std::wstring parent = ParentOfFolder(productFolder);
  if (parent.empty()) return 0;
  // Held at its place and listed through its handle: a folder reached through a link or junction
  // on its way holds nothing of ours to delete.
  const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(LongPath(parent));
  std::vector<kzbase::FolderEntry> entries;
  if (!held || !held.Entries(&entries)) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      KZLOG_INFO("[InstallRecord] the folder %s is not looked into for leftover launchers (%s)",
                 WideToUtf8(parent).c_str(), kzbase::ErrorText(error).c_str());
    return 0;
  }
  int removed = 0;
  for (const kzbase::FolderEntry& entry : entries) {
    const DWORD pid = LauncherPidOf(entry.name);
    if (pid == 0 || ProcessMayRun(pid)) continue;
    if (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      KZLOG_INFO("[InstallRecord] %s\\%s stays: %s", WideToUtf8(parent).c_str(),
                 WideToUtf8(entry.name).c_str(),
                 WhyNotDeleted(kzbase::kNotTheFileItself,
                               entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT ? kzbase::NotItself::kLinkAtName
                                                                               : kzbase::NotItself::kNotAFile)
                     .c_str());
      continue;
    }
    const std::wstring path = parent + L"\\" + entry.name;
    // Deleted as itself, through the held folder: the folder above the product folder is the
    // person's, and whatever their programs put at such a name (a link, a junction, a second name
    // of another file) never costs what it leads to. A link goes as the link where the system
    // opens it so, and otherwise stays. (A link that leads nowhere opens as nothing at all: it is
    // still listed, and stays.)
    if (held.Delete(entry.name) && !StillListed(held, entry.name)) {
      ++removed;
      KZLOG_INFO("[InstallRecord] deleted %s, left by an uninstall ended in its last moments",
                 WideToUtf8(path).c_str());
    } else {
      const DWORD error = GetLastError();
      KZLOG_INFO("[InstallRecord] %s stays: %s", WideToUtf8(path).c_str(),
                 WhyNotDeleted(error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? kzbase::kNotTheFileItself
                                                                                       : error,
                               kzbase::LastNotItself())
                     .c_str());
    }
  }
  return removed;
}

}  // namespace installrecord

namespace qvose {
namespace {

int WriteInstallRecord(lua_State* L) {
  if (lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TTABLE ||
      !(lua_isnoneornil(L, 3) || lua_type(L, 3) == LUA_TNUMBER)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  const lua_Number parentsMade = lua_isnoneornil(L, 3) ? 0 : lua_tonumber(L, 3);
  if (parentsMade < 0 || parentsMade > 64 || parentsMade != static_cast<int>(parentsMade)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  std::wstring folder;
  if (!ArgExpandedPath(L, 1, folder) || folder.empty()) {
    lua_pushboolean(L, 0);
    return 1;
  }
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const std::wstring prefix = folder + L"\\";
  std::vector<std::wstring> paths;
  const int count = static_cast<int>(lua_rawlen(L, 2));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 2, i);
    // Expanded like every path a script hands over; a payload path beyond MAX_PATH carries no
    // variables and is taken as it is.
    std::wstring path = ArgText(L, -1);
    const bool expanded = path.find(L'%') == std::wstring::npos || ArgExpandedPath(L, -1, path);
    lua_pop(L, 1);
    if (!expanded) {
      lua_pushboolean(L, 0);
      return 1;
    }
    if (path.size() > prefix.size() &&
        CompareStringOrdinal(path.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
      path.erase(0, prefix.size());
    paths.push_back(std::move(path));
  }
  // The folders the script made inside the product folder, which no file may name.
  const std::vector<std::wstring> madeFolders = installrecord::FoldersMadeByScriptInside(folder);
  std::string why;
  const bool written = installrecord::WriteRecord(folder, paths, static_cast<int>(parentsMade), why,
                                                  madeFolders);
  if (written)
    KZLOG_INFO("[InstallRecord] %d file(s) recorded in %s", static_cast<int>(paths.size()),
               WideToUtf8(folder).c_str());
  else
    KZLOG_INFO("[InstallRecord] no record written in %s: %s", WideToUtf8(folder).c_str(),
               why.c_str());
  lua_pushboolean(L, written ? 1 : 0);
  return 1;
}

}  // namespace

int Lua_WriteInstallRecord(lua_State* L) { return NoThrow<WriteInstallRecord>(L); }

}  // namespace qvose
