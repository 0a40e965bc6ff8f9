// End to end in window mode: the real VarnholtSetup.exe shows its window on the test display and is
// driven by mouse messages posted to it, as a person's clicks arrive. Everything is checked from
// outside: pixels of each page on the screen, the message boxes it opens, the listener's 3014, the
// files, keys and shortcuts, the started product and the exit code. Screenshots of every page go to
// VARNHOLT_SCREENSHOT_DIR for a person to look at.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <tlhelp32.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "e2etestutil.h"
#include "folderlink.h"

#include <lua.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "exitcodes.h"
#include "installwindowdriver.h"
#include "pathrules.h"
#include "qvoscriptengine.h"
#include "rollback.h"
#include "startup.h"
#include "un7z.h"
#include "uniquehandle.h"
#include "windowimplbase.h"
#include "windowroad.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

using namespace installdriver;

fs::path ScreenshotDir() { return L"Z:" + fs::path(VARNHOLT_SCREENSHOT_DIR).make_preferred().wstring(); }
class InstallWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    // Not below the temporary folder, where no installation may go.
    sandbox_ = ProfileSandbox("varnholt-window");
    localAppData_ = std::make_unique<SandboxedLocalAppData>(sandbox_);
    installDir_ = sandbox_ / "Programs" / "Varnholt";
    RemoveTraces();
    // The skin asks for "Microsoft YaHei"; under Wine the host's CJK font stands in for it (prefixes
    // made by wine-run.sh have this already; a key of Wine's own, meaningless on Windows).
    static const wchar_t kFace[] = L"WenQuanYi Micro Hei";
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\Fonts\\Replacements", L"Microsoft YaHei", REG_SZ,
                    kFace, sizeof kFace);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = ListenerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VarnholtWindowTestListener";
    RegisterClassW(&wc);
    listener_ = CreateWindowW(wc.lpszClassName, L"listener", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              wc.hInstance, nullptr);
    g_finishedMessages = 0;
  }

  // The product is started as the desktop shell's user; under Wine there is no shell until a
  // window claims the part. Only the cases that start the product claim it: the shell window is
  // one for the whole display, and other test programs claim it too.
  void ClaimShell() {
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    auto setShellWindow = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    ASSERT_NE(nullptr, setShellWindow);
    ASSERT_TRUE(setShellWindow(listener_) || GetShellWindow() == listener_)
        << "another program holds the desktop shell window";
  }

  void TearDown() override {
    if (listener_ != nullptr) DestroyWindow(listener_);
    RemoveTraces();
    localAppData_.reset();
    std::error_code ec;
    fs::remove_all(sandbox_, ec);
    CoUninitialize();
  }

  void RemoveTraces() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Varnholt");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt");
    std::error_code ec;
    fs::remove_all(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt", ec);
    RegDeleteTreeW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  }

  void SetLanguage(const wchar_t* code) {
    const fs::path folder = sandbox_ / "Varnholt";
    fs::create_directories(folder);
    WritePrivateProfileStringW(L"Frontend", L"Language", code, (folder / "cfg.ini").c_str());
  }

  std::wstring ListenerArgument() const {
    return L"/InstallListenWnd " + std::to_wstring(reinterpret_cast<UINT_PTR>(listener_));
  }

  // Starts the installer in English and waits until its install page has painted.
  void StartOnTheInstallPage(InstallerRun& run) {
    SetLanguage(L"en");
    ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
    ASSERT_NE(nullptr, run.WaitForWindow());
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs));
  }

  // From the install page to the completion page; screenshots named after `tag`.
  void InstallToCompletion(InstallerRun& run, const std::string& tag) {
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs))
        << "install page not painted: " << Hex(run.Pixel(kInstallButtonFill));
    run.Screenshot(ScreenshotDir(), "install-" + tag);

    // Without the licence accepted the install button does nothing. Nothing marks the end of a
    // click that does nothing: a box or page that came later than this look would let the case pass
    // here, not fail, and the licence clicks below, taken after this one, would then miss the page.
    run.Click(kInstallButton);
    run.Pump(300);
    EXPECT_TRUE(ColourNear(kAccentDisabled, run.Pixel(kInstallButtonFill)));
    EXPECT_EQ(nullptr, run.FindOwn(L"#32770"));

    run.Click(kLicenceBox);
    run.MoveTo(kNeutral);
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs))
        << "the licence box did not enable the install button: " << Hex(run.Pixel(kInstallButtonFill));
    run.Click(kLicenceBox);  // and unticking disables it again
    run.MoveTo(kNeutral);
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs));
    run.Click(kLicenceBox);
    run.MoveTo(kNeutral);
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs));

    run.Click(kInstallButton);
    ASSERT_TRUE(run.WaitForPixel(kProgressTrackEnd, kTrack, kEventBoundMs))
        << "no progress page: " << Hex(run.Pixel(kProgressTrackEnd));
    // The caption strip is hidden while the installation runs.
    EXPECT_TRUE(ColourNear(kWhite, run.Pixel(kCloseButton))) << Hex(run.Pixel(kCloseButton));
    ASSERT_TRUE(run.WaitForPixel(kProgressTrackStart, kAccent, kEventBoundMs)) << "the bar does not move";
    run.Screenshot(ScreenshotDir(), "progress-" + tag);

    ASSERT_TRUE(run.WaitForCompletionPage(kInstallsWithin))
        << "no completion page: " << Hex(run.Pixel(kStartButtonFill));
    EXPECT_TRUE(WaitUntil([&run] { return !ColourNear(kWhite, run.Pixel(kCloseButton)); }, kEventBoundMs))
        << "the close button is not back";
    run.Screenshot(ScreenshotDir(), "complete-" + tag);
    // The installation is complete: the listener has heard so while the page waits for a click
    // (the window's send waits until this thread's pumping above has taken the message).
    EXPECT_EQ(1, g_finishedMessages) << "the listener was not told as the completion page showed";
  }

  void ExpectInstalled() {
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Tools" / "Agent" / "VarnholtAgent.exe"));
    EXPECT_EQ(installDir_.wstring(), ReadRegText(L"SOFTWARE\\Varnholt", L"InstallPath"));
    const wchar_t* uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt";
    EXPECT_EQ(L"Varnholt", ReadRegText(uninstallKey, L"DisplayName"));
    EXPECT_EQ(installDir_.wstring(), ReadRegText(uninstallKey, L"InstallLocation"));
    const std::wstring exe = (installDir_ / "Varnholt.exe").wstring();
    // Only the start-menu shortcut: Wine maps the desktop folder to the host's home folder, which
    // every Wine prefix on the machine shares, so the desktop link is not this test's alone.
    EXPECT_EQ(exe, ShortcutTarget(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk"));
  }

  fs::path sandbox_;
  std::unique_ptr<SandboxedLocalAppData> localAppData_;
  fs::path installDir_;
  HWND listener_ = nullptr;
};

struct LanguageCase {
  const wchar_t* code;
  const wchar_t* title;
  const char* tag;
  bool endWithStart;  // else the completion page's close button
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowLanguage : public InstallWindow, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(InstallWindowLanguage, InstallsThroughTheWindowAndEndsAsAsked) {
  const LanguageCase& c = GetParam();
  SetLanguage(c.code);
  if (c.endWithStart) ClaimShell();
  if (HasFatalFailure()) return;
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  EXPECT_EQ(std::wstring(c.title), run.Title());
  InstallToCompletion(run, c.tag);
  if (HasFatalFailure()) return;
  ExpectInstalled();

  if (c.endWithStart) {
    run.Click(kStartButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
    // The product (our stand-in) greets with a box of its own.
    HWND product = nullptr;
    WaitUntil([&] { return (product = FindForeignBox(run.pid())) != nullptr; }, kEventBoundMs);
    ASSERT_NE(nullptr, product) << "the start button did not start the product";
    EXPECT_EQ(L"Varnholt is installed.", InstallerRun::BoxText(product));
    PostMessageW(product, WM_COMMAND, IDOK, 0);
  } else {
    // The completion page closes without a question, and nothing is started: the installer starts
    // the product before it ends, so once it has ended a product it started runs from the folder
    // (the stand-in stays with its greeting box; the installer's own run of it has ended by then).
    run.Click(kCloseButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
    EXPECT_EQ(std::vector<DWORD>{}, ProcessesIn(installDir_)) << "the product was started";
  }
  EXPECT_EQ(1, g_finishedMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, InstallWindowLanguage,
    ::testing::Values(LanguageCase{L"en", L"Varnholt Setup", "en", true},
                      LanguageCase{L"zh-CN", L"Varnholt\x5B89\x88C5", "zh-CN", false},
                      LanguageCase{L"zh-TW", L"Varnholt\x5B89\x88DD", "zh-TW", true}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) {
      std::string name = info.param.tag;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// The roads after a first installation into a folder the person typed. Nothing ever lands in the
// default folder, and one product folder, one Uninstall entry and one set of shortcuts remain. Each
// case begins with that first installation through the window and takes one later road, so that
// each stays well within its time on a busy machine.
class TypedFolder : public InstallWindow {
 protected:
  void ExpectInstalledIn(const fs::path& chosen) {
    EXPECT_TRUE(fs::is_regular_file(chosen / "Varnholt.exe"));
    EXPECT_TRUE(fs::is_regular_file(chosen / "Uninstall.exe"));
    EXPECT_EQ(chosen.wstring(), ReadRegText(kProductKey, L"InstallPath"));
    EXPECT_EQ(L"\"" + (chosen / "Uninstall.exe").wstring() + L"\" /S",
              ReadRegText(kUninstallKey, L"QuietUninstallString"));
    EXPECT_EQ(1, UninstallEntriesNamed(L"Varnholt"));
    EXPECT_EQ((chosen / "Varnholt.exe").wstring(),
              ShortcutTarget(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk"));
    EXPECT_FALSE(fs::exists(installDir_)) << "something landed in the default folder";
    std::error_code ec;
    EXPECT_EQ(1, std::distance(fs::directory_iterator(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt", ec),
                               fs::directory_iterator()));
  }

  // The window's run, `chosen` typed into the path field; screenshots named after `tag`.
  void InstallThroughTheWindowInto(const fs::path& chosen, const std::string& tag) {
    g_finishedMessages = 0;
    InstallerRun run;
    ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
    ASSERT_NE(nullptr, run.WaitForWindow());
    ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs));
    run.ReplaceText(kPathField, chosen.wstring());
    run.Screenshot(ScreenshotDir(), tag);
    InstallToCompletion(run, tag);
    if (HasFatalFailure()) return;
    run.Click(kCloseButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  }
};

// A second run of the window finds the typed folder and installs over the running product there.
TEST_F(TypedFolder, IsKeptByTheWindowAgain) {
  SetLanguage(L"en");
  const fs::path chosen = sandbox_ / "Apps" / "Varnholt";
  InstallThroughTheWindowInto(chosen, "typed-folder");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(chosen);

  // Again through the window, the product running: the page offers the folder of the installation.
  HANDLE product = StartProgram(chosen / "Varnholt.exe");
  ASSERT_NE(nullptr, product);
  ASSERT_TRUE(WaitUntil([&] { return !ProcessesIn(chosen).empty(); }, kEventBoundMs)) << "the product did not start";
  fs::remove(chosen / "data" / "readme.txt");
  g_finishedMessages = 0;
  {
    InstallerRun run;
    ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
    ASSERT_NE(nullptr, run.WaitForWindow());
    InstallToCompletion(run, "again");
    if (HasFatalFailure()) return;
    run.Click(kCloseButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(product, kEventBoundMs)) << "the running product was not ended";
  CloseHandle(product);
  EXPECT_TRUE(fs::is_regular_file(chosen / "data" / "readme.txt")) << "the files were not replaced";
  ExpectInstalledIn(chosen);
}

// A silent run finds the typed folder and installs there again.
TEST_F(TypedFolder, IsKeptByASilentRun) {
  SetLanguage(L"en");
  const fs::path chosen = sandbox_ / "Apps" / "Varnholt";
  InstallThroughTheWindowInto(chosen, "typed-folder-then-silent");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(chosen);

  EXPECT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true " + ListenerArgument()));
  ExpectInstalledIn(chosen);
}

// The window again, another folder typed: the installation moves there, and the earlier folder
// and the one the page made above it go. The quiet uninstall command then removes it all, the
// folder the page made for it included, and nothing above.
TEST_F(TypedFolder, MovesToAnotherTypedFolderAndIsUninstalled) {
  SetLanguage(L"en");
  // The earlier folder's uninstaller starts as the desktop user, through the desktop shell.
  ClaimShell();
  if (HasFatalFailure()) return;
  const fs::path earlier = sandbox_ / "Apps" / "Varnholt";
  InstallThroughTheWindowInto(earlier, "typed-folder-first");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(earlier);

  const fs::path chosen = sandbox_ / "Other" / "Varnholt";
  InstallThroughTheWindowInto(chosen, "moved");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(chosen);
  EXPECT_FALSE(fs::exists(earlier)) << "two product folders";
  // The install page made "Apps" for the first installation: it went with that installation.
  EXPECT_FALSE(fs::exists(earlier.parent_path())) << "a folder the installation made stayed";

  // And "Other", which the page made for this one, goes with it; nothing above it does.
  EXPECT_EQ(0u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  EXPECT_FALSE(fs::exists(chosen));
  EXPECT_FALSE(fs::exists(sandbox_ / "Other")) << "a folder the installation made stayed";
  EXPECT_TRUE(fs::is_directory(sandbox_)) << "the uninstaller went above what it made";
  EXPECT_FALSE(RegKeyExists(kProductKey));
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_FALSE(fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"));
}

// On another volume than %TEMP%: the folder above the typed one, made by the page, stays when the
// uninstall's copy is ended once the product folder has gone; the window's next installation there
// counts it as made again, and its uninstall removes it.
TEST_F(TypedFolder, AParentAnEndedUninstallLeftIsCountedAsMadeByTheNextInstallation) {
  SetLanguage(L"en");
  SecondVolume volume;
  ASSERT_EQ("", volume.Why());
  const fs::path chosen = volume.Root() / "Apps" / "Varnholt";
  InstallThroughTheWindowInto(chosen, "parent-left-first");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(chosen);
  const std::string started = "[Uninstall] started for " + chosen.string();
  const size_t logBefore = TodaysLogSize();
  DWORD launcherCode = ~0u;
  ASSERT_TRUE(installdriver::EndUninstallOnceTheFolderHasGone(
      (chosen / "Uninstall.exe").wstring(), chosen,
      [&] { return TodaysLogSince(logBefore).find(started) != std::string::npos; }, launcherCode));
  EXPECT_EQ(0u, launcherCode);
  ASSERT_TRUE(fs::is_directory(chosen.parent_path()));

  InstallThroughTheWindowInto(chosen, "parent-left-again");
  if (HasFatalFailure()) return;
  ExpectInstalledIn(chosen);
  EXPECT_EQ(1u, CountOf(ReadAll(chosen / "uninstall.files"), "\r\n..\r\n"))
      << "the installation does not count the folder above as made";
  EXPECT_EQ(0u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  EXPECT_FALSE(fs::exists(chosen));
  // On that volume the folders above go once the uninstaller has ended, with its working copy.
  WaitUntil([] { return RunningWorkingCopies().empty(); }, kEventBoundMs);
  EXPECT_EQ(std::vector<DWORD>{}, RunningWorkingCopies());
  EXPECT_FALSE(fs::exists(chosen.parent_path())) << "a folder the installation made stayed";
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
}

TEST_F(InstallWindow, CloseAsksOnTheInstallPageAndCancelKeepsTheWindow) {
  InstallerRun run;
  ASSERT_NO_FATAL_FAILURE(StartOnTheInstallPage(run));

  run.Click(kCloseButton);
  HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box) << "no question before closing";
  EXPECT_EQ(L"Are you sure you want to exit the installer?", InstallerRun::BoxText(box));
  EXPECT_TRUE(run.ClickBoxButton(box, IDCANCEL));
  EXPECT_TRUE(run.WaitGone(box, kEventBoundMs)) << "Cancel did not close the question";
  // A close that came after this look would fail the second question below.
  EXPECT_FALSE(run.Exited());
  EXPECT_TRUE(IsWindowVisible(run.window()));

  run.Click(kCloseButton);
  box = run.WaitForOwn(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
  EXPECT_EQ(static_cast<DWORD>(kExitCancelled), run.WaitExit(kEventBoundMs));
  EXPECT_EQ(0, g_finishedMessages);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
}

// The lower-case file names of the modules a running process has loaded; empty when they cannot be
// read.
std::set<std::wstring> LoadedModules(DWORD pid) {
  std::set<std::wstring> names;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snapshot == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32W entry = {sizeof entry};
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    std::wstring name = entry.szModule;
    std::transform(name.begin(), name.end(), name.begin(), towlower);
    names.insert(name);
  }
  CloseHandle(snapshot);
  return names;
}

// The window's paint manager, the process's first, sets up the common controls as it starts, beside
// the library its images are drawn with, before the install page paints. The module list is read
// whole.
TEST_F(InstallWindow, TheInstallPageShowsWithTheCommonControlsSetUp) {
  InstallerRun run;
  ASSERT_NO_FATAL_FAILURE(StartOnTheInstallPage(run));
  const std::set<std::wstring> modules = LoadedModules(run.pid());
  EXPECT_EQ(1u, modules.count(L"msimg32.dll"));
  EXPECT_EQ(1u, modules.count(L"comctl32.dll"));

  run.Click(kCloseButton);
  HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box);
  EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
  EXPECT_EQ(static_cast<DWORD>(kExitCancelled), run.WaitExit(kEventBoundMs));
}

// Shows the install page and ticks the licence box.
void ReadyToInstall(InstallerRun& run) {
  ASSERT_NE(nullptr, run.WaitForWindow());
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs));
  run.Click(kLicenceBox);
  run.MoveTo(kNeutral);
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs));
}

TEST_F(InstallWindow, AHungListenerDoesNotHoldTheInstallerForever) {
  SetLanguage(L"en");
  // The listener's thread makes its window and then stops taking messages until the test ends
  // (not until some time has passed: a listener that answered in a slow run would let the case
  // pass without the bounded send).
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND hung = nullptr;
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread listenerThread([&] {
    hung = CreateWindowW(L"VarnholtWindowTestListener", L"hung", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
    SetEvent(made);
    WaitForSingleObject(release, INFINITE);
    DestroyWindow(hung);
  });
  WaitForSingleObject(made, INFINITE);  // set whether or not the window was made
  // In a function of its own: a failed assertion returns from it, and the listener's thread is
  // still let go and joined.
  [&] {
    ASSERT_NE(nullptr, hung);
    InstallerRun run;
    ASSERT_TRUE(
        run.Start(SetupExe(), L"/InstallListenWnd " + std::to_wstring(reinterpret_cast<UINT_PTR>(hung))));
    ReadyToInstall(run);
    if (HasFatalFailure()) return;
    run.Click(kInstallButton);
    // The message to the listener gives up after its bounded wait; the completion page follows.
    EXPECT_TRUE(run.WaitForCompletionPage(kInstallsWithin)) << "the installer waits on the listener";
    run.Click(kCloseButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  }();
  SetEvent(release);
  listenerThread.join();
  CloseHandle(release);
  CloseHandle(made);
}

TEST_F(InstallWindow, CloseWhileThePrerequisiteRunsEndsTheRunBeforeAnythingIsInstalled) {
  SetLanguage(L"en");
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ReadyToInstall(run);
  if (HasFatalFailure()) return;
  // The close is queued right behind the click, so it arrives while the prerequisite worker runs
  // (its own answer can only be queued after it).
  const LPARAM at = MAKELPARAM(kInstallButton.x, kInstallButton.y);
  PostMessageW(run.window(), WM_MOUSEMOVE, 0, at);
  PostMessageW(run.window(), WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(run.window(), WM_LBUTTONUP, 0, at);
  PostMessageW(run.window(), WM_CLOSE, 0, 0);
  HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box) << "the close was not answered";
  EXPECT_EQ(L"Setup is checking the WebView2 Runtime. It will exit as soon as this step has finished.",
            InstallerRun::BoxText(box));
  EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
  EXPECT_EQ(static_cast<DWORD>(kExitCancelled), run.WaitExit(kEventBoundMs));
  EXPECT_EQ(0, g_finishedMessages);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
}

TEST_F(InstallWindow, FailedPrerequisiteShowsTheErrorAndExitsNonZero) {
  SetLanguage(L"en");
  // The bootstrapper cannot be written: files already hold every name the installer gives its
  // folder (its own, and the hundred others it tries where something stands at a name).
  std::vector<fs::path> blockers;
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument(), [&blockers](DWORD pid) {
    for (int attempt = 1; attempt <= 3; ++attempt) {
      const std::string stem = "VarnholtWebView2_" + std::to_string(pid) + "_" + std::to_string(attempt);
      for (int other = 0; other < 100; ++other) {
        blockers.push_back(fs::temp_directory_path() /
                           (stem + (other ? "-" + std::to_string(other) : std::string())));
        std::ofstream(blockers.back()) << "blocked";
      }
    }
  }));
  ReadyToInstall(run);
  if (!HasFatalFailure()) {
    run.Click(kInstallButton);
    HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
    EXPECT_NE(nullptr, box) << "no error box";
    if (box != nullptr) {
      const std::wstring text = InstallerRun::BoxText(box);
      EXPECT_NE(std::wstring::npos, text.find(L"The WebView2 Runtime could not be installed.")) << text;
      EXPECT_NE(std::wstring::npos, text.find(L"Error code: ")) << text;
      EXPECT_EQ(std::wstring::npos, text.find(L"Error code: 0")) << text;
      EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
      EXPECT_EQ(static_cast<DWORD>(kExitPrerequisiteFailed), run.WaitExit(kEventBoundMs));
    }
  }
  EXPECT_EQ(0, g_finishedMessages);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
  std::error_code ec;
  for (const fs::path& blocker : blockers) fs::remove_all(blocker, ec);
}

// --- The window road in this process -------------------------------------------------------
// RunInstaller runs on the test's main thread with the real start-up, scripts and window road; a
// driver thread clicks as a person. The scripts are changed only where a case needs it.

// Drives the window of this process from another thread of it.
struct InProcessDriver {
  HWND window = nullptr;

  bool FindInstallWindow(DWORD ms) {
    return WaitUntil([this] { return (window = ::FindWindowW(L"CDlgInstall", nullptr)) != nullptr; }, ms);
  }
  COLORREF Pixel(POINT client) const {
    ClientToScreen(window, &client);
    HDC dc = GetDC(nullptr);
    const COLORREF c = GetPixel(dc, client.x, client.y);
    ReleaseDC(nullptr, dc);
    return c;
  }
  // False at once when the window has gone: a run that ended shows nothing more.
  bool WaitFor(POINT at, COLORREF colour, DWORD ms) const {
    bool seen = false;
    WaitUntil([&] { return !IsWindow(window) || (seen = ColourNear(Pixel(at), colour)); }, ms);
    return seen;
  }
  void Click(POINT at) const {
    const LPARAM lp = MAKELPARAM(at.x, at.y);
    PostMessageW(window, WM_MOUSEMOVE, 0, lp);
    PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, lp);
    PostMessageW(window, WM_LBUTTONUP, 0, lp);
    Sleep(200);
  }
  // Install page to progress page.
  bool StartInstall() const {
    if (!WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) return false;
    Click(kLicenceBox);
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(kNeutral.x, kNeutral.y));
    if (!WaitFor(kInstallButtonFill, kAccent, kEventBoundMs)) return false;
    Click(kInstallButton);
    return WaitFor(kProgressTrackEnd, kTrack, kEventBoundMs);
  }
  static HWND WaitForOwnBox(DWORD ms) {
    HWND found = nullptr;
    WaitUntil([&found] {
      TopWindowQuery query{GetCurrentProcessId(), L"#32770", true, nullptr};
      EnumWindows(&FindTopWindow, reinterpret_cast<LPARAM>(&query));
      return (found = query.found) != nullptr;
    }, ms);
    return found;
  }
  // Until `box` has gone after its answer (true), or the bound.
  static bool WaitGone(HWND box, DWORD ms) {
    return WaitUntil([box] { return !IsWindow(box) || !IsWindowVisible(box); }, ms);
  }
};

int WINAPI NoBox(HWND, const wchar_t*, const wchar_t*, UINT) { return IDOK; }
WORD Amd64() { return PROCESSOR_ARCHITECTURE_AMD64; }
bool Yes() { return true; }

int RunInProcess(HWND listener, int (*road)(HINSTANCE, int)) {
  StartupSeams seams{&Amd64, &Yes, &NoBox, road};
  const std::wstring commandLine =
      L"x.exe /InstallListenWnd " + std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
  return RunInstaller(GetModuleHandleW(nullptr), commandLine.c_str(), seams);
}

// The script asks for no completion page.
int RoadWithoutCompletionPage(HINSTANCE instance, int appId) {
  lua_State* L = QVOScriptEngine::GetInstance().GetLuaState();
  lua_pushboolean(L, 0);
  lua_setglobal(L, "global_show_completewindow");
  return RunWindowRoad(instance, appId);
}

// Whether a process of the product's folder ran when the listener took 3014; -1 before it did. The
// listener's class procedure stays e2e's counter; this window procedure looks first.
int g_productRanAtFinished = -1;
fs::path g_productFolder;
WNDPROC g_countingListenerProc = nullptr;
LRESULT CALLBACK ObservingListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kInstallFinishedMessage)
    g_productRanAtFinished = ProcessesIn(g_productFolder).empty() ? 0 : 1;
  return CallWindowProcW(g_countingListenerProc, hwnd, message, wParam, lParam);
}

TEST_F(InstallWindow, WithoutTheCompletionPageTheProductStartsAtOneHundredPercent) {
  SetLanguage(L"en");
  ClaimShell();
  if (HasFatalFailure()) return;
  // The product starts and stays with its greeting box: a process of its folder shows that it was
  // started (the installer's own earlier run of it, the configuration backup, has ended by then).
  g_productFolder = installDir_;
  g_countingListenerProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      listener_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ObservingListenerProc)));
  bool sawProgress = false, sawCompletionPage = false;
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    sawProgress = driver.StartInstall();
    // Until the window goes away, the completion page must never show.
    while (IsWindow(driver.window)) {
      if (IsWindowVisible(driver.window) && ColourNear(driver.Pixel(kStartButtonFill), kAccent))
        sawCompletionPage = true;
      Sleep(50);
    }
  });
  const int exitCode = RunInProcess(listener_, &RoadWithoutCompletionPage);
  driverThread.join();
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_TRUE(sawProgress);
  EXPECT_FALSE(sawCompletionPage);
  EXPECT_EQ(1, g_finishedMessages);
  EXPECT_EQ(0, g_productRanAtFinished) << "the listener was told after the product had started";
  ExpectInstalled();
  HWND product = nullptr;
  WaitUntil([&] { return (product = FindForeignBox(GetCurrentProcessId())) != nullptr; }, kEventBoundMs);
  ASSERT_NE(nullptr, product) << "the product was not started";
  EXPECT_FALSE(ProcessesIn(installDir_).empty()) << "the listener's look cannot see the product";
  PostMessageW(product, WM_COMMAND, IDOK, 0);
}

