// End to end: two silent installations of the real VarnholtSetup.exe started together into one
// folder (a second instance with the silent key goes on installing). The second waits for the
// first's run to end and installs over it: both end with 0, each tells its own listener once, and
// the folder is what one installation alone leaves. A start of the install window meanwhile ends
// at once: there is no window to bring to the front.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "installexclusion.h"
#include "installwindowdriver.h"
#include "pathrules.h"
#include "rollback.h"
#include "uniquehandle.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

// 3014 messages by listener window.
std::map<HWND, int> g_toldBy;

LRESULT CALLBACK CountingListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 3014 && wParam == 0 && lParam == 0) {
    ++g_toldBy[hwnd];
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CreateCountingListener() {
  HWND window = CreateListener();
  if (window != nullptr)
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingListenerProc));
  return window;
}

std::wstring SilentArguments(HWND listener) {
  return L"/InstallSlience true /InstallListenWnd " +
         std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
}

// Every file under `folder` with its bytes.
std::map<std::wstring, std::string> FilesUnder(const fs::path& folder) {
  std::map<std::wstring, std::string> files;
  for (const std::wstring& name : NamesUnder(folder))
    if (fs::is_regular_file(folder / name)) files[name] = ReadAll(folder / name);
  return files;
}

// The same names with the same bytes (a difference names the file, not its megabytes).
void ExpectSameFiles(const std::map<std::wstring, std::string>& expected,
                     const std::map<std::wstring, std::string>& actual) {
  std::vector<std::wstring> expectedNames, actualNames;
  for (const auto& file : expected) expectedNames.push_back(file.first);
  for (const auto& file : actual) actualNames.push_back(file.first);
  ASSERT_EQ(expectedNames, actualNames);
  for (const auto& file : expected)
    EXPECT_TRUE(file.second == actual.at(file.first)) << fs::path(file.first).string();
}

class SilentTogether : public SandboxedInstallTest {
 protected:
  SilentTogether() : SandboxedInstallTest("varnholt-together") {}

  // This test stands in for an installer whose run into `folder` (canonical) is in progress: it
  // holds the folder's mark and its turn until they are reset.
  void HoldFolder(const std::wstring& folder) {
    mark_ = installexclusion::MarkInstallingInto(folder);
    ASSERT_TRUE(mark_);
    turn_ = installexclusion::TakeInstallTurn(folder, {}, 0);
    ASSERT_TRUE(turn_.Held());
  }
  void LetFolderGo() {
    turn_.Release();
    mark_.reset();
  }

  // Pumps until today's log holds "; waiting for it to end" after `logStart` (`run` waits for
  // its turn, past the single-instance step and its look for a killed run), or `run` ends.
  static bool WaitsForItsTurn(installdriver::InstallerRun& run, size_t logStart) {
    const std::string waiting = "; waiting for it to end";
    for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
         TodaysLog().find(waiting, logStart) == std::string::npos && !run.Exited() &&
         GetTickCount64() < end;)
      run.Pump(50);
    return TodaysLog().find(waiting, logStart) != std::string::npos;
  }

  UniqueKernelHandle mark_;
  installexclusion::InstallTurn turn_;
};

// Started together, as a first installation and over an earlier one: neither fails, each listener
// hears once, and the folder, the product's key and its Uninstall entry are one installation's. One
// case each, so that each stays well within its time on a busy machine.
enum class Together { kAsAFirstInstallation, kOverAnEarlierOne };

class TwoSilentInstallers : public SilentTogether,
                            public ::testing::WithParamInterface<Together> {};

