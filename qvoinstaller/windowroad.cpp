#include "windowroad.h"

#include <curl/curl.h>

#include "allcontrols.h"
#include "dlginstall.h"
#include "exitcodes.h"
#include "kzbaselog.h"
#include "kzstatmodule.h"
#include "language.h"
#include "paintmanager.h"
#include "resourcemanager.h"
#include "safeload.h"
#include "startup.h"
#include "strconv.h"

namespace {

constexpr DWORD kInstallWindowStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
static_assert(kInstallWindowStyle == 0x96C80000, "the install window's style");

// Hands the skin archive to the framework, which keeps reading the resource's memory (a loaded
// resource stays mapped for the life of the module). False when the resource is missing or empty.
bool OpenSkinArchive(HINSTANCE instance) {
  HRSRC found = ::FindResourceW(instance, MAKEINTRESOURCEW(kSkinZipResourceId), L"ZIP");
  if (found == nullptr) {
    TraceFailure(L"FindResourceW(ZIP 249) failed.", __FILE__, __LINE__, ::GetLastError());
    return false;
  }
  HGLOBAL loaded = ::LoadResource(instance, found);
  if (loaded == nullptr) {
    TraceFailure(L"LoadResource(ZIP 249) failed.", __FILE__, __LINE__, ::GetLastError());
    return false;
  }
  const void* data = ::LockResource(loaded);
  if (data == nullptr) {
    TraceFailure(L"LockResource failed.", __FILE__, __LINE__, ::GetLastError());
    ::FreeResource(loaded);
    return false;
  }
  const DWORD size = ::SizeofResource(instance, found);
  if (size == 0) {
    TraceW(L"ResSize == 0\r\n");
    ::FreeResource(loaded);
    return false;
  }
  const bool opened = SkinUI::CPaintManagerUI::OpenSkinZipFromMemory(data, size, L"");
  ::FreeResource(loaded);  // a no-op for module resources; the data stays valid
  return opened;
}

void LoadLanguageTexts() {
  const wchar_t* file = L"Language/zh-CN.xml";
  if (GetInstallerLanguage() == kLangZhTW) file = L"Language/zh-TW.xml";
  if (GetInstallerLanguage() == kLangEn) file = L"Language/en.xml";
  if (!SkinUI::CResourceManager::GetInstance().LoadLanguageXml(file)) {
    TraceFailure(L"Failed to load installer language resource.", __FILE__, __LINE__,
                 ::GetLastError());
  }
}

void SetPerMonitorDpiAwareness() {
  HMODULE shcore = ::LoadLibraryW(L"Shcore.dll");
  if (shcore == nullptr) return;
  using SetAwarenessFn = HRESULT(WINAPI*)(int);
  auto setAwareness = reinterpret_cast<SetAwarenessFn>(
      reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")));
  if (setAwareness != nullptr) setAwareness(2);  // per-monitor aware
  ::FreeLibrary(shcore);
}

// The statistics and the HTTP library start once the install window has painted: the first paint
// waits neither for the statistics library's check and load nor for the TLS and certificate
// libraries they bring. Reports the window makes meanwhile wait in the statistics queue. UI thread
// only.
struct LateStart {
  int appId = 0;
  UINT_PTR timer = 0;
  bool started = false;
  std::shared_ptr<KZStatModule> statistics;
} g_lateStart;

void StartNetworkAndStatistics() {
  if (g_lateStart.started) return;
  g_lateStart.started = true;
  kzbase::BindImportsOnNeed();
  curl_global_init(CURL_GLOBAL_ALL);
  DWORD unionId = 0;
  if (ReadUnionId(unionId) != ERROR_SUCCESS || unionId < 100) unionId = 29400;
  g_lateStart.statistics->Init(g_lateStart.appId, static_cast<int>(unionId), L"",
                               KZStatModule::kDispatchHost, L"");
  KZLOG_INFO("[InstallFlow] statistics started %.0f ms after the process started",
             MsSinceProcessStart());
}

// A thread timer's message comes only once no window of the thread has anything left to paint.
void CALLBACK StartAfterFirstPaint(HWND, UINT, UINT_PTR, DWORD) {
  ::KillTimer(nullptr, g_lateStart.timer);
  g_lateStart.timer = 0;
  StartNetworkAndStatistics();
}

}  // namespace

int RunWindowRoad(HINSTANCE instance, int appId) {
  const double roadEntered = MsSinceProcessStart();
  SkinUI::CPaintManagerUI::SetInstance(instance);
  if (!OpenSkinArchive(instance)) {
    KZLOG_INFO("[InstallFlow] the skin archive could not be opened; no window");
    return kExitInstallFailed;
  }
  LoadLanguageTexts();
  SetPerMonitorDpiAwareness();
  g_lateStart = LateStart();
  g_lateStart.appId = appId;
  g_lateStart.statistics = KZStatModule::GetInstance();

  const double skinRead = MsSinceProcessStart();
  int exitCode = kExitInstallFailed;
  const bool registered = SkinUI::RegisterAllControls();
  const double controlsRegistered = MsSinceProcessStart();
  if (!registered) {
    // The layouts would be built with controls missing: no window rather than a broken one.
    KZLOG_INFO("[InstallFlow] a control class could not be registered; no window");
  } else {
    CDlgInstall window;
    if (window.Create(nullptr, L"", kInstallWindowStyle, WS_EX_WINDOWEDGE) == nullptr) {
      KZLOG_INFO("[InstallFlow] the install window could not be created: %lu", ::GetLastError());
    } else {
      // Where the first paint's time goes: what came before the window, and its making.
      const double made = MsSinceProcessStart();
      KZLOG_INFO("[InstallFlow] install window made %.0f ms after the process started (skin "
                 "archive and language %.0f ms, controls %.0f ms, the window %.0f ms)",
                 made, skinRead - roadEntered, controlsRegistered - skinRead,
                 made - controlsRegistered);
      g_lateStart.timer = ::SetTimer(nullptr, 0, 0, &StartAfterFirstPaint);
      if (g_lateStart.timer == 0) StartNetworkAndStatistics();
      SkinUI::CPaintManagerUI::RunMessageLoop();
      exitCode = window.GetExitCode();
    }
    SkinUI::CPaintManagerUI::ReleaseSharedResources();
    KZLOG_INFO("[InstallFlow] window road ends with exit code %d", exitCode);
  }

  if (g_lateStart.timer != 0) ::KillTimer(nullptr, g_lateStart.timer);
  g_lateStart.timer = 0;
  // A window closed before its first paint still hands on what it reported.
  StartNetworkAndStatistics();
  g_lateStart.statistics->Shutdown();
  g_lateStart.statistics.reset();
  curl_global_cleanup();
  return exitCode;
}