// The script's install event waits at a gate the test opens, so a close can arrive while the
// install worker is certainly inside it.
HANDLE g_atGate = nullptr;
HANDLE g_openGate = nullptr;
int WaitAtGate(lua_State*) {
  SetEvent(g_atGate);
  // Until the test opens it, which it does on every path: a gate that opened by itself in a slow
  // run would let the installation go on under what the case does at the gate.
  WaitForSingleObject(g_openGate, INFINITE);
  return 0;
}

int RoadWithGatedInstall(HINSTANCE instance, int appId) {
  lua_State* L = QVOScriptEngine::GetInstance().GetLuaState();
  lua_register(L, "test_wait_at_gate", &WaitAtGate);
  if (luaL_dostring(L, "local install = QVOSE_OnInstall\n"
                       "function QVOSE_OnInstall() test_wait_at_gate() install() end") != 0)
    return -1;
  return RunWindowRoad(instance, appId);
}

// Runs the window in this process with its install event held at the gate. A driver thread starts
// the install, runs `atGate` while the worker waits inside the event (not at all when the worker
// never arrives), opens the gate and runs `afterGate`. Returns the run's exit code.
int RunInProcessWithGatedInstall(HWND listener, const std::function<void(InProcessDriver&)>& atGate,
                                 const std::function<void(InProcessDriver&)>& afterGate) {
  g_atGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_openGate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs) || !driver.StartInstall()) {
      SetEvent(g_openGate);
      return;
    }
    if (WaitForSingleObject(g_atGate, kEventBoundMs) == WAIT_OBJECT_0) atGate(driver);
    SetEvent(g_openGate);
    afterGate(driver);
  });
  const int exitCode = RunInProcess(listener, &RoadWithGatedInstall);
  SetEvent(g_openGate);
  driverThread.join();
  CloseHandle(g_atGate);
  CloseHandle(g_openGate);
  g_atGate = g_openGate = nullptr;
  return exitCode;
}

