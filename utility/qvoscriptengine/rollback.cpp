#include "rollback.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <knownfolders.h>
#include <shlobj.h>

#include "elevation.h"
#include "fileitself.h"
#include "heldrunfolder.h"
#include "journalplace.h"
#include "journalundo.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback_internal.h"
#include "runjournal.h"
#include "runtemporaries.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace rollback_internal {
namespace {

std::mutex g_runMutex;
std::shared_ptr<Journal> g_journal;  // the active run's, guarded by g_runMutex
// A run being rolled back: no longer active, but a change that finds no run meanwhile is not outside
// one either (a writer of the run's extraction). Guarded by g_runMutex.
bool g_rollingBack = false;

}  // namespace

// The run's gate: every change of a run holds it shared from its note until the change is made, and
// a rollback takes it whole once the run is no longer active. Shared holds are only tried, never
// waited for: a try fails only while a rollback holds or wants the gate, and a thread that already
// holds it shared (the extraction's loop, whose writers' changes it waits for) must not queue
// behind the rollback.
SRWLOCK g_gate = SRWLOCK_INIT;

std::shared_ptr<Journal> ActiveJournal() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_journal;
}

bool RollingBack() {
  std::lock_guard<std::mutex> lock(g_runMutex);
  return g_rollingBack;
}

}  // namespace rollback_internal

