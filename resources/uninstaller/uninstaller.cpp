// Uninstall.exe: the product's uninstaller, our stand-in for the maker's, built on the installer's
// engine. The installation puts it in the product folder and names it in the Uninstall entry
// ("UninstallString"; "QuietUninstallString" adds the quiet switch /S). It removes the installation
// of the folder it was started from, and of it only what the installation wrote. Started there, it
// hands the work to a copy of itself under %TEMP% and ends with the outcome the copy tells it
// (workingcopy.h). At its first moment it claims the product (installexclusion.h): it refuses while
// another uninstall runs or an installer installs into the folder, and an installer that starts
// from then on waits for the uninstall to end; the copy keeps the claim it is handed until its
// work is done. The copy, the working copy below, does the rest:
//  1. it makes sure that folder is an installation (the uninstall script and the record of
//     installed files lie in it, and the record reads whole) and none the installer refuses
//     either (WhyProtectedFolder: a drive root, a folder of the system or the user's profile or
//     one above it, anything inside the Windows or temporary folder), compared as they are on
//     disk, links followed; a protected folder that cannot be resolved refuses the run. The folder
//     rules come before the journal of an installation run killed there is read and finished
//     (rollback::Recover), and that comes before anything of the uninstaller's own moves;
//  2. it asks one question in the UI language, unless run with /S;
//  3. it runs the uninstall script beside it ("uninstall.luac", read before anything is removed)
//     through the install manager's events, which end every process running from the folder but
//     the uninstaller; the product's recorded files and the folders they leave empty go before
//     QVOSE_OnInstall, whose shortcuts, keys and Uninstall entry go only once they are gone. A
//     file held open (even with leave to delete it) is moved into a private folder under %TEMP%
//     (same volume); one that can be neither deleted nor moved stays, and so does everything the
//     next attempt needs;
//  4. once the entry has gone only the uninstaller's own files are left, and they go in
//     milliseconds. On the volume of %TEMP% the launcher's running file was swapped for a copy of
//     it before anything was removed (RemoveTheUninstallersOwn): the folder, holding only the
//     uninstaller's own files, moves out of its place whole, in one step, into a private folder
//     under %TEMP%; then the folders above it the installation made go when empty (noted under
//     %TEMP% before the events, since the record that names them goes first: an uninstall ended
//     in between leaves them to the next installation or uninstall, installrecord.h). On another
//     volume the record goes, the launcher's file moves beside the folder on its volume, the
//     script goes, and the folder goes before the launcher is told; that file and the folders
//     above go once the launcher has ended (or, should this process be ended first, with the next
//     installation or uninstall of the folder). The person's files stay,
//     each named in the log, and keep the folder. An uninstall ended at any moment before leaves
//     an uninstaller that starts and, until the entry goes, an entry naming it; run again, it
//     finishes;
//  5. it tells the launcher an exit code that says what happened (kUninstall* below), removes what
//     it moved out, and only then, without /S, tells the person how it ended (unless they
//     answered No).
// Logs go to the installer's daily log. Everything runs on the main thread, but the deletions of
// the recorded files, which RemoveRecordedFiles spreads over threads of its own. Before any static
// initialiser runs, the DLL search is restricted to the system folder (cmake/delayload_helper.cpp).
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include "hostapi.h"
#include "hostfunctions_registry_files.h"
#include "journalplace.h"
#include "installexclusion.h"
#include "installmgr.h"
#include "installpathsetting.h"
#include "fileitself.h"
#include "earlierruns.h"
#include "place.h"
#include "installrecord.h"
#include "rollback.h"
#include "kzbaselog.h"
#include "language.h"
#include "pathrules.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "recordedfiles.h"
#include "runplaces.h"
#include "safeload.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "uniquehandle.h"
#include "workingcopy.h"

namespace {

// What a calling program (Apps & features, a package manager) learns from Uninstall.exe.
enum UninstallExitCode : int {
  kUninstallRemoved = 0,      // the installed files, the product's keys, the Uninstall entry and
                              // shortcuts are gone (the person's files stay)
  kUninstallDeclined = 1,     // the person answered No: nothing was changed
  kUninstallFailed = 2,       // not an installation, another uninstall or an installer into this
                              // folder runs, or something stayed
  kUninstallScriptError = 3,  // the engine's code for a script that fails or does not load
  kUninstallCopyEnded = 5,    // the working copy ended without telling the outcome (ended from
                              // outside, crashed): what it had not removed stays, run it again
  kUninstallRestartNeeded = 3010,  // removed, but files held open were moved into the private
                                   // folder under %TEMP%: a later run deletes them
};

// The uninstall script the installation writes beside the product, and the uninstaller.
constexpr wchar_t kScriptFile[] = L"uninstall.luac";
constexpr wchar_t kUninstallerFile[] = L"Uninstall.exe";

// How long the uninstaller's own file is tried once the launcher has ended (a scanner may open a
// file that a process has just let go of).
constexpr int kDeleteAttempts = 50;
constexpr DWORD kDeleteRetryMs = 100;

// The question, in the UI language (Simplified Chinese, Traditional Chinese, English); %ls is the
// product's name.
constexpr const wchar_t* kQuestion[] = {
    L"确定要卸载 %ls 吗？程序文件夹、快捷方式和注册表项都将被删除。",
    L"確定要解除安裝 %ls 嗎？程式資料夾、捷徑和登錄項目都將被刪除。",
    L"Do you want to uninstall %ls? Its program folder, shortcuts and registry entries will be "
    L"removed."};
constexpr const wchar_t* kCaption[] = {L"%ls 卸载", L"%ls 解除安裝", L"%ls Uninstall"};

// What a person who started the uninstall learns at its end (not with /S: the exit code tells a
// calling program). The log's path follows the failure text.
constexpr const wchar_t* kRemoved[] = {L"%ls 已卸载。", L"%ls 已解除安裝。", L"%ls was uninstalled."};
constexpr const wchar_t* kRemovedFilesInUse[] = {
    L"%ls 已卸载。部分文件正在使用中，将在下次安装或卸载时删除。",
    L"%ls 已解除安裝。部分檔案正在使用中，將在下次安裝或解除安裝時刪除。",
    L"%ls was uninstalled. Some of its files were in use; they are deleted by the next installation "
    L"or uninstall."};
constexpr const wchar_t* kNotRemoved[] = {
    L"%ls 未能完全卸载，您的文件都保留着。保留的内容及原因已写入日志：",
    L"%ls 未能完全解除安裝，您的檔案都保留著。保留的內容及原因已寫入記錄檔：",
    L"%ls could not be uninstalled completely; your files are kept. What stayed, and why, is "
    L"written in the log:"};

// Why nothing was removed while Setup installs into the folder.
constexpr const wchar_t* kInstallerRuns[] = {
    L"%ls 安装程序正在安装到此文件夹，未卸载任何内容。请在安装程序结束后再卸载。",
    L"%ls 安裝程式正在安裝到此資料夾，未解除安裝任何內容。請在安裝程式結束後再解除安裝。",
    L"%ls Setup is installing into this folder; nothing was uninstalled. Uninstall it once Setup "
    L"has ended."};

// The name the question and the outcome use when the carried script could not say it.
constexpr wchar_t kProductFallback[] = L"Varnholt";

std::wstring Format(const wchar_t* format, const std::wstring& value) {
  wchar_t text[512];
  swprintf(text, 512, format, value.c_str());
  return text;
}

std::wstring ParentFolder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool HasQuietSwitch() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  bool quiet = false;
  for (int i = 1; i < count; ++i)
    if (_wcsicmp(arguments[i], L"/S") == 0) quiet = true;
  LocalFree(arguments);
  return quiet;
}

