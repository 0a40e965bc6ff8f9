#include "rollback.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "kzbaselog.h"
#include "rollback_internal.h"
#include "strconv.h"
#include "uniquehandle.h"

rollback_seams::FlushFn rollback_seams::flushJournal = &::FlushFileBuffers;

namespace rollback {
namespace {

// One note of the journal: a kind letter and its fields.
//   D folder            made by the run: removed, when empty, once the journal is gone
//   F file              made by the run: deleted
//   N file              planned as new but there already: not the run's (an earlier F is void)
//   T temporary         written beside its target: deleted
//   K kept file attrs   `file` moved to `kept`: `kept` goes back (with its attributes, when given)
//   V root key name type data   the value's earlier state ("-" type: it was not there)
//   R root key          made by the run, with all below it: deleted
//   C                   the run succeeded: only kept files and temporaries remain to delete
struct Note {
  char kind = 0;
  std::vector<std::wstring> fields;
};

// Zeros kept beyond the journal's last note, for the notes to come.
constexpr size_t kRoomAhead = 64 * 1024;

std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    switch (text[++i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: out += text[i];
    }
  }
  return out;
}

std::string Serialize(const Note& note) {
  std::string line(1, note.kind);
  for (const std::wstring& field : note.fields) line += "\t" + Escape(WideToUtf8(field));
  return line + "\n";
}

// Notes up to the first byte that is not part of a whole line (the reserved room is zeros).
std::vector<Note> Parse(const std::string& bytes) {
  std::vector<Note> notes;
  size_t start = 0;
  for (;;) {
    const size_t end = bytes.find('\n', start);
    if (end == std::string::npos) break;
    const std::string line = bytes.substr(start, end - start);
    if (line.empty() || line.find('\0') != std::string::npos) break;
    Note note;
    note.kind = line[0];
    size_t at = 1;
    while (at < line.size() && line[at] == '\t') {
      size_t next = line.find('\t', at + 1);
      if (next == std::string::npos) next = line.size();
      note.fields.push_back(Utf8ToWide(Unescape(line.substr(at + 1, next - at - 1))));
      at = next;
    }
    notes.push_back(std::move(note));
    start = end + 1;
  }
  return notes;
}

std::wstring Upper(const std::wstring& text) {
  std::wstring upper = text;
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  return upper;
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Deletes a file of the run; one that is not there is fine. A read-only bit does not stop it.
bool DeleteOurFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
  if (error == ERROR_ACCESS_DENIED) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileW(path.c_str())) return true;
      error = GetLastError();
    }
  }
  KZLOG_INFO("[Rollback] cannot delete %s: %lu", WideToUtf8(path).c_str(),
             static_cast<unsigned long>(error));
  return false;
}

HKEY RootFrom(const std::wstring& text) {
  return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(std::wcstol(text.c_str(), nullptr, 10))));
}
std::wstring RootText(HKEY root) {
  return std::to_wstring(static_cast<LONG>(reinterpret_cast<ULONG_PTR>(root)));
}

std::wstring HexOf(const std::vector<BYTE>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex;
  for (BYTE b : data) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}
