// Uninstall.exe: the product's uninstaller, our stand-in for the maker's, built on the installer's
// engine. The installation puts it in the product folder and names it in the Uninstall entry
// ("UninstallString"; "QuietUninstallString" adds the quiet switch /S). It removes the installation
// of the folder it was started from, and of it only what the installation wrote:
//  1. it makes sure that folder is an installation (the uninstall script and the record of
//     installed files lie in it, and the record reads whole) and not a drive root, a folder of the
//     system or the user's profile, or a folder above one; a protected folder that cannot be
//     resolved refuses the run rather than being skipped;
//  2. it asks one question in the UI language, unless run with /S;
//  3. it moves its own program file out of the folder into a new private folder under %TEMP%: a
//     running program's file can be renamed but not deleted. Leftover private folders of earlier
//     runs are emptied first, once nothing holds their files. When it cannot move (%TEMP% on
//     another volume) it removes nothing: its file would stay with nothing left to remove it;
//  4. it runs the uninstall script beside it ("uninstall.luac", read before anything is removed)
//     through the install manager's events, which end every process running from the folder; the
//     recorded files go before QVOSE_OnInstall, whose keys and shortcuts go only once the files
//     are gone. A file held open is moved into the private folder (same volume); one that can be
//     neither deleted nor moved stays, and so does everything the next attempt needs: the entries,
//     this program, the script and the record. Folders go when left empty; the person's files
//     stay, each named in the log;
//  5. it ends with an exit code that says what happened (kUninstall* below), and without /S tells
//     the person how it ended (unless they answered No).
// Logs go to the installer's daily log. Everything runs on the main thread. Before any static
// initialiser runs, the DLL search is restricted to the system folder (cmake/delayload_helper.cpp).
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <lua.hpp>

#include "hostapi.h"
#include "installmgr.h"
#include "installrecord.h"
#include "rollback.h"
#include "kzbaselog.h"
#include "language.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "recordedfiles.h"
#include "safeload.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

// What a calling program (Apps & features, a package manager) learns from Uninstall.exe.
enum UninstallExitCode : int {
  kUninstallRemoved = 0,      // the installed files, the product's keys, the Uninstall entry and
                              // shortcuts are gone (the person's files stay)
  kUninstallDeclined = 1,     // the person answered No: nothing was changed
  kUninstallFailed = 2,       // not an installation, another uninstall runs, or something stayed
  kUninstallScriptError = 3,  // the engine's code for a script that fails or does not load
  kUninstallRestartNeeded = 3010,  // removed, but files held open were moved into the private
                                   // folder under %TEMP%: a later run deletes them
};

// The uninstall script the installation writes beside the product.
constexpr wchar_t kScriptFile[] = L"uninstall.luac";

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

// The name the question and the outcome use when the carried script could not say it.
constexpr wchar_t kProductFallback[] = L"Varnholt";

std::wstring Format(const wchar_t* format, const std::wstring& value) {
  wchar_t text[512];
  swprintf(text, 512, format, value.c_str());
  return text;
}

std::wstring ModulePath() {
  std::wstring path(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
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

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  std::wstring found;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) found = path;
  CoTaskMemFree(path);
  return found;
}

