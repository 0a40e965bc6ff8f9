// Uninstall.exe: the product's uninstaller, our stand-in for the maker's, built on the installer's
// engine. The installation puts it in the product folder and names it in the Uninstall entry
// ("UninstallString"; "QuietUninstallString" adds the quiet switch /S). It removes the installation
// of the folder it was started from:
//  1. it makes sure that folder is an installation (the uninstall script the installation writes
//     lies in it) and not a drive root or a folder of the system or the user's profile;
//  2. it asks one question in the UI language, unless run with /S;
//  3. it moves its own program file out of the folder into a new private folder under %TEMP%: a
//     running program's file can be renamed but not deleted, and so the folder can go now. The
//     moved file and its folder are deleted at the next restart;
//  4. it runs the uninstall script beside it ("uninstall.luac", read before anything is removed)
//     through the install manager's events, which end every process running from the folder
//     before the files go;
//  5. it ends with an exit code that says what happened (kUninstall* below).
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

#include "installmgr.h"
#include "kzbaselog.h"
#include "language.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "safeload.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

// What a calling program (Apps & features, a package manager) learns from Uninstall.exe.
enum UninstallExitCode : int {
  kUninstallRemoved = 0,        // the folder, the product's keys, the Uninstall entry and shortcuts are gone
  kUninstallDeclined = 1,       // the person answered No: nothing was changed
  kUninstallFailed = 2,         // not an installation, another uninstall runs, or something stayed
  kUninstallScriptError = 3,    // the engine's code for a script that fails or does not load
  kUninstallRestartNeeded = 3010,  // removed, except files held open: they go at the next restart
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

std::wstring Format(const wchar_t* format, const std::wstring& value) {
  wchar_t text[512];
  swprintf(text, 512, format, value.c_str());
  return text;
}

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool SameFolder(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(WithoutTrailingSlash(a).c_str(), WithoutTrailingSlash(b).c_str()) == 0;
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

// Folders whose loss would take more than the product with them: the system's, the profile's and
// their ancestors. A program file copied into one of them must not empty it.
bool IsProtectedFolder(const std::wstring& folder) {
  static const KNOWNFOLDERID* const kFolders[] = {
      &FOLDERID_Windows,      &FOLDERID_System,        &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramData, &FOLDERID_Profile,
      &FOLDERID_Desktop,      &FOLDERID_Documents,     &FOLDERID_Downloads,
      &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_UserProgramFiles,
      &FOLDERID_Programs,     &FOLDERID_StartMenu};
  std::vector<std::wstring> protectedFolders;
  for (const KNOWNFOLDERID* id : kFolders) {
    PWSTR path = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(*id, 0, nullptr, &path))) protectedFolders.emplace_back(path);
    CoTaskMemFree(path);
  }
  wchar_t temp[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp)) protectedFolders.emplace_back(temp);
  for (const std::wstring& known : protectedFolders)
    if (SameFolder(known, folder) || IsPathInsideFolder(known, folder)) return true;
  return false;
}