// Empty when `folder` (canonical) is one an installation may hold, else why not. Checked before
// anything in it is read, its journal included.
std::string WhyRefusedFolder(const std::wstring& folder) {
  if (folder.empty()) return "not a folder on a drive";
  if (PathIsRootW(folder.c_str())) return "a drive's root";
  // Compared as it is on disk: a link to a protected folder is that folder.
  return WhyProtectedFolder(folder);
}

// The attributes of what stands at `name` in `folder`, opened as itself through the folder held as
// its spelling leads (as the removal of the recorded files holds it); INVALID_FILE_ATTRIBUTES when
// nothing stands there or it cannot be opened.
DWORD AttributesIn(const std::wstring& folder, const std::wstring& name) {
  const kzbase::HeldFolder held = kzbase::HeldFolder::Followed(LongPath(folder));
  const UniqueFileHandle entry = held ? held.Open(name, FILE_READ_ATTRIBUTES) : UniqueFileHandle();
  DWORD attributes = 0;
  if (!entry || !kzbase::AttributesAndLinksOf(entry.get(), &attributes, nullptr))
    return INVALID_FILE_ATTRIBUTES;
  return attributes;
}

bool StandsIn(const std::wstring& folder, const std::wstring& name) {
  return AttributesIn(folder, name) != INVALID_FILE_ATTRIBUTES;
}

// Empty when `folder` (canonical, not refused) may be removed, else why not; `recorded`,
// `parentsMade` and `madeFolders` (when given) receive the record.
std::string WhyNotAnInstallation(const std::wstring& folder, std::vector<std::wstring>& recorded,
                                 int& parentsMade,
                                 std::vector<std::wstring>* madeFolders = nullptr) {
  const DWORD attributes = AttributesIn(folder, kScriptFile);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "no uninstall script in it";
  std::string why;
  if (!installrecord::ReadRecord(folder, recorded, parentsMade, why, madeFolders))
    return "no readable record of the installed files (" + why + "); nothing was removed";
  return {};
}

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void SetGlobalText(const char* name, const std::wstring& value) {
  lua_State* L = QVOScriptEngine::GetInstance().GetLuaState();
  lua_pushstring(L, WideToUtf8(value).c_str());
  lua_setglobal(L, name);
}

// The uninstall script's comparison of the registry's folder with this one: SameFolderPath(a, b),
// true when both name one folder on disk (a link to it included) or, where that cannot be read,
// one spelling.
int ScriptSameFolderPath(lua_State* L) {
  const char* a = lua_tostring(L, 1);
  const char* b = lua_tostring(L, 2);
  const bool same = a && b &&
                    (SameFolderOnDisk(Utf8ToWide(a), Utf8ToWide(b)) ||
                     SameFolderPath(Utf8ToWide(a), Utf8ToWide(b)));
  lua_pushboolean(L, same);
  return 1;
}

// The uninstall script's removal of a folder the installation made outside the product folder
// (the start menu's product folder): RemoveEmptyFolder(path) removes it only when nothing is left
// in it, a person's item included, and never through a link. True when nothing of that name is
// left.
int ScriptRemoveEmptyFolder(lua_State* L) {
  const char* path = lua_tostring(L, 1);
  lua_pushboolean(L, path && RemoveFolderIfEmpty(Utf8ToWide(path)));
  return 1;
}

// The uninstall script's removal of the settings file (language.h RemoveSettingsFile):
// RemoveSettingsFile() deletes cfg.ini through its held, judged folder, then the folder when
// empty. True when no settings file of the installation is left.
int ScriptRemoveSettingsFile(lua_State* L) {
  std::string outcome;
  const bool gone = RemoveSettingsFile(&outcome);
  KZLOG_INFO("[Uninstall] %s", outcome.c_str());
  lua_pushboolean(L, gone);
  return 1;
}

bool IsRecordedAs(const std::wstring& relative, const wchar_t* name) {
  return CompareStringOrdinal(relative.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

std::wstring FileName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The program a shell link at `path` starts; empty when no shell link can be read there. COM is
// this thread's already (the uninstall runs under the program's CoInitialize).
std::wstring ShellLinkTarget(const std::wstring& path) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return {};
  std::wstring target;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    wchar_t text[MAX_PATH] = {};
    if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
        SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)))
      target = text;
    file->Release();
  }
  link->Release();
  return target;
}

// The uninstall script's look at the product's folder in the person's start menu programs:
// ProductFolderPlace(folder, shortcut, program) gives `folder` when a folder stands there itself
// (or nothing does), and where it leads when a link or junction stands at its name or on its way
// into the person's own area, judged as the installer judged it when it wrote the shortcut there,
// and the shortcut of that name there is the installation's (a shell link starting `program`) or
// gone. Nil, with the reason in the log, otherwise: a link put there after the installation, or
// one into another vendor's folder, gets nothing deleted through it.
int ScriptProductFolderPlace(lua_State* L) {
  const char* text = lua_tostring(L, 1);
  const char* shortcutName = lua_tostring(L, 2);
  const char* programText = lua_tostring(L, 3);
  if (!text || !shortcutName || !programText) {
    lua_pushnil(L);
    return 1;
  }
  const std::wstring folder = Utf8ToWide(text);
  const std::wstring onDisk = GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES
                                  ? std::wstring()
                                  : FinalFolderPath(folder);
  if (onDisk.empty() || SamePathText(onDisk, CanonicalFolderPath(folder))) {
    qvose::PushText(L, folder);
    return 1;
  }
  std::wstring place;
  if (const std::string why = qvose::WhyNotPersonsFolderToWrite(folder, &place); !why.empty()) {
    KZLOG_INFO("[Uninstall] %s leads to %s, which is refused: %s; nothing there is deleted",
               text, WideToUtf8(onDisk).c_str(), why.c_str());
    lua_pushnil(L);
    return 1;
  }
  const std::wstring shortcut = place + L"\\" + Utf8ToWide(shortcutName);
  if (GetFileAttributesW(shortcut.c_str()) != INVALID_FILE_ATTRIBUTES) {
    const std::wstring program = Utf8ToWide(programText);
    const std::wstring target = ShellLinkTarget(shortcut);
    if (target.empty() || !IsRecordedAs(FileName(target), FileName(program).c_str()) ||
        !SameFolderOnDisk(ParentFolder(target), ParentFolder(program))) {
      KZLOG_INFO("[Uninstall] %s leads into the person's own %s, whose %s is no shortcut the "
                 "installation made (it starts %s): it stays", text, WideToUtf8(place).c_str(),
                 shortcutName, target.empty() ? "nothing" : WideToUtf8(target).c_str());
      lua_pushnil(L);
      return 1;
    }
  }
  KZLOG_INFO("[Uninstall] %s leads into the person's own %s: the installation's shortcut there goes",
             text, WideToUtf8(place).c_str());
  qvose::PushText(L, place);
  return 1;
}

