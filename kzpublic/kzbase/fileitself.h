// Files in folders that a program with fewer rights may write: the temporary folder, the profile,
// the per-user product folder. A program of the person's may put a link, a junction or a second
// name of another file (a hard link) at any name there, and an installer that Windows elevated
// would write, delete or start what it leads to with its own rights. So such a file is either made
// new (nothing may stand at its name, not even a link that leads nowhere: the link is never
// followed) or opened only as itself: an object whose place on disk is its folder's place and its
// own name. Under Wine a link made on the host opens as what it leads to even when the link itself
// is asked for, so the place is read back from the handle (its final path), not taken on trust.
// A link in the folder's own path is followed: only what stands at the file's name is judged.
//
// Stateless; any thread. Failures come back as an empty handle or false with the last error set.
#pragma once

#include <windows.h>

#include <string>

#include "uniquehandle.h"

namespace kzbase {

// The last error for a name at which something else than the file itself stands: a link or
// junction that leads elsewhere, a file with another name too, a folder, a held folder that no
// longer stands at its place. Which of them, LastNotItself (place.h) tells.
constexpr DWORD kNotTheFileItself = ERROR_CANT_ACCESS_FILE;

// Creates `path` as a new file with `access` and `share` (and `attributes`, which may add flags
// such as FILE_FLAG_DELETE_ON_CLOSE). Fails with ERROR_FILE_EXISTS (or ERROR_ALREADY_EXISTS) when
// anything stands at the name, a link that leads nowhere included, which is left as it is.
UniqueFileHandle CreateNewFile(const std::wstring& path, DWORD access, DWORD share,
                               DWORD attributes = FILE_ATTRIBUTE_NORMAL,
                               SECURITY_ATTRIBUTES* security = nullptr);

// Opens the existing file `path` for writing, reading back or starting: only a plain file (no
// folder, no link or junction) of one name (a hard link's other name would see every byte written)
// that lies where its path says. Else empty with kNotTheFileItself (or the error of the open).
UniqueFileHandle OpenFileItself(const std::wstring& path, DWORD access, DWORD share);

// Opens the existing file `path`, or creates it new when nothing stands at its name, as
// OpenFileItself and CreateNewFile do: a name taken by anything but a plain file of its own fails
// with kNotTheFileItself, a link that leads nowhere included.
UniqueFileHandle OpenOrCreateFileItself(const std::wstring& path, DWORD access, DWORD share);

// True when `handle` is a plain file of one name lying at `path` (its folder's final path and its
// name). The check OpenFileItself makes, for a handle opened otherwise (a file made new, then
// handed on).
bool IsFileItself(HANDLE handle, const std::wstring& path);

// Deletes what stands at `path` through a handle on itself: a file (one name of it, when it has
// others), or a link or junction as the link, never what it leads to. Where a link cannot be
// opened as itself (Wine, a host link, one that leads nowhere included) it stays
// (kNotTheFileItself); so does a folder. A read-only bit does not keep it (see
// DeleteThroughHandle). True only when the name is gone, or nothing stood there. For a path no
// held folder reaches: the folder it lies in, links on its way followed, is held and the name
// deleted through it (HeldFolder::Delete, place.h).
bool DeleteFileItself(const std::wstring& path);

// Deletes what `handle` names (open with DELETE access, and FILE_WRITE_ATTRIBUTES for a read-only
// file) once it closes; a folder must be empty by then. A read-only bit does not keep it, and is
// never changed for good: the one name goes past it where Windows allows that, else the bit is
// cleared through the same handle and, for a file with other names (whose bit it is too), set
// back through it once the deletion is marked. The other names keep their bytes and their bit.
// False, with the last error, when it stays.
bool DeleteThroughHandle(HANDLE handle);

// Moves what `handle` names (open with DELETE access) to `target`, never over anything that stands
// there, a link that leads nowhere included. The rename goes through the handle: the object opened
// is what moves, whatever its name leads to meanwhile. With `acrossVolumes`, a file that the rename
// cannot take to `target`'s volume (ERROR_NOT_SAME_DEVICE) is copied there from what is read
// through `handle` (open with GENERIC_READ too) into a file made new at `target`, which is then
// flushed, and only then deleted through `handle`; a copy that cannot be finished is deleted again
// and the file stays. A folder or a link does not cross volumes. False, with the last error, when
// it stays where it was.
bool MoveThroughHandle(HANDLE handle, const std::wstring& target, bool acrossVolumes = false);

// MoveThroughHandle within one volume, to a name that is the caller's own: one it chose in a folder
// it made new for names of its own and holds (a run's holding folder), or the name its own file
// held until it moved or deleted that file through its handle just before. Wine is not asked
// first whether a link that leads nowhere stands there (a file made and deleted again, most of
// what a move costs under Wine): none of the person's stood there, and only one made on the host
// in between could. Windows refuses any name that stands all the same.
bool MoveToOwnName(HANDLE handle, const std::wstring& target);

// Makes the folder `path` and opens it in the same call (`access`, by default DELETE and listing;
// sharing reading and writing only), with `security` (may be null): nothing else can stand at its
// name in between, and while the handle is open nobody can rename or delete the folder. A holder
// that will not delete it asks for no DELETE, so that its own later opens of the folder that do
// not share deletion still succeed. Empty, with the last error, when anything stands at its name
// (ERROR_ALREADY_EXISTS), a link that leads nowhere included, or it cannot be made.
constexpr DWORD kNewFolderAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
UniqueFileHandle CreateNewFolder(const std::wstring& path, PSECURITY_DESCRIPTOR security = nullptr,
                                 DWORD access = kNewFolderAccess);

// True when what `handle` names has the name `expected` on its volume (FileNameInfo's form: the
// path from the volume's root, no drive), compared without case: one query, no look at the mount
// manager that a final path costs.
bool HasNameOnVolume(HANDLE handle, const std::wstring& expected);

// The attributes of what `handle` names and its number of names (hard links), asked of the object
// alone. GetFileInformationByHandle asks its volume too, for the serial number: under Wine a round
// trip to the mount manager, a millisecond and more a file where this takes some microseconds.
// False, with the last error, when either cannot be read.
bool AttributesAndLinksOf(HANDLE handle, DWORD* attributes, DWORD* links);

// The final path of what `handle` names, on the disk (every link and junction on the way
// followed), at any length: "X:\..." or "\\server\share\...", without the "\\?\" that
// GetFinalPathNameByHandleW puts before it. Empty, with the last error, when it cannot be read.
std::wstring FinalPathOfHandle(HANDLE handle);

// `path` made full as GetFullPathNameW makes it ("..", "/" and doubled separators resolved), at any
// length. Empty, with the last error, when it has no full form.
std::wstring FullPathOf(const std::wstring& path);

// The final path of the folder `path` lies in (links on the folder's way followed), as
// FinalPathOfHandle gives it; empty when it cannot be read.
std::wstring FinalPathOfFolderOf(const std::wstring& path);

}  // namespace kzbase
