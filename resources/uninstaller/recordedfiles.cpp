#include "recordedfiles.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "fileitself.h"
#include "installrecord.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

// The log names at most this many of the entries that stayed, then how many more.
constexpr int kMaxListedStayed = 200;

// Deletions spread over threads, as the extraction's writes are: each deletion waits on the file
// system (under Wine a round trip to its server and a folder scan), a wait another thread can use.
// Measured under Wine, 600 files (bench/uninstall_bench.py): one thread 3.25 s, two 3.04 s, four
// 2.12 s. None besides the caller for a handful of files.
size_t RemoverThreadsFor(size_t files) {
  constexpr size_t kFewFiles = 32;
  if (files < kFewFiles) return 1;
  return std::thread::hardware_concurrency() >= 4 ? 4 : 2;
}

// The names of held files moved into the private folder ("<n>-<name>"), unique for the process.
std::atomic<int> g_asideCount{0};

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

std::wstring RecordedFileName(const std::wstring& relative) {
  const size_t slash = relative.find_last_of(L'\\');
  return slash == std::wstring::npos ? relative : relative.substr(slash + 1);
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void LogStayed(const std::wstring& path, const std::string& why) {
  KZLOG_INFO("[Uninstall] stayed: %s (%s)", WideToUtf8(path).c_str(), why.c_str());
}

DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO info = {};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
    return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

// The folder `path` (full, not a drive) lies in, held as its spelling leads: links on its way and
// at its name followed, as the product folder's own spelling may pass through them. What lies in
// it is judged by itself alone, through its handle.
kzbase::HeldFolder ParentHeld(const std::wstring& path) {
  std::wstring parent = ParentOf(path);
  if (!parent.empty() && parent.back() == L':') parent += L'\\';  // "C:" alone is its current folder
  return kzbase::HeldFolder::Followed(LongPath(parent));
}

// The folder `name` of `parent` itself, opened through the parent's handle with leave to list and
// delete it: a link or junction at its name is never entered (kNotTheFileItself), nor anything
// but a folder.
kzbase::HeldFolder FolderItselfIn(const kzbase::HeldFolder& parent, const std::wstring& name) {
  return parent.OpenFolder(name, DELETE | kzbase::kListingAccess);
}

// Lists what is left in `held` (the folder `path`), and in each folder in it opened through its
// handle as itself, never through a link, up to the limit.
void ListRemaining(const kzbase::HeldFolder& held, const std::wstring& path, int& listed, int& more) {
  std::vector<kzbase::FolderEntry> entries;
  if (!held.Entries(&entries)) return;
  for (const kzbase::FolderEntry& entry : entries) {
    const std::wstring entryPath = Join(path, entry.name);
    const bool isFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (listed < kMaxListedStayed) {
      LogStayed(entryPath, isFolder ? "a folder holding what this installation did not write"
                                    : "not written by this installation");
      ++listed;
    } else {
      ++more;
    }
    if (!isFolder || (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (const kzbase::HeldFolder inner = held.OpenFolder(entry.name))
      ListRemaining(inner, entryPath, listed, more);
  }
}

// Why an entry opened through a held folder was refused as not itself (kNotTheFileItself).
std::string NotInPlace(DWORD error) {
  return "reached through a link (" + kzbase::ErrorText(error) + "), not what was installed here";
}

// What became of a folder to be removed when empty (RemoveEmptyFolderItself).
struct EmptyFolderRemoval {
  enum Outcome { kGone, kNothingThere, kStays, kNotOpened } outcome;
  DWORD error;  // why it was not opened to be deleted (0 when it was)
};

// Removes the folder `path` (full, not a drive) when it is empty and is itself a folder at its
// place: opened through its parent's hold by its one name (ParentHeld, FolderItselfIn) and
// deleted through the handle that opened it, both let go before this returns. A link or junction
// at its name stays, logged, and so does what it leads to. `stays`, when given, is shown the folder
// still held when it stays for what is in it.
EmptyFolderRemoval RemoveEmptyFolderItself(
    const std::wstring& path, const std::function<void(const kzbase::HeldFolder&)>& stays = nullptr) {
  const std::wstring name = RecordedFileName(path);
  const kzbase::HeldFolder parent = ParentHeld(path);
  const kzbase::HeldFolder held = parent ? FolderItselfIn(parent, name) : kzbase::HeldFolder();
  if (!held) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return {EmptyFolderRemoval::kNothingThere, error};
    if (error == kzbase::kNotTheFileItself) {
      // A file at its name is nobody's folder to remove; a link is logged as one.
      if (kzbase::LastNotItself() != kzbase::NotItself::kNotAFile) LogStayed(path, NotInPlace(error));
      return {EmptyFolderRemoval::kNotOpened, error};
    }
    // Open in another program without leave to delete it (as its current folder, say): it stays,
    // and what is in it is shown through a hold that only lists it.
    const kzbase::HeldFolder listed = parent ? parent.OpenFolder(name) : kzbase::HeldFolder();
    if (!listed) return {EmptyFolderRemoval::kNotOpened, error};
    if (stays) stays(listed);
    return {EmptyFolderRemoval::kStays, error};
  }
  if (kzbase::DeleteThroughHandle(held.Handle())) return {EmptyFolderRemoval::kGone, 0};
  // Fails, as it should, when not empty.
  if (stays) stays(held);
  return {EmptyFolderRemoval::kStays, 0};
}

// The folders of one removal, each held once: the product folder as its spelling leads (its
// spelling may pass through links; where it leads is the installation), and every folder inside it
// opened through its parent's handle as itself (a link or junction at its name is never entered)
// and held without leave to rename or delete it. What lies in a folder is reached through its
// handle, one name at a time. Of and LetGo may be called from any thread; a held folder they give is
// only read from (its opens relative to its handle run on any thread at once).
class HeldFolders {
 public:
  enum class Status { kHeld, kGone, kNotItself, kFailed };
  struct Found {
    Status status;
    const kzbase::HeldFolder* folder;  // not owned; kHeld only
    DWORD error;                       // kNotItself and kFailed
    kzbase::NotItself cause;           // kNotItself
  };

  explicit HeldFolders(const std::wstring& folder)
      : root_(kzbase::HeldFolder::Followed(LongPath(folder))), rootError_(root_ ? 0 : GetLastError()) {}

  explicit operator bool() const { return static_cast<bool>(root_); }
  DWORD RootError() const { return rootError_; }

  // The folder `relative` ("" the product folder itself, "a\b" one inside it), held on its first
  // need through the folders above it.
  Found Of(const std::wstring& relative) {
    if (relative.empty()) return {Status::kHeld, &root_, 0, kzbase::NotItself::kNone};
    std::lock_guard<std::mutex> lock(mutex_);
    return OfLocked(relative);
  }

  // Lets go of the folder `relative`, so that it can be opened to be deleted.
  void LetGo(const std::wstring& relative) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(relative);
  }

 private:
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
  };

  Found OfLocked(const std::wstring& relative) {
    if (relative.empty()) return {Status::kHeld, &root_, 0, kzbase::NotItself::kNone};
    auto known = held_.find(relative);
    if (known != held_.end()) return known->second.found;
    Found parent = OfLocked(ParentOf(relative));
    Entry& entry = held_[relative];
    if (parent.status != Status::kHeld) return entry.found = parent;
    UniqueFileHandle opened = parent.folder->Open(RecordedFileName(relative), FILE_LIST_DIRECTORY,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
    const DWORD error = GetLastError();
    DWORD attributes = 0;
    constexpr kzbase::NotItself kNone = kzbase::NotItself::kNone;
    if (!opened) {
      entry.found = {error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::kGone
                     : error == kzbase::kNotTheFileItself                         ? Status::kNotItself
                                                                                  : Status::kFailed,
                     nullptr, error, error == kzbase::kNotTheFileItself ? kzbase::LastNotItself() : kNone};
    } else if (!kzbase::AttributesAndLinksOf(opened.get(), &attributes, nullptr)) {
      entry.found = {Status::kFailed, nullptr, GetLastError(), kNone};
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link or junction the person put in place of the folder: what it leads to is theirs.
      entry.found = {Status::kNotItself, nullptr, kzbase::kNotTheFileItself, kzbase::NotItself::kLinkAtName};
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      entry.found = {Status::kGone, nullptr, ERROR_PATH_NOT_FOUND, kNone};  // nothing of it lies there
    } else if ((entry.held = kzbase::HeldFolder::Adopt(std::move(opened)))) {
      entry.found = {Status::kHeld, &entry.held, 0, kNone};
    } else {
      entry.found = {Status::kFailed, nullptr, GetLastError(), kNone};
    }
    return entry.found;
  }

  struct Entry {
    kzbase::HeldFolder held;
    Found found = {Status::kFailed, nullptr, 0, kzbase::NotItself::kNone};
  };

  kzbase::HeldFolder root_;
  DWORD rootError_;
  std::mutex mutex_;
  std::map<std::wstring, Entry, NoCase> held_;  // guarded by mutex_; nodes stay where they are
};

}  // namespace

