#include "installmgr.h"

#include <windows.h>
#include <shlwapi.h>

#include <algorithm>

#include <lua.hpp>

#include "changenotes.h"
#include "installexclusion.h"
#include "installpathsetting.h"
#include "journalplace.h"
#include "installrecord.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "rollback.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

lua_State* State() { return QVOScriptEngine::GetInstance().GetLuaState(); }

std::wstring Trim(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n\v\f";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::wstring::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// The install folder as the detection and the backup see it: trimmed and environment-expanded.
std::wstring ExpandedInstallPath() {
  std::wstring path = Trim(ReadGlobalText("global_install_path"));
  CPathExpander::GetInstance().ExpandEnvInPlace(path);
  return path;
}

// The names (relative to the install folder) in the script's global_product_made_files, a list of
// texts; empty when the script sets no such list.
std::vector<std::wstring> ProductMadeFiles() {
  lua_State* L = State();
  std::vector<std::wstring> names;
  lua_getglobal(L, "global_product_made_files");
  if (lua_istable(L, -1)) {
    const int count = static_cast<int>(lua_rawlen(L, -1));
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_type(L, -1) == LUA_TSTRING) names.push_back(Utf8ToWide(lua_tostring(L, -1)));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return names;
}

bool IsExistingFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The line prefix InstallLogW would give, for lines that go to the log only.
void LogOnly(const char* function, int line, const std::string& text) {
  char prefix[160];
  snprintf(prefix, sizeof prefix, "[installmgr %s: %d] ", function, line);
  kzlog::Info(prefix + text);
}

}  // namespace

std::string WhyInstallFolderRefused(const std::wstring& folder) {
  return WhyProtectedFolder(folder);
}

CInstallMgr& CInstallMgr::GetInstance() {
  static CInstallMgr instance;
  return instance;
}

CInstallMgr::~CInstallMgr() = default;

bool CInstallMgr::RunEvent(const char* eventName) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  lua_getglobal(L, eventName);
  if (lua_type(L, -1) != LUA_TFUNCTION) {
    lua_settop(L, top);
    return true;
  }
  // A script error never returns here: the engine's handler ends the process. A non-zero status
  // is a failure Lua could not hand to the handler (memory); the event did not complete.
  if (QVOScriptEngine::CallScriptFunction(L, 0, 2) != 0) {
    failureReason_ = "the script event could not run";
    KZLOG_INFO("[InstallFlow] %s could not run", eventName);
    lua_settop(L, top);
    return false;
  }
  bool failed = lua_type(L, -2) == LUA_TBOOLEAN && !lua_toboolean(L, -2);
  if (failed) {
    const char* reason = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    failureReason_ = reason;
    KZLOG_INFO("[InstallFlow] %s failed: %s", eventName, reason[0] ? reason : "(no reason given)");
  }
  lua_settop(L, top);
  // A change of the run that could not be noted was not made, whatever the script did with the
  // false it got: the run does not go on with part of what the script asked for.
  std::string stopped;
  if (rollback::Stopped(&stopped)) {
    failureReason_ = "the run was stopped: " + stopped;
    KZLOG_INFO("[InstallFlow] %s failed: %s", eventName, failureReason_.c_str());
    failed = true;
  }
  return !failed;
}

