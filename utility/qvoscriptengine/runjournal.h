// The journal of the run in progress, as its changes and its life share it: the open file the notes
// are written to (Journal), the run's state (which journal is active, whether a run is being rolled
// back) and its gate (ChangeScope), and the names the run gives its temporaries, kept files and
// holding folders. Internal to the rollback: the host functions note their changes through
// changenotes.h, the run's life is rollback.h's, the undo journalundo.h's. Any thread.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "changenotes.h"
#include "heldrunfolder.h"
#include "journalformat.h"
#include "pathrules.h"
#include "uniquehandle.h"

namespace rollback_internal {

// Zeros kept beyond the journal's last note, for the notes to come.
constexpr size_t kRoomAhead = 64 * 1024;

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
std::wstring FieldOf(const std::wstring& path, const FolderSpellings& folder);

// The journal of one run, open for writing: what it noted so far, as given and as read back, and
// the names chosen ahead for an extraction's replaced files.
class Journal {
  using UInt64 = unsigned long long;

 public:
  // Made where the run begins; where nothing of the process holds the system's and the person's
  // folders, the journal holds them for the run's life, so that each move's note compares only.
  Journal(std::wstring path, UniqueFileHandle file, FolderSpellings folder)
      : path_(std::move(path)), file_(std::move(file)), folder_(std::move(folder)),
        guarded_(GuardedFoldersOfRun::AnyLives() ? nullptr : std::make_unique<GuardedFoldersOfRun>()) {}

  const std::wstring& Path() const { return path_; }

  // Writes the notes at the end of the journal (after its header, the first time) and puts them on
  // the disk, before the changes they cover: a power cut may keep a rename or a new file of the run
  // and lose whatever of the journal was not yet on the disk, and a change the journal does not
  // name cannot be taken back. A note the journal's reader would refuse is not written (last
  // error ERROR_ACCESS_DENIED: a control character, a path that is none, a key no run deletes whole,
  // a move from or to a place no run moves anything (CheckNotePlaces);
  // ERROR_DISK_FULL: the journal would grow past what its reader takes): the change it covers is
  // then not made.
  // A note that could not be written (the journal's size limit, a failed write or flush) stops the
  // run: nothing more is noted, and so no further change made, and the run must not be committed.
  bool Append(const std::vector<Note>& notes);
  // Why the run was stopped (Append); empty while it was not.
  std::string Stopped();
  // Names chosen ahead for replacing `path` (see NoteExtraction): its temporary or its kept name,
  // taken once. Empty when none was chosen or it is taken.
  std::wstring TakePlanned(const std::wstring& path, bool temporary);
  // `name`, a full path as a caller gave it, spelled as Notes() spells it in a note of `kind` (a
  // temporary's: only a name of the run's form), in upper case; empty when no such note may name it.
  std::wstring AsNoted(const std::wstring& name, char kind = 'T') const;
  // `temporary`, a file of the run, has taken its target's place: there is nothing left to delete.
  void PutInPlace(const std::wstring& temporary);
  // What a finished run need not delete (upper case): the names chosen ahead that were never
  // taken, and the temporaries put in place.
  std::unordered_set<std::wstring> NotToLookFor();
  // The names chosen ahead that were never taken (upper case, spelled as in Notes).
  std::unordered_set<std::wstring> UnusedPlanned();
  void Plan(const std::wstring& path, std::wstring temporary, std::wstring kept);
  // Zeros up to `bytes` beyond the end: the notes written there later need no new space.
  // The notes written so far go to the disk with the room.
  bool Reserve(size_t bytes);
  // The notes as the journal's reader reads them back: paths full and as they lie on disk.
  NoteList Notes();
  // The notes with the paths as the run's callers gave them.
  std::vector<Note> GivenNotes();
  // How many notes were written so far.
  size_t NoteCount();
  // Closes and deletes the journal.
  bool Remove();

