#include "changenotes.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include <sddl.h>

#include "fileitself.h"
#include "journalundo.h"
#include "rollback.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "runjournal.h"
#include "strconv.h"

namespace rollback {
namespace {

using rollback_internal::ActiveJournal;
using rollback_internal::AppendOne;
using rollback_internal::ChangeScope;
using rollback_internal::FreeNameBeside;
using rollback_internal::Journal;
using rollback_internal::MissingFolders;
using rollback_internal::Note;
using rollback_internal::ParentOf;
using rollback_internal::Upper;

// The root's name in a note; empty for a root a journal does not take.
std::wstring RootText(HKEY root) {
  if (root == HKEY_CURRENT_USER) return L"HKCU";
  if (root == HKEY_LOCAL_MACHINE) return L"HKLM";
  if (root == HKEY_CLASSES_ROOT) return L"HKCR";
  if (root == HKEY_USERS) return L"HKU";
  if (root == HKEY_CURRENT_CONFIG) return L"HKCC";
  return {};
}

std::wstring HexOf(const BYTE* data, size_t size) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring hex(size * 2, L'0');
  for (size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[data[i] >> 4];
    hex[2 * i + 1] = kDigits[data[i] & 15];
  }
  return hex;
}

bool NameTakenError(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The attributes of what stands at `path`, INVALID_FILE_ATTRIBUTES when nothing does. Inside the
// run's folder it is looked at through the held folder it lies in, one name; what does not open
// there as itself (a link Wine opens as what it leads to, a folder renamed from outside) is looked
// at by its path, for the answer alone: every step that acts on it opens it as itself again.
DWORD AttributesAt(const std::wstring& path) {
  rollback::HeldEntry at;
  if (rollback::HeldEntryOf(path, &at) && at.folder) {
    const UniqueFileHandle item = at.folder->Open(at.name, FILE_READ_ATTRIBUTES);
    DWORD attributes = 0;
    if (item && kzbase::AttributesAndLinksOf(item.get(), &attributes, nullptr)) return attributes;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(path.c_str());
}

bool StandsAt(const std::wstring& path) { return AttributesAt(path) != INVALID_FILE_ATTRIBUTES; }

// Whether the folder of `from`, a file the system's copy reads by name, stands where the run holds
// it (inside the run's folder; true elsewhere). False, logged, with kzbase::kNotTheFileItself when
// it, or a folder on its way, is not at its place.
bool SourceFolderStands(const std::wstring& from) {
  rollback::HeldEntry at;
  std::string why;
  if (rollback::HeldEntryOf(from, &at, &why) && (!at.folder || at.folder->StandsWhereHeld()))
    return true;
  if (why.empty()) {
    why = "its folder no longer stands at " + WideToUtf8(at.folder->Place()) +
          ", where the run holds it (renamed, or replaced by a link or junction)";
    kzbase::SetNotItself(kzbase::NotItself::kFolderMoved);
  }
  KZLOG_INFO("[Rollback] %s is not copied: %s (%s)", WideToUtf8(from).c_str(), why.c_str(),
             kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
  SetLastError(kzbase::kNotTheFileItself);
  return false;
}

// Opens what stands at `path` (a file or folder the run keeps aside, puts back or puts in place)
// as itself, to move it: never through a link at its name, and only where it lies at its place as
// the run's notes name it, its folder as it lies on the disk (the run's folder as it was judged,
// with no link or junction on the way inside it). Inside the run's folder it is opened through the
// held folder it lies in, one name (`at`, when given, gets that folder and name); elsewhere by its
// path, its final path judged. One name of a file with others moves as any file: its other names
// lose nothing. Empty, with the last error, when nothing or something else stands there: the log
// then says what stays and why.
UniqueFileHandle OpenToMove(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                            rollback::HeldEntry* at = nullptr) {
  const std::wstring place = journal->AsNoted(path, 'F');
  if (place.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return UniqueFileHandle();
  }
  rollback::HeldEntry entry;
  if (std::string why; !rollback::HeldEntryOf(path, &entry, &why)) {
    KZLOG_INFO("[Rollback] %s is not moved: %s (%s)", WideToUtf8(path).c_str(), why.c_str(),
               kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
    SetLastError(kzbase::kNotTheFileItself);
    return UniqueFileHandle();
  }
  if (entry.folder) {
    UniqueFileHandle item = entry.folder->Open(entry.name, DELETE);
    if (!item && GetLastError() == kzbase::kNotTheFileItself) {
      KZLOG_INFO("[Rollback] %s is not moved: what opens at its name lies elsewhere on the disk "
                 "(%s): it stays, and what it leads to", WideToUtf8(path).c_str(),
                 kzbase::ErrorText(kzbase::kNotTheFileItself).c_str());
      SetLastError(kzbase::kNotTheFileItself);
    }
    if (at) *at = std::move(entry);
    return item;
  }
  const char* why = nullptr;
  DWORD links = 0;
  UniqueFileHandle item = rollback_internal::OpenNoted(path, DELETE, &why, nullptr, place, &links);
  if (!item && why) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Rollback] %s is not moved: %s", WideToUtf8(path).c_str(), why);
    SetLastError(error);
  }
  return item;
}

// Whose the name a move takes is: anybody's (Wine is asked first whether a link that leads nowhere
// stands there), or the run's own (kzbase::MoveToOwnName): a name in a folder the run made (its
// holding folders of kept files among them), or one its own file vacated just now.
enum class Target { kAnybodys, kOwnInFolderMade, kOwn };

// Moves `item`, opened to move (OpenToMove; `from` is the held folder it was reached through, if
// any), to `to`, never over anything, through the handle, at any length. Inside the run's folder
// `to` is named by the place of the held folder it lies in and its name (Wine 8 takes no root
// directory in a rename); an entry reached through a held folder the owner moves
// (kzbase::HeldFolder::MoveOpened: under Wine both folders are looked at again after the move, and
// a move that went where a link put on the way leads is taken back). False, with the last error,
// when it stays (kzbase::kNotTheFileItself when `to`'s folder is not at its place).
bool MoveTo(HANDLE item, const rollback::HeldEntry& from, const std::wstring& to, Target whose) {
  rollback::HeldEntry target;
  if (!rollback::HeldEntryOf(to, &target)) return false;
  if (!target.folder) {
    if (whose == Target::kOwn || (whose == Target::kOwnInFolderMade && rollback::MadeByRun(ParentOf(to))))
      return kzbase::MoveToOwnName(item, LongPath(to));
    return MoveThroughHandle(item, LongPath(to));
  }
  std::wstring place = target.folder->Place();
  if (place.empty() || place.back() != L'\\') place += L'\\';
  place = LongPath(place + target.name);
  if (whose == Target::kOwn || (whose == Target::kOwnInFolderMade && target.made))
    return kzbase::MoveToOwnName(item, place);
  // An entry opened through a held folder the owner moves, within that folder too: under Wine it
  // looks at both folders again after the move and takes back one that went where a link put on
  // the way since leads (one open by path and two file id reads a folder).
  if (from.folder) return from.folder->MoveOpened(item, from.name, *target.folder, target.name);
  return MoveThroughHandle(item, place);
}

// Moves the kept file (or folder) `kept` back to `path`, where the run's step that kept it aside
// failed, through a handle on itself at its noted place. False, logged, when it stays: the run's
// rollback then has it by its note.
bool MoveBackNow(const std::shared_ptr<Journal>& journal, const std::wstring& kept,
                 const std::wstring& path, bool vacated = false) {
  rollback::HeldEntry from;
  UniqueFileHandle item = OpenToMove(journal, kept, &from);
  if (item && MoveTo(item.get(), from, path, vacated ? Target::kOwn : Target::kAnybodys))
    return true;
  KZLOG_INFO("[Rollback] the kept %s is not back at %s yet: %s", WideToUtf8(kept).c_str(),
             WideToUtf8(path).c_str(), kzbase::ErrorText(GetLastError()).c_str());
  return false;
}

// Moves the file at `path` (open as `opened`, when given; else opened here as itself, see
// OpenToMove) to a kept name beside it: the one chosen for it ahead, or a new one, noted first.
// The kept name, or empty.
std::wstring KeepAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                       const NameTaken& taken, DWORD earlierAttributes,
                       UniqueFileHandle* opened = nullptr) {
  UniqueFileHandle own;
  rollback::HeldEntry from;
  if (!opened || !*opened) {
    own = OpenToMove(journal, path, &from);
    if (!own) return {};
    opened = &own;
  } else if (!rollback::HeldEntryOf(path, &from)) {
    return {};
  }
  // A kept name in a folder the run made (its holding folders) is a name of the run's own.
  auto moveAside = [&](const std::wstring& to) {
    return MoveTo(opened->get(), from, to, Target::kOwnInFolderMade);
  };
  const std::wstring planned = journal->TakePlanned(path, false);
  if (!planned.empty() && moveAside(planned)) return planned;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring kept = FreeNameBeside(path, taken);
    if (kept.empty()) break;
    const std::wstring attributes =
        earlierAttributes == INVALID_FILE_ATTRIBUTES ? L"" : std::to_wstring(earlierAttributes);
    if (!AppendOne(journal, 'K', {kept, path, attributes})) return {};
    if (moveAside(kept)) return kept;
    const DWORD error = GetLastError();
    if (!NameTakenError(error)) {
      SetLastError(error);
      return {};
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

std::wstring KeepItselfAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                             DWORD attributes);

}  // namespace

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
    if (!rollback::MakeFolder(folder) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return true;
}

// From how many replaced files a folder's are kept in a holding folder: below it, the folder made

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
    // DELETE: one made by name where the run's held folder does not put it goes at once.
    const HANDLE file = CreateNewAtPlace(candidate, GENERIC_WRITE | DELETE, FILE_SHARE_READ);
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
  // The replacement, the run's own temporary, moves as itself, never over anything.
  auto putInPlace = [&] {
    rollback::HeldEntry from;
    UniqueFileHandle item = OpenToMove(journal, replacement, &from);
    if (!item || !MoveTo(item.get(), from, path, Target::kAnybodys)) return false;
    journal->PutInPlace(replacement);
    return true;
  };
  if (!StandsAt(path)) {
    if (!AppendOne(journal, 'F', {path})) return false;
    if (putInPlace()) return true;
    const DWORD error = GetLastError();
    if (!NameTakenError(error) || !AppendOne(journal, 'N', {path})) {
      SetLastError(error);
      return false;
    }
  }
  const std::wstring kept = KeepAside(journal, path, taken, earlierAttributes);
  if (kept.empty()) return false;
  if (putInPlace()) return true;
  const DWORD error = GetLastError();
  MoveBackNow(journal, kept, path);
  SetLastError(error);
  return false;
}

bool BeforeOverwrite(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return true;
  if (!StandsAt(path)) return AppendOne(journal, 'F', {path});
  return !KeepAside(journal, path, nullptr, AttributesAt(path)).empty();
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
    if (!StandsAt(path)) {
      missing.push_back(path);
      continue;
    }
    // A copy, whole on the disk before its note is: the file itself stays where the program that
    // writes it expects it, with what it held.
    std::wstring copy;
    UniqueFileHandle file(CreateTemporary(path, nullptr, &copy));
    if (!file) return false;
    file.reset();
    // The system's copy goes by name: inside the run's folder, only while the folder the run
    // holds (where the temporary was made) still stands at its place.
    if (!SourceFolderStands(path) || !CopyFileW(path.c_str(), copy.c_str(), FALSE)) return false;
    rollback::HeldEntry at;
    if (!rollback::HeldEntryOf(copy, &at)) return false;
    file = at.folder ? at.folder->Open(at.name, GENERIC_WRITE, FILE_SHARE_READ)
                     : UniqueFileHandle(CreateFileW(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    if (!file || !FlushFileBuffers(file.get())) return false;
    file.reset();
    if (!AppendOne(journal, 'K', {copy, path, L""})) return false;
  }
  return NoteNewFiles(missing);
}

bool MoveKeptBack(const std::wstring& kept, const std::wstring& path, bool vacated) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  return MoveBackNow(journal, kept, path, vacated);
}

bool DeleteFileKept(const std::wstring& path) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return DeleteFileW(path.c_str()) != FALSE;
  return !KeepItselfAside(journal, path, AttributesAt(path)).empty();
}