namespace rollback {
namespace {

using rollback_internal::ActiveJournal;
using rollback_internal::Exists;
using rollback_internal::Finish;
using rollback_internal::FolderSpellings;
using rollback_internal::g_gate;
using rollback_internal::g_journal;
using rollback_internal::g_rollingBack;
using rollback_internal::g_runMutex;
using rollback_internal::Held;
using rollback_internal::HeldRunFolder;
using rollback_internal::Journal;
using rollback_internal::JournalFolderOf;
using rollback_internal::JournalRoad;
using rollback_internal::OwnRoad;
using rollback_internal::MadeFolders;
using rollback_internal::kRoomAhead;
using rollback_internal::MissingFolders;
using rollback_internal::Note;
using rollback_internal::NoteList;
using rollback_internal::ParentOf;
using rollback_internal::RemoveEmptyFolders;
using rollback_internal::RollingBack;
using rollback_internal::SameText;
using rollback_internal::StartsWithFolder;
using rollback_internal::Undo;
using rollback_internal::Upper;

// What stands at one of the run's own names (its journal's place, its marker's), the entry `name`
// of the held folder `held`, looked at through it, for the run to tell a file of its own from
// anything else. A link is told apart however it shows: Windows opens a link at the name as the
// link, a reparse point; Wine opens a host link as what it leads to, which the held folder refuses
// as not itself (its final path is elsewhere), and shows one that leads nowhere as nothing at all
// (only a file created at its name fails, with ERROR_FILE_EXISTS). An entry that cannot be reached
// as itself because the folder no longer stands at its place is unreadable.
enum class Standing { kNothing, kFile, kFolder, kLink, kUnreadable };

Standing StandingIn(const kzbase::HeldFolder& held, const std::wstring& name) {
  const UniqueFileHandle entry = held.Open(name, 0);
  if (!entry) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Standing::kNothing;
    return error == kzbase::kNotTheFileItself && kzbase::LastNotItself() == kzbase::NotItself::kLinkAtName
               ? Standing::kLink
               : Standing::kUnreadable;
  }
  DWORD attributes = 0;
  if (!kzbase::AttributesAndLinksOf(entry.get(), &attributes, nullptr)) return Standing::kUnreadable;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Standing::kLink;
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? Standing::kFolder : Standing::kFile;
}

// For the log: what stands at a name, as "<it> stands at its name".
const char* Described(Standing standing) {
  switch (standing) {
    case Standing::kNothing: return "nothing";
    case Standing::kFile: return "a file";
    case Standing::kFolder: return "a folder";
    case Standing::kLink: return "a link";
    case Standing::kUnreadable: break;
  }
  return "something that cannot be looked at";
}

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

// The journal of the folder whose final path is `onDisk` on `road`: named by a 64-bit FNV-1a hash
// of that path in upper case (its header names the folder itself).
std::wstring JournalPathFor(const std::wstring& onDisk, JournalRoad road = OwnRoad()) {
  const std::wstring folder = JournalFolderOf(road);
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

// Whether the held folder `folder` holds nothing, as its handle lists it (false when it cannot be
// listed, or for no folder).
bool IsEmptyFolder(const kzbase::HeldFolder* folder) {
  std::vector<kzbase::FolderEntry> entries;
  return folder && folder->Entries(&entries) && entries.empty();
}

}  // namespace

namespace {

// Makes each folder of `made` (those missing on the way to the run's folder, outermost first) new
// and held by `held`; one another program made meanwhile is taken as it stands. False, with `why`,
// when one cannot be made or was made elsewhere.
bool MakeMissingFolders(HeldRunFolder& held, const std::vector<std::wstring>& made, std::string& why) {
  std::string misplaced;
  for (const std::wstring& part : made) {
    if (held.MakeFolder(part, &misplaced)) continue;
    const DWORD error = GetLastError();
    if (!misplaced.empty()) {
      why = misplaced;
      return false;
    }
    if (error != ERROR_ALREADY_EXISTS) {
      why = "cannot create " + WideToUtf8(part) + ": " + std::to_string(error);
      return false;
    }
  }
  return true;
}

// The spellings of `folder` that the journal's header names: the folder as it is on disk, so that
// a copy of it elsewhere, journal and all, is another folder, whose journal is refused. Read by
// name once more, it must be the held place. False, with `why`, when it is not or cannot be read.
bool SpellingsAtHeldPlace(const std::wstring& folder, const HeldRunFolder& held,
                          FolderSpellings* spellings, std::string& why) {
  *spellings = FolderSpellings{folder, CanonicalFolderPath(folder), FinalFolderPath(folder)};
  if (spellings->final.empty()) {
    why = "cannot read where " + WideToUtf8(folder) + " lies on disk";
    return false;
  }
  if (!SamePathText(spellings->final, held.Place())) {
    why = "the install folder " + WideToUtf8(folder) + " leads to " + WideToUtf8(spellings->final) +
          " now, not to " + WideToUtf8(held.Place()) + ", the place the run holds (a folder on its "
          "way was replaced by a link or junction); nothing is written there";
    return false;
  }
  return true;
}

// Creates the journal `path` of `folder` new, through the journals' folder `journals`, held since
// it was made ready: made in that folder by construction, whatever a link put on its way since
// leads to, and the folder cannot go meanwhile. Shared for reading only: a second run, or an
// uninstall, cannot take it over while this lives. On the administrators' road the journal is
// theirs alone from its first byte. Empty, with `why`, when it cannot be made.
UniqueFileHandle CreateJournalFile(const std::wstring& path, const std::wstring& folder,
                                   const kzbase::HeldFolder& journals, JournalRoad road, std::string& why) {
  const std::wstring name = rollback_internal::NameOf(path);
  UniqueLocalMemory security;
  if (road == JournalRoad::kAdministrators) security = kzbase::AdministratorsOnlySecurity();
  UniqueFileHandle file = journals.CreateNew(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, security.get());
  if (file) return file;
  const DWORD error = GetLastError();
  const Standing standing = StandingIn(journals, name);
  const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  const std::string inTheWay = standing != Standing::kNothing ? Described(standing)
                               : taken                        ? "a link that leads nowhere"
                                                              : "";
  why = "cannot create the journal " + WideToUtf8(path) + " of " + WideToUtf8(folder) + ": " +
        (inTheWay.empty() ? kzbase::ErrorText(error)
                          : inTheWay + " stands at its name, and stays as it is (remove it to install)");
  return file;
}

// Makes the run's marker new in the run's folder, held as `runFolder`, through that hold: it lies
// there by construction. Not through HeldRunFolder::CreateFileIn: that checks once, at the first
// thing made in the folder, that the folder's path still leads to the held place, and the marker,
// made as the run begins, would spend that check before the run's first write. False, with the
// last error, when nothing was made (ERROR_FILE_EXISTS when anything stands at its name).
bool MakeMarker(const kzbase::HeldFolder& runFolder) {
  const UniqueFileHandle marker = runFolder.CreateNew(kRunMarkerName, GENERIC_WRITE | DELETE, FILE_SHARE_READ);
  if (!marker && GetLastError() == ERROR_ALREADY_EXISTS) SetLastError(ERROR_FILE_EXISTS);
  return static_cast<bool>(marker);
}

// The run's folder, held as HeldRunFolder::Hold found it or MakeMissingFolders made it; one another
// program made meanwhile is held now, at the place the run holds it by. Null, with `why`, when it
// cannot be held there.
std::shared_ptr<const kzbase::HeldFolder> RunFolderOf(const HeldRunFolder& held, const std::wstring& folder,
                                                      std::string& why) {
  if (std::shared_ptr<const kzbase::HeldFolder> runFolder = held.RunFolder()) return runFolder;
  kzbase::HeldFolder atPlace = kzbase::HeldFolder::AtItsPlace(held.Place());
  if (atPlace) return std::make_shared<const kzbase::HeldFolder>(std::move(atPlace));
  why = "the install folder " + WideToUtf8(folder) + " cannot be held at its place " +
        WideToUtf8(held.Place()) + ": " + kzbase::ErrorText(GetLastError());
  return nullptr;
}

// How a journal's first notes went.
enum class FirstNotes { kWritten, kAgain, kFailed };

// Writes the first notes of the new `journal`: the folders the run made, and the run's marker, which
// is then made new at `marker` when nothing stood there (`atMarker`). kAgain when something took
// the marker's name meanwhile: the journal is removed, to be begun again without the marker's note
// (`atMarker` then says what stands there). kFailed, with `why`, when either cannot be written; the
// caller removes the journal.
FirstNotes WriteFirstNotes(Journal& journal, const std::vector<std::wstring>& made,
                           const std::wstring& marker, const kzbase::HeldFolder& runFolder,
                           Standing& atMarker, std::string& why) {
  std::vector<Note> notes;
  for (const std::wstring& part : made) notes.push_back(Note{'D', {part}});
  // The marker goes with the run as its temporaries do, on either end.
  if (atMarker == Standing::kNothing) notes.push_back(Note{'T', {marker}});
  if (!journal.Reserve(kRoomAhead) || !journal.Append(notes)) {
    const DWORD error = GetLastError();
    why = "cannot write the journal " + WideToUtf8(journal.Path()) + ": " + std::to_string(error);
    return FirstNotes::kFailed;
  }
  if (atMarker != Standing::kNothing) return FirstNotes::kWritten;
  // Never over anything: what Wine shows as nothing may be a link that leads nowhere.
  if (MakeMarker(runFolder)) return FirstNotes::kWritten;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    // Not the run's: a journal without the marker's note is begun again.
    atMarker = StandingIn(runFolder, kRunMarkerName);
    if (atMarker == Standing::kNothing) atMarker = Standing::kLink;
    if (journal.Remove()) return FirstNotes::kAgain;
    error = GetLastError();
  }
  why = "cannot create the run's marker " + WideToUtf8(marker) + ": " + std::to_string(error);
  return FirstNotes::kFailed;
}

// The run's journal at `path`, made new through the held journals' folder `journals`, with its
// first notes (WriteFirstNotes); begun again without the marker's note when something took the
// marker's name meanwhile (`atMarker` then says what stands there). Null, with `why`, when it
// cannot be: nothing of it is left.
std::shared_ptr<Journal> StartJournal(const std::wstring& path, const std::wstring& folder,
                                      const kzbase::HeldFolder& journals, JournalRoad road,
                                      const FolderSpellings& spellings, const std::vector<std::wstring>& made,
                                      const kzbase::HeldFolder& runFolder, Standing& atMarker, std::string& why) {
  const std::wstring marker = folder + L"\\" + kRunMarkerName;
  for (;;) {
    UniqueFileHandle file = CreateJournalFile(path, folder, journals, road, why);
    if (!file) return nullptr;
    auto journal = std::make_shared<Journal>(path, std::move(file), spellings);
    const FirstNotes first = WriteFirstNotes(*journal, made, marker, runFolder, atMarker, why);
    if (first == FirstNotes::kWritten) return journal;
    if (first == FirstNotes::kFailed) {
      journal->Remove();
      return nullptr;
    }
  }
}

}  // namespace

