// The start-up run in this process against the product's own resources, with the platform facts,
// the message box and the WebView2 registry replaced: the refusals of the platform gate, the
// silent road's answer to a failed prerequisite, and a start that finds another installer holding
// the single-instance name (this test plays that installer).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "e2etestutil.h"
#include "exitcodes.h"
#include "language.h"
#include "qvoprocesstoolhelp.h"
#include "startup.h"
#include "uniquehandle.h"
#include "webview2.h"

namespace fs = std::filesystem;

namespace {

struct Box {
  int count = 0;
  std::wstring text, caption;
  UINT type = 0;
} g_box;

int WINAPI RecordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
  ++g_box.count;
  g_box.text = text;
  g_box.caption = caption;
  g_box.type = type;
  return IDOK;
}

WORD g_architecture = PROCESSOR_ARCHITECTURE_AMD64;
bool g_windows10 = true;
WORD FakeArchitecture() { return g_architecture; }
bool FakeWindows10() { return g_windows10; }

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not below the temporary folder, where no installation may go.
    sandbox_ = e2e::ProfileSandbox("varnholt-startup");
    localAppData_ = std::make_unique<e2e::SandboxedLocalAppData>(sandbox_);
    g_box = Box();
    seams_ = {&FakeArchitecture, &FakeWindows10, &RecordBox, nullptr};
  }
  void TearDown() override {
    localAppData_.reset();
    fs::remove_all(sandbox_);
  }

  fs::path sandbox_;
  std::unique_ptr<e2e::SandboxedLocalAppData> localAppData_;
  StartupSeams seams_;
};

TEST_F(Startup, PlatformGateRefusesWithAWarningAndItsOwnExitCode) {
  struct Case {
    WORD architecture;
    bool windows10;
    int message;
  };
  const Case cases[] = {{PROCESSOR_ARCHITECTURE_INTEL, true, 2},
                        {PROCESSOR_ARCHITECTURE_ARM64, true, 2},
                        {PROCESSOR_ARCHITECTURE_INTEL, false, 2},  // the processor is checked first
                        {PROCESSOR_ARCHITECTURE_AMD64, false, 3},
                        {PROCESSOR_ARCHITECTURE_IA64, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    g_box = Box();
    g_architecture = c.architecture;
    g_windows10 = c.windows10;
    EXPECT_EQ(kExitPlatformRefused,
              RunInstaller(GetModuleHandleW(nullptr), L"x.exe /InstallSlience true", seams_));
    EXPECT_EQ(1, g_box.count);
    EXPECT_EQ(GetInstallerMessage(c.message), g_box.text);
    EXPECT_EQ(GetInstallerMessage(4), g_box.caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONWARNING), g_box.type);
    EXPECT_FALSE(fs::exists(sandbox_ / "Programs"));
  }
}