namespace {

// A folder, or a link to one, at `to`: a file never takes its place, in a run as outside one (the
// system's own rename, copy and move refuse it), so it is never kept aside for one.
bool FolderAt(const std::wstring& to) {
  const DWORD attributes = AttributesAt(to);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  SetLastError(ERROR_ACCESS_DENIED);
  return true;
}

// The file `from` onto another volume, where `to` is free: copied there first, noted as a file the
// run makes, and only then kept aside where it was (one rename on its own volume), so that however
// the move stops, fails or is killed, the file is whole in its place once taken back, and nothing
// of it is left on the other volume. A copy that was made is deleted again when the file cannot be
// kept aside (another program holds it).
bool CopyAcross(const std::shared_ptr<Journal>& journal, const std::wstring& from,
                const std::wstring& to) {
  if (!AppendOne(journal, 'F', {to})) return false;
  const bool copied = CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
  if (copied && !KeepItselfAside(journal, from, AttributesAt(from)).empty()) return true;
  const DWORD error = GetLastError();
  // The copy, or what it wrote before it stopped (a full volume); a file that took the free name
  // meanwhile is not the run's.
  if (copied || (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
    rollback_internal::DeleteOurFile(to);
  SetLastError(error);
  return false;
}

}  // namespace

bool MoveFileNoted(const std::wstring& from, const std::wstring& to, bool acrossVolumes) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) {
    const DWORD move = MOVEFILE_REPLACE_EXISTING | (acrossVolumes ? MOVEFILE_COPY_ALLOWED : 0);
    return MoveFileExW(from.c_str(), to.c_str(), move) != FALSE;
  }
  if (FolderAt(to)) return false;
  // The system's move goes by name: the target's folder is held at its place meanwhile.
  std::shared_ptr<const kzbase::HeldFolder> targetFolder;
  if (!HoldFolderFor(to, &targetFolder)) return false;
  std::wstring kept;
  if (StandsAt(to)) {
    kept = KeepItselfAside(journal, to, AttributesAt(to));
    if (kept.empty()) return false;
  }
  // The move back finds the file where the note says; one that never moved stays where it is.
  if (!AppendOne(journal, 'M', {to, from})) {
    const DWORD error = GetLastError();
    if (!kept.empty()) MoveBackNow(journal, kept, to);
    SetLastError(error);
    return false;
  }
  bool moved = false;
  {
    rollback::HeldEntry at;
    UniqueFileHandle item = OpenToMove(journal, from, &at);
    moved = item && MoveTo(item.get(), at, to, Target::kAnybodys);
  }
  if (!moved && acrossVolumes && GetLastError() == ERROR_NOT_SAME_DEVICE)
    moved = CopyAcross(journal, from, to);
  if (moved) return true;
  const DWORD error = GetLastError();
  if (!kept.empty()) MoveBackNow(journal, kept, to);
  SetLastError(error);
  return false;
}

