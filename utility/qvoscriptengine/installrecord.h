// The record of what an installation wrote into its product folder, and the private folders an
// uninstall parks files in. The install script writes the record (Lua_WriteInstallRecord) once the
// product, its uninstall script and its uninstaller are in place; Uninstall.exe reads it and
// removes those files and nothing else, so whatever a person put into the folder stays.
//
// The record is a UTF-8 text file in the product folder: a header line, then one path relative to
// the folder per line (CRLF). The folders the installation made above the product folder (the
// person picked "C:\Apps\Varnholt" where there was no "C:\Apps") are lines of parent steps only:
// "..", "..\.." and so on, one per folder made. It is written beside itself and then moved over the
// old one, so a failed write leaves the earlier record whole. Any line the writer would not write
// (a path a folder could not hold, a device name, a header not exactly the header) makes the whole
// record unreadable: an uninstall then removes nothing rather than guess; so do more parent steps
// than the folder has folders above it below its drive.
//
// The folders the installation made inside the product folder that no recorded file names (an empty
// folder the script made, Lua_CreateDirectory) are lines of their own, ending in "\": "data\cache\".
// An uninstall removes them, deepest first, once they are empty; a folder the person made is in no
// line and stays. A record without such lines, as earlier versions wrote it, reads as before.
//
// A file that is held open cannot be deleted, but a standard user may still move it within its
// volume: the uninstaller moves such files into a new folder of its own under %TEMP%
// ("Varnholt-Uninstall-*"), and a later uninstall or install run empties and removes those folders
// once nothing holds their files. The uninstaller's working copy lies beside them
// ("Varnholt-Uninstall-*.exe") and goes by itself when it ends; one that stays (its file could not
// be opened to go so) is deleted by a later run too. On another volume than %TEMP% the uninstaller's
// running file moves beside the product folder instead ("Varnholt-Uninstall-<pid>.exe" in the
// folder's parent); one an uninstall ended in its last moments left there is deleted by the next
// install or uninstall of that folder once its process has gone. Nothing else is touched later.
//
// The folders the installation made above the product folder are named only by the record, which
// goes before the folder does: an uninstall ended after it went would leave them empty, and the
// next installation would find them standing and not count them as made. So before its last steps
// an uninstall notes them under %TEMP% (the user's own folder, which no other account writes):
// "Varnholt-Uninstall-parents-<key>.txt" for that product folder, each folder by its identity on
// disk and its final path. The next installation or uninstall of that folder reads the note and
// acts only on a folder that is still the one noted, at its place, not a link, and not protected;
// the uninstall forgets the note once those folders have had their turn.
//
// Stateless free functions; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

struct lua_State;

