// End to end: the real Uninstall.exe of a large installation, ended from outside (as Task Manager
// or a crash would end it) at several moments, the launcher in the product folder or the working
// copy it runs under %TEMP%, on the quiet road and on the person's Yes, in a folder on the volume
// of %TEMP% and on another (where the uninstaller's running file moves beside the folder instead of
// under %TEMP%), one case each. Whatever
// the moment, what is left is nothing or an uninstaller that finishes (named by the Uninstall
// entry while it is there), and can be installed over; in the end nothing of the product is left,
// in its folder, in the registry, in the start menu or under %TEMP%. The launcher says success
// only when the copy told it so. Then what runs beside an uninstall: a file held open with delete
// sharing, a second uninstall, an installer.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../processstart.h"
#include "e2etestutil.h"
#include "installwindowdriver.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;
using installdriver::HoldThreads;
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
enum class Volume { kTemps, kAnother };
enum class Target { kLauncher, kWorkingCopy };
enum class Moment {
  kCopyStarted,        // the copy has claimed the product, nothing is removed yet
  kAQuarterRemoved,    // a quarter of the bulk files are gone
  kFoldersGoing,       // every product file is gone, and the folders they left are going
  kEntryGone,          // the Uninstall entry is gone
  kScriptGone,         // the uninstall script, which goes after the entry, is gone
  kFolderGone,         // the product folder, the last of it, is gone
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

// A button press a person makes, without waiting for what follows. The button's down and up come in
// one message (the button sends them to itself), not as two posted ones: a box of another process
// that comes up meanwhile takes the focus and the capture from the button between two posted
// messages under Wine, and the press is lost.
void Press(HWND box, int id) {
  PostMessageW(GetDlgItem(box, id), BM_CLICK, 0, 0);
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

  // Installs the product into `installDir_`: the folder the installer finds registered when it is
  // not the per-user default.
  void Install() {
    if (installDir_ != sandbox_ / "Programs" / "Varnholt") {
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0,
                                               KEY_SET_VALUE, nullptr, &key, nullptr));
      const std::wstring path = installDir_.wstring();
      RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
    ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  }

  // Moves the case's installation onto another volume than %TEMP%, for the life of the case.
  void UseAnotherVolume() {
    volume_ = std::make_unique<SecondVolume>();
    ASSERT_EQ("", volume_->Why());
    installDir_ = volume_->Root() / "Apps" / "Varnholt";
    fs::create_directories(installDir_);
  }