bool CopyFileNoted(const std::wstring& from, const std::wstring& to) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (!journal) return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
  if (FolderAt(to)) return false;
  // The system's copy goes by name: the target's folder is held at its place meanwhile, and so is
  // the source's inside the run's folder (what the copy reads is what lies there, never what a
  // link put at a held folder's name since leads to).
  if (!SourceFolderStands(from)) return false;
  std::shared_ptr<const kzbase::HeldFolder> targetFolder;
  if (!HoldFolderFor(to, &targetFolder)) return false;
  std::wstring kept;
  if (StandsAt(to)) {
    kept = KeepItselfAside(journal, to, AttributesAt(to));
    if (kept.empty()) return false;
  } else if (!AppendOne(journal, 'F', {to})) {
    return false;
  }
  if (CopyFileW(from.c_str(), to.c_str(), TRUE)) return true;
  const DWORD error = GetLastError();
  if (!kept.empty()) MoveBackNow(journal, kept, to);
  SetLastError(error);
  return false;
}

namespace {

constexpr DWORD kLinkOrFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

bool IsRealFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The entries of `folder` (names and attributes), read whole before any of them changes. False,
// with the last error, when it cannot be listed.
bool ListFolder(const std::wstring& folder, std::vector<std::pair<std::wstring, DWORD>>& entries) {
  rollback::HeldEntry at;
  if (!rollback::HeldEntryOf(folder, &at)) return false;
  if (at.folder) {
    // Listed through its own handle, opened through the held folder it lies in as itself.
    const kzbase::HeldFolder opened =
        at.folder->OpenFolder(at.name, kzbase::kListingAccess, kzbase::kShareEverything);
    // A folder that is not there is not an empty one: its listing fails, as a search there does.
    std::vector<kzbase::FolderEntry> listed;
    if (!opened) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    if (!opened.Entries(&listed)) return false;
    for (const kzbase::FolderEntry& entry : listed) entries.emplace_back(entry.name, entry.attributes);
    return true;
  }
  WIN32_FIND_DATAW entry;
  UniqueFindHandle found(FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &entry,
                                          FindExSearchNameMatch, nullptr, 0));
  if (!found) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
      entries.emplace_back(entry.cFileName, entry.dwFileAttributes);
  } while (FindNextFileW(found.get(), &entry));
  return true;
}