bool CInstallMgr::InstallInitBefore() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A run killed in the folder puts it back before anything reads it (the script reads the keys
  // that run may have written); the folder of an earlier installation is known only afterwards.
  // An elevated run judges the default first: the environment and links in the profile can send
  // it anywhere, and what lies there then is no run of ours to finish.
  const std::wstring scriptDefault = ExpandedInstallPath();
  std::string whyDefaultRefused;
  std::wstring defaultPlace;
  if (rollback_seams::runsElevated() && !scriptDefault.empty())
    whyDefaultRefused = installpathsetting::WhyNotTheirsToName(scriptDefault, &defaultPlace);
  if (whyDefaultRefused.empty())
    FinishKilledRun(scriptDefault);
  else
    KZLOG_INFO("[InstallFlow] no unfinished run is looked for in the default install folder %s: %s",
               WideToUtf8(scriptDefault).c_str(), whyDefaultRefused.c_str());
  if (!RunEvent("QVOSE_BeforeInit")) return false;
  KeepNamedFolderOrDefault(scriptDefault, whyDefaultRefused, defaultPlace);
  FinishKilledRun(ExpandedInstallPath());

  legacyUpgrade_ = ReadGlobalBool("is_upgrade");
  std::wstring installPath = ExpandedInstallPath();
  std::wstring mainApp = Trim(ReadGlobalText("global_main_app_name"));
  if (!legacyUpgrade_ && !installPath.empty()) {
    if (!mainApp.empty() && IsExistingFile(installPath + L"\\" + mainApp)) legacyUpgrade_ = true;
    if (IsExistingFile(installPath + L"\\Uninstall.exe")) legacyUpgrade_ = true;
  }
  InstallLogW(__func__, __LINE__,
              L"[AiConfigBackup] pre-install state: legacyUpgrade=%d, installPath=%ls.\r\n",
              legacyUpgrade_ ? 1 : 0, installPath.c_str());
  return true;
}

void CInstallMgr::KeepNamedFolderOrDefault(const std::wstring& scriptDefault,
                                           const std::string& whyDefaultRefused,
                                           const std::wstring& defaultPlace) {
  namedFolderRefusal_.clear();
  refusedFolder_.clear();
  judgedFolder_.clear();
  judgedPlace_.clear();
  if (!rollback_seams::runsElevated()) return;
  const std::wstring named = ExpandedInstallPath();
  if (named.empty()) return;
  // The default in the very text judged as the run began is not judged twice.
  const bool isDefault = named == scriptDefault;
  std::wstring place = defaultPlace;
  const std::string why =
      isDefault ? whyDefaultRefused : installpathsetting::WhyNotTheirsToName(named, &place);
  if (why.empty()) {
    judgedFolder_ = named;
    judgedPlace_ = place;
    KZLOG_INFO("[InstallFlow] the install folder %s is judged at %s", WideToUtf8(named).c_str(),
               WideToUtf8(place).c_str());
    return;
  }
  const bool noFolderToSuggest = !whyDefaultRefused.empty();
  refusedFolder_ = named;
  namedFolderRefusal_ = WideToUtf8(named) + " cannot hold the installation (" + why + ")";
  if (!isDefault && noFolderToSuggest)
    namedFolderRefusal_ += ", nor can the default folder " + WideToUtf8(scriptDefault) + " (" +
                           whyDefaultRefused + ")";
  // As though there were no earlier installation: nothing of that folder is read, finished,
  // replaced or started. The silent road ends there (NamedFolderRefusal); the install page
  // suggests the default folder, or none when that is refused too, and whatever the person then
  // picks or types is theirs.
  const std::string suggested = noFolderToSuggest ? std::string() : WideToUtf8(scriptDefault);
  KZLOG_INFO("[InstallFlow] the install folder %s, %s, is not one an elevated run installs into: "
             "%s; it is left as it is (a silent run ends with 2, the install page suggests %s%s)",
             isDefault ? "that is the script's default" : "the settings name", WideToUtf8(named).c_str(),
             why.c_str(), suggested.empty() ? "no folder" : "the default folder ", suggested.c_str());
  lua_State* L = State();
  lua_pushstring(L, suggested.c_str());
  lua_setglobal(L, "global_install_path");
  lua_pushstring(L, "");
  lua_setglobal(L, "global_earlier_install_path");
  lua_pushboolean(L, 0);
  lua_setglobal(L, "is_upgrade");
  if (noFolderToSuggest) return;
  judgedFolder_ = scriptDefault;
  judgedPlace_ = defaultPlace;
}

