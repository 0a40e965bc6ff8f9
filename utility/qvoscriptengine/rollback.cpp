#include "rollback.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <knownfolders.h>
#include <shlobj.h>

#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback_internal.h"
#include "strconv.h"
#include "uniquehandle.h"

rollback_seams::FlushFn rollback_seams::flushJournal = &::FlushFileBuffers;
rollback_seams::DeleteFn rollback_seams::deleteFile = &::DeleteFileW;

namespace rollback {
namespace {

using rollback_internal::Note;

using rollback_internal::CheckNote;
using rollback_internal::HoldingFolderOf;
using rollback_internal::NameOf;
using rollback_internal::NotePayload;
using rollback_internal::ParentOf;
using rollback_internal::SameText;
using rollback_internal::StartsWithFolder;
using rollback_internal::Upper;

// Zeros kept beyond the journal's last note, for the notes to come.
constexpr size_t kRoomAhead = 64 * 1024;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether an undo step that failed with `error` failed because another program holds its file open
// (a running program's image is refused with ERROR_ACCESS_DENIED): the journal then stays, and the
// next run tries again. Anything else means its subject has gone or is not what the run noted (a
// key deleted, a kept file removed, a path Windows refuses): the note is skipped, with a log line.
bool HeldOpen(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_DELETE_PENDING:
      return true;
    default:
      return false;
  }
}

// What keeps a journal: the first file held open.
struct Held {
  std::wstring subject;  // the held file
  DWORD error = 0;
  std::string what;      // for the log and the caller's reason
};

void Skipped(const char* what, const std::wstring& subject, const char* because) {
  KZLOG_INFO("[Rollback] skipped: not %s %s: %s", what, WideToUtf8(subject).c_str(), because);
}

// Takes note of a failed undo step on the file `subject`: false when it is held open (recorded in
// `held`, when it is the first), true when the note is skipped.
bool Failed(const char* what, const std::wstring& subject, DWORD error, Held* held) {
  if (!HeldOpen(error)) {
    KZLOG_INFO("[Rollback] skipped: cannot %s %s: %lu; it is gone or cannot be named", what,
               WideToUtf8(subject).c_str(), static_cast<unsigned long>(error));
    return true;
  }
  KZLOG_INFO("[Rollback] cannot %s %s: %lu", what, WideToUtf8(subject).c_str(),
             static_cast<unsigned long>(error));
  if (held && held->subject.empty()) {
    held->subject = subject;
    held->error = error;
    held->what = std::string("cannot ") + what + " " + WideToUtf8(subject) + " (error " +
                 std::to_string(error) + (error == ERROR_SHARING_VIOLATION ? ": it is open in another program)"
                                          : error == ERROR_ACCESS_DENIED   ? ": access is denied)"
                                                                           : ")");
  }
  return false;
}

// A registry undo that failed: a key cannot be held open, so the note is skipped with a log line.
bool KeyFailed(const char* what, const std::wstring& subject, LONG rc) {
  KZLOG_INFO("[Rollback] skipped: cannot %s %s: %ld", what, WideToUtf8(subject).c_str(), rc);
  return true;
}

// Whether the paths of notes are reached without a link or junction on the way: the folder each
// lies in is, on disk, where the note says (its final path is its own). What the undo deletes,
// renames or removes is only ever such a path. The answer is kept per folder, with whether the
// folder is there at all: nothing of a missing folder needs a look of its own (a run killed right
// after it noted its files made few of them), and an undo makes no folder.
class Places {
 public:
  bool Direct(const std::wstring& path) { return Of(path).direct; }
  bool FolderMissing(const std::wstring& path) { return Of(path).missing; }

 private:
  struct Folder {
    bool direct = false;
    bool missing = false;
  };
  const Folder& Of(const std::wstring& path) {
    std::wstring folder = ParentOf(path);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';  // a drive's root, as its final path spells it
    const std::wstring key = Upper(folder);
    auto found = folders_.find(key);
    if (found != folders_.end()) return found->second;
    const std::wstring onDisk = FinalFolderPath(folder);
    Folder answer;
    answer.direct = !onDisk.empty() && SameText(onDisk, folder);
    const DWORD error =
        GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    answer.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return folders_.emplace(key, answer).first->second;
  }

  std::unordered_map<std::wstring, Folder> folders_;  // by upper-case folder
};

// What lies at `path` now.
enum class Kind { kNothing, kFile, kOther };  // kOther: a folder, a link or a junction
Kind KindAt(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::kNothing;
  return attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ? Kind::kOther
                                                                                   : Kind::kFile;
}

// Deletes a file of the run; one that is not there is fine. A read-only bit does not stop it.
bool DeleteOurFile(const std::wstring& path, Held* held = nullptr) {
  if (rollback_seams::deleteFile(path.c_str())) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      if (rollback_seams::deleteFile(path.c_str())) return true;
      error = GetLastError();
    }
  }
  return Failed("delete", path, error, held);
}

// Deletes the file a note names, when it is reached without a link and is still a file.
bool UndoFile(const std::wstring& path, Places& places, Held* held) {
  if (places.FolderMissing(path)) return true;
  if (!places.Direct(path)) {
    Skipped("deleted", path, "it is reached through a link or junction");
    return true;
  }
  switch (KindAt(path)) {
    case Kind::kNothing: return true;
    case Kind::kOther: Skipped("deleted", path, "it is no longer a file"); return true;
    case Kind::kFile: break;
  }
  return DeleteOurFile(path, held);
}

HKEY RootFrom(const std::wstring& text) {
  if (text == L"HKLM") return HKEY_LOCAL_MACHINE;
  if (text == L"HKCR") return HKEY_CLASSES_ROOT;
  if (text == L"HKU") return HKEY_USERS;
  if (text == L"HKCC") return HKEY_CURRENT_CONFIG;
  return HKEY_CURRENT_USER;
}
// The root's name in a note; empty for a root a journal does not take.
std::wstring RootText(HKEY root) {
  if (root == HKEY_CURRENT_USER) return L"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
  if (root == HKEY_CLASSES_ROOT) return L"HKCR";
  if (root == HKEY_USERS) return L"HKU";
  if (root == HKEY_CURRENT_CONFIG) return L"HKCC";
  return {};
}

std::wstring HexOf(const std::vector<BYTE>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  hex.reserve(data.size() * 2);
  for (BYTE b : data) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}