// The folder the uninstaller's own file `path` lies in, held: the private folder when it lies
// there (borrowed from its hold), else its folder at its place. A link or junction on its way
// leaves it empty (kNotTheFileItself).
kzbase::HeldFolder OwnFolderOf(const std::wstring& path) {
  if (const kzbase::HeldFolder* privateFolder = workingcopy::PrivateFolderHolding(path))
    return kzbase::HeldFolder::Borrow(privateFolder->Handle());
  return kzbase::HeldFolder::AtItsPlace(LongPath(ParentFolder(path)));
}

// Opens the uninstaller's own file `path` as itself with DELETE access, through its folder held in
// `folder` (OwnFolderOf). A link or junction at its name, or a folder, is no file of ours: empty
// then (kNotTheFileItself), and what it leads to is never moved or deleted. A file with another
// name too moves or goes by this name only.
UniqueFileHandle OpenOwnFile(const std::wstring& path, kzbase::HeldFolder* folder) {
  *folder = OwnFolderOf(path);
  return *folder ? folder->Open(FileName(path), DELETE) : UniqueFileHandle();
}

// Moves the uninstaller's own file `from` to `to` through its held folder (never over anything
// that stands there). False, with the last error, when it stays.
bool MoveOwnFile(const std::wstring& from, const std::wstring& to) {
  const kzbase::HeldFolder source = OwnFolderOf(from);
  if (!source) return false;
  const kzbase::HeldFolder target = OwnFolderOf(to);
  return target && source.Move(FileName(from), target, FileName(to));
}

// Where the launcher's running program file goes in the private folder `aside`.
std::wstring MovedLauncherPath(const std::wstring& aside) { return aside + L"\\Uninstall-launcher.exe"; }

// Moves the launcher's running program file into `aside` and returns the new path; empty when it
// stays (the temporary folder lies on another volume, where a running program cannot be moved, or
// no file of its own stands at its name).
std::wstring MoveLauncherAside(const std::wstring& launcher, const std::wstring& aside) {
  if (aside.empty()) return {};
  const std::wstring moved = MovedLauncherPath(aside);
  if (!MoveOwnFile(launcher, moved)) {
    KZLOG_INFO("[Uninstall] cannot move %s to %s: %s; it goes once the launcher has ended",
               WideToUtf8(launcher).c_str(), WideToUtf8(moved).c_str(), kzbase::ErrorText(GetLastError()).c_str());
    return {};
  }
  KZLOG_INFO("[Uninstall] moved the launcher to %s", WideToUtf8(moved).c_str());
  return moved;
}

// On another volume than %TEMP%: moves the launcher's running file out of `folder` into its parent
// (within the volume, where a running program's file moves) and returns the new path; empty when
// it stays.
std::wstring MoveLauncherBeside(const std::wstring& launcher, DWORD launcherPid) {
  const std::wstring beside = workingcopy::LauncherBeside(launcher, launcherPid);
  if (!MoveOwnFile(launcher, beside)) {
    KZLOG_INFO("[Uninstall] cannot move %s beside its folder: %s; it goes once the launcher has "
               "ended", WideToUtf8(launcher).c_str(), kzbase::ErrorText(GetLastError()).c_str());
    return {};
  }
  KZLOG_INFO("[Uninstall] moved the launcher to %s", WideToUtf8(beside).c_str());
  return beside;
}

// Folders the installation made above its folder go when empty, but never a protected one.
bool IsNotProtected(const std::wstring& parent) { return WhyProtectedFolder(parent).empty(); }

std::wstring ProductName() {
  const std::wstring name = ReadGlobalText("global_product_name");
  return name.empty() ? kProductFallback : name;
}

// This uninstall's hold on the product while it runs, made by the launcher at its first moment for
// `folder`; a refusal is logged.
installexclusion::UninstallClaim ClaimTheProductFor(const std::wstring& folder) {
  using Refusal = installexclusion::UninstallClaim::Refusal;
  installexclusion::UninstallClaim claim = installexclusion::ClaimUninstallOf(folder);
  switch (claim.refusal()) {
    case Refusal::kNone:
      break;
    case Refusal::kAnotherUninstall:
      // Two uninstalls of the same product would delete under each other's feet.
      KZLOG_INFO("[Uninstall] another uninstall runs; this one ends");
      break;
    case Refusal::kInstallerRuns:
      KZLOG_INFO("[Uninstall] an installer is installing into %s; nothing was removed",
                 WideToUtf8(folder).c_str());
      break;
    case Refusal::kNoMutex:
      KZLOG_INFO("[Uninstall] cannot make sure no installer runs; nothing was removed");
      break;
  }
  return claim;
}

// Puts the launcher's file, moved out to finish an unfinished run, back where the installation
// that stays expects its uninstaller. Nothing to do when it was not moved or its place is taken
// (the earlier installation's uninstaller, put back by the run's rollback).
void PutLauncherBack(std::wstring& moved, const std::wstring& launcher) {
  if (moved.empty()) return;
  if (MoveOwnFile(moved, launcher)) {
    KZLOG_INFO("[Uninstall] moved the launcher back to %s", WideToUtf8(launcher).c_str());
    moved.clear();
  } else {
    KZLOG_INFO("[Uninstall] the launcher stays at %s: %s", WideToUtf8(moved).c_str(),
               kzbase::ErrorText(GetLastError()).c_str());
  }
}

// Makes the folder nobody's current directory, this program's included.
void LeaveTheFolder() {
  std::wstring temp = kzbase::TemporaryFolder();
  if (temp.empty()) {
    // No temporary folder it may write in: the system folder, which nobody removes, instead.
    wchar_t system[MAX_PATH + 1] = {};
    if (GetSystemDirectoryW(system, MAX_PATH + 1)) temp = system;
  }
  if (!temp.empty()) SetCurrentDirectoryW(temp.c_str());
}

// The volume `path` lies on ("C:\"), empty when it cannot be read.
std::wstring VolumeOf(const std::wstring& path) {
  wchar_t volume[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(LongPath(path).c_str(), volume, MAX_PATH + 1)) return {};
  std::wstring text = volume;
  // The long form's prefix is not part of the volume's name.
  if (text.rfind(L"\\\\?\\", 0) == 0) text.erase(0, 4);
  return text;
}