// Keeps the entry `path` (of `attributes`) aside as itself, through a handle on itself (see
// OpenToMove), so that a link that opens as what it leads to (Wine's) stays where it is, and what
// it leads to with it. The kept name, or empty with the last error.
std::wstring KeepItselfAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                             DWORD attributes) {
  return KeepAside(journal, path, nullptr, attributes);
}

// Keeps the folder `path` aside whole or, when it cannot move whole, each entry in it that can
// (a real folder in it again whole or entry by entry; a file or a link as itself). True when the
// folder moved whole; else the first error goes to `error` and every file or link that stays to
// `stays`. A journal that stops taking notes ends the walk.
bool KeepFolderAside(const std::shared_ptr<Journal>& journal, const std::wstring& path,
                     DWORD attributes, const Stays& stays, DWORD& error) {
  // What the run reached in it holds it, and a held folder does not move.
  LetGoOfMadeFolder(path);
  if (!KeepItselfAside(journal, path, attributes).empty()) return true;
  const DWORD whole = GetLastError();
  if (!error) error = whole;
  if (!journal->Stopped().empty()) return false;
  std::vector<std::pair<std::wstring, DWORD>> entries;
  if (!IsRealFolder(attributes) || !ListFolder(path, entries)) {
    if (stays) stays(path, whole);
    return false;
  }
  std::unordered_set<std::wstring> ours;  // upper case: what the run keeps or writes here already
  for (const auto& [name, kind] : entries) {
    if (rollback_internal::IsRunTemporaryName(name) && ours.empty()) {
      for (const Note& note : journal->GivenNotes())
        if ((note.kind == 'K' || note.kind == 'T') && !note.fields.empty())
          ours.insert(Upper(note.fields[0]));
    }
    const std::wstring entry = path + L"\\" + name;
    // A kept entry of an earlier deletion of this folder is the run's already.
    if (!ours.empty() && ours.count(Upper(entry))) continue;
    if (IsRealFolder(kind)) {
      KeepFolderAside(journal, entry, kind, stays, error);
    } else if (KeepItselfAside(journal, entry, kind).empty()) {
      const DWORD failed = GetLastError();
      if (!journal->Stopped().empty()) return false;
      if (stays) stays(entry, failed);
    }
    if (!journal->Stopped().empty()) return false;
  }
  KZLOG_INFO("[Rollback] the folder %s could not be moved aside whole (%lu): what it held was "
             "moved aside entry by entry", WideToUtf8(path).c_str(),
             static_cast<unsigned long>(whole));
  return false;
}