std::vector<BYTE> BytesOf(const std::wstring& hex) {
  std::vector<BYTE> data;
  data.reserve(hex.size() / 2);
  auto digit = [](wchar_t c) { return c <= L'9' ? c - L'0' : c - L'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data.push_back(static_cast<BYTE>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return data;
}

std::wstring KeyText(const Note& note) { return note.fields[0] + L"\\" + note.fields[1]; }

bool RestoreValue(const Note& note) {
  if (note.fields.size() < 5) return true;
  const HKEY root = RootFrom(note.fields[0]);
  const bool wasThere = note.fields[3] != L"-";
  UniqueRegKey key;
  LONG rc = RegOpenKeyExW(root, note.fields[1].c_str(), 0, KEY_SET_VALUE, key.put());
  if (rc == ERROR_FILE_NOT_FOUND && !wasThere) return true;
  if (rc != ERROR_SUCCESS) return KeyFailed("open the key to put back a value of", KeyText(note), rc);
  if (!wasThere) {
    rc = RegDeleteValueW(key.get(), note.fields[2].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  } else {
    const std::vector<BYTE> data = BytesOf(note.fields[4]);
    rc = RegSetValueExW(key.get(), note.fields[2].c_str(), 0,
                        static_cast<DWORD>(std::wcstoul(note.fields[3].c_str(), nullptr, 10)),
                        data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
  }
  if (rc == ERROR_SUCCESS) return true;
  return KeyFailed("put back the value", KeyText(note) + L"\\" + note.fields[2], rc);
}

bool DeleteMadeKey(const Note& note) {
  if (note.fields.size() < 2) return true;
  const HKEY root = RootFrom(note.fields[0]);
  LONG rc = RegDeleteTreeW(root, note.fields[1].c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
    rc = RegDeleteKeyW(root, note.fields[1].c_str());
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  if (rc == ERROR_SUCCESS) return true;
  return KeyFailed("delete the key", KeyText(note), rc);
}

// The earlier file back in its place from where it was kept; one already back is fine. Both are
// acted on only when reached without a link and still files.
bool PutKeptBack(const Note& note, Places& places, Held* held) {
  if (note.fields.size() < 2) return true;
  const std::wstring& kept = note.fields[0];
  const std::wstring& path = note.fields[1];
  if (!places.Direct(kept)) {
    Skipped("put back", path, "its kept file is reached through a link or junction");
    return true;
  }
  const Kind keptKind = KindAt(kept);
  if (keptKind == Kind::kNothing) {
    // Back already, or removed by somebody since: nothing left to put back.
    if (KindAt(path) == Kind::kNothing)
      KZLOG_INFO("[Rollback] skipped: the kept earlier file %s of %s is gone",
                 WideToUtf8(kept).c_str(), WideToUtf8(path).c_str());
    return true;
  }
  const Kind pathKind = KindAt(path);
  if (keptKind == Kind::kOther || pathKind == Kind::kOther) {
    Skipped("put back", path, "it or its kept file is no longer a file");
    return true;
  }
  if (pathKind == Kind::kFile && !DeleteOurFile(path, held)) return false;
  // The kept file is the one moved: when another program holds it, it is the one named.
  if (!MoveFileExW(kept.c_str(), path.c_str(), 0)) return Failed("put back", kept, GetLastError(), held);
  if (note.fields.size() > 2 && !note.fields[2].empty())
    SetFileAttributesW(path.c_str(), static_cast<DWORD>(std::wcstoul(note.fields[2].c_str(), nullptr, 10)));
  return true;
}

// Undoes `notes` newest first. The folders the run made are collected, to be removed once the
// journal is gone. `unused` (upper case) are temporaries and kept names chosen ahead that the run
// never took: nothing to look for. False when a file could not be put back because it is held open
// (the first in `held`); every other note is undone or skipped.
bool Undo(const std::vector<Note>& notes, std::vector<std::wstring>* madeFolders,
          const std::unordered_set<std::wstring>& unused, Held* held) {
  bool whole = true;
  Places places;
  std::unordered_set<std::wstring> notNew;
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    const Note& note = *it;
    const std::wstring first = note.fields.empty() ? std::wstring() : note.fields[0];
    if ((note.kind == 'T' || note.kind == 'K') && !unused.empty() && unused.count(Upper(first)))
      continue;
    switch (note.kind) {
      case 'N': notNew.insert(Upper(first)); break;
      case 'F':
        if (!notNew.count(Upper(first))) whole = UndoFile(first, places, held) && whole;
        break;
      case 'T': whole = UndoFile(first, places, held) && whole; break;
      case 'K': whole = PutKeptBack(note, places, held) && whole; break;
      case 'D': madeFolders->push_back(first); break;
      case 'V': RestoreValue(note); break;
      case 'R': DeleteMadeKey(note); break;
      default: break;
    }
  }
  return whole;
}

// Deepest first; a folder that holds anything is not the run's alone and stays, and so does one
// reached through a link or that is a link or junction itself.
void RemoveEmptyFolders(std::vector<std::wstring> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  Places places;
  for (const std::wstring& folder : folders) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !places.Direct(folder)) {
      Skipped("removed", folder, "it is no longer a folder of its own, or is reached through a link");
      continue;
    }
    RemoveDirectoryW(folder.c_str());
  }
}

// After a success: the kept earlier files and the temporaries go, but for `skip` (upper case: names
// chosen ahead that the run never made, temporaries it has put in place), which are not the run's
// to look for. A deletion is mostly waiting for the file system (under Wine a round trip to its
// server each), so that an upgrade's hundreds of kept files go by two threads at once: under Wine
// more only queue at its one server (850 kept files took 175-185 ms with two, 190-240 ms with
// four). Each thread keeps its own record of the folders it has looked at.
bool Finish(const std::vector<Note>& notes, Held* held = nullptr,
            const std::unordered_set<std::wstring>& skip = {}) {
  const ULONGLONG started = GetTickCount64();
  std::vector<const std::wstring*> doomed;
  for (const Note& note : notes)
    if ((note.kind == 'K' || note.kind == 'T') && !note.fields.empty() &&
        (skip.empty() || !skip.count(Upper(note.fields[0]))))
      doomed.push_back(&note.fields[0]);
  constexpr size_t kDeleters = 2;
  constexpr size_t kFewFiles = 32;
  const size_t threads = doomed.size() < kFewFiles ? 1 : kDeleters;
  std::vector<Held> helds(threads);
  std::vector<char> wholes(threads, 1);
  std::atomic<size_t> next{0};
  auto deleteSome = [&](size_t part) {
    Places places;
    for (size_t i; (i = next++) < doomed.size();)
      if (!UndoFile(*doomed[i], places, &helds[part])) wholes[part] = 0;
  };
  std::vector<std::thread> helpers;
  for (size_t part = 1; part < threads; ++part) {
    try {
      helpers.emplace_back(deleteSome, part);
    } catch (const std::system_error&) {
      break;  // what the helpers do not take, this thread deletes
    }
  }
  deleteSome(0);
  for (std::thread& helper : helpers) helper.join();
  // The holding folders go once emptied; one still holding a kept file stays with its journal.
  std::vector<std::wstring> holdings;
  for (const Note& note : notes)
    if (note.kind == 'K' && note.fields.size() > 1)
      if (std::wstring holding = HoldingFolderOf(note.fields[0], note.fields[1]); !holding.empty())
        holdings.push_back(std::move(holding));
  std::sort(holdings.begin(), holdings.end());
  holdings.erase(std::unique(holdings.begin(), holdings.end()), holdings.end());
  RemoveEmptyFolders(std::move(holdings));
  KZLOG_INFO("[Rollback] %llu kept file(s) and temporaries of the finished run deleted in %llu ms",
             static_cast<unsigned long long>(doomed.size()), GetTickCount64() - started);
  bool whole = true;
  for (size_t part = 0; part < threads; ++part) {
    if (wholes[part]) continue;
    whole = false;
    if (held && held->subject.empty()) *held = helds[part];
  }
  return whole;
}

// The spellings of a run's folder that its callers may use in the paths they hand over: as given,
// canonical, and final (links followed).
struct FolderSpellings {
  std::wstring given;
  std::wstring canonical;
  std::wstring final;
};

// `path` as a note's field is written: relative when inside the folder (or the folder itself, or a
// folder above it), else whole, as it lies on disk (the final path of its folder), so that its undo
// finds it where the note says, without a link on the way.
std::wstring FieldOf(const std::wstring& path, const FolderSpellings& folder) {
  std::wstring plain = path;
  if (plain.rfind(L"\\\\?\\", 0) == 0 && plain.rfind(L"\\\\?\\UNC\\", 0) != 0) plain.erase(0, 4);
  for (const std::wstring* spelling : {&folder.given, &folder.canonical, &folder.final}) {
    if (spelling->empty()) continue;
    std::wstring rest;
    if (SameText(plain, *spelling)) return {};
    if (StartsWithFolder(plain, *spelling, &rest) && IsValidRelativePath(rest)) return rest;
    if (StartsWithFolder(*spelling, plain, &rest)) {
      // One step for each part of the folder below `plain`.
      std::wstring steps = L"..";
      for (wchar_t c : rest)
        if (c == L'\\') steps += L"\\..";
      return steps;
    }
  }
  // Another spelling ("..", "/", short names): compared as the path rules compare.
  if (IsPathInsideFolder(plain, folder.given)) {
    std::wstring rest;
    if (StartsWithFolder(CanonicalFolderPath(plain), CanonicalFolderPath(folder.given), &rest))
      return rest;
  }
  const std::wstring canonical = CanonicalFolderPath(plain);
  const std::wstring onDisk = FinalFolderPath(ParentOf(canonical));
  if (canonical.empty() || onDisk.empty()) return plain;  // refused by the check that follows
  return onDisk + L"\\" + NameOf(canonical);
}

}  // namespace
}  // namespace rollback