TEST_P(TwoSilentInstallers, StartedTogetherBothInstall) {
  // What one installation alone leaves, to compare with.
  HWND alone = CreateCountingListener();
  ASSERT_NE(nullptr, alone);
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" " + SilentArguments(alone)));
  DestroyWindow(alone);
  const std::map<std::wstring, std::string> single = FilesUnder(installDir_);
  ASSERT_NE(0u, single.count(L"Varnholt.exe"));
  if (GetParam() == Together::kAsAFirstInstallation) {
    // The folder above is made again, as the single installation made it.
    RemoveSilentRunTraces();
    fs::remove_all(installDir_.parent_path());
  }
  g_toldBy.clear();
  HWND first = CreateCountingListener();
  HWND second = CreateCountingListener();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  const size_t logStart = TodaysLog().size();
  installdriver::InstallerRun a, b;
  ASSERT_TRUE(a.Start(SetupExe(), SilentArguments(first)));
  ASSERT_TRUE(b.Start(SetupExe(), SilentArguments(second)));
  // Both send to listeners of this thread: its messages are pumped while they run.
  const ULONGLONG end = GetTickCount64() + 300000;
  while ((!a.Exited() || !b.Exited()) && GetTickCount64() < end)
    a.Exited() ? b.Pump(100) : a.Pump(100);
  ASSERT_TRUE(a.Exited() && b.Exited()) << "still running after five minutes";
  EXPECT_EQ(0u, a.WaitExit(1000));
  EXPECT_EQ(0u, b.WaitExit(1000));
  EXPECT_EQ(1, g_toldBy[first]);
  EXPECT_EQ(1, g_toldBy[second]);
  const std::string log = TodaysLog().substr(logStart);
  EXPECT_EQ(2u, CountOf(log, "[InstallFlow] silent installation finished")) << log;
  EXPECT_EQ(std::string::npos, log.find("is held")) << log;

  ExpectSameFiles(single, FilesUnder(installDir_));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  EXPECT_EQ(installDir_.wstring(), ReadRegText(kProductKey, L"InstallPath"));
  EXPECT_EQ(1, UninstallEntriesNamed(L"Varnholt"));
  EXPECT_EQ((installDir_ / "Varnholt.exe").wstring(),
            ShortcutTarget(SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk"));
  DestroyWindow(first);
  DestroyWindow(second);
}

INSTANTIATE_TEST_SUITE_P(Ways, TwoSilentInstallers,
                         ::testing::Values(Together::kAsAFirstInstallation,
                                           Together::kOverAnEarlierOne),
                         [](const ::testing::TestParamInfo<Together>& info) {
                           return std::string(info.param == Together::kAsAFirstInstallation
                                                  ? "as_a_first_installation"
                                                  : "over_an_earlier_one");
                         });

// A silent installer started while another installer's run writes into the folder (its mark and
// turn held, its journal open) takes that journal for the run in progress it is, not for a killed
// run it cannot finish: it says so, waits its turn, and then installs whole.
TEST_F(SilentTogether, ARunInProgressIsNotTakenForAKilledOne) {
  HWND listener = CreateCountingListener();
  ASSERT_NE(nullptr, listener);
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" " + SilentArguments(listener)));
  const std::map<std::wstring, std::string> single = FilesUnder(installDir_);
  const std::wstring folder = CanonicalFolderPath(installDir_.wstring());
  ASSERT_FALSE(folder.empty());

  ASSERT_NO_FATAL_FAILURE(HoldFolder(folder));
  const fs::path journal = rollback::JournalPathOf(installDir_.wstring());
  fs::create_directories(journal.parent_path());
  UniqueFileHandle held(CreateFileW(journal.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);

  g_toldBy.clear();
  const size_t logStart = TodaysLog().size();
  installdriver::InstallerRun second;
  ASSERT_TRUE(second.Start(SetupExe(), SilentArguments(listener)));
  // Once it waits for its turn, it has looked for a killed run, before and after the script's first
  // event. (FinishKilledRun's own line starts alike: waiting for that one let the second look race
  // the release below.)
  const bool waited = WaitsForItsTurn(second, logStart);
  ASSERT_FALSE(second.Exited()) << TodaysLog().substr(logStart);
  ASSERT_TRUE(waited) << "it never waited";
  held.reset();
  ASSERT_TRUE(DeleteFileW(journal.c_str()));
  LetFolderGo();

  const ULONGLONG until = GetTickCount64() + kEventBoundMs;
  while (!second.Exited() && GetTickCount64() < until) second.Pump(100);
  ASSERT_TRUE(second.Exited());
  EXPECT_EQ(0u, second.WaitExit(1000));
  EXPECT_EQ(1, g_toldBy[listener]);
  const std::string log = TodaysLog().substr(logStart);
  EXPECT_EQ(2u, CountOf(log, "its run is its own")) << log;
  EXPECT_EQ(std::string::npos, log.find("is held")) << log;
  EXPECT_EQ(std::string::npos, log.find("refused")) << log;
  ExpectSameFiles(single, FilesUnder(installDir_));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  DestroyWindow(listener);
}

// A start without the silent key while a silent installation runs (held here at its turn, far
// longer than the 10 s a start once waited for a window that never came) ends with 7 at once, shows
// nothing, and says why in the log; the silent installation goes on to its end.
TEST_F(SilentTogether, AWindowStartMeetingASilentRunEndsAtOnce) {
  fs::create_directories(installDir_);
  const std::wstring folder = CanonicalFolderPath(installDir_.wstring());
  ASSERT_FALSE(folder.empty());
  ASSERT_NO_FATAL_FAILURE(HoldFolder(folder));

  g_toldBy.clear();
  HWND listener = CreateCountingListener();
  ASSERT_NE(nullptr, listener);
  const size_t logStart = TodaysLog().size();
  installdriver::InstallerRun silent;
  ASSERT_TRUE(silent.Start(SetupExe(), SilentArguments(listener)));
  // Past the single-instance step, holding the name, waiting for its turn.
  ASSERT_TRUE(WaitsForItsTurn(silent, logStart)) << "it never waited";

  installdriver::InstallerRun window;
  ASSERT_TRUE(window.Start(SetupExe(), L""));
  EXPECT_EQ(7u, window.WaitExit(kEventBoundMs));
  EXPECT_FALSE(silent.Exited());
  const std::string log = TodaysLog().substr(logStart);
  EXPECT_EQ(1u, CountOf(log, "it installs silently: there is no install window to bring to the "
                             "front; ending with 7"))
      << log;
  EXPECT_EQ(0u, CountOf(log, "coming or going")) << log;
  EXPECT_EQ(0u, CountOf(log, "install window created")) << log;

  LetFolderGo();
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs; !silent.Exited() && GetTickCount64() < end;)
    silent.Pump(100);
  ASSERT_TRUE(silent.Exited());
  EXPECT_EQ(0u, silent.WaitExit(1000));
  EXPECT_EQ(1, g_toldBy[listener]);
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  DestroyWindow(listener);
}

}  // namespace
