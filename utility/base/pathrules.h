// The one set of rules for folder paths that the installer and the uninstaller share: the single
// spelling of a folder, the comparison of two folders (by spelling, or as they are on disk with
// links followed), inside and above, the form of a path on a drive, device names, which names a
// path part may have, and which folders may hold an installation at all.
//
// Stateless apart from what the file system answers; any thread. Failures come back as empty
// results or false, never as exceptions.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "fileitself.h"
#include "place.h"

// The one spelling of a folder that the installer checks, creates, stores and compares: a full
// path ("." and ".." resolved, "/" turned into "\\", doubled separators folded), the trailing spaces
// and dots of every part trimmed as Windows trims them when it opens the last part, short (8.3) parts
// of the part that exists expanded to their long names, and no trailing separator except after a
// drive ("C:\\"). Empty when `path` is empty, relative to nothing (no drive), or cannot be made full.
std::wstring CanonicalFolderPath(const std::wstring& path);

// True when `a` and `b` name the same folder: their canonical forms are one text as SamePlaceText
// (place.h) compares them. False when either cannot be made canonical.
bool SameFolderPath(const std::wstring& a, const std::wstring& b);

// True when `a` and `b` are one path as text: the one comparison of path text (SamePlaceText,
// place.h). No look at the disk, no other spelling made: see PlaceOf for that.
inline bool SamePathText(const std::wstring& a, const std::wstring& b) { return kzbase::SamePlaceText(a, b); }

// True when `path` is `folder`, a separator and more, compared as SamePathText compares ("C:\"
// ends with its separator already); what follows the separator goes to `rest`. As text only.
bool PathStartsWithFolder(const std::wstring& path, const std::wstring& folder,
                          std::wstring* rest = nullptr);

// True when `path` names something strictly inside `folder`: both made absolute and then compared
// in their canonical spelling (CanonicalFolderPath), without case as SameFolderPath compares;
// "C:\Tools2\a.exe" is not inside "C:\Tools".
bool IsPathInsideFolder(const std::wstring& path, const std::wstring& folder);

// The 64-bit program files folder of a 64-bit Windows, as the folder rules guard it, for a 32-bit
// process too: the shell's answer where it gives one, else the machine's key in the registry's
// 64-bit view (never the environment's ProgramW6432, which the person sets). Empty on a 32-bit
// Windows or when it cannot be read.
std::wstring SixtyFourBitProgramFilesFolder();

// The parent of a full path ("C:\a\b" -> "C:\a", "C:\a" -> "C:\"); empty for a root.
std::wstring ParentFolderPath(const std::wstring& path);

// `path` itself when something of that name exists (a folder or a file), else its nearest parent
// that does; empty when not even the root exists. Where a folder is still to be made, this is the
// folder whose volume will hold it.
std::wstring NearestExistingPath(const std::wstring& path);

// True when the path is a full path on a drive ("X:\..." or "X:/...") and nothing after the drive
// holds a character a Windows file name may not hold (":", "*", "?", """, "<", ">", "|" or a control
// character). "C:\Picked\C:\Users" names a folder "C:", which Windows refuses to create and Wine
// creates.
bool IsDriveFolderPath(const std::wstring& path);

// True when a part of the path is a name Windows keeps for a device (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9, LPT1-9, the last two also with a superscript digit), in any case, alone or before
// an extension or trailing spaces: "C:\pc\aux.txt" opens the AUX device, not a folder.
bool HasReservedDeviceName(const std::wstring& path);

// True when `part` (one name between separators, without them) is a name the installer may create
// and later find again under the same spelling: not empty, no device name (HasReservedDeviceName),
// no character a file name may not hold ("\", "/", ":", "*", "?", """, "<", ">", "|", a control
// character), and neither only dots nor ending in a dot or a space, which Windows trims or refuses.
bool IsValidPathPart(const std::wstring& part);

// True when `relative` names something inside a folder that the installer may create and find
// again: parts separated by "\", each an IsValidPathPart, so no drive, root or parent step anywhere.
// The rule for the record of installed files and for the run's journal alike.
bool IsValidRelativePath(const std::wstring& relative);

// The most folders an installation of `folder` can have made above it: every folder on its path but
// the drive, which no installation makes ("C:\Apps\Varnholt": 1). The bound for the record of
// installed files and for the run's journal alike.
int MostFoldersMadeAbove(std::wstring folder);

// `path` made full ("..", "/" and doubled separators resolved) in the form Windows opens beyond
// MAX_PATH characters ("\\?\C:\..." or "\\?\UNC\server\share\..."). A path already in that form is
// returned as it is.
std::wstring LongPath(const std::wstring& path);

// The one move through a handle (kzbase's, shared by every layer): never over anything, and onto
// another volume only when asked, as a copy of what is read through the handle.
using kzbase::MoveThroughHandle;

// The final path of what a handle names, at any length (kzbase's, shared by every layer).
using kzbase::FinalPathOfHandle;

// The folder as it is on disk: the final path of the nearest existing part of `path` (every link
// and junction on the way followed, as FinalPathOfHandle reports it) followed by the parts
// still to be made; a drive path in canonical spelling, or "\\server\share\..." where a link leads
// to a share. Empty when `path` has no canonical form or the final path cannot be read.
std::wstring FinalFolderPath(const std::wstring& path);

// True when `a` and `b` are the same folder on disk (their final paths are equal without case).
bool SameFolderOnDisk(const std::wstring& a, const std::wstring& b);