namespace {

// Removes the one recorded `relative` in `folder`, through its folder held in `folders`, adding to
// `outcome`; `aside` as RemoveRecordedFiles's. Any thread.
void RemoveOne(const std::wstring& folder, HeldFolders& folders, const std::wstring& relative,
               const std::function<std::wstring()>& aside, RemovalOutcome& outcome) {
  auto stays = [&](const std::wstring& path, const std::string& why) {
    outcome.left.push_back(path + L" (" + Utf8ToWide(why) + L")");
    LogStayed(path, why);
  };
  const std::wstring path = Join(folder, relative);
  const HeldFolders::Found held = folders.Of(ParentOf(relative));
  UniqueFileHandle item;
  bool inUse = false;
  if (held.status == HeldFolders::Status::kHeld) {
    // Alone on the file, or it is held: a deletion counts only once the file is gone.
    const std::wstring name = RecordedFileName(relative);
    constexpr DWORD kAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
    item = held.folder->Open(name, kAccess, 0);
    if (!item && GetLastError() == ERROR_SHARING_VIOLATION) {
      inUse = true;
      item = held.folder->Open(name, kAccess);
    }
  } else if (held.status == HeldFolders::Status::kNotItself) {
    kzbase::SetNotItself(held.cause);  // for the log line, on this thread
  } else {
    SetLastError(held.error);
  }
  if (!item) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;  // already gone
    // What is not the installed file in its place (a link at its name or on its way in the folder)
    // is the person's: it stays, and so does what a link leads to, but the installation is not
    // held up by it.
    if (error == kzbase::kNotTheFileItself) {
      LogStayed(path, NotInPlace(error));
      return;
    }
    // Held without leave to delete: it can be neither deleted nor moved.
    stays(path, "cannot be deleted (error " + std::to_string(error) + ") nor moved aside");
    return;
  }
  const DWORD attributes = AttributesOf(item.get());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    LogStayed(path, "a folder now, not the installed file");
    return;
  }
  // A link in the file's place (opened as itself) goes as a link; a read-only bit does not keep
  // the file, and is never cleared for good (it is a second name's too).
  if (!inUse && kzbase::DeleteThroughHandle(item.get())) return;
  const DWORD error = inUse ? ERROR_SHARING_VIOLATION : GetLastError();
  std::string why = inUse ? std::string("open in another program")
                         : "cannot be deleted (error " + std::to_string(error) + ")";
  const std::wstring asideFolder = aside ? aside() : std::wstring();
  if (asideFolder.empty()) {
    why += ", no private folder to move it to";
  } else {
    const std::wstring parked =
        asideFolder + L"\\" + std::to_wstring(++g_asideCount) + L"-" + RecordedFileName(relative);
    if (MoveThroughHandle(item.get(), parked)) {
      ++outcome.movedAside;
      KZLOG_INFO("[Uninstall] in use (error %lu), moved aside to %s: %s", error,
                 WideToUtf8(parked).c_str(), WideToUtf8(path).c_str());
      return;
    }
    why += " nor moved aside (error " + std::to_string(GetLastError()) + ")";
  }
  stays(path, why);
}