// True when `folder` lies on the volume of %TEMP%, where the private folder is: only then can a
// file move from one to the other.
bool OnTheTempVolume(const std::wstring& folder) {
  const std::wstring temp = kzbase::TemporaryFolder();
  if (temp.empty()) return false;
  const std::wstring a = VolumeOf(folder), b = VolumeOf(temp + L"\\");
  return !a.empty() && CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// What one uninstall leaves for its last steps.
struct RunState {
  std::wstring folder;         // the product folder, once known
  std::wstring movedLauncher;  // the launcher's file, moved into the private folder or beside the
                               // product folder (another volume)
  bool sameVolume = false;     // the product folder lies on the volume of %TEMP%
  // On another volume, the folders above the product folder that go once the launcher's file,
  // moved beside it, has gone.
  std::wstring removedFolder;
  int parentsAfterLauncher = 0;
};

RunState* g_state = nullptr;  // not owned: the copy's run

// Which of the `parentsMade` folders above `folder` the installation made may go once empty: the
// nearest ones up to the first the installer guards (or the drive).
int ParentsThatMayGo(const std::wstring& folder, int parentsMade) {
  int parents = 0;
  for (std::wstring parent = ParentFolder(folder);
       parents < parentsMade && parent.find(L'\\') != std::wstring::npos && IsNotProtected(parent);
       parent = ParentFolder(parent))
    ++parents;
  return parents;
}

// The private folder, only where a file of the product folder can move into it: on another volume
// none is made.
std::wstring AsideFolder() {
  return g_state && g_state->sameVolume ? workingcopy::PrivateFolder() : std::wstring();
}

// Runs `deleted` until it answers true, for a while: a file a process has just let go of (the
// launcher's, once it has ended) may still be open in a scanner. False when it never did.
template <typename Deleted>
bool DeleteForAWhile(Deleted deleted) {
  for (int attempt = 1;; ++attempt) {
    if (deleted()) return true;
    if (attempt == kDeleteAttempts) return false;
    Sleep(kDeleteRetryMs);
  }
}

// Deletes the recorded `relative` in `folder` once the launcher has ended. False when it stays
// (logged).
bool DeleteAfterTheLaunchersEnd(const std::wstring& folder, const std::wstring& relative) {
  return DeleteForAWhile([&] {
    RemovalOutcome outcome;
    RemoveRecordedFiles(folder, {relative}, nullptr, outcome);
    return outcome.left.empty();
  });
}

// True when `subject`, a path a journal's undo could not change, is the launcher's own file `self`
// in `folder`.
bool IsTheLaunchersFile(const std::wstring& subject, const std::wstring& self,
                        const std::wstring& folder) {
  return !subject.empty() && IsRecordedAs(FileName(subject), FileName(self).c_str()) &&
         SameFolderPath(ParentFolder(subject), folder);
}

// Finishes an installation run killed in `folder` (its journal), before anything of this
// uninstall's own moves: the launcher's file stays in place unless the run's undo must delete or
// replace it (a file of that run: a running program's file can be neither), and only then moves
// out for a second attempt. False when the journal stays (logged).
bool FinishKilledRun(const std::wstring& folder, const std::wstring& self, RunState& state,
                     rollback::Recovery& recovery) {
  std::string unfinished;
  if (rollback::Recover(folder, unfinished, &recovery)) return true;
  if (recovery.result == rollback::Recovery::Result::kHeld &&
      IsTheLaunchersFile(recovery.subject, self, folder)) {
    LeaveTheFolder();
    state.movedLauncher = MoveLauncherAside(self, AsideFolder());
    if (!state.movedLauncher.empty()) {
      recovery = {};
      if (rollback::Recover(folder, unfinished, &recovery)) return true;
    }
  }
  KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), unfinished.c_str());
  PutLauncherBack(state.movedLauncher, self);
  return false;
}

