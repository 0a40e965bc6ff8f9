// The rollback of an installation run: whatever a run changes in the product folder, elsewhere on
// the disk (shortcuts, a script's own folders) and in the registry is first noted in a journal, so
// that a run that fails puts everything back as it was, and a run that was killed (Task Manager, a
// crash, a power cut) is put back by the next run or by the folder's uninstaller.
//
// The journal is a file outside the product folder (JournalPathOf): nothing in a product folder,
// which others may be able to write, decides what a run or its undo does outside it. A run with
// administrator rights keeps it in a folder only the administrators and the system may change, and
// acts on no journal that a program with fewer rights could have written (journalplace.h), but for
// what the person's own programs could take back of a person's journal (Recover); a run without
// them keeps it in the person's profile. It is written and put on the disk before the change it covers, so that even a
// power cut leaves no change of the run that the journal does not name (the extraction notes all
// its files at once, before it writes the first). Its header names the folder (its final path on
// disk) and every line carries its own CRC-32; it notes only what a run writes (journalformat.h),
// and a change it cannot note so is not made. While a run is active the product folder holds only
// its marker (kRunMarkerName), a temporary of the run, so that a script can tell a spelling of the
// folder it installs into from another folder. It lists the files and folders the run makes
// (deleted on a rollback), the temporaries it writes beside its targets,
// the earlier files it keeps aside and the registry values and keys it writes (their earlier
// state). An earlier file is never copied: it is renamed beside itself to a kept name
// and renamed back on a rollback, so that putting it back needs no space, not even on a full
// volume. The journal's own room is reserved ahead (written as zeros) for the same reason.
//
// A success (Commit) deletes the kept files and the journal; a failure (RollBack) undoes the
// journal from its end and deletes it. A journal that outlives its run is finished by Recover: a
// committed one forward, any other one backward.
//
// This file owns the run's life (Begin, Commit, RollBack, Recover). The changes a run makes are
// noted through changenotes.h (an extraction's, all at once, through extractionplan.h); the undo
// of the notes is journalundo.h's, their bytes journalformat.h's.
//
// One run per process. Every function may be called from any thread (the extraction's writers call
// the file functions meanwhile). Outside a run the functions that join one do their plain work and
// note nothing. A rollback lets no change start once it has begun (those functions fail then,
// changing nothing), and begins only once every change in flight has been made or given up: a
// function that notes and makes a change holds the run's gate shared through both, work on threads
// of its own holds it for as long as it runs (WorkInFlight), and the rollback takes the gate whole.
// A note whose change its caller makes after it returns (a registry value, a file of the run's
// program) is made on the script's thread, the one that rolls back on a script error.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "place.h"
#include "uniquehandle.h"

