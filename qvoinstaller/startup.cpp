#include "startup.h"

#include <objbase.h>
#include <gdiplus.h>

#include <cwchar>
#include <string>
#include <vector>

#include <lua.hpp>

#include "commandline.h"
#include "diskspace.h"
#include "exitcodes.h"
#include "hostapi.h"
#include "journalplace.h"
#include "installexclusion.h"
#include "installmgr.h"
#include "installpathsetting.h"
#include "fileitself.h"
#include "kzbaselog.h"
#include "language.h"
#include "pathrules.h"
#include "place.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "runplaces.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "webview2.h"

namespace {

// The listener window from "InstallListenWnd" (0 when absent or not a number). Written once during
// start-up before any other thread exists.
HWND g_listenerWnd = nullptr;
bool g_listenerTold = false;  // this installation's 3014 has gone out (or was attempted)

// How long the listener may take to answer 3014 before the installer goes on.
constexpr UINT kListenerTimeoutMs = 10000;

constexpr wchar_t kDefaultMutexName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";
// How long a start waits for another instance's install window that is coming or going: to show
// (it is then brought to the front) or to end with its process (this start then goes on).
constexpr ULONGLONG kComingOrGoingWindowWaitMs = 10000;
constexpr DWORD kOtherInstancePollMs = 100;

WORD NativeProcessorArchitecture() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::string ToAnsi(const std::wstring& text) { return WideToAnsi(text.c_str()); }

lua_State* Script() { return QVOScriptEngine::GetInstance().GetLuaState(); }

void Trace(const wchar_t* text) { TraceW(L"%ls", text); }

// The plain log name goes with a run that installs nothing, through a handle on itself and at
// once: %TEMP% is the person's, and a deletion left for the next restart would be done, with the
// system's rights, to whatever stands at that name by then (a link put there leads anywhere).
// Through the held temporary folder, one name; a run with no temporary folder it may write in
// deletes nothing there.
void RemovePlainLog(const std::wstring& logPath) {
  if (logPath.empty()) return;
  // Nothing handed down (tests, tools): the folder GetTempPathW gives, as it stands.
  const HANDLE held = kzbase::HeldTemporaryFolder();
  const kzbase::HeldFolder temp = held ? kzbase::HeldFolder::Borrow(held)
                                       : kzbase::HeldFolder::Followed(kzbase::TemporaryFolder());
  if (temp) temp.Delete(L"Install.log");
}

// `comStarted`: whether this thread's CoInitialize succeeded (only then is it undone).
int SilentRoad(const std::wstring& logPath, bool comStarted) {
  lua_State* L = Script();
  lua_pushboolean(L, 1);
  lua_setglobal(L, "global_ss_install");
  Trace(L"global_ss_install==true ~!\r\n");
  Trace(L"start ss install!");

  // The one spelling the window road hands on as well: an earlier installation may have registered
  // another ("..", short names). A path with no such spelling goes on as it is and is refused
  // below, once expanded.
  std::wstring installPath = Utf8ToWide(ReadGlobalUtf8("global_install_path"));
  if (const std::wstring canonical = CanonicalFolderPath(installPath); !canonical.empty())
    installPath = canonical;
  lua_pushstring(L, WideToUtf8(installPath).c_str());
  lua_setglobal(L, "InstallPath");

  // An elevated run never installs where the person's programs, through the settings, the
  // environment or the links they can make, point it, the default folder included, unless the
  // person could install there themselves (installpathsetting.h).
  if (const std::string& refusal = CInstallMgr::GetInstance().NamedFolderRefusal(); !refusal.empty()) {
    KZLOG_INFO("[InstallFlow] silent installation refused: %s; nothing is written and the listener "
               "is not told",
               refusal.c_str());
    TraceW(L"[InstallFlow] the install folder is refused.\r\n");
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitInstallFailed;
  }

  // As the install button does, before anything is fetched or written. The script expands the
  // folder it is given; the check looks at the volume that expansion names.
  std::wstring installFolder = installPath;
  CPathExpander::GetInstance().ExpandEnvInPlace(installFolder);
  // The page's rule for the folder, before anything is fetched or written: its uninstaller empties
  // it one day.
  if (const std::string why = WhyInstallFolderRefused(installFolder); !why.empty()) {
    KZLOG_INFO("[InstallFlow] silent installation refused: %s cannot hold the installation (%s); "
               "the listener is not told",
               WideToUtf8(installFolder).c_str(), why.c_str());
    TraceW(L"[InstallFlow] the install folder is refused.\r\n");
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitInstallFailed;
  }

  // No uninstall of the product runs while this run writes, and none of this folder starts before
  // the run ends.
  const std::wstring canonicalFolder = CanonicalFolderPath(installFolder);
  UniqueKernelHandle installing =
      installexclusion::BeginInstallInto(canonicalFolder.empty() ? installFolder : canonicalFolder);
  // A second silent installer goes on beside the first (the single-instance rule lets it): it waits
  // for the first's run to end and then installs over it, as an installation run again would.
  installexclusion::InstallTurn turn =
      installing ? installexclusion::TakeInstallTurn(canonicalFolder.empty() ? installFolder
                                                                             : canonicalFolder)
                 : installexclusion::InstallTurn();
  if (!installing || !turn.Held()) {
    KZLOG_INFO("[InstallFlow] silent installation not started; the listener is not told");
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitInstallFailed;
  }
  const InstallSpace space = CheckInstallSpace(installFolder);
  if (!space.Enough()) {
    KZLOG_INFO("[InstallFlow] silent installation refused: not enough free disk space for %s "
               "(%llu bytes needed, %llu available); the listener is not told",
               WideToUtf8(installFolder).c_str(), static_cast<unsigned long long>(space.needed),
               static_cast<unsigned long long>(space.available));
    TraceW(L"[InstallFlow] not enough free disk space.\r\n");
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitInstallFailed;
  }

  DWORD detail = 0;
  int result = EnsureWebView2Runtime(&detail, nullptr, nullptr);
  if (result != 0 && result != 1) {
    TraceW(L"[InstallFlow] WebView2 prerequisite failed: result=%d, detailCode=%lu.\r\n", result, detail);
    KZLOG_INFO("[InstallFlow] WebView2 prerequisite failed: result=%d, detailCode=%lu.", result,
               static_cast<unsigned long>(detail));
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitPrerequisiteFailed;
  }
  Trace(L"[InstallFlow] WebView2 prerequisite is ready; starting client installation.\r\n");
  CInstallMgr& manager = CInstallMgr::GetInstance();
  // A failed event ends the run there: the later events would describe a product that is not there,
  // and the listener must not hear that the installation finished.
  bool (CInstallMgr::*const events[])() = {&CInstallMgr::InstallBefore, &CInstallMgr::InstallOn,
                                           &CInstallMgr::InstallCompleteBefore,
                                           &CInstallMgr::InstallCompleteAfter};
  for (auto event : events) {
    if ((manager.*event)() && (event != events[3] || manager.EndRun(true))) continue;
    KZLOG_INFO("[InstallFlow] silent installation failed: %s; the listener is not told",
               manager.LastFailureReason().c_str());
    TraceW(L"[InstallFlow] silent installation failed.\r\n");
    if (comStarted) CoUninitialize();
    RemovePlainLog(logPath);
    return kExitInstallFailed;
  }
  // The run has done all its work in the folder (the earlier version's kept files and every
  // temporary are gone with the commit): the folder is let go before the listener hears, so that
  // an uninstall or another installation it starts at once is not refused.
  turn = installexclusion::InstallTurn();
  installing.reset();
  KZLOG_INFO("[InstallFlow] silent installation finished; telling listener %p", static_cast<void*>(g_listenerWnd));
  TellListenerInstallFinished();
  if (comStarted) CoUninitialize();
  RemovePlainLog(logPath);
  return kExitSuccess;
}

// A start that found the single-instance name held (`other`, the handle CheckSingleInstance gave)
// and may not run beside the holder (no "InstallSlience" key). It ends at once when the other's
// install window was brought to the front, when the other installs silently (no window will come to
// bring), or when the holder announces no road at all. Only while the other's window is coming
// (started, window not yet made) or going (window gone, process ending) does it wait, at most
// kComingOrGoingWindowWaitMs, for the window to show or for the name to come free. Each outcome
// is one log line. Returns null when the name came free and this start took it (it is the first
// instance now), else the handle to close before ending with 7.
HANDLE MeetOtherInstance(const std::wstring& name, int number, InstanceRoad ownRoad, HANDLE other) {
  const std::string shownName = WideToUtf8(BuildObjectName(name.c_str(), number));
  const ULONGLONG until = GetTickCount64() + kComingOrGoingWindowWaitMs;
  bool waiting = false;
  int unannouncedRounds = 0;
  while (other) {
    // This start's own announcement, made before it looked for the name, is not the other's.
    AnnounceInstanceRoad(name.c_str(), number, InstanceRoad::kNone);
    const char* why = nullptr;
    const InstanceRoad road = AnnouncedInstanceRoad(name.c_str(), number);
    unannouncedRounds = road == InstanceRoad::kNone ? unannouncedRounds + 1 : 0;
    if (FindWindowW(L"CDlgInstall", nullptr))
      why = "its install window was brought to the front";
    else if (road == InstanceRoad::kSilent)
      why = "it installs silently: there is no install window to bring to the front";
    else if (unannouncedRounds > 1)
      // Looked at twice, so that an instance that has just ended (its announcement gone, its
      // mutex a moment later) is not taken for one that says nothing.
      why = "it announces no road and shows no install window";
    else if (road == InstanceRoad::kWindow && GetTickCount64() >= until)
      why = "its install window did not show within 10 s";
    if (why) {
      KZLOG_INFO("[InstallFlow] another installer holds %s: %s; ending with %d", shownName.c_str(),
                 why, kExitAlreadyRunning);
      return other;
    }
    if (!waiting && road == InstanceRoad::kWindow) {
      KZLOG_INFO("[InstallFlow] another installer holds %s and its install window is coming or "
                 "going; waiting up to %llu ms for the window to show or the installer to end",
                 shownName.c_str(), kComingOrGoingWindowWaitMs);
      waiting = true;
    }
    CloseHandle(other);
    Sleep(kOtherInstancePollMs);
    AnnounceInstanceRoad(name.c_str(), number, ownRoad);
    other = CheckSingleInstance(name.c_str(), number);
  }
  KZLOG_INFO("[InstallFlow] the installer that held %s has ended; this one goes on", shownName.c_str());
  return nullptr;
}

// GDI+ must be up before any framework object touches it; a static initialiser starts it while the
// program loads, as the engine's state is made then too.
struct GdiplusStarter {
  GdiplusStarter() { StartGdiplusOnce(); }
} g_gdiplusStarter;

}  // namespace