// Folders whose loss would take more than the product with them: the system's, the profile's and
// their ancestors. A program file copied into one of them must not empty it. Empty when `folder`
// is none of them, else which one; a folder of the list that cannot be resolved refuses every
// folder, since it could be this one.
std::string WhyProtected(const std::wstring& folder) {
  static const KNOWNFOLDERID* const kFolders[] = {
      &FOLDERID_Windows,        &FOLDERID_System,
      &FOLDERID_ProgramFiles,   &FOLDERID_ProgramFilesX86,
      &FOLDERID_ProgramData,    &FOLDERID_Profile,
      &FOLDERID_Desktop,        &FOLDERID_Documents,
      &FOLDERID_Downloads,      &FOLDERID_Music,
      &FOLDERID_Pictures,       &FOLDERID_Videos,
      &FOLDERID_Public,         &FOLDERID_LocalAppData,
      &FOLDERID_RoamingAppData, &FOLDERID_UserProgramFiles,
      &FOLDERID_Programs,       &FOLDERID_StartMenu};
  std::vector<std::wstring> protectedFolders;
  for (const KNOWNFOLDERID* id : kFolders) {
    std::wstring path = KnownFolder(*id);
    // Wine does not resolve the user's program files; Windows documents it as
    // %LOCALAPPDATA%\Programs.
    if (path.empty() && id == &FOLDERID_UserProgramFiles) {
      const std::wstring local = KnownFolder(FOLDERID_LocalAppData);
      if (!local.empty()) path = local + L"\\Programs";
    }
    if (path.empty()) {
      wchar_t guid[64] = {};
      StringFromGUID2(*id, guid, 64);
      return "the protected folder " + WideToUtf8(guid) + " cannot be resolved";
    }
    protectedFolders.push_back(path);
  }
  wchar_t temp[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH + 1, temp)) return "the temporary folder cannot be resolved";
  protectedFolders.emplace_back(temp);
  for (const std::wstring& known : protectedFolders)
    if (SameFolderPath(known, folder) || IsPathInsideFolder(known, folder))
      return "a folder of the system or the user's profile, or above one: " + WideToUtf8(known);
  return {};
}

