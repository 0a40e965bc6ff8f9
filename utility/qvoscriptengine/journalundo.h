// Acting on a journal's notes (journalformat.h): the undo of a run that failed or was killed, newest
// note first, and the finish of one that succeeded (its kept files and temporaries go). The journal's
// life (when it is read, written and deleted) is rollback's (rollback.h); this file owns what is done
// on the disk and in the registry for each note. A file, kept file or folder is deleted, moved or
// given its attributes only through a handle on itself, opened by its one name through the held
// folder it lies in (kzbase::HeldFolder: judged where it leads, no link or junction at its name or
// on its way, held once per undo or finish for all the notes of that folder): without following a
// link, lying where its note says on the disk, and still of its kind; a move names its target by
// the held place of the folder it goes into. One name of a file with others is deleted or moved as
// any file, never given attributes, which are its other names' too; a note whose subject has gone
// or changed is skipped with a log line that says why. Any thread; Finish uses two of its own.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "journalformat.h"
#include "uniquehandle.h"

namespace rollback_internal {

class HeldRunFolder;

// What keeps a journal: the first file held open.
struct Held {
  std::wstring subject;  // the held file
  DWORD error = 0;
  std::string what;      // for the log and the caller's reason
};

// Deletes a file of the run through a handle on itself (OpenNoted); one that is not there is fine.
// A read-only bit does not stop it; one name of a file with others goes as any file, the others
// keeping their bytes and read-only bit. Anything else at its name (a link, a folder, an object
// reached through a link) stays, with a log line, and counts as done; false only
// when the file is held open (the first in `held`). `deleted`, when given, is set when it went.
// `place` is where the file lies on the disk when that is not `path` itself (a journal, whose
// folder the run trusts as it lies on the disk, links followed); a note's subject has none.
bool DeleteOurFile(const std::wstring& path, Held* held = nullptr, bool* deleted = nullptr,
                   const std::wstring& place = {});

// The error OpenItself sets for an object that is not where its path says: a link that opens as
// what it leads to (Wine follows a link made on its host even when asked for the link itself).
constexpr DWORD kNotItself = ERROR_CANT_ACCESS_FILE;
// The error OpenItself sets when the final path of the object opened, or of its folder, cannot be
// read: where it lies is not known, so it is not acted on.
constexpr DWORD kPlaceUnknown = ERROR_CANT_RESOLVE_FILENAME;

// Opens `path` itself with `access` (and FILE_READ_ATTRIBUTES), a link or junction as the link,
// only when the object opened lies at `path` on the disk: its final path is `folderFinal` (the
// final path of `path`'s folder; looked up when empty) and its own name. Else empty, with the
// last error (kNotItself when something else opened, kPlaceUnknown when that cannot be told).
UniqueFileHandle OpenItself(const std::wstring& path, DWORD access, std::wstring folderFinal = {});

// `path` with its folder as that folder lies on the disk (links on the folder's way followed): the
// place at which a file of a folder the run trusts whole (the journals' folders) is judged as
// itself by OpenNoted, so that a profile reached through a junction still lets a run act on its
// own journal. `path` itself when the folder's place cannot be read.
std::wstring PlaceInItsFolder(const std::wstring& path);

// Opens what stands at `path`, a place a note names (or one below it), with `access` (and
// FILE_READ_ATTRIBUTES) to act on it: without following a link at its name (a link or junction
// opens as the link where the system allows it), and only when it is the object at `path` on the
// disk: its final path is `path` itself (or `place`, when given), no link or junction at its name
// or on the way leading elsewhere. A file with other names (hard links) is opened only when
// `links` is given, which gets how many it has: deleting or moving one name harms nothing of the
// others, but a change of its attributes would reach them, and a copy of its bytes would be
// another's file. `attributes` gets its attributes. Else empty, with the last error:
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when nothing stands there, kNotItself or
// kPlaceUnknown with `why` (for the log) when something else stands there or where it lies cannot
// be told, or the open's own error (held open, denied).
// `onVolume`, when given, is the name on its volume (FileNameInfo's form) that the run's held
// folder gives `path` (HeldRunFolder::NameOnVolumeOf), whose folder the caller has found where its
// path says: the object's name on its volume is compared with it, one query where a final path
// costs a look at the mount manager too.
UniqueFileHandle OpenNoted(const std::wstring& path, DWORD access, const char** why = nullptr,
                           DWORD* attributes = nullptr, const std::wstring& place = {},
                           DWORD* links = nullptr, const std::wstring& onVolume = {});

// Deletes `folder` with everything in it, as it lies on the disk: a link or junction in it (or
// `folder` itself, when one) is removed as a link, what it leads to untouched; read-only bits do
// not stop it. One that is not there is fine. False when something is held open (the first in
// `held`); anything else that cannot go is logged and passed over. Each entry is deleted through
// a handle on itself (OpenItself): a link that cannot be opened as itself stays.
bool DeleteTreeUnfollowed(const std::wstring& folder, Held* held = nullptr);

// The folders a journal's notes name for removal once emptied (those the run made, the holding
// folders of its kept files), each once, without holding their paths: a note's folder is made
// whole again when its turn comes, so that a journal of many folders of a long path takes memory
// in proportion to the journal, not to its paths.
class MadeFolders {
 public:
  explicit MadeFolders(const NoteList& notes) : notes_(&notes) {}
  // `folder` is the first field of the note at `index` or, when `holding`, the holding folder of
  // its kept file.
  void Add(const std::wstring& folder, size_t index, bool holding);
  // Removes them deepest first, each when empty (RemoveEmptyFolders), but for those `keep` says
  // stay.
  void Remove(const std::function<bool(const std::wstring&)>& keep = {});
  // Removes, deepest first and each when empty, those of the folders added so far (not holding
  // ones) that are `place` or lie in it: what the run made at a name an earlier object of the
  // person's goes back to. They stay added, for Remove.
  void RemoveAt(const std::wstring& place);