// Empty when `folder` may be removed, else why not.
std::string WhyNotAnInstallation(const std::wstring& folder) {
  if (folder.empty() || PathGetDriveNumberW(folder.c_str()) < 0) return "not a folder on a drive";
  if (PathIsRootW(folder.c_str())) return "a drive's root";
  if (IsProtectedFolder(folder)) return "a folder of the system or the user's profile";
  const DWORD attributes = GetFileAttributesW((folder + L"\\" + kScriptFile).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return "no uninstall script in it";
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

// Moves the running program file into a new folder of its own under %TEMP% and registers both for
// deletion at the next restart; returns the new path. Empty when the file stays (the temporary
// folder lies on another volume, where a running program cannot be moved): the script then meets it
// like any file in use and defers it.
std::wstring MoveSelfAside(const std::wstring& self) {
  wchar_t temp[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH + 1, temp)) return {};
  // A new folder, made by this run: nothing anybody put there beforehand.
  std::wstring aside;
  for (unsigned attempt = 0; attempt < 100 && aside.empty(); ++attempt) {
    const std::wstring candidate = std::wstring(temp) + L"Varnholt-Uninstall-" +
                                   std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) aside = candidate;
  }
  if (aside.empty()) {
    KZLOG_INFO("[Uninstall] no private folder under %s: %lu", WideToUtf8(temp).c_str(), GetLastError());
    return {};
  }
  const std::wstring moved = aside + L"\\Uninstall.exe";
  if (!MoveFileExW(self.c_str(), moved.c_str(), 0)) {
    const DWORD error = GetLastError();
    KZLOG_INFO("[Uninstall] cannot move %s to %s: %lu; it is deleted at the next restart",
               WideToUtf8(self).c_str(), WideToUtf8(moved).c_str(), error);
    RemoveDirectoryW(aside.c_str());
    return {};
  }
  const bool fileDeferred = MoveFileExW(moved.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  const bool folderDeferred = MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
  KZLOG_INFO("[Uninstall] moved itself to %s (deleted at the next restart: %d)",
             WideToUtf8(moved).c_str(), fileDeferred && folderDeferred ? 1 : 0);
  return moved;
}

int RunUninstaller() {
  InitInstallerLanguage();
  CKZBaseLog::GetInstance().InitLogger(WideToAnsi(PlainLogPath().c_str()));

  const bool quiet = HasQuietSwitch();
  QVOScriptEngine::SetSilentErrors(quiet);
  const std::wstring self = ModulePath();
  const std::wstring folder = ParentFolder(self);
  KZLOG_INFO("[Uninstall] started for %s, quiet=%d", WideToUtf8(folder).c_str(), quiet ? 1 : 0);

  // Two uninstalls of the same product would delete under each other's feet.
  UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\VarnholtUninstall"));
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    KZLOG_INFO("[Uninstall] another uninstall runs; this one ends");
    return kUninstallFailed;
  }

  const std::string why = WhyNotAnInstallation(folder);
  if (!why.empty()) {
    KZLOG_INFO("[Uninstall] %s is not removed: %s", WideToUtf8(folder).c_str(), why.c_str());
    return kUninstallFailed;
  }

  QVOScriptEngine& engine = QVOScriptEngine::GetInstance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    KZLOG_INFO("[Uninstall] the script GLOBAL_VAR.LUAC could not be loaded");
    return kUninstallScriptError;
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

  if (!quiet) {
    const int language = GetInstallerLanguage();
    const std::wstring product = ReadGlobalText("global_product_name");
    const int answer = MessageBoxW(nullptr, Format(kQuestion[language], product).c_str(),
                                   Format(kCaption[language], product).c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    if (answer != IDYES) {
      KZLOG_INFO("[Uninstall] the person declined; nothing was removed");
      return kUninstallDeclined;
    }
  }

  // The folder must not be anybody's current directory, this program's included.
  wchar_t temp[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temp)) SetCurrentDirectoryW(temp);
  const std::wstring moved = MoveSelfAside(self);

  const HRESULT com = CoInitialize(nullptr);
  const bool completed = CInstallMgr::GetInstance().RunUninstallEvents(folder);
  if (SUCCEEDED(com)) CoUninitialize();
  if (!completed) {
    KZLOG_INFO("[Uninstall] failed: %s", CInstallMgr::GetInstance().LastFailureReason().c_str());
    // What stays is still an installation: its uninstaller goes back, for the next attempt.
    if (!moved.empty() && PathIsDirectoryW(folder.c_str()) && MoveFileExW(moved.c_str(), self.c_str(), 0))
      KZLOG_INFO("[Uninstall] moved itself back to %s", WideToUtf8(self).c_str());
    return kUninstallFailed;
  }
  if (ReadGlobalBool("uninstall_restart_needed") || moved.empty()) {
    KZLOG_INFO("[Uninstall] removed; files still in use are deleted at the next restart");
    return kUninstallRestartNeeded;
  }
  KZLOG_INFO("[Uninstall] removed %s", WideToUtf8(folder).c_str());
  return kUninstallRemoved;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // already so; stated where the program starts
  return RunUninstaller();
}
