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

// Statistics: the application id of start-up, the union id from the registry (29400 when it is
// missing, unreadable or below 100). Its reports wait in the module's queue until it is shut down.
void StartStatistics(KZStatModule& statistics, int appId) {
  DWORD unionId = 0;
  if (ReadUnionId(unionId) != ERROR_SUCCESS || unionId < 100) unionId = 29400;
  statistics.Init(appId, static_cast<int>(unionId), L"", KZStatModule::kDispatchHost, L"");
  KZLOG_INFO("[InstallFlow] statistics started (application %d, union %lu)", appId,
             static_cast<unsigned long>(unionId));
}

}  // namespace

int RunWindowRoad(HINSTANCE instance, int appId) {
  SkinUI::CPaintManagerUI::SetInstance(instance);
  if (!OpenSkinArchive(instance)) {
    KZLOG_INFO("[InstallFlow] the skin archive could not be opened; no window");
    return kExitInstallFailed;
  }
  LoadLanguageTexts();
  SetPerMonitorDpiAwareness();

  // libcurl's TLS back end and the statistics library's check call into the libraries bound on
  // need (an unbound slot holds zero on i686).
  kzbase::BindImportsOnNeed();
  curl_global_init(CURL_GLOBAL_ALL);
  KZLOG_INFO("[InstallFlow] HTTP library started");
  std::shared_ptr<KZStatModule> statistics = KZStatModule::GetInstance();
  StartStatistics(*statistics, appId);

  int exitCode = kExitInstallFailed;
  if (!SkinUI::RegisterAllControls()) {
    // The layouts would be built with controls missing: no window rather than a broken one.
    KZLOG_INFO("[InstallFlow] a control class could not be registered; no window");
  } else {
    CDlgInstall window;
    if (window.Create(nullptr, L"", kInstallWindowStyle, WS_EX_WINDOWEDGE) == nullptr) {
      KZLOG_INFO("[InstallFlow] the install window could not be created: %lu", ::GetLastError());
    } else {
      KZLOG_INFO("[InstallFlow] install window created");
      SkinUI::CPaintManagerUI::RunMessageLoop();
      exitCode = window.GetExitCode();
    }
    SkinUI::CPaintManagerUI::ReleaseSharedResources();
    KZLOG_INFO("[InstallFlow] window road ends with exit code %d", exitCode);
  }

  statistics->Shutdown();
  statistics.reset();
  curl_global_cleanup();
  return exitCode;
}