  // Files of the uninstaller's running file's name beside the product folder, where an uninstall
  // on another volume moves it: each one's name.
  std::vector<std::string> LaunchersBesideTheFolder() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(installDir_.parent_path(), ec))
      if (entry.path().filename().wstring().rfind(L"Varnholt-Uninstall-", 0) == 0)
        names.push_back(entry.path().filename().string());
    return names;
  }

  std::unique_ptr<SecondVolume> volume_;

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

  // How long today's log was before the uninstall a case ends began.
  size_t logBeforeStart_ = 0;

  bool Reached(Moment moment, DWORD copy) const {
    switch (moment) {
      // The copy has taken its launcher's handles and begun (a copy ended while the launcher still
      // starts it is a copy that could not be started, which changes nothing).
      case Moment::kCopyStarted:
        return TodaysLogSince(logBeforeStart_).find("[Uninstall] started for " + installDir_.string()) !=
               std::string::npos;
      case Moment::kAQuarterRemoved: return !fs::exists(BulkFile(kBulkFiles / 4));
      // The folders go deepest first and in order of their names: the first bulk folder first.
      case Moment::kFoldersGoing: return !fs::exists(BulkFolder(0));
      case Moment::kEntryGone: return !RegKeyExists(kUninstallKey);
      case Moment::kScriptGone: return !fs::exists(installDir_ / "uninstall.luac");
      case Moment::kFolderGone: return !fs::exists(installDir_);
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
    const size_t logBefore = TodaysLog().size();
    InstallerRun run;
    ASSERT_TRUE(run.Start(uninstaller, road == Road::kQuiet ? L"/S" : L""));
    if (road == Road::kPersonsYes) {
      HWND question = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
      ASSERT_NE(nullptr, question) << "no question";
      Press(question, IDYES);
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); })) << "the question did not go";
      HWND told = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
      ASSERT_NE(nullptr, told) << "the person was not told the outcome";
      EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
      Press(told, IDOK);
    }
    EXPECT_EQ(kRemoved, run.WaitExit(kEventBoundMs)) << LogLinesSince(logBefore, "]");
    WaitForWorkingCopiesToEnd();
  }

  void WaitForWorkingCopiesToEnd() {
    for (DWORD pid : RunningWorkingCopies()) {
      HANDLE copy = OpenProcess(SYNCHRONIZE, FALSE, pid);
      if (copy == nullptr) continue;
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, kEventBoundMs)) << "the working copy runs on";
      CloseHandle(copy);
    }
  }

  void ExpectNothingLeft() {
    EXPECT_FALSE(fs::exists(installDir_)) << fs::path(installDir_).string();
    EXPECT_FALSE(RegKeyExists(kProductKey));
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_FALSE(fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"));
    EXPECT_TRUE(NoUninstallLeftoversWithin(60000)) << Names(UninstallLeftovers());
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
  Volume volume = Volume::kTemps;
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
  if (c.volume == Volume::kAnother) {
    UseAnotherVolume();
    if (HasFatalFailure()) return;
  }
  InstallLarge();
  if (HasFatalFailure()) return;

  DWORD launcherCode = ~0u;
  fs::path copyImage;
  logBeforeStart_ = TodaysLogSize();
  {
    InstallerRun run;
    ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(),
                          c.road == Road::kQuiet ? L"/S" : L""));
    const std::vector<DWORD> copies = installdriver::ChildProcessesOnceThere(run.pid(), kEventBoundMs);
    ASSERT_EQ(1u, copies.size()) << "no working copy";
    HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                              FALSE, copies[0]);
    ASSERT_NE(nullptr, copy);
    HANDLE launcher = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, run.pid());
    ASSERT_NE(nullptr, launcher);
    if (c.road == Road::kPersonsYes) {
      HWND question = BoxOf(copies[0], kEventBoundMs);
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
    WaitForSingleObject(target, kEventBoundMs);

    if (c.target == Target::kWorkingCopy) {
      // Without /S the launcher tells the person that not everything went.
      std::wstring told;
      if (c.road == Road::kPersonsYes && c.moment != Moment::kOutcomeShown) {
        if (HWND box = run.WaitForOwn(L"#32770", kEventBoundMs)) {
          told = InstallerRun::BoxText(box);
          Press(box, IDOK);
        }
      }
      launcherCode = run.WaitExit(kEventBoundMs);
      if (c.road == Road::kPersonsYes && launcherCode == kCopyEnded) {
        EXPECT_NE(std::wstring::npos, told.find(L"could not be uninstalled completely"))
            << "the person was not told";
      }
    } else {
      // The copy goes on and finishes; without /S it tells the person at its end.
      if (c.road == Road::kPersonsYes) {
        HWND told = BoxOf(copies[0], kEventBoundMs);
        ASSERT_NE(nullptr, told) << "the person was not told the outcome";
        EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
        Press(told, IDOK);
      }
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, kEventBoundMs)) << "the copy did not finish";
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
    } else if (!fs::exists(installDir_)) {
      ADD_FAILURE() << "the folder is gone, nothing is left to run again, and the launcher said "
                    << launcherCode;
    } else {
      EXPECT_EQ(kCopyEnded, launcherCode);
    }
  }
  ExpectNothingOrAnUninstallerThatFinishes();
  // The copy's file goes with it, however it ended, before any later run of ours.
  EXPECT_EQ(std::vector<DWORD>{}, RunningWorkingCopies());
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(copyImage); }, 60000)) << copyImage.string();
  if (c.moment == Moment::kOutcomeShown) {
    EXPECT_TRUE(NoUninstallLeftoversWithin(60000)) << "left under %TEMP%:" << Names(UninstallLeftovers());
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
  // A copy ended in the last step, once the folder had gone out whole into its private folder and
  // before it emptied that, or once it had told the launcher and before it deleted the launcher's
  // file, leaves its private folders under %TEMP% (nothing a killed process can help; the README's
  // last window): the next installation deletes them.
  if (c.target == Target::kWorkingCopy && !fs::exists(installDir_) &&
      !UninstallLeftovers().empty()) {
    Install();
    EXPECT_TRUE(UninstallLeftovers().empty()) << Names(UninstallLeftovers());
    UninstallAgain(Road::kQuiet);
  }
  // On another volume a copy ended after the script went, or after it told and before it deleted
  // the uninstaller's file beside the folder, leaves that file there: the next installation of the
  // folder deletes it.
  if (!LaunchersBesideTheFolder().empty()) {
    Install();
    EXPECT_EQ(std::vector<std::string>{}, LaunchersBesideTheFolder());
    UninstallAgain(Road::kQuiet);
  }
  ExpectNothingLeft();
  EXPECT_EQ(std::vector<std::string>{}, LaunchersBesideTheFolder());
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
        KillCase{"QuietCopyFolderGone", Road::kQuiet, Target::kWorkingCopy, Moment::kFolderGone,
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
                 Moment::kFoldersGoing, Then::kUninstallAgain},
        // On another volume: the copy ended before the entry goes, while the folders go, once it
        // has gone, once the script has gone and once the folder has gone.
        KillCase{"OtherVolumeQuietCopyAQuarterRemoved", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kAQuarterRemoved, Then::kUninstallAgain, Volume::kAnother},
        KillCase{"OtherVolumeYesCopyWhileFoldersGo", Road::kPersonsYes, Target::kWorkingCopy,
                 Moment::kFoldersGoing, Then::kUninstallAgain, Volume::kAnother},
        KillCase{"OtherVolumeQuietCopyEntryGone", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kEntryGone, Then::kUninstallAgain, Volume::kAnother},
        KillCase{"OtherVolumeQuietCopyScriptGone", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kScriptGone, Then::kUninstallAgain, Volume::kAnother},
        KillCase{"OtherVolumeQuietCopyFolderGone", Road::kQuiet, Target::kWorkingCopy,
                 Moment::kFolderGone, Then::kUninstallAgain, Volume::kAnother}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

// On another volume than %TEMP%, into a folder whose parent the installation made ("Q:\Apps" for
// "Q:\Apps\Varnholt"): what an uninstall leaves when it ends in its last steps. Its copy ended once
// the folder has gone (held deterministically there: the launcher it waits for is held), the
// parent stays emptied, or holding only the uninstaller's file beside the folder; a last step
// that fails once the record has gone (the script held open) leaves an uninstaller and its script
// without a record. The next installation counts the parent as made, and its uninstall removes
// it; the folder's uninstaller, run again, removes it too. A parent that holds a person's file, or
// that stood before the first installation, stays. Nothing of the note stays under %TEMP%.
enum class LastStepEnding { kCopyEndedFolderGone, kScriptHeld };
struct ParentCase {
  const char* name;
  LastStepEnding ending;
  Then then;
  bool parentStoodBefore = false;
  bool personsFileInParent = false;
};
void PrintTo(const ParentCase& c, std::ostream* os) { *os << c.name; }

class ParentsMadeAfterAnEndedUninstall : public UninstallInterrupt,
                                         public ::testing::WithParamInterface<ParentCase> {};

TEST_P(ParentsMadeAfterAnEndedUninstall, GoWithTheNextRunOfTheFolder) {
  const ParentCase& c = GetParam();
  volume_ = std::make_unique<SecondVolume>();
  ASSERT_EQ("", volume_->Why());
  const fs::path parent = volume_->Root() / "Apps";
  installDir_ = parent / "Varnholt";
  if (c.parentStoodBefore) fs::create_directories(parent);
  InstallLarge();
  if (HasFatalFailure()) return;
  EXPECT_EQ(c.parentStoodBefore ? 0u : 1u,
            CountOf(ReadAll(installDir_ / "uninstall.files"), "\r\n..\r\n"))
      << "the installation did not count the parent it made";

  const size_t logBefore = TodaysLog().size();
  if (c.ending == LastStepEnding::kCopyEndedFolderGone) {
    logBeforeStart_ = TodaysLogSize();
    DWORD launcherCode = ~0u;
    ASSERT_TRUE(installdriver::EndUninstallOnceTheFolderHasGone(
        (installDir_ / "Uninstall.exe").wstring(), installDir_,
        [&] { return Reached(Moment::kCopyStarted, 0); }, launcherCode))
        << LogLinesSince(logBefore, "[Uninstall]");
    EXPECT_EQ(kRemoved, launcherCode) << "the copy had told 0 once the folder went";
  } else {
    HANDLE script = CreateFileW((installDir_ / "uninstall.luac").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, script);
    InstallerRun run;
    ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
    EXPECT_EQ(kFailed, run.WaitExit(kEventBoundMs));
    WaitForWorkingCopiesToEnd();
    CloseHandle(script);
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_FALSE(fs::exists(installDir_ / "uninstall.files"));
    ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"))
        << LogLinesSince(logBefore, "[Uninstall]");
  }
  // What the ended uninstall left: the parent it had still to remove.
  ASSERT_TRUE(fs::is_directory(parent));
  const fs::path personsFile = parent / "notes.txt";
  if (c.personsFileInParent) std::ofstream(personsFile, std::ios::binary) << "mine";

  if (c.then == Then::kInstallAgain) {
    Install();
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_EQ(c.parentStoodBefore ? 0u : 1u,
              CountOf(ReadAll(installDir_ / "uninstall.files"), "\r\n..\r\n"))
        << "the next installation does not count the parent as made";
  }
  UninstallAgain(Road::kQuiet);
  const bool stays = c.parentStoodBefore || c.personsFileInParent;
  EXPECT_EQ(stays, fs::is_directory(parent)) << LogLinesSince(logBefore, "]");
  if (c.personsFileInParent) {
    EXPECT_EQ("mine", ReadAll(personsFile));
  }
  if (stays) {
    EXPECT_EQ(std::vector<std::string>{}, LaunchersBesideTheFolder());
  }
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    OtherVolume, ParentsMadeAfterAnEndedUninstall,
    ::testing::Values(
        ParentCase{"CopyEndedFolderGoneThenInstall", LastStepEnding::kCopyEndedFolderGone,
                   Then::kInstallAgain},
        ParentCase{"ScriptHeldThenUninstallAgain", LastStepEnding::kScriptHeld,
                   Then::kUninstallAgain},
        ParentCase{"ScriptHeldThenInstall", LastStepEnding::kScriptHeld, Then::kInstallAgain},
        ParentCase{"PersonsFileInParentStays", LastStepEnding::kCopyEndedFolderGone,
                   Then::kInstallAgain, false, true},
        ParentCase{"ParentThatStoodBeforeStays", LastStepEnding::kCopyEndedFolderGone,
                   Then::kInstallAgain, true}),
    [](const ::testing::TestParamInfo<ParentCase>& info) { return std::string(info.param.name); });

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
  const size_t logBefore = TodaysLog().size();
  InstallerRun run;
  ASSERT_TRUE(
      run.Start((installDir_ / "Uninstall.exe").wstring(), road == Road::kQuiet ? L"/S" : L""));
  if (road == Road::kPersonsYes) {
    HWND question = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
    ASSERT_NE(nullptr, question) << "no question";
    Press(question, IDYES);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); })) << "the question did not go";
    HWND told = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
    ASSERT_NE(nullptr, told) << "the person was not told the outcome";
    EXPECT_NE(std::wstring::npos,
              InstallerRun::BoxText(told).find(L"Some of its files were in use"))
        << fs::path(InstallerRun::BoxText(told)).string();
    Press(told, IDOK);
  }
  EXPECT_EQ(kRestartNeeded, run.WaitExit(kEventBoundMs)) << LogLinesSince(logBefore, "[Uninstall]");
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

