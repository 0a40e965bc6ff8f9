// SHA-256 digests of files, for deciding whether a file is the one somebody named ahead (a library
// the build accepts). The digest is taken through a handle the caller opened, so the caller decides
// what may happen to the file between the check and its use (see OpenFileDenyingChange).
// Stateless; any thread.
#pragma once

#include <windows.h>

#include <string>

#include "uniquehandle.h"

namespace kzbase {

// Opens an existing file for reading such that, while the handle stays open, nobody can write
// to it, truncate it, delete it or rename it: the open asks no write or delete sharing of others,
// and fails with ERROR_SHARING_VIOLATION when somebody already holds the file for writing or
// deleting. Readers (and the loader mapping it as an image) may still open it. Empty on failure
// with the last error set.
UniqueFileHandle OpenFileDenyingChange(const std::wstring& path);

// The SHA-256 of every byte read through `file` from offset 0 to its end, as 64 lower-case hex
// digits. Empty on failure with the last error set (a Win32 error, or the BCrypt status turned
// into one).
std::string Sha256OfFile(HANDLE file);

}  // namespace kzbase