// Asks the person whether to uninstall; true on Yes.
bool AskThePerson() {
  const int language = GetInstallerLanguage();
  const std::wstring product = ProductName();
  const int answer = MessageBoxW(nullptr, Format(kQuestion[language], product).c_str(),
                                 Format(kCaption[language], product).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
  if (answer == IDYES) return true;
  KZLOG_INFO("[Uninstall] the person declined; nothing was removed");
  return false;
}

// Before anything is removed, on the volume of %TEMP%: the launcher's running file leaves the
// folder for the private folder, and a copy of it takes its place. No process then maps a file of
// the folder, which can go whole, in one step, once the entry has gone; an uninstall ended before
// finds the copy, which runs as the uninstaller did. False, with the launcher's file in place, when
// that cannot be done.
bool SwapTheLaunchersFile(const std::wstring& self, RunState& state) {
  if (!state.movedLauncher.empty() || !state.sameVolume) return false;
  const std::wstring aside = AsideFolder();
  if (aside.empty()) return false;
  // The copy is made first, beside the private folder's other files: the folder is without an
  // uninstaller only between the two renames below, never while a file is copied.
  const std::wstring fresh = aside + L"\\Uninstall-copy.exe";
  if (!installrecord::CopyIntoNewFile(LongPath(self), LongPath(fresh))) {
    KZLOG_INFO("[Uninstall] cannot copy the launcher: %s", kzbase::ErrorText(GetLastError()).c_str());
    return false;
  }
  // Both files are opened as themselves first, so that nothing but the two renames stands between
  // the launcher's file leaving its name and the copy taking it: an uninstall ended there would
  // leave the Uninstall entry naming no uninstaller. The name is one the launcher's own file held
  // until just before (kzbase::MoveToOwnName).
  {
    const std::wstring moved = MovedLauncherPath(aside);
    kzbase::HeldFolder launcherFolder, copyFolder;
    UniqueFileHandle launcherFile = OpenOwnFile(self, &launcherFolder);
    UniqueFileHandle copy = launcherFile ? OpenOwnFile(fresh, &copyFolder) : UniqueFileHandle();
    if (copy && kzbase::MoveThroughHandle(launcherFile.get(), LongPath(moved))) {
      state.movedLauncher = moved;
      const bool swapped = kzbase::MoveToOwnName(copy.get(), LongPath(self));
      const DWORD error = GetLastError();
      KZLOG_INFO("[Uninstall] moved the launcher to %s", WideToUtf8(moved).c_str());
      if (swapped) return true;
      SetLastError(error);
    }
  }
  KZLOG_INFO("[Uninstall] cannot put a copy of the launcher in its place: %s", kzbase::ErrorText(GetLastError()).c_str());
  PutLauncherBack(state.movedLauncher, self);
  const kzbase::HeldFolder freshFolder = OwnFolderOf(fresh);
  if (!freshFolder || !freshFolder.Delete(FileName(fresh)))
    KZLOG_INFO("[Uninstall] stayed: %s (%s); a later run deletes it", WideToUtf8(fresh).c_str(),
               kzbase::ErrorText(GetLastError()).c_str());
  return false;
}

// True when the folder `held` holds nothing but files of `names` (relative paths without a
// folder), as its handle lists it.
bool HoldsOnly(const kzbase::HeldFolder& held, const std::vector<std::wstring>& names) {
  std::vector<kzbase::FolderEntry> entries;
  if (!held.Entries(&entries)) return false;
  return std::all_of(entries.begin(), entries.end(), [&](const kzbase::FolderEntry& entry) {
    return !(entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           std::any_of(names.begin(), names.end(), [&](const std::wstring& name) {
             return IsRecordedAs(name, entry.name.c_str());
           });
  });
}

// Moves `folder`, held at its place in `held` (with DELETE and listing) and holding only the
// uninstaller's own files, out of its place in one step: it becomes a private folder under %TEMP%
// (same volume), whose files go now or, should this process be ended, with a later run. False
// when it stays in place.
bool MoveTheFolderOut(const std::wstring& folder, kzbase::HeldFolder held) {
  // A fresh name of the private folders' kind, made and let go of so the folder can take it.
  UniqueFileHandle reserved;
  const std::wstring aside = installrecord::CreateAsideFolder(&reserved);
  if (aside.empty() || !kzbase::DeleteThroughHandle(reserved.get())) return false;
  reserved.reset();
  // Held from here to its end: what it holds is then deleted through it wherever it lies.
  if (!kzbase::MoveThroughHandle(held.Handle(), LongPath(aside))) {
    KZLOG_INFO("[Uninstall] cannot move %s out in one step: %s", WideToUtf8(folder).c_str(),
               kzbase::ErrorText(GetLastError()).c_str());
    return false;
  }
  // Held still, at the place it moved to.
  held = kzbase::HeldFolder::Adopt(held.Release());
  // A second uninstall's launcher, started from the folder's uninstaller, may still be ending.
  const bool emptied = DeleteForAWhile([&] {
    if (!held) held = kzbase::HeldFolder::AtItsPlace(LongPath(aside), DELETE | FILE_LIST_DIRECTORY);
    if (!held) return false;
    // Its files go; a link in it goes as a link, or stays; what it leads to never goes.
    return kzbase::EmptyHeldFolder(held, LongPath(aside), [](const kzbase::FolderEntry& entry) {
             return !(entry.attributes & FILE_ATTRIBUTE_DIRECTORY);
           }).gone;
  });
  if (!emptied)
    KZLOG_INFO("[Uninstall] %s stays (%lu); a later run removes it", WideToUtf8(aside).c_str(),
               GetLastError());
  return true;
}

// The uninstaller's own files in `folder`, in the order they go: the record, the script, then the
// uninstaller (the launcher's file and any other recorded under the uninstaller's name).
struct OwnFiles {
  std::vector<std::wstring> record, script, uninstallers;
};

// The last step, once the product, its folders, shortcuts, keys and entry are gone: only the
// uninstaller's own files and the empty folder are left, and they go now, in milliseconds. The
// record and the script go first (on another volume the launcher's file leaves between the two):
// an uninstall ended among them leaves an Uninstall.exe that finishes (WhatAnEndedUninstallLeft). Then the launcher's file leaves the folder for the private
// folder (a running program's file moves within its volume), so the folder is gone before the
// launcher hears the outcome. On another volume it moves beside the folder instead (within its
// volume) and the launcher is told once the folder is gone; the file goes once the launcher has
// ended, and the folders above after it. Only where it cannot move does it stay until the launcher
// has ended with the outcome. Of the folders the installation made above `folder`, the nearest
// `parentsToRemove` go when empty. False when something stays (logged): the launcher's file is
// back in place then.
bool RemoveTheUninstallersOwn(const std::wstring& folder, const std::wstring& self,
                              workingcopy::Launcher& launcher, RunState& state, const OwnFiles& own,
                              int parentsToRemove, int code, RemovalOutcome& outcome) {
  const ULONGLONG entryGone = GetTickCount64();
  std::wstring& moved = state.movedLauncher;
  const bool swapped = !moved.empty() && StandsIn(ParentFolder(self), FileName(self));
  std::vector<std::wstring> names;
  for (const std::vector<std::wstring>* files : {&own.record, &own.script, &own.uninstallers})
    names.insert(names.end(), files->begin(), files->end());
  names.push_back(FileName(self));
  if (swapped) {
    // The folder itself at its place, listed and moved through one hold.
    kzbase::HeldFolder held =
        kzbase::HeldFolder::AtItsPlace(LongPath(folder), DELETE | FILE_LIST_DIRECTORY);
    if (!held)
      KZLOG_INFO("[Uninstall] cannot move %s out in one step: %s", WideToUtf8(folder).c_str(),
                 kzbase::ErrorText(GetLastError()).c_str());
    if (held && HoldsOnly(held, names) && MoveTheFolderOut(folder, std::move(held))) {
      RemoveParentsMade(folder, parentsToRemove, [](const std::wstring&) { return true; });
      installrecord::ForgetParentsNoted(folder);
      KZLOG_INFO("[Uninstall] the folder went whole %llu ms after the entry",
                 static_cast<unsigned long long>(GetTickCount64() - entryGone));
      return true;
    }
  }
  RemoveRecordedFiles(folder, own.record, nullptr, outcome);
  // On another volume the launcher's file leaves the folder for its parent, so the folder is gone
  // before the launcher hears the outcome there too. It leaves before the script goes: the
  // launcher whose copy is ended puts its file back only beside the script, so the folder then
  // holds an uninstaller that finishes, never an Uninstall.exe alone, which nothing proves ours.
  bool beside = false;
  if (outcome.left.empty() && moved.empty() && !state.sameVolume) {
    moved = MoveLauncherBeside(self, launcher.ProcessId());
    beside = !moved.empty();
  }
  if (outcome.left.empty()) RemoveRecordedFiles(folder, own.script, nullptr, outcome);
  if (!outcome.left.empty()) {
    KZLOG_INFO("[Uninstall] failed: the record or the uninstall script stayed");
    PutLauncherBack(moved, self);
    return false;
  }
  if (moved.empty()) moved = MoveLauncherAside(self, AsideFolder());
  const bool launcherInPlace = moved.empty();
  if (launcherInPlace) {
    launcher.Tell(code);
    if (!launcher.WaitForEnd()) return false;
  }
  for (const std::wstring& relative : own.uninstallers) {
    if (launcherInPlace && IsRecordedAs(relative, FileName(self).c_str())) {
      if (!DeleteAfterTheLaunchersEnd(folder, relative)) return false;
    } else {
      RemoveRecordedFiles(folder, {relative}, nullptr, outcome);
    }
  }
  if (!outcome.left.empty()) {
    KZLOG_INFO("[Uninstall] failed: the uninstaller stayed");
    PutLauncherBack(moved, self);
    return false;
  }
  if (beside) {
    // The parents go after the launcher's file, which lies in the nearest of them.
    RemoveFolderAndLogTheRest(folder, 0, [](const std::wstring&) { return true; });
    state.removedFolder = folder;
    state.parentsAfterLauncher = parentsToRemove;
    launcher.Tell(code);
    KZLOG_INFO("[Uninstall] the uninstaller's own files and the folder went %llu ms after the entry",
               static_cast<unsigned long long>(GetTickCount64() - entryGone));
    return true;
  }
  RemoveFolderAndLogTheRest(folder, parentsToRemove, [](const std::wstring&) { return true; });
  installrecord::ForgetParentsNoted(folder);
  KZLOG_INFO("[Uninstall] the uninstaller's own files and the folder went %llu ms after the entry",
             static_cast<unsigned long long>(GetTickCount64() - entryGone));
  return true;
}

// True when `folder` holds nothing but what an uninstall ended in its last moments leaves (its
// record gone): the uninstaller `self` and its script, no other file or folder. Running that
// uninstaller again finishes the uninstall. An Uninstall.exe alone is nobody's proof of that.
bool WhatAnEndedUninstallLeft(const std::wstring& folder, const std::wstring& self) {
  // Listed through the folder held as its spelling leads, as the removal holds it.
  const kzbase::HeldFolder held = kzbase::HeldFolder::Followed(LongPath(folder));
  std::vector<kzbase::FolderEntry> entries;
  if (!held || !held.Entries(&entries)) return false;
  bool selfSeen = false, scriptSeen = false;
  for (const kzbase::FolderEntry& entry : entries) {
    if (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    if (IsRecordedAs(entry.name, FileName(self).c_str()))
      selfSeen = true;
    else if (IsRecordedAs(entry.name, kScriptFile))
      scriptSeen = true;
    else
      return false;
  }
  return selfSeen && scriptSeen;
}

// Loads the uninstall script of the installation in `folder`, read whole before anything is
// removed (the file goes with the folder), and gives it the product folder and the functions the
// uninstaller adds. False, logged, when it cannot be read or loaded.
bool LoadTheUninstallScript(QVOScriptEngine& engine, const std::wstring& folder) {
  const std::string script = ReadFileBytes(folder + L"\\" + kScriptFile);
  if (script.empty() || !engine.DoLuaBuffer(script.data(), script.size(), "UNINSTSCRIPT.LUAC")) {
    KZLOG_INFO("[Uninstall] the uninstall script in %s could not be loaded", WideToUtf8(folder).c_str());
    return false;
  }
  SetGlobalText("UninstallPath", folder);
  // The install manager's view of the product folder.
  SetGlobalText("global_install_path", folder);
  lua_State* L = engine.GetLuaState();
  lua_pushcfunction(L, &qvose::NoThrow<ScriptSameFolderPath>);
  lua_setglobal(L, "SameFolderPath");
  lua_pushcfunction(L, &qvose::NoThrow<ScriptRemoveEmptyFolder>);
  lua_setglobal(L, "RemoveEmptyFolder");
  lua_pushcfunction(L, &qvose::NoThrow<ScriptRemoveSettingsFile>);
  lua_setglobal(L, "RemoveSettingsFile");
  lua_pushcfunction(L, &qvose::NoThrow<ScriptProductFolderPlace>);
  lua_setglobal(L, "ProductFolderPlace");
  return true;
}

// The recorded files (relative to the folder) by what they are to the uninstall: what lets the
// person run the uninstall again goes last (RemoveTheUninstallersOwn).
struct RecordedByRole {
  std::vector<std::wstring> product, uninstallers, script, record;
};
// `self`, the program that started this uninstall, is the uninstaller, recorded or not, while it
// stands in the folder (`selfInFolder`: no launcher was moved out of it).
RecordedByRole SortRecorded(const std::vector<std::wstring>& recorded, const std::wstring& self,
                            bool selfInFolder) {
  RecordedByRole files;
  const std::wstring selfName = FileName(self);
  for (const std::wstring& relative : recorded) {
    if (IsRecordedAs(relative, selfName.c_str()) || IsRecordedAs(relative, kUninstallerFile))
      files.uninstallers.push_back(relative);
    else if (IsRecordedAs(relative, kScriptFile))
      files.script.push_back(relative);
    else if (IsRecordedAs(relative, installrecord::kRecordName))
      files.record.push_back(relative);
    else
      files.product.push_back(relative);
  }
  if (selfInFolder &&
      std::none_of(files.uninstallers.begin(), files.uninstallers.end(),
                   [&](const std::wstring& relative) { return IsRecordedAs(relative, selfName.c_str()); }))
    files.uninstallers.insert(files.uninstallers.begin(), selfName);
  return files;
}

// Removes the installation of the launcher's folder; returns the exit code. The launcher's claim on
// the product is held meanwhile.
int Uninstall(bool quiet, workingcopy::Launcher& launcher, RunState& state) {
  // The shortcuts' folders come from the person's settings: judged as the installer judged them.
  qvose::SetPersonsFolderJudge(&installpathsetting::WhyNotTheirsToWriteIn);
  QVOScriptEngine& engine = QVOScriptEngine::GetInstance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    KZLOG_INFO("[Uninstall] the script GLOBAL_VAR.LUAC could not be loaded");
    return kUninstallScriptError;
  }
  const std::wstring self = launcher.Image();
  // One spelling of the folder for every check and every path below (a short or odd spelling of
  // the program's path must not make a protected folder look like another).
  const std::wstring folder = CanonicalFolderPath(ParentFolder(self));
  KZLOG_INFO("[Uninstall] started for %s, quiet=%d", WideToUtf8(folder).c_str(), quiet ? 1 : 0);

  installrecord::RemoveLeftoverAsideFolders();
  if (const std::string refused = WhyRefusedFolder(folder); !refused.empty()) {
    KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), refused.c_str());
    return kUninstallFailed;
  }
  state.folder = folder;
  state.sameVolume = OnTheTempVolume(folder);
  // The running file an uninstall of this folder ended in its last moments left beside it.
  installrecord::RemoveLeftoverLaunchersBeside(folder);

  // An installation run killed in this folder is finished first: the folder is then the earlier
  // installation again (or nothing of ours), and the record read below describes it.
  std::wstring& moved = state.movedLauncher;
  rollback::Recovery recovery;
  if (!FinishKilledRun(folder, self, state, recovery)) return kUninstallFailed;
  // A refused journal changed nothing: the folder is judged as it stands.
  if (recovery.result == rollback::Recovery::Result::kTakenBack &&
      !StandsIn(folder, kScriptFile) && !StandsIn(folder, installrecord::kRecordName)) {
    // A first installation that never completed: taking it back removed all of it.
    KZLOG_INFO("[Uninstall] removed the unfinished installation in %s", WideToUtf8(folder).c_str());
    return kUninstallRemoved;
  }
  // The installation's uninstaller again, unless the run's rollback put the earlier one back:
  // until the very end the folder keeps one that starts.
  PutLauncherBack(moved, self);

  // The folders above that the installation made, as an uninstall of this folder noted them
  // before its last steps: its record, which names them too, may have gone since.
  const int parentsNoted = installrecord::ParentsNotedFor(folder);
  std::vector<std::wstring> recorded, madeFolders;
  int parentsMade = 0;
  const std::string why = WhyNotAnInstallation(folder, recorded, parentsMade, &madeFolders);
  if (!why.empty() && moved.empty() && WhatAnEndedUninstallLeft(folder, self)) {
    KZLOG_INFO("[Uninstall] %s holds only what an uninstall ended in its last moments left; it "
               "goes", WideToUtf8(folder).c_str());
    if (!quiet && !AskThePerson()) return kUninstallDeclined;
    LeaveTheFolder();
    RemovalOutcome outcome;
    if (!RemoveTheUninstallersOwn(folder, self, launcher, state,
                                  {{}, {kScriptFile}, {FileName(self)}},
                                  ParentsThatMayGo(folder, parentsNoted), kUninstallRemoved,
                                  outcome))
      return kUninstallFailed;
    return kUninstallRemoved;
  }
  if (!why.empty()) {
    KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), why.c_str());
    PutLauncherBack(moved, self);
    return kUninstallFailed;
  }

  if (!LoadTheUninstallScript(engine, folder)) {
    PutLauncherBack(moved, self);
    return kUninstallScriptError;
  }

  if (!quiet && !AskThePerson()) {
    PutLauncherBack(moved, self);
    return kUninstallDeclined;
  }

  LeaveTheFolder();
  const RecordedByRole files = SortRecorded(recorded, self, moved.empty());
  const std::vector<std::wstring>& product = files.product;
  // Which of the folders the installation made above its folder may go once empty: decided now,
  // while the entry stands (the folder rules take a while), not in the last steps. They are noted
  // outside the folder now too, since the record that names them goes before they do: an
  // uninstall ended in between leaves them to the next installation or uninstall of the folder.
  const int parentsToRemove = ParentsThatMayGo(folder, std::max(parentsMade, parentsNoted));
  if (parentsToRemove > 0) installrecord::NoteParentsMade(folder, parentsToRemove);
  // Everything that takes time goes while the Uninstall entry and the uninstaller stand: the
  // product's files and the folders they leave empty. An uninstall ended meanwhile leaves an entry
  // and an uninstaller that finish it.
  RemovalOutcome outcome;
  auto removeProduct = [&](std::string& reason) {
    RemoveRecordedFiles(folder, product, &AsideFolder, outcome);
    if (!outcome.left.empty()) {
      reason = std::to_string(outcome.left.size()) +
               " installed file(s) stayed, the first: " + WideToUtf8(outcome.left.front());
      return false;
    }
    RemoveEmptySubfolders(folder, recorded, madeFolders);
    return true;
  };
  SwapTheLaunchersFile(self, state);
  const HRESULT com = CoInitialize(nullptr);
  const bool completed =
      CInstallMgr::GetInstance().RunUninstallEvents(folder, FileName(self), removeProduct);
  if (SUCCEEDED(com)) CoUninitialize();
  if (!completed) {
    KZLOG_INFO("[Uninstall] failed: %s", CInstallMgr::GetInstance().LastFailureReason().c_str());
    // What stays is still an installation: its uninstaller goes back, for the next attempt.
    if (PathIsDirectoryW(folder.c_str())) PutLauncherBack(moved, self);
    return kUninstallFailed;
  }
  const int code = outcome.movedAside > 0 ? kUninstallRestartNeeded : kUninstallRemoved;

  if (!RemoveTheUninstallersOwn(folder, self, launcher, state, {files.record, files.script, files.uninstallers},
                                parentsToRemove, code, outcome))
    return kUninstallFailed;
  if (outcome.movedAside > 0)
    KZLOG_INFO("[Uninstall] removed; %d file(s) in use were moved to %s and go with a later run",
               outcome.movedAside, WideToUtf8(workingcopy::PrivateFolder()).c_str());
  else
    KZLOG_INFO("[Uninstall] removed the installation in %s", WideToUtf8(folder).c_str());
  return code;
}