// Two uninstalls of one installation at once: one removes it (0), the other ends with 2 ("another
// uninstall runs") and is never ended by the first, whose end of the product's programs spares
// every uninstaller. Held: the overlap is certain, the second is started held before its first
// instruction, before the first, and let go only once the first has ended the programs running
// from the folder and removes the files; an uninstall that took the second for one of the
// product's programs would have ended it with its code for them (10000), never 2. Once the first
// works: the second starts then, and ends with 2 at once. One case each.
class TwoUninstallsTogether : public UninstallInterrupt,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(TwoUninstallsTogether, EndWithZeroAndTwo) {
  const bool secondHeld = GetParam();
  InstallLarge();
  if (HasFatalFailure()) return;
  const std::wstring uninstaller = (installDir_ / "Uninstall.exe").wstring();
  InstallerRun first, second;
  if (secondHeld) {
    PROCESS_INFORMATION held = {};
    ASSERT_TRUE(StartTestProcess(L"\"" + uninstaller + L"\" /S", CREATE_SUSPENDED, &held)) << GetLastError();
    const size_t logBefore = TodaysLogSize();
    ASSERT_TRUE(first.Start(uninstaller, L"/S"));
    WaitUntil([&] { return !fs::exists(BulkFile(0)); });
    EXPECT_FALSE(fs::exists(BulkFile(0))) << "the first uninstall removed nothing";
    EXPECT_NE(std::string::npos, TodaysLogSince(logBefore).find("process(es) in " + installDir_.string()))
        << "the first uninstall did not end the product's programs";
    ResumeThread(held.hThread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.hProcess, kEventBoundMs)) << "the second uninstall runs on";
    DWORD code = ~0u;
    GetExitCodeProcess(held.hProcess, &code);
    EXPECT_EQ(kFailed, code) << "the second uninstall was ended by the first";
    CloseHandle(held.hThread);
    CloseHandle(held.hProcess);
    EXPECT_EQ(kRemoved, first.WaitExit(kEventBoundMs));
  } else {
    ASSERT_TRUE(first.Start(uninstaller, L"/S"));
    // Started before the first works, the second would be the one that removes the product.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(BulkFile(0)); })) << "the first uninstall removed nothing";
    ASSERT_TRUE(second.Start(uninstaller, L"/S"));
    EXPECT_EQ(kFailed, second.WaitExit(kEventBoundMs));
    EXPECT_EQ(kRemoved, first.WaitExit(kEventBoundMs));
  }
  WaitForWorkingCopiesToEnd();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Starts, TwoUninstallsTogether, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "second_held" : "once_the_first_works");
                         });