std::vector<BYTE> BytesOf(const std::wstring& hex) {
  std::vector<BYTE> data;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    data.push_back(static_cast<BYTE>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return data;
}

bool RestoreValue(const Note& note) {
  if (note.fields.size() < 5) return true;
  const HKEY root = RootFrom(note.fields[0]);
  UniqueRegKey key;
  LONG rc = RegOpenKeyExW(root, note.fields[1].c_str(), 0, KEY_SET_VALUE, key.put());
  if (rc == ERROR_FILE_NOT_FOUND && note.fields[3] == L"-") return true;
  if (rc == ERROR_SUCCESS) {
    if (note.fields[3] == L"-") {
      rc = RegDeleteValueW(key.get(), note.fields[2].c_str());
      if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    } else {
      const std::vector<BYTE> data = BytesOf(note.fields[4]);
      rc = RegSetValueExW(key.get(), note.fields[2].c_str(), 0,
                          static_cast<DWORD>(std::wcstoul(note.fields[3].c_str(), nullptr, 10)),
                          data.empty() ? nullptr : data.data(), static_cast<DWORD>(data.size()));
    }
  }
  if (rc == ERROR_SUCCESS) return true;
  KZLOG_INFO("[Rollback] cannot put back the value %s of %s: %ld",
             WideToUtf8(note.fields[2]).c_str(), WideToUtf8(note.fields[1]).c_str(), rc);
  return false;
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
  KZLOG_INFO("[Rollback] cannot delete the key %s: %ld", WideToUtf8(note.fields[1]).c_str(), rc);
  return false;
}

// The earlier file back in its place from where it was kept; one already back is fine.
bool PutKeptBack(const Note& note) {
  if (note.fields.size() < 2) return true;
  const std::wstring& kept = note.fields[0];
  const std::wstring& path = note.fields[1];
  if (!Exists(kept)) return true;
  if (Exists(path) && !DeleteOurFile(path)) return false;
  if (!MoveFileExW(kept.c_str(), path.c_str(), 0)) {
    KZLOG_INFO("[Rollback] cannot put %s back: %lu", WideToUtf8(path).c_str(),
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  if (note.fields.size() > 2 && !note.fields[2].empty())
    SetFileAttributesW(path.c_str(), static_cast<DWORD>(std::wcstoul(note.fields[2].c_str(), nullptr, 10)));
  return true;
}

// Undoes `notes` newest first. The folders the run made are collected, to be removed once the
// journal in them is gone. `unused` (upper case) are temporaries and kept names chosen ahead that
// the run never took: nothing to look for. False when something could not be put back.
bool Undo(const std::vector<Note>& notes, std::vector<std::wstring>* madeFolders,
          const std::unordered_set<std::wstring>& unused = {}) {
  bool whole = true;
  std::unordered_set<std::wstring> notNew;
  for (auto it = notes.rbegin(); it != notes.rend(); ++it) {
    const Note& note = *it;
    const std::wstring first = note.fields.empty() ? std::wstring() : note.fields[0];
    if ((note.kind == 'T' || note.kind == 'K') && !unused.empty() && unused.count(Upper(first)))
      continue;
    switch (note.kind) {
      case 'N': notNew.insert(Upper(first)); break;
      case 'F':
        if (!notNew.count(Upper(first))) whole = DeleteOurFile(first) && whole;
        break;
      case 'T': whole = DeleteOurFile(first) && whole; break;
      case 'K': whole = PutKeptBack(note) && whole; break;
      case 'D': madeFolders->push_back(first); break;
      case 'V': whole = RestoreValue(note) && whole; break;
      case 'R': whole = DeleteMadeKey(note) && whole; break;
      default: break;
    }
  }
  return whole;
}

// After a success: the kept earlier files and the temporaries go.
bool Finish(const std::vector<Note>& notes) {
  bool whole = true;
  for (const Note& note : notes)
    if ((note.kind == 'K' || note.kind == 'T') && !note.fields.empty())
      whole = DeleteOurFile(note.fields[0]) && whole;
  return whole;
}

// Deepest first; a folder that holds anything is not the run's alone and stays.
void RemoveEmptyFolders(std::vector<std::wstring> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& folder : folders) RemoveDirectoryW(folder.c_str());
}

class Journal {
  using UInt64 = unsigned long long;

 public:
  Journal(std::wstring path, UniqueFileHandle file) : path_(std::move(path)), file_(std::move(file)) {}

  const std::wstring& Path() const { return path_; }

  // Writes the notes at the end of the journal and puts them on the disk, before the changes they
  // cover: a power cut may keep a rename or a new file of the run and lose whatever of the journal
  // was not yet on the disk, and a change the journal does not name cannot be taken back.
  bool Append(const std::vector<Note>& notes) {
    std::string bytes;
    for (const Note& note : notes) bytes += Serialize(note);
    std::lock_guard<std::mutex> lock(mutex_);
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
  // The names chosen ahead that were never taken (upper case).
  std::unordered_set<std::wstring> UnusedPlanned() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::unordered_set<std::wstring> unused;
    for (const auto& file : planned_) {
      if (!file.second.temporary.empty()) unused.insert(Upper(file.second.temporary));
      if (!file.second.kept.empty()) unused.insert(Upper(file.second.kept));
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

  std::vector<Note> Notes() {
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
  std::mutex mutex_;
  UInt64 end_ = 0;   // where the next note goes
  UInt64 room_ = 0;  // bytes written so far, notes and reserved zeros
  std::vector<Note> notes_;
  std::unordered_map<std::wstring, PlannedNames> planned_;  // by upper-case path
};

std::mutex g_runMutex;
std::shared_ptr<Journal> g_journal;  // the active run's, guarded by g_runMutex
// A run being rolled back: no longer active, but a change that finds no run meanwhile is not outside
// one either (a writer of the run's extraction). Guarded by g_runMutex.
bool g_rollingBack = false;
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

// A name "~vh<n>.tmp" beside `path` that is not one the caller will write and, when `look`, is
// free on the disk now.
std::wstring FreeNameBeside(const std::wstring& path, const NameTaken& taken, bool look = true) {
  const std::wstring folder = ParentOf(path);
  for (unsigned attempt = 0; attempt < 10000; ++attempt) {
    std::wstring candidate = (folder.empty() ? std::wstring() : folder + L"\\") + L"~vh" +
                             std::to_wstring(g_nextName++) + L".tmp";
    if ((taken && taken(candidate)) || (look && Exists(candidate))) continue;
    return candidate;
  }
  return {};
}

// Moves the file at `path` to a kept name beside it: the one chosen for it ahead, or a new one,
// noted first. The kept name, or empty.
std::wstring KeepAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                       const NameTaken& taken, DWORD earlierAttributes) {
  const std::wstring planned = journal->TakePlanned(path, false);
  if (!planned.empty() && MoveFileExW(path.c_str(), planned.c_str(), 0)) return planned;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring kept = FreeNameBeside(path, taken);
    if (kept.empty()) break;
    const std::wstring attributes =
        earlierAttributes == INVALID_FILE_ATTRIBUTES ? L"" : std::to_wstring(earlierAttributes);
    if (!AppendOne(journal, 'K', {kept, path, attributes})) return {};
    if (MoveFileExW(path.c_str(), kept.c_str(), 0)) return kept;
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
  const std::wstring path = folder + L"\\" + kJournalName;
  // Shared for reading only: a second run, or an uninstall, cannot take it over while this lives.
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    why = "cannot create the journal " + WideToUtf8(path) + ": " + std::to_string(GetLastError());
    RemoveEmptyFolders(made);
    return false;
  }
  auto journal = std::make_shared<Journal>(path, std::move(file));
  std::vector<Note> notes;
  for (const std::wstring& part : made) notes.push_back(Note{'D', {part}});
  if (!journal->Reserve(kRoomAhead) || !journal->Append(notes)) {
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

bool Commit(std::string& why) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal = g_journal;
  }
  if (!journal) return true;
  const std::vector<Note> notes = journal->Notes();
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
  if (Finish(notes)) journal->Remove();
  return true;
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
  const bool whole = Undo(journal->Notes(), &madeFolders, journal->UnusedPlanned());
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
    KZLOG_INFO("[Rollback] not everything could be put back; %s stays for the next run",
               WideToUtf8(journal->Path()).c_str());
    return false;
  }
  KZLOG_INFO("[Rollback] the run was taken back");
  return true;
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

bool Recover(const std::wstring& folder, std::string& why) {
  const std::wstring path = folder + L"\\" + kJournalName;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    if (g_journal && Upper(g_journal->Path()) == Upper(path)) {
      why = "this process's run is in progress there";
      return false;
    }
  }
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    why = "the journal " + WideToUtf8(path) + " is held (a run in progress?): " +
          std::to_string(error);
    return false;
  }
  std::string bytes;
  char buffer[64 * 1024];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  file.reset();
  const std::vector<Note> notes = Parse(bytes);
  const bool committed =
      std::any_of(notes.begin(), notes.end(), [](const Note& n) { return n.kind == 'C'; });
  std::vector<std::wstring> madeFolders;
  const bool whole = committed ? Finish(notes) : Undo(notes, &madeFolders);
  if (!whole || !DeleteOurFile(path)) {
    why = "an unfinished run in " + WideToUtf8(folder) + " could not be finished (see the log)";
    return false;
  }
  RemoveEmptyFolders(madeFolders);
  KZLOG_INFO("[Rollback] an unfinished run in %s was %s", WideToUtf8(folder).c_str(),
             committed ? "finished" : "taken back");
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

bool NoteExtraction(const ExtractionPlan& plan) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  std::vector<Note> notes;
  notes.reserve(plan.newFolders.size() + plan.newFiles.size() + 2 * plan.replaced.size());
  for (const std::wstring& folder : plan.newFolders) notes.push_back(Note{'D', {folder}});
  for (const std::wstring& file : plan.newFiles) notes.push_back(Note{'F', {file}});
  std::vector<std::pair<std::wstring, std::wstring>> names;  // temporary, kept: by replaced file
  for (const Replacement& file : plan.replaced) {
    std::wstring temporary = FreeNameBeside(file.path, plan.taken, false);
    std::wstring kept = FreeNameBeside(file.path, plan.taken, false);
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
  for (size_t i = 0; i < plan.replaced.size(); ++i)
    journal->Plan(plan.replaced[i].path, std::move(names[i].first), std::move(names[i].second));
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
    if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) ||
        !AppendOne(journal, 'N', {path})) {
      SetLastError(error);
      return false;
    }
  }
  const std::wstring kept = KeepAside(journal, path, taken, earlierAttributes);
  if (kept.empty()) return false;
  if (MoveFileExW(replacement.c_str(), path.c_str(), 0)) return true;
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

bool BeforeOthersWrite(const std::vector<std::wstring>& paths) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal || paths.empty()) return true;
  std::unordered_set<std::wstring> ours;  // written by the run itself: taken back as noted
  for (const Note& note : journal->Notes()) {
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

bool BeforeRegistryWrite(HKEY root, const std::wstring& key, const std::wstring& name) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  UniqueRegKey opened;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) {
    // The write creates the key and any missing key above it: the outermost goes on a rollback.
    std::wstring outermost = key;
    for (std::wstring at = ParentOf(key); !at.empty(); at = ParentOf(at)) {
      UniqueRegKey probe;
      if (RegOpenKeyExW(root, at.c_str(), 0, KEY_QUERY_VALUE, probe.put()) == ERROR_SUCCESS) break;
      outermost = at;
    }
    return AppendOne(journal, 'R', {RootText(root), outermost});
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return AppendOne(journal, 'V', {RootText(root), key, name, L"-", L""});
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(),
                       &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  return AppendOne(journal, 'V', {RootText(root), key, name, std::to_wstring(type), HexOf(data)});
}

}  // namespace rollback