bool Begin(const std::wstring& folder, std::string& why, const std::wstring& judged) {
  if (Active()) {
    why = "a run is already in progress in this process";
    return false;
  }
  // Judged where it lies before anything of it is read or finished. Recover may remove folders a
  // killed run made, which a hold would keep: the folder is held again once it is done, and must
  // still lie at the judged place. From then on the folder the run acts on is that one, whatever
  // its path leads to later.
  if (!HeldRunFolder::Hold(folder, judged, why)) return false;
  if (!Recover(folder, why)) return false;
  std::shared_ptr<HeldRunFolder> held = HeldRunFolder::Hold(folder, judged, why);
  if (!held) return false;
  std::vector<std::wstring> made = MissingFolders(folder);
  std::shared_ptr<const kzbase::HeldFolder> runFolder;
  // The folders it made are let go before they are removed: the hold shares no deletion.
  auto giveUp = [&]() {
    runFolder.reset();
    held.reset();
    RemoveEmptyFolders(made);
    return false;
  };
  // A folder that is there but empty holds nothing of anybody's: the run may remove it again.
  const bool emptyBefore = made.empty() && IsEmptyFolder(held->RunFolder().get());
  if (!MakeMissingFolders(*held, made, why)) return giveUp();
  if (emptyBefore) made.push_back(folder);
  FolderSpellings spellings;
  if (!SpellingsAtHeldPlace(folder, *held, &spellings, why)) return giveUp();
  runFolder = RunFolderOf(*held, folder, why);
  if (!runFolder) return giveUp();
  const JournalRoad road = OwnRoad();
  const std::wstring path = JournalPathFor(spellings.final, road);
  if (path.empty()) {
    why = "cannot read where the journal of " + WideToUtf8(folder) + " is kept";
    return giveUp();
  }
  // Held from its making until the journal lies in it.
  const rollback_internal::JournalsFolder journals(road, &why);
  if (!journals.Held()) return giveUp();
  // The marker is the run's only once its journal names it: one a run left went with that run's
  // journal (Recover), so whatever stands at its name now is somebody else's, left as it is.
  Standing atMarker = StandingIn(*runFolder, kRunMarkerName);
  std::shared_ptr<Journal> journal =
      StartJournal(path, folder, *journals.Held(), road, spellings, made, *runFolder, atMarker, why);
  if (!journal) return giveUp();
  journal->Hold(std::move(held));
  if (atMarker != Standing::kNothing)
    KZLOG_INFO("[Rollback] the run's marker %s is not made: %s stands at its name, which is not the "
               "run's and stays as it is; the run goes on without it",
               WideToUtf8(folder + L"\\" + kRunMarkerName).c_str(), Described(atMarker));
  std::lock_guard<std::mutex> lock(g_runMutex);
  g_journal = std::move(journal);
  return true;
}

bool Active() { return ActiveJournal() != nullptr; }

bool Stopped(std::string* why) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  if (!journal) return false;
  std::string reason = journal->Stopped();
  if (reason.empty()) return false;
  if (why) *why = std::move(reason);
  return true;
}

namespace {

std::shared_ptr<HeldRunFolder> HeldFolderOfRun(std::shared_ptr<Journal>* journal = nullptr) {
  std::shared_ptr<Journal> active = ActiveJournal();
  std::shared_ptr<HeldRunFolder> held = active ? active->HeldFolder() : nullptr;
  if (journal) *journal = std::move(active);
  return held;
}

void StopRun(const std::shared_ptr<Journal>& journal, const std::string& why) {
  KZLOG_INFO("[Rollback] nothing is written there, and the run is stopped: %s", why.c_str());
  journal->StopFor(why);
}

}  // namespace

bool MakeFolder(const std::wstring& path) {
  std::shared_ptr<Journal> journal;
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun(&journal);
  if (!held || held->PlaceOf(path).empty()) return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
  std::string why;
  if (held->MakeFolder(path, &why)) return true;
  const DWORD error = GetLastError();
  if (!why.empty()) StopRun(journal, why);
  SetLastError(error);
  return false;
}

bool MadeByRun(const std::wstring& folder) {
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun();
  return held && held->Made(folder);
}

void LetGoOfMadeFolder(const std::wstring& folder) {
  if (const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun()) held->LetGo(folder);
}

bool AtHeldPlace(HANDLE handle, const std::wstring& path, bool made) {
  std::shared_ptr<Journal> journal;
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun(&journal);
  if (!held || held->LiesAtItsPlace(handle, path)) return true;
  // Read only now, for the log: the check itself asked for the name on the volume alone.
  const std::wstring lies = kzbase::FinalPathOfHandle(handle);
  const bool deleted = made && kzbase::DeleteThroughHandle(handle);
  StopRun(journal, WideToUtf8(path) + " would lie at " +
                       (lies.empty() ? std::string("a place that cannot be read") : WideToUtf8(lies)) +
                       ", outside the install folder's place " + WideToUtf8(held->Place()) +
                       " (a folder on its way was replaced by a link or junction)" +
                       (!made ? "" : deleted ? "; the file made there was deleted"
                                             : "; the file made there could not be deleted"));
  kzbase::SetNotItself(kzbase::NotItself::kLinkOnWay);
  return false;
}