// Tells the person how the uninstall they confirmed ended. A script that failed while running has
// told them already (the engine's error box) and ended the program before this.
void TellThePerson(int code, bool installerRuns) {
  if (code == kUninstallDeclined) return;
  const int language = GetInstallerLanguage();
  const std::wstring product = ProductName();
  std::wstring text;
  UINT icon = MB_ICONINFORMATION;
  if (code == kUninstallRemoved) {
    text = Format(kRemoved[language], product);
  } else if (code == kUninstallRestartNeeded) {
    text = Format(kRemovedFilesInUse[language], product);
  } else if (installerRuns) {
    text = Format(kInstallerRuns[language], product);
    icon = MB_ICONWARNING;
  } else {
    text = Format(kNotRemoved[language], product) + L"\n" + TodaysLogPath();
    icon = MB_ICONERROR;
  }
  MessageBoxW(nullptr, text.c_str(), Format(kCaption[language], product).c_str(),
              MB_OK | icon | MB_SETFOREGROUND);
}

// The working copy's launcher, told the outcome before the engine shows a script error or ends
// this process on an Abort: a copy that ends without telling is one ended from outside.
workingcopy::Launcher* g_launcher = nullptr;  // not owned

void RemoveWhatThisRunMovedOut(workingcopy::Launcher& launcher, const RunState& state);