void StartGdiplusOnce() {
  struct GdiplusSession {
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, background thread on
    GdiplusSession() { Gdiplus::GdiplusStartup(&token, &input, nullptr); }
    ~GdiplusSession() {
      if (token) Gdiplus::GdiplusShutdown(token);
    }
  };
  static GdiplusSession session;
}

bool GetNtVersionNumbers(DWORD& major, DWORD& minor, DWORD& build) {
  HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
  if (!ntdll) return false;
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (fn) fn(&major, &minor, &build);
  FreeLibrary(ntdll);
  return fn != nullptr;
}

bool IsWindows10OrLater() {
  static bool known = false;
  static bool answer = false;
  if (known) return answer;
  DWORD major = 0, minor = 0, build = 0;
  if (!GetNtVersionNumbers(major, minor, build)) return false;
  answer = major > 9;
  known = true;
  return answer;
}

LONG ReadUnionId(DWORD& value) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Varnholt", 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  DWORD size = sizeof value;
  status = RegQueryValueExW(key, L"UnionId", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return status;
}

bool TellListenerInstallFinished() {
  if (g_listenerTold) return false;
  g_listenerTold = true;
  // A handle that is no window (absent, garbage, or a window closed meanwhile) gets nothing; a
  // listener that does not answer must not keep the installer, or its caller, waiting.
  if (g_listenerWnd == nullptr || !::IsWindow(g_listenerWnd)) {
    KZLOG_INFO("[InstallFlow] listener %p is not a window; nobody to tell", static_cast<void*>(g_listenerWnd));
    return false;
  }
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(g_listenerWnd, kInstallFinishedMessage, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL,
                             kListenerTimeoutMs, &answer)) {
    KZLOG_INFO("[InstallFlow] listener %p did not take the finished message: %lu",
               static_cast<void*>(g_listenerWnd), ::GetLastError());
    return false;
  }
  return true;
}