// `to` is `from` or lies in it (as the shell refuses it), however either is spelled: compared as
// spelled, then as the places they name (a short name, "\\?\", a link on the way).
bool IntoItself(const std::wstring& from, const std::wstring& to) {
  using rollback_internal::SameText;
  using rollback_internal::StartsWithFolder;
  bool into = SameText(from, to) || StartsWithFolder(to, from, nullptr);
  if (!into) {
    const std::wstring source = PlaceOf(from);
    const std::wstring target = PlaceOf(to);
    into = !source.empty() && !target.empty() &&
           (SameText(source, target) || StartsWithFolder(target, source, nullptr));
  }
  if (!into) return false;
  SetLastError(ERROR_INVALID_PARAMETER);
  return true;
}

bool CopyFolderIn(const std::wstring& from, const std::wstring& to, bool forMove);

// Takes back, newest first, the changes noted since the journal held `mark` notes, while the run
// goes on: the files the run made go, the earlier files kept aside come back, the folders it made
// go when empty. Their notes stay, and find nothing left to do: a rollback's undo skips a file or
// kept file that is gone, a commit has nothing of theirs to delete.
void TakeBackSince(const std::shared_ptr<Journal>& journal, size_t mark) {
  // As read back (full paths, as on the disk): each is acted on as the undo acts on it, through a
  // handle on itself.
  const rollback_internal::NoteList notes = journal->Notes();
  for (size_t index = notes.size(); index-- > mark;) {
    const char kind = notes.Kind(index);
    if (kind == 'F' || kind == 'K' || kind == 'D') rollback_internal::TakeBackNote(notes[index]);
  }
}

// The folder `from` onto another volume, at `to` (free, or a folder there it merges into): copied
// there whole first, each folder and file noted as the run's (an earlier file of a folder there
// kept aside), and only then kept aside where it was, whole, by one rename on its own volume. A
// move that stops (a file that cannot be read, a full volume, a link, which cannot move to another
// volume as itself, a source that cannot move aside because a file in it is held) takes back what
// it copied and fails with the source whole. A failed or killed run takes the copy back the same
// way, note by note: at no moment is a file of it only on the other volume.
bool MoveFolderAcross(const std::shared_ptr<Journal>& journal, const std::wstring& from,
                      const std::wstring& to) {
  const size_t mark = journal->NoteCount();
  if (CopyFolderIn(from, to, true)) {
    // The copy read through the folders it holds in `from`: let go, so that it moves whole.
    LetGoOfMadeFolder(from);
    if (!KeepItselfAside(journal, from, AttributesAt(from)).empty()) return true;
  }
  const DWORD error = GetLastError();
  KZLOG_INFO("[Rollback] the folder %s does not move to %s on another volume (%lu): what was "
             "copied there is taken back", WideToUtf8(from).c_str(), WideToUtf8(to).c_str(),
             static_cast<unsigned long>(error));
  TakeBackSince(journal, mark);
  SetLastError(error ? error : ERROR_GEN_FAILURE);
  return false;
}

// Whether `a` and `b` (both there) lie on one volume, as far as their volume paths tell.
bool OnOneVolume(const std::wstring& a, const std::wstring& b) {
  wchar_t volumeA[MAX_PATH + 1] = {};
  wchar_t volumeB[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(a.c_str(), volumeA, MAX_PATH + 1) ||
      !GetVolumePathNameW(b.c_str(), volumeB, MAX_PATH + 1))
    return true;  // the moves say so themselves
  return rollback_internal::SameText(volumeA, volumeB);
}

