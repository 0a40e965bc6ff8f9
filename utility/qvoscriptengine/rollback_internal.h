// What the rollback's tests and its fuzz run reach inside it: the write and flush seams, and the journal's
// format (journalformat.h), whose reader takes nothing on trust.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "journalformat.h"

namespace rollback_seams {
// Puts the journal's bytes written so far on the disk: FlushFileBuffers. A note counts as written
// only once this has returned for it.
using FlushFn = BOOL(WINAPI*)(HANDLE journal);
extern FlushFn flushJournal;
// Writes the journal's notes and the zeros of its room: WriteFile. A failure (a full disk, a
// failed write) stops the run as its size limit does.
using WriteFn = BOOL(WINAPI*)(HANDLE journal, LPCVOID bytes, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped);
extern WriteFn writeJournal;
// Deletes a file the run is done with (a kept file or a temporary once it has committed, a file of
// the run when it is taken back) through the handle it was opened as itself with (DELETE access):
// kzbase::DeleteThroughHandle. False, with the last error, when it stays.
using DeleteFn = bool (*)(HANDLE item);
extern DeleteFn deleteFile;
}  // namespace rollback_seams
