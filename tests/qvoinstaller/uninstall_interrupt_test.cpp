// End to end: the real Uninstall.exe of a large installation, ended from outside (as Task Manager
// or a crash would end it) at several moments, the launcher in the product folder or the working
// copy it runs under %TEMP%, on the quiet road and on the person's Yes, one case each. Whatever
// the moment, what is left is nothing or an uninstaller that finishes (named by the Uninstall
// entry while it is there), and can be installed over; in the end nothing of the product is left,
// in its folder, in the registry, in the start menu or under %TEMP%. The launcher says success
// only when the copy told it so. Then what runs beside an uninstall: a file held open with delete
// sharing, a second uninstall, an installer.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
constexpr DWORD kFailed = 2;
constexpr DWORD kCopyEnded = 5;
constexpr DWORD kRestartNeeded = 3010;

// Files and folders added to the installation (and its record) to make its removal last long
// enough to be ended part-way: the files, and then the folders they leave.
constexpr int kBulkFolders = 60;
constexpr int kBulkFilesPerFolder = 4;
constexpr int kBulkFiles = kBulkFolders * kBulkFilesPerFolder;

const wchar_t* const kUninstallersOwnFiles[] = {L"Uninstall.exe", L"uninstall.luac",
                                                 L"uninstall.files"};

enum class Road { kQuiet, kPersonsYes };
enum class Target { kLauncher, kWorkingCopy };
enum class Moment {
  kCopyStarted,        // the copy has claimed the product, nothing is removed yet
  kAQuarterRemoved,    // a quarter of the bulk files are gone
  kFoldersGoing,       // every product file is gone, and the folders they left are going
  kEntryGone,          // the Uninstall entry is gone
  kOutcomeShown,       // the person is told the outcome (the person's Yes only)
};
enum class Then { kUninstallAgain, kInstallAgain };

