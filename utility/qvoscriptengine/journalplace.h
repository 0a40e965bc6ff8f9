// Where a run keeps its journal, and whether a journal found there may be acted on.
//
// A journal decides what its undo deletes, moves and writes, anywhere on the disk and in the
// registry, with the rights of the process that acts on it. So a process running elevated acts
// only on journals that nothing with fewer rights could have written, replaced or renamed: it keeps
// them in a folder of its own under the machine's program data, owned by the administrators, whose
// DACL lets only the administrators and the system write (the folder is made so, and checked, with
// its parent, every time it is used), and reads a journal only through a handle on the file itself
// (no link or junction on the way, one name only), whose owner and DACL are checked the same way.
// A process without elevation keeps the person's journals in their profile, as the person's own
// programs may: it acts on them with the person's rights only. An elevated process that finds one
// of its folder takes back only what the person's own programs could (WhyNotPersonsFolder) and
// sets the journal aside for good (rollback.cpp).
//
// Under Wine the file system keeps no owner or DACL (every file reads as the person's own, whatever
// was set) and every process holds a full token: there the owner and DACL are not judged, and a
// journal's place and its being itself are all that is checked.
//
// Stateless apart from what the system answers; any thread.
#pragma once

#include <windows.h>

#include <string>

#include "place.h"
#include "uniquehandle.h"

namespace rollback_seams {
// Whether this process runs elevated: TokenElevation of its own token.
using ElevatedFn = bool (*)();
extern ElevatedFn runsElevated;
// Whether the file system keeps the owner and DACL it is given: false under Wine.
using SecurityKeptFn = bool (*)();
extern SecurityKeptFn fileSecurityKept;
}  // namespace rollback_seams

namespace qvose {
// How the person's own shell folders (the desktop, the start menu and its programs, documents, the
// application data folders), which the person points anywhere through their settings, are judged
// before a script writes or deletes there (Lua_RegVarByCSIDL) and before a run takes back a person's
// journal's notes there (rollback.cpp): empty when the folder may be written and deleted in, with
// `place` set to where it leads on disk, else why not. The installer and the uninstaller set the
// install folder's rule (installpathsetting.h) before any script runs; a host that sets none takes
// each folder where it leads on disk.
using PersonsFolderJudgeFn = std::string (*)(const std::wstring& folder, std::wstring* place);
void SetPersonsFolderJudge(PersonsFolderJudgeFn judge);
// The judge set, or the default's answer.
std::string WhyNotPersonsFolderToWrite(const std::wstring& folder, std::wstring* place);
}  // namespace qvose

namespace rollback_internal {

// Which journals a process keeps and acts on.
enum class JournalRoad {
  kPerson,          // without elevation: %LOCALAPPDATA%\Varnholt\Journals
  kAdministrators,  // elevated: <program data>\Varnholt Journals
};

// The road of this process (rollback_seams::runsElevated).
JournalRoad OwnRoad();

// The folder of the journals of `road`; empty when its place cannot be read.
std::wstring JournalFolderOf(JournalRoad road);

// The person's journals' folder as the program's start-up found and judged it (the rule lives in a
// layer above this one): "<local application data>\Varnholt\Journals" with the local application
// data asked of the shell, never of the LOCALAPPDATA variable, judged where it leads and given as
// the place judged; empty when it leads where no run may write (no person's journal is then kept
// or looked for). Until one is handed down (tests, tools), the variable's folder, else the shell's.
// The folder handed down is held at its place (sharing no deletion) from then, or from its making
// (PrepareJournalFolder makes what is missing one name at a time through the nearest folder that
// stands), until the process ends; one that no longer opens as itself there keeps no journal.
void HandDownPersonsJournalFolder(const std::wstring& folder);

// The journals' folder of a road, held at its place for as long as this lives. What a run makes,
// opens, lists, moves and deletes in it (its journal, a journal it recovers or sets aside) goes
// through it, one name at a time, never by the journal's full path again: a folder above swapped
// for a link or junction since it was held cannot lead a journal elsewhere. The person's folder
// handed down (HandDownPersonsJournalFolder) is lent, held until the process ends; any other (the
// administrators', the person's where none was handed down) is held now, sharing no deletion, and
// let go with this object: the administrators' folder goes when its last journal goes
// (RemoveJournalsFolderWhenEmpty), once nothing holds it. One thread.
class JournalsFolder {
 public:
  explicit JournalsFolder(JournalRoad road);
  // The folder of `road`'s journals made ready as PrepareJournalFolder makes it, and held from then
  // (each folder made relative to its held parent and held as made, one that stands opened through
  // its parent as itself): another run that leaves it empty cannot remove it before a journal is
  // made in it. Null Held(), with `why`, when it cannot be.
  JournalsFolder(JournalRoad road, std::string* why);
  JournalsFolder(const JournalsFolder&) = delete;
  JournalsFolder& operator=(const JournalsFolder&) = delete;