  // The folder the run writes into and the folders it made there, held (heldrunfolder.h): taken
  // once the run has begun, released when it ends, before the folders it made are removed. Null
  // before and after.
  void Hold(std::shared_ptr<HeldRunFolder> held);
  std::shared_ptr<HeldRunFolder> HeldFolder();
  void ReleaseHeld();
  // Stops the run for a reason of its own (a write that would have landed outside the folder it
  // holds), as a note that could not be written stops it (Stopped). The caller logs why.
  void StopFor(std::string why);

 private:
  // `notes` as the journal writes them (their places as fields, FieldOf) into `accepted`, each
  // judged as its reader judges it, and the bytes of their lines. False, last error
  // ERROR_ACCESS_DENIED and a log line, at the first note the reader would refuse.
  bool AsWritten(const std::vector<Note>& notes, std::vector<Note>* accepted, size_t* lineBytes) const;
  // Records why the run is stopped; mutex_ held.
  void Stop(std::string why);
  // Whether notes of `lineBytes` may still be written: false (last error set) when the run was
  // stopped, or when they would take the journal past its limit, which stops the run. The journal
  // only grows, so notes refused here would be refused when they are written.
  bool WithinLimit(size_t lineBytes);
  // Stops the run at the journal's size limit; false, last error ERROR_DISK_FULL. Mutex held.
  bool StopAtLimit();
  // A volume that fills up takes what fits of a write under Wine, as Linux does, and reports
  // success; the rest is written again, so that the failure comes with the disk-full error the
  // caller reports.
  bool WriteAt(UInt64 offset, const std::string& bytes);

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
  NoteList resolved_{folder_.final};  // as read back
  std::unordered_map<std::wstring, PlannedNames> planned_;  // by upper-case path
  std::unordered_set<std::wstring> placed_;                 // upper case, see PutInPlace
  std::string stopped_;                                     // see Stopped
  std::shared_ptr<HeldRunFolder> held_;                     // see Hold; mutex_
  const std::unique_ptr<GuardedFoldersOfRun> guarded_;      // owned; see the constructor
};

// Once a run's journal `journal` is deleted at its end (a commit, a rollback, a recovery; not
// while Begin tries names): its folder, when it is the administrators' journals' folder and this
// process runs elevated, goes through a handle on itself if it is empty.
void RemoveJournalsFolderWhenEmpty(const std::wstring& journal);

// The active run's journal; null outside a run.
std::shared_ptr<Journal> ActiveJournal();
// Whether a run is being rolled back: no longer active, but a change that finds no run meanwhile is
// not outside one either (a writer of the run's extraction).
bool RollingBack();

// The run's gate: every change of a run holds it shared from its note until the change is made, and
// a rollback takes it whole once the run is no longer active. Shared holds are only tried, never
// waited for: a try fails only while a rollback holds or wants the gate, and a thread that already
// holds it shared (the extraction's loop, whose writers' changes it waits for) must not queue
// behind the rollback.
extern SRWLOCK g_gate;

// One change of `journal`'s run in flight (none to hold outside a run). Not Allowed once the run has
// ended, is being rolled back or was stopped (Journal::Append): the change must then not be made.
class ChangeScope {
 public:
  explicit ChangeScope(const std::shared_ptr<Journal>& journal) {
    if (!journal) {
      allowed_ = !RollingBack();
      if (!allowed_) SetLastError(ERROR_OPERATION_ABORTED);
      return;
    }
    held_ = TryAcquireSRWLockShared(&g_gate) != FALSE;
    allowed_ = held_ && ActiveJournal() == journal && journal->Stopped().empty();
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

bool AppendOne(const std::shared_ptr<Journal>& journal, char kind, std::vector<std::wstring> fields);

// A name "~vh<n>.tmp" in `folder` that is not one the caller will write and, when `look`, is free
// on the disk now.
std::wstring FreeNameIn(const std::wstring& folder, const rollback::NameTaken& taken,
                        bool look = true);
// Such a name beside `path`.
std::wstring FreeNameBeside(const std::wstring& path, const rollback::NameTaken& taken,
                           bool look = true);

// The folders missing on the way to `path` (itself included), outermost first.
std::vector<std::wstring> MissingFolders(const std::wstring& path);

}  // namespace rollback_internal