// The shell's path of a known folder (a FOLDERID_ value); empty when it cannot be resolved.
std::wstring KnownFolderPath(const GUID& id);

namespace pathrules_seams {
// How the guarded folders (WhyProtectedFolder) are asked of the shell: KnownFolderPath. A test
// answers as a 32-bit process on a 64-bit Windows is answered.
using KnownFolderFn = std::wstring (*)(const GUID& id);
extern KnownFolderFn knownFolderPath;
}  // namespace pathrules_seams

// Empty when `folder` may hold the product's installation (and so may later be emptied by its
// uninstaller), else why not, for the log. Refused, each compared as it is on disk: what has no
// final path; a drive's or share's root; a folder of the system or the user's profile (Windows,
// both program files folders on a 64-bit Windows, whichever build asks, ProgramData, the profile, the desktop, documents, downloads, music,
// pictures, videos, Public, the application data folders, the user's program files, the start
// menu, the temporary folder) or a folder above one; and anything inside the Windows folder or the
// temporary folder, which the system and cleaners empty. One of those folders that cannot be
// resolved refuses every folder, since it could be this one. Reads the shell's known folders, or
// takes them from the GuardedFoldersOfRun that lives; any thread with COM available or not.
std::string WhyProtectedFolder(const std::wstring& folder);

// The place `path` (full, on a drive, "\\?\" before it or not) names, spelled one way however it was
// spelled: the folder holding it as it lies on disk (every short part expanded, links and
// junctions followed, and one drive letter for a folder several letters reach, as
// GetFinalPathNameByHandleW names it) and its last part by its long name. The last part is not
// followed: a link there is a place of its own. Empty when `path` is no full path on a drive or the
// folder holding it cannot be read.
std::wstring PlaceOf(const std::wstring& path);

// Empty when a run may change something at `path` (a file or a folder, full, on a drive, with or
// without "\\?\"), else why not, for the log: the folders WhyProtectedFolder guards and those
// above them, a drive's root, and anything inside the Windows folder are the system's and the
// person's, never a script's own; under Wine, so is everything on a drive that is the host's whole
// file system (whatever its letter). Inside the temporary folder is a place of the run's (a file in
// use is moved aside to a temporary name there). Judged by the place itself (PlaceOf) and by its
// spelling, so that no other spelling of a folder (a short name, another case, "\\?\", another
// drive letter) gets another answer than its long one. Any thread.
std::string WhyProtectedPlace(const std::wstring& path);

// What one reading of a journal learns of the disk while it judges its notes' places
// (WhyNoPlaceOfRun): where each folder lies on disk, which names each folder lists (a short name
// leads to its long one) and, under Wine, which drives map the host's whole file system. Each is
// looked at once for as long as the instance lives, so that a journal's notes cost what their
// folders cost, not a look at the disk each (under Wine some 2 ms a note). A folder changed while
// it lives is judged as it was when first looked at: an instance serves one reading, never a run.
// Made, used and ended on one thread.
class PlaceMemo {
 public:
  PlaceMemo();
  ~PlaceMemo();
  PlaceMemo(const PlaceMemo&) = delete;
  PlaceMemo& operator=(const PlaceMemo&) = delete;

  struct Known;  // the rules' own
  Known& known() { return *known_; }

 private:
  std::unique_ptr<Known> known_;
};

// The one rule for the places a run's journal names, which the run keeps before it notes a change
// and the journal's reader before anything of a journal is done: empty when a run of the product
// folder `folder` (its final path) may make, keep aside, delete or move something at `path`, else
// why not. Inside `folder` is the installation's own; `folder` itself and the folders above it are
// no file's place, but are the run's when it made them (`madeFolder`: a folder the run made, as
// spelled); anywhere else, WhyProtectedPlace. Judged, as it is, by the place and the spelling:
// inside is where the path leads once "..", doubled separators and links on the way are followed
// ("<folder>\..\..\Windows\x" and "<folder>\<a link to the system folder>\x" are not inside).
// With `memo`, what the disk answered for an earlier path of the same reading is taken from it.
std::string WhyNoPlaceOfRun(const std::wstring& path, const std::wstring& folder, bool madeFolder,
                            PlaceMemo* memo = nullptr);

// The folders WhyProtectedFolder guards, asked of the shell and read on disk once for as long as an
// instance lives rather than at every check (under Wine some 15 to 30 ms a time): a run holds
// one from its start to its end, so that a folder changed during the run (a person pointing their
// documents elsewhere) is seen by the next run. While none lives, each check resolves them anew.
// The innermost of nested instances serves; instances are made and ended on one thread, checks may
// come from any.
class GuardedFoldersOfRun {
 public:
  GuardedFoldersOfRun();
  ~GuardedFoldersOfRun();
  GuardedFoldersOfRun(const GuardedFoldersOfRun&) = delete;
  GuardedFoldersOfRun& operator=(const GuardedFoldersOfRun&) = delete;

  // Resolves them now on a thread of its own (joined by the destructor), so that the first check
  // finds them ready while the caller goes on; else the first check resolves them.
  void ResolveAhead();

  // Whether an instance lives (made on any thread): checks then resolve nothing anew.
  static bool AnyLives();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<State> previous_;
  std::thread ahead_;
};

// True when one of the two folders lies strictly inside the other on disk (final paths); the same
// folder does not nest. A move from one folder into the other, or back, is refused: the earlier
// installation's uninstaller would empty the new one's folder, or the new folder its own.
bool FoldersNest(const std::wstring& a, const std::wstring& b);