// A second uninstall a person starts while the first waits for their answer is refused, and tells
// them so. It still runs, its box open, while the first removes the product and ends the programs
// running from the folder: it is not among them, and ends with 2 once the person has read its box.
TEST_F(UninstallInterrupt, ASecondUninstallIsNeverEndedByTheFirst) {
  Install();
  if (HasFatalFailure()) return;
  InstallerRun first, second;
  ASSERT_TRUE(first.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND question = first.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, question) << "no question";
  ASSERT_TRUE(second.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND refused = second.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, refused) << "the second uninstall told nothing";
  EXPECT_NE(std::wstring::npos,
            InstallerRun::BoxText(refused).find(L"could not be uninstalled completely"));
  Press(question, IDYES);
  WaitUntil([] { return !RegKeyExists(kUninstallKey); });
  EXPECT_FALSE(RegKeyExists(kUninstallKey)) << "the first uninstall did not remove the product";
  EXPECT_FALSE(second.Exited()) << "the second uninstall was ended, with " << second.WaitExit(0);
  Press(refused, IDOK);
  EXPECT_EQ(kFailed, second.WaitExit(kEventBoundMs));
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(question); })) << "the question did not go";
  HWND told = first.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, told) << "the person was not told the outcome";
  EXPECT_EQ(L"Varnholt was uninstalled.", InstallerRun::BoxText(told));
  Press(told, IDOK);
  EXPECT_EQ(kRemoved, first.WaitExit(kEventBoundMs));
  WaitForWorkingCopiesToEnd();
  ExpectNothingLeft();
}

