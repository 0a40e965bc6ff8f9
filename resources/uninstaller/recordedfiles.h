// Removing the files an installation recorded (installrecord.h) from its product folder, for
// Uninstall.exe. Only recorded files are deleted; a folder goes only when it is left empty, deepest
// first. Nothing outside the folder is deleted or moved, whatever links lie inside it: the folder
// is held as its spelling leads, each folder inside it is held once for all its files, opened
// through its parent's handle as itself (kzbase::HeldFolder: a link or junction at its name is
// never entered), and each file is opened through its folder's handle by its one name, a link at
// the name as the link; whatever lies elsewhere (a link, a file or folder reached through one)
// stays. What is deleted or moved is the very object opened, through the handle that opened it.
// Wine follows a Unix symbolic link even when asked not to, so there such a link stays where a
// Windows link would go as a link; its target is never touched. A file another program
// holds open, even one it lets be deleted (such a file would only be marked and stay until that
// program lets go), is moved into the run's private folder under %TEMP% when Windows allows it
// (same volume); otherwise it stays and is reported. Every path that stays is written to the log with
// the reason. Called from one thread at a time; RemoveRecordedFiles spreads its deletions over
// threads of its own and returns once they have ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct RemovalOutcome {
  std::vector<std::wstring> left;  // recorded files still in the folder, each "<path> (<reason>)"
  int movedAside = 0;              // held files moved into the private folder
};

// Deletes each file of `relativePaths` in `folder`, adding to `outcome`. A file that cannot be
// deleted is moved into the folder `aside` gives (asked only then; none when `aside` is empty or
// gives an empty path).
void RemoveRecordedFiles(const std::wstring& folder, const std::vector<std::wstring>& relativePaths,
                         const std::function<std::wstring()>& aside, RemovalOutcome& outcome);

// Removes the folders of `relativePaths` inside `folder`, and the folders `madeFolders` (relative)
// the installation made there, that are now empty, deepest first; not `folder` itself.
void RemoveEmptySubfolders(const std::wstring& folder,
                           const std::vector<std::wstring>& relativePaths,
                           const std::vector<std::wstring>& madeFolders = {});

// Removes `folder` when empty, else logs every file and folder that stayed in it (the person's),
// listed through its handle and the handles of the folders in it, never through a link. Once
// `folder` is gone, the `parentsMade` folders above it that the installation made go too, nearest
// first, each only when empty and only while `mayRemoveParent` allows it. Each folder removed here
// is opened as itself through its parent, held as its spelling leads, and deleted through the
// handle that opened it: a link or junction at its name stays, and so does what it leads to.
void RemoveFolderAndLogTheRest(const std::wstring& folder, int parentsMade,
                               const std::function<bool(const std::wstring&)>& mayRemoveParent);

// Removes the `parentsMade` folders above `folder` (which is gone) that the installation made,
// nearest first, each only when empty and only while `mayRemoveParent` allows it.
void RemoveParentsMade(const std::wstring& folder, int parentsMade,
                       const std::function<bool(const std::wstring&)>& mayRemoveParent);

// Removes the folder `path` when it is empty and is itself a folder in its place (opened as itself
// through its parent, as RemoveFolderAndLogTheRest opens it). True when nothing stands at its name
// any more; a folder that stays is logged.
bool RemoveFolderIfEmpty(const std::wstring& path);