// Moves the folder `from` to `to`, each step noted: to a free name by one rename; into a folder
// already at `to` on the same volume, entry by entry, the emptied source then deleted (kept); onto
// another volume, when `acrossVolumes`, as MoveFolderAcross moves it (else it fails with
// ERROR_NOT_SAME_DEVICE, as a rename does). A link or junction moves as itself, by a rename
// through a handle on it, to a free name only.
bool MoveFolderIn(const std::shared_ptr<Journal>& journal, const std::wstring& from,
                  const std::wstring& to, bool acrossVolumes) {
  // What the run reached in it (an entry moved before it, in a merge) holds it: let go, so that it
  // can move whole.
  LetGoOfMadeFolder(from);
  const DWORD target = AttributesAt(to);
  if (!IsRealFolder(AttributesAt(from))) {
    // A link or junction moves as itself, by a rename through a handle on it, to a free name only:
    // Wine's rename by name would move what it leads to.
    rollback::HeldEntry at;
    if (!rollback::HeldEntryOf(from, &at)) return false;
    UniqueFileHandle itself = at.folder ? at.folder->Open(at.name, DELETE)
                                        : rollback_internal::OpenItself(from, DELETE);
    if (!itself) return false;
    if (target != INVALID_FILE_ATTRIBUTES) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return false;
    }
    if (journal && !AppendOne(journal, 'M', {to, from})) return false;
    return MoveTo(itself.get(), at, to, Target::kAnybodys);
  }
  if (target == INVALID_FILE_ATTRIBUTES) {
    // Plainly onto another volume: no rename is tried, so that no note of one is left to name a
    // folder that only the copy made.
    if (journal && acrossVolumes && !OnOneVolume(from, ParentOf(to)))
      return MoveFolderAcross(journal, from, to);
    // The move back finds the folder where the note says; one that never moved stays where it is.
    if (journal && !AppendOne(journal, 'M', {to, from})) return false;
    if (journal) {
      rollback::HeldEntry at;
      UniqueFileHandle item = OpenToMove(journal, from, &at);
      if (item && MoveTo(item.get(), at, to, Target::kAnybodys)) return true;
    } else if (MoveFileExW(from.c_str(), to.c_str(), 0)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_SAME_DEVICE || !acrossVolumes || !journal) {
      SetLastError(error);
      return false;
    }
    return MoveFolderAcross(journal, from, to);
  }
  if (!IsRealFolder(target)) {
    // A file, or a link whose target the move would fill.
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  if (journal && !OnOneVolume(from, to)) {
    if (acrossVolumes) return MoveFolderAcross(journal, from, to);
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return false;
  }
  std::vector<std::pair<std::wstring, DWORD>> entries;
  if (!ListFolder(from, entries)) return false;
  for (const auto& [name, kind] : entries) {
    const std::wstring source = from + L"\\" + name;
    const std::wstring destination = to + L"\\" + name;
    // A folder merges in; a link or junction moves as itself, into a free place only.
    const bool moved = (kind & kLinkOrFolder)
                           ? MoveFolderIn(journal, source, destination, acrossVolumes)
                           : MoveFileNoted(source, destination, acrossVolumes);
    if (!moved) {
      const DWORD error = GetLastError();
      KZLOG_INFO("[Rollback] the folder %s stops moving at %s: %lu", WideToUtf8(from).c_str(),
                 WideToUtf8(source).c_str(), static_cast<unsigned long>(error));
      SetLastError(error ? error : ERROR_GEN_FAILURE);
      return false;
    }
  }
  return DeleteFolderKept(from);
}

// Whether `path` is a kept file, temporary or holding folder of the run's own (a K, T or D note
// names it under a name of the run's form): the run's means of a rollback, not what the folder
// holds for the product. `ours` (upper case) is filled from
// the journal once, when a name of the run's form comes up.
bool RunsOwn(const std::wstring& path, std::unordered_set<std::wstring>& ours, bool& looked) {
  if (!rollback_internal::IsRunTemporaryName(rollback_internal::NameOf(path))) return false;
  if (!looked) {
    looked = true;
    if (const std::shared_ptr<Journal> journal = ActiveJournal())
      for (const Note& note : journal->GivenNotes())
        if ((note.kind == 'K' || note.kind == 'T' || note.kind == 'D') && !note.fields.empty())
          ours.insert(Upper(note.fields[0]));
  }
  return ours.count(Upper(path)) != 0;
}

// Copies the folder `from` into `to`. A link or junction in it is not followed: a copy leaves it
// out, with a log line; a move (`forMove`) stops there, as the link cannot move to another volume
// as itself. The run's own kept files and temporaries in it are left out: a copy of one would
// be a file of the run's under a name the run keeps, that no commit deletes (a move to another
// volume keeps the source aside whole, and the kept file with it, until the commit).
bool CopyFolderIn(const std::wstring& from, const std::wstring& to, bool forMove) {
  if (!CreateFolders(to)) return false;
  if (!IsRealFolder(AttributesAt(to))) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  std::vector<std::pair<std::wstring, DWORD>> entries;
  if (!ListFolder(from, entries)) return false;
  std::unordered_set<std::wstring> ours;
  bool looked = false;
  for (const auto& [name, kind] : entries) {
    const std::wstring source = from + L"\\" + name;
    const std::wstring destination = to + L"\\" + name;
    if (RunsOwn(source, ours, looked)) {
      KZLOG_INFO("[Rollback] %s, kept by the run for its rollback, is not copied with %s",
                 WideToUtf8(source).c_str(), WideToUtf8(from).c_str());
      continue;
    }
    if (kind & FILE_ATTRIBUTE_REPARSE_POINT) {
      if (forMove) {
        KZLOG_INFO("[Rollback] the link %s cannot move to another volume as itself",
                   WideToUtf8(source).c_str());
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return false;
      }
      // What a link leads to may be anywhere on the machine, and is not the folder's own.
      KZLOG_INFO("[Rollback] the link %s is not followed by the copy of %s: left out",
                 WideToUtf8(source).c_str(), WideToUtf8(from).c_str());
      continue;
    }
    const bool copied = (kind & FILE_ATTRIBUTE_DIRECTORY) ? CopyFolderIn(source, destination, forMove)
                                                          : CopyFileNoted(source, destination);
    if (!copied) return false;
  }
  return true;
}

}  // namespace

