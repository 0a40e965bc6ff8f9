// Whether an elevated run may install into a folder that the person's settings named.
//
// The install script takes the folder of an earlier installation from HKCU (the product key's
// InstallPath), which every program the person runs, without elevation, can write. An installer
// that Windows elevated would otherwise write, replace and later let its uninstaller delete files
// wherever that value points: another vendor's folder under Program Files, the Windows folder,
// ProgramData, another person's profile. So such a folder is taken only where it already holds this
// product's installation that only the administrators could have written (its record, read as
// itself, in a folder whose owner and DACL let nobody else change what it holds, below a folder
// that lets nobody else rename or remove it: judged as the run's journals are, journalplace.h), or
// where the person could install without elevation: inside their own profile (not one of the
// folders the path rules guard), or, outside the folders whose insides are the system's, other
// programs' or other persons' (both program files folders, ProgramData, the Windows folder, the
// profiles' folder), a folder the person's own token (the linked one of an elevated token) may fill
// or make. Under Wine, which keeps no owner or DACL, only the places and each object's being itself
// are judged. Every spelling of a folder ("\\?\", short names, case, "..", links on the way) is
// judged by the place it names; the script's default folder too, which the environment and links in
// the profile can send elsewhere as well.
//
// Stateless apart from what the file system and the shell answer; any thread.
#pragma once

#include <windows.h>

#include <string>

namespace installpathsetting_seams {
// Whether the person, without elevation, holds `rights` on the existing folder `path` (its final
// path). Production: AccessCheck of its DACL against the person's token; true where the file
// system keeps no security.
using PersonMayWriteFn = bool (*)(const std::wstring& path, DWORD rights);
extern PersonMayWriteFn personMayWrite;
}  // namespace installpathsetting_seams

namespace installpathsetting {

// Empty when an elevated run may install into `folder`, a folder the person's settings or
// environment named, else why not (for the log). `folder` is the text every later step of the run
// uses, expanded once: a text that a further expansion would change (it still names a variable,
// "%NAME%") is refused, since each expansion of it (the script's, the host functions' of their path
// arguments) would go one step further than the one judged; a '%' that names no variable is a
// character of the name ("Tools 5% and 10%"). Refused too: a device name (CON, COM1, NUL) on its
// way, and a folder too long for the longest name the run writes in it (LongestOwnFolder). Where
// it may, `place` (when given) receives the place judged, as FinalFolderPath gives it.
std::string WhyNotTheirsToName(const std::wstring& folder, std::wstring* place = nullptr);

// Empty when a run, elevated or not, may write in and delete from `folder` (full), a
// place that is no install folder: the settings folder, the log's and the private temporary
// folders' parent, and the person's shell folders (the desktop, the start menu's programs) that
// hold the product's shortcuts. Judged where it leads, every link followed, by the install
// folder's rule: the person's own area is accepted wherever it is redirected (another drive, a
// synced folder, a junctioned profile or desktop); another person's, another vendor's, a system
// folder, a drive's root or the host's whole file system is refused, and so is a device's name on
// its way or a text a further expansion would change. A folder on a network share
// ("\\server\share\...") is the person's only where it is, or lies in, one of their own known
// folders that the shell says is redirected there, not on a share of this machine's own nor an
// administrative one ("C$"), and is judged where the share leads. Where it may,
// `place` (when given) receives the place judged, as FinalFolderPath gives it: the text every later
// step uses, and where the caller holds it.
std::string WhyNotTheirsToWriteIn(const std::wstring& folder, std::wstring* place = nullptr);

// True when expanding `text` once more would change it: it names a variable ("%NAME%") that is set.
bool ExpandsFurther(const std::wstring& text);

// While an instance lives, the judgements above read where the person's profile and the folders
// whose insides are the system's, other programs' or other persons' lie (the shell's answer and
// the final path of each) once, not at each judgement: a run's start judges its temporary,
// settings and journals' folders, and later its install folder and the shortcuts' folders, against
// the same ones. A run holds one from its start to its end, as it holds GuardedFoldersOfRun, so
// that a folder moved meanwhile is seen by the next run; each folder judged is still read where it
// leads at every judgement. Made and ended on one thread; judgements may come from any.
class ReadsOfRun {
 public:
  ReadsOfRun();
  ~ReadsOfRun();
  ReadsOfRun(const ReadsOfRun&) = delete;
  ReadsOfRun& operator=(const ReadsOfRun&) = delete;
};

// The longest install folder the run can use (244 characters): the uninstaller's script,
// "uninstall.luac", is written in it at a path of at most MAX_PATH - 1 characters.
size_t LongestOwnFolder();

}  // namespace installpathsetting