// An installer started while an uninstall's launcher is still making its working copy (held there,
// so the moment lasts) waits for the uninstall, which came first, to end, and then installs whole:
// the uninstall claims the product from the launcher's first moment, not only once its copy runs.
TEST_F(UninstallInterrupt, AnInstallerStartedAsAnUninstallStartsInstallsWhole) {
  Install();
  if (HasFatalFailure()) return;
  InstallerRun uninstall;
  ASSERT_TRUE(uninstall.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
  // The launcher's copy of itself under %TEMP% appears: the launcher is held at once, and so is
  // the copy, should it have been started already (it has not run a line of its own yet then).
  const std::wstring copyPrefix = L"Varnholt-Uninstall-" + std::to_wstring(uninstall.pid()) + L"-";
  bool copying = false;
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs; !copying && GetTickCount64() < end;) {
    for (const fs::path& left : UninstallLeftovers())
      copying = copying || left.filename().wstring().rfind(copyPrefix, 0) == 0;
  }
  HoldThreads(uninstall.pid(), true);
  const std::vector<DWORD> copies = installdriver::ChildProcesses(uninstall.pid());
  for (DWORD copy : copies) HoldThreads(copy, true);
  ASSERT_TRUE(copying) << "the launcher made no copy";

  const std::string waiting = "an uninstall of the product runs; waiting for it to end";
  const size_t waitedBefore = CountOf(TodaysLog(), waiting);
  InstallerRun installer;
  ASSERT_TRUE(installer.Start(SetupExe(), L"/InstallSlience true"));
  const bool waited = WaitUntil(
      [&] { return CountOf(TodaysLog(), waiting) > waitedBefore || installer.Exited(); }) &&
      CountOf(TodaysLog(), waiting) > waitedBefore;
  EXPECT_TRUE(waited) << "the installer did not wait for the uninstall";
  EXPECT_FALSE(installer.Exited()) << "the installer ended, with " << installer.WaitExit(0);
  HoldThreads(uninstall.pid(), false);
  for (DWORD copy : copies) HoldThreads(copy, false);

  EXPECT_EQ(kRemoved, uninstall.WaitExit(kEventBoundMs));
  EXPECT_EQ(0u, installer.WaitExit(kEventBoundMs));
  WaitForWorkingCopiesToEnd();
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"",
            ReadRegText(kUninstallKey, L"UninstallString"));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  UninstallAgain(Road::kQuiet);
  ExpectNothingLeft();
}