bool DeleteFolderKept(const std::wstring& path, const Stays& stays) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  const DWORD attributes = AttributesAt(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (!journal) {
    rollback_internal::Held held;
    rollback_internal::DeleteTreeUnfollowed(path, &held);
    if (AttributesAt(path) == INVALID_FILE_ATTRIBUTES) return true;
    if (!held.subject.empty() && stays) stays(held.subject, held.error);
    SetLastError(held.error ? held.error : ERROR_DIR_NOT_EMPTY);
    return false;
  }
  // A folder the run made is the script's to delete as any: the run lets go of it first.
  LetGoOfMadeFolder(path);
  DWORD error = 0;
  if (KeepFolderAside(journal, path, attributes, stays, error)) return true;
  SetLastError(error ? error : ERROR_GEN_FAILURE);
  return false;
}

bool MoveFolderNoted(const std::wstring& from, const std::wstring& to, bool acrossVolumes) {
  const std::shared_ptr<Journal> journal = ActiveJournal();
  const ChangeScope change(journal);
  if (!change.Allowed()) return false;
  if (IntoItself(from, to)) return false;
  // The system's rename goes by name: the target's folder is held at its place meanwhile.
  std::shared_ptr<const kzbase::HeldFolder> targetFolder;
  if (!HoldFolderFor(to, &targetFolder)) return false;
  // A folder the run made is the script's to move as any: the run lets go of it first.
  LetGoOfMadeFolder(from);
  return MoveFolderIn(journal, from, to, acrossVolumes);
}

bool CopyFolderNoted(const std::wstring& from, const std::wstring& to) {
  const ChangeScope change(ActiveJournal());
  if (!change.Allowed()) return false;
  // A copy into the folder itself would copy its own copy again, without end.
  if (IntoItself(from, to)) return false;
  return CopyFolderIn(from, to, false);
}

namespace {

// What every registry note starts with: the key as the registry takes it (a trailing separator
// names the key without it), the run's gate held from the note until the change is made, and the
// root's name in a note. Refused: the change must not be made (the run ended, is being rolled
// back or was stopped; last error set). Outside a run the change is made and nothing noted.
class RegistryChange {
 public:
  RegistryChange(HKEY root, const std::wstring& written)
      : key(Trimmed(written)), rootText(RootText(root)), journal(ActiveJournal()), scope_(journal) {}

  // Whether the caller is done before any note, `*answer` being what it returns: the change
  // refused (false), outside a run (true: made, nothing noted), or under a root no note names
  // (false, logged: `what` is not noted).
  bool Settled(const char* what, bool* answer) const {
    if (!scope_.Allowed() || !journal) {
      *answer = scope_.Allowed();
      return true;
    }
    if (!rootText.empty()) return false;
    KZLOG_INFO("[Rollback] not noted, so not done: %s of %s under a root a script does not name",
               what, WideToUtf8(key).c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    *answer = false;
    return true;
  }

  const std::wstring key;
  const std::wstring rootText;
  const std::shared_ptr<Journal> journal;

 private:
  static std::wstring Trimmed(std::wstring key) {
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    return key;
  }

  const ChangeScope scope_;
};

// The owner, group and DACL of the open key `key` as SDDL: what a rollback puts back on the key it
// makes again. False (last error set) when they cannot be read.
bool SecurityText(HKEY key, std::wstring& text) {
  constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  LONG rc = RegGetKeySecurity(key, kParts, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER) {
    SetLastError(static_cast<DWORD>(rc == ERROR_SUCCESS ? ERROR_INVALID_DATA : rc));
    return false;
  }
  std::vector<BYTE> descriptor(size);
  rc = RegGetKeySecurity(key, kParts, descriptor.data(), &size);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  LPWSTR converted = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                           kParts, &converted, nullptr))
    return false;
  const UniqueLocalMemory owned(converted);
  text = converted;
  return true;
}