// Deletes the empty subfolder `relative` of `folder` through its parent held in `folders`, when it
// is itself a folder there (not a link, nor reached through one). A link in the way is logged.
void RemoveEmptySubfolder(const std::wstring& folder, HeldFolders& folders, const std::wstring& relative) {
  folders.LetGo(relative);  // held without leave to delete it
  const HeldFolders::Found parent = folders.Of(ParentOf(relative));
  UniqueFileHandle opened =
      parent.status == HeldFolders::Status::kHeld
          ? parent.folder->Open(RecordedFileName(relative), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES)
          : UniqueFileHandle();
  if (!opened) {
    if (parent.status == HeldFolders::Status::kNotItself) kzbase::SetNotItself(parent.cause);
    const DWORD error = parent.status == HeldFolders::Status::kHeld ? GetLastError() : parent.error;
    if (error == kzbase::kNotTheFileItself) LogStayed(Join(folder, relative), NotInPlace(error));
    return;  // gone already, or held
  }
  const DWORD attributes = AttributesOf(opened.get());
  // A link the person put in place of a folder stays, like anything of theirs.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  kzbase::DeleteThroughHandle(opened.get());  // fails, as it should, when not empty
}

}  // namespace

void RemoveRecordedFiles(const std::wstring& folder, const std::vector<std::wstring>& relativePaths,
                         const std::function<std::wstring()>& aside, RemovalOutcome& outcome) {
  // Each folder is held once, for all the files in it.
  HeldFolders folders(folder);
  if (!folders) {
    const std::string why =
        "where the folder leads cannot be read: error " + std::to_string(folders.RootError());
    outcome.left.push_back(folder + L" (" + Utf8ToWide(why) + L")");
    LogStayed(folder, why);
    return;
  }
  // The private folder is made once, by whichever thread first needs it.
  std::mutex asideMutex;
  const std::function<std::wstring()> asideOnce = [&]() -> std::wstring {
    if (!aside) return {};
    std::lock_guard<std::mutex> lock(asideMutex);
    return aside();
  };
  std::vector<RemovalOutcome> parts(RemoverThreadsFor(relativePaths.size()));
  std::atomic<size_t> next{0};
  auto work = [&](RemovalOutcome& part) {
    for (size_t i = next++; i < relativePaths.size(); i = next++) {
      try {
        RemoveOne(folder, folders, relativePaths[i], asideOnce, part);
      } catch (const std::exception& e) {
        // No exception leaves a thread: the file counts as stayed.
        part.left.push_back(folder + L"\\" + relativePaths[i] + L" (" + Utf8ToWide(e.what()) + L")");
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (size_t t = 1; t < parts.size(); ++t) threads.emplace_back(work, std::ref(parts[t]));
  } catch (const std::system_error&) {
    // Fewer helpers or none: this thread takes what they do not.
  }
  work(parts[0]);
  for (std::thread& thread : threads) thread.join();
  for (const RemovalOutcome& part : parts) {
    outcome.left.insert(outcome.left.end(), part.left.begin(), part.left.end());
    outcome.movedAside += part.movedAside;
  }
}

void RemoveEmptySubfolders(const std::wstring& folder,
                           const std::vector<std::wstring>& relativePaths,
                           const std::vector<std::wstring>& madeFolders) {
  HeldFolders folders(folder);
  if (!folders) {
    LogStayed(folder, "where the folder leads cannot be read");
    return;
  }
  // Deepest first: a folder's subfolders are gone (or not empty) when its turn comes.
  std::set<std::wstring> unique;
  for (const std::wstring& relative : relativePaths)
    for (const std::wstring& part : FoldersOf(relative)) unique.insert(part);
  unique.insert(madeFolders.begin(), madeFolders.end());
  std::vector<std::wstring> ordered(unique.begin(), unique.end());
  auto depth = [](const std::wstring& path) { return std::count(path.begin(), path.end(), L'\\'); };
  std::stable_sort(
      ordered.begin(), ordered.end(),
      [&](const std::wstring& a, const std::wstring& b) { return depth(a) > depth(b); });
  for (const std::wstring& relative : ordered) RemoveEmptySubfolder(folder, folders, relative);
}

void RemoveFolderAndLogTheRest(const std::wstring& folder, int parentsMade,
                               const std::function<bool(const std::wstring&)>& mayRemoveParent) {
  int listed = 0, more = 0;
  const EmptyFolderRemoval removal = RemoveEmptyFolderItself(
      folder, [&](const kzbase::HeldFolder& held) { ListRemaining(held, folder, listed, more); });
  if (removal.outcome == EmptyFolderRemoval::kGone) {
    RemoveParentsMade(folder, parentsMade, mayRemoveParent);
    return;
  }
  // What a link at its name leads to is not listed: none of it is the installation's.
  if (removal.outcome != EmptyFolderRemoval::kStays && removal.error != kzbase::kNotTheFileItself) {
    LogStayed(folder, "where the folder leads cannot be read (" + kzbase::ErrorText(removal.error) + ")");
    return;
  }
  if (more > 0) KZLOG_INFO("[Uninstall] stayed: %d more in %s", more, WideToUtf8(folder).c_str());
  LogStayed(folder, "a folder holding what this installation did not write");
}

void RemoveParentsMade(const std::wstring& folder, int parentsMade,
                       const std::function<bool(const std::wstring&)>& mayRemoveParent) {
  // The folders the installation made above its folder, nearest first: each one's parent can only
  // be empty once it is gone. Each is opened through its own parent's hold, as itself.
  std::wstring parent = ParentOf(folder);
  for (int level = 0; level < parentsMade; ++level) {
    // A drive ("C:") or a volume's root is nobody's to remove.
    if (parent.find(L'\\') == std::wstring::npos || !mayRemoveParent(parent)) break;
    const EmptyFolderRemoval removal = RemoveEmptyFolderItself(parent);
    if (removal.outcome == EmptyFolderRemoval::kNothingThere) break;
    if (removal.outcome != EmptyFolderRemoval::kGone) {
      LogStayed(parent, "made by the installation, not empty");
      break;
    }
    KZLOG_INFO("[Uninstall] the folder %s, made by the installation, is gone",
               WideToUtf8(parent).c_str());
    parent = ParentOf(parent);
  }
}

bool RemoveFolderIfEmpty(const std::wstring& path) {
  const EmptyFolderRemoval removal = RemoveEmptyFolderItself(path);
  if (removal.outcome == EmptyFolderRemoval::kGone ||
      removal.outcome == EmptyFolderRemoval::kNothingThere)
    return true;
  LogStayed(path, "a folder holding what this installation did not write");
  return false;
}