namespace rollback {

// The name the journal had in the product folder under earlier versions. A file of that name there
// is never acted on: Recover logs it and moves it beside the daily log, as a refused journal.
constexpr wchar_t kJournalName[] = L"install.journal";
// The marker a run keeps in its folder while it is active (a temporary of the run, deleted with it).
// It is made only where nothing stands at its name: anything there (a person's file of that name)
// is not the run's, and the run goes on without its marker.
constexpr wchar_t kRunMarkerName[] = L"~vhrun.tmp";

// Where the journal of this process's run over `folder` lies: elevated, in the administrators'
// folder of journals (<program data>\Varnholt Journals), else in %LOCALAPPDATA%\Varnholt\Journals;
// named from the folder's final path on disk (a folder not there yet: as it will be). Empty when
// the folder's path or the journals' folder cannot be read.
std::wstring JournalPathOf(const std::wstring& folder);

// Whether Recover has anything to look at for `folder`: a journal of a run there, or a file left in
// the folder under the journal's earlier name.
bool HasJournal(const std::wstring& folder);


// Starts the run over `folder` (full path, without a trailing backslash): finishes what an earlier
// run left there (Recover), creates the folder with its missing parents and the journal. False, with
// the reason, when the run cannot start (among others: a link at the journal's place, a file where
// the journals' folder belongs, both left as they are); then nothing was changed but what Recover
// put back.
// The folder (or the nearest existing folder above it) is held as itself from before Recover to
// the run's end, and so is every folder the run makes in it (heldrunfolder.h). `judged`, when not
// empty, is where the folder was judged to lie on disk (FinalFolderPath's form): where the held
// folder lies elsewhere now (it or a folder above it was replaced by a link or junction since),
// nothing is done or written, and `why` says where it lies.
bool Begin(const std::wstring& folder, std::string& why, const std::wstring& judged = {});

// Makes the folder `path` (its parent there already). Inside the active run's folder it is made
// new relative to its held parent and held till the run ends (a folder on its way that is not at
// its place stops the run, as AtHeldPlace does); elsewhere, or outside a run, it is made by name. False, with the last error, when nothing was made (ERROR_ALREADY_EXISTS when anything
// stands at its name, which is left as it is).
bool MakeFolder(const std::wstring& path);

// Whether `folder`, spelled as MakeFolder was given it, is one that MakeFolder made new in the
// active run's folder and holds till the run ends.
bool MadeByRun(const std::wstring& folder);

// Lets go of `folder` and of every folder the active run holds in it (made, or of an earlier
// installation it wrote into), as the script deletes or moves it whole: its hold would keep it
// where it is.
void LetGoOfMadeFolder(const std::wstring& folder);

// Creates the file `path` new (nothing may stand at its name, a link that leads nowhere included)
// with `access` and `share`. Inside the active run's folder it is made relative to the held handle
// of the folder it lies in (the run's folder, one the run made, or one of an earlier installation,
// opened relative to its parent as itself and held till the run ends): it lies at its place by
// construction, whatever a link put on its way since leads to, and no query follows. A folder on
// its way that is not at its place stops the run (kzbase::kNotTheFileItself). Elsewhere, or outside
// a run, it is made by name, and AtHeldPlace checks a path inside the run's folder that no held
// folder reaches (`access` must then include DELETE). INVALID_HANDLE_VALUE, with the last error
// (ERROR_FILE_EXISTS when anything stands at its name), when nothing was made.
HANDLE CreateNewAtPlace(const std::wstring& path, DWORD access, DWORD share);

// Opens the file `path` that stands, as itself, with `access` and `share`, relative to the held
// handle of the folder it lies in inside the active run's folder (reached as CreateNewAtPlace
// reaches it): no query of where it lies follows. True when it was reached so, with `file` set, or
// empty with the last error: kzbase::kNotTheFileItself for a link at its name, or for a folder on
// its way not at its place, which stops the run. False outside a run, for a path outside its
// folder and for a name only Win32 makes: nothing was done, the caller opens it by name.
bool OpenAtPlace(const std::wstring& path, DWORD access, DWORD share, UniqueFileHandle* file);

// Deletes the file `path` the run made: through `made`, the handle that made it (with DELETE
// access), while the run still holds it, which is the file made wherever its name leads by now;
// else relative to the held handle of the folder it lies in inside the active run's folder, or,
// elsewhere, through its folder as it stands (a link at the name goes as the link). `made` is
// closed. True when the file went or nothing stood there.
bool DeleteAtPlace(const std::wstring& path, UniqueFileHandle made = UniqueFileHandle());

// Whether `handle`, just made (`made`) or opened at `path`, lies where the active run's held folder
// puts `path`: its name on its volume against the held place, one query. True outside a run and
// for a path outside the run's folder. Otherwise false, with last error kzbase::kNotTheFileItself:
// nothing may be written through `handle`; the log says where it lies, a file `made` (opened with
// DELETE access) is deleted through `handle`, and the run is stopped (Stopped): it can only be
// rolled back.
bool AtHeldPlace(HANDLE handle, const std::wstring& path, bool made);

// For a write by name at `path` (a system copy or move) inside the active run's folder: the folder
// `path` lies in, as the run holds it (HeldEntryOf), looked at to stand where it was held (a
// rename from the host under Wine), and kept in `folder` until the write is done. A folder no held
// one reaches (a name only Win32 makes) is opened by its path as itself, checked to lie at its
// place by the held folder, and kept there instead, sharing no deletion where nothing else holds
// it so. True outside a run and for a path outside its folder; false as AtHeldPlace is (nothing
// may be written, the run is stopped), or with the error of the open.
bool HoldFolderFor(const std::wstring& path, std::shared_ptr<const kzbase::HeldFolder>* folder);

// The folder of the active run that `path` lies in, as the run holds it, and `path`'s one name
// there: what the run opens, moves or deletes there goes through it (kzbase::HeldFolder).
struct HeldEntry {
  std::shared_ptr<const kzbase::HeldFolder> folder;  // null when no held folder reaches `path`
  std::wstring name;
  bool made = false;  // the run made the folder (MadeByRun)
};
// Fills `entry` for `path` inside the active run's folder, holding its folder till the run ends
// (the run's folder, one it made, or one of an earlier installation opened relative to its held
// parent as itself). Leaves it empty outside a run, for a path outside its folder and for a name
// only Win32 makes: the caller goes by name. False, with kzbase::kNotTheFileItself (kLinkOnWay)
// and `why` (for the log), when a folder on its way is not at its place: nothing may be done
// there.
bool HeldEntryOf(const std::wstring& path, HeldEntry* entry, std::string* why = nullptr);

// Where the active run's held folder puts `path` on its volume (a name as FileNameInfo gives it:
// no drive); empty outside a run or for a path outside its folder.
std::wstring HeldNameOnVolume(const std::wstring& path);

// Whether a run is active in this process.
bool Active();

// Whether the active run was stopped: a change's note could not be written (the journal's size
// limit, a full disk, a failed write), so that change was not made, whatever its caller does with
// the failure. From then on no change of the run is made and Commit refuses it: the run can only
// be rolled back. `why`, when given, receives the reason.
bool Stopped(std::string* why = nullptr);

// Ends the run as a success: its kept files and temporaries go, then the journal. False, with the
// reason, when the run was stopped (Stopped) or the journal could not be marked finished: the run
// has then been rolled back. It returns once they are gone (but those held open), so that the
// caller, which tells of the success next, leaves nothing to do in the folder. A process ended
// before then leaves a committed journal, which the next run finishes forward.
bool Commit(std::string& why);

// Ends the run as a failure: every change it noted is undone, newest first. False when something
// could not be put back (named in the log): the journal then stays for the next run to finish.
bool RollBack();

// How Recover found the folder, and what keeps its journal when it could not finish it.
struct Recovery {
  enum class Result {
    kNoJournal,  // nothing to finish
    kFinished,   // a run that had succeeded: its kept files and temporaries went
    kTakenBack,  // an unfinished run: everything it changed was put back (or had gone since)
    kRefused,    // a journal that is not one a run writes for this folder: nothing of it was done,
                 // and it was moved next to the daily log in %TEMP%
    kHeld,       // the journal stays: `subject`, a file, is held open by another program
                 // (`error`), or the journal itself is held
  };
  Result result = Result::kNoJournal;
  std::wstring subject;
  DWORD error = 0;
};

// Finishes a run that ended without Commit or RollBack in `folder` (JournalPathOf): a committed one
// forward, any other one backward; then, in an elevated process, a journal of the folder that a
// run without elevation left in the person's profile: of its notes only those the person's own
// programs could take back are (inside the product folder, the folders made above it, the run's
// temporaries and kept files in the person's shortcut folders), the rest are logged as set aside,
// and the journal is moved beside the daily log, never acted on again (one that cannot be moved
// keeps the run from beginning). A file under the journal's earlier name in the folder is moved
// beside the daily log first, never read. Only a file of its own at the journal's place is a
// journal: a folder there is moved aside as a refused journal, a link (to a file, a folder,
// nothing) is left as it is, and nothing it leads to is read or touched. The journal is read in pieces and checked whole first
// (journalformat.h): one that names another folder, a note in another form, a
// control character, a damaged line, or a size no run writes is refused whole, logged, and moved
// beside the daily log for a person to look at; then the folder is left as if there were no
// journal. A file, kept file or folder is acted on only when reached without a link or junction on
// the way, and only while it is still of its kind; a note whose subject has gone or changed
// meanwhile (a key, a kept file, a path Windows refuses, a folder where a file was made) is skipped
// with a log line. Only a file another program holds keeps the journal. True when there was
// nothing to finish, it is finished, or the journal was refused; false, with the reason (which
// file, and why), when the journal stays for the next run. The folder rules (WhyProtectedFolder)
// are the caller's, before this. `recovery`, when given, receives what happened.
bool Recover(const std::wstring& folder, std::string& why, Recovery* recovery = nullptr);

// Work that makes the run's changes on threads of its own while the thread that started it goes on
// (the extraction's file creators and writers, while the script hears of each file). It holds the
// run's gate from before its notes until it ends: a rollback started by another thread begins only
// once the work has ended (its changes fail meanwhile). A rollback started by the work's own thread
// below it (a script error in one of its callbacks ends the process with a rollback before the
// stack unwinds) cannot wait for it: it calls the work's stop first, which must join the work's
// threads and take back what they hold open and unwritten.
class WorkInFlight {
 public:
  // Joins the active run, if any.
  WorkInFlight();
  ~WorkInFlight();
  WorkInFlight(const WorkInFlight&) = delete;
  WorkInFlight& operator=(const WorkInFlight&) = delete;

  // False once the run the work joined has ended or is being rolled back (or was already when it
  // started): the work must then change nothing more. True outside a run.
  bool Open() const;
  // How a rollback started by this thread stops the work; set once the work's parts exist, on the
  // work's thread.
  void SetStop(std::function<void()> stop);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// `path`, a name of the run's temporaries ("~vh<n>.tmp") that nothing stands at, is about to be
// made new by the caller, through the held folder it lies in, and written and put in its target's
// place (PutInPlace) before the run ends: noted as the run's temporary, so that a run that fails or
// is killed before then deletes it, and an elevated run taking back a person's journal deletes it
// in the person's shortcut folders too, as it deletes the temporaries a run writes there. False,
// with the last error, when it cannot be noted: it must then not be made.
bool NoteTemporary(const std::wstring& path);

}  // namespace rollback