StartupSeams DefaultStartupSeams() {
  return {&NativeProcessorArchitecture, &IsWindows10OrLater, &MessageBoxW, nullptr};
}

int RunInstaller(HINSTANCE instance, const wchar_t* commandLineText, const StartupSeams& seams) {
  // The folder rules of this run: the install folder is checked before and after the script's
  // first event, by the page and by the rollback. The shell's folders are read once, beside the
  // loading of the scripts, and the checks only compare.
  GuardedFoldersOfRun guardedFolders;
  // The profile and the guarded roots every judgement of a folder compares with, read once for the
  // run: the temporary, journals' and settings folders now, the install and shortcut folders later.
  installpathsetting::ReadsOfRun judgementReads;
  // The temporary folder and the settings folder are judged where they lead and held before
  // anything is written in either; what was refused is logged once the log is open.
  std::vector<std::string> placeNotes = runplaces::SettleTemporaryFolder();
  if (std::string journals = runplaces::SettlePersonsJournalFolder(); !journals.empty())
    placeNotes.push_back(journals);
  InitInstallerLanguage();

  const std::wstring logPath = PlainLogPath();
  RemovePlainLog(logPath);  // a link there goes as a link, or stays; never its target
  CKZBaseLog::GetInstance().InitLogger(ToAnsi(logPath));
  KZLOG_INFO("[InstallFlow] installer started");
  // Only now: under Wine its many reads of the disk and the shell would queue at the wineserver
  // beside the start-up's own, which every run waits for before its log opens. A judgement above
  // that needed them resolved them itself.
  guardedFolders.ResolveAhead();
  for (const std::string& note : placeNotes) KZLOG_INFO("[Places] %s", note.c_str());
  if (!SettingsFolderRefusal().empty())
    KZLOG_INFO("[Places] %s; the language is Windows' and is not stored", SettingsFolderRefusal().c_str());

  WORD architecture = seams.processorArchitecture();
  bool is64 = architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64;
  if (!is64 || !seams.isWindows10OrLater()) {
    seams.messageBox(nullptr, GetInstallerMessage(is64 ? 3 : 2), GetInstallerMessage(4), MB_ICONWARNING);
    return kExitPlatformRefused;
  }

  CCommandLine commandLine(commandLineText ? commandLineText : L"");
  std::wstring value;
  g_listenerWnd = nullptr;
  g_listenerTold = false;
  if (commandLine.GetValue(L"InstallListenWnd", value)) {
    // A 32-bit handle value in decimal; text that is not a number gives 0.
    g_listenerWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoul(value.c_str(), nullptr, 10)));
  }

  // Known before any script runs, so a script error of a silent run never waits on a box.
  const bool hasSilentKey = commandLine.GetValue(L"InstallSlience", value);
  const bool silentSwitch = hasSilentKey && value == L"true";
  QVOScriptEngine::SetSilentErrors(silentSwitch);

  // The shortcuts' folders come from the person's settings: judged as the install folder is.
  qvose::SetPersonsFolderJudge(&installpathsetting::WhyNotTheirsToWriteIn);
  QVOScriptEngine& engine = QVOScriptEngine::GetInstance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    Trace(L"DoResLua failed, GLOBAL_VAR.LUAC");
    KZLOG_INFO("[InstallFlow] the script GLOBAL_VAR.LUAC could not be loaded");
    return kExitScriptError;
  }
  if (!engine.DoResLua(L"LUA", L"INSTSCRIPT.LUAC")) {
    Trace(L"DoResLua failed, INSTSCRIPT.LUAC");
    KZLOG_INFO("[InstallFlow] the script INSTSCRIPT.LUAC could not be loaded");
    return kExitScriptError;
  }

  lua_State* L = Script();
  long long unionId = ReadGlobalInteger("global_union_id");
  if (unionId < 1 || unionId == 29500) {
    lua_pushnumber(L, 29400);
    lua_setglobal(L, "global_union_id");
  }
  lua_pushstring(L, "");
  lua_setglobal(L, "global_specialized_tool_argument");

  std::wstring mutexName = Utf8ToWide(ReadGlobalUtf8("global_install_mutex_guid"));
  int appId = 0;
  if (mutexName.empty()) {
    mutexName = kDefaultMutexName;
    appId = static_cast<int>(ReadGlobalInteger("global_app_id"));
  }
  // This start's road, as far as it is known now, is announced before it looks for the name, so
  // that a start coming after it never finds the name held with nothing announced. Without the
  // silent switch the script may still choose the silent road (below); until then a window may come.
  const InstanceRoad startingRoad = silentSwitch ? InstanceRoad::kSilent : InstanceRoad::kWindow;
  AnnounceInstanceRoad(mutexName.c_str(), appId, startingRoad);
  HANDLE otherInstance = CheckSingleInstance(mutexName.c_str(), appId);
  if (otherInstance && !hasSilentKey)
    otherInstance = MeetOtherInstance(mutexName, appId, startingRoad, otherInstance);
  if (otherInstance && !hasSilentKey) {
    Trace(L"CreateAppInstance return true");
    CloseHandle(otherInstance);
    return kExitAlreadyRunning;
  }

  HRESULT com = CoInitialize(nullptr);
  StartGdiplusOnce();
  const bool initialised = CInstallMgr::GetInstance().InstallInitBefore();

  bool silent = silentSwitch;
  if (!silent && ReadGlobalBool("global_enable_ss_install")) silent = ReadGlobalBool("global_ss_install");
  if (silent) {
    QVOScriptEngine::SetSilentErrors(true);
    // Chosen by the script: a start that finds this one from now on ends at once.
    if (!silentSwitch) AnnounceInstanceRoad(mutexName.c_str(), appId, InstanceRoad::kSilent);
  }
  if (!initialised) {
    KZLOG_INFO("[InstallFlow] QVOSE_BeforeInit failed: %s",
               CInstallMgr::GetInstance().LastFailureReason().c_str());
    if (SUCCEEDED(com)) CoUninitialize();
    if (otherInstance) CloseHandle(otherInstance);
    return kExitInstallFailed;
  }
  KZLOG_INFO("[InstallFlow] language=%s listener=%p silent=%d appId=%d",
             WideToUtf8(GetInstallerLanguageCode()).c_str(), static_cast<void*>(g_listenerWnd),
             silent ? 1 : 0, appId);

  int exitCode = kExitSuccess;
  if (silent) {
    exitCode = SilentRoad(logPath, SUCCEEDED(com));
  } else if (seams.runWindowRoad) {
    exitCode = seams.runWindowRoad(instance, appId);
    if (SUCCEEDED(com)) CoUninitialize();
    RemovePlainLog(logPath);
  } else {
    KZLOG_INFO("[InstallFlow] window mode is not available in this build; no window opened");
    exitCode = kExitInstallFailed;
    if (SUCCEEDED(com)) CoUninitialize();
    RemovePlainLog(logPath);
  }
  if (otherInstance) CloseHandle(otherInstance);
  return exitCode;
}