bool CInstallMgr::JudgePickedFolder(const std::wstring& folder, std::string& why) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  why.clear();
  if (!rollback_seams::runsElevated()) return true;
  if (!refusedFolder_.empty() && !SamePathText(CanonicalFolderPath(folder), CanonicalFolderPath(refusedFolder_))) {
    // The entry is the person's to write too: it can only keep this run from installing.
    wchar_t location[4096] = {};
    DWORD size = sizeof location;
    const std::wstring key = ReadGlobalText("global_uninstall_key");
    const std::wstring entry =
        !key.empty() && RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"InstallLocation", RRF_RT_REG_SZ,
                                     nullptr, location, &size) == ERROR_SUCCESS
            ? std::wstring(location)
            : std::wstring();
    if (!entry.empty() && SamePathText(CanonicalFolderPath(entry), CanonicalFolderPath(refusedFolder_))) {
      why = "the Uninstall entry names the earlier installation in " + WideToUtf8(refusedFolder_) +
            ", which this run refused (" + namedFolderRefusal_ + "); a second installation here would "
            "take the entry from it";
      return false;
    }
  }
  std::wstring place;
  why = installpathsetting::WhyNotTheirsToName(folder, &place);
  if (!why.empty()) return false;
  KZLOG_INFO("[InstallFlow] the install folder %s, picked on the page, is judged at %s",
             WideToUtf8(folder).c_str(), WideToUtf8(place).c_str());
  judgedFolder_ = folder;
  judgedPlace_ = place;
  return true;
}

bool CInstallMgr::InstallBefore() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!RunEvent("QVOSE_BeforeInstall")) return false;
  const std::wstring now = ExpandedInstallPath();
  if (judgedPlace_.empty() ||
      SamePathText(CanonicalFolderPath(now), CanonicalFolderPath(judgedFolder_)))
    return true;
  // The folder the page judged at the click, or the one judged as the run began: a folder the
  // script named since is judged as the first was.
  std::wstring place;
  const std::string why = installpathsetting::WhyNotTheirsToName(now, &place);
  if (!why.empty()) {
    failureReason_ = WideToUtf8(now) + " cannot hold the installation (" + why + ")";
    KZLOG_INFO("[InstallFlow] the install folder the script now names, %s, is not one an elevated "
               "run installs into: %s; nothing is written",
               WideToUtf8(now).c_str(), why.c_str());
    return false;
  }
  KZLOG_INFO("[InstallFlow] the install folder %s, which the script named after the first "
             "judgement, is judged at %s",
             WideToUtf8(now).c_str(), WideToUtf8(place).c_str());
  judgedFolder_ = now;
  judgedPlace_ = place;
  return true;
}

void CInstallMgr::FinishKilledRun(const std::wstring& folder) {
  if (folder.empty()) return;
  // Most runs find no journal: nothing is read then, and start-up does not wait for the shell's
  // folders, which the folder rules read (the page and the run ask the rules before they write).
  if (!rollback::HasJournal(folder)) return;
  // The folder rules come before any journal is read: a folder no installation may hold has no
  // run of ours to finish, whatever a file there says.
  const std::string refused = WhyInstallFolderRefused(folder);
  if (!refused.empty()) {
    KZLOG_INFO("[InstallFlow] no unfinished run is looked for in %s: %s", WideToUtf8(folder).c_str(),
               refused.c_str());
    return;
  }
  std::string why;
  rollback::Recovery recovery;
  if (rollback::Recover(folder, why, &recovery)) return;
  // A journal held while another installer has the folder marked is that installer's run in
  // progress, not a killed one: this run (a silent one beside it) finishes nothing there now, and
  // looks again when its turn comes (rollback::Begin).
  const std::wstring canonical = CanonicalFolderPath(folder);
  const bool journalHeld = recovery.result == rollback::Recovery::Result::kHeld &&
                           recovery.subject == rollback::JournalPathOf(folder);
  if (journalHeld && installexclusion::InstallerMarked(canonical.empty() ? folder : canonical)) {
    KZLOG_INFO("[InstallFlow] another installer is installing into %s; its run is its own",
               WideToUtf8(folder).c_str());
    return;
  }
  KZLOG_INFO("[InstallFlow] %s", why.c_str());
}