TEST_F(InstallWindow, CloseWhileTheInstallWorkerRunsIsRefusedAndTheInstallationFinishes) {
  SetLanguage(L"en");
  std::wstring boxText;
  bool refusedBoxSeen = false, windowStayed = false, completed = false;
  const int exitCode = RunInProcessWithGatedInstall(
      listener_,
      [&](InProcessDriver& driver) {
        // Alt+F4 or another program, while files are being written.
        PostMessageW(driver.window, WM_CLOSE, 0, 0);
        HWND box = InProcessDriver::WaitForOwnBox(kEventBoundMs);
        refusedBoxSeen = box != nullptr;
        if (box != nullptr) {
          boxText = InstallerRun::BoxText(box);
          HWND ok = GetDlgItem(box, IDOK);
          PostMessageW(ok, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
          PostMessageW(ok, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
          InProcessDriver::WaitGone(box, kEventBoundMs);
        }
        // A window that went later than this look would fail `completed` below.
        windowStayed = IsWindow(driver.window) && IsWindowVisible(driver.window);
      },
      [&](InProcessDriver& driver) {
        completed = driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
        driver.Click(kCloseButton);
      });
  EXPECT_TRUE(refusedBoxSeen);
  EXPECT_EQ(L"Setup is writing the product's files and cannot be interrupted now. Please wait; the "
            L"installation will finish shortly.",
            boxText);
  EXPECT_TRUE(windowStayed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_EQ(1, g_finishedMessages);
  ExpectInstalled();
}

// Width of an icon's image, 0 when the handle is no icon (any more).
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

// The window's icons come in the system's large and small sizes and are freed when the window's
// run is over, not left behind for the life of the process.
TEST_F(InstallWindow, WindowIconsHaveTheSystemSizesAndEndWithTheWindow) {
  SetLanguage(L"en");
  HICON big = nullptr, small = nullptr;
  int bigWidth = 0, smallWidth = 0;
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs);
    big = reinterpret_cast<HICON>(SendMessageW(driver.window, WM_GETICON, ICON_BIG, 0));
    small = reinterpret_cast<HICON>(SendMessageW(driver.window, WM_GETICON, ICON_SMALL, 0));
    bigWidth = IconWidth(big);
    smallWidth = IconWidth(small);
    PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(kExitCancelled, RunInProcess(listener_, &RunWindowRoad));
  driverThread.join();
  auto systemSize = [](int metric) { return (GetSystemMetrics(metric) + 15) / 16 * 16; };
  EXPECT_EQ(systemSize(SM_CXICON), bigWidth);
  EXPECT_EQ(systemSize(SM_CXSMICON), smallWidth);
  EXPECT_NE(big, small);
  EXPECT_EQ(0, IconWidth(big)) << "the large icon outlived the window";
  EXPECT_EQ(0, IconWidth(small)) << "the small icon outlived the window";
}

// Script lines run after the product's scripts and before the window opens.
std::string g_scriptChange;

// What the install window took from its queue, in order: its own message numbers (but the 11029
// of each system timer) and the DPI message 0x402. A message hook on the thread of the window road
// sees each as the loop or a box's loop takes it.
struct TakenMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
std::vector<TakenMessage> g_taken;

LRESULT CALLBACK RecordTaken(int code, WPARAM removal, LPARAM lParam) {
  const MSG* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && removal == PM_REMOVE &&
      ((msg->message > 11029 && msg->message <= 11038) || msg->message == WM_USER + 2)) {
    wchar_t className[32] = L"";
    GetClassNameW(msg->hwnd, className, 32);
    if (std::wstring(className) == L"CDlgInstall")
      g_taken.push_back({msg->message, msg->wParam, msg->lParam});
  }
  return CallNextHookEx(nullptr, code, removal, lParam);
}

std::vector<UINT> TakenNumbers() {
  std::vector<UINT> numbers;
  for (const TakenMessage& taken : g_taken) numbers.push_back(taken.message);
  return numbers;
}

// Runs the window road with the script lines of g_scriptChange, recording what the window takes.
int RoadWithScriptChange(HINSTANCE instance, int appId) {
  if (luaL_dostring(QVOScriptEngine::GetInstance().GetLuaState(), g_scriptChange.c_str()) != 0) return -1;
  g_taken.clear();
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &RecordTaken, nullptr, GetCurrentThreadId());
  const int exitCode = RunWindowRoad(instance, appId);
  if (hook != nullptr) UnhookWindowsHookEx(hook);
  return exitCode;
}

// The window road's start-up, in its order, step by step in the log as a person reads it: the
// scripts' first event, the HTTP library, the statistics, the window. The log carries no timing of
// the start-up. The window applies its monitor's DPI once as it starts, also when that is the DPI
// its layout was built at (0x402 from 100 %).
TEST_F(InstallWindow, TheWindowRoadStartsItsPartsInOrderAndLogsEachStep) {
  SetLanguage(L"en");
  g_scriptChange = "";
  const size_t logBefore = TodaysLog().size();
  std::thread driverThread([] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs);
    PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(kExitCancelled, RunInProcess(listener_, &RoadWithScriptChange));
  driverThread.join();

  const std::string lines = LogLinesSince(logBefore, "[InstallFlow]");
  const char* const steps[] = {"installer started",      "language=en ",
                               "HTTP library started",   "statistics started",
                               "install window created", "window road ends with exit code"};
  size_t previous = 0;
  for (const char* step : steps) {
    const size_t at = lines.find(step);
    ASSERT_NE(std::string::npos, at) << "not logged: " << step << "\n" << lines;
    EXPECT_LE(previous, at) << step << " out of order:\n" << lines;
    previous = at;
  }
  EXPECT_EQ(std::string::npos, lines.find("after the process started")) << lines;

  int dpiMessages = 0;
  for (const TakenMessage& taken : g_taken) {
    if (taken.message != WM_USER + 2) continue;
    ++dpiMessages;
    EXPECT_EQ(100u, taken.wParam) << "the scale the layout was built at";
  }
  EXPECT_EQ(1, dpiMessages);
}

// The install worker's last message is the completion (11032), after its 11038, once per run, also
// when the run ends by deleting an earlier version's files; the numbers the window keeps unused
// never come, while the completion page shows either.
TEST_F(InstallWindow, TheCompletionIsTheInstallWorkersLastMessage) {
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));  // kept files next
  g_scriptChange = "";
  bool completed = false;
  std::thread driverThread([&completed] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    if (driver.StartInstall()) completed = driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
    // Time for anything a worker still had to say; nothing marks that there is nothing more. A
    // message later than this would go unseen and let the case pass, never fail it.
    Sleep(1500);
    PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  const int exitCode = RunInProcess(listener_, &RoadWithScriptChange);
  driverThread.join();
  ASSERT_TRUE(completed);
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_EQ(1, g_finishedMessages);

  const std::vector<UINT> numbers = TakenNumbers();
  auto count = [&numbers](UINT number) { return std::count(numbers.begin(), numbers.end(), number); };
  for (UINT unused : {11030u, 11031u, 11036u, 11037u}) EXPECT_EQ(0, count(unused)) << unused;
  ASSERT_EQ(1, count(11038u));
  ASSERT_EQ(1, count(11032u));
  const auto complete = std::find(numbers.begin(), numbers.end(), 11032u);
  EXPECT_LT(std::find(numbers.begin(), numbers.end(), 11038u), complete);
  for (auto later = complete + 1; later != numbers.end(); ++later)
    EXPECT_EQ(static_cast<UINT>(WM_USER + 2), *later) << "a worker's message after the completion: " << *later;
  ExpectInstalled();
}

// The script's last event, QVOSE_AfterComplete, comes after the installation completed: the
// listener has been told before it runs, and its failure is logged without taking back the
// completed installation's 0. The window has no completion page, so the event runs as soon as the
// bar is full.
int g_heardBeforeLastEvent = -1;
int NoteLastEvent(lua_State*) {
  g_heardBeforeLastEvent = g_finishedMessages;
  return 0;
}

int RoadWithObservedLastEvent(HINSTANCE instance, int appId) {
  lua_State* L = QVOScriptEngine::GetInstance().GetLuaState();
  lua_register(L, "test_note_last_event", &NoteLastEvent);
  if (luaL_dostring(L, g_scriptChange.c_str()) != 0) return -1;
  return RunWindowRoad(instance, appId);
}

struct LastEventCase {
  const char* tag;
  const char* lastEventResult;
  const char* logged;  // the run's line about the event's failure; null when it succeeds
};

void PrintTo(const LastEventCase& c, std::ostream* os) { *os << c.tag; }

// One case per process: the product's single-instance mutex stays held for the life of a run's
// process, so a second run in it would count as another instance.
class InstallWindowLastEvent : public InstallWindow, public ::testing::WithParamInterface<LastEventCase> {};

