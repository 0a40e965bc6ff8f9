// Somebody else's "yqstat.dll" beside a copy of the installer in a downloads folder: a stand-in with
// every statistics export, which leaves a marker from DllMain and logs each call. The installer's
// build does not accept its file, so on both roads it never runs, and the installation still
// completes and tells the listener.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2etestutil.h"
#include "installwindowdriver.h"

namespace fs = std::filesystem;
using namespace e2e;
using namespace installdriver;

namespace {

class StatLibraryBesideTheInstaller : public SandboxedInstallTest {
 protected:
  StatLibraryBesideTheInstaller() : SandboxedInstallTest("varnholt-statlib") {}
  void SetUp() override {
    SandboxedInstallTest::SetUp();
    // As the window tests: the host's CJK font stands in for the skin's face under Wine.
    static const wchar_t kFace[] = L"WenQuanYi Micro Hei";
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", L"Microsoft YaHei", REG_SZ,
                    kFace, sizeof kFace);

    downloads_ = sandbox_ / "downloads";
    fs::create_directories(downloads_);
    exe_ = downloads_ / "VarnholtSetup.exe";
    fs::copy_file(SetupExe(), exe_);
    fs::copy_file(L"Z:" + fs::path(YQSTAT_STUB_DLL).make_preferred().wstring(), downloads_ / "yqstat.dll");
    // The installer inherits this: every call the stand-in takes lands here.
    calls_ = sandbox_ / "calls.txt";
    SetEnvironmentVariableW(L"YQSTAT_STUB_LOG", calls_.c_str());
    listener_ = CreateListener();
    g_finishedMessages = 0;
  }
  void TearDown() override {
    if (listener_ != nullptr) DestroyWindow(listener_);
    SetEnvironmentVariableW(L"YQSTAT_STUB_LOG", nullptr);
    SandboxedInstallTest::TearDown();
  }
  std::wstring ListenerArgument() const {
    return L"/InstallListenWnd " + std::to_wstring(reinterpret_cast<UINT_PTR>(listener_));
  }
  // Nothing of the stand-in ran: no marker from its DllMain, no call.
  void ExpectTheLibraryNeverRan() {
    EXPECT_FALSE(fs::exists(downloads_ / "yqstat.dll.loaded")) << "its DllMain ran";
    EXPECT_EQ("", ReadAll(calls_)) << "its exports were called";
  }

  fs::path downloads_;
  fs::path exe_;
  fs::path calls_;
  HWND listener_ = nullptr;
};

TEST_F(StatLibraryBesideTheInstaller, TheSilentRoadNeverRunsItAndCompletes) {
  ASSERT_NE(nullptr, listener_);
  EXPECT_EQ(0u, RunCommandLine(L"\"" + exe_.wstring() + L"\" /InstallSlience true " + ListenerArgument()));
  EXPECT_EQ(1, g_finishedMessages);
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  ExpectTheLibraryNeverRan();
}

// The window road loads the statistics library as the window opens and reports each step of the
// installation through it: none of that reaches this file, and the log says why once.
TEST_F(StatLibraryBesideTheInstaller, TheWindowRoadNeverRunsItAndCompletes) {
  ASSERT_NE(nullptr, listener_);
  const std::string refused = "[Stat] statistics library not loaded: " + (downloads_ / "yqstat.dll").string() +
                              " is not one this build accepts";
  const size_t logStart = TodaysLog().size();
  InstallerRun run;
  ASSERT_TRUE(run.Start(exe_.wstring(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs))
      << "install page not painted: " << Hex(run.Pixel(kInstallButtonFill));
  run.Click(kLicenceBox);
  run.MoveTo(kNeutral);
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs))
      << "the install button did not become ready";
  run.Click(kInstallButton);
  ASSERT_TRUE(run.WaitForCompletionPage(kEventBoundMs)) << "no completion page: " << Hex(run.Pixel(kStartButtonFill));
  run.Click(kCloseButton);
  EXPECT_EQ(0u, run.WaitExit(kEventBoundMs));
  EXPECT_EQ(1, g_finishedMessages);
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  ExpectTheLibraryNeverRan();
  EXPECT_EQ(1u, CountOf(TodaysLog().substr(logStart), refused));
}

}  // namespace