HANDLE CreateNewAtPlace(const std::wstring& path, DWORD access, DWORD share) {
  std::shared_ptr<Journal> journal;
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun(&journal);
  if (held) {
    UniqueFileHandle made;
    std::string why;
    switch (held->CreateFileIn(path, access, share, &made, &why)) {
      case HeldRunFolder::Reach::kMade:
        return made.release();
      case HeldRunFolder::Reach::kFailed: {
        const DWORD error = GetLastError();
        if (!why.empty()) StopRun(journal, why);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
      case HeldRunFolder::Reach::kOutside:
        break;
    }
  }
  const HANDLE file =
      CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && !AtHeldPlace(file, path, true)) {
    CloseHandle(file);
    kzbase::SetNotItself(kzbase::NotItself::kLinkOnWay);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

bool OpenAtPlace(const std::wstring& path, DWORD access, DWORD share, UniqueFileHandle* file) {
  std::shared_ptr<Journal> journal;
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun(&journal);
  if (!held) return false;
  std::string why;
  const HeldRunFolder::Reach reach = held->OpenFileIn(path, access, share, file, &why);
  if (reach == HeldRunFolder::Reach::kOutside) return false;
  if (!why.empty()) {
    const DWORD error = GetLastError();
    StopRun(journal, why);
    SetLastError(error);
  }
  return true;
}

bool DeleteAtPlace(const std::wstring& path, UniqueFileHandle made) {
  if (made) {
    const bool deleted = kzbase::DeleteThroughHandle(made.get());
    made.reset();  // the name goes as its last handle closes, here, not where the caller's ends
    return deleted;
  }
  if (const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun()) {
    const HeldRunFolder::Reach reach = held->DeleteIn(path);
    if (reach != HeldRunFolder::Reach::kOutside) return reach == HeldRunFolder::Reach::kMade;
  }
  return kzbase::DeleteFileItself(path);
}

bool HoldFolderFor(const std::wstring& path, std::shared_ptr<const kzbase::HeldFolder>* folder) {
  folder->reset();
  std::shared_ptr<Journal> journal;
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun(&journal);
  if (!held || held->PlaceOf(path).empty()) return true;
  HeldEntry target;
  std::string why;
  if (!HeldEntryOf(path, &target, &why)) {
    const DWORD error = GetLastError();
    StopRun(journal, why);
    SetLastError(error);
    return false;
  }
  if (target.folder) {
    // The write goes by name: Windows keeps the held folder where it is; under Wine the host may
    // have renamed it and put a link at its name since.
    if (!target.folder->StandsWhereHeld()) {
      StopRun(journal, WideToUtf8(ParentOf(path)) + " no longer stands at " +
                           WideToUtf8(target.folder->Place()) +
                           ", where the run holds it (renamed, or replaced by a link or junction)");
      kzbase::SetNotItself(kzbase::NotItself::kFolderMoved);
      return false;
    }
    *folder = std::move(target.folder);
    return true;
  }
  const std::wstring parent = ParentOf(path);
  auto open = [&](DWORD sharing) {
    return UniqueFileHandle(CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        sharing, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  // A folder another program holds with a handle that may delete it is only checked, not held.
  UniqueFileHandle opened = open(FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!opened && GetLastError() == ERROR_SHARING_VIOLATION)
    opened = open(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!opened) return false;
  if (!AtHeldPlace(opened.get(), parent, false)) return false;
  kzbase::HeldFolder adopted = kzbase::HeldFolder::Adopt(std::move(opened));
  if (!adopted) return false;
  *folder = std::make_shared<const kzbase::HeldFolder>(std::move(adopted));
  return true;
}

std::wstring HeldNameOnVolume(const std::wstring& path) {
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun();
  return held ? held->NameOnVolumeOf(path) : std::wstring();
}

bool Commit(std::string& why) {
  std::shared_ptr<Journal> journal;
  {
    std::lock_guard<std::mutex> lock(g_runMutex);
    journal = g_journal;
  }
  if (!journal) return true;
  // A run that could not note one of its changes did not make it: it is not whole.
  if (std::string stopped = journal->Stopped(); !stopped.empty()) {
    why = "the run was stopped: " + stopped;
    RollBack();
    return false;
  }
  NoteList notes = journal->Notes();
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
  // Done before the caller reports the success, so that it has nothing left to do in the folder.
  // A kept file that cannot go now (held open) stays named in the journal for the next run. The
  // holding folders the run made go with it: its hold on them goes first. Nothing is written from
  // here on, and each kept file goes through a handle on itself at its noted place.
  journal->ReleaseHeld();
  if (Finish(notes, nullptr, journal->NotToLookFor()) && journal->Remove())
    rollback_internal::RemoveJournalsFolderWhenEmpty(journal->Path());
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
  const NoteList notes = journal->Notes();
  MadeFolders madeFolders(notes);
  Held held;
  // The undo removes a folder the run made where an object it kept aside goes back, before that
  // object goes back: its hold on the folders it made goes first. The run's folder stays held
  // till the undo is done.
  bool whole = true;
  {
    // Let go of with the journal's hold below: the folder goes with the folders the run made.
    const std::shared_ptr<HeldRunFolder> runFolder = journal->HeldFolder();
    if (runFolder) runFolder->LetGoOfAllMade();
    whole = Undo(notes, &madeFolders, journal->UnusedPlanned(), &held, runFolder.get());
  }
  // The folders the run made are removed below: its hold on the folder goes first.
  journal->ReleaseHeld();
  if (whole) {
    if (journal->Remove()) rollback_internal::RemoveJournalsFolderWhenEmpty(journal->Path());
    madeFolders.Remove();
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

// Moves `item`, a refused journal (a file, or a folder at a journal's place) opened as itself with
// DELETE, GENERIC_READ and FILE_WRITE_ATTRIBUTES (`attributes` its attributes), out of its folder,
// next to the daily log, under a name of its own for a person to look at: onto another volume a
// file goes as a copy of what is read through the handle, deleted through it once copied. The new
// path, or empty (last error set).
std::wstring MoveOpenedAside(HANDLE item, DWORD attributes) {
  const std::wstring logFolder = ParentOf(TodaysLogPath());
  if (logFolder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  const bool file = !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring aside = logFolder + L"\\install.journal-refused-" + stamp +
                               (attempt ? L"-" + std::to_wstring(attempt) : std::wstring()) + L".txt";
    if (MoveThroughHandle(item, aside, file)) return aside;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

constexpr DWORD kMovedAsideAccess = DELETE | GENERIC_READ | FILE_WRITE_ATTRIBUTES;

// Moves a refused journal at `path` aside (MoveOpenedAside), only as itself: through a handle on it
// that lies at `place` (the journal's place as the run knows it on disk; `path` when empty) and,
// for a file, has no other name. Anything else at its name (a link to a file elsewhere, a second
// name of one) is left where it is, and so is what it leads to: `why` then says so. The new path,
// or empty (last error set).
std::wstring MoveRefusedJournal(const std::wstring& path, std::string* why = nullptr,
                                const std::wstring& place = {}) {
  const char* notItself = nullptr;
  DWORD attributes = 0;
  // Opened where the run knows the journal lies on the disk: what stands at its name is judged
  // as itself, never what a link there leads to.
  const UniqueFileHandle item = rollback_internal::OpenNoted(place.empty() ? path : place, kMovedAsideAccess,
                                                             &notItself, &attributes);
  if (!item) {
    const DWORD error = GetLastError();
    if (why && notItself) *why = notItself;
    SetLastError(error);
    return {};
  }
  return MoveOpenedAside(item.get(), attributes);
}

// The same of the entry `name` of the held journals' folder `journals`, reached through it.
std::wstring MoveRefusedJournal(const kzbase::HeldFolder& journals, const std::wstring& name) {
  const UniqueFileHandle item = journals.Open(name, kMovedAsideAccess);
  DWORD attributes = 0, links = 0;
  if (!item || !kzbase::AttributesAndLinksOf(item.get(), &attributes, &links)) return {};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && links > 1) {
    kzbase::SetNotItself(kzbase::NotItself::kSecondName);
    return {};
  }
  return MoveOpenedAside(item.get(), attributes);
}

// Whether anything stands at the journal `path` of `road` (a file, a folder, a link), looked at
// through its journals' folder held; false when that folder is not held (none there, or none at
// its place: no journal is kept or looked for there).
bool JournalStands(const std::wstring& path, JournalRoad road) {
  if (path.empty()) return false;
  const rollback_internal::JournalsFolder journals(road);
  return journals.Held() && StandingIn(*journals.Held(), rollback_internal::NameOf(path)) != Standing::kNothing;
}

// A file under the journal's earlier name in the product folder is never read: anyone who can write
// the folder can write it. It is logged and moved beside the daily log, as itself (MoveRefusedJournal);
// anything else at its name (a link, a second name of a file elsewhere) and whatever cannot be moved
// stays, logged, and the run goes on without it.
void SetAsideFolderJournal(const std::wstring& folder) {
  const std::wstring path = folder + L"\\" + kJournalName;
  if (!Exists(path)) return;
  const std::wstring onDisk = FinalFolderPath(folder);
  std::string why;
  const std::wstring aside =
      MoveRefusedJournal(path, &why, onDisk.empty() ? path : onDisk + L"\\" + kJournalName);
  if (aside.empty()) {
    const DWORD error = GetLastError();
    if (!why.empty()) {
      KZLOG_INFO("[Rollback] %s is never acted on (a run's journal lies outside the product folder); "
                 "it is not moved aside: %s", WideToUtf8(path).c_str(), why.c_str());
      return;
    }
    KZLOG_INFO("[Rollback] %s is never acted on (a run's journal lies outside the product folder); it "
               "cannot be moved aside: %lu", WideToUtf8(path).c_str(), static_cast<unsigned long>(error));
    return;
  }
  KZLOG_INFO("[Rollback] %s is never acted on (a run's journal lies outside the product folder); it was "
             "moved to %s", WideToUtf8(path).c_str(), WideToUtf8(aside).c_str());
}

}  // namespace

std::wstring JournalPathOf(const std::wstring& folder) {
  return JournalPathFor(FinalFolderPath(folder));
}

bool HasJournal(const std::wstring& folder) {
  const std::wstring onDisk = FinalFolderPath(folder);
  for (const JournalRoad road : {JournalRoad::kPerson, JournalRoad::kAdministrators})
    if (JournalStands(JournalPathFor(onDisk, road), road)) return true;
  return Exists(folder + L"\\" + kJournalName);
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

namespace {
bool RecoverJournal(const std::wstring& folder, std::string& why, Recovery& out);
}  // namespace

bool Recover(const std::wstring& folder, std::string& why, Recovery* recovery) {
  Recovery ignored;
  Recovery& out = recovery ? *recovery : ignored;
  out = Recovery{};
  // Out of memory is told as what it is: the journal stays, unread or not acted on whole, and the
  // next run tries again (an undo done twice finds its changes undone already).
  try {
    return RecoverJournal(folder, why, out);
  } catch (const std::bad_alloc&) {
    why = "an unfinished installation run in " + WideToUtf8(folder) +
          " could not be finished: out of memory; the next run tries again";
    KZLOG_INFO("[Rollback] %s", why.c_str());
    out.result = Recovery::Result::kHeld;
    out.subject = JournalPathFor(FinalFolderPath(folder));
    out.error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
}

namespace {

// The notes of the journal open at `file` for the folder whose final path is `onDisk`, read in
// pieces, never whole: a journal far larger than a run writes is refused by its size alone, and one
// that grows while it is read by its reader. Empty when it was taken whole, else why it is refused.
std::string ReadNotes(HANDLE file, const std::wstring& onDisk, NoteList& notes) {
  rollback_internal::JournalReader reader(onDisk);
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size) ||
      static_cast<unsigned long long>(size.QuadPart) > rollback_internal::kMaxJournalBytes)
    return "it is larger than any journal a run writes (" + std::to_string(size.QuadPart) + " bytes)";
  reader.Expect(static_cast<unsigned long long>(size.QuadPart));
  std::vector<char> buffer(64 * 1024);
  DWORD read = 0;
  while (ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) && read > 0 &&
         reader.Add(buffer.data(), read)) {
  }
  return reader.End(notes) ? std::string() : reader.Why();
}

// The person's desktop and start menu programs folders as they lie on disk: where a run saves its
// shortcuts beside their places (`~vh<n>.tmp`) and keeps the earlier ones, on either road. Each
// only where the run may write in it (judged as Lua_RegVarByCSIDL judges it): one the settings
// point into another vendor's folder holds nothing of the person's runs.
std::vector<std::wstring> PersonsShortcutFolders() {
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID* id : {&FOLDERID_Desktop, &FOLDERID_Programs}) {
    const std::wstring known = KnownFolderPath(*id);
    std::wstring onDisk;
    if (!known.empty() && qvose::WhyNotPersonsFolderToWrite(known, &onDisk).empty() && !onDisk.empty())
      folders.push_back(onDisk);
  }
  return folders;
}

// Which notes of a person's journal an elevated run takes back: those a program of the person's
// could make and take back itself. Inside the product folder (`onDisk`), which the run then
// writes anew, when the person's programs may change what the folder holds; the folders the run
// made above it, each where the person's programs may change the folder holding it (removed only
// when empty); and the run's temporaries and kept earlier files in the person's shortcut folders,
// where the folder holding each is the person's too. Not the registry's notes, nor any other place.
class PersonsNotes {
 public:
  explicit PersonsNotes(const std::wstring& onDisk)
      : onDisk_(onDisk),
        productWhy_(rollback_internal::WhyNotPersonsFolder(onDisk)),
        shortcuts_(PersonsShortcutFolders()) {}

  // Empty when the note is taken back, else why not.
  std::string WhyNot(const Note& note) {
    const size_t places = rollback_internal::PlaceFields(note.kind);
    if (places == 0 || note.fields.size() < places) return "a note of the registry";
    bool inside = true;
    for (size_t i = 0; i < places; ++i)
      inside = inside && (StartsWithFolder(note.fields[i], onDisk_, nullptr) ||
                          (note.kind == 'D' && SameText(note.fields[i], onDisk_)));
    if (inside) return productWhy_.empty() ? std::string() : "the product folder: " + productWhy_;
    if (note.kind == 'D' && StartsWithFolder(onDisk_, note.fields[0], nullptr))
      return WhyNotPersons(ParentOf(note.fields[0]));
    if (note.kind != 'T' && note.kind != 'K') return "outside the product folder";
    for (size_t i = 0; i < places; ++i) {
      bool shortcut = false;
      for (const std::wstring& folder : shortcuts_)
        shortcut = shortcut || StartsWithFolder(note.fields[i], folder, nullptr);
      if (!shortcut) return "outside the product folder and the person's shortcut folders";
      if (std::string why = WhyNotPersons(ParentOf(note.fields[i])); !why.empty()) return why;
    }
    return {};
  }

 private:
  // Asked once a folder: a journal's notes name few folders outside the product folder.
  std::string WhyNotPersons(const std::wstring& folder) {
    for (const auto& judged : judged_)
      if (SameText(judged.first, folder)) return judged.second;
    std::string why = rollback_internal::WhyNotPersonsFolder(folder);
    if (!why.empty()) why = WideToUtf8(folder) + ": " + why;
    judged_.emplace_back(folder, why);
    return why;
  }

  const std::wstring onDisk_;
  const std::string productWhy_;
  const std::vector<std::wstring> shortcuts_;
  std::vector<std::pair<std::wstring, std::string>> judged_;
};

// Records in `out` that the journal stays because `subject` is held (or may not be acted on);
// false, for the caller to return.
bool HeldBack(Recovery& out, const std::wstring& subject, DWORD error) {
  out.result = Recovery::Result::kHeld;
  out.subject = subject;
  out.error = error;
  return false;
}

// Of the notes of a person's journal read whole, those PersonsNotes takes (a committed run's:
// its kept files and temporaries deleted) are taken back, each through a handle on the object
// itself as every undo is; the others are set aside, each named in the log. False, with
// `trouble`, when something is held open; `done` says what was done, for the log.
bool TakeBackPersonsNotes(const NoteList& notes, const std::wstring& onDisk, const std::wstring& persons,
                          Held& trouble, std::string& done) {
  bool committed = false;
  for (size_t index = 0; index < notes.size() && !committed; ++index) committed = notes.Kind(index) == 'C';
  PersonsNotes judge(onDisk);
  std::vector<size_t> taken;
  size_t setAside = 0;
  for (size_t index = 0; index < notes.size(); ++index) {
    if (notes.Kind(index) == 'C') continue;
    const Note note = notes[index];
    const std::string notHere = judge.WhyNot(note);
    if (notHere.empty()) {
      taken.push_back(index);
      continue;
    }
    ++setAside;
    // A place, or a registry key with its root.
    std::wstring subject = note.fields.empty() ? std::wstring() : note.fields[0];
    if (rollback_internal::PlaceFields(note.kind) == 0 && note.fields.size() > 1) subject += L"\\" + note.fields[1];
    KZLOG_INFO("[Rollback] set aside, not done: the note %c %s of the person's journal %s (%s)",
               note.kind, WideToUtf8(subject).c_str(), WideToUtf8(persons).c_str(), notHere.c_str());
  }
  const NoteList chosen = notes.Selected(taken);
  MadeFolders madeFolders(chosen);
  const bool whole = committed ? Finish(chosen, &trouble) : Undo(chosen, &madeFolders, {}, &trouble);
  if (whole) madeFolders.Remove();
  done = std::string(committed ? "its run had succeeded: " : "its run was unfinished: ") +
         std::to_string(taken.size()) + " note(s) " + (committed ? "finished" : "taken back") + " and " +
         std::to_string(setAside) + " set aside";
  return whole;
}

// A journal of the folder in the person's profile, found by an elevated run: any program of the
// person's may have written it, and no run without elevation may ever act on it over this run's
// changes. So it is read and checked as any journal is, through the person's journals' folder
// held, and what of it the person's own programs could take back is (TakeBackPersonsNotes); the
// journal is moved beside the daily log as a refused journal is, never acted on again. A journal
// refused whole is moved aside with nothing of it done. True once it is done with (or there is
// none); false, with the reason, when a file it names is held open, or when it cannot be moved
// aside: it stays, and the run does not begin over it.
bool TakeBackPersonsJournal(const std::wstring& folder, const std::wstring& onDisk, std::string& why,
                            Recovery& out) {
  const std::wstring persons = JournalPathFor(onDisk, JournalRoad::kPerson);
  if (persons.empty()) return true;
  const rollback_internal::JournalsFolder journals(JournalRoad::kPerson);
  if (!journals.Held()) return true;  // no folder of the person's journals, or none at its place
  const std::wstring name = rollback_internal::NameOf(persons);
  const Standing standing = StandingIn(*journals.Held(), name);
  if (standing == Standing::kNothing) return true;
  if (standing != Standing::kFile) {
    KZLOG_INFO("[Rollback] the person's journal place %s holds %s, not a journal: nothing of it is "
               "done, and it stays as it is", WideToUtf8(persons).c_str(), Described(standing));
    return true;
  }
  // With write access, as a run's own journal is opened: a run without elevation in progress
  // there holds it shared for reading only, and its changes are not taken back under it.
  UniqueFileHandle file = journals.Held()->Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    why = "the person's journal " + WideToUtf8(persons) + " of " + WideToUtf8(folder) +
          (error == ERROR_SHARING_VIOLATION ? " is held (a run without administrator rights in progress?)"
                                            : " cannot be opened as itself: " + kzbase::ErrorText(error)) +
          "; the run does not begin over it";
    KZLOG_INFO("[Rollback] %s", why.c_str());
    return HeldBack(out, persons, error);
  }
  NoteList notes;
  const std::string refused = ReadNotes(file.get(), onDisk, notes);
  std::string done = "it is refused (" + refused + "): nothing of it was done";
  Held trouble;
  if (refused.empty() && !TakeBackPersonsNotes(notes, onDisk, persons, trouble, done)) {
    why = "the person's journal " + WideToUtf8(persons) + " of " + WideToUtf8(folder) +
          " could not be taken back: " + trouble.what + "; the next run tries again";
    KZLOG_INFO("[Rollback] %s", why.c_str());
    return HeldBack(out, trouble.subject, trouble.error);
  }
  file.reset();
  const std::wstring aside = MoveRefusedJournal(*journals.Held(), name);
  if (aside.empty()) {
    const DWORD error = GetLastError();
    why = "the person's journal " + WideToUtf8(persons) + " of " + WideToUtf8(folder) + ": " + done +
          "; it cannot be moved aside (" + kzbase::ErrorText(error) + "), and the run does not begin over it";
    KZLOG_INFO("[Rollback] %s", why.c_str());
    return HeldBack(out, persons, error);
  }
  KZLOG_INFO("[Rollback] the person's journal %s of %s, which programs without administrator "
             "rights may write: %s; it was moved to %s and is never acted on again",
             WideToUtf8(persons).c_str(), WideToUtf8(folder).c_str(), done.c_str(),
             WideToUtf8(aside).c_str());
  if (out.result == Recovery::Result::kNoJournal)
    out.result = refused.empty() ? Recovery::Result::kTakenBack : Recovery::Result::kRefused;
  return true;
}

// Whether a journal at `path` of `folder` (final path `onDisk`) may not be finished by this
// process: an elevated run's, found by a run without elevation, which leaves the folder as it is
// rather than change it under that run's notes; or this process's own run, in progress there.
// True, with `why` and `out`, when it may not.
bool NotForThisProcess(const std::wstring& folder, const std::wstring& onDisk, const std::wstring& path,
                       JournalRoad road, std::string& why, Recovery& out) {
  if (road == JournalRoad::kPerson) {
    const std::wstring elevated = JournalPathFor(onDisk, JournalRoad::kAdministrators);
    if (JournalStands(elevated, JournalRoad::kAdministrators)) {
      why = "an unfinished installation run in " + WideToUtf8(folder) + " was made with " +
            "administrator rights (its journal is " + WideToUtf8(elevated) + "): only a run with " +
            "those rights may finish it; start the installer as administrator";
      KZLOG_INFO("[Rollback] %s", why.c_str());
      HeldBack(out, elevated, ERROR_ACCESS_DENIED);
      return true;
    }
  }
  std::lock_guard<std::mutex> lock(g_runMutex);
  if (g_journal && Upper(g_journal->Path()) == Upper(path)) {
    why = "this process's run is in progress there";
    HeldBack(out, path, ERROR_SHARING_VIOLATION);
    return true;
  }
  return false;
}

// A link or a folder at the journal's place `path` (`standing`): never a journal. A folder holds
// nothing of a run: it is moved aside for a person to look at, as a refused journal is, and the run
// goes on. A link, whatever it leads to, is not the run's: neither it nor what it leads to is read,
// moved or changed (under Wine a link cannot be moved as itself: what it leads to would go), and
// Begin says why it cannot write.
void LeaveWhatIsNoJournal(const kzbase::HeldFolder& journals, const std::wstring& path, Standing standing,
                          Recovery& out) {
  if (standing == Standing::kLink) {
    // Told once: a run looks here again before it begins, and Begin says why it cannot write.
    static std::mutex toldMutex;
    static std::unordered_set<std::wstring> told;
    std::lock_guard<std::mutex> toldLock(toldMutex);
    if (told.insert(Upper(path)).second)
      KZLOG_INFO("[Rollback] the journal's place %s holds a link, not a journal: nothing of it or "
                 "of what it leads to is done, and it stays as it is", WideToUtf8(path).c_str());
    return;
  }
  const std::wstring aside = MoveRefusedJournal(journals, rollback_internal::NameOf(path));
  if (aside.empty()) {
    KZLOG_INFO("[Rollback] the journal's place %s holds a folder, not a journal: nothing of it is "
               "done; it cannot be moved aside: %s",
               WideToUtf8(path).c_str(), kzbase::ErrorText(GetLastError()).c_str());
    return;
  }
  KZLOG_INFO("[Rollback] the journal's place %s holds a folder, not a journal: nothing of it was "
             "done, and it was moved to %s", WideToUtf8(path).c_str(), WideToUtf8(aside).c_str());
  out.result = Recovery::Result::kRefused;
}

// On the administrators' road: whether the held folder of journals `journals` is one only they may
// change, judged through the hold. A folder that others may change holds nothing a run with full
// rights acts on; the next run's Begin moves it aside and makes it anew.
bool JournalsFolderTrusted(const kzbase::HeldFolder& journals) {
  const std::string unfit = rollback_internal::WhyNotAdministratorsOnly(
      journals.Handle(), journals.Place(), rollback_internal::TrustedRole::kJournalsFolder);
  if (unfit.empty()) return true;
  KZLOG_INFO("[Rollback] no journal in %s is acted on: %s", WideToUtf8(journals.Place()).c_str(),
             unfit.c_str());
  return false;
}

// The notes of the journal open at `file`, checked whole; empty when they are taken, else why the
// journal is refused. On the administrators' road the file must be one only they could write.
std::string TakeNotes(HANDLE file, const std::wstring& path, const std::wstring& onDisk, JournalRoad road,
                      NoteList& notes) {
  if (road == JournalRoad::kAdministrators) {
    const std::string unfit = rollback_internal::WhyNotAdministratorsOnly(
        file, path, rollback_internal::TrustedRole::kJournal);
    if (!unfit.empty()) return "a program without administrator rights may have written it: " + unfit;
  }
  return ReadNotes(file, onDisk, notes);
}

// A refused journal of `folder`: moved aside with nothing of it done, and the run's temporaries,
// which nothing of it names, gone by name. False, with `why` and `out`, when it cannot be moved.
bool SetRefusedJournalAside(const kzbase::HeldFolder& journals, const std::wstring& folder,
                            const std::wstring& onDisk, const std::wstring& path,
                            const std::string& refused, std::string& why, Recovery& out) {
  const std::wstring aside = MoveRefusedJournal(journals, rollback_internal::NameOf(path));
  if (aside.empty()) {
    const DWORD error = GetLastError();
    why = "the journal " + WideToUtf8(path) + " is refused (" + refused +
          ") and cannot be moved aside: " + kzbase::ErrorText(error);
    KZLOG_INFO("[Rollback] %s", why.c_str());
    return HeldBack(out, path, error);
  }
  KZLOG_INFO("[Rollback] the journal %s of %s is refused: %s; nothing of it was done, and it was "
             "moved to %s",
             WideToUtf8(path).c_str(), WideToUtf8(folder).c_str(), refused.c_str(),
             WideToUtf8(aside).c_str());
  // Nothing of it says where its run's temporaries are: those of the run's names go by name.
  rollback_internal::RemoveRunTemporaries(onDisk);
  out.result = Recovery::Result::kRefused;
  return true;
}

// The run of an accepted journal `path` of `folder` is finished (it had committed) or taken back,
// then the journal goes, and with it the folders the run made when empty. False, with `why` and
// `out`, when something is held open: the journal stays for the next run.
bool ActOnJournal(const std::wstring& folder, const std::wstring& path, const NoteList& notes,
                  std::string& why, Recovery& out) {
  bool committed = false;
  for (size_t index = 0; index < notes.size() && !committed; ++index) committed = notes.Kind(index) == 'C';
  MadeFolders madeFolders(notes);
  Held trouble;
  bool whole = committed ? Finish(notes, &trouble) : Undo(notes, &madeFolders, {}, &trouble);
  if (whole && !rollback_internal::DeleteJournalFile(path)) {
    trouble.subject = path;
    trouble.error = GetLastError();
    trouble.what = "the journal " + WideToUtf8(path) + " cannot be deleted: " + kzbase::ErrorText(trouble.error);
    whole = false;
  }
  // Its folder is no longer held here: the administrators' goes when it holds no journal.
  if (whole) rollback_internal::RemoveJournalsFolderWhenEmpty(path);
  if (!whole) {
    why = "an unfinished installation run in " + WideToUtf8(folder) + " could not be finished: " +
          trouble.what + "; the next run tries again";
    return HeldBack(out, trouble.subject, trouble.error);
  }
  // The folders the run made go when empty, as a run that fails removes them: this journal is
  // one only this road's rights could have written, and a folder it names as made is one the
  // reader let through (the product folder, one above it, or a place of a script's own).
  madeFolders.Remove();
  KZLOG_INFO("[Rollback] an unfinished run in %s was %s", WideToUtf8(folder).c_str(),
             committed ? "finished" : "taken back");
  out.result = committed ? Recovery::Result::kFinished : Recovery::Result::kTakenBack;
  return true;
}

// How the journal at its road's place was found.
enum class Found {
  kDone,      // nothing to act on: none there, or what is there was left or set aside
  kHeldBack,  // it stays: `why` and `out` say why
  kNotes,     // a journal to act on, its notes taken whole
};

// Reads the journal `path` of `folder` (final path `onDisk`) through the journals' folder of
// `road` held, one name: only a file of its own at its place there is a journal. A refused one is
// set aside through the same hold. The hold ends before the caller acts on the notes: the
// administrators' folder may go with the journal.
Found TakeOwnJournal(const std::wstring& folder, const std::wstring& onDisk, const std::wstring& path,
                     JournalRoad road, NoteList& notes, std::string& why, Recovery& out) {
  const rollback_internal::JournalsFolder journals(road);
  const kzbase::HeldFolder* held = journals.Held();
  if (!held) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      KZLOG_INFO("[Rollback] no journal of a run in %s is looked for: the folder of %s cannot be held "
                 "at its place: %s", WideToUtf8(folder).c_str(), WideToUtf8(path).c_str(),
                 kzbase::ErrorText(error).c_str());
    return Found::kDone;
  }
  const std::wstring name = rollback_internal::NameOf(path);
  const Standing standing = StandingIn(*held, name);
  if (standing == Standing::kNothing) return Found::kDone;
  if (standing == Standing::kLink || standing == Standing::kFolder) {
    LeaveWhatIsNoJournal(*held, path, standing, out);
    return Found::kDone;
  }
  if (road == JournalRoad::kAdministrators && !JournalsFolderTrusted(*held)) return Found::kDone;
  UniqueFileHandle file = held->Open(name, GENERIC_READ | GENERIC_WRITE | READ_CONTROL, FILE_SHARE_READ);
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Found::kDone;
    why = "the journal " + WideToUtf8(path) +
          (error == kzbase::kNotTheFileItself ? " cannot be reached as itself in its folder: "
                                              : " is held (a run in progress?): ") +
          kzbase::ErrorText(error);
    HeldBack(out, path, error);
    return Found::kHeldBack;
  }
  const std::string refused = TakeNotes(file.get(), path, onDisk, road, notes);
  file.reset();
  if (refused.empty()) return Found::kNotes;
  return SetRefusedJournalAside(*held, folder, onDisk, path, refused, why, out) ? Found::kDone
                                                                               : Found::kHeldBack;
}

// The journal of this process's own road for `folder` (RecoverJournal).
bool RecoverOwnJournal(const std::wstring& folder, std::string& why, Recovery& out) {
  SetAsideFolderJournal(folder);
  // Checked whole before anything is done: against the folder as it is on disk, links followed.
  const std::wstring onDisk = FinalFolderPath(folder);
  const JournalRoad road = OwnRoad();
  const std::wstring path = JournalPathFor(onDisk, road);
  if (path.empty()) {
    KZLOG_INFO("[Rollback] no journal of a run in %s can be looked for: where the folder lies on "
               "disk, or the journals' folder, cannot be read", WideToUtf8(folder).c_str());
    return true;
  }
  if (NotForThisProcess(folder, onDisk, path, road, why, out)) return false;
  NoteList notes;
  switch (TakeOwnJournal(folder, onDisk, path, road, notes, why, out)) {
    case Found::kDone: return true;
    case Found::kHeldBack: return false;
    case Found::kNotes: break;
  }
  return ActOnJournal(folder, path, notes, why, out);
}

// The journal of this process's road first, then, for an elevated run, one a run without
// elevation left (TakeBackPersonsJournal): that run cannot have begun after an elevated run's,
// which it leaves as it is.
bool RecoverJournal(const std::wstring& folder, std::string& why, Recovery& out) {
  if (!RecoverOwnJournal(folder, why, out)) return false;
  if (OwnRoad() != JournalRoad::kAdministrators) return true;
  const std::wstring onDisk = FinalFolderPath(folder);
  if (onDisk.empty()) return true;
  return TakeBackPersonsJournal(folder, onDisk, why, out);
}
}  // namespace

bool NoteTemporary(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const rollback_internal::ChangeScope change(journal);
  if (!change.Allowed()) return false;
  return !journal || rollback_internal::AppendOne(journal, 'T', {path});
}

bool HeldEntryOf(const std::wstring& path, HeldEntry* entry, std::string* why) {
  *entry = HeldEntry();
  const std::shared_ptr<HeldRunFolder> held = HeldFolderOfRun();
  if (!held) return true;
  std::string misplaced;
  const HeldRunFolder::Reach reach =
      held->FolderIn(path, &entry->folder, &entry->name, &entry->made, &misplaced);
  if (reach == HeldRunFolder::Reach::kMade) return true;
  *entry = HeldEntry();
  if (reach == HeldRunFolder::Reach::kOutside) return true;
  if (why) *why = std::move(misplaced);
  return false;
}

}  // namespace rollback