TEST_F(Startup, FailedPrerequisiteEndsSilentRoadWithOneAndNoMessage) {
  // The bootstrapper registers the runtime where the probe does not look: the installation fails
  // with "not registered" after its verification rounds (sleeping nothing).
  HKEY sandboxRoot = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VarnholtStartupTest", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &sandboxRoot, nullptr));
  WebView2Seams webview = DefaultWebView2Seams();
  webview.machineRoot = sandboxRoot;
  webview.userRoot = sandboxRoot;
  webview.sleep = [](DWORD) {};
  WebView2Seams previous = SetWebView2Seams(webview);

  HWND listener = e2e::CreateListener();
  ASSERT_NE(nullptr, listener);
  g_architecture = PROCESSOR_ARCHITECTURE_AMD64;
  g_windows10 = true;
  const std::wstring commandLine = L"x.exe /InstallSlience true /InstallListenWnd " +
                                   std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
  EXPECT_EQ(1, RunInstaller(GetModuleHandleW(nullptr), commandLine.c_str(), seams_));
  EXPECT_EQ(0, e2e::g_finishedMessages);
  EXPECT_EQ(0, g_box.count);
  EXPECT_FALSE(fs::exists(sandbox_ / "Programs" / "Varnholt"));

  SetWebView2Seams(previous);
  DestroyWindow(listener);
  RegCloseKey(sandboxRoot);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\VarnholtStartupTest");
  RegDeleteTreeW(HKEY_CURRENT_USER,
                 L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
}

// Without a window road (the seams' default) window mode cannot run: the run ends as an
// installation that could not start, not as a completed one, and the listener hears nothing.
TEST_F(Startup, WindowModeWithoutAWindowRoadEndsAsNotStarted) {
  HWND listener = e2e::CreateListener();
  ASSERT_NE(nullptr, listener);
  g_architecture = PROCESSOR_ARCHITECTURE_AMD64;
  g_windows10 = true;
  e2e::g_finishedMessages = 0;
  const std::wstring commandLine = L"x.exe /InstallListenWnd " + std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
  EXPECT_EQ(kExitInstallFailed, RunInstaller(GetModuleHandleW(nullptr), commandLine.c_str(), seams_));
  EXPECT_EQ(0, e2e::g_finishedMessages);
  EXPECT_EQ(0, g_box.count);
  DestroyWindow(listener);
}

// ---- another installer holds the single-instance name ----------------------------------------

// The product's name (its script sets no GUID of its own) and application id, which the name ends in.
constexpr wchar_t kInstanceName[] = L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}";
constexpr int kProductAppId = 1024;
const char kWaitLine[] = "its install window is coming or going; waiting";

bool g_windowRoadRan = false;
int RecordWindowRoad(HINSTANCE, int) {
  g_windowRoadRan = true;
  return kExitSuccess;
}

// The installer this test plays: the single-instance mutex and, unless kNone, its road announced.
struct OtherInstaller {
  explicit OtherInstaller(InstanceRoad road) {
    mutex.reset(CreateMutexW(nullptr, FALSE, BuildObjectName(kInstanceName, kProductAppId).c_str()));
    if (road != InstanceRoad::kNone)
      announced.reset(CreateEventW(nullptr, TRUE, FALSE,
                                   InstanceRoadName(kInstanceName, kProductAppId, road).c_str()));
  }
  UniqueKernelHandle mutex, announced;
};

// A top-level window of the calling thread under the install window's class name.
HWND CreateInstallWindowStandIn() {
  return e2e::CreateTopWindow(L"CDlgInstall", DefWindowProcW, WS_OVERLAPPED | WS_VISIBLE);
}

// Waits until today's log holds `line` after `offset`, or `stop` is set.
void WaitForLogLine(size_t offset, const char* line, const std::atomic<bool>& stop) {
  while (!stop && e2e::TodaysLog().find(line, offset) == std::string::npos) Sleep(20);
}

class SecondStart : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    g_architecture = PROCESSOR_ARCHITECTURE_AMD64;
    g_windows10 = true;
    seams_.runWindowRoad = &RecordWindowRoad;
    g_windowRoadRan = false;
  }
  int RunWindowStart() {
    return RunInstaller(GetModuleHandleW(nullptr), L"x.exe /InstallListenWnd 5", seams_);
  }
};