// An uninstall that finds the journal of an installation run killed in its folder takes it back
// first; ended while it does (half of the run's new files gone), it leaves the journal, the entry
// and an uninstaller, and the next run takes the rest back and uninstalls: 0, nothing left.
TEST_F(UninstallInterrupt, AnUninstallEndedWhileItTakesAJournalBackIsFinishedByTheNext) {
  Install();
  if (HasFatalFailure()) return;
  // The journal of a run over the installation that wrote new files and was killed: many, so
  // that taking them back lasts.
  constexpr int kNewFiles = 600;
  const std::wstring folder = installDir_.wstring();
  std::string journal = rollback_internal::JournalHeader(FinalFolderPath(folder));
  for (int i = 0; i < kNewFiles; ++i) {
    const std::string name = "new" + std::to_string(i) + ".dat";
    std::ofstream(installDir_ / name, std::ios::binary) << "written by the killed run";
    journal += rollback_internal::JournalLine("F\t" + name);
  }
  const fs::path journalPath = rollback::JournalPathOf(folder);
  ASSERT_FALSE(journalPath.empty());
  fs::create_directories(journalPath.parent_path());
  std::ofstream(journalPath, std::ios::binary) << journal;
  // Taken back newest first: the middle one gone means the undo is half done.
  const fs::path middle = installDir_ / ("new" + std::to_string(kNewFiles / 2) + ".dat");
  const fs::path oldest = installDir_ / "new0.dat";

  InstallerRun run;
  ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
  const std::vector<DWORD> copies = installdriver::ChildProcessesOnceThere(run.pid(), kEventBoundMs);
  ASSERT_EQ(1u, copies.size()) << "no working copy";
  HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copies[0]);
  ASSERT_NE(nullptr, copy);
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
       fs::exists(middle) && GetTickCount64() < end && WaitForSingleObject(copy, 0) == WAIT_TIMEOUT;) {
  }
  TerminateProcess(copy, 0);
  WaitForSingleObject(copy, kEventBoundMs);
  CloseHandle(copy);
  EXPECT_FALSE(fs::exists(middle)) << "the journal was not being taken back";
  EXPECT_TRUE(fs::exists(oldest)) << "the copy was ended after it had taken the journal back";
  EXPECT_EQ(kCopyEnded, run.WaitExit(kEventBoundMs));
  EXPECT_TRUE(fs::exists(journalPath));
  ExpectNothingOrAnUninstallerThatFinishes();
  EXPECT_TRUE(RegKeyExists(kUninstallKey));

  UninstallAgain(Road::kQuiet);
  EXPECT_FALSE(fs::exists(journalPath));
  ExpectNothingLeft();
}

