// What the rollback's tests reach inside it.
#pragma once

#include <windows.h>

namespace rollback_seams {
// Puts the journal's bytes written so far on the disk: FlushFileBuffers. A note counts as written
// only once this has returned for it.
using FlushFn = BOOL(WINAPI*)(HANDLE journal);
extern FlushFn flushJournal;
}  // namespace rollback_seams