bool CInstallMgr::EndRun(bool succeeded) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!succeeded) {
    if (rollback::Active() && !rollback::RollBack())
      KZLOG_INFO("[InstallFlow] the failed installation could not be taken back completely; the "
                 "next run finishes it");
    return true;
  }
  std::string why;
  if (rollback::Commit(why)) return true;
  failureReason_ = why;
  KZLOG_INFO("[InstallFlow] the installation could not be completed: %s", why.c_str());
  return false;
}

// The product, run below, writes files beside itself that the record names (its backup's log): what
// they hold now comes back on a rollback, and those it makes go. Only the files the script says the
// product writes (global_product_made_files) are kept: copying every file an earlier installation
// recorded would make a small upgrade over a large installation cost as much as copying it whole.
// A script that does not say leaves every recorded file to be kept.
bool CInstallMgr::NoteProductMadeFiles(const std::wstring& folder) {
  std::vector<std::wstring> recorded;
  int parentsMade = 0;
  std::string why;
  if (!installrecord::ReadRecord(folder, recorded, parentsMade, why)) return true;
  std::vector<std::wstring> noted;
  if (const std::vector<std::wstring> made = ProductMadeFiles(); made.empty()) {
    noted = std::move(recorded);
  } else {
    // The record's own spelling, so that a name the record does not hold is not noted at all.
    for (std::wstring& relative : recorded)
      for (const std::wstring& name : made)
        if (CompareStringOrdinal(relative.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
          noted.push_back(std::move(relative));
          break;
        }
  }
  for (std::wstring& relative : noted) relative = folder + L"\\" + relative;
  return rollback::BeforeOthersWrite(noted);
}

// The run makes the folders above `folder` that are missing, and the installation records how
// many, so that its uninstall removes them once empty. The install page made them already and said
// how many (InstallPathParentsMade); on the silent road they are counted here, before the run
// makes them. Those an uninstall ended in its last steps left (noted by it) count as made too.
void CInstallMgr::NoteParentsToBeMade(const std::wstring& folder) {
  lua_State* L = State();
  lua_getglobal(L, "InstallPathParentsMade");
  const bool told = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (told) return;
  const int noted = installrecord::TakeParentsNotedFor(folder);
  int missing = 0;
  for (std::wstring parent = ParentFolderPath(folder);
       !parent.empty() && ParentFolderPath(parent).size() > 0 &&
       GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES;
       parent = ParentFolderPath(parent))
    ++missing;
  lua_pushinteger(L, std::max(missing, noted));
  lua_setglobal(L, "InstallPathParentsMade");
}

bool CInstallMgr::InstallOn() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  KillAllToolProcess();
  // Files an earlier uninstall parked under %TEMP% because they were held open; done here, where
  // the person expects the machine to be worked on.
  installrecord::RemoveLeftoverAsideFolders();
  const std::wstring folder = ExpandedInstallPath();
  // And, on another volume than %TEMP%, the uninstaller's file such an uninstall left beside the
  // folder.
  installrecord::RemoveLeftoverLaunchersBeside(folder);
  NoteParentsToBeMade(folder);
  std::string why;
  // The place judged is that of the folder judged: a folder the person picked in the window
  // instead is theirs, and held where it lies.
  const std::wstring judged = SameFolderPath(folder, judgedFolder_) ? judgedPlace_ : std::wstring();
  if (!rollback::Begin(folder, why, judged)) {
    failureReason_ = why;
    KZLOG_INFO("[InstallFlow] the installation cannot start in %s: %s", WideToUtf8(folder).c_str(),
               why.c_str());
    return false;
  }
  if (!RunEvent("QVOSE_OnInstall")) {  // no product to start for a backup
    EndRun(false);
    return false;
  }
  if (!NoteProductMadeFiles(folder)) {
    failureReason_ = "the files the product writes could not be kept for a rollback";
    KZLOG_INFO("[InstallFlow] %s: %lu", failureReason_.c_str(),
               static_cast<unsigned long>(GetLastError()));
    EndRun(false);
    return false;
  }
  BackupAiToolProviderConfigs();
  return true;
}

bool CInstallMgr::InstallCompleteBefore() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (RunEvent("QVOSE_BeforeComplete")) return true;
  EndRun(false);
  return false;
}