TEST_P(InstallWindowLastEvent, TheListenerIsToldBeforeTheLastEventAndItsOutcomeKeepsTheZero) {
  const LastEventCase& c = GetParam();
  SetLanguage(L"en");
  // The product's name is cleared once its files are in place, so the window starts nothing.
  g_scriptChange = std::string("global_show_completewindow = false\n"
                               "function QVOSE_BeforeComplete() global_main_app_name = '' end\n"
                               "function QVOSE_AfterComplete() test_note_last_event() ") +
                   c.lastEventResult + " end";
  const std::string failureLine =
      "the installation stays complete although QVOSE_AfterComplete failed: ";
  const size_t failuresBefore = CountOf(TodaysLog(), failureLine);
  bool sawProgress = false;
  std::thread driverThread([&sawProgress] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    sawProgress = driver.StartInstall();
    if (!sawProgress) PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  const int exitCode = RunInProcess(listener_, &RoadWithObservedLastEvent);
  driverThread.join();
  ASSERT_TRUE(sawProgress);
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_EQ(1, g_heardBeforeLastEvent) << "the listener was not told before the last event ran";
  EXPECT_EQ(1, g_finishedMessages);
  const std::string log = TodaysLog();
  if (c.logged != nullptr) {
    EXPECT_EQ(failuresBefore + 1, CountOf(log, failureLine));
    EXPECT_NE(std::string::npos, log.find(failureLine + c.logged)) << "the reason is not logged";
  } else {
    EXPECT_EQ(failuresBefore, CountOf(log, failureLine));
  }
  ExpectInstalled();
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, InstallWindowLastEvent,
    ::testing::Values(LastEventCase{"succeeds", "return true", nullptr},
                      LastEventCase{"fails", "return false, 'the product could not be registered'",
                                    "the product could not be registered"}),
    [](const ::testing::TestParamInfo<LastEventCase>& info) { return std::string(info.param.tag); });

// Runs the window with `change`, ticks the licence box, clicks install and answers the box that
// comes; returns its text and whether the window stayed on the install page afterwards.
struct CheckOutcome {
  std::wstring boxText;
  bool stayedOnInstallPage = false;
  int exitCode = -1;
};
CheckOutcome ClickInstallWithScriptChange(HWND listener, const std::string& change,
                                          DWORD boxWaitMs = kEventBoundMs) {
  g_scriptChange = change;
  CheckOutcome outcome;
  std::thread driverThread([&outcome, boxWaitMs] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs) || !driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) return;
    driver.Click(kLicenceBox);
    PostMessageW(driver.window, WM_MOUSEMOVE, 0, MAKELPARAM(kNeutral.x, kNeutral.y));
    if (!driver.WaitFor(kInstallButtonFill, kAccent, kEventBoundMs)) return;
    driver.Click(kInstallButton);
    if (HWND box = InProcessDriver::WaitForOwnBox(boxWaitMs)) {
      outcome.boxText = InstallerRun::BoxText(box);
      HWND ok = GetDlgItem(box, IDOK);
      PostMessageW(ok, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
      PostMessageW(ok, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
      InProcessDriver::WaitGone(box, kEventBoundMs);
    }
    PostMessageW(driver.window, WM_MOUSEMOVE, 0, MAKELPARAM(kNeutral.x, kNeutral.y));
    outcome.stayedOnInstallPage = driver.WaitFor(kInstallButtonFill, kAccent, kEventBoundMs) &&
                                  !ColourNear(driver.Pixel(kProgressTrackEnd), kTrack);
    PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  outcome.exitCode = RunInProcess(listener, &RoadWithScriptChange);
  driverThread.join();
  return outcome;
}

// Runs the window with `change`, installs through it and closes it on the completion page. True
// when the completion page came; `exitCode` gets the run's.
bool InstallWithScriptChange(HWND listener, const std::string& change, int& exitCode) {
  g_scriptChange = change;
  bool completed = false;
  std::thread driverThread([&completed] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs)) return;
    completed = driver.StartInstall() && driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
    if (completed) {
      driver.Click(kCloseButton);
    } else {
      PostMessageW(driver.window, WM_CLOSE, 0, 0);
    }
  });
  exitCode = RunInProcess(listener, &RoadWithScriptChange);
  driverThread.join();
  return completed;
}

TEST_F(InstallWindow, NotEnoughSpaceForTheStatedNeedKeepsTheInstallPage) {
  SetLanguage(L"en");
  const fs::path backup = sandbox_ / "backup" / "deep";
  // 2^60 bytes: no disk has that much room for this user.
  const CheckOutcome outcome = ClickInstallWithScriptChange(
      listener_, "global_need_disk_space = \"1152921504606846976\"\nBackUpPath = [[" + backup.string() + "]]");
  EXPECT_EQ(L"There is not enough free disk space. The installer needs 1099511627776.00 MB of free space to "
            L"complete the installation.",
            outcome.boxText);
  EXPECT_TRUE(outcome.stayedOnInstallPage);
  EXPECT_EQ(kExitCancelled, outcome.exitCode);
  // A refused click leaves no folder behind: they are made only once every check has passed.
  EXPECT_FALSE(fs::exists(installDir_.parent_path()));
  EXPECT_FALSE(fs::exists(sandbox_ / "backup"));
  EXPECT_EQ(0, g_finishedMessages);
}

TEST_F(InstallWindow, BackupPathWithoutADriveLetterIsRefused) {
  SetLanguage(L"en");
  const CheckOutcome outcome = ClickInstallWithScriptChange(listener_, "BackUpPath = [[relative\\backup]]");
  EXPECT_EQ(L"The backup path is invalid. Please choose another path.", outcome.boxText);
  EXPECT_TRUE(outcome.stayedOnInstallPage);
  EXPECT_EQ(kExitCancelled, outcome.exitCode);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
}

// Characters the installation needs below its folder: a separator and the longest name it writes
// there (the payload's entries, or "uninstall.luac").
size_t InstalledNamesRoom() {
  PayloadResource payload;
  if (!payload.Load(GetModuleHandleW(nullptr), kPayloadResourceName)) return 0;
  // The longest file the install script adds itself is the record, "uninstall.files".
  return 1 + std::max<size_t>(std::string("uninstall.files").size(), LongestEntryName(payload.Stream()));
}

// A folder below `base` whose full path is `length` characters long.
std::string FolderOfLength(const fs::path& base, size_t length) {
  std::string path = base.string();
  while (path.size() + 1 + 100 + 2 < length) path += "\\" + std::string(100, 'd');
  return path + "\\" + std::string(length - path.size() - 1, 'v');
}

