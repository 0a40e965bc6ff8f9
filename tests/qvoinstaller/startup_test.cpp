// The start-up run in this process against the product's own resources, with the platform facts,
// the message box and the WebView2 registry replaced: the refusals of the platform gate and the
// silent road's answer to a failed prerequisite.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2etestutil.h"
#include "exitcodes.h"
#include "language.h"
#include "startup.h"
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
    SetEnvironmentVariableW(L"LOCALAPPDATA", sandbox_.c_str());
    g_box = Box();
    seams_ = {&FakeArchitecture, &FakeWindows10, &RecordBox, nullptr};
  }
  void TearDown() override { fs::remove_all(sandbox_); }

  fs::path sandbox_;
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

}  // namespace
