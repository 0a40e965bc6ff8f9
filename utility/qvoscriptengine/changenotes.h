// The one way a change of an installation run reaches the disk or the registry: every host function
// notes its change here before it makes it (a file written, replaced, made, deleted, moved or
// copied, a folder made, deleted, moved or copied, a registry value or key written or deleted), so that the run's journal names it before it exists and a failed
// or killed run takes it back (rollback.h). Outside a run the functions do their plain work and note
// nothing. Each returns false (last error set) when the journal could not note the change: the change
// must then not be made. Any thread; a note whose change its caller makes after it returns (a
// registry value, a file of the run's program) is made on the script's thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "uniquehandle.h"

namespace rollback {

// Names a caller is about to write itself (full paths): never taken for a temporary or a kept file.
using NameTaken = std::function<bool(const std::wstring& path)>;

// `paths` (files, in any order) are about to be created and do not exist now.
bool NoteNewFiles(const std::vector<std::wstring>& paths);
bool NoteNewFile(const std::wstring& path);
// The file that was planned as new exists after all: it is not the run's to delete.
bool NoteNotNew(const std::wstring& path);
// `folders`, parents before children, are about to be created and do not exist now.
bool NoteNewFolders(const std::vector<std::wstring>& folders);
// Creates `path`'s missing folders, each noted first. False when one cannot be made.
bool CreateFolders(const std::wstring& path);

// A new, empty temporary file beside `path` ("~vh<n>.tmp" in its folder, or the one chosen for it
// ahead), open for writing; its name goes to `temporary`. INVALID_HANDLE_VALUE, with the last error,
// when none can be made.
HANDLE CreateTemporary(const std::wstring& path, const NameTaken& taken, std::wstring* temporary);

// Puts the complete file `replacement` (in the same folder) in the place of `path`. An earlier file
// at `path` is kept aside until the run ends (outside a run it is simply replaced);
// `earlierAttributes`, when valid, are its attributes to put back on a rollback (a replacement
// planned ahead has them noted already). False, with the last error, when nothing changed at `path`.
bool PutInPlace(const std::wstring& path, const std::wstring& replacement, const NameTaken& taken,
                DWORD earlierAttributes = INVALID_FILE_ATTRIBUTES);

// `path` is about to be written over in place: an earlier file there is kept aside (moved to a kept
// name) and a missing one noted as new.
bool BeforeOverwrite(const std::wstring& path);

// `path`, a file an extraction noted as replaced (NoteExtraction), is about to be written anew in
// its place: the earlier file moves to its kept name, so that whatever `path` holds by the time the
// run ends or is killed, a rollback deletes it and puts the earlier file back. Costs one rename,
// where a replacement through a temporary costs two. `opened`, when open, is the earlier file
// open with DELETE access: it moves through it, which spares opening it again by its name; should
// that not do, it is closed and the file moved by its name. Returns the kept name; empty, with the
// last error, when nothing changed at `path` (also outside a run: there is nothing to put it back).
std::wstring KeepForRewrite(const std::wstring& path, const NameTaken& taken,
                            DWORD earlierAttributes, UniqueFileHandle* opened = nullptr);

// Moves the earlier file KeepForRewrite kept at `kept` back to `path`, where its rewrite stopped
// and the new file is gone: through a handle on itself at its place as the run's notes name it,
// never over anything. False, with the last error and a log line, when it stays (also outside a
// run): the run's rollback then puts it back by its note. `vacated`: the new file stood at `path`
// and was deleted as itself just now, so that `path` is a name of the run's own
// (kzbase::MoveToOwnName).
bool MoveKeptBack(const std::wstring& kept, const std::wstring& path, bool vacated = false);

// A program the run starts (the product itself) may write the files `paths` (full paths): those the
// run has not written itself are noted, a missing one as new and one that is there by a copy kept
// until the run ends, so that a rollback puts back what it held.
bool BeforeOthersWrite(const std::vector<std::wstring>& paths);

// Deletes the file `path`. In a run it moves to a kept name beside it, noted first, and goes at
// the commit; a rollback puts it back. A link moves as itself, through a handle on it: one that
// does not open as itself (Wine opens a link made on its host as what it leads to) stays, with
// what it leads to. False, with the last error, when it is still there.
bool DeleteFileKept(const std::wstring& path);

// Moves (renames) the file `from` to `to`, over a file there (never over a folder, or a link to
// one: ERROR_ACCESS_DENIED), to another volume too when `acrossVolumes` (else that fails with
// ERROR_NOT_SAME_DEVICE, as a rename does). In a run the move is noted and an earlier file at `to`
// kept aside first (as itself, as DeleteFileKept keeps a file), so that a rollback moves the file
// back and puts the earlier one in its place; onto another volume the file is copied there first, noted as the run's, and only then kept aside
// where it was, so that it is never only on the other volume before the run ends. False, with the
// last error, when nothing moved.
bool MoveFileNoted(const std::wstring& from, const std::wstring& to, bool acrossVolumes = true);

// Copies the file `from` to `to`, over a file there (never over a folder, or a link to one:
// ERROR_ACCESS_DENIED). In a run the copy is noted as a file the run makes, or an earlier file at
// `to` kept aside first (as itself, as DeleteFileKept keeps a file), so that a rollback deletes the copy and puts the earlier one back. False,
// with the last error, when nothing was copied.
bool CopyFileNoted(const std::wstring& from, const std::wstring& to);

// Told of each entry of a folder that stays where it was (held open, say) and why.
using Stays = std::function<void(const std::wstring& path, DWORD error)>;

// Deletes the folder `path` with everything in it; a link or junction in it, or `path` itself when
// it is one, goes as a link, what it leads to untouched. In a run the folder moves whole to a kept
// name beside it, noted first, and goes at the commit; a rollback puts it back. When it cannot move
// whole (a file in it is held open), every entry that can is kept aside on its own, each noted, and
// `stays` is told each file or link that stays. False, with the last error, when anything of it is
// still there.
bool DeleteFolderKept(const std::wstring& path, const Stays& stays = {});

// Moves the folder `from` to `to`. A free `to` takes it by one rename (noted, so that a rollback
// renames it back); an existing folder `to` on the same volume takes its entries one by one
// (folders made and files moved, each noted), and the emptied `from` is then deleted as
// DeleteFolderKept deletes; False, with the last error, at the first entry that does not move: what
// moved before stays moved, noted. Onto another volume (only when `acrossVolumes`; else
// ERROR_NOT_SAME_DEVICE, as a rename gives) the move is whole or nothing: the folder is copied
// there (its folders and files noted as the run's, into a folder there too), and only then `from`
// is kept aside whole by one rename on its own volume; a move that stops takes back what it copied
// and fails with `from` whole, and a rollback, of a failed or a killed run, leaves nothing of it on
// the other volume.
bool MoveFolderNoted(const std::wstring& from, const std::wstring& to, bool acrossVolumes = true);

// Copies the folder `from` into `to` (made when missing, its folders noted), file by file as
// CopyFileNoted copies. A link or junction in `from` is not followed: it is left out, with a log
// line. False, with the last error, at the first file that is not copied.
bool CopyFolderNoted(const std::wstring& from, const std::wstring& to);

// The key `key` of `root`, with everything below it, is about to be deleted (in the registry view
// the process sees): every key, with its owner, group and DACL, and every value of it is noted so
// that a rollback makes them again as they were. True when there is no such key.
bool BeforeRegistryKeyDelete(HKEY root, const std::wstring& key);

// The value `name` of `root`\`key` is about to be written (in the registry view the process sees):
// its earlier state is noted, or, when the key is missing, the outermost key the write will create.
bool BeforeRegistryWrite(HKEY root, const std::wstring& key, const std::wstring& name);

}  // namespace rollback