bool CInstallMgr::InstallCompleteAfter() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (RunEvent("QVOSE_AfterComplete")) return true;
  EndRun(false);
  return false;
}

bool CInstallMgr::RunUninstallEvents(const std::wstring& folder, const std::wstring& uninstallerName,
                                     const std::function<bool(std::string& why)>& removeFiles) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!RunEvent("QVOSE_BeforeInit") || !RunEvent("QVOSE_BeforeInstall")) return false;
  // The product and its tools hold their files open while they run; whatever runs from the folder
  // now goes, whatever its name, but the uninstaller: an uninstall is never ended by another.
  const int ended = TerminateAllProcessesInFolder(folder, 10000, uninstallerName);
  LogOnly(__func__, __LINE__, "ended " + std::to_string(ended) + " process(es) in " + WideToUtf8(folder));
  std::string why;
  if (!removeFiles(why)) {
    failureReason_ = why;
    return false;
  }
  return RunEvent("QVOSE_OnInstall") && RunEvent("QVOSE_BeforeComplete") &&
         RunEvent("QVOSE_AfterComplete");
}

void CInstallMgr::KillAllToolProcess() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Neither trimmed nor expanded: the tools folder is the script's text as it stands.
  const std::wstring toolsFolder = ReadGlobalText("global_install_path") + L"\\Tools\\";
  LogOnly(__func__, __LINE__, "strAppPath:" + WideToUtf8(toolsFolder));

  WIN32_FIND_DATAW entry;
  UniqueFindHandle folders(FindFirstFileW((toolsFolder + L"\\*.*").c_str(), &entry));
  if (!folders) return;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!lstrcmpW(entry.cFileName, L".") || !lstrcmpW(entry.cFileName, L"..")) continue;
    const std::wstring subfolder = toolsFolder + entry.cFileName;
    LogOnly(__func__, __LINE__, WideToAnsi(subfolder.c_str()));

    WIN32_FIND_DATAW file;
    UniqueFindHandle files(FindFirstFileW((subfolder + L"\\*.*").c_str(), &file));
    if (!files) continue;
    do {
      if (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (lstrcmpW(PathFindExtensionW(file.cFileName), L".exe") != 0) continue;  // case-sensitive
      LogOnly(__func__, __LINE__, "2:----" + WideToAnsi(file.cFileName));
      KillProcessesByName({file.cFileName}, toolsFolder);
    } while (FindNextFileW(files.get(), &file));
  } while (FindNextFileW(folders.get(), &entry));
}

void CInstallMgr::KillProcessesByName(const std::vector<std::wstring>& names,
                                      const std::wstring& folder) {
  // Only the product's own tools: a process of the same name elsewhere belongs to somebody else.
  TerminateProcessesInFolder(folder, names, 10000);
}

void CInstallMgr::BackupAiToolProviderConfigs() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::wstring installPath = ExpandedInstallPath();
  const std::wstring mainApp = Trim(ReadGlobalText("global_main_app_name"));
  if (installPath.empty() || mainApp.empty()) {
    InstallLogW(__func__, __LINE__,
                L"[AiConfigBackup] skipped: missing install path or executable name.\r\n");
    return;
  }
  const std::wstring program = installPath + L"\\" + mainApp;
  DWORD attributes = GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DWORD error = GetLastError();
    InstallLogW(__func__, __LINE__,
                L"[AiConfigBackup] skipped: executable not found, path=%ls, error=%lu.\r\n",
                program.c_str(), error);
    return;
  }
  const wchar_t* arguments = legacyUpgrade_ ? L"--backup-ai-tool-configs --legacy-upgrade"
                                            : L"--backup-ai-tool-configs";
  DWORD exitCode = 0;
  bool launched = RunAsShellUser(program.c_str(), arguments, true, &exitCode);
  InstallLogW(__func__, __LINE__,
              L"[AiConfigBackup] completed: legacyUpgrade=%d, launchResult=%d, exitCode=%lu, "
              L"path=%ls.\r\n",
              legacyUpgrade_ ? 1 : 0, launched ? 1 : 0, exitCode, program.c_str());
}
