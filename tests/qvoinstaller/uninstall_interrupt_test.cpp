// End to end: the real Uninstall.exe of a large installation, ended from outside (as Task Manager
// or a crash would end it) at several moments, the launcher in the product folder or the working
// copy it runs under %TEMP%, on the quiet road and on the person's Yes. Whatever the moment, what
// is left can be uninstalled again (from the Uninstall entry while it is there) or installed over,
// and in the end nothing of the product is left, in its folder, in the registry, in the start
// menu or under %TEMP%. The launcher says success only when the copy told it so.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "installwindowdriver.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;
using installdriver::InstallerRun;

// Uninstall.exe's exit codes the cases read.
constexpr DWORD kRemoved = 0;
constexpr DWORD kCopyEnded = 5;

// Files added to the installation (and its record) to make it large: its removal then lasts long
// enough to be ended part-way.
constexpr int kBulkFolders = 40;
constexpr int kBulkFilesPerFolder = 40;
constexpr int kBulkFiles = kBulkFolders * kBulkFilesPerFolder;

const wchar_t* const kUninstallersOwnFiles[] = {L"Uninstall.exe", L"uninstall.luac",
                                                 L"uninstall.files"};

enum class Road { kQuiet, kPersonsYes };
enum class Target { kLauncher, kWorkingCopy };
enum class Moment {
  kCopyStarted,        // the copy has claimed the product, nothing is removed yet
  kAQuarterRemoved,    // a quarter of the bulk files are gone
  kProductFilesGone,   // every product file is gone; shortcuts, keys and entry not yet
  kEntryGone,          // the Uninstall entry is gone
};
enum class Then { kUninstallAgain, kInstallAgain };

const char* Name(Road road) { return road == Road::kQuiet ? "quiet" : "the person's Yes"; }
const char* Name(Target target) {
  return target == Target::kLauncher ? "the launcher" : "the working copy";
}
const char* Name(Moment moment) {
  switch (moment) {
    case Moment::kCopyStarted: return "once the copy runs";
    case Moment::kAQuarterRemoved: return "a quarter of the files removed";
    case Moment::kProductFilesGone: return "the product's files gone";
    case Moment::kEntryGone: return "the Uninstall entry gone";
  }
  return "?";
}

// The message box of `pid`, up to `timeoutMs`.
HWND BoxOf(DWORD pid, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    installdriver::TopWindowQuery query{pid, L"#32770", true, nullptr};
    EnumWindows(&installdriver::FindTopWindow, reinterpret_cast<LPARAM>(&query));
    if (query.found || GetTickCount64() >= end) return query.found;
    Sleep(20);
  }
}