// No window will come, or one is there: the start ends with 7 at once, without a wait, and the log
// says which. (It once waited 10 s for a window that a silent installation never shows, and then
// ended with nothing said.)
TEST_F(SecondStart, EndsAtOnceWhenNoWindowIsComing) {
  struct Case {
    const char* other;
    InstanceRoad road;
    bool window;
    const char* why;
  };
  const Case cases[] = {
      {"a silent installation", InstanceRoad::kSilent, false,
       "it installs silently: there is no install window to bring to the front; ending with 7"},
      {"a holder that announces nothing", InstanceRoad::kNone, false,
       "it announces no road and shows no install window; ending with 7"},
      {"a window road with its window up", InstanceRoad::kWindow, true,
       "its install window was brought to the front; ending with 7"},
      {"a silent installation beside a window", InstanceRoad::kSilent, true,
       "its install window was brought to the front; ending with 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    OtherInstaller other(c.road);
    ASSERT_TRUE(other.mutex);
    ASSERT_EQ(c.road != InstanceRoad::kNone, static_cast<bool>(other.announced));
    const HWND window = c.window ? CreateInstallWindowStandIn() : nullptr;
    ASSERT_EQ(c.window, window != nullptr);
    const size_t logStart = e2e::TodaysLog().size();
    EXPECT_EQ(kExitAlreadyRunning, RunWindowStart());
    const std::string log = e2e::TodaysLog().substr(logStart);
    EXPECT_EQ(1u, e2e::CountOf(log, c.why)) << log;
    EXPECT_EQ(0u, e2e::CountOf(log, kWaitLine)) << log;
    EXPECT_FALSE(g_windowRoadRan);
    if (window != nullptr) DestroyWindow(window);
  }
  // The start took its announcement back with it: only the other's stays.
  EXPECT_EQ(InstanceRoad::kNone, AnnouncedInstanceRoad(kInstanceName, kProductAppId));
}

// The other's window is coming: the start waits, says so, and once the window shows brings it to
// the front and ends with 7.
TEST_F(SecondStart, WaitsForAComingWindowAndThenEndsWithSeven) {
  OtherInstaller other(InstanceRoad::kWindow);
  ASSERT_TRUE(other.mutex && other.announced);
  const size_t logStart = e2e::TodaysLog().size();
  std::atomic<bool> stop{false};
  std::thread windowThread([&] {
    WaitForLogLine(logStart, kWaitLine, stop);
    if (stop) return;
    // Bringing it forward sends to this thread: it keeps taking messages until the start ends.
    const HWND window = CreateInstallWindowStandIn();
    for (MSG msg; !stop; MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT))
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (window != nullptr) DestroyWindow(window);
  });
  EXPECT_EQ(kExitAlreadyRunning, RunWindowStart());
  stop = true;
  windowThread.join();
  const std::string log = e2e::TodaysLog().substr(logStart);
  EXPECT_EQ(1u, e2e::CountOf(log, kWaitLine)) << log;
  EXPECT_EQ(1u, e2e::CountOf(log, "its install window was brought to the front; ending with 7"))
      << log;
  EXPECT_FALSE(g_windowRoadRan);
}

// The other's window has gone and its process ends while the start waits: the name comes free and
// the start goes on as the first instance, to its own window. (Last in this file: the process
// keeps the name from here on, as the first instance does.)
TEST_F(SecondStart, GoesOnOnceAnInstallerWhoseWindowWentHasEnded) {
  auto other = std::make_unique<OtherInstaller>(InstanceRoad::kWindow);
  ASSERT_TRUE(other->mutex && other->announced);
  const size_t logStart = e2e::TodaysLog().size();
  std::atomic<bool> stop{false};
  std::thread ender([&] {
    WaitForLogLine(logStart, kWaitLine, stop);
    other.reset();
  });
  EXPECT_EQ(kExitSuccess, RunWindowStart());
  stop = true;
  ender.join();
  EXPECT_TRUE(g_windowRoadRan);
  const std::string log = e2e::TodaysLog().substr(logStart);
  EXPECT_EQ(1u, e2e::CountOf(log, kWaitLine)) << log;
  EXPECT_EQ(1u, e2e::CountOf(log, "has ended; this one goes on")) << log;
  EXPECT_EQ(0u, e2e::CountOf(log, "ending with 7")) << log;
  // Its announcement stands for the starts after it: a window may come.
  EXPECT_EQ(InstanceRoad::kWindow, AnnouncedInstanceRoad(kInstanceName, kProductAppId));
}

}  // namespace