namespace rollback {
namespace {

class Journal {
  using UInt64 = unsigned long long;

 public:
  Journal(std::wstring path, UniqueFileHandle file, FolderSpellings folder)
      : path_(std::move(path)), file_(std::move(file)), folder_(std::move(folder)) {}

  const std::wstring& Path() const { return path_; }

  // Writes the notes at the end of the journal (after its header, the first time) and puts them on
  // the disk, before the changes they cover: a power cut may keep a rename or a new file of the run
  // and lose whatever of the journal was not yet on the disk, and a change the journal does not
  // name cannot be taken back. A note the journal's reader would refuse is not written (last
  // error ERROR_ACCESS_DENIED: a control character, a path that is none, a key no run deletes whole;
  // ERROR_DISK_FULL: the journal would grow past what its reader takes): the change it covers is
  // then not made.
  bool Append(const std::vector<Note>& notes) {
    std::string bytes;
    std::vector<Note> resolved;
    resolved.reserve(notes.size());
    for (const Note& note : notes) {
      Note written = note;
      if (written.kind == 'D' || written.kind == 'F' || written.kind == 'N' || written.kind == 'T' ||
          written.kind == 'K')
        for (size_t i = 0; i < written.fields.size() && i < 2; ++i)
          written.fields[i] = FieldOf(written.fields[i], folder_);
      Note checked = written;
      std::string refused = CheckNote(checked, folder_.final);
      std::string line = refused.empty() ? rollback_internal::JournalLine(NotePayload(written)) : "";
      if (refused.empty() && line.size() > rollback_internal::kMaxLineBytes)
        refused = "longer than a line of the journal may be";
      if (!refused.empty()) {
        std::string shown = NotePayload(written);
        for (char& c : shown)
          if (static_cast<unsigned char>(c) < 0x20) c = '?';
        KZLOG_INFO("[Rollback] not noted, so not done: %s (%s)", shown.c_str(), refused.c_str());
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      bytes += line;
      resolved.push_back(std::move(checked));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (end_ == 0) bytes = rollback_internal::JournalHeader(folder_.final) + bytes;
    if (end_ + bytes.size() + kRoomAhead > rollback_internal::kMaxJournalBytes) {
      KZLOG_INFO("[Rollback] not noted, so not done: the journal %s would grow past %llu bytes",
                 WideToUtf8(path_).c_str(), rollback_internal::kMaxJournalBytes);
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    if (!WriteAt(end_, bytes)) return false;
    end_ += bytes.size();
    room_ = std::max(room_, end_);
    // The room ahead is made again while the volume may still have space, so that the last notes
    // of a run (its record, its keys, the finished mark) need none on a volume its files filled.
    // Without the room they are still written where there is space.
    if (room_ - end_ < kRoomAhead / 2) {
      const std::string zeros(end_ + kRoomAhead - room_, '\0');
      if (WriteAt(room_, zeros)) room_ = end_ + kRoomAhead;
    }
    if (!rollback_seams::flushJournal(file_.get())) return false;
    notes_.insert(notes_.end(), notes.begin(), notes.end());
    resolved_.insert(resolved_.end(), std::make_move_iterator(resolved.begin()),
                     std::make_move_iterator(resolved.end()));
    return true;
  }

  // Names chosen ahead for replacing `path` (see NoteExtraction): its temporary or its kept name,
  // taken once. Empty when none was chosen or it is taken.
  std::wstring TakePlanned(const std::wstring& path, bool temporary) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = planned_.find(Upper(path));
    if (found == planned_.end()) return {};
    std::wstring& name = temporary ? found->second.temporary : found->second.kept;
    return std::exchange(name, std::wstring());
  }
  // `name`, a full path as a caller gave it, spelled as Notes() spells it, in upper case; empty when
  // no note may name it.
  std::wstring AsNoted(const std::wstring& name) const {
    if (name.empty()) return {};
    Note note{'T', {FieldOf(name, folder_)}};
    return CheckNote(note, folder_.final).empty() ? Upper(note.fields[0]) : std::wstring();
  }
  // `temporary`, a file of the run, has taken its target's place: there is nothing left to delete.
  void PutInPlace(const std::wstring& temporary) {
    std::wstring noted = AsNoted(temporary);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!noted.empty()) placed_.insert(std::move(noted));
  }
  // What a finished run need not delete (upper case): the names chosen ahead that were never
  // taken, and the temporaries put in place.
  std::unordered_set<std::wstring> NotToLookFor() {
    std::unordered_set<std::wstring> names = UnusedPlanned();
    std::lock_guard<std::mutex> lock(mutex_);
    names.insert(placed_.begin(), placed_.end());
    return names;
  }
  // The names chosen ahead that were never taken (upper case, spelled as in Notes).
  std::unordered_set<std::wstring> UnusedPlanned() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unordered_set<std::wstring> unused;
    auto add = [&](const std::wstring& name) {
      if (std::wstring noted = AsNoted(name); !noted.empty()) unused.insert(std::move(noted));
    };
    for (const auto& file : planned_) {
      add(file.second.temporary);
      add(file.second.kept);
    }
    return unused;
  }
  void Plan(const std::wstring& path, std::wstring temporary, std::wstring kept) {
    std::lock_guard<std::mutex> lock(mutex_);
    planned_[Upper(path)] = PlannedNames{std::move(temporary), std::move(kept)};
  }

