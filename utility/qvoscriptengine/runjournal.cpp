#include "runjournal.h"

#include <algorithm>
#include <atomic>

#include "journalplace.h"
#include "fileitself.h"
#include "journalundo.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback_internal.h"
#include "strconv.h"

rollback_seams::FlushFn rollback_seams::flushJournal = &::FlushFileBuffers;
rollback_seams::WriteFn rollback_seams::writeJournal = &::WriteFile;

namespace rollback_internal {
namespace {

std::atomic<unsigned> g_nextName{0};

}  // namespace

// `path` as a note's field is written: relative when inside the folder (or the folder itself, or a
// folder above it), else whole, as it lies on disk (the final path of its folder), so that its undo
// finds it where the note says, without a link on the way.
std::wstring FieldOf(const std::wstring& path, const FolderSpellings& folder) {
  std::wstring plain = path;
  // Only before a drive: "\\?\unix\..." (Wine's name for the host's files) or "\\?\UNC\..." is
  // no path inside the folder, whatever follows the prefix.
  if (plain.size() > 6 && plain.rfind(L"\\\\?\\", 0) == 0 && plain[5] == L':') plain.erase(0, 4);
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

bool Journal::AsWritten(const std::vector<Note>& notes, std::vector<Note>* accepted, size_t* lineBytes) const {
  accepted->reserve(notes.size());
  *lineBytes = 0;
  // The folders the notes name are looked at once for the batch, not once per note: an
  // extraction over an earlier installation notes two names for each of its files.
  PlaceMemo places;
  for (const Note& note : notes) {
    Note written = note;
    if (written.kind == 'D' || written.kind == 'F' || written.kind == 'N' || written.kind == 'T' ||
        written.kind == 'K' || written.kind == 'M')
      for (size_t i = 0; i < written.fields.size() && i < 2; ++i)
        written.fields[i] = FieldOf(written.fields[i], folder_);
    Note checked = written;
    std::string refused = CheckNote(checked, folder_.final);
    if (refused.empty()) refused = CheckNotePlaces(checked, folder_.final, &places);
    const size_t size = refused.empty() ? rollback_internal::JournalLineBytes(written) : 0;
    if (refused.empty() && size > rollback_internal::kMaxLineBytes)
      refused = "longer than a line of the journal may be";
    if (!refused.empty()) {
      std::string shown = NotePayload(written);
      for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
      KZLOG_INFO("[Rollback] not noted, so not done: %s (%s)", shown.c_str(), refused.c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    *lineBytes += size;
    accepted->push_back(std::move(written));
  }
  return true;
}

bool Journal::Append(const std::vector<Note>& notes) {
  // First each note is judged and measured, then the lines are made: notes that cannot be
  // written (a deleted key's values may be tens of megabytes) are refused before any is copied.
  std::vector<Note> accepted;
  size_t lineBytes = 0;
  if (!AsWritten(notes, &accepted, &lineBytes)) return false;
  if (!WithinLimit(lineBytes)) return false;
  std::string bytes;
  bytes.reserve(lineBytes);
  std::vector<std::string> payloads;  // as the reader keeps them
  payloads.reserve(accepted.size());
  for (const Note& written : accepted) {
    payloads.push_back(NotePayload(written));
    bytes += rollback_internal::JournalLine(payloads.back());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_.empty()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  if (end_ == 0) bytes = rollback_internal::JournalHeader(folder_.final) + bytes;
  if (end_ + bytes.size() + kRoomAhead > rollback_internal::kMaxJournalBytes) return StopAtLimit();
  if (!WriteAt(end_, bytes)) {
    const DWORD error = GetLastError();
    Stop("cannot write the journal " + WideToUtf8(path_) + ": " + std::to_string(error));
    SetLastError(error);
    return false;
  }
  end_ += bytes.size();
  room_ = std::max(room_, end_);
  // The room ahead is made again while the volume may still have space, so that the last notes
  // of a run (its record, its keys, the finished mark) need none on a volume its files filled.
  // Without the room they are still written where there is space.
  if (room_ - end_ < kRoomAhead / 2) {
    const std::string zeros(end_ + kRoomAhead - room_, '\0');
    if (WriteAt(room_, zeros)) room_ = end_ + kRoomAhead;
  }
  if (!rollback_seams::flushJournal(file_.get())) {
    const DWORD error = GetLastError();
    Stop("cannot put the journal " + WideToUtf8(path_) + " on the disk: " + std::to_string(error));
    SetLastError(error);
    return false;
  }
  notes_.insert(notes_.end(), notes.begin(), notes.end());
  for (const std::string& payload : payloads) resolved_.Add(payload);
  return true;
}

bool Journal::WithinLimit(size_t lineBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopped_.empty()) {
    SetLastError(ERROR_OPERATION_ABORTED);
    return false;
  }
  const size_t header = end_ == 0 ? rollback_internal::JournalHeader(folder_.final).size() : 0;
  if (end_ + header + lineBytes + kRoomAhead > rollback_internal::kMaxJournalBytes) return StopAtLimit();
  return true;
}

bool Journal::StopAtLimit() {
  Stop("the journal " + WideToUtf8(path_) + " would grow past " +
       std::to_string(rollback_internal::kMaxJournalBytes) + " bytes");
  SetLastError(ERROR_DISK_FULL);
  return false;
}

std::string Journal::Stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void Journal::StopFor(std::string why) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_.empty()) stopped_ = std::move(why);
}

void Journal::Hold(std::shared_ptr<HeldRunFolder> held) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = std::move(held);
}

std::shared_ptr<HeldRunFolder> Journal::HeldFolder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void Journal::ReleaseHeld() {
  std::shared_ptr<HeldRunFolder> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.swap(held_);
  }
}