// A road as a case's name in CTest's list.
std::string RoadName(const ::testing::TestParamInfo<Road>& info) {
  return info.param == Road::kQuiet ? "quiet" : "the_persons_yes";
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

  fs::path BulkFolder(int folder) const {
    char name[16];
    snprintf(name, sizeof name, "d%02d", folder);
    return installDir_ / "bulk" / name;
  }
  fs::path BulkFile(int i) const {
    return BulkFolder(i / kBulkFilesPerFolder) / ("f" + std::to_string(i) + ".dat");
  }

  void Install() { ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true")); }

  // Installs the product, then makes it large: bulk files written into the folder and recorded,
  // as if the payload had carried them.
  void InstallLarge() {
    Install();
    if (HasFatalFailure()) return;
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

  // How many uninstalls of the folder had begun before the one a case ends.
  size_t startsBefore_ = 0;

  bool Reached(Moment moment, DWORD copy) const {
    switch (moment) {
      // The copy has taken its launcher's handles and begun (a copy ended while the launcher still
      // starts it is a copy that could not be started, which changes nothing).
      case Moment::kCopyStarted:
        return CountOf(TodaysLog(), "[Uninstall] started for " + installDir_.string()) > startsBefore_;
      case Moment::kAQuarterRemoved: return !fs::exists(BulkFile(kBulkFiles / 4));
      // The folders go deepest first and in order of their names: the first bulk folder first.
      case Moment::kFoldersGoing: return !fs::exists(BulkFolder(0));
      case Moment::kEntryGone: return !RegKeyExists(kUninstallKey);
      case Moment::kOutcomeShown: {
        HWND box = BoxOf(copy, 0);
        return box && InstallerRun::BoxText(box) == L"Varnholt was uninstalled.";
      }
    }
    return false;
  }

  // What an ended uninstall must leave: an Uninstall entry naming the folder's uninstaller, with
  // everything that uninstaller needs; or, once the entry is gone, nothing of the product but, at
  // most, the uninstaller's own files, of which its program is one (run, it finishes).
  void ExpectNothingOrAnUninstallerThatFinishes() {
    if (RegKeyExists(kUninstallKey)) {
      for (const wchar_t* file : kUninstallersOwnFiles)
        EXPECT_TRUE(fs::is_regular_file(installDir_ / file)) << fs::path(file).string();
      EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
                ReadRegText(kUninstallKey, L"UninstallString"));
      return;
    }
    EXPECT_FALSE(RegKeyExists(kProductKey));
    EXPECT_FALSE(fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"));
    if (!fs::exists(installDir_)) return;
    const std::vector<std::wstring> left = NamesUnder(installDir_);
    for (const std::wstring& name : left) {
      bool own = false;
      for (const wchar_t* file : kUninstallersOwnFiles) own = own || name == file;
      EXPECT_TRUE(own) << "left with no entry: " << fs::path(name).string();
    }
    // An uninstall ended between its program's file leaving the folder and the folder's removal
    // (one step: the README's last window) leaves the folder empty.
    if (!left.empty()) {
      EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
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

// One uninstall ended from outside: on which road, which of its two processes, at which moment,
// and what the person does next.
struct KillCase {
  const char* name;
  Road road;
  Target target;
  Moment moment;
  Then then;
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class UninstallEnded : public UninstallInterrupt, public ::testing::WithParamInterface<KillCase> {};

// Ended at the case's moment, the launcher or its copy: the launcher whose copy was ended says so
// with its own code, unless the copy had told it the outcome, and it is told only once nothing of
// the installation is left (the copy is ended with exit code 0, as the host's kill shows it under
// Wine); what is left is nothing, or an uninstaller that finishes, named by the entry while there
// is one; it can be uninstalled again or installed over, and in the end nothing is left, under
// %TEMP% neither. An ended launcher does not stop its copy, which finishes the uninstall.
TEST_P(UninstallEnded, LeavesNothingOrAnUninstallerThatFinishes) {
  const KillCase& c = GetParam();
  InstallLarge();
  if (HasFatalFailure()) return;

  DWORD launcherCode = ~0u;
  fs::path copyImage;
  startsBefore_ = CountOf(TodaysLog(), "[Uninstall] started for " + installDir_.string());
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
      reached = !copyImage.empty() && Reached(c.moment, copies[0]);
      if (!reached) Sleep(1);
    }
    // A copy that went past the moment and ended while this thread waited its turn (a busy
    // machine) has finished; ending it then changes nothing, and the checks below still hold.
    reached = reached || Reached(c.moment, copies[0]);
    ASSERT_TRUE(reached) << "the uninstall ended before the moment";
    ASSERT_FALSE(copyImage.empty()) << "the copy's program file was not seen";
    HANDLE target = c.target == Target::kLauncher ? launcher : copy;
    EXPECT_TRUE(TerminateProcess(target, 0) || WaitForSingleObject(target, 0) == WAIT_OBJECT_0);
    WaitForSingleObject(target, 30000);

    if (c.target == Target::kWorkingCopy) {
      // Without /S the launcher tells the person that not everything went.
      std::wstring told;
      if (c.road == Road::kPersonsYes && c.moment != Moment::kOutcomeShown) {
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
    // tells only once everything, the folder included, is gone.
    if (c.moment == Moment::kOutcomeShown) {
      EXPECT_EQ(kRemoved, launcherCode);
    }
    if (launcherCode == kRemoved) {
      EXPECT_FALSE(RegKeyExists(kUninstallKey));
      EXPECT_FALSE(fs::exists(installDir_)) << "0 while the folder stands";
    } else {
      EXPECT_EQ(kCopyEnded, launcherCode);
    }
  }
  ExpectNothingOrAnUninstallerThatFinishes();
  // The copy's file goes with it, however it ended, before any later run of ours.
  EXPECT_EQ(std::vector<DWORD>{}, RunningWorkingCopies());
  for (int i = 0; i < 100 && fs::exists(copyImage); ++i) Sleep(50);
  EXPECT_FALSE(fs::exists(copyImage)) << copyImage.string();
  if (c.moment == Moment::kOutcomeShown) {
    EXPECT_TRUE(NoUninstallLeftoversWithin(5000)) << "left under %TEMP%:" << Names(UninstallLeftovers());
  }

  if (c.then == Then::kInstallAgain) {
    Install();
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
              ReadRegText(kUninstallKey, L"UninstallString"));
    EXPECT_EQ("", RollbackLeftovers(installDir_));
    UninstallAgain(Road::kQuiet);
  } else if (fs::exists(installDir_ / "Uninstall.exe")) {
    UninstallAgain(c.road);
  } else if (fs::is_directory(installDir_) && fs::is_empty(installDir_)) {
    ADD_FAILURE() << "ended in the one step between the uninstaller's file and its folder";
  }
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UninstallEnded,
    ::testing::Values(
        KillCase{"QuietCopyOnceItRuns", Road::kQuiet, Target::kWorkingCopy, Moment::kCopyStarted,
                 Then::kInstallAgain},
        KillCase{"QuietCopyAQuarterRemoved", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kAQuarterRemoved, Then::kUninstallAgain},
        KillCase{"QuietCopyWhileFoldersGo", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kFoldersGoing, Then::kUninstallAgain},
        KillCase{"QuietCopyEntryGone", Road::kQuiet, Target::kWorkingCopy, Moment::kEntryGone,
                 Then::kUninstallAgain},
        KillCase{"QuietLauncherAQuarterRemoved", Road::kQuiet, Target::kLauncher,
                 Moment::kAQuarterRemoved, Then::kUninstallAgain},
        KillCase{"YesCopyAQuarterRemoved", Road::kPersonsYes, Target::kWorkingCopy,
                 Moment::kAQuarterRemoved, Then::kUninstallAgain},
        KillCase{"YesCopyWhileFoldersGo", Road::kPersonsYes, Target::kWorkingCopy,
                 Moment::kFoldersGoing, Then::kInstallAgain},
        KillCase{"YesCopyEntryGone", Road::kPersonsYes, Target::kWorkingCopy, Moment::kEntryGone,
                 Then::kUninstallAgain},
        KillCase{"YesCopyOutcomeShown", Road::kPersonsYes, Target::kWorkingCopy,
                 Moment::kOutcomeShown, Then::kUninstallAgain},
        KillCase{"YesLauncherWhileFoldersGo", Road::kPersonsYes, Target::kLauncher,
                 Moment::kFoldersGoing, Then::kUninstallAgain}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// A file another program holds open, letting it be deleted, is not gone when its deletion is
// asked for: it stays until that program lets go. It is handled as a held file: moved out of the
// folder into the private folder under %TEMP% (3010, the person told that files were in use),
// never counted as removed or as the person's; a later run deletes it once it is free. One case a
// road, so that each stays well within its time on a busy machine.
class FileHeldWithDeleteSharing : public UninstallInterrupt,
                                  public ::testing::WithParamInterface<Road> {};

TEST_P(FileHeldWithDeleteSharing, IsMovedAsideAsHeld) {
  const Road road = GetParam();
  Install();
  if (HasFatalFailure()) return;
  const fs::path held = installDir_ / "data" / "locale" / "en" / "strings.ini";
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  InstallerRun run;
  ASSERT_TRUE(
      run.Start((installDir_ / "Uninstall.exe").wstring(), road == Road::kQuiet ? L"/S" : L""));
  if (road == Road::kPersonsYes) {
    HWND question = run.WaitForOwnOrChild(L"#32770", 30000);
    ASSERT_NE(nullptr, question) << "no question";
    Press(question, IDYES);
    for (int i = 0; i < 100 && IsWindow(question); ++i) Sleep(50);
    HWND told = run.WaitForOwnOrChild(L"#32770", 60000);
    ASSERT_NE(nullptr, told) << "the person was not told the outcome";
    EXPECT_NE(std::wstring::npos,
              InstallerRun::BoxText(told).find(L"Some of its files were in use"))
        << fs::path(InstallerRun::BoxText(told)).string();
    Press(told, IDOK);
  }
  EXPECT_EQ(kRestartNeeded, run.WaitExit(60000));
  WaitForWorkingCopiesToEnd();
  EXPECT_FALSE(fs::exists(installDir_)) << "the held file or its folders stayed";
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_EQ(1u, UninstallLeftovers().size()) << Names(UninstallLeftovers());
  CloseHandle(holder);
  // The next run, an installation here, deletes what the private folder held.
  Install();
  EXPECT_TRUE(UninstallLeftovers().empty()) << Names(UninstallLeftovers());
  UninstallAgain(Road::kQuiet);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Roads, FileHeldWithDeleteSharing,
                         ::testing::Values(Road::kQuiet, Road::kPersonsYes), RoadName);

// Two uninstalls of one installation started together, at once and once the first works: one
// removes it (0), the other ends with 2 ("another uninstall runs") and is never ended by the first,
// whose end of the product's programs spares every uninstaller. One started while the first works
// ends with 2 at once. One case each.
class TwoUninstallsTogether : public UninstallInterrupt,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(TwoUninstallsTogether, EndWithZeroAndTwo) {
  const bool onceTheFirstWorks = GetParam();
  InstallLarge();
  if (HasFatalFailure()) return;
  InstallerRun first, second;
  ASSERT_TRUE(first.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
  if (onceTheFirstWorks) {
    for (int i = 0; i < 3000 && fs::exists(BulkFile(0)); ++i) Sleep(5);
  }
  ASSERT_TRUE(second.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
  std::vector<DWORD> codes = {first.WaitExit(60000), second.WaitExit(60000)};
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ((std::vector<DWORD>{kRemoved, kFailed}), codes);
  if (onceTheFirstWorks) {
    EXPECT_EQ(kRemoved, first.WaitExit(0));
  }
  WaitForWorkingCopiesToEnd();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoUninstallsTogether, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "once_the_first_works" : "at_once");
                         });

// A second uninstall a person starts while the first waits for their answer is refused, and tells
// them so. It still runs, its box open, while the first removes the product and ends the programs
// running from the folder: it is not among them, and ends with 2 once the person has read its box.
TEST_F(UninstallInterrupt, ASecondUninstallIsNeverEndedByTheFirst) {
  Install();
  if (HasFatalFailure()) return;
  InstallerRun first, second;
  ASSERT_TRUE(first.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND question = first.WaitForOwnOrChild(L"#32770", 30000);
  ASSERT_NE(nullptr, question) << "no question";
  ASSERT_TRUE(second.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND refused = second.WaitForOwnOrChild(L"#32770", 30000);
  ASSERT_NE(nullptr, refused) << "the second uninstall told nothing";
  EXPECT_NE(std::wstring::npos,
            InstallerRun::BoxText(refused).find(L"could not be uninstalled completely"));
  Press(question, IDYES);
  for (int i = 0; i < 1200 && RegKeyExists(kUninstallKey); ++i) Sleep(50);
  EXPECT_FALSE(RegKeyExists(kUninstallKey)) << "the first uninstall did not remove the product";
  EXPECT_FALSE(second.Exited()) << "the second uninstall was ended, with " << second.WaitExit(0);
  Press(refused, IDOK);
  EXPECT_EQ(kFailed, second.WaitExit(30000));
  for (int i = 0; i < 100 && IsWindow(question); ++i) Sleep(50);
  HWND told = first.WaitForOwnOrChild(L"#32770", 60000);
  ASSERT_NE(nullptr, told) << "the person was not told the outcome";
  EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
  Press(told, IDOK);
  EXPECT_EQ(kRemoved, first.WaitExit(60000));
  WaitForWorkingCopiesToEnd();
  ExpectNothingLeft();
}

// An installer started 0.2 s after an uninstall, while its launcher starts its copy, waits for the
// uninstall to end (or, when it came first, the uninstall refuses) and then installs whole.
TEST_F(UninstallInterrupt, AnInstallerStartedAsAnUninstallStartsInstallsWhole) {
  Install();
  if (HasFatalFailure()) return;
  InstallerRun uninstall;
  ASSERT_TRUE(uninstall.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
  Sleep(200);
  EXPECT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  const DWORD uninstalled = uninstall.WaitExit(60000);
  EXPECT_TRUE(uninstalled == kRemoved || uninstalled == kFailed) << uninstalled;
  WaitForWorkingCopiesToEnd();
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
            ReadRegText(kUninstallKey, L"UninstallString"));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  UninstallAgain(Road::kQuiet);
  ExpectNothingLeft();
}

// After an uninstall that ends as it should, nothing of it stays under %TEMP% (no working copy,
// no private folder) a few seconds later, with no later run of ours: quietly and on the person's
// Yes. (An installation on another volume than %TEMP% is the silent tests' case.) One case a road.
class UninstallThatEndsAsItShould : public UninstallInterrupt,
                                    public ::testing::WithParamInterface<Road> {};

TEST_P(UninstallThatEndsAsItShould, LeavesNothingInTemp) {
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  UninstallAgain(GetParam());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Roads, UninstallThatEndsAsItShould,
                         ::testing::Values(Road::kQuiet, Road::kPersonsYes), RoadName);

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