  // Zeros up to `bytes` beyond the end: the notes written there later need no new space.
  // The notes written so far go to the disk with the room.
  bool Reserve(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes == 0) return true;
    if (end_ + bytes > room_) {
      const std::string zeros(end_ + bytes - room_, '\0');
      if (!WriteAt(room_, zeros)) return false;
      room_ = end_ + bytes;
    }
    return rollback_seams::flushJournal(file_.get()) != FALSE;
  }

  // The notes as the journal's reader reads them back: paths full and as they lie on disk.
  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return resolved_;
  }
  // The notes with the paths as the run's callers gave them.
  std::vector<Note> GivenNotes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

  // Closes and deletes the journal.
  bool Remove() {
    file_.reset();
    return DeleteOurFile(path_);
  }

 private:
  // A volume that fills up takes what fits of a write under Wine, as Linux does, and reports
  // success; the rest is written again, so that the failure comes with the disk-full error the
  // caller reports.
  bool WriteAt(UInt64 offset, const std::string& bytes) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return false;
    for (size_t done = 0; done < bytes.size();) {
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr))
        return false;
      if (written == 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += written;
    }
    return true;
  }

  struct PlannedNames {
    std::wstring temporary;
    std::wstring kept;
  };

  const std::wstring path_;
  UniqueFileHandle file_;
  const FolderSpellings folder_;
  std::mutex mutex_;
  UInt64 end_ = 0;   // where the next note goes
  UInt64 room_ = 0;  // bytes written so far, notes and reserved zeros
  std::vector<Note> notes_;     // as given
  std::vector<Note> resolved_;  // as read back
  std::unordered_map<std::wstring, PlannedNames> planned_;  // by upper-case path
  std::unordered_set<std::wstring> placed_;                 // upper case, see PutInPlace
};

std::mutex g_runMutex;
std::shared_ptr<Journal> g_journal;  // the active run's, guarded by g_runMutex
// A run being rolled back: no longer active, but a change that finds no run meanwhile is not outside
// one either (a writer of the run's extraction). Guarded by g_runMutex.
bool g_rollingBack = false;

// What a Commit left to a thread of its own: the kept files and temporaries of a committed run,
// then its journal. Guarded by g_committingMutex, with whether its work still runs: every caller
// of AwaitCommitted waits for that work (g_committingEnded), not only the one that joins the
// thread, so that a window's worker and the process's end may both wait for it.
std::mutex g_committingMutex;
std::condition_variable g_committingEnded;
std::thread g_committing;
bool g_committingRuns = false;
// A process that returns from its main without waiting still lets the thread end first.
struct CommittingJoiner {
  ~CommittingJoiner() { AwaitCommitted(); }
} g_committingJoiner;
std::atomic<unsigned> g_nextName{0};

std::shared_ptr<Journal> ActiveJournal() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_journal;
}

bool RollingBack() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_rollingBack;
}

// The run's gate: every change of a run holds it shared from its note until the change is made, and
// a rollback takes it whole once the run is no longer active. Shared holds are only tried, never
// waited for: a try fails only while a rollback holds or wants the gate, and a thread that already
// holds it shared (the extraction's loop, whose writers' changes it waits for) must not queue
// behind the rollback.
SRWLOCK g_gate = SRWLOCK_INIT;

// One change of `journal`'s run in flight (none to hold outside a run). Not Allowed once the run has
// ended or is being rolled back: the change must then not be made.
class ChangeScope {
 public:
  explicit ChangeScope(const std::shared_ptr<Journal>& journal) {
    if (!journal) {
      allowed_ = !RollingBack();
      if (!allowed_) SetLastError(ERROR_OPERATION_ABORTED);
      return;
    }
    held_ = TryAcquireSRWLockShared(&g_gate) != FALSE;
    allowed_ = held_ && ActiveJournal() == journal;
    if (!allowed_) SetLastError(ERROR_OPERATION_ABORTED);
  }
  ~ChangeScope() {
    if (held_) ReleaseSRWLockShared(&g_gate);
  }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

  bool Allowed() const { return allowed_; }

 private:
  bool held_ = false;
  bool allowed_ = false;
};

}  // namespace

struct WorkInFlight::State {
  std::shared_ptr<Journal> journal;  // the run joined; null outside a run
  bool refused = false;              // started while a run was being rolled back
  std::atomic<bool> held{false};     // the gate, shared; given up by a stop
  DWORD thread = GetCurrentThreadId();
  std::function<void()> stop;
};