// Every path below `folder`, sorted.
std::vector<fs::path> TreeOf(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// An earlier installation in `folder` as the registry and its uninstaller know it: the uninstaller,
// its script and a file of the person's.
void PlantEarlierInstallation(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(fs::path(L"Z:" + fs::path(VARNHOLT_UNINSTALL_EXE).make_preferred().wstring()),
                folder / "Uninstall.exe");
  HRSRC script = FindResourceW(nullptr, L"UNINSTSCRIPT.LUAC", L"LUA");
  ASSERT_NE(nullptr, script);
  std::ofstream(folder / "uninstall.luac", std::ios::binary)
      .write(static_cast<const char*>(LockResource(LoadResource(nullptr, script))),
             SizeofResource(nullptr, script));
  std::ofstream(folder / "keep.txt") << "the earlier installation";
  const std::wstring value = folder.wstring();
  RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, L"InstallPath", REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Paths the person cannot use: `path` after the sandbox folder (or alone), or a folder of the sandbox
// `length` characters long (the room for the installation's names added to -length when negative).
struct InvalidPathCase {
  const char* tag;
  const char* path;
  bool inSandbox;
  int length;
  // Instead: a folder the installation may never go into; with `linkToDocuments`, a link made
  // there that leads to documents.
  fs::path (*protectedFolder)(const fs::path& sandbox) = nullptr;
  bool linkToDocuments = false;
  // The reason the log gives, where the case checks it.
  const char* logged = nullptr;
};

void PrintTo(const InvalidPathCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowInvalidPath : public InstallWindow, public ::testing::WithParamInterface<InvalidPathCase> {};

// Refused with the page's message, and the click changed nothing on disk: no folder made, the earlier
// installation untouched.
TEST_P(InstallWindowInvalidPath, ShowsTheInvalidPathBoxAndKeepsTheInstallPage) {
  const InvalidPathCase& c = GetParam();
  std::string path = (c.inSandbox ? sandbox_.string() : std::string()) + c.path;
  if (c.length > 0) path = FolderOfLength(sandbox_, c.length);
  if (c.length < 0) path = FolderOfLength(sandbox_, MAX_PATH - 1 - InstalledNamesRoom() - c.length);
  if (c.protectedFolder != nullptr) path = c.protectedFolder(sandbox_).string();
  // Made before this process writes to the registry (see FolderLink).
  std::unique_ptr<FolderLink> viaDocuments;
  if (c.linkToDocuments) {
    fs::create_directories(sandbox_ / "Documents");
    viaDocuments = std::make_unique<FolderLink>(fs::path(path).wstring(), (sandbox_ / "Documents").wstring());
    ASSERT_TRUE(viaDocuments->Made());
  }
  SetLanguage(L"en");
  std::ofstream(sandbox_ / "a-file") << "not a folder";
  PlantEarlierInstallation(sandbox_ / "Earlier" / "Varnholt");
  if (HasFatalFailure()) return;
  // Documents pointed into the sandbox, so that a fault writes there and not into the host's home.
  RedirectedShellFolder documents(L"Personal", sandbox_ / "Documents");
  const std::vector<fs::path> before = TreeOf(sandbox_);
  const size_t logBefore = TodaysLog().size();
  const CheckOutcome outcome = ClickInstallWithScriptChange(listener_, "global_install_path = [[" + path + "]]");
  // Every refused folder says why in the log.
  const std::string log = TodaysLog().substr(logBefore);
  EXPECT_NE(std::string::npos, log.find(" cannot hold the installation: ")) << log;
  if (c.logged) {
    EXPECT_NE(std::string::npos, log.find(std::string(" cannot hold the installation: ") + c.logged)) << log;
  }
  if (c.protectedFolder != nullptr) ExpectNothingOfTheProductIn(path);
  EXPECT_EQ(L"The installation path is invalid. Please choose another path.", outcome.boxText);
  EXPECT_TRUE(outcome.stayedOnInstallPage);
  EXPECT_EQ(kExitCancelled, outcome.exitCode);
  EXPECT_EQ(before, TreeOf(sandbox_));
  EXPECT_EQ(sandbox_ / "Earlier" / "Varnholt", fs::path(ReadRegText(kProductKey, L"InstallPath")));
  EXPECT_EQ(0, g_finishedMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, InstallWindowInvalidPath,
    ::testing::Values(InvalidPathCase{"no_drive_letter", "relative\\Varnholt", false, 0},
                      // What Browse used to make of a full-path base folder; Wine creates a "C:".
                      InvalidPathCase{"drive_letter_further_on", "\\Picked\\C:\\users\\Varnholt", true, 0},
                      InvalidPathCase{"folder_inside_a_file", "\\a-file\\Varnholt", true, 0},
                      InvalidPathCase{"a_file", "\\a-file", true, 0},
                      InvalidPathCase{"device_name", "\\pc\\aux.txt", true, 0},
                      InvalidPathCase{"drive_root", "C:\\", false, 0, nullptr, false, "a drive's root"},
                      InvalidPathCase{"path_of_311_characters", "", true, 311},
                      // One character more than the installation's longest file path can carry.
                      InvalidPathCase{"one_character_too_long", "", true, -1},
                      // Folders the uninstaller would one day empty, or that the system empties.
                      InvalidPathCase{"documents", "", false, 0, [](const fs::path& sandbox) { return sandbox / "Documents"; }},
                      InvalidPathCase{"a_link_to_documents", "", false, 0,
                                      [](const fs::path&) {
                                        return SpecialFolder(CSIDL_PROFILE) /
                                               ("viaDocs-" + std::to_string(GetCurrentProcessId()));
                                      },
                                      true},
                      InvalidPathCase{"the_profile", "", false, 0, [](const fs::path&) { return SpecialFolder(CSIDL_PROFILE); }},
                      InvalidPathCase{"the_users_program_files", "", false, 0, [](const fs::path&) { return UserProgramFiles(); }},
                      InvalidPathCase{"the_windows_folder", "", false, 0, [](const fs::path&) { return SpecialFolder(CSIDL_WINDOWS); }},
                      InvalidPathCase{"inside_the_temporary_folder", "", false, 0,
                                      [](const fs::path&) { return fs::temp_directory_path() / "Varnholt"; }}),
    [](const ::testing::TestParamInfo<InvalidPathCase>& info) { return std::string(info.param.tag); });

// Spellings of a folder that Windows reads as another: the installation goes into the folder they
// name, and that one spelling is what the registry and the Uninstall entry keep. The longest folder
// that leaves room for the installation's names is taken whole.
struct SpellingCase {
  const char* tag;
  const char* typed;      // after the sandbox folder
  const char* installed;  // after the sandbox folder
  bool longestThatFits;   // instead: a folder exactly as long as the room allows
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowSpelling : public InstallWindow, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(InstallWindowSpelling, InstallsIntoAndRegistersTheFolderInItsOneSpelling) {
  const SpellingCase& c = GetParam();
  SetLanguage(L"en");
  std::string typed = sandbox_.string() + c.typed;
  fs::path installed = sandbox_.string() + c.installed;
  if (c.longestThatFits) installed = typed = FolderOfLength(sandbox_, MAX_PATH - 1 - InstalledNamesRoom());
  int exitCode = -1;
  EXPECT_TRUE(InstallWithScriptChange(listener_, "global_install_path = [[" + typed + "]]", exitCode));
  EXPECT_EQ(kExitSuccess, exitCode);
  installDir_ = installed;
  ExpectInstalled();
  EXPECT_TRUE(fs::is_regular_file(installed / "Uninstall.exe"));
  EXPECT_FALSE(fs::exists(sandbox_ / "pc")) << "a folder the path only passed through was made";
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, InstallWindowSpelling,
    ::testing::Values(SpellingCase{"parent_part", "\\pc\\..\\Apps\\Varnholt", "\\Apps\\Varnholt", false},
                      SpellingCase{"trailing_space", "\\Apps2\\Varnholt ", "\\Apps2\\Varnholt", false},
                      SpellingCase{"longest_that_fits", "", "", true}),
    [](const ::testing::TestParamInfo<SpellingCase>& info) { return std::string(info.param.tag); });

// Moving the installation to another folder: the new installation is made first; only then does
// the earlier one's uninstaller run, and its exit code is heard. Whether it removes the earlier
// installation or fails, the new installation stands; a failure leaves the earlier folder for the
// person. The earlier folder is the person's to write, so what stands there as its uninstaller is
// started as the desktop user only (under Wine every process is elevated; the road shows by the
// desktop shell it needs): without a shell nothing of it runs, and a program put there that ends
// with 0 and removes nothing is not reported as having removed the installation.
struct MoveCase {
  const char* tag;
  bool earlierUninstallFails;
  bool standIn;     // somebody else's program at the earlier Uninstall.exe
  bool claimShell;  // a desktop shell window stands
  const char* logged;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowMove : public InstallWindow, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(InstallWindowMove, TheEarlierInstallationIsRemovedOnlyAfterTheNewOneIsInPlace) {
  const MoveCase& c = GetParam();
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  const fs::path earlier = installDir_;
  ASSERT_TRUE(fs::is_regular_file(earlier / "Uninstall.exe"));
  if (c.earlierUninstallFails)
    std::ofstream(earlier / "uninstall.luac", std::ios::binary | std::ios::trunc)
        << "function QVOSE_BeforeInit() end\nfunction QVOSE_OnInstall() return false, 'planted refusal' end\n";
  const fs::path marker = earlier / "Uninstall.exe.loaded";
  if (c.standIn)
    fs::copy_file(fs::path(L"Z:" + fs::path(STANDIN_UNINSTALLER_EXE).make_preferred().wstring()),
                  earlier / "Uninstall.exe", fs::copy_options::overwrite_existing);
  if (c.claimShell) {
    ClaimShell();
    if (HasFatalFailure()) return;
  } else if (GetShellWindow() != nullptr) {
    GTEST_SKIP() << "another program holds the desktop shell window";
  }
  const size_t logBefore = TodaysLog().size();

  const fs::path moved = sandbox_ / "Other" / "Varnholt";
  int exitCode = -1;
  EXPECT_TRUE(InstallWithScriptChange(listener_, "global_install_path = [[" + moved.string() + "]]", exitCode));
  EXPECT_EQ(kExitSuccess, exitCode);
  installDir_ = moved;
  ExpectInstalled();

  const std::string log = TodaysLog().substr(logBefore);
  const size_t installed = log.find("[InstallScript] payload: ok=true");
  const size_t heard = log.find("moved from " + earlier.string() + ": " + c.logged);
  EXPECT_NE(std::string::npos, installed);
  EXPECT_NE(std::string::npos, heard) << log;
  EXPECT_LT(installed, heard);
  if (!c.standIn) {
    const size_t uninstallerStarted = log.find("[Uninstall] started for " + earlier.string());
    EXPECT_LT(installed, uninstallerStarted) << "the earlier installation was removed before the new one was made";
    EXPECT_EQ(1, UninstallEntriesNamed(L"Varnholt"));
  } else {
    EXPECT_EQ(c.claimShell, fs::exists(marker)) << "the program at the earlier uninstaller's place ran "
                                                << (c.claimShell ? "not at all" : "without the desktop shell");
    EXPECT_EQ(std::string::npos, log.find("its uninstaller removed it")) << log;
  }
  // A failed uninstall leaves its folder (at least its program and script, for another attempt).
  EXPECT_EQ(c.earlierUninstallFails || c.standIn, fs::exists(earlier / "uninstall.files"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, InstallWindowMove,
    ::testing::Values(MoveCase{"earlier_removed", false, false, true, "its uninstaller removed it (exit code 0)"},
                      MoveCase{"earlier_uninstaller_fails", true, false, true, "its uninstaller failed (exit code 2)"},
                      MoveCase{"stand_in_with_the_desktop_shell", false, true, true,
                               "its uninstaller ended with exit code 0, but the earlier installation is still there"},
                      MoveCase{"stand_in_without_a_desktop_shell", false, true, false,
                               "its uninstaller failed (it could not be started as the desktop user"}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.tag); });

// A move whose new installation fails leaves the earlier installation as it was, and working: its
// files, its keys and its Uninstall entry, whose command then removes it.
TEST_F(InstallWindow, AFailedMoveLeavesTheEarlierInstallationWorking) {
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  const std::vector<fs::path> earlierFiles = TreeOf(installDir_);
  const std::wstring quiet = ReadRegText(kUninstallKey, L"QuietUninstallString");
  // The new folder holds a folder where the product's program must be written.
  const fs::path moved = sandbox_ / "Other" / "Varnholt";
  fs::create_directories(moved / "Varnholt.exe" / "blocker");

  const CheckOutcome outcome =
      ClickInstallWithScriptChange(listener_, "global_install_path = [[" + moved.string() + "]]", kInstallsWithin);
  EXPECT_EQ(L"Installation failed", outcome.boxText);
  EXPECT_EQ(kExitInstallFailed, outcome.exitCode);
  EXPECT_EQ(0, g_finishedMessages);
  // Told as an abort, with no number the window keeps unused and no completion.
  const std::vector<UINT> numbers = TakenNumbers();
  for (UINT never : {11030u, 11031u, 11032u, 11036u, 11037u})
    EXPECT_EQ(0, std::count(numbers.begin(), numbers.end(), never)) << never;
  EXPECT_EQ(1, std::count(numbers.begin(), numbers.end(), 11033u));
  EXPECT_EQ(earlierFiles, TreeOf(installDir_));
  EXPECT_EQ(installDir_.wstring(), ReadRegText(kProductKey, L"InstallPath"));
  EXPECT_EQ(quiet, ReadRegText(kUninstallKey, L"QuietUninstallString"));
  EXPECT_EQ(0u, RunCommandLine(quiet));
  EXPECT_FALSE(fs::exists(installDir_));
}

// A new folder inside the earlier installation's folder, or one that holds it, is refused on the
// page with a message of its own in the UI language: the earlier installation's uninstaller, which
// runs once the new installation is in place, would empty the new folder, or the new installation
// its own folder. The click writes nothing and the earlier installation stays registered.
struct NestedMoveCase {
  const char* tag;
  const wchar_t* language;
  const char* typed;           // after the sandbox folder
  const wchar_t* textBefore;   // the message up to the earlier folder
  const wchar_t* textAfter;    // and after it
};

void PrintTo(const NestedMoveCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowNestedMove : public InstallWindow, public ::testing::WithParamInterface<NestedMoveCase> {};

TEST_P(InstallWindowNestedMove, IsRefusedWithItsOwnMessageAndWritesNothing) {
  const NestedMoveCase& c = GetParam();
  SetLanguage(c.language);
  const fs::path earlier = sandbox_ / "Earlier" / "Varnholt";
  PlantEarlierInstallation(earlier);
  if (HasFatalFailure()) return;
  const std::vector<fs::path> before = TreeOf(sandbox_);
  const CheckOutcome outcome =
      ClickInstallWithScriptChange(listener_, "global_install_path = [[" + sandbox_.string() + c.typed + "]]");
  EXPECT_EQ(c.textBefore + earlier.wstring() + c.textAfter, outcome.boxText);
  EXPECT_TRUE(outcome.stayedOnInstallPage);
  EXPECT_EQ(kExitCancelled, outcome.exitCode);
  EXPECT_EQ(before, TreeOf(sandbox_));
  EXPECT_EQ(earlier, fs::path(ReadRegText(kProductKey, L"InstallPath")));
  EXPECT_EQ(0, g_finishedMessages);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, InstallWindowNestedMove,
    ::testing::Values(
        NestedMoveCase{"inside_en", L"en", "\\Earlier\\Varnholt\\New",
                       L"The installation folder cannot lie inside the installed version's folder or contain it:\r\n",
                       L"\r\n\r\nChoose that folder itself or a folder outside it."},
        NestedMoveCase{"around_zh_CN", L"zh-CN", "\\Earlier",
                       L"安装路径不能位于已安装版本的文件夹之内，也不能包含该文件夹：\r\n",
                       L"\r\n\r\n请选择该文件夹本身或它之外的文件夹。"},
        NestedMoveCase{"inside_zh_TW", L"zh-TW", "\\Earlier\\Varnholt\\bin\\New",
                       L"安裝路徑不能位於已安裝版本的資料夾之內，也不能包含該資料夾：\r\n",
                       L"\r\n\r\n請選擇該資料夾本身或它之外的資料夾。"}),
    [](const ::testing::TestParamInfo<NestedMoveCase>& info) { return std::string(info.param.tag); });

// --- The folder picker -------------------------------------------------------------------------
// Browse opens the system's folder picker, owned by the install window. The driver answers it as a
// person does: types a folder into the picker's name field and confirms, or cancels.

constexpr POINT kBrowseButton{502, 207};

// A control's text, read on the window's own thread: a hook there sees a message sent to the
// window, so the read never races the UI thread. "<hidden>" for a control that is not shown.
UINT ReadControlMessage() {
  static const UINT message = RegisterWindowMessageW(L"VarnholtTestReadPathField");
  return message;
}
const wchar_t* g_controlName = nullptr;
std::wstring g_controlText;
LRESULT CALLBACK ReadControlHook(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == ReadControlMessage()) {
    auto* window = dynamic_cast<SkinUI::WindowImplBase*>(
        reinterpret_cast<SkinUI::CWindowWnd*>(GetWindowLongPtrW(call->hwnd, GWLP_USERDATA)));
    SkinUI::CControlUI* control =
        window != nullptr ? window->GetPaintManager().FindControl(g_controlName) : nullptr;
    g_controlText = control == nullptr ? L"<no such control>"
                    : control->IsVisible() ? control->GetText().Str()
                                           : L"<hidden>";
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
std::wstring ControlText(HWND window, const wchar_t* name) {
  g_controlName = name;
  g_controlText = L"<unread>";
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &ReadControlHook, nullptr,
                                 GetWindowThreadProcessId(window, nullptr));
  if (hook == nullptr) return L"<no hook>";
  SendMessageW(window, ReadControlMessage(), 0, 0);
  UnhookWindowsHookEx(hook);
  return g_controlText;
}
std::wstring PathFieldText(HWND window) { return ControlText(window, L"EditInstallPath"); }

BOOL CALLBACK FindNameField(HWND hwnd, LPARAM param) {
  wchar_t name[32] = {};
  GetClassNameW(hwnd, name, 32);
  if (lstrcmpiW(name, L"Edit") != 0 || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(param) = hwnd;
  return FALSE;
}

void PressButton(HWND button) {
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  PostMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}

// Clicks Browse, then in the picker types `folder` into the name field and confirms, or cancels when
// `folder` is empty. Returns the path field's text afterwards, or what went wrong.
std::wstring AnswerFolderPicker(const InProcessDriver& driver, const std::wstring& folder) {
  driver.Click(kBrowseButton);
  HWND picker = InProcessDriver::WaitForOwnBox(kEventBoundMs);
  if (picker == nullptr) return L"<Browse opened no picker>";
  if (folder.empty()) {
    PressButton(GetDlgItem(picker, IDCANCEL));
  } else {
    HWND name = nullptr;
    EnumChildWindows(picker, &FindNameField, reinterpret_cast<LPARAM>(&name));
    if (name == nullptr) {
      PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
      return L"<the picker has no name field>";
    }
    PostMessageW(name, EM_SETSEL, 0, -1);
    for (wchar_t ch : folder) PostMessageW(name, WM_CHAR, ch, 1);
    PressButton(GetDlgItem(picker, IDOK));
  }
  if (!InProcessDriver::WaitGone(picker, kEventBoundMs)) {
    PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
    return L"<the picker stayed open>";
  }
  // The install page shows again where the picker was.
  if (!driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) return L"<the install page was not repainted>";
  return PathFieldText(driver.window);
}

// The window road starts as the silent one does: with the settings folder a link into another
// vendor's folder and TMP and TEMP naming that folder, the window opens in the Windows language,
// installs (logging in the person's own temporary folder), and the vendor's folder keeps every
// byte: no settings file made or changed, no log, no old log deleted, no bootstrapper folder.
TEST_F(InstallWindow, SettingsAndTemporaryFolderInAnotherVendorsFolderGetNothing) {
  const fs::path vendor =
      KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" + std::to_wstring(GetCurrentProcessId());
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanup{vendor.wstring()};
  fs::create_directories(vendor / "Varnholt");
  std::ofstream(vendor / "Varnholt" / "cfg.ini", std::ios::binary) << "[Vendor]\r\nEdition=2\r\n";
  std::ofstream(vendor / "Install_2025-01-01.log", std::ios::binary) << "the vendor's log of 2025";
  const auto before = TreeOf(vendor.wstring());
  fs::create_directories(sandbox_ / "Temp");  // the person's own, where the run logs instead
  {
    FolderLink linked((sandbox_ / "Varnholt").wstring(), (vendor / "Varnholt").wstring());
    ASSERT_TRUE(linked.Made());
    PrivateTemp temporary(vendor);
    InstallerRun run;
    ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
    ASSERT_NE(nullptr, run.WaitForWindow());
    EXPECT_EQ(std::wstring(L"Varnholt Setup"), run.Title());
    InstallToCompletion(run, "vendor-places");
    if (HasFatalFailure()) return;
    run.Click(kCloseButton);
    EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  }
  ExpectInstalled();
  EXPECT_EQ(before, TreeOf(vendor.wstring())) << "the vendor's folder was changed";
  const std::string log = ReadAll(sandbox_ / "Temp" / TodaysLogName());
  EXPECT_NE(std::string::npos, log.find("the temporary folder ")) << log;
  EXPECT_NE(std::string::npos, log.find("the settings folder ")) << log;
}

// Runs the window road in this process while a driver installs into the folder the page shows
// (`initial`, when given, receives it) and closes the completion page; `completed` says whether it
// got there. Returns the road's exit code.
int InstallAsThePageStands(HWND listener, bool& completed, std::wstring* initial = nullptr) {
  completed = false;
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs) || !driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) {
      if (driver.window != nullptr) PostMessageW(driver.window, WM_CLOSE, 0, 0);
      return;
    }
    if (initial) *initial = PathFieldText(driver.window);
    completed = driver.StartInstall() && driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
    if (completed) {
      driver.Click(kCloseButton);
    } else {
      PostMessageW(driver.window, WM_CLOSE, 0, 0);
    }
  });
  const int exitCode = RunInProcess(listener, &RunWindowRoad);
  driverThread.join();
  return exitCode;
}

// Another vendor's folder under Program Files, made for a case and removed with it.
struct VendorFolder {
  VendorFolder() { fs::create_directories(path); }
  ~VendorFolder() { RemoveTree(path); }
  const std::wstring path =
      KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" + std::to_wstring(GetCurrentProcessId());
};

// A product key that names another vendor's folder under Program Files, which an elevated run
// (every Wine process is one) does not take: the install page suggests the default folder and the
// installation goes there, while the vendor's folder stays byte for byte and nothing of it is
// started as an earlier installation's uninstaller (a stand-in there would leave its marker),
// although a desktop shell stands.
TEST_F(InstallWindow, AKeyNamingAnotherVendorsFolderIsNeitherSuggestedNorRemoved) {
  SetLanguage(L"en");
  ClaimShell();
  if (HasFatalFailure()) return;
  const VendorFolder vendorFolder;
  const std::wstring& vendor = vendorFolder.path;
  fs::copy_file(fs::path(L"Z:" + fs::path(STANDIN_UNINSTALLER_EXE).make_preferred().wstring()),
                fs::path(vendor) / "Uninstall.exe");
  std::ofstream(fs::path(vendor) / "Varnholt.exe", std::ios::binary) << "the vendor's program";
  const auto before = TreeOf(vendor);
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, L"InstallPath", REG_SZ, vendor.c_str(),
                                           static_cast<DWORD>((vendor.size() + 1) * sizeof(wchar_t))));
  const size_t logBefore = TodaysLog().size();

  std::wstring initial;
  bool completed = false;
  const int exitCode = InstallAsThePageStands(listener_, completed, &initial);

  EXPECT_EQ(installDir_.wstring(), initial);
  EXPECT_TRUE(completed);
  EXPECT_EQ(kExitSuccess, exitCode);
  ExpectInstalled();
  EXPECT_EQ(before, TreeOf(vendor)) << "the vendor's folder was changed, or its uninstaller ran";
  const std::string log = TodaysLog().substr(logBefore);
  EXPECT_NE(std::string::npos, log.find("is not one an elevated run installs into")) << log;
  EXPECT_EQ(std::string::npos, log.find("moved from ")) << log;
}

// The same key, and an Uninstall entry that names that folder too, as an earlier installation
// there would have left it: a second installation elsewhere would take the entry from it, leaving
// it with nothing naming it. The install click refuses the folder suggested and any other, says so
// with the bad-folder box, and nothing is installed; the entry stays as it was.
TEST_F(InstallWindow, AnEarlierInstallationRefusedKeepsItsEntry) {
  SetLanguage(L"en");
  const VendorFolder vendorFolder;
  const std::wstring& vendor = vendorFolder.path;
  std::ofstream(fs::path(vendor) / "Uninstall.exe", std::ios::binary) << "the earlier uninstaller";
  const auto before = TreeOf(vendor);
  const std::wstring uninstallString = L"\"" + vendor + L"\\Uninstall.exe\"";
  for (const auto& [key, name, value] : {std::make_tuple(kProductKey, L"InstallPath", vendor),
                                         std::make_tuple(kUninstallKey, L"InstallLocation", vendor),
                                         std::make_tuple(kUninstallKey, L"UninstallString", uninstallString)})
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  const size_t logBefore = TodaysLog().size();

  bool boxShown = false;
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs) || !driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) {
      if (driver.window != nullptr) PostMessageW(driver.window, WM_CLOSE, 0, 0);
      return;
    }
    driver.Click(kLicenceBox);
    PostMessageW(driver.window, WM_MOUSEMOVE, 0, MAKELPARAM(kNeutral.x, kNeutral.y));
    if (driver.WaitFor(kInstallButtonFill, kAccent, kEventBoundMs)) {
      driver.Click(kInstallButton);
      if (HWND box = InProcessDriver::WaitForOwnBox(kEventBoundMs)) {
        boxShown = true;
        PressButton(GetDlgItem(box, IDOK));
        InProcessDriver::WaitGone(box, kEventBoundMs);
      }
    }
    PostMessageW(driver.window, WM_CLOSE, 0, 0);
  });
  const int exitCode = RunInProcess(listener_, &RunWindowRoad);
  driverThread.join();
  const std::string log = TodaysLog().substr(logBefore);

  EXPECT_TRUE(boxShown) << log;
  EXPECT_NE(kExitSuccess, exitCode);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe")) << log;
  EXPECT_NE(std::string::npos, log.find("would take the entry from it")) << log;
  EXPECT_EQ(uninstallString, ReadRegText(kUninstallKey, L"UninstallString"));
  EXPECT_EQ(vendor, ReadRegText(kProductKey, L"InstallPath"));
  EXPECT_EQ(before, TreeOf(vendor));
}

