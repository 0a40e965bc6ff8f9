// What the rollback's tests and its fuzz run reach inside it: the flush seam, and the journal's
// reader, which takes nothing on trust: it runs on the bytes alone, without the disk.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace rollback_seams {
// Puts the journal's bytes written so far on the disk: FlushFileBuffers. A note counts as written
// only once this has returned for it.
using FlushFn = BOOL(WINAPI*)(HANDLE journal);
extern FlushFn flushJournal;
}  // namespace rollback_seams

namespace rollback_internal {

// One note of the journal: a kind letter and its fields (see rollback.cpp for the kinds). As read
// back by ReadJournal, every path is full: a file or folder of the product folder joined to the
// folder the journal lies in.
struct Note {
  char kind = 0;
  std::vector<std::wstring> fields;
};

// The folders a run may put shortcuts in (the desktop and the start menu's, the user's and all
// users'), as the shell names them now; those it cannot resolve are left out.
std::vector<std::wstring> ShortcutFolders();

// One line of the journal: `payload` (UTF-8), a tab, the CRC-32 of the payload in eight lower-case
// hexadecimal digits, a line feed.
std::string JournalLine(const std::string& payload);

// The journal's first line, naming `folder` (its final path on disk).
std::string JournalHeader(const std::wstring& folder);

// The notes of a journal's `bytes`, checked whole before anything is done with them: the header
// names `folderOnDisk` (the final path of the folder the journal lies in, compared without case),
// every line carries its own intact CRC, and every note is one a run writes: a file, folder,
// temporary or kept name inside the folder (relative, by the record's path rules; folders made
// above it as parent steps, never up to the drive's root), a shortcut (".lnk", ".url"), its
// temporary or kept name or a folder inside one of `shortcutFolders`, and registry values and keys
// of HKCU or HKLM under Software that are not keys of the system (IsSystemKey). The run's notes end
// at a torn last note (no line intact after it): one that was never flushed, whose change was never
// made. A journal of zeros or none at all holds no note. False, with the reason, when anything else
// is found: then nothing of it may be done.
bool ReadJournal(const std::string& bytes, const std::wstring& folderOnDisk,
                 const std::vector<std::wstring>& shortcutFolders, std::vector<Note>& notes,
                 std::string& why);

// True when `key` (below HKCU or HKLM) is one a journal may not name for `kind`: 'R' (deleted with
// all below it) or 'V' (a value put back). Refused for both: a key outside Software, Software
// itself, a key of the system (listed in the README) and everything below Software\Policies;
// Software\Microsoft\Windows\CurrentVersion\Run and RunOnce only for 'R' (their values are each
// program's own). "Software\Wow6432Node\X" is judged as "Software\X".
bool IsSystemKey(const std::wstring& key, char kind);

}  // namespace rollback_internal
