// Removing the files an installation recorded (installrecord.h) from its product folder, for
// Uninstall.exe. Only recorded files are deleted; a folder goes only when it is left empty, deepest
// first; a file under a folder the person replaced by a link is never reached through the link.
// A file another program holds open is moved into the run's private folder under %TEMP% when
// Windows allows it (same volume); otherwise it stays and is reported. Every path that stays is
// written to the log with the reason. Main thread only.
#pragma once

#include <string>
#include <vector>

struct RemovalOutcome {
  std::vector<std::wstring> left;  // recorded files still in the folder, each "<path> (<reason>)"
  int movedAside = 0;              // held files moved into the private folder
};

// Deletes (or moves aside into `aside`, when not empty) each file of `relativePaths` in `folder`,
// adding to `outcome`.
void RemoveRecordedFiles(const std::wstring& folder, const std::vector<std::wstring>& relativePaths,
                         const std::wstring& aside, RemovalOutcome& outcome);

// Removes the folders of `relativePaths` that are now empty, deepest first, then `folder` itself
// when empty; then logs every file and folder that stayed in `folder` (the person's).
void RemoveEmptyFoldersAndLogTheRest(const std::wstring& folder,
                                     const std::vector<std::wstring>& relativePaths);