// Notes every value of `key` and every key below it: the keys in `keys` (parents first, each with
// its security), their values in `values`. False (last error set) when one cannot be read.
bool NoteKeyTree(HKEY root, const std::wstring& rootText, const std::wstring& key,
                 std::vector<Note>& keys, std::vector<Note>& values) {
  UniqueRegKey opened;
  LONG rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, opened.put());
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  std::wstring security;
  if (!SecurityText(opened.get(), security)) return false;
  keys.push_back(Note{'E', {rootText, key, security}});
  DWORD subKeys = 0, longestKey = 0, valueCount = 0, longestName = 0, longestData = 0;
  rc = RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &subKeys, &longestKey, nullptr,
                        &valueCount, &longestName, &longestData, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  std::vector<wchar_t> name(std::max(longestName, longestKey) + 2);
  std::vector<BYTE> data(longestData + 2);
  for (DWORD i = 0; i < valueCount; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueW(opened.get(), i, name.data(), &nameLength, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(rc));
      return false;
    }
    values.push_back(Note{'V', {rootText, key, std::wstring(name.data(), nameLength),
                                std::to_wstring(type),
                                HexOf(data.data(), size)}});
  }
  std::vector<std::wstring> children;
  for (DWORD i = 0; i < subKeys; ++i) {
    DWORD nameLength = static_cast<DWORD>(name.size());
    rc = RegEnumKeyExW(opened.get(), i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      SetLastError(static_cast<DWORD>(rc));
      return false;
    }
    children.push_back(key + L"\\" + std::wstring(name.data(), nameLength));
  }
  opened.reset();
  for (const std::wstring& child : children)
    if (!NoteKeyTree(root, rootText, child, keys, values)) return false;
  return true;
}

}  // namespace

bool BeforeRegistryKeyDelete(HKEY root, const std::wstring& written) {
  const RegistryChange change(root, written);
  if (bool answer; change.Settled("the deletion of a key", &answer)) return answer;
  if (change.key.empty()) {
    KZLOG_INFO("[Rollback] not noted, so not done: the deletion of a hive's root %s",
               WideToUtf8(change.rootText).c_str());
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  UniqueRegKey probe;
  if (RegOpenKeyExW(root, change.key.c_str(), 0, KEY_READ, probe.put()) == ERROR_FILE_NOT_FOUND)
    return true;
  probe.reset();
  std::vector<Note> keys;
  std::vector<Note> notes;
  if (!NoteKeyTree(root, change.rootText, change.key, keys, notes)) {
    KZLOG_INFO("[Rollback] not noted, so not done: the key %s\\%s cannot be read whole: %lu",
               WideToUtf8(change.rootText).c_str(), WideToUtf8(change.key).c_str(),
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  // Undone newest first: the keys are made again, parents first, before their values go back.
  notes.insert(notes.end(), keys.rbegin(), keys.rend());
  return change.journal->Append(notes);
}

bool BeforeRegistryWrite(HKEY root, const std::wstring& written, const std::wstring& name) {
  const RegistryChange change(root, written);
  if (bool answer; change.Settled("a value", &answer)) return answer;
  const std::wstring& key = change.key;
  const std::wstring& rootText = change.rootText;
  const std::shared_ptr<Journal>& journal = change.journal;
  // Whether the value's name is noted or not (a key the write creates is noted alone), what the
  // journal may name is one rule: no control character.
  for (const std::wstring* text : {&key, &name}) {
    if (std::any_of(text->begin(), text->end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; })) {
      KZLOG_INFO("[Rollback] not noted, so not done: a key or value name with a control character "
                 "under %s", WideToUtf8(rootText).c_str());
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  UniqueRegKey opened;
  const LONG rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, opened.put());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    // A key that is there but cannot be read (its DACL keeps the run out) is not the run's to
    // note as made, nor can its value's earlier state be read.
    KZLOG_INFO("[Rollback] not noted, so not done: a value of %s\\%s, which cannot be read: %ld",
               WideToUtf8(rootText).c_str(), WideToUtf8(key).c_str(), rc);
    SetLastError(static_cast<DWORD>(rc));
    return false;
  }
  if (rc != ERROR_SUCCESS) {
    // The write creates the key and any missing key above it: the outermost goes on a rollback.
    // A key of the system the write creates (a fresh profile without its Run key) stays; the value
    // alone goes when the key written is one. Only a key that is not found is missing: one that
    // is there, readable or not, is not the run's.
    std::wstring outermost;
    for (std::wstring at = key; !at.empty(); at = ParentOf(at)) {
      if (at != key) {
        UniqueRegKey probe;
        if (RegOpenKeyExW(root, at.c_str(), 0, KEY_QUERY_VALUE, probe.put()) != ERROR_FILE_NOT_FOUND) break;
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
  return AppendOne(journal, 'V', {rootText, key, name, std::to_wstring(type), HexOf(data.data(), data.size())});
}

}  // namespace rollback
