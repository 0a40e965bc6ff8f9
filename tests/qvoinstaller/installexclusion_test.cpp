// Install and uninstall kept apart: the marks and the claim both sides make, driven from threads of
// this process (the kernel objects are the same ones whichever process holds them).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "installexclusion.h"

namespace {

using installexclusion::BeginInstallInto;
using installexclusion::ClaimUninstallOf;
using installexclusion::MarkInstallingInto;
using Refusal = installexclusion::UninstallClaim::Refusal;

// An uninstall that holds the product on its own thread until released.
class UninstallOnAnotherThread {
 public:
  explicit UninstallOnAnotherThread(const std::wstring& folder)
      : claimed_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        thread_([this, folder] {
          installexclusion::UninstallClaim claim = ClaimUninstallOf(folder);
          held_ = claim.Held();
          SetEvent(claimed_);
          WaitForSingleObject(release_, INFINITE);
        }) {
    WaitForSingleObject(claimed_, INFINITE);
  }
  ~UninstallOnAnotherThread() {
    Release();
    thread_.join();
    CloseHandle(claimed_);
    CloseHandle(release_);
  }
  bool held() const { return held_; }
  void Release() { SetEvent(release_); }

 private:
  HANDLE claimed_;
  HANDLE release_;
  std::atomic<bool> held_{false};
  std::thread thread_;
};

TEST(InstallExclusion, AnUninstallIsRefusedOnlyWhileAnInstallerMarksItsFolder) {
  const std::wstring folder = L"C:\\users\\varnholt-test\\Programs\\Varnholt";
  struct Case {
    const char* name;
    const wchar_t* uninstalled;
    Refusal expected;
  } cases[] = {
      {"the same folder", L"C:\\users\\varnholt-test\\Programs\\Varnholt", Refusal::kInstallerRuns},
      {"the same folder in other case", L"c:\\USERS\\Varnholt-Test\\programs\\varnholt",
       Refusal::kInstallerRuns},
      {"another folder (the earlier one of a move)", L"C:\\users\\varnholt-test\\Old\\Varnholt",
       Refusal::kNone},
      {"a folder inside it", L"C:\\users\\varnholt-test\\Programs\\Varnholt\\Tools", Refusal::kNone},
  };
  {
    const UniqueKernelHandle mark = MarkInstallingInto(folder);
    ASSERT_TRUE(mark);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      installexclusion::UninstallClaim claim = ClaimUninstallOf(c.uninstalled);
      EXPECT_EQ(c.expected, claim.refusal());
      EXPECT_EQ(c.expected == Refusal::kNone, claim.Held());
    }
  }
  // The installer has ended: its folder may go.
  EXPECT_TRUE(ClaimUninstallOf(folder).Held());
}

TEST(InstallExclusion, OneUninstallAtATimeAndTheNextOnceItEnds) {
  const std::wstring folder = L"C:\\users\\varnholt-test\\Programs\\Varnholt";
  {
    UninstallOnAnotherThread running(folder);
    ASSERT_TRUE(running.held());
    EXPECT_EQ(Refusal::kAnotherUninstall, ClaimUninstallOf(folder).refusal());
    EXPECT_EQ(Refusal::kAnotherUninstall, ClaimUninstallOf(L"C:\\elsewhere\\Varnholt").refusal());
  }
  EXPECT_TRUE(ClaimUninstallOf(folder).Held());
}