namespace {

std::mutex g_worksMutex;
std::vector<WorkInFlight::State*> g_works;  // guarded by g_worksMutex

// Stops the work of the calling thread that is under way below it, and gives up its hold on the
// gate, so that the rollback can take it whole.
void StopOwnWork() {
  // Outside the lock: a stop joins threads, which may end work of their own meanwhile. The calling
  // thread's own work cannot end before the stop returns: it is suspended below it.
  std::vector<WorkInFlight::State*> own;
  {
    std::lock_guard<std::mutex> lock(g_worksMutex);
    for (WorkInFlight::State* work : g_works)
      if (work->thread == GetCurrentThreadId() && work->held) own.push_back(work);
  }
  for (WorkInFlight::State* work : own) {
    if (work->stop) work->stop();
    work->held = false;
    ReleaseSRWLockShared(&g_gate);
  }
}

bool AppendOne(const std::shared_ptr<Journal>& journal, char kind, std::vector<std::wstring> fields) {
  Note note;
  note.kind = kind;
  note.fields = std::move(fields);
  return journal->Append({note});
}

// A name "~vh<n>.tmp" in `folder` that is not one the caller will write and, when `look`, is free
// on the disk now.
std::wstring FreeNameIn(const std::wstring& folder, const NameTaken& taken, bool look = true) {
  for (unsigned attempt = 0; attempt < 10000; ++attempt) {
    std::wstring candidate = (folder.empty() ? std::wstring() : folder + L"\\") + L"~vh" +
                             std::to_wstring(g_nextName++) + L".tmp";
    if ((taken && taken(candidate)) || (look && Exists(candidate))) continue;
    return candidate;
  }
  return {};
}

// Such a name beside `path`.
std::wstring FreeNameBeside(const std::wstring& path, const NameTaken& taken, bool look = true) {
  return FreeNameIn(ParentOf(path), taken, look);
}

// Whether `whole` (a path LongPath made) stays within MAX_PATH: what the undo reaches by its plain
// name (the program is not long-path aware), and so all a file may be kept under.
bool WithinPlainReach(const std::wstring& whole) {
  const size_t prefix = whole.rfind(L"\\\\?\\UNC\\", 0) == 0 ? 6 : 4;  // "\\?\UNC\" stands for "\\"
  return whole.size() >= prefix && whole.size() - prefix < MAX_PATH;
}

// Moves the file at `path` to `to`, never over another file: through `opened` while it is open
// (under Wine this spares the open and close by name that MoveFileExW makes, a round trip to its
// server each), else by its name. A name that is taken fails either way. A name beyond the undo's
// reach, or any other failure through the handle, closes the handle, as it would stand in the way
// of the move by name (it does not share deletion); the move by name then fails as the undo would.
bool MoveAside(const std::wstring& path, UniqueFileHandle* opened, const std::wstring& to) {
  if (opened && *opened) {
    const std::wstring whole = LongPath(to);
    if (WithinPlainReach(whole)) {
      if (MoveThroughHandle(opened->get(), whole)) return true;
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
    }
    opened->reset();
  }
  return MoveFileExW(path.c_str(), to.c_str(), 0) != FALSE;
}

// Moves the file at `path` (open as `opened`, when given: see MoveAside) to a kept name beside it:
// the one chosen for it ahead, or a new one, noted first. The kept name, or empty.
std::wstring KeepAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                       const NameTaken& taken, DWORD earlierAttributes,
                       UniqueFileHandle* opened = nullptr) {
  const std::wstring planned = journal->TakePlanned(path, false);
  if (!planned.empty() && MoveAside(path, opened, planned)) return planned;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring kept = FreeNameBeside(path, taken);
    if (kept.empty()) break;
    const std::wstring attributes =
        earlierAttributes == INVALID_FILE_ATTRIBUTES ? L"" : std::to_wstring(earlierAttributes);
    if (!AppendOne(journal, 'K', {kept, path, attributes})) return {};
    if (MoveAside(path, opened, kept)) return kept;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      SetLastError(error);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// The folders missing on the way to `path` (itself included), outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& path) {
  std::vector<std::wstring> missing;
  for (std::wstring at = path; !at.empty() && at.back() != L':' && !Exists(at); at = ParentOf(at))
    missing.insert(missing.begin(), at);
  return missing;
}

// The folder of the person's journals: %LOCALAPPDATA%\\Varnholt\\Journals, beside the settings.
std::wstring JournalFolder() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), 32768);
  std::wstring local = length > 0 && length < 32768 ? std::wstring(buffer.data(), length)
                                                     : KnownFolderPath(FOLDERID_LocalAppData);
  while (!local.empty() && local.back() == L'\\') local.pop_back();
  if (local.empty()) return {};
  return local + L"\\Varnholt\\Journals";
}

// The journal of the folder whose final path is `onDisk`: named by a 64-bit FNV-1a hash of that
// path in upper case (its header names the folder itself).
std::wstring JournalPathFor(const std::wstring& onDisk) {
  const std::wstring folder = JournalFolder();
  if (onDisk.empty() || folder.empty()) return {};
  unsigned long long hash = 14695981039346656037ull;
  for (wchar_t c : Upper(onDisk)) {
    hash ^= static_cast<unsigned long long>(c);
    hash *= 1099511628211ull;
  }
  std::wstring name(16, L'0');
  for (size_t i = 16; i-- > 0; hash >>= 4) name[i] = L"0123456789abcdef"[hash & 15];
  return folder + L"\\" + name + L".journal";
}

bool MadeJournalFolder(const std::wstring& folder) {
  const std::wstring parent = ParentOf(folder);
  if (!CreateDirectoryW(parent.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool IsEmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return false;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0) return false;
  } while (FindNextFileW(find.get(), &entry));
  return true;
}

}  // namespace