// The window road meets the person's shell folders as the silent road does (see the table of places
// in uninstall_places_test.cpp): the desktop pointed by the settings at another vendor's folder
// gets nothing, its shortcut of the product's name keeps its bytes; the start menu's programs
// folder, a link into a folder of the person's own, gets the shortcut where it leads.
TEST_F(InstallWindow, TheShellFoldersAreJudgedWhereTheyLead) {
  SetLanguage(L"en");
  const VendorFolder vendorFolder;
  const fs::path vendor = vendorFolder.path;
  std::ofstream(vendor / "Varnholt.lnk", std::ios::binary) << "the vendor's shortcut";
  const fs::path own = sandbox_ / "OwnMenu";
  fs::create_directories(own);
  // Made before this process writes to the registry (see FolderLink).
  FolderLink viaMenu((sandbox_ / "viaMenu").wstring(), own.wstring());
  ASSERT_TRUE(viaMenu.Made());
  RedirectedShellFolder desktop(L"Desktop", vendor);
  RedirectedShellFolder menu(L"Programs", viaMenu.Path());
  const size_t logBefore = TodaysLog().size();

  bool completed = false;
  const int exitCode = InstallAsThePageStands(listener_, completed);
  const std::string log = TodaysLog().substr(logBefore);

  EXPECT_TRUE(completed) << log;
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_EQ("the vendor's shortcut", ReadAll(vendor / "Varnholt.lnk"));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(vendor), fs::directory_iterator()));
  EXPECT_NE(std::string::npos, log.find("is refused")) << log;
  EXPECT_EQ((installDir_ / "Varnholt.exe").wstring(), ShortcutTarget(own / "Varnholt" / "Varnholt.lnk"));
  EXPECT_EQ(0u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  EXPECT_FALSE(fs::exists(own / "Varnholt"));
  EXPECT_EQ("the vendor's shortcut", ReadAll(vendor / "Varnholt.lnk"));
}

TEST_F(InstallWindow, BrowsePutsTheProductFolderIntoThePickedFolderAndTheInstallationGoesThere) {
  SetLanguage(L"en");
  const fs::path picked = sandbox_ / "Picked";
  const fs::path named = sandbox_ / "Apps" / "Varnholt";
  fs::create_directories(picked);
  fs::create_directories(named);
  struct Pick {
    std::wstring typed;  // empty: Cancel
    std::wstring field;  // the path field afterwards
  };
  const Pick picks[] = {
      {named.wstring(), named.wstring()},  // already the product's folder: kept
      {L"", named.wstring()},              // Cancel leaves the field as it was
      {L"Z:\\", L"Z:\\Varnholt"},          // a drive's root: no doubled separator
      {picked.wstring(), (picked / "Varnholt").wstring()},
  };
  std::wstring initial;
  std::vector<std::wstring> fields;
  bool completed = false;
  std::thread driverThread([&] {
    InProcessDriver driver;
    if (!driver.FindInstallWindow(kEventBoundMs) || !driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) {
      if (driver.window != nullptr) PostMessageW(driver.window, WM_CLOSE, 0, 0);
      return;
    }
    initial = PathFieldText(driver.window);
    for (const Pick& pick : picks) fields.push_back(AnswerFolderPicker(driver, pick.typed));
    SaveWindowShot(driver.window, ScreenshotDir(), "install-picked-folder");
    completed = driver.StartInstall() && driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
    if (completed) {
      driver.Click(kCloseButton);
    } else {
      PostMessageW(driver.window, WM_CLOSE, 0, 0);
    }
  });
  const int exitCode = RunInProcess(listener_, &RunWindowRoad);
  driverThread.join();

  EXPECT_EQ(installDir_.wstring(), initial);
  ASSERT_EQ(std::size(picks), fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(testing::PrintToString(picks[i].typed));
    EXPECT_EQ(picks[i].field, fields[i]);
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(kExitSuccess, exitCode);
  EXPECT_EQ(1, g_finishedMessages);

  // Everything is in the picked folder, nothing in the default one.
  const fs::path defaultDir = installDir_;
  installDir_ = picked / "Varnholt";
  ExpectInstalled();
  const wchar_t* uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt";
  EXPECT_EQ((installDir_ / "Varnholt.exe").wstring(), ReadRegText(uninstallKey, L"DisplayIcon"));
  EXPECT_EQ(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\"", ReadRegText(uninstallKey, L"UninstallString"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "uninstall.luac"));
  EXPECT_FALSE(fs::exists(defaultDir));
  EXPECT_FALSE(fs::exists(L"Z:\\Varnholt"));
}

TEST_F(InstallWindow, AFailedInstallEventEndsTheRunWithItsExitCodeAndTellsNoListener) {
  SetLanguage(L"en");
  // The click makes the install folder and the one above it; a failed first installation leaves
  // neither.
  ASSERT_FALSE(fs::exists(installDir_.parent_path()));
  const CheckOutcome outcome = ClickInstallWithScriptChange(
      listener_, "function QVOSE_OnInstall() return false, 'the disk went away' end");
  EXPECT_EQ(L"Installation failed", outcome.boxText);
  EXPECT_EQ(kExitInstallFailed, outcome.exitCode);
  EXPECT_EQ(0, g_finishedMessages);
  // Told as an abort, with no number the window keeps unused and no completion.
  const std::vector<UINT> numbers = TakenNumbers();
  for (UINT never : {11030u, 11031u, 11032u, 11036u, 11037u})
    EXPECT_EQ(0, std::count(numbers.begin(), numbers.end(), never)) << never;
  EXPECT_EQ(1, std::count(numbers.begin(), numbers.end(), 11033u));
  EXPECT_FALSE(fs::exists(installDir_)) << "the failed run left its folder";
  EXPECT_FALSE(fs::exists(installDir_.parent_path())) << "the folder the click made stayed";
}

// --- Install and uninstall kept apart; the person's files -----------------------------------

// While the window's run lasts (here: held inside its install event), its folder's uninstaller
// refuses, removes nothing and says why (the quiet one in the log and its exit code, the one a person
// starts in a box as well). Once the run is done, an uninstall that the listener starts the moment
// 3014 arrives goes through with 0 while the completion page still shows, and the folder then holds
// nothing of the run. An upgrade: the window installs over a silent installation.
TEST_F(InstallWindow, AnUninstallIsRefusedWhileTheRunLastsAndGoesThroughOn3014) {
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  const std::wstring quiet = ReadRegText(kUninstallKey, L"QuietUninstallString");
  ASSERT_NE(L"<missing>", quiet);
  const std::string refused = "[Uninstall] an installer is installing into " + installDir_.string();
  const size_t refusedBefore = CountOf(TodaysLog(), refused);
  // The listener is on the window's own thread here: it starts the uninstall and returns.
  g_actOnFinished = ActOnFinished{installDir_, quiet, 0};
  SetWindowLongPtrW(listener_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ActingListenerProc));
  DWORD quietWhileRunning = ~0u, personsWhileRunning = ~0u, uninstallOn3014 = ~0u;
  std::wstring boxText;
  bool keptWhileRunning = false, completed = false, pageWhileUninstalling = false;
  const int exitCode = RunInProcessWithGatedInstall(
      listener_,
      [&](InProcessDriver&) {
        quietWhileRunning = RunCommandLine(quiet);
        InstallerRun uninstall;
        if (uninstall.Start((installDir_ / "Uninstall.exe").wstring(), L"")) {
          if (HWND box = uninstall.WaitForOwnOrChild(L"#32770", kEventBoundMs)) {
            boxText = InstallerRun::BoxText(box);
            uninstall.ClickBoxButton(box, IDOK);
          }
          personsWhileRunning = uninstall.WaitExit(kEventBoundMs);
        }
        keptWhileRunning = fs::is_regular_file(installDir_ / "Varnholt.exe") &&
                           fs::is_regular_file(installDir_ / "Uninstall.exe");
      },
      [&](InProcessDriver& driver) {
        completed = driver.WaitFor(kStartButtonFill, kAccent, kInstallsWithin);
        // The listener's uninstall started before the page showed.
        uninstallOn3014 = ExitCodeWithin(g_actOnFinished.started, kEventBoundMs);
        pageWhileUninstalling = IsWindow(driver.window) != FALSE;
        driver.Click(kCloseButton);
      });

  EXPECT_EQ(2u, quietWhileRunning);
  EXPECT_EQ(2u, personsWhileRunning);
  EXPECT_EQ(L"Varnholt Setup is installing into this folder; nothing was uninstalled. Uninstall it "
            L"once Setup has ended.",
            boxText);
  EXPECT_EQ(refusedBefore + 2, CountOf(TodaysLog(), refused));
  EXPECT_TRUE(keptWhileRunning) << "a refused uninstall removed files";
  EXPECT_TRUE(completed);
  EXPECT_EQ(1, g_finishedMessages);
  EXPECT_EQ("", g_actOnFinished.leftovers) << "at 3014";
  EXPECT_EQ(0u, uninstallOn3014);
  EXPECT_TRUE(pageWhileUninstalling);
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe")) << "the uninstall on 3014 removed nothing";
  EXPECT_EQ(kExitSuccess, exitCode);
}