// The claim the uninstaller's launcher makes at its first moment and hands to its working copy
// stands while either process holds it, whichever lets go first: an installer waits, another
// uninstall refuses, until the last holder has let go. A handle of anything else is no claim.
TEST(InstallExclusion, AClaimHandedOnStandsUntilItsLastHolderLetsGo) {
  const std::wstring folder = L"C:\\users\\varnholt-test\\Programs\\Varnholt";
  installexclusion::UninstallClaim launcher = ClaimUninstallOf(folder);
  ASSERT_TRUE(launcher.Held());
  HANDLE handed = nullptr;  // as the copy inherits it
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), launcher.Handle(), GetCurrentProcess(), &handed,
                              0, FALSE, DUPLICATE_SAME_ACCESS));
  installexclusion::UninstallClaim copy = installexclusion::UninstallClaim::Adopt(handed);
  EXPECT_TRUE(copy.Held());
  launcher.Release();  // the launcher has ended
  EXPECT_TRUE(installexclusion::UninstallRuns());
  EXPECT_FALSE(BeginInstallInto(folder, {}, 300)) << "went on while the copy works";
  EXPECT_EQ(Refusal::kAnotherUninstall, ClaimUninstallOf(folder).refusal());
  copy.Release();
  EXPECT_FALSE(installexclusion::UninstallRuns());
  EXPECT_TRUE(BeginInstallInto(folder, {}, 300));

  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(installexclusion::UninstallClaim::Adopt(other).Held());
  EXPECT_FALSE(installexclusion::UninstallClaim::Adopt(nullptr).Held());
}

// The installer marks its folder, then waits for a running uninstall: bounded, and the wait ends as
// soon as the uninstall does. With none running it does not wait at all.
TEST(InstallExclusion, AnInstallerWaitsForARunningUninstallWithinItsBound) {
  const std::wstring folder = L"C:\\users\\varnholt-test\\Programs\\Varnholt";
  int ticks = 0;
  auto tick = [&ticks] { ++ticks; };
  EXPECT_TRUE(BeginInstallInto(folder, tick, 60000));
  EXPECT_EQ(0, ticks) << "waited with no uninstall running";

  const std::wstring elsewhere = L"C:\\users\\varnholt-test\\Old\\Varnholt";
  {
    UninstallOnAnotherThread running(elsewhere);
    ASSERT_TRUE(running.held());
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(BeginInstallInto(folder, tick, 300)) << "went on while the uninstall runs";
    EXPECT_GE(GetTickCount64() - before, 250u);
  }
  // The start that gave up left no mark: an uninstall of that folder is not refused for it.
  EXPECT_TRUE(ClaimUninstallOf(folder).Held());

  ticks = 0;
  UniqueKernelHandle mark;
  {
    UninstallOnAnotherThread running(elsewhere);
    ASSERT_TRUE(running.held());
    mark = BeginInstallInto(folder, [&] {
      if (++ticks == 1) running.Release();  // the uninstall ends while the installer waits
    }, 60000);
  }
  EXPECT_TRUE(mark);
  EXPECT_GE(ticks, 1);
  // The installer now holds its folder.
  EXPECT_EQ(Refusal::kInstallerRuns, ClaimUninstallOf(folder).refusal());
}

// Installers of one folder take turns: the next waits, bounded, for the one whose run is under way,
// and takes its turn as soon as that one releases it or its thread ends without (a killed
// installer). Another folder's installer does not wait.
TEST(InstallExclusion, InstallersOfOneFolderTakeTurns) {
  const std::wstring folder = L"C:\\users\\varnholt-test\\Programs\\Varnholt";
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "its thread ended");
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread first([&] {
      installexclusion::InstallTurn turn = installexclusion::TakeInstallTurn(folder);
      EXPECT_TRUE(turn.Held());
      SetEvent(taken);
      WaitForSingleObject(end, INFINITE);
      if (released) turn.Release();
      else new installexclusion::InstallTurn(std::move(turn));  // never released: abandoned
    });
    WaitForSingleObject(taken, INFINITE);
    EXPECT_TRUE(installexclusion::TakeInstallTurn(L"C:\\users\\varnholt-test\\Old\\Varnholt", {}, 0).Held());
    const ULONGLONG before = GetTickCount64();
    EXPECT_FALSE(installexclusion::TakeInstallTurn(folder, {}, 300).Held()) << "went on beside the first";
    EXPECT_GE(GetTickCount64() - before, 250u);
    int ticks = 0;
    installexclusion::InstallTurn next = installexclusion::TakeInstallTurn(folder, [&] {
      if (++ticks == 1) SetEvent(end);  // the first ends while the next waits
    }, 60000);
    EXPECT_TRUE(next.Held());
    EXPECT_GE(ticks, 1);
    next.Release();
    first.join();
    CloseHandle(taken);
    CloseHandle(end);
  }
}

}  // namespace