bool Begin(const std::wstring& folder, std::string& why) {
  AwaitCommitted();
  if (Active()) {
    why = "a run is already in progress in this process";
    return false;
  }
  if (!Recover(folder, why)) return false;
  std::vector<std::wstring> made = MissingFolders(folder);
  // A folder that is there but empty holds nothing of anybody's: the run may remove it again.
  const bool emptyBefore = made.empty() && IsEmptyFolder(folder);
  for (const std::wstring& part : made) {
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      why = "cannot create " + WideToUtf8(part) + ": " + std::to_string(GetLastError());
      RemoveEmptyFolders(made);
      return false;
    }
  }
  if (emptyBefore) made.push_back(folder);
  // The header names the folder as it is on disk: a copy of it elsewhere, journal and all, is
  // another folder, whose journal is refused.
  FolderSpellings spellings{folder, CanonicalFolderPath(folder), FinalFolderPath(folder)};
  if (spellings.final.empty()) {
    why = "cannot read where " + WideToUtf8(folder) + " lies on disk";
    RemoveEmptyFolders(made);
    return false;
  }
  const std::wstring path = JournalPathFor(spellings.final);
  // Shared for reading only: a second run, or an uninstall, cannot take it over while this lives.
  UniqueFileHandle file;
  if (!path.empty() && MadeJournalFolder(ParentOf(path)))
    file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    why = "cannot create the journal " + WideToUtf8(path) + " of " + WideToUtf8(folder) + ": " +
          std::to_string(GetLastError());
    RemoveEmptyFolders(made);
    return false;
  }
  auto journal = std::make_shared<Journal>(path, std::move(file), std::move(spellings));
  std::vector<Note> notes;
  for (const std::wstring& part : made) notes.push_back(Note{'D', {part}});
  // The marker goes with the run as its temporaries do, on either end.
  const std::wstring marker = folder + L"\\" + kRunMarkerName;
  notes.push_back(Note{'T', {marker}});
  bool begun = journal->Reserve(kRoomAhead) && journal->Append(notes);
  if (begun) {
    UniqueFileHandle markerFile(CreateFileW(marker.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    begun = static_cast<bool>(markerFile);
  }
  if (!begun) {
    const DWORD error = GetLastError();
    why = "cannot write the journal " + WideToUtf8(path) + ": " + std::to_string(error);
    journal->Remove();
    RemoveEmptyFolders(made);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_runMutex);
  g_journal = std::move(journal);
  return true;
}

bool Active() { return ActiveJournal() != nullptr; }

bool Commit(std::string& why, bool later) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal = g_journal;
  }
  if (!journal) return true;
  std::vector<Note> notes = journal->Notes();
  // The mark is on the disk before anything kept goes and before the caller reports the success: a
  // journal that lost it to a power cut would have the next run take back an installation already
  // reported done, and, once kept files are gone, take it back only in part.
  if (!journal->Append({Note{'C', {}}})) {
    why = "cannot mark the journal finished: " + std::to_string(GetLastError());
    RollBack();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    g_journal.reset();
  }
  // A kept file that cannot go now (held open) stays named in the journal for the next run.
  auto finish = [journal, notes = std::make_shared<const std::vector<Note>>(std::move(notes))] {
    if (Finish(*notes, nullptr, journal->NotToLookFor())) journal->Remove();
  };
  if (later) {
    std::lock_guard<std::mutex> lock(g_committingMutex);
    if (!g_committing.joinable()) {
      try {
        // `finish` is copied, so that it is still whole for the caller when no thread can start.
        g_committing = std::thread([finish] {
          finish();
          std::lock_guard<std::mutex> ended(g_committingMutex);
          g_committingRuns = false;
          g_committingEnded.notify_all();
        });
        g_committingRuns = true;
        return true;
      } catch (const std::system_error&) {
        // No thread to be had: the caller waits for it here.
      }
    }
  }
  finish();
  return true;
}

void AwaitCommitted() {
  std::thread committing;
  {
    std::unique_lock<std::mutex> lock(g_committingMutex);
    g_committingEnded.wait(lock, [] { return !g_committingRuns; });
    committing.swap(g_committing);
  }
  if (committing.joinable()) committing.join();
}

bool RollBack() {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal.swap(g_journal);
    if (!journal) return true;
    g_rollingBack = true;
  }
  // No change of the run starts from here on; those in flight are waited for.
  StopOwnWork();
  AcquireSRWLockExclusive(&g_gate);
  std::vector<std::wstring> madeFolders;
  Held held;
  const bool whole = Undo(journal->Notes(), &madeFolders, journal->UnusedPlanned(), &held);
  if (whole) {
    journal->Remove();
    RemoveEmptyFolders(madeFolders);
  }
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    g_rollingBack = false;
  }
  ReleaseSRWLockExclusive(&g_gate);
  if (!whole) {
    KZLOG_INFO("[Rollback] not everything could be put back (%s); %s stays for the next run",
               held.what.c_str(), WideToUtf8(journal->Path()).c_str());
    return false;
  }
  KZLOG_INFO("[Rollback] the run was taken back");
  return true;
}