// Empty when `folder` (canonical) may be removed, else why not; `recorded` receives the record.
std::string WhyNotAnInstallation(const std::wstring& folder, std::vector<std::wstring>& recorded) {
  if (folder.empty()) return "not a folder on a drive";
  if (PathIsRootW(folder.c_str())) return "a drive's root";
  const std::string protectedWhy = WhyProtected(folder);
  if (!protectedWhy.empty()) return protectedWhy;
  const DWORD attributes = GetFileAttributesW((folder + L"\\" + kScriptFile).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "no uninstall script in it";
  std::string why;
  if (!installrecord::ReadRecord(folder, recorded, why))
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

// The uninstall script's comparison of the registry's folder with this one: SameFolderPath(a, b).
int ScriptSameFolderPath(lua_State* L) {
  const char* a = lua_tostring(L, 1);
  const char* b = lua_tostring(L, 2);
  lua_pushboolean(L, a && b && SameFolderPath(Utf8ToWide(a), Utf8ToWide(b)));
  return 1;
}

bool IsRecordedAs(const std::wstring& relative, const wchar_t* name) {
  return CompareStringOrdinal(relative.c_str(), -1, name, -1, TRUE) == CSTR_EQUAL;
}

// Moves the running program file into `aside` and returns the new path; empty when it stays (the
// temporary folder lies on another volume, where a running program cannot be moved).
std::wstring MoveSelfAside(const std::wstring& self, const std::wstring& aside) {
  const std::wstring moved = aside + L"\\Uninstall.exe";
  if (!MoveFileExW(self.c_str(), moved.c_str(), 0)) {
    KZLOG_INFO("[Uninstall] cannot move %s to %s: %lu", WideToUtf8(self).c_str(),
               WideToUtf8(moved).c_str(), GetLastError());
    return {};
  }
  KZLOG_INFO("[Uninstall] moved itself to %s", WideToUtf8(moved).c_str());
  return moved;
}

std::wstring ProductName() {
  const std::wstring name = ReadGlobalText("global_product_name");
  return name.empty() ? kProductFallback : name;
}

// Leaves the folder: it becomes nobody's current directory, and this program's file moves into a
// new private folder (`aside`) under %TEMP%, its new path in `moved`. False when it stays.
bool MoveOutOfTheFolder(const std::wstring& self, std::wstring* aside, std::wstring* moved) {
  wchar_t temp[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp)) SetCurrentDirectoryW(temp);
  *aside = installrecord::CreateAsideFolder();
  *moved = aside->empty() ? std::wstring() : MoveSelfAside(self, *aside);
  if (!moved->empty()) return true;
  if (!aside->empty()) RemoveDirectoryW(aside->c_str());
  return false;
}

// Removes the installation of this program's folder; returns the exit code.
int Uninstall(bool quiet) {
  QVOScriptEngine& engine = QVOScriptEngine::GetInstance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    KZLOG_INFO("[Uninstall] the script GLOBAL_VAR.LUAC could not be loaded");
    return kUninstallScriptError;
  }
  const std::wstring self = ModulePath();
  // One spelling of the folder for every check and every path below (a short or odd spelling of
  // the program's path must not make a protected folder look like another).
  const std::wstring folder = CanonicalFolderPath(ParentFolder(self));
  KZLOG_INFO("[Uninstall] started for %s, quiet=%d", WideToUtf8(folder).c_str(), quiet ? 1 : 0);

  // Two uninstalls of the same product would delete under each other's feet.
  UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\VarnholtUninstall"));
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    KZLOG_INFO("[Uninstall] another uninstall runs; this one ends");
    return kUninstallFailed;
  }
  installrecord::RemoveLeftoverAsideFolders();

  // An installation run killed in this folder is finished first: the folder is then the earlier
  // installation again (or nothing of ours), and the record read below describes it. This program
  // may be a file of that run, which goes or is replaced by the earlier one: it moves out first.
  std::wstring aside, moved;
  if (GetFileAttributesW((folder + L"\\" + rollback::kJournalName).c_str()) != INVALID_FILE_ATTRIBUTES) {
    if (!MoveOutOfTheFolder(self, &aside, &moved)) {
      KZLOG_INFO("[Uninstall] %s is not removed: this program cannot move out of it to finish the "
                 "unfinished installation there", WideToUtf8(folder).c_str());
      return kUninstallFailed;
    }
    std::string unfinished;
    if (!rollback::Recover(folder, unfinished)) {
      KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), unfinished.c_str());
      if (MoveFileExW(moved.c_str(), self.c_str(), 0))
        KZLOG_INFO("[Uninstall] moved itself back to %s", WideToUtf8(self).c_str());
      return kUninstallFailed;
    }
    if (GetFileAttributesW((folder + L"\\" + kScriptFile).c_str()) == INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW((folder + L"\\" + installrecord::kRecordName).c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
      // A first installation that never completed: taking it back removed all of it.
      KZLOG_INFO("[Uninstall] removed the unfinished installation in %s", WideToUtf8(folder).c_str());
      return kUninstallRemoved;
    }
  }

  std::vector<std::wstring> recorded;
  const std::string why = WhyNotAnInstallation(folder, recorded);
  if (!why.empty()) {
    KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), why.c_str());
    return kUninstallFailed;
  }

  // Read whole before anything is removed: the file goes with the folder.
  const std::string script = ReadFileBytes(folder + L"\\" + kScriptFile);
  if (script.empty() || !engine.DoLuaBuffer(script.data(), script.size(), "UNINSTSCRIPT.LUAC")) {
    KZLOG_INFO("[Uninstall] the uninstall script in %s could not be loaded", WideToUtf8(folder).c_str());
    return kUninstallScriptError;
  }
  SetGlobalText("UninstallPath", folder);
  // The install manager's view of the product folder.
  SetGlobalText("global_install_path", folder);
  lua_State* L = engine.GetLuaState();
  lua_pushcfunction(L, &qvose::NoThrow<ScriptSameFolderPath>);
  lua_setglobal(L, "SameFolderPath");

  if (!quiet) {
    const int language = GetInstallerLanguage();
    const std::wstring product = ProductName();
    const int answer = MessageBoxW(nullptr, Format(kQuestion[language], product).c_str(),
                                   Format(kCaption[language], product).c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    if (answer != IDYES) {
      KZLOG_INFO("[Uninstall] the person declined; nothing was removed");
      return kUninstallDeclined;
    }
  }

  if (moved.empty() && !MoveOutOfTheFolder(self, &aside, &moved)) {
    // Its own file would stay in the folder with nothing left to remove it: nothing is removed.
    KZLOG_INFO("[Uninstall] %s is not removed: this program cannot move out of it",
               WideToUtf8(folder).c_str());
    return kUninstallFailed;
  }

  // What the next attempt needs goes last, once the keys and shortcuts are gone too.
  std::vector<std::wstring> product, lastOnes;
  for (const std::wstring& relative : recorded) {
    const bool last =
        IsRecordedAs(relative, kScriptFile) || IsRecordedAs(relative, installrecord::kRecordName);
    (last ? lastOnes : product).push_back(relative);
  }
  RemovalOutcome outcome;
  auto removeProduct = [&](std::string& reason) {
    RemoveRecordedFiles(folder, product, aside, outcome);
    if (outcome.left.empty()) return true;
    reason = std::to_string(outcome.left.size()) +
             " installed file(s) stayed, the first: " + WideToUtf8(outcome.left.front());
    return false;
  };
  const HRESULT com = CoInitialize(nullptr);
  const bool completed = CInstallMgr::GetInstance().RunUninstallEvents(folder, removeProduct);
  if (SUCCEEDED(com)) CoUninitialize();
  if (completed) {
    RemoveRecordedFiles(folder, lastOnes, aside, outcome);
    if (outcome.left.empty()) RemoveEmptyFoldersAndLogTheRest(folder, recorded);
  }
  if (!completed || !outcome.left.empty()) {
    const std::string reason = completed ? "the uninstall script or the record stayed"
                                         : CInstallMgr::GetInstance().LastFailureReason();
    KZLOG_INFO("[Uninstall] failed: %s", reason.c_str());
    // What stays is still an installation: its uninstaller goes back, for the next attempt.
    if (PathIsDirectoryW(folder.c_str()) && MoveFileExW(moved.c_str(), self.c_str(), 0))
      KZLOG_INFO("[Uninstall] moved itself back to %s", WideToUtf8(self).c_str());
    return kUninstallFailed;
  }
  if (outcome.movedAside > 0) {
    KZLOG_INFO("[Uninstall] removed; %d file(s) in use were moved to %s and go with a later run",
               outcome.movedAside, WideToUtf8(aside).c_str());
    return kUninstallRestartNeeded;
  }
  KZLOG_INFO("[Uninstall] removed the installation in %s", WideToUtf8(folder).c_str());
  return kUninstallRemoved;
}