// A script error or an Abort ends the copy here, not through the end of RunUninstaller: what this
// run moved out goes all the same (the launcher's file would otherwise stay under %TEMP% until a
// later run).
void TellTheLauncherAndExit(UINT code) {
  if (g_launcher) {
    g_launcher->Tell(static_cast<int>(code));
    if (g_state) RemoveWhatThisRunMovedOut(*g_launcher, *g_state);
  }
  ExitProcess(code);
}

// The engine's box for a script error, which ends the run with the script error's code: the
// launcher hears that code first, whatever happens while the box shows.
int TellTheLauncherThenShow(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  if (g_launcher) g_launcher->Tell(kUninstallScriptError);
  return MessageBoxW(owner, text, caption, type);
}

// The copy's last step before it shows anything, whatever the outcome: the launcher's file, when
// it was moved out, goes once the launcher has ended, and the private folder when nothing stays in
// it.
void RemoveWhatThisRunMovedOut(workingcopy::Launcher& launcher, const RunState& state) {
  bool launcherGone = state.movedLauncher.empty();
  if (!launcherGone && launcher.WaitForEnd()) {
    // Through its folder, held once: the private folder or the one beside the product folder.
    const kzbase::HeldFolder folder = OwnFolderOf(state.movedLauncher);
    const std::wstring name = FileName(state.movedLauncher);
    launcherGone = folder && DeleteForAWhile([&] { return folder.Delete(name); });
    if (!launcherGone)
      KZLOG_INFO("[Uninstall] stayed: %s (%s); a later run deletes it",
                 WideToUtf8(state.movedLauncher).c_str(), kzbase::ErrorText(GetLastError()).c_str());
  }
  workingcopy::RemovePrivateFolderIfEmpty();
  if (state.parentsAfterLauncher > 0 && !PathFileExistsW(state.removedFolder.c_str())) {
    RemoveParentsMade(state.removedFolder, state.parentsAfterLauncher,
                      [](const std::wstring&) { return true; });
    // The launcher's file that stayed beside the folder keeps its parent: the next installation
    // or uninstall of the folder deletes it, and then, by the note, the parents.
    if (launcherGone) installrecord::ForgetParentsNoted(state.removedFolder);
  }
  // However this run ended (a failure, a script error, an Abort), a folder that keeps its record
  // names the folders above it there: the note is needed only once the record has gone.
  if (!state.folder.empty() && StandsIn(state.folder, installrecord::kRecordName))
    installrecord::ForgetParentsNoted(state.folder);
}