namespace installrecord {

// The record's file name in the product folder.
constexpr wchar_t kRecordName[] = L"uninstall.files";

// True when `relative` may stand in a record: parts separated by "\", each a name the installer may
// create and find again (IsValidPathPart: no device name, no character a file name may not hold,
// not only dots nor ending in a dot or a space), so no drive, root or parent step anywhere.
bool IsRecordablePath(const std::wstring& relative);

// Reads the record of `folder`: the recorded files into `paths`, how many folders above `folder`
// the installation made into `parentsMade`, and, when `folders` is given, the folders it made
// inside `folder` (relative, without the final "\"). False, with the reason in `why`, when it is
// missing, cannot be read or holds anything but what WriteRecord writes.
bool ReadRecord(const std::wstring& folder, std::vector<std::wstring>& paths, int& parentsMade,
                std::string& why, std::vector<std::wstring>* folders = nullptr);

// ReadRecord on the record's bytes, already read from `folder`'s record.
bool ParseRecord(const std::string& bytes, const std::wstring& folder,
                 std::vector<std::wstring>& paths, int& parentsMade, std::string& why,
                 std::vector<std::wstring>* folders = nullptr);

// Writes the record of `folder`: the paths of its earlier record (when it has a readable one), then
// those of `paths` not yet listed (compared without case), then the record's own name; the folders
// above it that either installation made (`parentsMade` now); and the folders inside it either made
// (the earlier record's and `madeFolders`, relative). Every entry of `paths` and `madeFolders` must
// be recordable. False, with the reason in `why`, when nothing was replaced.
bool WriteRecord(const std::wstring& folder, const std::vector<std::wstring>& paths,
                 int parentsMade, std::string& why,
                 const std::vector<std::wstring>& madeFolders = {});

// Notes that the script made the folder `path` (full) in this process (Lua_CreateDirectory and the
// host functions that make a file's missing folders): the record of a product folder it lies in
// lists it (Lua_WriteInstallRecord). Main thread.
void NoteFolderMadeByScript(const std::wstring& path);

// The folders noted so that lie inside `folder`, relative to it.
std::vector<std::wstring> FoldersMadeByScriptInside(const std::wstring& folder);

// Creates a new, empty private folder under %TEMP% for files an uninstall moves out of the product
// folder and returns its path, the folder held in `held` (kzbase::CreateNewFolder: nobody can
// rename or delete it while the handle is open); empty when none can be made.
std::wstring CreateAsideFolder(UniqueFileHandle* held);

// Copies every byte of `from` into `to`, a file made new (kzbase::CreateNewFile): whatever stood at
// its name beforehand (a link another program put there, leading anywhere) fails the copy with
// ERROR_FILE_EXISTS and is neither followed nor written. `from` is read only as itself (a plain
// file of one name at its place, kzbase::OpenFileItself), else kNotTheFileItself. A copy cut short
// goes. False, with the last error, when no copy was made.
bool CopyIntoNewFile(const std::wstring& from, const std::wstring& to);

// Copies `program` under %TEMP% as a new file "Varnholt-Uninstall-<pid>-<n>.exe" (CopyIntoNewFile,
// the next <n> where anything stands) and returns its path; empty when it cannot be made
// (GetLastError says why).
std::wstring CopyIntoTemp(const std::wstring& program);

// Empties and removes the private folders earlier uninstalls left under %TEMP%, and deletes their
// working copies left there: files still held stay (with their folder) for the next run, and so
// does all of an uninstall that still runs (the process its name carries). Returns how many
// folders and copies were removed.
int RemoveLeftoverAsideFolders();

// Where an uninstall moves the uninstaller's running file `launcherPid` runs from out of
// `productFolder` when %TEMP% lies on another volume: "Varnholt-Uninstall-<launcherPid>.exe" in the
// folder's parent, on the folder's volume.
std::wstring LauncherBesidePath(const std::wstring& productFolder, DWORD launcherPid);

// Deletes the files of exactly that name beside `productFolder` whose process has gone, which an
// uninstall ended after it moved one there left; a file of that name whose process id still runs
// stays, and so does anything else. Returns how many were deleted.
int RemoveLeftoverLaunchersBeside(const std::wstring& productFolder);

// Notes that the nearest `parentsMade` folders above `productFolder` (which stand) were made by its
// installation, replacing an earlier note of that folder. False (logged) when it cannot be written.
bool NoteParentsMade(const std::wstring& productFolder, int parentsMade);

// How many of the folders nearest above `productFolder` its note names and still are the folders
// noted (the same folder, at its place on disk, not a link, not protected); 0 without a note.
int ParentsNotedFor(const std::wstring& productFolder);

// For an installation into `productFolder`, before it counts the folders it makes above it: the
// noted folders that are left empty go (the run makes them again, and so counts them as made), and
// the count of noted levels nearest first, gone or still the folders noted, is returned for the
// installation to count as made. The note is forgotten once none of its folders stands.
int TakeParentsNotedFor(const std::wstring& productFolder);

// Deletes the note of `productFolder`, once its folders have had their turn.
void ForgetParentsNoted(const std::wstring& productFolder);

}  // namespace installrecord

namespace qvose {
// Lua_WriteInstallRecord(folder, files [, parentsMade]): records `files` (a table of full paths
// inside `folder`, as the extraction reports them, or paths relative to it) as written by the
// installation of `folder`, and that it made the `parentsMade` folders just above `folder` (0 when
// not given), keeping what its earlier record listed. Returns true once the record is in place,
// else false.
int Lua_WriteInstallRecord(lua_State* L);
}  // namespace qvose
