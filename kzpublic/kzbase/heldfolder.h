// A folder in a place that a program with fewer rights may write (%TEMP%, the folder above the
// product folder), emptied and removed by a later run: opened as itself and held while what it
// holds is deleted, so that a link or junction at its name is never entered and nobody can rename
// it or put another folder in its place meanwhile. Its entries are read through the same handle:
// a second open of the folder by name (FindFirstFileW's) would not share the deletion it holds.
//
// Stateless; any thread. Failures come back as an empty handle or false with the last error set.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

namespace kzbase {

// Opens the folder `path` itself (DELETE, listing and attribute reading; sharing reading and writing
// only): a folder, no link or junction, whose final path is its parent's final path and its name.
// Empty, with kNotTheFileItself (fileitself.h) when anything else stands there, or the error of the
// open.
UniqueFileHandle OpenHeldFolder(const std::wstring& path);

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
};

// The entries of the folder `folder` (opened with FILE_LIST_DIRECTORY), "." and ".." left out, read
// through that handle. False, with the last error, when they cannot be read.
bool EntriesOfHeldFolder(HANDLE folder, std::vector<FolderEntry>* entries);

}  // namespace kzbase