namespace {

// Moves a refused journal out of its folder, next to the daily log, under a name of its own for a
// person to look at. The new path, or empty (last error set).
std::wstring MoveRefusedJournal(const std::wstring& path) {
  const std::wstring logFolder = ParentOf(TodaysLogPath());
  if (logFolder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring aside = logFolder + L"\\install.journal-refused-" + stamp +
                               (attempt ? L"-" + std::to_wstring(attempt) : std::wstring()) + L".txt";
    if (MoveFileExW(path.c_str(), aside.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
      return aside;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

// A file under the journal's earlier name in the product folder is never read: anyone who can write
// the folder can write it. It is logged and moved beside the daily log; one that cannot be moved
// (a folder on another volume than the log) stays, logged, and the run goes on without it.
void SetAsideFolderJournal(const std::wstring& folder) {
  const std::wstring path = folder + L"\\" + kJournalName;
  if (!Exists(path)) return;
  const std::wstring aside = MoveRefusedJournal(path);
  if (aside.empty()) {
    KZLOG_INFO("[Rollback] %s is never acted on (a run's journal lies in the person's profile); it "
               "cannot be moved aside: %lu", WideToUtf8(path).c_str(),
               static_cast<unsigned long>(GetLastError()));
    return;
  }
  KZLOG_INFO("[Rollback] %s is never acted on (a run's journal lies in the person's profile); it was "
             "moved to %s", WideToUtf8(path).c_str(), WideToUtf8(aside).c_str());
}

}  // namespace

std::wstring JournalPathOf(const std::wstring& folder) {
  return JournalPathFor(FinalFolderPath(folder));
}

bool HasJournal(const std::wstring& folder) {
  const std::wstring path = JournalPathOf(folder);
  return (!path.empty() && Exists(path)) || Exists(folder + L"\\" + kJournalName);
}

WorkInFlight::WorkInFlight() : state_(std::make_unique<State>()) {
  state_->journal = ActiveJournal();
  if (!state_->journal) {
    state_->refused = RollingBack();
    return;
  }
  state_->held = TryAcquireSRWLockShared(&g_gate) != FALSE;
  std::lock_guard<std::mutex> lock(g_worksMutex);
  g_works.push_back(state_.get());
}

WorkInFlight::~WorkInFlight() {
  if (!state_->journal) return;
  std::lock_guard<std::mutex> lock(g_worksMutex);
  g_works.erase(std::find(g_works.begin(), g_works.end(), state_.get()));
  if (state_->held) ReleaseSRWLockShared(&g_gate);
}

bool WorkInFlight::Open() const {
  if (!state_->journal) return !state_->refused;
  return state_->held && ActiveJournal() == state_->journal;
}

void WorkInFlight::SetStop(std::function<void()> stop) { state_->stop = std::move(stop); }

bool Recover(const std::wstring& folder, std::string& why, Recovery* recovery) {
  AwaitCommitted();
  Recovery ignored;
  Recovery& out = recovery ? *recovery : ignored;
  out = Recovery{};
  SetAsideFolderJournal(folder);
  // Checked whole before anything is done: against the folder as it is on disk, links followed.
  const std::wstring onDisk = FinalFolderPath(folder);
  const std::wstring path = JournalPathFor(onDisk);
  if (path.empty()) {
    KZLOG_INFO("[Rollback] no journal of a run in %s can be looked for: where the folder lies on "
               "disk, or the profile's folder, cannot be read", WideToUtf8(folder).c_str());
    return true;
  }
  auto held = [&](const std::wstring& subject, DWORD error) {
    out.result = Recovery::Result::kHeld;
    out.subject = subject;
    out.error = error;
    return false;
  };
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    if (g_journal && Upper(g_journal->Path()) == Upper(path)) {
      why = "this process's run is in progress there";
      return held(path, ERROR_SHARING_VIOLATION);
    }
  }
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    why = "the journal " + WideToUtf8(path) + " is held (a run in progress?): " +
          std::to_string(error);
    return held(path, error);
  }
  // Read in pieces, never whole: a journal far larger than a run writes is refused by its size
  // alone, and one that grows while it is read by its reader.
  rollback_internal::JournalReader reader(onDisk);
  std::vector<Note> notes;
  std::string refused;
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.get(), &size) ||
      static_cast<unsigned long long>(size.QuadPart) > rollback_internal::kMaxJournalBytes) {
    refused = "it is larger than any journal a run writes (" + std::to_string(size.QuadPart) + " bytes)";
  } else {
    std::vector<char> buffer(64 * 1024);
    DWORD read = 0;
    while (ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
           read > 0 && reader.Add(buffer.data(), read)) {
    }
    if (!reader.End(notes)) refused = reader.Why();
  }
  file.reset();
  if (!refused.empty()) {
    const std::wstring aside = MoveRefusedJournal(path);
    if (aside.empty()) {
      const DWORD error = GetLastError();
      why = "the journal " + WideToUtf8(path) + " is refused (" + refused +
            ") and cannot be moved aside: " + std::to_string(error);
      KZLOG_INFO("[Rollback] %s", why.c_str());
      return held(path, error);
    }
    KZLOG_INFO("[Rollback] the journal %s of %s is refused: %s; nothing of it was done, and it was "
               "moved to %s",
               WideToUtf8(path).c_str(), WideToUtf8(folder).c_str(), refused.c_str(),
               WideToUtf8(aside).c_str());
    out.result = Recovery::Result::kRefused;
    return true;
  }
  const bool committed =
      std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.kind == 'C'; });
  std::vector<std::wstring> madeFolders;
  Held trouble;
  bool whole = committed ? Finish(notes, &trouble) : Undo(notes, &madeFolders, {}, &trouble);
  whole = whole && DeleteOurFile(path, &trouble);
  if (!whole) {
    why = "an unfinished installation run in " + WideToUtf8(folder) + " could not be finished: " +
          trouble.what + "; the next run tries again";
    return held(trouble.subject, trouble.error);
  }
  // Read back, a folder above the product folder or in a shortcut folder goes only when no
  // installation's folder rule protects it (a person's empty Music folder stays).
  madeFolders.erase(std::remove_if(madeFolders.begin(), madeFolders.end(),
                                   [&onDisk](const std::wstring& made) {
                                     return !SameText(made, onDisk) &&
                                            !StartsWithFolder(made, onDisk, nullptr) &&
                                            !WhyProtectedFolder(made).empty();
                                   }),
                    madeFolders.end());
  RemoveEmptyFolders(madeFolders);
  KZLOG_INFO("[Rollback] an unfinished run in %s was %s", WideToUtf8(folder).c_str(),
             committed ? "finished" : "taken back");
  out.result = committed ? Recovery::Result::kFinished : Recovery::Result::kTakenBack;
  return true;
}

bool NoteNewFiles(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::vector<Note> notes;
  notes.reserve(paths.size());
  for (const std::wstring& path : paths) notes.push_back(Note{'F', {path}});
  return journal->Append(notes);
}

bool NoteNewFile(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  return !journal || AppendOne(journal, 'F', {path});
}

bool NoteNotNew(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  return !journal || AppendOne(journal, 'N', {path});
}

bool NoteNewFolders(const std::vector<std::wstring>& folders) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || folders.empty()) return true;
  std::vector<Note> notes;
  for (const std::wstring& folder : folders) notes.push_back(Note{'D', {folder}});
  return journal->Append(notes);
}

bool CreateFolders(const std::wstring& path) {
  const ChangeScope change(ActiveJournal());
  if (!change.Allowed()) return false;
  const std::vector<std::wstring> missing = MissingFolders(path);
  if (!NoteNewFolders(missing)) return false;
  for (const std::wstring& folder : missing)
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return false;
  return true;
}

// From how many replaced files a folder's are kept in a holding folder: below it, the folder made
// and removed again costs more than the look-ups it saves.
constexpr size_t kHoldFrom = 32;