 private:
  struct Ref {
    unsigned long long key;  // the path's, the same for every spelling of it in another case
    unsigned length;
    unsigned index;
    bool holding;
  };
  const NoteList* notes_;  // not owned
  std::vector<Ref> folders_;
};

// Undoes `notes` newest first. The folders the run made are collected, to be removed once the
// journal is gone. `unused` (upper case) are temporaries and kept names chosen ahead that the run
// never took: nothing to look for. False when a file could not be put back because it is held open
// (the first in `held`); every other note is undone or skipped. `runFolder`, when given, is the
// run's folder, held through the undo (not owned); the undo holds each folder it acts in itself.
bool Undo(const NoteList& notes, MadeFolders* madeFolders,
          const std::unordered_set<std::wstring>& unused, Held* held,
          const HeldRunFolder* runFolder = nullptr);

// Takes back one note while its run goes on (a step of the run that stopped half-way): a file the
// run made (F) goes, an earlier file it kept (K) comes back in its place, a folder it made (D) goes
// when empty; each as Undo acts on it (`note` as read back: its paths full, as on the disk). Other
// kinds are left. What cannot be done is logged and left.
void TakeBackNote(const Note& note);

// Deepest first; a folder that holds anything is not the run's alone and stays, and so does one
// reached through a link or that is a link or junction itself.
void RemoveEmptyFolders(std::vector<std::wstring> folders);

// After a success: the kept earlier files and the temporaries go, but for `skip` (upper case: names
// chosen ahead that the run never made, temporaries it has put in place). Each is looked for where
// the run's own later notes put it: a folder that held it renamed or moved (M), or kept aside whole
// (a K of a folder, which goes with all it holds). The log counts what went; one that stays is
// named with the reason. False when one is held open (the first in `held`): it stays named in the
// journal.
bool Finish(const NoteList& notes, Held* held = nullptr,
            const std::unordered_set<std::wstring>& skip = {});

}  // namespace rollback_internal