// The uninstaller's file an uninstall ended in its last moments left beside the product folder
// ("Varnholt-Uninstall-<pid>.exe", its process gone) is deleted by the next installation and by
// the next uninstall of the folder; a person's file of a near name stays.
TEST_F(UninstallInterrupt, TheUninstallersFileLeftBesideTheFolderGoesWithTheNextRun) {
  const fs::path left = installDir_.parent_path() / "Varnholt-Uninstall-999999996.exe";
  const fs::path persons = installDir_.parent_path() / "Varnholt-Uninstall-notes.exe";
  fs::create_directories(installDir_.parent_path());
  std::ofstream(persons, std::ios::binary) << "the person's";
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "the next uninstall" : "the next installation");
    std::ofstream(left, std::ios::binary) << "left by an ended uninstall";
    if (uninstall) {
      UninstallAgain(Road::kQuiet);
    } else {
      Install();
    }
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ("the person's", ReadAll(persons));
  }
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
// stays; nothing of the uninstall stays under %TEMP%.
TEST_F(UninstallInterrupt, AScriptErrorInTheCopyIsToldAsSuch) {
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  std::ofstream(installDir_ / "uninstall.luac", std::ios::binary | std::ios::trunc)
      << "function QVOSE_BeforeInit() end\n"
         "function QVOSE_OnInstall() error('planted uninstall failure') end\n";
  EXPECT_EQ(3u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  for (const wchar_t* file : kUninstallersOwnFiles)
    EXPECT_TRUE(fs::is_regular_file(installDir_ / file)) << fs::path(file).string();
  EXPECT_TRUE(RegKeyExists(kUninstallKey));
  // Ended by its script, the copy leaves nothing of the uninstall under %TEMP% either.
  EXPECT_TRUE(NoUninstallLeftoversWithin(60000)) << "left under %TEMP%:" << Names(UninstallLeftovers());
}

}  // namespace