bool NoteExtraction(const ExtractionPlan& plan) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  std::vector<Note> notes;
  notes.reserve(plan.newFolders.size() + plan.newFiles.size() + 2 * plan.replaced.size());
  for (const std::wstring& folder : plan.newFolders) notes.push_back(Note{'D', {folder}});
  for (const std::wstring& file : plan.newFiles) notes.push_back(Note{'F', {file}});
  // A folder with many replaced files keeps them in a holding folder of the run: under Wine every
  // new name is looked for through the whole folder it goes in, and kept names beside their files
  // would double the names of the folder while each replaced file is written anew.
  struct Replaced {
    std::wstring folder;  // as the first of its files spells it
    size_t files = 0;
  };
  std::unordered_map<std::wstring, Replaced> replacedIn;  // by upper-case folder
  for (const Replacement& file : plan.replaced) {
    Replaced& in = replacedIn[Upper(ParentOf(file.path))];
    if (in.files++ == 0) in.folder = ParentOf(file.path);
  }
  std::unordered_map<std::wstring, std::wstring> holdingIn;  // by upper-case folder
  for (const auto& folder : replacedIn) {
    if (folder.second.files < kHoldFrom) continue;
    std::wstring holding = FreeNameIn(folder.second.folder, plan.taken, false);
    if (holding.empty()) continue;
    notes.push_back(Note{'D', {holding}});
    holdingIn.emplace(folder.first, std::move(holding));
  }
  std::vector<std::pair<std::wstring, std::wstring>> names;  // temporary, kept: by replaced file
  for (const Replacement& file : plan.replaced) {
    std::wstring temporary = FreeNameBeside(file.path, plan.taken, false);
    const auto holding = holdingIn.find(Upper(ParentOf(file.path)));
    std::wstring kept = holding == holdingIn.end()
                            ? FreeNameBeside(file.path, plan.taken, false)
                            : FreeNameIn(holding->second, nullptr, false);
    if (temporary.empty() || kept.empty()) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    notes.push_back(Note{'T', {temporary}});
    notes.push_back(Note{'K', {kept, file.path,
                               file.attributes == INVALID_FILE_ATTRIBUTES
                                   ? std::wstring()
                                   : std::to_wstring(file.attributes)}});
    names.emplace_back(std::move(temporary), std::move(kept));
  }
  if (notes.empty()) return true;
  if (!journal->Append(notes)) return false;
  // A holding folder that cannot be made (or that somebody made meanwhile) is not used: each of its
  // folder's replaced files then goes beside itself, under a name noted when it moves (KeepAside).
  std::unordered_set<std::wstring> unmade;  // upper-case folders
  for (const auto& holding : holdingIn) {
    if (CreateDirectoryW(holding.second.c_str(), nullptr)) continue;
    KZLOG_INFO("[Rollback] the holding folder %s cannot be made (%lu); the earlier files are kept "
               "beside themselves", WideToUtf8(holding.second).c_str(),
               static_cast<unsigned long>(GetLastError()));
    unmade.insert(holding.first);
  }
  for (size_t i = 0; i < plan.replaced.size(); ++i) {
    if (unmade.count(Upper(ParentOf(plan.replaced[i].path)))) names[i].second.clear();
    journal->Plan(plan.replaced[i].path, std::move(names[i].first), std::move(names[i].second));
  }
  return true;
}

HANDLE CreateTemporary(const std::wstring& path, const NameTaken& taken, std::wstring* temporary) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return INVALID_HANDLE_VALUE;
  // The name chosen and noted ahead first; one made by somebody else meanwhile gives way to a name
  // of its own, noted here.
  std::wstring planned = journal ? journal->TakePlanned(path, true) : std::wstring();
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::wstring candidate = std::move(planned);
    planned.clear();
    if (candidate.empty()) {
      candidate = FreeNameBeside(path, taken);
      if (candidate.empty()) break;
      if (journal && !AppendOne(journal, 'T', {candidate})) return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      *temporary = std::move(candidate);
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

bool PutInPlace(const std::wstring& path, const std::wstring& replacement, const NameTaken& taken,
                DWORD earlierAttributes) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal)
    return MoveFileExW(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (!Exists(path)) {
    if (!AppendOne(journal, 'F', {path})) return false;
    if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) {
      journal->PutInPlace(replacement);
      return true;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
        !AppendOne(journal, 'N', {path})) {
      SetLastError(error);
      return false;
    }
  }
  const std::wstring kept = KeepAside(journal, path, taken, earlierAttributes);
  if (kept.empty()) return false;
  if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) {
    journal->PutInPlace(replacement);
    return true;
  }
  const DWORD error = GetLastError();
  MoveFileExW(kept.c_str(), path.c_str(), 0);
  SetLastError(error);
  return false;
}

bool BeforeOverwrite(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  if (!Exists(path)) return AppendOne(journal, 'F', {path});
  return !KeepAside(journal, path, nullptr, GetFileAttributesW(path.c_str())).empty();
}

std::wstring KeepForRewrite(const std::wstring& path, const NameTaken& taken,
                            DWORD earlierAttributes, UniqueFileHandle* opened) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return {};
  if (!journal) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return {};
  }
  return KeepAside(journal, path, taken, earlierAttributes, opened);
}

bool BeforeOthersWrite(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::unordered_set<std::wstring> ours;  // written by the run itself: taken back as noted
  for (const Note& note : journal->GivenNotes()) {
    if (note.kind == 'F' && !note.fields.empty()) ours.insert(Upper(note.fields[0]));
    if (note.kind == 'K' && note.fields.size() > 1) ours.insert(Upper(note.fields[1]));
  }
  std::vector<std::wstring> missing;
  for (const std::wstring& path : paths) {
    if (ours.count(Upper(path))) continue;
    if (!Exists(path)) {
      missing.push_back(path);
      continue;
    }
    // A copy, whole on the disk before its note is: the file itself stays where the program that
    // writes it expects it, with what it held.
    std::wstring copy;
    UniqueFileHandle file(CreateTemporary(path, nullptr, &copy));
    if (!file) return false;
    file.reset();
    if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return false;
    file.reset(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get())) return false;
    file.reset();
    if (!AppendOne(journal, 'K', {copy, path, L""})) return false;
  }
  return NoteNewFiles(missing);
}

bool BeforeRegistryWrite(HKEY root, const std::wstring& written, const std::wstring& name) {
  // The registry takes a key with a trailing separator as the key without it.
  std::wstring key = written;
  while (!key.empty() && key.back() == L'\\') key.pop_back();
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  const std::wstring rootText = RootText(root);
  // Whether the value's name is noted or not (a key the write creates is noted alone), what the
  // journal may name is one rule: no control character.
  for (const std::wstring* text : {static_cast<const std::wstring*>(&key), &name}) {
    if (std::any_of(text->begin(), text->end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; })) {
      KZLOG_INFO("[Rollback] not noted, so not done: a key or value name with a control character "
                 "under %s", WideToUtf8(rootText).c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  if (rootText.empty()) {
    KZLOG_INFO("[Rollback] not noted, so not done: a value of %s under a root a script does not "
               "name", WideToUtf8(key).c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  UniqueRegKey opened;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) {
    // The write creates the key and any missing key above it: the outermost goes on a rollback.
    // A key of the system the write creates (a fresh profile without its Run key) stays; the value
    // alone goes when the key written is one.
    std::wstring outermost;
    for (std::wstring at = key; !at.empty(); at = ParentOf(at)) {
      if (at != key) {
        UniqueRegKey probe;
        if (RegOpenKeyExW(root, at.c_str(), 0, KEY_QUERY_VALUE, probe.put()) == ERROR_SUCCESS) break;
      }
      if (!rollback_internal::IsSystemKey(rootText, at)) outermost = at;
    }
    if (outermost.empty()) return AppendOne(journal, 'V', {rootText, key, name, L"-", L""});
    return AppendOne(journal, 'R', {rootText, outermost});
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return AppendOne(journal, 'V', {rootText, key, name, L"-", L""});
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                       &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  return AppendOne(journal, 'V', {rootText, key, name, std::to_wstring(type), HexOf(data)});
}

}  // namespace rollback
