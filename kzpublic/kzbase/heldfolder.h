// The path-taking doors into the owner of places (place.h), kept for the callers that name a
// folder by its path or hand a raw folder handle over: each forwards to HeldFolder, which holds
// the folder, reads its place once and reaches what lies in it through its handle, one name at a
// time. New code holds a HeldFolder and keeps it.
//
// A place a program with fewer rights may change is judged as it lies on the disk: a folder opened
// at its place is one whose final path (every link followed) is its own path made full, so no link
// or junction stands at its name or on its way.
//
// Stateless; any thread. Failures come back as an empty handle or false with the last error set
// (kNotTheFileItself with its cause in LastNotItself, place.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "place.h"
#include "uniquehandle.h"

namespace kzbase {

// Opens the folder `path` itself (DELETE, listing and attribute reading; sharing reading and writing
// only): a folder, no link or junction, whose final path is its parent's final path and its name.
// Empty, with kNotTheFileItself (fileitself.h) when anything else stands there, or the error of the
// open.
UniqueFileHandle OpenHeldFolder(const std::wstring& path);

// The entries of the folder `folder` (opened with FILE_LIST_DIRECTORY), "." and ".." left out, read
// through that handle. False, with the last error, when they cannot be read.
bool EntriesOfHeldFolder(HANDLE folder, std::vector<FolderEntry>* entries);

// Opens the folder `path` at its place, held (sharing reading and writing only, so that on Windows
// nobody can rename or delete it, nor any folder above it, while the handle is open), with `access`
// (FILE_READ_ATTRIBUTES added): a folder, no link or junction, whose final path is `path` made full
// (short names expanded). Empty with kNotTheFileItself when a link stands at its name or on its way,
// or anything else than a folder stands there; else the error of the open.
UniqueFileHandle OpenFolderAtItsPlace(const std::wstring& path,
                                      DWORD access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES);

// How OpenEntryOfHeldFolder takes its entry: what stands there, or a file or folder it makes new
// (only where nothing stands at the name, a link that leads nowhere included: ERROR_FILE_EXISTS
// or ERROR_ALREADY_EXISTS else).
// kFileItself: the plain file of one name that stands there (a link, a folder or a file of more
// names fails with kNotTheFileItself), or one made new where nothing stands, as
// OpenOrCreateFileItself (fileitself.h) takes a file by its path.
enum class EntryOpen { kExisting, kNewFile, kNewFolder, kFileItself };

// Opens the entry `name` (one name, no separator) of the held folder `folder` through that handle,
// with `access` (FILE_READ_ATTRIBUTES added), sharing `share` (everything by default), a link at
// the name as the link: only what lies in the folder itself, the folder still standing at its own
// final path. Empty with kNotTheFileItself when it lies elsewhere (Wine opens a host link as what
// it leads to), or the error of the open (ERROR_FILE_NOT_FOUND when nothing stands there).
// An entry made new gets `security` (may be null: inherited).
UniqueFileHandle OpenEntryOfHeldFolder(HANDLE folder, const std::wstring& name, DWORD access,
                                       EntryOpen how = EntryOpen::kExisting,
                                       DWORD share = kShareEverything,
                                       PSECURITY_DESCRIPTOR security = nullptr);

// Deletes the entry `name` of the held folder `folder` through a handle on itself
// (DeleteThroughHandle): a file, or a link as the link; a folder stays (kNotTheFileItself). True when
// it went or nothing stood there.
bool DeleteEntryOfHeldFolder(HANDLE folder, const std::wstring& name);

// Opens what stands at `path` as itself at its place: its folder opened at its place and held in
// `folder` (OpenFolderAtItsPlace), the entry through it (OpenEntryOfHeldFolder). The entry may be a
// file of any number of names: moving or deleting one name leaves the others as they are. `path`
// names what an open by it names: without "\\?\" the dots and spaces that end it are dropped.
UniqueFileHandle OpenAtItsPlace(const std::wstring& path, DWORD access, UniqueFileHandle* folder);

// Deletes the file at `path` as itself at its place (OpenAtItsPlace, DeleteThroughHandle): a link or
// junction at its name or on its way, or a folder, is left as it is (kNotTheFileItself), and so is
// what it leads to. True when it went or nothing stood there.
bool DeleteAtItsPlace(const std::wstring& path);

// Removes the folder `path` through a handle on itself at its place (OpenFolderAtItsPlace) when it
// is empty. True when it went or nothing stood there; false, with the last error
// (ERROR_DIR_NOT_EMPTY, kNotTheFileItself, ...), when it stays.
bool RemoveEmptyFolderAtItsPlace(const std::wstring& path);

}  // namespace kzbase