// A button press a person makes, without waiting for what follows.
void Press(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

class UninstallInterrupt : public SandboxedInstallTest {
 protected:
  UninstallInterrupt() : SandboxedInstallTest("varnholt-interrupt") {}
  void SetUp() override {
    SandboxedInstallTest::SetUp();
    fs::create_directories(sandbox_ / "Varnholt");
    WritePrivateProfileStringW(L"Frontend", L"Language", L"en",
                               (sandbox_ / "Varnholt" / "cfg.ini").c_str());
  }

  fs::path BulkFile(int i) const {
    return installDir_ / "bulk" / ("d" + std::to_string(i / kBulkFilesPerFolder)) /
           ("f" + std::to_string(i) + ".dat");
  }

  // Installs the product, then makes it large: bulk files written into the folder and recorded,
  // as if the payload had carried them.
  void InstallLarge() {
    ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
    std::string record = ReadAll(installDir_ / "uninstall.files");
    ASSERT_FALSE(record.empty());
    for (int i = 0; i < kBulkFiles; ++i) {
      const fs::path file = BulkFile(i);
      if (i % kBulkFilesPerFolder == 0) fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << "bulk " << i;
      record += file.lexically_relative(installDir_).string() + "\r\n";
    }
    std::ofstream(installDir_ / "uninstall.files", std::ios::binary | std::ios::trunc) << record;
  }

  bool Reached(Moment moment) const {
    switch (moment) {
      case Moment::kCopyStarted: {
        // The claim every uninstall holds while it runs (a copy ended while the launcher still
        // starts it is a copy that could not be started, which changes nothing).
        HANDLE claim = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\VarnholtUninstall");
        if (claim) CloseHandle(claim);
        return claim != nullptr;
      }
      case Moment::kAQuarterRemoved: return !fs::exists(BulkFile(kBulkFiles / 4));
      case Moment::kProductFilesGone: return !fs::exists(BulkFile(kBulkFiles - 1));
      case Moment::kEntryGone: return !RegKeyExists(kUninstallKey);
    }
    return false;
  }

  // What an ended uninstall must leave: while anything of the installation but the uninstaller's
  // own files is left, those are all there, and an Uninstall entry names the uninstaller there.
  void ExpectItCanBeRunAgain() {
    bool productLeft = RegKeyExists(kUninstallKey) || RegKeyExists(kProductKey) ||
                       fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt");
    for (const std::wstring& name : NamesUnder(installDir_)) {
      bool own = false;
      for (const wchar_t* file : kUninstallersOwnFiles) own = own || name == file;
      productLeft = productLeft || (!own && !fs::is_directory(installDir_ / name));
    }
    if (!productLeft) return;
    for (const wchar_t* file : kUninstallersOwnFiles)
      EXPECT_TRUE(fs::is_regular_file(installDir_ / file)) << fs::path(file).string();
    if (RegKeyExists(kUninstallKey)) {
      EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
                ReadRegText(kUninstallKey, L"UninstallString"));
    }
  }

  // Runs the uninstall the way the entry says (or, once the entry is gone, the folder's
  // uninstaller) on `road` and expects it to end with 0.
  void UninstallAgain(Road road) {
    std::wstring uninstaller = (installDir_ / "Uninstall.exe").wstring();
    if (RegKeyExists(kUninstallKey)) {
      const std::wstring entry = ReadRegText(kUninstallKey, L"UninstallString");
      ASSERT_GT(entry.size(), 2u);
      uninstaller = entry.substr(1, entry.size() - 2);
    }
    ASSERT_TRUE(fs::is_regular_file(uninstaller)) << fs::path(uninstaller).string();
    InstallerRun run;
    ASSERT_TRUE(run.Start(uninstaller, road == Road::kQuiet ? L"/S" : L""));
    if (road == Road::kPersonsYes) {
      HWND question = run.WaitForOwnOrChild(L"#32770", 30000);
      ASSERT_NE(nullptr, question) << "no question";
      Press(question, IDYES);
      for (int i = 0; i < 100 && IsWindow(question); ++i) Sleep(50);
      HWND told = run.WaitForOwnOrChild(L"#32770", 60000);
      ASSERT_NE(nullptr, told) << "the person was not told the outcome";
      EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
      Press(told, IDOK);
    }
    EXPECT_EQ(kRemoved, run.WaitExit(60000));
    WaitForWorkingCopiesToEnd();
  }

  void WaitForWorkingCopiesToEnd() {
    for (DWORD pid : RunningWorkingCopies()) {
      HANDLE copy = OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (copy == nullptr) continue;
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 60000)) << "the working copy runs on";
      CloseHandle(copy);
    }
  }

  void ExpectNothingLeft() {
    EXPECT_FALSE(fs::exists(installDir_)) << fs::path(installDir_).string();
    EXPECT_FALSE(RegKeyExists(kProductKey));
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_FALSE(fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"));
    EXPECT_TRUE(NoUninstallLeftoversWithin(5000)) << Names(UninstallLeftovers());
  }
};