// Tells the person how the uninstall they confirmed ended. A script that failed while running has
// told them already (the engine's error box) and ended the program before this.
void TellThePerson(int code) {
  if (code == kUninstallDeclined) return;
  const int language = GetInstallerLanguage();
  const std::wstring product = ProductName();
  std::wstring text;
  UINT icon = MB_ICONINFORMATION;
  if (code == kUninstallRemoved) {
    text = Format(kRemoved[language], product);
  } else if (code == kUninstallRestartNeeded) {
    text = Format(kRemovedFilesInUse[language], product);
  } else {
    text = Format(kNotRemoved[language], product) + L"\n" + TodaysLogPath();
    icon = MB_ICONERROR;
  }
  MessageBoxW(nullptr, text.c_str(), Format(kCaption[language], product).c_str(),
              MB_OK | icon | MB_SETFOREGROUND);
}

int RunUninstaller() {
  InitInstallerLanguage();
  CKZBaseLog::GetInstance().InitLogger(WideToAnsi(PlainLogPath().c_str()));
  const bool quiet = HasQuietSwitch();
  QVOScriptEngine::SetSilentErrors(quiet);
  const int code = Uninstall(quiet);
  if (!quiet) TellThePerson(code);
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // already so; stated where the program starts
  return RunUninstaller();
}