  // Null, with the last error, when the folder is not held: missing (ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND), or no longer at its place (kzbase::kNotTheFileItself).
  const kzbase::HeldFolder* Held() const { return folder_; }

 private:
  kzbase::HeldFolder own_;
  const kzbase::HeldFolder* folder_ = nullptr;  // not owned: own_ or the person's folder held
};

// Deletes the journal `path` (a name in a road's journals' folder, JournalFolderOf) through that
// folder held (JournalsFolder): the file itself, one name at a time. True when it went or nothing
// stood there; false, with the last error, when it stays (held open, a folder at its name, the
// folder not held or `path` in no journals' folder).
bool DeleteJournalFile(const std::wstring& path);

// What a judged object is to the journals.
enum class TrustedRole {
  kJournal,         // a journal file: nobody else may write, replace or rename it
  kJournalsFolder,  // the administrators' folder of journals: nobody else may add, replace or remove
                    // anything in it, or rename it
  kParentFolder,    // the folder above it: nobody else may remove or rename what it holds (adding
                    // files and folders of their own beside it is fine)
};

// Empty when an object whose owner and DACL are `sddl` (as the system writes them, "O:...D:...")
// can be changed as `role` says by nobody but the administrators, the system and the installer
// service; else why not. Refused: another owner (the person, Everyone), no DACL or a null one, and
// an ACE that allows anyone else a right beyond reading (an allowing ACE of a kind not judged here
// too). ACEs only inherited by what the object holds are not its own and are passed over.
std::string WhyOthersMayChange(const std::wstring& sddl, TrustedRole role);

// Empty when `handle`, opened on `path` without following a link (FILE_FLAG_OPEN_REPARSE_POINT,
// with READ_CONTROL), is the object at `path` itself (no reparse point, its final path `path`,
// a file of one name only) that only the administrators may change (WhyOthersMayChange, where the
// file system keeps security); else why not.
std::string WhyNotAdministratorsOnly(HANDLE handle, const std::wstring& path, TrustedRole role);

// Opens `path` for `access` (with READ_CONTROL) without following a link and judges it
// (WhyNotAdministratorsOnly). The handle when it is fit, else empty with `why` set (for a missing
// object: empty `why` and ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND as the last error).
UniqueFileHandle OpenAdministratorsOnly(const std::wstring& path, DWORD access, DWORD share,
                                        TrustedRole role, std::string& why);

// Empty when programs without elevation may change what the folder at `path` (its final path)
// holds, as the folder's owner and DACL say (anyone besides the administrators, the system and the
// installer service holds a right beyond reading it); else why not: only they may, or the folder
// is not itself (a link or junction at its name or on the way), or it cannot be read. Judged
// through a handle on the folder itself. Where the file system keeps no security (Wine) every
// folder that is itself is such a folder. An elevated run acts on a person's journal only there.
std::string WhyNotPersonsFolder(const std::wstring& path);

// Makes the folder of `road`'s journals with what it needs above it, or checks the one there, one
// name at a time through the held folder above. Empty once it is fit; else why not, naming what is
// in the way. The person's road makes the missing folders as the person's. The administrators'
// road checks the folder above (it must exist and let nobody else remove or rename what it holds),
// makes the folder with kzbase::AdministratorsOnlySecurity, and moves a folder at its name that
// others may change aside (a name of its own beside it) before it makes one anew; a file or link at
// its name stays as it is. The folder is let go on return (JournalsFolder's second constructor
// keeps it held).
std::string PrepareJournalFolder(JournalRoad road);

}  // namespace rollback_internal