// Ended at each moment, the launcher or its copy, on both roads: the launcher whose copy was ended
// says so with its own code, never 0 (the copy is ended with exit code 0, as the host's kill shows
// it under Wine); what is left can be uninstalled again or installed over; and in the end nothing
// is left. An ended launcher does not stop its copy, which finishes the uninstall.
TEST_F(UninstallInterrupt, AnUninstallEndedAtAnyMomentCanBeFinished) {
  struct Case {
    Road road;
    Target target;
    Moment moment;
    Then then;
  } cases[] = {
      {Road::kQuiet, Target::kWorkingCopy, Moment::kCopyStarted, Then::kInstallAgain},
      {Road::kQuiet, Target::kWorkingCopy, Moment::kAQuarterRemoved, Then::kUninstallAgain},
      {Road::kQuiet, Target::kWorkingCopy, Moment::kProductFilesGone, Then::kUninstallAgain},
      {Road::kQuiet, Target::kWorkingCopy, Moment::kEntryGone, Then::kInstallAgain},
      {Road::kQuiet, Target::kLauncher, Moment::kAQuarterRemoved, Then::kUninstallAgain},
      {Road::kPersonsYes, Target::kWorkingCopy, Moment::kAQuarterRemoved, Then::kUninstallAgain},
      {Road::kPersonsYes, Target::kWorkingCopy, Moment::kProductFilesGone, Then::kInstallAgain},
      {Road::kPersonsYes, Target::kWorkingCopy, Moment::kEntryGone, Then::kUninstallAgain},
      {Road::kPersonsYes, Target::kLauncher, Moment::kProductFilesGone, Then::kUninstallAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.road)) + ", " + Name(c.target) + " ended " + Name(c.moment));
    RemoveTraces();
    fs::remove_all(installDir_);
    InstallLarge();
    if (HasFatalFailure()) return;

    DWORD launcherCode = ~0u;
    fs::path copyImage;
    {
      InstallerRun run;
      ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(),
                            c.road == Road::kQuiet ? L"/S" : L""));
      std::vector<DWORD> copies;
      for (int i = 0; i < 3000 && copies.empty(); ++i) {
        copies = installdriver::ChildProcesses(run.pid());
        if (copies.empty()) Sleep(10);
      }
      ASSERT_EQ(1u, copies.size()) << "no working copy";
      HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                FALSE, copies[0]);
      ASSERT_NE(nullptr, copy);
      HANDLE launcher = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.pid());
      ASSERT_NE(nullptr, launcher);
      if (c.road == Road::kPersonsYes) {
        HWND question = BoxOf(copies[0], 30000);
        ASSERT_NE(nullptr, question) << "no question";
        Press(question, IDYES);
      }
      bool reached = false;
      for (int i = 0; i < 60000 && !reached && WaitForSingleObject(copy, 0) == WAIT_TIMEOUT; ++i) {
        // Its name, once the copy runs (while it starts, Wine has none for it yet).
        wchar_t image[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        if (copyImage.empty() && QueryFullProcessImageNameW(copy, 0, image, &length)) copyImage = image;
        reached = !copyImage.empty() && Reached(c.moment);
        if (!reached) Sleep(1);
      }
      // A copy that went past the moment and ended while this thread waited its turn (a busy
      // machine) has finished; ending it then changes nothing, and the checks below still hold.
      reached = reached || Reached(c.moment);
      ASSERT_TRUE(reached) << "the uninstall ended before the moment";
      ASSERT_FALSE(copyImage.empty()) << "the copy's program file was not seen";
      HANDLE target = c.target == Target::kLauncher ? launcher : copy;
      EXPECT_TRUE(TerminateProcess(target, 0) || WaitForSingleObject(target, 0) == WAIT_OBJECT_0);
      WaitForSingleObject(target, 30000);

      if (c.target == Target::kWorkingCopy) {
        // Without /S the launcher tells the person that not everything went.
        std::wstring told;
        if (c.road == Road::kPersonsYes) {
          if (HWND box = run.WaitForOwn(L"#32770", 30000)) {
            told = InstallerRun::BoxText(box);
            Press(box, IDOK);
          }
        }
        launcherCode = run.WaitExit(60000);
        if (c.road == Road::kPersonsYes && launcherCode == kCopyEnded) {
          EXPECT_NE(std::wstring::npos, told.find(L"could not be uninstalled completely"))
              << "the person was not told";
        }
      } else {
        // The copy goes on and finishes; without /S it tells the person at its end.
        if (c.road == Road::kPersonsYes) {
          HWND told = BoxOf(copies[0], 60000);
          ASSERT_NE(nullptr, told) << "the person was not told the outcome";
          EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
          Press(told, IDOK);
        }
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, 60000));
      }
      CloseHandle(copy);
      CloseHandle(launcher);
    }
    if (c.target == Target::kWorkingCopy) {
      // Only a copy that had told the outcome before it was ended makes the launcher say 0, and it
      // tells only once the product, its shortcuts, keys and entry are gone.
      if (launcherCode == kRemoved) {
        EXPECT_FALSE(RegKeyExists(kUninstallKey));
        EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
      } else {
        EXPECT_EQ(kCopyEnded, launcherCode);
      }
    }
    ExpectItCanBeRunAgain();
    // The copy's file goes with it, however it ended, before any later run of ours.
    EXPECT_EQ(std::vector<DWORD>{}, RunningWorkingCopies());
    for (int i = 0; i < 100 && fs::exists(copyImage); ++i) Sleep(50);
    EXPECT_FALSE(fs::exists(copyImage)) << copyImage.string();

    if (c.then == Then::kInstallAgain) {
      ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
      EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
      EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
                ReadRegText(kUninstallKey, L"UninstallString"));
      EXPECT_EQ("", RollbackLeftovers(installDir_));
      UninstallAgain(Road::kQuiet);
    } else if (fs::exists(installDir_ / "Uninstall.exe")) {
      UninstallAgain(c.road);
    }
    ExpectNothingLeft();
  }
}

// After an uninstall that ends as it should, nothing of it stays under %TEMP% (no working copy,
// no private folder) a few seconds later, with no later run of ours: quietly and on the person's
// Yes. (An installation on another volume than %TEMP% is the silent tests' case.)
TEST_F(UninstallInterrupt, NothingOfAnUninstallStaysInTemp) {
  for (Road road : {Road::kQuiet, Road::kPersonsYes}) {
    SCOPED_TRACE(Name(road));
    ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
    UninstallAgain(road);
    ExpectNothingLeft();
  }
}

// A copy that ends itself on a script error tells the launcher first: the caller reads the
// script error's own code, not that of a copy ended from outside, and what the next attempt needs
// stays.
TEST_F(UninstallInterrupt, AScriptErrorInTheCopyIsToldAsSuch) {
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  std::ofstream(installDir_ / "uninstall.luac", std::ios::binary | std::ios::trunc)
      << "function QVOSE_BeforeInit() end\n"
         "function QVOSE_OnInstall() error('planted uninstall failure') end\n";
  EXPECT_EQ(3u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString"), 60000));
  for (const wchar_t* file : kUninstallersOwnFiles)
    EXPECT_TRUE(fs::is_regular_file(installDir_ / file)) << fs::path(file).string();
  EXPECT_TRUE(RegKeyExists(kUninstallKey));
}

}  // namespace