void Journal::Stop(std::string why) {
  KZLOG_INFO("[Rollback] not noted, so not done, and the run is stopped: %s", why.c_str());
  stopped_ = std::move(why);
}

std::wstring Journal::TakePlanned(const std::wstring& path, bool temporary) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = planned_.find(Upper(path));
  if (found == planned_.end()) return {};
  std::wstring& name = temporary ? found->second.temporary : found->second.kept;
  return std::exchange(name, std::wstring());
}

std::wstring Journal::AsNoted(const std::wstring& name, char kind) const {
  if (name.empty()) return {};
  Note note{kind, {FieldOf(name, folder_)}};
  return CheckNote(note, folder_.final).empty() ? Upper(note.fields[0]) : std::wstring();
}

void Journal::PutInPlace(const std::wstring& temporary) {
  std::wstring noted = AsNoted(temporary);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!noted.empty()) placed_.insert(std::move(noted));
}

std::unordered_set<std::wstring> Journal::NotToLookFor() {
  std::unordered_set<std::wstring> names = UnusedPlanned();
  std::lock_guard<std::mutex> lock(mutex_);
  names.insert(placed_.begin(), placed_.end());
  return names;
}

std::unordered_set<std::wstring> Journal::UnusedPlanned() {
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

void Journal::Plan(const std::wstring& path, std::wstring temporary, std::wstring kept) {
  std::lock_guard<std::mutex> lock(mutex_);
  planned_[Upper(path)] = PlannedNames{std::move(temporary), std::move(kept)};
}

bool Journal::Reserve(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes == 0) return true;
  if (end_ + bytes > room_) {
    const std::string zeros(end_ + bytes - room_, '\0');
    if (!WriteAt(room_, zeros)) return false;
    room_ = end_ + bytes;
  }
  return rollback_seams::flushJournal(file_.get()) != FALSE;
}

NoteList Journal::Notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return resolved_;
}

std::vector<Note> Journal::GivenNotes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_;
}

size_t Journal::NoteCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return notes_.size();
}

bool Journal::Remove() {
  file_.reset();
  // Through its folder held, as it was made (the administrators' is checked whole before a run
  // reads or writes in it).
  if (DeleteJournalFile(path_)) return true;
  const DWORD error = GetLastError();
  KZLOG_INFO("[Rollback] the journal %s cannot be deleted: %s", WideToUtf8(path_).c_str(),
             kzbase::ErrorText(error).c_str());
  SetLastError(error);
  return false;
}

void RemoveJournalsFolderWhenEmpty(const std::wstring& journal) {
  if (OwnRoad() != JournalRoad::kAdministrators) return;
  const std::wstring folder = ParentOf(journal);
  const std::wstring administrators = JournalFolderOf(JournalRoad::kAdministrators);
  if (administrators.empty() || !SameText(folder, administrators)) return;
  const char* why = nullptr;
  DWORD attributes = 0;
  UniqueFileHandle item = OpenNoted(folder, DELETE, &why, &attributes, PlaceInItsFolder(folder));
  if (!item || !(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return;
  // Windows refuses to mark a folder that holds anything, and a run that begins once it is marked
  // cannot make its journal there (nor the folder again) until the handle closes, right away: its
  // Begin fails and says why, as for any journal it cannot make. Under Wine the folder goes at the
  // close, and stays when a journal came in meanwhile. Either way nothing of another run is lost.
  if (kzbase::DeleteThroughHandle(item.get()))
    KZLOG_INFO("[Rollback] the journals' folder %s goes: it holds no journal", WideToUtf8(folder).c_str());
}

bool Journal::WriteAt(UInt64 offset, const std::string& bytes) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN)) return false;
  for (size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    if (!rollback_seams::writeJournal(file_.get(), bytes.data() + done,
                                      static_cast<DWORD>(bytes.size() - done), &written, nullptr))
      return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

bool AppendOne(const std::shared_ptr<Journal>& journal, char kind, std::vector<std::wstring> fields) {
  Note note;
  note.kind = kind;
  note.fields = std::move(fields);
  return journal->Append({note});
}

// A name "~vh<n>.tmp" in `folder` that is not one the caller will write and, when `look`, is free
// on the disk now.
std::wstring FreeNameIn(const std::wstring& folder, const rollback::NameTaken& taken, bool look) {
  for (unsigned attempt = 0; attempt < 10000; ++attempt) {
    std::wstring candidate = (folder.empty() ? std::wstring() : folder + L"\\") + L"~vh" +
                             std::to_wstring(g_nextName++) + L".tmp";
    if ((taken && taken(candidate)) || (look && Exists(candidate))) continue;
    return candidate;
  }
  return {};
}

// Such a name beside `path`.
std::wstring FreeNameBeside(const std::wstring& path, const rollback::NameTaken& taken, bool look) {
  return FreeNameIn(ParentOf(path), taken, look);
}

// The folders missing on the way to `path` (itself included), outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& path) {
  std::vector<std::wstring> missing;
  for (std::wstring at = path; !at.empty() && at.back() != L':' && !Exists(at); at = ParentOf(at))
    missing.insert(missing.begin(), at);
  return missing;
}

}  // namespace rollback_internal