std::wstring ModuleFile() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// In the launcher whose copy ended without telling: its file, moved beside the product folder on
// another volume than %TEMP%, goes back into the folder while the folder holds the uninstall
// script, so the folder keeps an uninstaller that finishes. Once the script has gone only the
// empty folder was left to go: it goes now, and the file stays beside it until the next
// installation or uninstall of the folder deletes it. A folder already gone is not made again.
void PutOwnFileBack() {
  const std::wstring self = ModuleFile();
  const std::wstring beside = workingcopy::LauncherBeside(self, GetCurrentProcessId());
  const std::wstring folder = ParentFolder(self);
  if (!StandsIn(ParentFolder(beside), FileName(beside)) || StandsIn(folder, FileName(self))) return;
  if (!StandsIn(folder, kScriptFile)) {
    // Only an empty folder is removed, as itself at its place: whatever stays in it keeps it.
    kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(LongPath(folder), DELETE | FILE_LIST_DIRECTORY);
    if (held && kzbase::EmptyHeldFolder(held, LongPath(folder), kzbase::NothingOurs).gone)
      KZLOG_INFO("[Uninstall] removed the emptied folder %s", WideToUtf8(folder).c_str());
    KZLOG_INFO("[Uninstall] %s stays beside the folder for a later run: the uninstall script has "
               "gone", WideToUtf8(beside).c_str());
    return;
  }
  if (MoveOwnFile(beside, self))
    KZLOG_INFO("[Uninstall] moved the launcher back to %s", WideToUtf8(self).c_str());
  else
    KZLOG_INFO("[Uninstall] cannot move %s back: %s", WideToUtf8(beside).c_str(), kzbase::ErrorText(GetLastError()).c_str());
}

// The launcher: it claims the product at its first moment, for itself and the copy it hands the
// claim to, then only waits for the copy, which asks, removes and tells.
int RunLauncher(bool quiet) {
  const std::wstring started = ParentFolder(ModuleFile());
  const std::wstring canonical = CanonicalFolderPath(started);
  installexclusion::UninstallClaim claim =
      ClaimTheProductFor(canonical.empty() ? started : canonical);
  int code = kUninstallFailed;
  bool installerRuns = false;
  if (claim.Held()) {
    const workingcopy::CopyOutcome copy = workingcopy::RunAndWait(quiet, claim.Handle());
    claim.Release();
    if (copy.kind == workingcopy::CopyOutcome::kTold) return copy.code;
    if (copy.kind == workingcopy::CopyOutcome::kEndedWithoutTelling) {
      PutOwnFileBack();
      // The folder goes last, after the entry and everything else: a copy ended once it had gone
      // left nothing to run again, and the product is uninstalled.
      const DWORD folderAttributes = GetFileAttributesW(LongPath(started).c_str());
      const DWORD why = GetLastError();
      const bool folderGone = folderAttributes == INVALID_FILE_ATTRIBUTES &&
                              (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND);
      code = folderGone ? kUninstallRemoved : kUninstallCopyEnded;
      KZLOG_INFO("[Uninstall] %s", folderGone
                                       ? "the copy had removed the folder, the last step: the "
                                         "product is uninstalled"
                                       : "what the copy had not removed stays, and the uninstall "
                                         "can be run again");
    }
  } else {
    installerRuns = claim.refusal() == installexclusion::UninstallClaim::Refusal::kInstallerRuns;
  }
  if (!quiet) TellThePerson(code, installerRuns);
  return code;
}

int RunUninstaller() {
  // As the installer's start-up: the temporary folder and the settings folder are judged where
  // they lead and held before anything is written in either, the profile and the guarded roots
  // they are compared with read once for the whole uninstall.
  installpathsetting::ReadsOfRun judgementReads;
  std::vector<std::string> placeNotes = runplaces::SettleTemporaryFolder();
  if (std::string journals = runplaces::SettlePersonsJournalFolder(); !journals.empty())
    placeNotes.push_back(journals);
  InitInstallerLanguage();
  CKZBaseLog::GetInstance().InitLogger(WideToAnsi(PlainLogPath().c_str()));
  for (const std::string& note : placeNotes) KZLOG_INFO("[Places] %s", note.c_str());
  if (!SettingsFolderRefusal().empty())
    KZLOG_INFO("[Places] %s; the language is Windows' and is not stored", SettingsFolderRefusal().c_str());
  const bool quiet = HasQuietSwitch();
  QVOScriptEngine::SetSilentErrors(quiet);
  if (!workingcopy::StartedAsWorkingCopy()) return RunLauncher(quiet);
  workingcopy::Launcher launcher;
  if (!launcher.TakeFromCommandLine()) {
    if (!quiet) TellThePerson(kUninstallFailed, false);
    return kUninstallFailed;
  }
  g_launcher = &launcher;
  qvose::SetEngineSeams({&TellTheLauncherThenShow, &TellTheLauncherAndExit});
  qvose::SetFileHostSeams({nullptr, &TellTheLauncherAndExit});
  RunState state;
  g_state = &state;
  int code = kUninstallFailed;
  // Kept until this process ends: an installer started meanwhile waits for the end of it.
  installexclusion::UninstallClaim claim =
      installexclusion::UninstallClaim::Adopt(launcher.TakeClaim());
  if (claim.Held()) code = Uninstall(quiet, launcher, state);
  // The launcher hears the outcome before the person sees anything, and what this run moved out
  // goes before then too: a copy ended while its box shows has told, and left nothing. An
  // installer started while the box shows does not wait for it.
  launcher.Tell(code);
  RemoveWhatThisRunMovedOut(launcher, state);
  claim.Release();
  if (!quiet) TellThePerson(code, false);
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // already so; stated where the program starts
  // Out of memory is the uninstall's failure, never a script error: uncaught, the exception would
  // end the process through abort(), whose exit code 3 is the script error's.
  try {
    return RunUninstaller();
  } catch (const std::bad_alloc&) {
    KZLOG_INFO("[Uninstall] the uninstall ran out of memory");
    if (g_launcher) g_launcher->Tell(kUninstallFailed);
    return kUninstallFailed;
  }
}