// Closing the completion page leaves the run nothing to do: the process ends with its window, and an
// installer started the moment that window has gone shows a window of its own (rather than ending
// with 7, "brought to the front", with nothing there to bring).
TEST_F(InstallWindow, AnInstallerStartedAsTheCompletionPageClosesShowsItsOwnWindow) {
  SetLanguage(L"en");
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  InstallToCompletion(run, "closed-then-again");
  if (HasFatalFailure()) return;
  const HWND first = run.window();
  run.Click(kCloseButton);
  WaitUntil([first] { return !IsWindow(first); }, kEventBoundMs);
  ASSERT_FALSE(IsWindow(first)) << "the completion page did not close";

  InstallerRun again;
  ASSERT_TRUE(again.Start(SetupExe(), ListenerArgument()));
  const HWND second = again.WaitForWindow();
  const bool firstEnded = run.Exited();
  EXPECT_NE(nullptr, second) << "no window; exit code " << again.WaitExit(1000);
  EXPECT_TRUE(firstEnded) << "the first installer still ran when the second showed its window";
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  if (second != nullptr) {
    EXPECT_TRUE(again.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) << "its install page";
    PostMessageW(second, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(static_cast<DWORD>(kExitCancelled), again.WaitExit(kEventBoundMs));
}

// The window's turn to install into its folder ends with its run: a silent installer started while
// the completion page shows installs over it at once, with 0 and one 3014 of its own, rather than
// waiting for the window to close.
TEST_F(InstallWindow, ASilentInstallerWhileTheCompletionPageShowsInstallsAtOnce) {
  SetLanguage(L"en");
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  InstallToCompletion(run, "silent-beside-completion");
  if (HasFatalFailure()) return;
  const std::string waiting = "another installer is installing into";
  const size_t waitedBefore = CountOf(TodaysLog(), waiting);
  // Whether it waited for the window is read from its log, not from how long it took: a silent
  // installer that waited for the held turn would log so, and the bound is past the two minutes
  // of that wait.
  EXPECT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true " + ListenerArgument(),
                               kInstallsWithin));
  EXPECT_EQ(2, g_finishedMessages) << "the silent installer's own 3014";
  EXPECT_EQ(waitedBefore, CountOf(TodaysLog(), waiting)) << "it waited for the window";
  ExpectInstalled();
  run.Click(kCloseButton);
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
}

// The install click while a person's uninstall of the product runs: the window writes nothing until
// that uninstall has ended (here: the person answered No), then installs.
TEST_F(InstallWindow, TheInstallClickWaitsForARunningUninstall) {
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  // A file the installation replaces, changed: the installer's writing shows in it.
  const fs::path strings = installDir_ / "data" / "locale" / "en" / "strings.ini";
  std::ofstream(strings, std::ios::binary) << "stale";
  const size_t logStart = TodaysLog().size();

  InstallerRun uninstall;
  ASSERT_TRUE(uninstall.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND question = uninstall.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, question) << "no question";

  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ReadyToInstall(run);
  if (HasFatalFailure()) return;
  run.Click(kInstallButton);
  const std::string waiting = "[InstallFlow] an uninstall of the product runs; waiting for it to end";
  bool waits = false;
  WaitUntil([&] { return (waits = CountOf(TodaysLog().substr(logStart), waiting) > 0) || run.Exited(); },
            kEventBoundMs);
  ASSERT_TRUE(waits) << "the window did not wait for the uninstall";
  EXPECT_EQ("stale", ReadAll(strings)) << "written while the uninstall runs";
  EXPECT_EQ(0, g_finishedMessages);

  EXPECT_TRUE(uninstall.ClickBoxButton(question, IDNO));
  EXPECT_EQ(1u, uninstall.WaitExit(kEventBoundMs));
  ASSERT_TRUE(run.WaitForCompletionPage(kInstallsWithin)) << "no completion page";
  EXPECT_EQ("greeting=Welcome to Varnholt\r\n", ReadAll(strings))
      << "not installed once the uninstall ended";
  ExpectInstalled();
  run.Click(kCloseButton);
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
}

// An upgrade through the window: the completion page shows once the run is committed, while the
// earlier files kept for its rollback go; closing the window ends the process only once they and
// the journal are gone, and every file holds the new version's bytes.
TEST_F(InstallWindow, AnUpgradeLeavesNothingKeptOnceTheWindowHasClosed) {
  SetLanguage(L"en");
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  std::vector<std::pair<std::wstring, std::string>> installed;
  for (const std::wstring& name : NamesUnder(installDir_)) {
    const fs::path path = installDir_ / name;
    if (!fs::is_regular_file(path)) continue;
    installed.emplace_back(name, ReadAll(path));
    // Every file but the uninstaller's is the earlier version's: the upgrade replaces each.
    const std::wstring leaf = path.filename().wstring();
    if (leaf != L"Uninstall.exe" && leaf != L"uninstall.luac" && leaf != L"uninstall.files")
      std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier " << path.filename().string();
  }
  ASSERT_GT(installed.size(), 3u);

  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  InstallToCompletion(run, "upgrade");
  if (HasFatalFailure()) return;
  run.Click(kCloseButton);
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  EXPECT_FALSE(rollback::HasJournal(installDir_.wstring()));
  for (const auto& [name, bytes] : installed)
    EXPECT_EQ(bytes, ReadAll(installDir_ / name)) << fs::path(name).string();
  ExpectInstalled();
}

struct FolderQuestionCase {
  const wchar_t* language;
  const wchar_t* before;  // the question is before + folder + after
  const wchar_t* after;
  const wchar_t* caption;
  const char* tag;
};

void PrintTo(const FolderQuestionCase& c, std::ostream* os) { *os << c.tag; }

class InstallWindowFolderQuestion : public InstallWindow,
                                    public ::testing::WithParamInterface<FolderQuestionCase> {};

// A chosen folder that holds the person's files and no installation: one question, in the UI
// language, before anything is written. No keeps the install page and changes nothing; Yes installs.
TEST_P(InstallWindowFolderQuestion, AFolderHoldingThePersonsFilesIsTakenOnlyWhenTheyAgree) {
  const FolderQuestionCase& c = GetParam();
  SetLanguage(c.language);
  fs::create_directories(installDir_ / "data");
  std::ofstream(installDir_ / "data" / "readme.txt") << "mine";
  const std::vector<fs::path> theirs = TreeOf(installDir_);
  const size_t logBefore = TodaysLog().size();
  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ReadyToInstall(run);
  if (HasFatalFailure()) return;
  const std::wstring question = c.before + installDir_.wstring() + c.after;
  auto answer = [&](int button, const std::string& shot) {
    run.Click(kInstallButton);
    HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
    ASSERT_NE(nullptr, box) << "no question";
    EXPECT_EQ(question, InstallerRun::BoxText(box));
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    EXPECT_EQ(std::wstring(c.caption), caption);
    if (!shot.empty()) SaveWindowShot(box, ScreenshotDir(), shot);
    EXPECT_TRUE(run.ClickBoxButton(box, button));
  };

  answer(IDNO, std::string("folder-question-") + c.tag);
  if (HasFatalFailure()) return;
  run.MoveTo(kNeutral);
  EXPECT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs)) << "the install page went away";
  EXPECT_EQ(nullptr, run.FindOwn(L"#32770"));
  EXPECT_FALSE(run.Exited());
  EXPECT_EQ(theirs, TreeOf(installDir_));
  EXPECT_EQ("mine", ReadAll(installDir_ / "data" / "readme.txt"));
  EXPECT_FALSE(RegKeyExists(kProductKey));
  EXPECT_EQ(0, g_finishedMessages);

  answer(IDYES, "");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run.WaitForCompletionPage(kInstallsWithin)) << "no completion page";
  ExpectInstalled();
  run.Click(kCloseButton);
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs)) << LogLinesSince(logBefore, "]");
}

// A folder that holds only what a killed installation left there (its journal and the files it had
// written) holds nothing of the person's: the page puts the killed run back and installs without the
// question.
TEST_F(InstallWindow, LeftoversOfAKilledInstallationAreNoReasonToAsk) {
  SetLanguage(L"en");
  const fs::path chosen = sandbox_ / "Apps" / "Varnholt";
  fs::create_directories(chosen);
  // A silent run into that folder (the one a key names), ended while it writes; it wrote no keys.
  const std::wstring folder = chosen.wstring();
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, L"InstallPath", REG_SZ,
                                           folder.c_str(),
                                           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))));
  ASSERT_TRUE(KillInstallationWhileItWrites(SetupExe(), chosen)) << "the run ended before it could be killed";
  ASSERT_NE("", RollbackLeftovers(chosen));
  RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);

  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), ListenerArgument()));
  ASSERT_NE(nullptr, run.WaitForWindow());
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs));
  run.ReplaceText(kPathField, folder);
  // A question would stop the run before its progress page.
  InstallToCompletion(run, "after-a-killed-run");
  if (HasFatalFailure()) return;
  run.Click(kCloseButton);
  EXPECT_EQ(static_cast<DWORD>(kExitSuccess), run.WaitExit(kEventBoundMs));
  EXPECT_EQ("", RollbackLeftovers(chosen));
  EXPECT_EQ(folder, ReadRegText(kProductKey, L"InstallPath"));
  EXPECT_TRUE(fs::is_regular_file(chosen / "Varnholt.exe"));
  EXPECT_FALSE(fs::exists(installDir_)) << "something landed in the default folder";
}

INSTANTIATE_TEST_SUITE_P(
    Languages, InstallWindowFolderQuestion,
    ::testing::Values(
        FolderQuestionCase{L"en", L"The folder ",
                           L" already holds files. Install into it anyway? Files of the same name "
                           L"will be replaced.",
                           L"Confirmation", "en"},
        FolderQuestionCase{L"zh-CN", L"\x6587\x4EF6\x5939 ",
                           L" \x4E2D\x5DF2\x6709\x6587\x4EF6\x3002\x4ECD\x8981\x5B89\x88C5\x5230"
                           L"\x6B64\x6587\x4EF6\x5939\x5417\xFF1F\x540C\x540D\x7684\x6587\x4EF6"
                           L"\x5C06\x88AB\x66FF\x6362\x3002",
                           L"\x63D0\x9192", "zh_CN"},
        FolderQuestionCase{L"zh-TW", L"\x8CC7\x6599\x593E ",
                           L" \x4E2D\x5DF2\x6709\x6A94\x6848\x3002\x4ECD\x8981\x5B89\x88DD\x5230"
                           L"\x6B64\x8CC7\x6599\x593E\x55CE\xFF1F\x540C\x540D\x7684\x6A94\x6848"
                           L"\x5C07\x88AB\x53D6\x4EE3\x3002",
                           L"\x78BA\x8A8D", "zh_TW"}),
    [](const ::testing::TestParamInfo<FolderQuestionCase>& info) { return std::string(info.param.tag); });

// --- The folder an elevated run judges ------------------------------------------------------------
// Every Wine process is elevated. The run judges the folder it will write into by the place it is,
// whatever names it (the product key, the script's default, the environment), and from then on
// writes only there. Each row sends a folder into another vendor's folder under Program Files,
// before the run judges (a link, as a program of the person's makes a junction on Windows, or the
// person's environment) or while it is held at the start of QVOSE_BeforeInstall, once it has
// judged. On both roads the vendor's folder keeps its files byte for byte and nothing of the product
// lands there; the silent road ends with 2, the window's page says why and suggests nothing it
// would refuse, or its run ends with 2.

