// The one call of ntdll's NtCreateFile in the base library, for what the Win32 calls cannot ask:
// a folder made and opened in one step, or an entry looked up relative to a folder handle (so that
// a folder above it swapped for a link meanwhile does not lead the lookup elsewhere).
//
// Stateless; any thread.
#pragma once

#include <windows.h>

#include <string>

#include "uniquehandle.h"

namespace kzbase_internal {

constexpr ULONG kFileOpen = 1;                       // FILE_OPEN: only what stands
constexpr ULONG kFileCreate = 2;                     // FILE_CREATE: only where nothing stands
constexpr ULONG kFileDirectoryFile = 0x1;            // FILE_DIRECTORY_FILE
constexpr ULONG kFileSynchronousIoNonAlert = 0x20;   // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kFileNonDirectoryFile = 0x40;        // FILE_NON_DIRECTORY_FILE
constexpr ULONG kFileDeleteOnClose = 0x1000;         // FILE_DELETE_ON_CLOSE
constexpr ULONG kFileOpenReparsePoint = 0x00200000;  // FILE_OPEN_REPARSE_POINT

// NtCreateFile of `name` (relative to `root` when given, else an NT path such as "\??\C:\..."),
// case-insensitive, with synchronous access added. Empty, with the Win32 error as the last error,
// when it fails.
UniqueFileHandle NtCreate(HANDLE root, const std::wstring& name, ACCESS_MASK access,
                          ULONG fileAttributes, ULONG share, ULONG disposition, ULONG options,
                          PSECURITY_DESCRIPTOR security = nullptr);

}  // namespace kzbase_internal
