#include "startup.h"

#include <objbase.h>
#include <gdiplus.h>

#include <cwchar>
#include <string>

#include <lua.hpp>

#include "commandline.h"
#include "hostapi.h"
#include "installmgr.h"
#include "kzbaselog.h"
#include "language.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "scriptglobals.h"
#include "strconv.h"
#include "webview2.h"

namespace {

HWND g_listenerWnd = nullptr;

constexpr wchar_t kDefaultMutexName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";

WORD NativeProcessorArchitecture() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

std::wstring PlainLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  std::wstring path = (length > 0 && length <= MAX_PATH) ? std::wstring(temp, length) : std::wstring();
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + L"Install.log";
}

std::string ToAnsi(const std::wstring& text) { return WideToAnsi(text.c_str()); }

lua_State* Script() { return QVOScriptEngine::GetInstance().GetLuaState(); }

void Trace(const wchar_t* text) { TraceW(L"%ls", text); }

void RegisterLogForDeletionAtRestart(const std::wstring& logPath) {
  MoveFileExW(logPath.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// `comStarted`: whether this thread's CoInitialize succeeded (only then is it undone).
int SilentRoad(const std::wstring& logPath, bool comStarted) {
  lua_State* L = Script();
  lua_pushboolean(L, 1);
  lua_setglobal(L, "global_ss_install");
  Trace(L"global_ss_install==true ~!\r\n");
  Trace(L"start ss install!");

  std::wstring installPath = Utf8ToWide(ReadGlobalUtf8("global_install_path"));
  lua_pushstring(L, WideToUtf8(installPath).c_str());
  lua_setglobal(L, "InstallPath");

  DWORD detail = 0;
  int result = EnsureWebView2Runtime(&detail, nullptr, nullptr);
  if (result != 0 && result != 1) {
    TraceW(L"[InstallFlow] WebView2 prerequisite failed: result=%d, detailCode=%lu.\r\n", result, detail);
    KZLOG_INFO("[InstallFlow] WebView2 prerequisite failed: result=%d, detailCode=%lu.", result,
               static_cast<unsigned long>(detail));
    if (comStarted) CoUninitialize();
    RegisterLogForDeletionAtRestart(logPath);
    return 1;
  }
  Trace(L"[InstallFlow] WebView2 prerequisite is ready; starting client installation.\r\n");
  CInstallMgr& manager = CInstallMgr::GetInstance();
  manager.InstallBefore();
  manager.InstallOn();
  manager.InstallCompleteBefore();
  manager.InstallCompleteAfter();
  KZLOG_INFO("[InstallFlow] silent installation finished; telling listener %p", static_cast<void*>(g_listenerWnd));
  SendMessageW(g_listenerWnd, kInstallFinishedMessage, 0, 0);
  if (comStarted) CoUninitialize();
  RegisterLogForDeletionAtRestart(logPath);
  return 0;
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

HWND GetListenerWindow() { return g_listenerWnd; }

StartupSeams DefaultStartupSeams() {
  return {&NativeProcessorArchitecture, &IsWindows10OrLater, &MessageBoxW, nullptr};
}

int RunInstaller(HINSTANCE instance, const wchar_t* commandLineText, const StartupSeams& seams) {
  InitInstallerLanguage();

  const std::wstring logPath = PlainLogPath();
  DeleteFileW(logPath.c_str());
  CKZBaseLog::GetInstance().InitLogger(ToAnsi(logPath));

  WORD architecture = seams.processorArchitecture();
  bool is64 = architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64;
  if (!is64 || !seams.isWindows10OrLater()) {
    seams.messageBox(nullptr, GetInstallerMessage(is64 ? 3 : 2), GetInstallerMessage(4), MB_ICONWARNING);
    return 0;
  }

  CCommandLine commandLine(commandLineText ? commandLineText : L"");
  std::wstring value;
  g_listenerWnd = nullptr;
  if (commandLine.GetValue(L"InstallListenWnd", value)) {
    // A 32-bit handle value in decimal; text that is not a number gives 0.
    g_listenerWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoul(value.c_str(), nullptr, 10)));
  }

  QVOScriptEngine& engine = QVOScriptEngine::GetInstance();
  if (!engine.DoResLua(L"LUA", L"GLOBAL_VAR.LUAC")) {
    Trace(L"DoResLua failed, GLOBAL_VAR.LUAC");
    return 0;
  }
  if (!engine.DoResLua(L"LUA", L"INSTSCRIPT.LUAC")) {
    Trace(L"DoResLua failed, INSTSCRIPT.LUAC");
    return 0;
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
  const bool hasSilentKey = commandLine.GetValue(L"InstallSlience", value);
  const bool silentSwitch = hasSilentKey && value == L"true";
  HANDLE otherInstance = CheckSingleInstance(mutexName.c_str(), appId);
  if (otherInstance && !hasSilentKey) {
    Trace(L"CreateAppInstance return true");
    CloseHandle(otherInstance);
    return 0;
  }

  HRESULT com = CoInitialize(nullptr);
  StartGdiplusOnce();
  CInstallMgr::GetInstance().InstallInitBefore();

  bool silent = silentSwitch;
  if (!silent && ReadGlobalBool("global_enable_ss_install")) silent = ReadGlobalBool("global_ss_install");
  KZLOG_INFO("[InstallFlow] language=%s listener=%p silent=%d appId=%d",
             WideToUtf8(GetInstallerLanguageCode()).c_str(), static_cast<void*>(g_listenerWnd),
             silent ? 1 : 0, appId);

  int exitCode = 0;
  if (silent) {
    exitCode = SilentRoad(logPath, SUCCEEDED(com));
  } else if (seams.runWindowRoad) {
    exitCode = seams.runWindowRoad(instance, appId);
    if (SUCCEEDED(com)) CoUninitialize();
    RegisterLogForDeletionAtRestart(logPath);
  } else {
    KZLOG_INFO("[InstallFlow] window mode is not available in this build; no window opened");
    if (SUCCEEDED(com)) CoUninitialize();
    RegisterLogForDeletionAtRestart(logPath);
  }
  if (otherInstance) CloseHandle(otherInstance);
  return exitCode;
}