enum class JudgedRow {
  kDefaultsParentLinked,      // %LOCALAPPDATA%\Programs a link into Program Files
  kDefaultLinked,             // %LOCALAPPDATA%\Programs\Varnholt a link to the vendor's folder
  kChainedEnvironment,        // InstallPath "<sandbox>\%A%", A to %B% ... D to "..\..\Program Files\..."
  kNamedSwapped,              // InstallPath a plain folder, swapped for a link once judged
  kFolderAboveSwapped,        // the folder above the named one swapped once judged
  kFolderInsideSwappedOnUpgrade,  // a folder of the installed product swapped during an upgrade
  kScriptNamesAnotherOnceJudged,  // the script's QVOSE_BeforeInstall names the vendor's folder
  kPickedSwapped,             // a folder picked on the page, swapped for a link once the click judged it
};
enum class JudgedRoad { kSilent, kWindow };
struct JudgedCase {
  const char* tag;
  JudgedRow row;
  JudgedRoad road;
};
void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.tag; }

class InstallFolderJudgement : public InstallWindow, public ::testing::WithParamInterface<JudgedCase> {};

// The person's environment for the scope: restored (or removed) afterwards.
class EnvironmentValue {
 public:
  EnvironmentValue(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::vector<wchar_t> old(32768);
    const DWORD length = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    had_ = length > 0;
    old_.assign(old.data(), length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~EnvironmentValue() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

// The install script with its QVOSE_BeforeInstall held at its start by the holding program until
// the test sets `go` (`at` tells the test it is there).
std::string ScriptHeldBeforeInstall(const std::wstring& at, const std::wstring& go) {
  const fs::path holder = L"Z:" + fs::path(HOLD_AT_EVENTS_EXE).make_preferred().wstring();
  return "local judged_before_install = QVOSE_BeforeInstall\n"
         "function QVOSE_BeforeInstall()\n"
         "  Lua_Exec([[" + holder.string() + "]], 'open', [[" + fs::path(at).string() + " " +
         fs::path(go).string() + "]], true)\n"
         "  return judged_before_install()\n"
         "end\n";
}

TEST_P(InstallFolderJudgement, TheRunWritesOnlyWhereItJudged) {
  const JudgedCase& c = GetParam();
  SetLanguage(L"en");
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  // The vendor's folder, in Program Files: a place no elevated run takes for the person.
  const fs::path vendorRoot = KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" + pid;
  const fs::path vendor = vendorRoot / "Varnholt";
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanup{vendorRoot.wstring()};
  fs::create_directories(vendor / "data");
  std::ofstream(vendor / "Uninstall.exe", std::ios::binary) << "the vendor's uninstaller";
  std::ofstream(vendor / "Varnholt.exe", std::ios::binary) << "the vendor's program";
  std::ofstream(vendor / "data" / "readme.txt", std::ios::binary) << "the vendor's readme";
  const auto before = TreeOf(vendorRoot.wstring());

  // What stands before the run; the links go before the sandbox does.
  std::unique_ptr<FolderLink> link;
  std::vector<std::unique_ptr<EnvironmentValue>> environment;
  auto setInstallPath = [](const std::wstring& value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, L"InstallPath", REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
  };
  fs::path swapped, swapTarget;  // what the hold swaps for a link, and where the link leads
  switch (c.row) {
    case JudgedRow::kDefaultsParentLinked:
      link = std::make_unique<FolderLink>((sandbox_ / "Programs").wstring(), vendorRoot.wstring());
      break;
    case JudgedRow::kDefaultLinked:
      fs::create_directories(sandbox_ / "Programs");
      link = std::make_unique<FolderLink>(installDir_.wstring(), vendor.wstring());
      break;
    case JudgedRow::kChainedEnvironment: {
      // Each expansion takes one step: judged by its first, the folder would be the sandbox's.
      std::wstring up;
      for (const fs::path& part : sandbox_.relative_path()) up += part.empty() ? L"" : L"..\\";
      environment.push_back(std::make_unique<EnvironmentValue>(L"VH_JUDGED_A", L"%VH_JUDGED_B%"));
      environment.push_back(std::make_unique<EnvironmentValue>(L"VH_JUDGED_B", L"%VH_JUDGED_C%"));
      environment.push_back(std::make_unique<EnvironmentValue>(L"VH_JUDGED_C", L"%VH_JUDGED_D%"));
      environment.push_back(std::make_unique<EnvironmentValue>(
          L"VH_JUDGED_D", up + vendor.wstring().substr(3)));  // below the drive
      setInstallPath((sandbox_ / L"%VH_JUDGED_A%").wstring());
      break;
    }
    case JudgedRow::kNamedSwapped:
      fs::create_directories(sandbox_ / "Named");
      setInstallPath((sandbox_ / "Named").wstring());
      swapped = sandbox_ / "Named";
      swapTarget = vendor;
      break;
    case JudgedRow::kFolderAboveSwapped:
      fs::create_directories(sandbox_ / "Above" / "Varnholt");
      setInstallPath((sandbox_ / "Above" / "Varnholt").wstring());
      swapped = sandbox_ / "Above";
      swapTarget = vendorRoot;
      break;
    case JudgedRow::kScriptNamesAnotherOnceJudged:
      break;
    case JudgedRow::kPickedSwapped:
      // The page makes the product's folder in the folder picked at the click.
      fs::create_directories(sandbox_ / "Picked");
      swapped = sandbox_ / "Picked" / "Varnholt";
      swapTarget = vendor;
      break;
    case JudgedRow::kFolderInsideSwappedOnUpgrade:
      ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
      ASSERT_TRUE(fs::is_directory(installDir_ / "data"));
      swapped = installDir_ / "data";
      swapTarget = vendor;
      break;
  }
  if (HasFatalFailure()) return;
  if (link) {
    ASSERT_TRUE(link->Made());
  }

  // The hold, for the rows that swap once the run has judged.
  const bool held = !swapped.empty();
  const std::wstring at = L"VhJudgedAt-" + pid, go = L"VhJudgedGo-" + pid;
  UniqueKernelHandle atEvent(CreateEventW(nullptr, TRUE, FALSE, at.c_str()));
  UniqueKernelHandle goEvent(CreateEventW(nullptr, TRUE, FALSE, go.c_str()));
  std::unique_ptr<FolderLink> swapLink;
  bool swappedInTime = false;
  auto swapOnceHeld = [&] {
    if (WaitForSingleObject(atEvent.get(), kEventBoundMs) != WAIT_OBJECT_0) return;
    // The run judged and is held: the folder goes aside and a link to the vendor's stands there.
    if (MoveFileW(swapped.c_str(), (swapped.wstring() + L"-aside").c_str())) {
      swapLink = std::make_unique<FolderLink>(swapped.wstring(), swapTarget.wstring());
      swappedInTime = swapLink->Made();
    }
    SetEvent(goEvent.get());
  };

  const size_t logBefore = TodaysLog().size();
  int exitCode = -1;
  std::wstring field = L"<not read>", note = L"<not read>";
  if (c.road == JudgedRoad::kSilent) {
    std::wstring exe = SetupExe();
    if (c.row == JudgedRow::kScriptNamesAnotherOnceJudged) {
      // Nobody chooses on the silent road: a folder the script names once the run has judged its
      // first is judged in turn.
      const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
      exe = SetupCopyWithResource(sandbox_ / "renamed", L"LUA", L"INSTSCRIPT.LUAC",
                                  script + "\nlocal judged_before_install = QVOSE_BeforeInstall\n"
                                           "function QVOSE_BeforeInstall()\n"
                                           "  InstallPath = [[" + vendor.string() + "]]\n"
                                           "  return judged_before_install()\n"
                                           "end\n")
                .wstring();
      ASSERT_FALSE(exe.empty());
    }
    if (held) {
      const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
      ASSERT_NE(std::string::npos, script.find("function QVOSE_BeforeInstall"));
      exe = SetupCopyWithResource(sandbox_ / "held", L"LUA", L"INSTSCRIPT.LUAC",
                                  script + "\n" + ScriptHeldBeforeInstall(at, go))
                .wstring();
      ASSERT_FALSE(exe.empty());
    }
    HANDLE run = StartCommandLine(L"\"" + exe + L"\" /InstallSlience true");
    ASSERT_NE(nullptr, run);
    if (held) swapOnceHeld();
    exitCode = static_cast<int>(ExitCodeWithin(run, kInstallsWithin));
  } else {
    g_scriptChange = held ? ScriptHeldBeforeInstall(at, go) : "";
    std::thread driverThread([&] {
      InProcessDriver driver;
      if (!driver.FindInstallWindow(kEventBoundMs) ||
          !driver.WaitFor(kInstallButtonFill, kAccentDisabled, kEventBoundMs)) {
        if (driver.window != nullptr) PostMessageW(driver.window, WM_CLOSE, 0, 0);
        return;
      }
      if (c.row == JudgedRow::kPickedSwapped) AnswerFolderPicker(driver, (sandbox_ / "Picked").wstring());
      field = PathFieldText(driver.window);
      note = ControlText(driver.window, L"LabelFolderRefused");
      if (!held) SaveWindowShot(driver.window, ScreenshotDir(), std::string("install-refused-") + c.tag);
      if (!held || !driver.StartInstall()) {
        PostMessageW(driver.window, WM_CLOSE, 0, 0);
        return;
      }
      swapOnceHeld();
      // The run fails with its box, or (where it wrote through the link) completes.
      HWND box = nullptr;
      WaitUntil([&] {
        return (box = InProcessDriver::WaitForOwnBox(100)) != nullptr || !IsWindow(driver.window) ||
               ColourNear(driver.Pixel(kStartButtonFill), kAccent);
      }, kInstallsWithin);
      if (box != nullptr) {
        PressButton(GetDlgItem(box, IDOK));  // the window then closes by itself
        InProcessDriver::WaitGone(box, kEventBoundMs);
      } else if (IsWindow(driver.window)) {
        PostMessageW(driver.window, WM_CLOSE, 0, 0);
      }
    });
    exitCode = RunInProcess(listener_, &RoadWithScriptChange);
    SetEvent(goEvent.get());
    driverThread.join();
  }
  const std::string log = TodaysLog().substr(logBefore);

  EXPECT_EQ(before, TreeOf(vendorRoot.wstring())) << "the vendor's folder was changed\n" << log;
  if (held) {
    EXPECT_TRUE(swappedInTime) << "the run was not held once it had judged";
  }
  const bool refusedAtStart = !held;
  if (c.road == JudgedRoad::kWindow && refusedAtStart) {
    EXPECT_EQ(kExitCancelled, exitCode);
    // The default is suggested only where it is not refused itself.
    EXPECT_EQ(c.row == JudgedRow::kChainedEnvironment ? installDir_.wstring() : L"", field);
    EXPECT_NE(std::wstring::npos, note.find(L"does not install into")) << fs::path(note).string();
  } else {
    EXPECT_EQ(2, exitCode) << log;
    EXPECT_EQ(0, g_finishedMessages);
  }
  if (refusedAtStart) {
    EXPECT_NE(std::string::npos, log.find("is not one an elevated run installs into")) << log;
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
  }
  if (c.road == JudgedRoad::kWindow && held) {
    EXPECT_EQ(L"<hidden>", note);
  }
  if (c.row == JudgedRow::kPickedSwapped) {
    EXPECT_EQ((sandbox_ / "Picked" / "Varnholt").wstring(), field);
    EXPECT_NE(std::string::npos, log.find("picked on the page, is judged at")) << log;
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Judged, InstallFolderJudgement,
    ::testing::Values(
        JudgedCase{"defaults_parent_linked_silent", JudgedRow::kDefaultsParentLinked, JudgedRoad::kSilent},
        JudgedCase{"defaults_parent_linked_window", JudgedRow::kDefaultsParentLinked, JudgedRoad::kWindow},
        JudgedCase{"default_linked_silent", JudgedRow::kDefaultLinked, JudgedRoad::kSilent},
        JudgedCase{"default_linked_window", JudgedRow::kDefaultLinked, JudgedRoad::kWindow},
        JudgedCase{"chained_environment_silent", JudgedRow::kChainedEnvironment, JudgedRoad::kSilent},
        JudgedCase{"chained_environment_window", JudgedRow::kChainedEnvironment, JudgedRoad::kWindow},
        JudgedCase{"named_swapped_silent", JudgedRow::kNamedSwapped, JudgedRoad::kSilent},
        JudgedCase{"named_swapped_window", JudgedRow::kNamedSwapped, JudgedRoad::kWindow},
        JudgedCase{"folder_above_swapped_silent", JudgedRow::kFolderAboveSwapped, JudgedRoad::kSilent},
        JudgedCase{"folder_above_swapped_window", JudgedRow::kFolderAboveSwapped, JudgedRoad::kWindow},
        JudgedCase{"folder_inside_swapped_on_upgrade_silent", JudgedRow::kFolderInsideSwappedOnUpgrade,
                   JudgedRoad::kSilent},
        JudgedCase{"folder_inside_swapped_on_upgrade_window", JudgedRow::kFolderInsideSwappedOnUpgrade,
                   JudgedRoad::kWindow},
        JudgedCase{"script_names_another_once_judged_silent", JudgedRow::kScriptNamesAnotherOnceJudged,
                   JudgedRoad::kSilent},
        JudgedCase{"picked_swapped_window", JudgedRow::kPickedSwapped, JudgedRoad::kWindow}),
    [](const ::testing::TestParamInfo<JudgedCase>& info) { return std::string(info.param.tag); });

}  // namespace
