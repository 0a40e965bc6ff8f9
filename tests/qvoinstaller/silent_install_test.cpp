// End to end: the real VarnholtSetup.exe installs silently for a listener window of this test, into
// a sandboxed %LOCALAPPDATA%, and everything it promises is checked from outside: exit code, one
// 3014 message, the product files, the registry keys, the shortcuts and the log.
#include <windows.h>
#include <objbase.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include "e2etestutil.h"
#include "installpathsetting.h"
#include "extractionplan.h"
#include "folderlink.h"
#include "installrecord.h"
#include "installwindowdriver.h"
#include "pathrules.h"
#include "rollback.h"
#include "un7z.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace e2e;


DWORD RunSetupExe(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = kEventBoundMs) {
  return RunCommandLine(L"\"" + exe + L"\" " + arguments, timeoutMs);
}

DWORD RunSetup(const std::wstring& arguments, DWORD timeoutMs = kEventBoundMs) {
  return RunSetupExe(SetupExe(), arguments, timeoutMs);
}

// A copy of the installer in `folder` whose globals are the product's own (its compiled chunk, loaded
// from a text chunk) with `overrides` (Lua assignments) after them.
fs::path SetupCopyWithGlobals(const fs::path& folder, const std::string& overrides) {
  const std::string globals = SetupResource(L"LUA", L"GLOBAL_VAR.LUAC");
  if (globals.size() < 100) return {};
  std::string script = "assert(load(\"";
  for (unsigned char c : globals) {
    char escape[8];
    snprintf(escape, sizeof escape, "\\%03u", c);
    script += escape;
  }
  script += "\", \"=global_var\", \"b\"))()\n" + overrides;
  return SetupCopyWithResource(folder, L"LUA", L"GLOBAL_VAR.LUAC", script);
}

// The desktop has one shell window. Tests of different programs that claim it run one at a time
// under this lock (CTest runs the programs in parallel), or one sees the other's shell.
class DesktopShellLock {
 public:
  DesktopShellLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\VarnholtTestDesktopShell")) {
    if (mutex_) WaitForSingleObject(mutex_, kEventBoundMs);
  }
  ~DesktopShellLock() {
    if (mutex_) {
      ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }
  DesktopShellLock(const DesktopShellLock&) = delete;
  DesktopShellLock& operator=(const DesktopShellLock&) = delete;

 private:
  HANDLE mutex_;
};

// The installer starts the product as the desktop shell's user; under Wine there is no shell until
// a window claims the part. Callers hold a DesktopShellLock.
bool ClaimTheShell(HWND window) {
  using SetShellWindowFn = BOOL(WINAPI*)(HWND);  // not in the SDK headers
  auto setShellWindow = reinterpret_cast<SetShellWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
  return setShellWindow && (setShellWindow(window) || GetShellWindow() == window);
}

class SilentInstall : public SandboxedInstallTest {
 protected:
  SilentInstall() : SandboxedInstallTest("varnholt-e2e") {}
};

TEST_F(SilentInstall, InstallsEverythingAndTellsTheListenerOnce) {
  DesktopShellLock shellLock;
  HWND listener = CreateListener();
  ASSERT_NE(nullptr, listener);
  ASSERT_TRUE(ClaimTheShell(listener));
  g_finishedMessages = 0;
  const std::wstring args = L"/InstallSlience true /InstallListenWnd " +
                            std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
  EXPECT_EQ(0u, RunSetup(args));
  EXPECT_EQ(1, g_finishedMessages);

  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Tools" / "Agent" / "VarnholtAgent.exe"));
  EXPECT_EQ("greeting=Welcome to Varnholt\r\n", ReadAll(installDir_ / "data" / "locale" / "en" / "strings.ini"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "uninstall.luac"));

  EXPECT_EQ(installDir_.wstring(), ReadRegText(L"SOFTWARE\\Varnholt", L"InstallPath"));
  const wchar_t* uninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt";
  EXPECT_EQ(L"Varnholt", ReadRegText(uninstallKey, L"DisplayName"));
  EXPECT_EQ(installDir_.wstring(), ReadRegText(uninstallKey, L"InstallLocation"));

  const std::wstring exe = (installDir_ / "Varnholt.exe").wstring();
  EXPECT_EQ(exe, ShortcutTarget(SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk"));
  EXPECT_EQ(exe, ShortcutTarget(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk"));

  EXPECT_EQ("--backup-ai-tool-configs\r\n", ReadAll(installDir_ / "backup.log"));

  std::string log = TodaysLog();
  EXPECT_NE(std::string::npos, log.find("[AiConfigBackup] pre-install state: legacyUpgrade=0"));
  EXPECT_NE(std::string::npos, log.find("[InstallScript] payload: ok=true"));
  EXPECT_NE(std::string::npos, log.find("[InstallScript] installation complete"));
  DestroyWindow(listener);
}

TEST_F(SilentInstall, SecondInstanceStopsUnlessTheSilentKeyIsGiven) {
  // Another installer holds the product's single-instance mutex.
  HANDLE other = CreateMutexW(nullptr, FALSE, L"Global\\{A043B702-166A-4FB8-9733-E2BC4713F36F}1024");
  ASSERT_NE(nullptr, other);
  ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  const std::string started = "[AiConfigBackup] pre-install state";
  const size_t before = CountOf(TodaysLog(), started);
  EXPECT_EQ(7u, RunSetup(L"/InstallListenWnd 5"));  // already running
  EXPECT_EQ(before, CountOf(TodaysLog(), started)) << "the second instance went past the mutex";

  EXPECT_EQ(0u, RunSetup(L"/InstallSlience true"));
  EXPECT_EQ(before + 1, CountOf(TodaysLog(), started));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  CloseHandle(other);
}

TEST_F(SilentInstall, GarbageListenerStillInstallsAndExitsZero) {
  EXPECT_EQ(0u, RunSetup(L"/InstallSlience true /InstallListenWnd notanumber"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
}

// A listener whose thread stopped taking messages keeps neither the silent installation nor its
// caller waiting: the message gives up after its bounded wait and the run ends with 0. (Unbounded,
// the installer would wait until the listener takes messages again, which here is only after the
// installer has ended.)
TEST_F(SilentInstall, AHungListenerDoesNotHoldTheSilentInstallation) {
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND hung = nullptr;
  std::thread listenerThread([&] {
    hung = CreateListener();
    SetEvent(made);
    WaitForSingleObject(release, 300000);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (hung != nullptr) DestroyWindow(hung);
  });
  WaitForSingleObject(made, kEventBoundMs);
  EXPECT_NE(nullptr, hung) << "the listener's thread made no window";
  if (hung != nullptr) {
    const std::string gaveUp = "did not take the finished message";
    const size_t before = CountOf(TodaysLog(), gaveUp);
    const std::wstring args = L"/InstallSlience true /InstallListenWnd " +
                              std::to_wstring(reinterpret_cast<UINT_PTR>(hung));
    EXPECT_EQ(0u, RunSetup(args));
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_EQ(before + 1, CountOf(TodaysLog(), gaveUp));
  }
  SetEvent(release);
  listenerThread.join();
  CloseHandle(made);
  CloseHandle(release);
}

// Runs the installer `exe` with `arguments` and closes its install window from outside, as a person
// does, once it shows on its first page: the run ends as cancelled. Its exit code; a run whose window
// never showed is a failure of the case.
DWORD RunSetupClosingItsWindow(const std::wstring& exe, const std::wstring& arguments) {
  std::atomic<bool> sawWindow{false}, ended{false};
  std::thread closer([&] {
    // Looked for until the run ends: the window comes when the program is ready, however slowly.
    for (; !ended; Sleep(50)) {
      HWND window = FindWindowW(L"CDlgInstall", nullptr);
      if (window != nullptr && IsWindowVisible(window)) {
        sawWindow = true;
        Sleep(500);
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
      }
    }
  });
  const DWORD code = RunSetupExe(exe, arguments);
  ended = true;
  closer.join();
  EXPECT_TRUE(sawWindow) << "the install window never showed";
  return code;
}

TEST_F(SilentInstall, WithoutTheSilentSwitchTheWindowOpensAndInstallsNothingByItself) {
  // "TRUE" is not "true": the install window opens instead. Closed from outside on its first
  // page, the run counts as cancelled and nothing is installed.
  EXPECT_EQ(4u, RunSetupClosingItsWindow(SetupExe(), L"/InstallSlience TRUE"));
  EXPECT_FALSE(fs::exists(installDir_));
}

// ---- failures reported as failures ----

// The traces an installation leaves outside its folder that are present now, by name ("" when
// none), so that a failure says which one stayed.
std::string ProductTraces() {
  std::string traces;
  for (const wchar_t* path : {L"SOFTWARE\\Varnholt",
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt"}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      traces += " HKCU\\" + fs::path(path).string();
    }
  }
  for (const fs::path& path : {SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk",
                               SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"})
    if (fs::exists(path)) traces += " " + path.string();
  return traces;
}

bool HasProductTraces() { return !ProductTraces().empty(); }

// A payload that cannot be unpacked, or an uninstaller that cannot be written, fails the
// installation: exit code 2, no 3014 for the listener, the reason in the log, and no keys or
// shortcuts for a product that is not there (no Uninstall entry naming a missing program).
TEST_F(SilentInstall, ProductThatCannotBePutInPlaceFailsTheInstallation) {
  const std::string payload = SetupResource(L"_7Z", L"APP.7Z");
  ASSERT_GT(payload.size(), 1000u);
  struct Case {
    const char* name;
    bool truncate;        // the payload resource cut in half
    const char* blocked;  // a folder planted where the installation must write this file
    std::string reason;
  } cases[] = {
      {"truncated archive", true, nullptr, "the payload could not be unpacked"},
      {"file that cannot be written", false, "Varnholt.exe", "the payload could not be unpacked"},
      {"uninstaller that cannot be written", false, "Uninstall.exe",
       "cannot write " + (installDir_ / "Uninstall.exe").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTraces();
    fs::remove_all(installDir_);
    std::wstring exe = SetupExe();
    if (c.truncate) {
      exe = SetupCopyWithResource(sandbox_ / "truncated", L"_7Z", L"APP.7Z",
                                  payload.substr(0, payload.size() / 2)).wstring();
      ASSERT_FALSE(exe.empty());
    }
    if (c.blocked != nullptr) fs::create_directories(installDir_ / c.blocked / "blocker");
    HWND listener = CreateListener();
    g_finishedMessages = 0;
    const std::string reason = "QVOSE_OnInstall failed: " + c.reason;
    const size_t before = CountOf(TodaysLog(), reason);
    EXPECT_EQ(2u, RunSetupExe(exe, L"/InstallSlience true /InstallListenWnd " +
                                       std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
    EXPECT_EQ(0, g_finishedMessages);
    EXPECT_EQ(before + 1, CountOf(TodaysLog(), reason));
    EXPECT_EQ("", ProductTraces());
    EXPECT_FALSE(fs::exists(installDir_ / "backup.log"));  // the product was never started
    DestroyWindow(listener);
  }
}

// The silent road checks the free space as the install button does: a need that no drive meets ends
// the run with 2 before anything is fetched or written, the log says why, and the listener hears
// nothing.
TEST_F(SilentInstall, NotEnoughFreeSpaceEndsTheRunBeforeAnythingIsWritten) {
  // A need of 2^60 bytes, which no disk has for this user.
  const fs::path exe =
      SetupCopyWithGlobals(sandbox_ / "full", "global_need_disk_space = \"1152921504606846976\"\n");
  ASSERT_FALSE(exe.empty());
  const std::string logged = "silent installation refused: not enough free disk space";
  const size_t before = CountOf(TodaysLog(), logged);
  HWND listener = CreateListener();
  g_finishedMessages = 0;
  EXPECT_EQ(2u, RunSetupExe(exe.wstring(), L"/InstallSlience true /InstallListenWnd " +
                                               std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
  EXPECT_EQ(0, g_finishedMessages);
  EXPECT_EQ(before + 1, CountOf(TodaysLog(), logged));
  EXPECT_EQ("", ProductTraces());
  EXPECT_FALSE(fs::exists(installDir_));
  DestroyWindow(listener);
}

// In silent mode nobody can answer an error box: a script that fails, or cannot be loaded, ends
// the process at once with the script error code, and the log says why.
TEST_F(SilentInstall, ScriptErrorsEndASilentRunWithoutABox) {
  struct Case {
    const char* name;
    std::string script;
    const char* logged;
  } cases[] = {
      {"error in an event",
       "function QVOSE_OnInstall() error('planted script failure') end", "planted script failure"},
      {"script that does not load", "this is not lua (", "INSTSCRIPT.LUAC could not be loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path exe = SetupCopyWithResource(sandbox_ / "script", L"LUA", L"INSTSCRIPT.LUAC", c.script);
    ASSERT_FALSE(exe.empty());
    const size_t before = CountOf(TodaysLog(), c.logged);
    HWND listener = CreateListener();
    g_finishedMessages = 0;
    // A box would block until the time-out.
    EXPECT_EQ(3u, RunSetupExe(exe.wstring(), L"/InstallSlience true /InstallListenWnd " +
                                                 std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
    EXPECT_EQ(0, g_finishedMessages);
    EXPECT_EQ(before + 1, CountOf(TodaysLog(), c.logged));
    EXPECT_EQ("", ProductTraces());
    DestroyWindow(listener);
  }
}

// ---- uninstall and installing again ----

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Starts the installed product and its tool from `folder` and waits until both run there.
std::vector<HANDLE> StartProductAndTool(const fs::path& folder) {
  std::vector<HANDLE> started = {StartProgram(folder / "Varnholt.exe"),
                                 StartProgram(folder / "Tools" / "Agent" / "VarnholtAgent.exe")};
  WaitUntil([&] { return ProcessesIn(folder).size() >= 2; });
  EXPECT_EQ(2u, ProcessesIn(folder).size()) << "the product and its tool do not run";
  return started;
}

void ExpectEnded(std::vector<HANDLE>& processes) {
  for (HANDLE process : processes) {
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kEventBoundMs)) << "a product process still runs";
    CloseHandle(process);
  }
  processes.clear();
}

// The Uninstall entry names a quiet command. Run exactly as written there, it removes the product
// folder, the product's keys, the Uninstall entry and the shortcuts, and says so with exit code 0:
// with the product idle, and with the product and its tool running from the folder.
TEST_F(SilentInstall, QuietUninstallStringRemovesTheInstallation) {
  DesktopShellLock shellLock;
  for (bool productRunning : {false, true}) {
    SCOPED_TRACE(productRunning ? "product and its tool running" : "product idle");
    ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
    const fs::path uninstaller = installDir_ / "Uninstall.exe";
    ASSERT_TRUE(fs::is_regular_file(uninstaller)) << "the installation carries no uninstaller";
    EXPECT_EQ(L"\"" + uninstaller.wstring() + L"\"", ReadRegText(kUninstallKey, L"UninstallString"));
    const std::wstring quiet = ReadRegText(kUninstallKey, L"QuietUninstallString");
    EXPECT_EQ(L"\"" + uninstaller.wstring() + L"\" /S", quiet);
    ASSERT_TRUE(HasProductTraces());
    std::vector<HANDLE> running;
    if (productRunning) running = StartProductAndTool(installDir_);

    const size_t removed = CountOf(TodaysLog(), "[Uninstall] removed");
    EXPECT_EQ(0u, RunCommandLine(quiet));
    ExpectEnded(running);
    EXPECT_FALSE(fs::exists(installDir_));
    EXPECT_EQ("", ProductTraces());
    EXPECT_EQ(0, UninstallEntriesNamed(L"Varnholt"));
    EXPECT_EQ(removed + 1, CountOf(TodaysLog(), "[Uninstall] removed"));
  }
}

// The message box that follows `answered`, once that one has gone (while it stands, it would be
// found again).
HWND NextBox(installdriver::InstallerRun& run, HWND answered) {
  if (!WaitUntil([&] { return !IsWindow(answered); })) {
    ADD_FAILURE() << "the answered box did not go";
    return nullptr;
  }
  return run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
}

// Without the quiet switch the uninstaller asks once, in the UI language; No changes nothing and
// says so with its own exit code, Yes removes the installation and tells the person so. One case a
// language, so that each stays well within its time on a busy machine.
struct UninstallQuestionCase {
  const wchar_t* language;
  const wchar_t* question;
  const wchar_t* caption;
  int answer;
  const char* tag;
};

void PrintTo(const UninstallQuestionCase& c, std::ostream* os) { *os << c.tag; }

class UninstallAsks : public SilentInstall,
                      public ::testing::WithParamInterface<UninstallQuestionCase> {};

TEST_P(UninstallAsks, InTheUiLanguageAndNoKeepsEverything) {
  const UninstallQuestionCase& c = GetParam();
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const std::wstring uninstaller = (installDir_ / "Uninstall.exe").wstring();
  ASSERT_EQ(L"\"" + uninstaller + L"\"", ReadRegText(kUninstallKey, L"UninstallString"));
  fs::create_directories(sandbox_ / "Varnholt");
  WritePrivateProfileStringW(L"Frontend", L"Language", c.language,
                             (sandbox_ / "Varnholt" / "cfg.ini").c_str());
  installdriver::InstallerRun run;
  ASSERT_TRUE(run.Start(uninstaller, L""));
  HWND box = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box) << "no question";
  EXPECT_EQ(std::wstring(c.question), installdriver::InstallerRun::BoxText(box));
  wchar_t caption[128] = {};
  GetWindowTextW(box, caption, 128);
  EXPECT_EQ(std::wstring(c.caption), caption);
  EXPECT_TRUE(run.ClickBoxButton(box, c.answer));
  if (c.answer == IDNO) {
    EXPECT_EQ(1u, run.WaitExit(kEventBoundMs));
    EXPECT_TRUE(fs::is_regular_file(uninstaller));
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
    EXPECT_EQ(installDir_.wstring(), ReadRegText(kProductKey, L"InstallPath"));
  } else {
    HWND told = NextBox(run, box);
    ASSERT_NE(nullptr, told) << "the person was not told the outcome";
    EXPECT_EQ(L"Varnholt was uninstalled.", installdriver::InstallerRun::BoxText(told));
    EXPECT_TRUE(run.ClickBoxButton(told, IDOK));
    EXPECT_EQ(0u, run.WaitExit(kEventBoundMs));
    EXPECT_FALSE(fs::exists(installDir_));
    EXPECT_EQ("", ProductTraces());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, UninstallAsks,
    ::testing::Values(
        UninstallQuestionCase{L"zh-CN",
                              L"确定要卸载 Varnholt 吗？程序文件夹、快捷方式和注册表项都将被删除。",
                              L"Varnholt 卸载", IDNO, "zh_CN_no"},
        UninstallQuestionCase{L"zh-TW",
                              L"確定要解除安裝 Varnholt 嗎？程式資料夾、捷徑和登錄項目都將被刪除。",
                              L"Varnholt 解除安裝", IDNO, "zh_TW_no"},
        UninstallQuestionCase{
            L"en",
            L"Do you want to uninstall Varnholt? Its program folder, shortcuts and "
            L"registry entries will be removed.",
            L"Varnholt Uninstall", IDYES, "en_yes"}),
    [](const ::testing::TestParamInfo<UninstallQuestionCase>& info) {
      return std::string(info.param.tag);
    });

// An uninstall the person started, and that cannot be done, ends with a box in the UI language
// that says so and names the log; the exit code still says 2. A refusal before the question (not
// an installation) is told the same way.
TEST_F(SilentInstall, UninstallThatFailsTellsThePersonWhereToLook) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  WriteFile(installDir_ / "uninstall.luac", "function QVOSE_BeforeInit() end\n"
                                            "function QVOSE_OnInstall() return false, 'planted refusal' end\n");
  const fs::path notInstalled = sandbox_ / "Documents";
  fs::create_directories(notInstalled);
  fs::copy_file(fs::path(L"Z:" + fs::path(VARNHOLT_UNINSTALL_EXE).make_preferred().wstring()),
                notInstalled / "Uninstall.exe");
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t logName[64];
  swprintf(logName, 64, L"Install_%d-%02d-%02d.log", now.wYear, now.wMonth, now.wDay);
  const std::wstring log = (fs::temp_directory_path() / logName).wstring();
  struct Case {
    const char* what;
    const wchar_t* language;
    fs::path uninstaller;
    bool asks;
    const wchar_t* told;
  } cases[] = {
      {"the script refuses", L"zh-CN", installDir_ / "Uninstall.exe", true,
       L"Varnholt 未能完全卸载，您的文件都保留着。保留的内容及原因已写入日志："},
      {"not an installation", L"en", notInstalled / "Uninstall.exe", false,
       L"Varnholt could not be uninstalled completely; your files are kept. What stayed, and why, "
       L"is written in the log:"},
  };
  fs::create_directories(sandbox_ / "Varnholt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WritePrivateProfileStringW(L"Frontend", L"Language", c.language, (sandbox_ / "Varnholt" / "cfg.ini").c_str());
    installdriver::InstallerRun run;
    ASSERT_TRUE(run.Start(c.uninstaller.wstring(), L""));
    HWND question = nullptr;
    if (c.asks) {
      question = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
      ASSERT_NE(nullptr, question) << "no question";
      EXPECT_TRUE(run.ClickBoxButton(question, IDYES));
    }
    HWND told = NextBox(run, question);
    ASSERT_NE(nullptr, told) << "the person was not told";
    EXPECT_EQ(std::wstring(c.told) + L"\n" + log, installdriver::InstallerRun::BoxText(told));
    EXPECT_TRUE(run.ClickBoxButton(told, IDOK));
    EXPECT_EQ(2u, run.WaitExit(kEventBoundMs));
  }
  for (const char* kept : {"Uninstall.exe", "uninstall.luac", "uninstall.files"})
    EXPECT_TRUE(fs::is_regular_file(installDir_ / kept)) << kept;
  EXPECT_TRUE(fs::is_regular_file(notInstalled / "Uninstall.exe"));
}

DWORD RunQuietUninstall() {
  return RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString"));
}

// The entries an installation keeps outside its folder: its key, its Uninstall entry, its
// start-menu shortcut.
void ExpectEntries(bool present) {
  EXPECT_EQ(present, RegKeyExists(kProductKey));
  EXPECT_EQ(present, RegKeyExists(kUninstallKey));
  EXPECT_EQ(present, fs::exists(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk"));
}

// The quiet uninstall of an installation without anything of the person's: everything goes, the
// log the product's backup run writes beside itself included.
void ExpectQuietUninstallRemovesAll(const fs::path& folder) {
  EXPECT_EQ(0u, RunQuietUninstall());
  EXPECT_FALSE(fs::exists(folder));
  ExpectEntries(false);
}

// The folder the registry gives as the installation's: the installer installs there again, the
// uninstaller compares its own folder with it.
void SetRegisteredInstallPath(const std::wstring& path) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &key, nullptr));
  RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// The uninstaller removes what the installation wrote and nothing else: a folder that already held
// the person's recipes before the installation, a notes folder and a file they added later, each
// stay with their folders, and the log names them; the installed files and the folders they leave
// empty go, and so do the entries.
TEST_F(SilentInstall, UninstallLeavesThePersonsFilesWithTheirFolders) {
  fs::create_directories(installDir_ / "Recipes");
  WriteFile(installDir_ / "Recipes" / "soup.txt", "leeks");
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  fs::create_directories(installDir_ / "notes");
  WriteFile(installDir_ / "notes" / "my-notes.txt", "mine");
  WriteFile(installDir_ / "data" / "mine.txt", "mine too");

  const size_t stayed = CountOf(
      TodaysLog(), "[Uninstall] stayed: " + (installDir_ / "notes" / "my-notes.txt").string());
  EXPECT_EQ(0u, RunQuietUninstall());
  EXPECT_EQ((std::vector<std::wstring>{L"Recipes", L"Recipes\\soup.txt", L"data", L"data\\mine.txt",
                                       L"notes", L"notes\\my-notes.txt"}),
            NamesUnder(installDir_));
  EXPECT_EQ("leeks", ReadAll(installDir_ / "Recipes" / "soup.txt"));
  ExpectEntries(false);
  EXPECT_EQ(stayed + 1,
            CountOf(TodaysLog(),
                    "[Uninstall] stayed: " + (installDir_ / "notes" / "my-notes.txt").string()));
}

// Without a record of what the installation wrote, or with one that cannot be trusted whole, the
// uninstaller cannot tell the installation's files from the person's: it removes nothing, says why
// and exits with 2. One line the installation would never write is enough, wherever it stands: a
// device name, a part Windows trims, a header that is not exactly the header.
TEST_F(SilentInstall, UninstallWithoutAReadableRecordRemovesNothing) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const std::string record = ReadAll(installDir_ / "uninstall.files");
  ASSERT_EQ(0u, record.rfind("Varnholt installed files 1\r\n", 0));
  const std::string body = record.substr(record.find('\n') + 1);
  const std::vector<std::wstring> before = NamesUnder(installDir_);
  struct Case {
    const char* name;
    std::string record;  // empty: the record is deleted
  } cases[] = {{"no record", ""},
               {"a parent step", "Varnholt installed files 1\r\n..\\..\\elsewhere.txt\r\n"},
               {"a device after the files", record + "aux\r\n"},
               {"a device in a folder", record + "bin\\CON\r\n"},
               {"a part of dots", record + "...\\x\r\n"},
               {"a part ending in a dot", record + "data\\readme.txt.\r\n"},
               {"a wildcard", record + "data\\*\r\n"},
               {"a NUL in the header", std::string("Varnholt installed files 1\0", 27) + "\r\n" + body}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.record.empty())
      fs::remove(installDir_ / "uninstall.files");
    else
      WriteFile(installDir_ / "uninstall.files", c.record);
    const size_t refused = CountOf(TodaysLog(), "no readable record of the installed files");
    EXPECT_EQ(2u, RunQuietUninstall());
    EXPECT_EQ(refused + 1, CountOf(TodaysLog(), "no readable record of the installed files"));
    WriteFile(installDir_ / "uninstall.files", record);  // the one file the case changed
    EXPECT_EQ(before, NamesUnder(installDir_));
    ExpectEntries(true);
  }
}

// Links the person put into the folder lead out of it: a recorded file replaced by a link to their
// document, a recorded folder replaced by a link to a folder of theirs holding the same names, and a
// recorded name that is now a link to another folder of theirs. The uninstall removes the rest and
// its entries, and what the links lead to stays whole: nothing deleted, nothing moved aside.
TEST_F(SilentInstall, LinksInTheFolderLeaveTheirTargets) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path documents = sandbox_ / "Documents";
  fs::create_directories(documents / "stuff" / "Agent");
  fs::create_directories(documents / "keep");
  WriteFile(documents / "mydoc.txt", "my document");
  WriteFile(documents / "stuff" / "Agent" / "VarnholtAgent.exe", "my agent");
  WriteFile(documents / "keep" / "notes.txt", "my notes");
  const std::vector<std::wstring> documentsBefore = NamesUnder(documents);

  fs::remove(installDir_ / "data" / "readme.txt");
  FileLink readme((installDir_ / "data" / "readme.txt").wstring(), (documents / "mydoc.txt").wstring());
  ASSERT_TRUE(readme.Made());
  fs::remove_all(installDir_ / "Tools");
  FolderLink tools((installDir_ / "Tools").wstring(), (documents / "stuff").wstring());
  ASSERT_TRUE(tools.Made());
  FolderLink keep((installDir_ / "keep").wstring(), (documents / "keep").wstring());
  ASSERT_TRUE(keep.Made());
  WriteFile(installDir_ / "uninstall.files", ReadAll(installDir_ / "uninstall.files") + "keep\r\n");

  EXPECT_EQ(0u, RunQuietUninstall());
  EXPECT_EQ(documentsBefore, NamesUnder(documents));
  EXPECT_EQ("my document", ReadAll(documents / "mydoc.txt"));
  EXPECT_EQ("my agent", ReadAll(documents / "stuff" / "Agent" / "VarnholtAgent.exe"));
  EXPECT_EQ("my notes", ReadAll(documents / "keep" / "notes.txt"));
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
  ExpectEntries(false);
}

// What a reinstall keeps aside and puts in place of its own (the record, the uninstall script, the
// Start Menu and desktop shortcuts) with something else put at each name before it: a link to an
// outside read-only file, or a second name of an outside file, writable or read-only. A link is
// never moved or deleted, nor what it leads to, and the log says so; a second name goes as the
// run's own file does, the outside file keeping its bytes and read-only bit; nothing the run kept
// stays. The uninstall then leaves nothing of the installation.
struct AtTheRunsNames {
  const char* name;
  bool link;
  bool readOnly;
};

void PrintTo(const AtTheRunsNames& c, std::ostream* os) { *os << c.name; }

class ReinstallOver : public SilentInstall, public ::testing::WithParamInterface<AtTheRunsNames> {};

TEST_P(ReinstallOver, AtTheRunsOwnNamesMovesOnlyItsOwnFiles) {
  const AtTheRunsNames& c = GetParam();
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  const fs::path places[] = {installDir_ / "uninstall.files", installDir_ / "uninstall.luac",
                             SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk",
                             SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk"};
  std::vector<std::unique_ptr<FileLink>> links;
  std::vector<fs::path> targets;
  for (const fs::path& place : places) {
    const fs::path target = outside / (place.filename().wstring() + L"." + std::to_wstring(targets.size()));
    WriteFile(target, "outside " + place.filename().string());
    if (c.readOnly) ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(DeleteFileW(place.c_str())) << place.string();
    if (c.link) {
      links.push_back(std::make_unique<FileLink>(place.wstring(), target.wstring()));
      ASSERT_TRUE(links.back()->Made()) << place.string();
    } else {
      ASSERT_TRUE(CreateHardLinkW(place.c_str(), target.c_str(), nullptr)) << place.string();
    }
    targets.push_back(target);
  }
  const size_t logBefore = TodaysLog().size();
  const DWORD reinstalled = RunSetup(L"/InstallSlience true");
  const std::string log = TodaysLog().substr(logBefore);
  for (size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(places[i].string());
    EXPECT_EQ("outside " + places[i].filename().string(), ReadAll(targets[i]));
    EXPECT_EQ(c.readOnly, (GetFileAttributesW(targets[i].c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
    if (c.link) continue;
    EXPECT_NE("outside " + places[i].filename().string(), ReadAll(places[i])) << "the run's own file";
  }
  if (c.link) {
    EXPECT_NE(std::string::npos, log.find("is not moved: what opens at its name lies elsewhere")) << log;
  } else {
    EXPECT_EQ(0u, reinstalled) << log;
    EXPECT_EQ("", RollbackLeftovers(installDir_)) << log;
  }
  links.clear();
  for (const fs::path& target : targets) SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (reinstalled != 0) return;
  EXPECT_EQ(0u, RunQuietUninstall());
  EXPECT_FALSE(fs::exists(installDir_)) << Names({installDir_});
  for (size_t i = 0; i < targets.size(); ++i)
    EXPECT_EQ("outside " + places[i].filename().string(), ReadAll(targets[i]));
}

INSTANTIATE_TEST_SUITE_P(Names, ReinstallOver,
                         ::testing::Values(AtTheRunsNames{"a link at each name", true, true},
                                           AtTheRunsNames{"a second name at each name", false, false},
                                           AtTheRunsNames{"a read-only second name at each name", false, true}));

// The start menu's product folder is the installation's only as far as its shortcut goes: an item
// the person put there keeps the folder; without one the folder goes with the shortcut.
TEST_F(SilentInstall, TheStartMenuFolderGoesOnlyWhenNothingOfThePersonsIsInIt) {
  const fs::path menu = SpecialFolder(CSIDL_PROGRAMS) / "Varnholt";
  for (bool personsItem : {true, false}) {
    SCOPED_TRACE(personsItem ? "the person's item in it" : "nothing else in it");
    fs::remove_all(menu);
    ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
    ASSERT_TRUE(fs::is_regular_file(menu / "Varnholt.lnk"));
    if (personsItem) WriteFile(menu / "My project.url", "[InternetShortcut]\r\nURL=https://example.org/\r\n");
    EXPECT_EQ(0u, RunQuietUninstall());
    EXPECT_FALSE(fs::exists(menu / "Varnholt.lnk"));
    EXPECT_EQ(personsItem, fs::is_regular_file(menu / "My project.url"));
    EXPECT_EQ(personsItem, fs::is_directory(menu));
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
  }
}

// Folders the installation made above its folder are recorded and go with it once empty; a folder
// that was there before, or that holds something of the person's, stays. One case each, so that
// each stays well within its time on a busy machine; the folders are named below the case's sandbox
// ("" is the sandbox itself).
struct FoldersAboveCase {
  const char* name;
  const char* folder;
  std::vector<const char*> existingBefore;
  const char* personsFile;  // put there after the installation, when not null
  std::vector<const char*> gone, stayed;
};

void PrintTo(const FoldersAboveCase& c, std::ostream* os) { *os << c.name; }

class FoldersMadeAbove : public SilentInstall,
                         public ::testing::WithParamInterface<FoldersAboveCase> {};

TEST_P(FoldersMadeAbove, GoWhenEmpty) {
  const FoldersAboveCase& c = GetParam();
  auto below = [&](const char* relative) {
    return *relative == '\0' ? sandbox_ : sandbox_ / fs::path(relative).make_preferred();
  };
  const fs::path folder = below(c.folder);
  for (const char* before : c.existingBefore) fs::create_directories(below(before));
  SetRegisteredInstallPath(folder.wstring());
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  ASSERT_TRUE(fs::is_regular_file(folder / "Uninstall.exe"));
  if (c.personsFile != nullptr) WriteFile(below(c.personsFile), "mine");
  EXPECT_EQ(0u, RunQuietUninstall());
  EXPECT_FALSE(fs::exists(folder));
  for (const char* gone : c.gone) EXPECT_FALSE(fs::exists(below(gone))) << below(gone).string();
  for (const char* stayed : c.stayed)
    EXPECT_TRUE(fs::is_directory(below(stayed))) << below(stayed).string();
  if (c.personsFile != nullptr) {
    EXPECT_EQ("mine", ReadAll(below(c.personsFile)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FoldersMadeAbove,
    ::testing::Values(
        FoldersAboveCase{"one_made", "Apps/Varnholt", {}, nullptr, {"Apps"}, {""}},
        FoldersAboveCase{
            "two_made", "Apps/Deep/Varnholt", {}, nullptr, {"Apps/Deep", "Apps"}, {""}},
        FoldersAboveCase{"there_before", "Apps/Varnholt", {"Apps"}, nullptr, {}, {"Apps"}},
        FoldersAboveCase{"the_persons_file_in_it",
                         "Apps/Deep/Varnholt",
                         {},
                         "Apps/mine.txt",
                         {"Apps/Deep"},
                         {"Apps"}}),
    [](const ::testing::TestParamInfo<FoldersAboveCase>& info) {
      return std::string(info.param.name);
    });

// A folder the installation made above its folder, swapped afterwards for a link to a folder of
// the person's that the product folder was moved into: the uninstall removes the product folder
// through the link, but the person's folder stays, even once empty.
TEST_F(SilentInstall, UninstallLeavesTheFolderAMadeParentWasSwappedFor) {
  const fs::path made = sandbox_ / "Apps", mine = sandbox_ / "Mine";
  SetRegisteredInstallPath((made / "Varnholt").wstring());
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  ASSERT_TRUE(fs::is_regular_file(made / "Varnholt" / "Uninstall.exe"));
  fs::rename(made, mine);
  FolderLink swapped(made.wstring(), mine.wstring());
  ASSERT_TRUE(swapped.Made());
  const size_t logBefore = TodaysLog().size();
  EXPECT_EQ(0u, RunQuietUninstall());
  // The launcher's file cannot leave a folder reached through a link: the copy removes the
  // folder, and the folders above, once the launcher has ended.
  const std::string ended = "[Uninstall] removed the installation in " + (made / "Varnholt").string();
  EXPECT_TRUE(WaitUntil([&] { return TodaysLog().find(ended, logBefore) != std::string::npos; }));
  EXPECT_FALSE(fs::exists(mine / "Varnholt")) << TodaysLog().substr(logBefore);
  EXPECT_TRUE(fs::is_directory(mine)) << TodaysLog().substr(logBefore);
}

// A file that can be neither deleted nor moved (another program holds it open without sharing)
// stays and is named in the log with the reason; the installation stays runnable (its entries,
// its uninstaller, its script, its record), and a second run, once the file is free, finishes.
TEST_F(SilentInstall, AFileThatStaysKeepsTheEntriesAndASecondRunFinishes) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path held = installDir_ / "data" / "readme.txt";
  HANDLE file = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const std::string named = "[Uninstall] stayed: " + held.string() + " (cannot be deleted";
  const size_t before = CountOf(TodaysLog(), named);
  EXPECT_EQ(2u, RunQuietUninstall());
  CloseHandle(file);
  EXPECT_EQ(before + 1, CountOf(TodaysLog(), named));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
  for (const char* kept : {"Uninstall.exe", "uninstall.luac", "uninstall.files"})
    EXPECT_TRUE(fs::is_regular_file(installDir_ / kept)) << kept;
  ExpectEntries(true);

  ExpectQuietUninstallRemovesAll(installDir_);
}

// An installed file whose path is longer than MAX_PATH is removed like any other, with its folders.
TEST_F(SilentInstall, UninstallRemovesPathsLongerThanMaxPath) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  std::wstring deep = L"deep";
  for (int i = 0; i < 12; ++i) deep += L"\\" + std::wstring(24, static_cast<wchar_t>(L'a' + i));
  const std::wstring file = deep + L"\\installed.txt";
  ASSERT_GT((installDir_ / file).wstring().size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + (installDir_ / L"deep").wstring()).c_str(), nullptr));
  std::wstring made = L"\\\\?\\" + installDir_.wstring() + L"\\deep";
  for (size_t at = deep.find(L'\\'); at != std::wstring::npos; at = deep.find(L'\\', at + 1)) {
    const size_t next = deep.find(L'\\', at + 1);
    made += deep.substr(at, next == std::wstring::npos ? std::wstring::npos : next - at);
    ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr)) << GetLastError();
  }
  HANDLE created = CreateFileW((L"\\\\?\\" + (installDir_ / file).wstring()).c_str(), GENERIC_WRITE,
                               0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, created);
  CloseHandle(created);
  // As if the payload had carried it: the installation recorded it.
  std::string record = ReadAll(installDir_ / "uninstall.files");
  record += fs::path(file).string() + "\r\n";
  WriteFile(installDir_ / "uninstall.files", record);

  ExpectQuietUninstallRemovesAll(installDir_);
}

// The uninstalls' private folders under %TEMP%, holding files an uninstall moved out.
std::vector<fs::path> PrivateFolders() {
  std::vector<fs::path> folders = UninstallLeftovers();
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [](const fs::path& path) { return !fs::is_directory(path); }),
                folders.end());
  return folders;
}

// Waits for the uninstaller's copies that still run (the copy deletes the uninstaller's own file
// once that program has ended, and shows the person the outcome after it).
void WaitForWorkingCopies() {
  for (DWORD pid : RunningWorkingCopies()) {
    HANDLE copy = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (copy == nullptr) continue;  // ended meanwhile
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy, kEventBoundMs)) << "the uninstaller's copy runs on";
    CloseHandle(copy);
  }
}

// An installation on another volume than %TEMP%, where a running program's file cannot move,
// uninstalls: the quiet command and a person's Yes alike end with 0 once nothing of the
// installation is left, in its folder or outside it, and the person sees the question and the
// outcome once each. The copy of the uninstaller that did the work is gone from %TEMP% a few
// seconds after it ended, with no later run of ours. One case a road.
class InstallationOnAnotherVolume : public SilentInstall,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(InstallationOnAnotherVolume, Uninstalls) {
  const bool asked = GetParam();
  SecondVolume volume;
  ASSERT_EQ("", volume.Why());
  // The two volumes are what the fault needs: a file does not move from one to the other.
  const fs::path probe = volume.Root() / "probe.txt";
  WriteFile(probe, "probe");
  ASSERT_FALSE(MoveFileExW(probe.c_str(), (fs::temp_directory_path() / "probe.txt").c_str(), 0));
  ASSERT_EQ(static_cast<DWORD>(ERROR_NOT_SAME_DEVICE), GetLastError());
  fs::remove(probe);

  installDir_ = volume.Root() / "Varnholt";
  fs::create_directories(sandbox_ / "Varnholt");
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en", (sandbox_ / "Varnholt" / "cfg.ini").c_str());
  fs::create_directories(installDir_);
  SetRegisteredInstallPath(installDir_.wstring());
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  ExpectEntries(true);

  if (!asked) {
    EXPECT_EQ(0u, RunQuietUninstall());
  } else {
    installdriver::InstallerRun run;
    ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(), L""));
    HWND question = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
    ASSERT_NE(nullptr, question) << "no question";
    EXPECT_EQ(
        L"Do you want to uninstall Varnholt? Its program folder, shortcuts and registry "
        L"entries will be removed.",
        installdriver::InstallerRun::BoxText(question));
    EXPECT_TRUE(run.ClickBoxButton(question, IDYES));
    HWND told = NextBox(run, question);
    ASSERT_NE(nullptr, told) << "the person was not told the outcome";
    EXPECT_EQ(L"Varnholt was uninstalled.", installdriver::InstallerRun::BoxText(told));
    EXPECT_TRUE(run.ClickBoxButton(told, IDOK));
    EXPECT_EQ(0u, run.WaitExit(kEventBoundMs));
    // The copy ends after the launcher here: this run's end would end it.
    WaitForWorkingCopies();
  }
  // A second box from the copy would keep it running here.
  WaitForWorkingCopies();
  EXPECT_FALSE(fs::exists(installDir_));
  ExpectEntries(false);
  EXPECT_EQ("", ProductTraces());
  EXPECT_TRUE(NoUninstallLeftoversWithin(60000)) << Names(UninstallLeftovers());
}

INSTANTIATE_TEST_SUITE_P(Roads, InstallationOnAnotherVolume, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "the_persons_yes" : "the_quiet_command");
                         });

// On another volume than %TEMP% the uninstaller's 0 comes only once the folder is gone: a calling
// program that looks at once finds nothing, and its running file, moved out of the folder on its
// volume, is gone from beside it with the copy. Ended once the Uninstall entry has gone, the copy
// leaves the uninstaller's 5 and an uninstaller that finishes, or its 0 with the folder gone.
// Neither round leaves a Varnholt-Uninstall-* in %TEMP%, and the finished one none on the volume.
TEST_F(SilentInstall, OnAnotherVolumeTheUninstallersZeroComesOnceTheFolderIsGone) {
  SecondVolume volume;
  ASSERT_EQ("", volume.Why());
  installDir_ = volume.Root() / "Apps" / "Varnholt";
  fs::create_directories(sandbox_ / "Varnholt");
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en", (sandbox_ / "Varnholt" / "cfg.ini").c_str());
  for (bool endTheCopy : {false, true}) {
    SCOPED_TRACE(endTheCopy ? "the copy is ended once the entry has gone" : "the quiet command");
    fs::create_directories(installDir_);
    SetRegisteredInstallPath(installDir_.wstring());
    ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
    ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));

    installdriver::InstallerRun run;
    ASSERT_TRUE(run.Start((installDir_ / "Uninstall.exe").wstring(), L"/S"));
    if (endTheCopy) {
      const std::vector<DWORD> copies = installdriver::ChildProcessesOnceThere(run.pid());
      ASSERT_EQ(1u, copies.size()) << "no working copy";
      HANDLE copy = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, copies[0]);
      ASSERT_NE(nullptr, copy);
      for (int i = 0; i < 60000 && RegKeyExists(kUninstallKey) &&
                      WaitForSingleObject(copy, 0) == WAIT_TIMEOUT;
           ++i)
        Sleep(1);
      TerminateProcess(copy, 0);
      WaitForSingleObject(copy, kEventBoundMs);
      CloseHandle(copy);
    }
    const DWORD code = run.WaitExit(kEventBoundMs);
    // Looked at the moment the uninstaller has ended, before its copy has.
    const bool folderStood = fs::exists(installDir_);
    if (!endTheCopy || code == 0u) {
      EXPECT_EQ(0u, code);
      EXPECT_FALSE(folderStood) << "0 while the folder stands";
    } else {
      EXPECT_EQ(5u, code);
      ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe")) << "nothing to run again";
      WaitForWorkingCopies();
      EXPECT_EQ(0u, RunCommandLine(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\" /S"));
      EXPECT_FALSE(fs::exists(installDir_));
    }
    WaitForWorkingCopies();
    ExpectEntries(false);
    EXPECT_EQ("", ProductTraces());
    EXPECT_TRUE(NoUninstallLeftoversWithin(60000)) << Names(UninstallLeftovers());
    // A copy ended after it told 0 may have been ended before it deleted the uninstaller's file
    // beside the folder (the README's window); a copy that finished leaves nothing there.
    if (endTheCopy && code == 0u) continue;
    std::vector<std::string> beside;
    for (const fs::directory_entry& entry : fs::directory_iterator(installDir_.parent_path()))
      beside.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{}, beside);
  }
}

// The installer carries its uninstaller packed and unpacks it whole: the installed Uninstall.exe is
// the program built, byte for byte.
TEST_F(SilentInstall, TheInstalledUninstallerIsTheOneBuiltCarriedPacked) {
  const std::string built =
      ReadAll(fs::path(L"Z:" + fs::path(VARNHOLT_UNINSTALL_EXE).make_preferred().wstring()));
  ASSERT_GT(built.size(), 100000u);
  const std::string packed = SetupResource(L"_7Z", L"UNINSTALL.7Z");
  EXPECT_GT(packed.size(), 0u);
  EXPECT_LT(packed.size(), built.size() / 2);
  EXPECT_EQ(0u, SetupResource(L"EXE", L"UNINSTALL.EXE").size()) << "carried unpacked as well";

  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const std::string installed = ReadAll(installDir_ / "Uninstall.exe");
  EXPECT_EQ(built.size(), installed.size());
  EXPECT_TRUE(installed == built) << "the installed uninstaller differs from the one built";
}

// Processes mapping an installed program (as a shell extension or a debugger would) keep it from
// being deleted, but Windows lets it move within its volume: the uninstaller moves it into a
// private folder of its own under %TEMP% and exits 3010. Nothing is queued against the product
// folder, so an installation into the same folder before any restart keeps every file; the leftover
// private folder goes with the next run once the file is free.
TEST_F(SilentInstall, AHeldFileIsMovedAsideAndALaterInstallationLosesNothing) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path agent = installDir_ / "Tools" / "Agent" / "VarnholtAgent.exe";
  auto leftovers = PrivateFolders;
  for (const fs::path& old : leftovers()) fs::remove_all(old);
  HMODULE mapped = LoadLibraryExW(agent.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(nullptr, mapped);

  EXPECT_EQ(3010u, RunQuietUninstall());
  WaitForWorkingCopies();
  EXPECT_FALSE(fs::exists(installDir_));
  ExpectEntries(false);
  EXPECT_EQ(1u, leftovers().size());
  // Nothing waits for a restart.
  wchar_t pending[4096] = {};
  DWORD size = sizeof pending;
  RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
               L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, pending, &size);
  for (const wchar_t* entry = pending; *entry; entry += wcslen(entry) + 1)
    EXPECT_EQ(nullptr, wcsstr(entry, L"Varnholt")) << fs::path(entry).string();

  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  FreeLibrary(mapped);
  EXPECT_TRUE(fs::is_regular_file(agent));
  // The next run (an installation here) empties the private folder, now that nothing holds it.
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  EXPECT_EQ(0u, leftovers().size());
  EXPECT_TRUE(fs::is_regular_file(agent));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
}

// The registry may spell the installation's folder otherwise than the uninstaller finds it ("..",
// doubled separators, a short name, case beyond ASCII, a link to a folder above it): it is the same
// folder, and the entries go. One case a spelling, so that each stays well within its time on a
// busy machine.
enum class Spelling {
  kParentPart,
  kDoubledSeparators,
  kCaseBeyondAscii,
  kShortName,
  kThroughALink
};

class DifferentlySpelledFolder : public SilentInstall,
                                 public ::testing::WithParamInterface<Spelling> {};

TEST_P(DifferentlySpelledFolder, StillLosesItsEntries) {
  // A folder name with a letter beyond ASCII: the earlier installation's folder, which the
  // installer keeps.
  const fs::path parent = sandbox_ / L"Prógrams";
  installDir_ = parent / "Varnholt";
  fs::create_directories(parent);
  // Made before this process writes to the registry (see FolderLink).
  FolderLink viaParent((SpecialFolder(CSIDL_PROFILE) / ("viaPrograms-" + std::to_string(GetCurrentProcessId()))).wstring(),
                       parent.wstring());
  ASSERT_TRUE(viaParent.Made());
  fs::create_directories(installDir_);
  SetRegisteredInstallPath(installDir_.wstring());
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  std::wstring spelling;
  switch (GetParam()) {
    case Spelling::kParentPart:
      spelling = (sandbox_ / "pc" / ".." / L"Prógrams" / "Varnholt").wstring();
      break;
    case Spelling::kDoubledSeparators:
      spelling = parent.wstring() + L"\\\\Varnholt\\";
      break;
    case Spelling::kCaseBeyondAscii:
      spelling = (sandbox_ / L"PRÓGRAMS" / "VARNHOLT").wstring();
      break;
    case Spelling::kShortName: {
      wchar_t shortParent[MAX_PATH] = {};
      GetShortPathNameW(parent.c_str(), shortParent, MAX_PATH);
      spelling = std::wstring(shortParent) + L"\\Varnholt";
      break;
    }
    case Spelling::kThroughALink:
      spelling = viaParent.Path() + L"\\Varnholt";
      break;
  }
  ASSERT_NE(spelling, installDir_.wstring());
  SetRegisteredInstallPath(spelling);

  ExpectQuietUninstallRemovesAll(installDir_);
}

INSTANTIATE_TEST_SUITE_P(Spellings, DifferentlySpelledFolder,
                         ::testing::Values(Spelling::kParentPart, Spelling::kDoubledSeparators,
                                           Spelling::kCaseBeyondAscii, Spelling::kShortName,
                                           Spelling::kThroughALink),
                         [](const ::testing::TestParamInfo<Spelling>& info) {
                           switch (info.param) {
                             case Spelling::kParentPart:
                               return std::string("parent_part");
                             case Spelling::kDoubledSeparators:
                               return std::string("doubled_separators");
                             case Spelling::kCaseBeyondAscii:
                               return std::string("case_beyond_ascii");
                             case Spelling::kShortName:
                               return std::string("short_name");
                             case Spelling::kThroughALink:
                               break;
                           }
                           return std::string("through_a_link");
                         });

// A folder the uninstaller must never empty is refused even when its location cannot be read: any
// uninstall while the location of the user's music folder is unreadable removes nothing and ends
// with exit code 2. A music folder that is merely missing (the person deleted it) is still where it
// would be, and blocks nothing.
TEST_F(SilentInstall, ProtectedFoldersThatCannotBeResolvedRefuse) {
  const wchar_t* shellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  struct Case {
    const char* name;
    std::wstring music;
    DWORD exitCode;
  } cases[] = {{"unreadable (empty)", L"", 2}, {"missing", L"C:\\nowhere\\music", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
    ASSERT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
    const std::vector<std::wstring> before = NamesUnder(installDir_);

    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, shellFolders, 0,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, &key));
    BYTE music[2048] = {};
    DWORD musicType = 0, musicSize = sizeof music;
    const bool hadMusic =
        RegQueryValueExW(key, L"My Music", nullptr, &musicType, music, &musicSize) == ERROR_SUCCESS;
    RegSetValueExW(key, L"My Music", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(c.music.c_str()),
                   static_cast<DWORD>((c.music.size() + 1) * sizeof(wchar_t)));
    const size_t refused = CountOf(TodaysLog(), "is not removed: ");
    const DWORD code =
        RunCommandLine(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\" /S");
    if (hadMusic)
      RegSetValueExW(key, L"My Music", 0, musicType, music, musicSize);
    else
      RegDeleteValueW(key, L"My Music");
    RegCloseKey(key);
    EXPECT_EQ(c.exitCode, code);
    if (c.exitCode == 2) {
      EXPECT_EQ(refused + 1, CountOf(TodaysLog(), "is not removed: "));
      EXPECT_EQ(before, NamesUnder(installDir_));
      ExpectEntries(true);
      ASSERT_EQ(0u, RunQuietUninstall());
    } else {
      EXPECT_FALSE(fs::exists(installDir_));
      ExpectEntries(false);
    }
  }
}

// What the judgement takes the run can install and uninstall: a folder as long as the run's own
// names allow installs and uninstalls with nothing left; one a character longer, or with a device
// name on its way, is refused with the reason before anything is made (exit code 2, none of the
// folders on its way).
TEST_F(SilentInstall, AFolderTheRunCannotUseIsRefusedBeforeAnythingIsMade) {
  const std::wstring base = (sandbox_ / "long").wstring() + L"\\";
  auto ofLength = [&](size_t length) {
    std::wstring folder = base;
    while (folder.size() < length) {
      folder += std::wstring(std::min<size_t>(60, length - folder.size()), L'v');
      if (folder.size() + 1 < length) folder += L'\\';
    }
    return folder;
  };
  struct Case {
    const char* name;
    std::wstring folder;
    bool installs;
    const char* why;
  } cases[] = {
      {"as long as allowed", ofLength(installpathsetting::LongestOwnFolder()), true, ""},
      {"a character longer", ofLength(installpathsetting::LongestOwnFolder() + 1), false, "too long"},
      {"a device name on the way", (sandbox_ / "COM1" / "Varnholt").wstring(), false, "device"},
      {"a device name last", (sandbox_ / "Tools" / "NUL").wstring(), false, "device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTraces();
    SetRegisteredInstallPath(c.folder);
    const size_t logBefore = TodaysLog().size();
    const DWORD code = RunSetup(L"/InstallSlience true");
    const std::string log = LogLinesSince(logBefore, "]");
    if (c.installs) {
      ASSERT_EQ(0u, code) << log;
      ASSERT_TRUE(fs::is_regular_file(fs::path(c.folder) / "uninstall.luac")) << log;
      EXPECT_EQ(0u, RunQuietUninstall());
      EXPECT_FALSE(fs::exists(sandbox_ / "long")) << "the folders the run made stay";
      ExpectEntries(false);
      continue;
    }
    EXPECT_EQ(2u, code) << log;
    EXPECT_NE(std::string::npos, log.find(c.why)) << log;
    EXPECT_FALSE(fs::exists(sandbox_ / "long") || fs::exists(sandbox_ / "COM1") || fs::exists(sandbox_ / "Tools"))
        << "a folder on its way was made";
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
  }
}

// The folders an installation must never go into, each named by an earlier installation's key, the
// one the silent road installs into: every folder of the system or the profile (documents and the
// desktop pointed into the sandbox first, so that a fault writes there), one above them, one inside
// the Windows or temporary folder, and a link to documents. Each is refused before anything is
// written, with exit code 2 and the reason in the log; no entry is made.
TEST_F(SilentInstall, AnEarlierKeyNamingAProtectedFolderIsRefusedBeforeAnythingIsWritten) {
  const fs::path documents = sandbox_ / "Documents";
  const fs::path desktop = sandbox_ / "Desktop";
  fs::create_directories(documents / "data");
  // Made before this process writes to the registry (see FolderLink).
  FolderLink viaDocuments((SpecialFolder(CSIDL_PROFILE) / ("viaDocs-" + std::to_string(GetCurrentProcessId()))).wstring(),
                          documents.wstring());
  ASSERT_TRUE(viaDocuments.Made());
  RedirectedShellFolder redirectedDocuments(L"Personal", documents);
  RedirectedShellFolder redirectedDesktop(L"Desktop", desktop);
  WriteFile(documents / "data" / "readme.txt", "the person's own readme");
  struct Case {
    const char* name;
    fs::path folder;
  } cases[] = {
      {"documents", documents},
      {"desktop", desktop},
      {"a link to documents", viaDocuments.Path()},
      {"the profile", SpecialFolder(CSIDL_PROFILE)},
      {"the user's program files", UserProgramFiles()},
      {"local application data", UserProgramFiles().parent_path()},
      {"the Windows folder", SpecialFolder(CSIDL_WINDOWS)},
      {"inside the temporary folder", fs::temp_directory_path() / "Varnholt"},
      {"a drive's root", "C:\\"},
  };
  const std::vector<std::wstring> documentsBefore = NamesUnder(documents);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTraces();
    SetRegisteredInstallPath(c.folder.wstring());
    const size_t refused = CountOf(TodaysLog(), "silent installation refused: ");
    EXPECT_EQ(2u, RunSetup(L"/InstallSlience true"));
    EXPECT_EQ(refused + 1, CountOf(TodaysLog(), "silent installation refused: "));
    ExpectNothingOfTheProductIn(c.folder);
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_EQ(documentsBefore, NamesUnder(documents));
  }
  EXPECT_EQ("the person's own readme", ReadAll(documents / "data" / "readme.txt"));
}

// A folder that the product key's InstallPath names, which the person's programs can write, and
// that this (elevated, as every Wine process is) run may not take: another vendor's program folder
// under either Program Files folder in any spelling, another person's profile. The run ends with 2
// before anything is written, the vendor's files stay byte for byte, and no installation is made
// anywhere, the default folder included. A folder in the person's own profile is theirs to name.
struct NamedFolderCase {
  const char* tag;
  // The folder InstallPath names (made with another vendor's files first unless `taken`), from the
  // sandbox in the profile.
  std::function<std::wstring(const fs::path& sandbox)> folder;
  bool taken;
  int madeAbove = 0;  // folders above it that the case makes (and removes) with it
};

void PrintTo(const NamedFolderCase& c, std::ostream* os) { *os << c.tag; }

class InstallPathNamedBySettings : public SilentInstall,
                                   public ::testing::WithParamInterface<NamedFolderCase> {};

std::wstring ShortSpellingOf(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : path;
}

TEST_P(InstallPathNamedBySettings, IsTakenOnlyWhereThePersonCouldInstall) {
  const NamedFolderCase& c = GetParam();
  const std::wstring named = c.folder(sandbox_);
  // The vendor's folder in its own spelling, for planting and for the check afterwards.
  const std::wstring place = FinalFolderPath(named);
  ASSERT_FALSE(place.empty()) << fs::path(named).string();
  // The planted folder goes, with the folders the case made above it.
  std::wstring planted = place;
  for (int level = 0; level < c.madeAbove; ++level) planted = ParentFolderPath(planted);
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() {
      if (!folder.empty()) RemoveTree(folder);
    }
  } cleanup{c.taken ? std::wstring() : planted};
  if (!c.taken) {
    fs::create_directories(place);
    WriteFile(fs::path(place) / "Uninstall.exe", "the vendor's uninstaller");
    WriteFile(fs::path(place) / "Varnholt.exe", "the vendor's program");
  }
  const auto before = c.taken ? std::map<std::wstring, std::string>() : TreeOf(place);
  SetRegisteredInstallPath(named);
  const size_t logBefore = TodaysLog().size();

  const DWORD code = RunSetup(L"/InstallSlience true");
  const std::string log = TodaysLog().substr(logBefore);
  if (c.taken) {
    EXPECT_EQ(0u, code) << log;
    EXPECT_TRUE(fs::is_regular_file(fs::path(place) / "Uninstall.exe"));
    EXPECT_TRUE(SameFolderPath(place, ReadRegText(kProductKey, L"InstallPath")));
    EXPECT_EQ(std::string::npos, log.find("is not one an elevated run installs into")) << log;
    return;
  }
  EXPECT_EQ(2u, code);
  EXPECT_NE(std::string::npos, log.find("is not one an elevated run installs into")) << log;
  EXPECT_NE(std::string::npos, log.find("silent installation refused: ")) << log;
  EXPECT_EQ(before, TreeOf(place)) << "the vendor's folder was changed";
  EXPECT_FALSE(fs::exists(installDir_)) << "the default folder was made";
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_EQ(named, ReadRegText(kProductKey, L"InstallPath"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, InstallPathNamedBySettings,
    ::testing::Values(
        NamedFolderCase{"vendor_under_program_files",
                        [](const fs::path&) {
                          return KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" +
                                 std::to_wstring(GetCurrentProcessId());
                        },
                        false},
        NamedFolderCase{"vendor_under_program_files_x86_in_short_names_and_small_letters",
                        [](const fs::path&) {
                          std::wstring folder = ShortSpellingOf(KnownFolderPath(FOLDERID_ProgramFilesX86)) +
                                                L"\\vhvendor-" + std::to_wstring(GetCurrentProcessId());
                          CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
                          return L"\\\\?\\" + folder;
                        },
                        false},
        NamedFolderCase{"another_persons_profile",
                        [](const fs::path&) {
                          return ParentFolderPath(KnownFolderPath(FOLDERID_Profile)) + L"\\vh-other-" +
                                 std::to_wstring(GetCurrentProcessId()) + L"\\AppData\\Local\\Programs\\Varnholt";
                        },
                        false, 4},
        NamedFolderCase{"a_folder_in_the_persons_profile",
                        [](const fs::path& sandbox) { return (sandbox / "Apps" / "Varnholt").wstring(); }, true}),
    [](const ::testing::TestParamInfo<NamedFolderCase>& info) { return std::string(info.param.tag); });

// The uninstaller judges its folder as it is on disk: an installation's files copied into documents
// (pointed into the sandbox) or into the user's program files folder, and the same run through a
// link to documents, are refused with exit code 2 and everything stays, the person's files too.
TEST_F(SilentInstall, UninstallerRefusesAProtectedFolderAndALinkToOne) {
  const fs::path documents = sandbox_ / "Documents";
  fs::create_directories(documents);
  // Made before this process writes to the registry (see FolderLink).
  FolderLink viaDocuments((SpecialFolder(CSIDL_PROFILE) / ("viaDocs-" + std::to_string(GetCurrentProcessId()))).wstring(),
                          documents.wstring());
  ASSERT_TRUE(viaDocuments.Made());
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  RedirectedShellFolder redirectedDocuments(L"Personal", documents);
  const fs::path userPrograms = UserProgramFiles();
  ASSERT_FALSE(fs::exists(userPrograms / "Varnholt.exe"));
  const std::vector<std::wstring> installed = NamesUnder(installDir_);

  struct Case {
    const char* name;
    fs::path copyInto;  // where the installation's files are copied
    fs::path runFrom;   // the folder whose Uninstall.exe runs
  } cases[] = {
      {"documents", documents, documents},
      {"documents through a link", documents, viaDocuments.Path()},
      {"the user's program files", userPrograms, userPrograms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(c.copyInto);
    for (const std::wstring& name : installed) {
      if (fs::is_directory(installDir_ / name))
        fs::create_directories(c.copyInto / name);
      else
        fs::copy_file(installDir_ / name, c.copyInto / name, fs::copy_options::overwrite_existing);
    }
    WriteFile(c.copyInto / "mydoc.txt", "the person's");
    const std::vector<std::wstring> before = NamesUnder(c.copyInto);
    const size_t refused = CountOf(TodaysLog(), "is not removed: ");
    EXPECT_EQ(2u, RunCommandLine(L"\"" + (c.runFrom / "Uninstall.exe").wstring() + L"\" /S"));
    EXPECT_EQ(refused + 1, CountOf(TodaysLog(), "is not removed: "));
    EXPECT_EQ(before, NamesUnder(c.copyInto));
    ExpectEntries(true);

    // Only what this case copied goes again, deepest first.
    fs::remove(c.copyInto / "mydoc.txt");
    for (auto name = installed.rbegin(); name != installed.rend(); ++name) {
      std::error_code ec;
      if (fs::is_directory(c.copyInto / *name) && !fs::is_empty(c.copyInto / *name, ec)) continue;
      fs::remove(c.copyInto / *name, ec);
    }
  }
}

// The uninstaller removes nothing but an installation: copied into a folder the installation did
// not make, it refuses with exit code 2 and leaves the folder as it was.
TEST_F(SilentInstall, UninstallerOutsideAnInstallationRemovesNothing) {
  const fs::path folder = sandbox_ / "Documents";
  fs::create_directories(folder);
  fs::copy_file(fs::path(L"Z:" + fs::path(VARNHOLT_UNINSTALL_EXE).make_preferred().wstring()),
                folder / "Uninstall.exe");
  WriteFile(folder / "letter.txt", "keep me");
  EXPECT_EQ(2u, RunCommandLine(L"\"" + (folder / "Uninstall.exe").wstring() + L"\" /S"));
  EXPECT_EQ((std::vector<fs::path>{"Uninstall.exe", "letter.txt"}), FilesIn(folder));  // sorted
}

// The switch that makes the uninstaller the launcher's working copy, given without the handles the
// launcher passes (as a person could type it), is refused: exit code 2, nothing removed.
TEST_F(SilentInstall, AWorkingCopySwitchWithoutTheLaunchersHandlesIsRefused) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const std::vector<std::wstring> before = NamesUnder(installDir_);
  for (const wchar_t* handles : {L"", L" 4 8", L" x y"}) {
    SCOPED_TRACE(fs::path(handles).string());
    EXPECT_EQ(2u, RunCommandLine(L"\"" + (installDir_ / "Uninstall.exe").wstring() +
                                     L"\" /S /WorkingCopy" + handles));
    EXPECT_EQ(before, NamesUnder(installDir_));
    ExpectEntries(true);
  }
}

// An uninstall that cannot finish says so (exit code 2, the script's reason in the log) and leaves
// what the next attempt needs: its uninstaller, its script and its record in the folder, and the
// entries, so the entry's command still works.
TEST_F(SilentInstall, FailedUninstallSaysSoAndKeepsItsUninstaller) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  // The script beside the product fails where removing would begin.
  WriteFile(installDir_ / "uninstall.luac", "function QVOSE_BeforeInit() end\n"
                                            "function QVOSE_OnInstall() return false, 'planted refusal' end\n");
  const size_t reasons = CountOf(TodaysLog(), "planted refusal");
  EXPECT_EQ(2u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  EXPECT_EQ(reasons + 2, CountOf(TodaysLog(), "planted refusal"));  // the event's line and the run's
  for (const char* kept : {"Uninstall.exe", "uninstall.luac", "uninstall.files"})
    EXPECT_TRUE(fs::is_regular_file(installDir_ / kept)) << kept;
  EXPECT_TRUE(RegKeyExists(kUninstallKey));
}

// Installing again over an installation, silently: the earlier folder is found, the running
// product and its tool are ended, the files are replaced, and one product folder, one Uninstall
// entry and one set of shortcuts remain.
TEST_F(SilentInstall, InstallingAgainReplacesTheProductInItsFolder) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path strings = installDir_ / "data" / "locale" / "en" / "strings.ini";
  const std::string original = ReadAll(strings);
  ASSERT_FALSE(original.empty());
  WriteFile(strings, "damaged");
  fs::remove(installDir_ / "data" / "readme.txt");
  std::vector<HANDLE> running = StartProductAndTool(installDir_);

  EXPECT_EQ(0u, RunSetup(L"/InstallSlience true"));
  ExpectEnded(running);
  EXPECT_EQ(original, ReadAll(strings));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "data" / "readme.txt"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  EXPECT_EQ(std::vector<fs::path>{"Varnholt"}, FilesIn(sandbox_ / "Programs"));
  EXPECT_EQ(1, UninstallEntriesNamed(L"Varnholt"));
  EXPECT_EQ(std::vector<fs::path>{"Varnholt.lnk"}, FilesIn(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt"));
  EXPECT_EQ(installDir_.wstring(), ReadRegText(kProductKey, L"InstallPath"));
  EXPECT_NE(std::string::npos, TodaysLog().find("before init: upgrade=true, path=" + installDir_.string()));
}

// The installer writes its own uninstaller into every installation: a payload packed with the
// product alone (as this installer's is) still gives an installation that its Uninstall entry's
// command removes.
TEST_F(SilentInstall, PayloadWithoutTheUninstallerStillInstallsAWorkingOne) {
  std::string payload = SetupResource(L"_7Z", L"APP.7Z");
  ASSERT_GT(payload.size(), 2u);
  std::swap(payload[0], payload[1]);  // stored with its first two bytes exchanged
  const fs::path packed = sandbox_ / "packed";
  fs::create_directories(packed);
  ASSERT_EQ(kExtractOk, Extract7zMemoryToDirectory(payload.data(), payload.size(), packed.wstring(), {}));
  ASSERT_TRUE(fs::is_regular_file(packed / "Varnholt.exe"));
  ASSERT_FALSE(fs::exists(packed / "Uninstall.exe")) << "the payload carries an uninstaller";

  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  EXPECT_EQ(0u, RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString")));
  EXPECT_FALSE(fs::exists(installDir_));
  EXPECT_EQ("", ProductTraces());
}

// Installing again ends the product running from the installation's folder, and nothing else: a
// program of the same name in another folder belongs to somebody else.
TEST_F(SilentInstall, AProgramOfTheProductsNameElsewhereSurvivesTheInstallation) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const fs::path elsewhere = sandbox_ / "Elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(installDir_ / "Varnholt.exe", elsewhere / "Varnholt.exe");
  HANDLE other = StartProgram(elsewhere / "Varnholt.exe");
  HANDLE ours = StartProgram(installDir_ / "Varnholt.exe");
  ASSERT_NE(nullptr, other);
  ASSERT_NE(nullptr, ours);
  WaitUntil([&] { return !ProcessesIn(elsewhere).empty() && !ProcessesIn(installDir_).empty(); });
  ASSERT_EQ(1u, ProcessesIn(elsewhere).size()) << "the program elsewhere does not run";
  ASSERT_EQ(1u, ProcessesIn(installDir_).size()) << "the installed product does not run";

  EXPECT_EQ(0u, RunSetup(L"/InstallSlience true"));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ours, kEventBoundMs)) << "the installed product still runs";
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(other, 0))
      << "a program outside the installation was ended";
  TerminateProcess(other, 0);
  WaitForSingleObject(other, 5000);
  CloseHandle(other);
  CloseHandle(ours);
}

// ---- planted libraries ----

// Wine's per-program DLL preferences for "VarnholtSetup.exe" (any copy of that name), set for the
// life of the object. Every case of this program holds the product lock, so no other run sees them.
class WinePreferNative {
 public:
  explicit WinePreferNative(const std::vector<std::wstring>& names) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return;
    const wchar_t value[] = L"native,builtin";
    for (const std::wstring& name : names)
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
  }
  ~WinePreferNative() { RegDeleteTreeW(HKEY_CURRENT_USER, kKey); }

 private:
  static constexpr const wchar_t* kKey =
      L"Software\\Wine\\AppDefaults\\VarnholtSetup.exe\\DllOverrides";
};

std::vector<fs::path> Markers(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".loaded") found.push_back(entry.path().filename());
  return found;
}

// A copy of the installer in a folder where somebody dropped libraries named like system DLLs that
// the program would load: on both roads, none of them is ever loaded. Wine prefers its own builtin
// DLLs, so the run asks it to prefer a DLL found by the search instead, as Windows does. Wine's
// own user32 imports version.dll before any code of a program runs, so that name is left to Wine's
// default (a planted version.dll without its exports makes every process abort in Wine's own
// start-up code); the import-table check (importtable_test.cpp) reads the program's imports
// directly and covers it. The preference itself was seen to work: against an installer without the
// restricted search, the bcrypt, crypt32, secur32 and uxtheme markers appear.
TEST_F(SilentInstall, LibrariesBesideTheInstallerAreNeverLoaded) {
  const fs::path folder = sandbox_ / "downloads";
  fs::create_directories(folder);
  fs::copy_file(SetupExe(), folder / "VarnholtSetup.exe");
  const char* const names[] = {"bcrypt",  "crypt32",  "secur32", "msimg32",  "uxtheme",
                               "dwmapi",  "winmm",    "userenv", "wtsapi32", "comctl32",
                               "dbghelp", "wininet",  "sspicli", "cryptbase", "propsys",
                               // The statistics library the window road loads by full path.
                               "yqstat"};
  std::vector<std::wstring> planted;
  for (const char* name : names) {
    fs::copy_file(PLANTED_MARKER_DLL, folder / (std::string(name) + ".dll"));
    planted.emplace_back(name, name + strlen(name));
  }

  // Without arguments the installer opens its window; it is closed from outside once it shows.
  WinePreferNative preference(planted);
  const std::wstring exe = (folder / "VarnholtSetup.exe").wstring();
  EXPECT_EQ(0u, RunSetupExe(exe, L"/InstallSlience true"));  // the silent road, to the end
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  // The window road: the install window opens (every library it needs is loaded by then) and is
  // closed on its first page, which ends the run as cancelled.
  EXPECT_EQ(4u, RunSetupClosingItsWindow(exe, L""));
  EXPECT_EQ(std::vector<fs::path>{}, Markers(folder));
}

// An installer that starts while an uninstall of the product runs writes nothing until that
// uninstall has ended, and then installs whole: the two never work in the folder at once.
TEST_F(SilentInstall, AnInstallerWaitsForARunningUninstallBeforeItWrites) {
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  fs::create_directories(sandbox_ / "Varnholt");
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en", (sandbox_ / "Varnholt" / "cfg.ini").c_str());
  const fs::path program = installDir_ / "Varnholt.exe";
  // A file the installation writes, changed: the installer's writing shows in it.
  const fs::path strings = installDir_ / "data" / "locale" / "en" / "strings.ini";
  std::ofstream(strings, std::ios::binary) << "stale";
  const size_t logStart = TodaysLog().size();

  // A person's uninstall holds the product from before its question until it ends.
  installdriver::InstallerRun uninstall;
  ASSERT_TRUE(uninstall.Start((installDir_ / "Uninstall.exe").wstring(), L""));
  HWND question = uninstall.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, question) << "no question";

  const std::string waiting = "[InstallFlow] an uninstall of the product runs; waiting for it to end";
  installdriver::InstallerRun setup;
  ASSERT_TRUE(setup.Start(SetupExe(), L"/InstallSlience true"));
  bool waits = false;
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
       !waits && !setup.Exited() && GetTickCount64() < end;) {
    waits = CountOf(TodaysLog().substr(logStart), waiting) > 0;
    if (!waits) setup.Pump(100);
  }
  ASSERT_TRUE(waits) << "the installer did not wait for the uninstall";
  EXPECT_FALSE(setup.Exited());
  EXPECT_EQ("stale", ReadAll(strings)) << "written while the uninstall runs";

  EXPECT_TRUE(uninstall.ClickBoxButton(question, IDYES));
  HWND told = NextBox(uninstall, question);
  ASSERT_NE(nullptr, told);
  EXPECT_EQ(L"Varnholt was uninstalled.", installdriver::InstallerRun::BoxText(told));
  EXPECT_TRUE(uninstall.ClickBoxButton(told, IDOK));
  EXPECT_EQ(0u, uninstall.WaitExit(kEventBoundMs));
  EXPECT_EQ(0u, setup.WaitExit(kEventBoundMs));

  // Removed first, then installed anew: a whole installation with its entries.
  const std::string log = TodaysLog().substr(logStart);
  const size_t removed = log.find("[Uninstall] removed the installation in " + installDir_.string());
  const size_t resumed = log.find("[InstallFlow] the uninstall has ended; installing");
  const size_t unpacked = log.find("[InstallScript] payload: ok=true");
  ASSERT_NE(std::string::npos, removed);
  ASSERT_NE(std::string::npos, resumed);
  ASSERT_NE(std::string::npos, unpacked);
  EXPECT_LT(removed, resumed);
  EXPECT_LT(resumed, unpacked);
  EXPECT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ("greeting=Welcome to Varnholt\r\n", ReadAll(strings));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Uninstall.exe"));
  ExpectEntries(true);
}

}  // namespace

// ---- a failed or killed installation takes itself back ----

namespace {
// The values of an HKCU key as "name=type:bytes" lines, sorted; empty when the key is missing.
std::vector<std::string> RegValuesOf(const wchar_t* key) {
  std::vector<std::string> values;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256, type = 0, size = 4096;
    BYTE data[4096];
    if (RegEnumValueW(opened, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
      break;
    values.push_back(fs::path(name).string() + "=" + std::to_string(type) + ":" +
                     std::string(reinterpret_cast<char*>(data), size));
  }
  RegCloseKey(opened);
  std::sort(values.begin(), values.end());
  return values;
}

// What an installation consists of: every file and folder of its folder with the bytes of each
// file, the product's registry values and the bytes of its start-menu shortcut. (The desktop of the
// test prefix is the host's home folder, which every Wine prefix on the machine shares: its
// shortcut may be another test program's.)
struct InstallationState {
  std::vector<std::pair<std::wstring, std::string>> files;
  std::vector<std::string> registry;
  std::string menuLink;
  bool operator==(const InstallationState& other) const {
    return files == other.files && registry == other.registry && menuLink == other.menuLink;
  }
};

InstallationState StateOf(const fs::path& folder) {
  InstallationState state;
  for (const std::wstring& name : NamesUnder(folder))
    state.files.emplace_back(name, fs::is_directory(folder / name) ? "<dir>" : ReadAll(folder / name));
  for (const wchar_t* key : {kProductKey, kUninstallKey})
    for (const std::string& value : RegValuesOf(key)) state.registry.push_back(value);
  state.menuLink = ReadAll(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk");
  return state;
}

// Names of the files in `state` that differ from `expected` (or are missing or extra).
std::string Differences(const InstallationState& expected, const InstallationState& actual) {
  std::string out;
  std::map<std::wstring, std::string> before(expected.files.begin(), expected.files.end());
  std::map<std::wstring, std::string> after(actual.files.begin(), actual.files.end());
  for (const auto& file : before)
    if (!after.count(file.first) || after[file.first] != file.second)
      out += " changed or missing: " + fs::path(file.first).string();
  for (const auto& file : after)
    if (!before.count(file.first)) out += " new: " + fs::path(file.first).string();
  if (expected.registry != actual.registry) out += " registry differs";
  if (expected.menuLink != actual.menuLink) out += " the start-menu shortcut differs";
  return out;
}

// Makes the installation in `folder` look like an earlier version: every product file holds
// "earlier <name>" and the product's key names version 0.9. The uninstaller, its script and the
// record stay as installed (they must still work).
void MakeItAnEarlierVersion(const fs::path& folder) {
  for (const std::wstring& name : NamesUnder(folder)) {
    const fs::path path = folder / name;
    const std::wstring leaf = path.filename().wstring();
    if (fs::is_directory(path) || leaf == L"Uninstall.exe" || leaf == L"uninstall.luac" ||
        leaf == L"uninstall.files")
      continue;
    WriteFile(path, "earlier " + fs::path(name).string());
  }
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kProductKey, 0, KEY_SET_VALUE, &key));
  const std::wstring version = L"0.9";
  RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version.c_str()),
                 static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace

// An upgrade that fails (a damaged block of the payload after the first block was written, an
// uninstaller that cannot be replaced once the whole payload is in place, or a last step that fails
// after the product has run and written its backup's log) ends as it did before (exit code 2, no
// 3014) and leaves the earlier installation exactly as it was: every file with its earlier bytes,
// the product's log included, no file of the new version, the record, keys, Uninstall entry and
// shortcuts as they were, and nothing kept for the rollback. One case a way of failing.
enum class UpgradeFailure { kDamagedBlock, kUninstallerHeldOpen, kLastStepAfterTheProductRan };

class FailedUpgrade : public SilentInstall, public ::testing::WithParamInterface<UpgradeFailure> {};

TEST_P(FailedUpgrade, LeavesTheEarlierInstallationAsItWas) {
  DesktopShellLock shellLock;
  const UpgradeFailure failure = GetParam();
  std::wstring exe = SetupExe();
  if (failure == UpgradeFailure::kDamagedBlock) {
    std::string payload = SetupResource(L"_7Z", L"APP.7Z");
    ASSERT_GT(payload.size(), 1000u);
    // Three quarters in: inside the payload's last block, before the archive's header.
    for (size_t at = payload.size() * 3 / 4; at < payload.size() * 3 / 4 + 64; ++at) payload[at] ^= 0x5A;
    exe = SetupCopyWithResource(sandbox_ / "damaged", L"_7Z", L"APP.7Z", payload).wstring();
  } else if (failure == UpgradeFailure::kLastStepAfterTheProductRan) {
    const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
    ASSERT_NE(std::string::npos, script.find("QVOSE_BeforeComplete"));
    exe = SetupCopyWithResource(sandbox_ / "laststep", L"LUA", L"INSTSCRIPT.LUAC",
                                script + "\nfunction QVOSE_BeforeComplete() return false end\n")
              .wstring();
  }
  ASSERT_FALSE(exe.empty());
  const bool productRuns = failure == UpgradeFailure::kLastStepAfterTheProductRan;

  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  MakeItAnEarlierVersion(installDir_);
  // The product's log of its earlier runs, which the product adds to when it runs.
  WriteFile(installDir_ / "backup.log", "earlier backup.log");
  const InstallationState before = StateOf(installDir_);
  HANDLE held = INVALID_HANDLE_VALUE;
  if (failure == UpgradeFailure::kUninstallerHeldOpen) {
    held = CreateFileW((installDir_ / "Uninstall.exe").c_str(), GENERIC_READ, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
  }
  HWND listener = CreateListener();
  ASSERT_TRUE(ClaimTheShell(listener));
  const size_t productLaunches = CountOf(TodaysLog(), "launchResult=1");
  g_finishedMessages = 0;
  EXPECT_EQ(2u, RunSetupExe(exe, L"/InstallSlience true /InstallListenWnd " +
                                     std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  EXPECT_EQ(0, g_finishedMessages);
  // The product has written its log before the failure, or not at all.
  EXPECT_EQ(productLaunches + (productRuns ? 1 : 0), CountOf(TodaysLog(), "launchResult=1"));
  const InstallationState after = StateOf(installDir_);
  EXPECT_TRUE(after == before) << Differences(before, after);
  DestroyWindow(listener);
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedUpgrade,
                         ::testing::Values(UpgradeFailure::kDamagedBlock,
                                           UpgradeFailure::kUninstallerHeldOpen,
                                           UpgradeFailure::kLastStepAfterTheProductRan),
                         [](const ::testing::TestParamInfo<UpgradeFailure>& info) {
                           switch (info.param) {
                             case UpgradeFailure::kDamagedBlock: return std::string("damaged_block");
                             case UpgradeFailure::kUninstallerHeldOpen: return std::string("uninstaller_held_open");
                             case UpgradeFailure::kLastStepAfterTheProductRan: break;
                           }
                           return std::string("last_step_fails_after_the_product_ran");
                         });

// A program that acts the moment it hears 3014 finds the run's work in the folder done: no journal
// or "~vh" entry of the run there, and an uninstall it starts then, while the installer still waits
// on its message, goes through with 0 and removes the product. A first installation, then an
// upgrade over it, a few rounds in a row (the run's end and the uninstall's start race).
TEST_F(SilentInstall, AProgramActingOn3014FindsTheRunDoneAndUninstalls) {
  DesktopShellLock shellLock;
  HWND listener = CreateListener();
  ASSERT_NE(nullptr, listener);
  ASSERT_TRUE(ClaimTheShell(listener));
  SetWindowLongPtrW(listener, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ActingListenerProc));
  const std::wstring args = L"/InstallSlience true /InstallListenWnd " +
                            std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t logStart = TodaysLog().size();
    g_actOnFinished = ActOnFinished{installDir_};
    g_finishedMessages = 0;
    ASSERT_EQ(0u, RunSetup(args));
    EXPECT_EQ(1, g_finishedMessages);
    EXPECT_EQ("", g_actOnFinished.leftovers) << "at 3014 of a first installation";
    const std::wstring quiet = ReadRegText(kUninstallKey, L"QuietUninstallString");
    ASSERT_NE(L"<missing>", quiet);

    // The installer's send waits 10 s for the listener: the uninstall has most of that to end while
    // the installer is still there.
    g_actOnFinished = ActOnFinished{installDir_, quiet, 8000};
    EXPECT_EQ(0u, RunSetup(args));
    EXPECT_EQ(2, g_finishedMessages);
    EXPECT_EQ("", g_actOnFinished.leftovers) << "at 3014 of an upgrade";
    ASSERT_NE(nullptr, g_actOnFinished.started) << "the uninstall did not start";
    EXPECT_EQ(0u, ExitCodeWithin(g_actOnFinished.started, kEventBoundMs))
        << LogLinesSince(logStart, "[Uninstall]");
    EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe")) << "the uninstall removed nothing";
    EXPECT_EQ(L"<missing>", ReadRegText(kUninstallKey, L"QuietUninstallString"));
  }
  DestroyWindow(listener);
}

// The count the last commit since `offset` of today's log gave of the kept files and temporaries it
// deleted; -1 when no commit was logged.
long KeptAndTemporariesDeleted(size_t offset) {
  const std::string lines =
      LogLinesSince(offset, " kept file(s) and temporaries of the finished run deleted");
  const size_t mark = lines.rfind("[Rollback] ");
  if (mark == std::string::npos) return -1;
  return std::strtol(lines.c_str() + mark + strlen("[Rollback] "), nullptr, 10);
}

// An upgrade's work in the folder follows what it writes, not what the folder holds: over an
// installation whose record names 300 files more (an earlier version had them), it keeps no copy of
// any of them (as many kept files and temporaries as over the plain installation) and leaves them as
// they were. The product's own log is still kept for a rollback (FailedUpgrade).
TEST_F(SilentInstall, AnUpgradeKeepsNoCopyOfRecordedFilesItDoesNotWrite) {
  DesktopShellLock shellLock;
  HWND listener = CreateListener();
  ASSERT_TRUE(ClaimTheShell(listener));
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  size_t logStart = TodaysLog().size();
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const long plain = KeptAndTemporariesDeleted(logStart);
  ASSERT_GT(plain, 0);

  std::vector<std::wstring> recorded;
  int parentsMade = 0;
  std::string why;
  ASSERT_TRUE(installrecord::ReadRecord(installDir_.wstring(), recorded, parentsMade, why)) << why;
  std::vector<std::wstring> earlier;
  fs::create_directories(installDir_ / "old");
  for (int i = 0; i < 300; ++i) {
    earlier.push_back(L"old\\f" + std::to_wstring(i) + L".dat");
    WriteFile(installDir_ / earlier.back(), "earlier " + std::to_string(i));
  }
  ASSERT_TRUE(installrecord::WriteRecord(installDir_.wstring(), earlier, parentsMade, why)) << why;

  logStart = TodaysLog().size();
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  EXPECT_EQ(plain, KeptAndTemporariesDeleted(logStart));
  int changed = 0;
  for (int i = 0; i < 300; ++i)
    if (ReadAll(installDir_ / earlier[i]) != "earlier " + std::to_string(i)) ++changed;
  EXPECT_EQ(0, changed);
  // The product ran at the end of each of the three runs and added to its log.
  EXPECT_EQ(3u, CountOf(ReadAll(installDir_ / "backup.log"), "--backup-ai-tool-configs"));
  DestroyWindow(listener);
}

// A first installation that fails leaves nothing of it: no folder (not even the ones above it that
// it made), no record, no uninstaller, no keys, entry or shortcuts.
TEST_F(SilentInstall, FailedFirstInstallationLeavesNothing) {
  std::string payload = SetupResource(L"_7Z", L"APP.7Z");
  for (size_t at = payload.size() * 3 / 4; at < payload.size() * 3 / 4 + 64; ++at) payload[at] ^= 0x5A;
  const std::wstring damaged =
      SetupCopyWithResource(sandbox_ / "damaged", L"_7Z", L"APP.7Z", payload).wstring();
  ASSERT_FALSE(damaged.empty());
  fs::remove_all(sandbox_ / "Programs");
  EXPECT_EQ(2u, RunSetupExe(damaged, L"/InstallSlience true"));
  EXPECT_FALSE(fs::exists(sandbox_ / "Programs")) << RollbackLeftovers(sandbox_ / "Programs");
  ExpectEntries(false);
}

// An upgrade killed while it writes (Task Manager, a crash) leaves temporaries, half-replaced and
// kept files and its journal. The next installation puts it right and installs whole; the
// uninstaller of the folder puts it right and then removes the installation. One case a road, so
// that each stays well within its time on a busy machine.
enum class AfterTheKill { kInstallation, kUninstaller };

class KilledUpgrade : public SilentInstall, public ::testing::WithParamInterface<AfterTheKill> {};

TEST_P(KilledUpgrade, IsPutRightByTheNextRun) {
  DesktopShellLock shellLock;
  ASSERT_EQ(0u, RunSetup(L"/InstallSlience true"));
  const InstallationState installed = StateOf(installDir_);
  MakeItAnEarlierVersion(installDir_);
  ASSERT_TRUE(KillInstallationWhileItWrites(SetupExe(), installDir_))
      << "the installation ended before it could be killed";
  ASSERT_NE("", RollbackLeftovers(installDir_));
  if (GetParam() == AfterTheKill::kUninstaller) {
    EXPECT_EQ(0u, RunCommandLine(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\" /S"));
    EXPECT_FALSE(fs::exists(installDir_)) << RollbackLeftovers(installDir_);
    ExpectEntries(false);
  } else {
    EXPECT_EQ(0u, RunSetup(L"/InstallSlience true"));
    EXPECT_EQ("", RollbackLeftovers(installDir_));
    // The same installation as the first one; a shortcut's bytes hold times, so its target is
    // what is compared.
    InstallationState after = StateOf(installDir_);
    after.menuLink = installed.menuLink;
    EXPECT_TRUE(after == installed) << Differences(installed, after);
    const std::wstring product = (installDir_ / "Varnholt.exe").wstring();
    EXPECT_EQ(product, ShortcutTarget(SpecialFolder(CSIDL_PROGRAMS) / "Varnholt" / "Varnholt.lnk"));
  }
}

INSTANTIATE_TEST_SUITE_P(Then, KilledUpgrade,
                         ::testing::Values(AfterTheKill::kInstallation, AfterTheKill::kUninstaller),
                         [](const ::testing::TestParamInfo<AfterTheKill>& info) {
                           return std::string(info.param == AfterTheKill::kInstallation
                                                  ? "an_installation"
                                                  : "the_uninstaller");
                         });

// ---- a volume that fills up while the installation writes ----

namespace {
// A file takes whole pages on a tmpfs volume.
uint64_t PagesOf(uint64_t bytes) { return (bytes + 4095) / 4096 * 4096; }

// What a run takes on the product's volume before its first file: nothing but its marker, an empty
// file (its journal lies outside the product folder).
constexpr uint64_t kJournalRoom = 0;

// What an installation's files take on a tmpfs volume: the product's payload, and the
// uninstaller's script and program, written after it.
struct InstalledBytes {
  uint64_t product = 0;
  uint64_t uninstaller = 0;
};

// Learnt from the installer's own archives, unpacked into `scratch`. Zeros when they cannot be.
InstalledBytes InstalledBytesOf(const fs::path& scratch) {
  InstalledBytes bytes;
  for (const wchar_t* name : {L"APP.7Z", L"UNINSTALL.7Z"}) {
    std::string archive = SetupResource(L"_7Z", name);
    if (archive.size() < 2) return {};
    std::swap(archive[0], archive[1]);  // stored with its first two bytes exchanged
    const fs::path folder = scratch / name;
    fs::create_directories(folder);
    if (Extract7zMemoryToDirectory(archive.data(), archive.size(), folder.wstring(), {}) != kExtractOk)
      return {};
    uint64_t& sum = wcscmp(name, L"APP.7Z") == 0 ? bytes.product : bytes.uninstaller;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) sum += PagesOf(entry.file_size());
  }
  bytes.uninstaller += PagesOf(SetupResource(L"LUA", L"UNINSTSCRIPT.LUAC").size());
  return bytes;
}

// The files of `folder` (by their names there) that the installer's log, from its offset `from` on,
// says could not be written because the disk was full: lines naming the file that end in the
// Win32 error 112.
std::vector<std::string> FilesTheDiskWasFullFor(size_t from, const fs::path& folder) {
  const std::string log = TodaysLog();
  const std::string prefix = folder.string() + "\\";
  const std::string full = ": 112";
  std::vector<std::string> files;
  for (size_t start = std::min(from, log.size()); start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t name = line.find(prefix);
    if (name == std::string::npos || line.size() < full.size() ||
        line.compare(line.size() - full.size(), full.size(), full) != 0)
      continue;
    files.push_back(line.substr(name + prefix.size(),
                                line.size() - full.size() - name - prefix.size()));
  }
  return files;
}

// Runs the installer `exe` silently for a listener and expects it to fail for a full disk: exit
// code 2, no 3014, and the log naming `file` of `folder` as what could not be written (without one:
// files of the product's payload only).
void ExpectFailedForAFullDisk(const fs::path& exe, const fs::path& folder, const char* file) {
  const size_t logFrom = TodaysLog().size();
  HWND listener = CreateListener();
  g_finishedMessages = 0;
  EXPECT_EQ(2u, RunSetupExe(exe.wstring(), L"/InstallSlience true /InstallListenWnd " +
                                               std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
  EXPECT_EQ(0, g_finishedMessages);
  DestroyWindow(listener);
  const std::vector<std::string> full = FilesTheDiskWasFullFor(logFrom, folder);
  if (file != nullptr) {
    EXPECT_EQ(std::vector<std::string>{file}, full);
    return;
  }
  EXPECT_FALSE(full.empty()) << "the run did not fail for a full disk";
  for (const std::string& name : full)
    EXPECT_TRUE(name != "Uninstall.exe" && name != "install.journal") << name;
}

// A copy of the installer that installs into `folder` and declares a need of one page: the
// installer's own check before it writes passes on a volume that cannot hold the installation.
fs::path SetupCopyInstallingInto(const fs::path& copyFolder, const fs::path& folder) {
  return SetupCopyWithGlobals(copyFolder, "global_install_path = [[" + folder.string() +
                                              "]]\nglobal_need_disk_space = \"4096\"\n");
}

// Where a run's writing meets the full volume: at its first file, half-way through the product's
// files, or in the uninstaller it writes after them (an upgrade only).
enum class FillsAt { kTheFirstFile, kTheProductsFiles, kTheUninstaller };

std::string FillsAtName(const ::testing::TestParamInfo<FillsAt>& info) {
  switch (info.param) {
    case FillsAt::kTheFirstFile:
      return "at_the_first_file";
    case FillsAt::kTheProductsFiles:
      return "in_the_products_files";
    case FillsAt::kTheUninstaller:
      break;
  }
  return "in_the_uninstaller";
}
}  // namespace

// An upgrade on a volume that fills up before the new version is all written ends as a failed
// upgrade does: exit code 2, no 3014, and the earlier installation exactly as it was, with nothing
// kept for the rollback left. The volume really fills up, and the log says so (Win32 error 112);
// the rollback, which puts the earlier files back by renaming them, needs no space the volume no
// longer has. One case a moment, so that each stays well within its time on a busy machine.
class UpgradeFillingTheVolume : public SilentInstall,
                                public ::testing::WithParamInterface<FillsAt> {};

TEST_P(UpgradeFillingTheVolume, LeavesTheEarlierInstallationAsItWas) {
  DesktopShellLock shellLock;
  constexpr uint64_t kRoomyKb = 32 * 1024;
  SecondVolume volume(kRoomyKb);
  if (volume.Refused()) GTEST_SKIP() << volume.Why();
  ASSERT_EQ("", volume.Why());
  installDir_ = volume.Root() / "Varnholt";
  const InstalledBytes bytes = InstalledBytesOf(sandbox_ / "unpacked");
  ASSERT_GT(bytes.product, 0u);
  ASSERT_GT(bytes.uninstaller, 0u);
  const fs::path exe = SetupCopyInstallingInto(sandbox_ / "setup", installDir_);
  ASSERT_FALSE(exe.empty());
  uint64_t room = 0;           // free on the volume when the upgrade starts
  const char* file = nullptr;  // the file the disk is full for (null: the product's files)
  switch (GetParam()) {
    case FillsAt::kTheFirstFile:
      room = kJournalRoom + 4096;
      break;
    case FillsAt::kTheProductsFiles:
      room = kJournalRoom + bytes.product / 2;
      break;
    case FillsAt::kTheUninstaller:
      room = kJournalRoom + bytes.product + bytes.uninstaller / 2;
      file = "Uninstall.exe";
      break;
  }
  ASSERT_EQ(0u, RunSetupExe(exe.wstring(), L"/InstallSlience true"));
  MakeItAnEarlierVersion(installDir_);
  // An earlier uninstaller too (a byte past its image), which the upgrade must write again: one
  // that holds the new one's bytes already is left as it is, and needs no room.
  std::ofstream(installDir_ / "Uninstall.exe", std::ios::binary | std::ios::app) << '0';
  const InstallationState before = StateOf(installDir_);
  const uint64_t used = volume.Total() - volume.Free();
  ASSERT_TRUE(volume.Resize(PagesOf(used + room) / 1024));
  ExpectFailedForAFullDisk(exe, installDir_, file);
  const InstallationState after = StateOf(installDir_);
  EXPECT_TRUE(after == before) << Differences(before, after);
}

INSTANTIATE_TEST_SUITE_P(Moments, UpgradeFillingTheVolume,
                         ::testing::Values(FillsAt::kTheFirstFile, FillsAt::kTheProductsFiles,
                                           FillsAt::kTheUninstaller),
                         FillsAtName);

// A first installation on a volume that fills up (at its first file, or half-way through the
// product's files) ends with exit code 2 and leaves nothing: no folder it made, no keys, entry or
// shortcuts, and the volume as empty as before. One case a moment.
class FirstInstallationFillingTheVolume : public SilentInstall,
                                          public ::testing::WithParamInterface<FillsAt> {};

TEST_P(FirstInstallationFillingTheVolume, LeavesNothing) {
  const InstalledBytes bytes = InstalledBytesOf(sandbox_ / "unpacked");
  ASSERT_GT(bytes.product, 0u);
  SecondVolume volume(PagesOf(kJournalRoom + bytes.product) / 1024);
  if (volume.Refused()) GTEST_SKIP() << volume.Why();
  ASSERT_EQ("", volume.Why());
  installDir_ = volume.Root() / "Programs" / "Varnholt";
  const fs::path exe = SetupCopyInstallingInto(sandbox_ / "setup", installDir_);
  ASSERT_FALSE(exe.empty());
  const uint64_t room =
      GetParam() == FillsAt::kTheFirstFile ? 4096 : kJournalRoom + bytes.product / 2;
  ASSERT_TRUE(volume.Resize(PagesOf(room) / 1024));
  ASSERT_EQ(volume.Total(), volume.Free());
  ExpectFailedForAFullDisk(exe, installDir_, nullptr);
  EXPECT_FALSE(fs::exists(volume.Root() / "Programs"))
      << RollbackLeftovers(volume.Root() / "Programs");
  EXPECT_EQ("", ProductTraces());
  EXPECT_EQ(volume.Total(), volume.Free());
}

INSTANTIATE_TEST_SUITE_P(Moments, FirstInstallationFillingTheVolume,
                         ::testing::Values(FillsAt::kTheFirstFile, FillsAt::kTheProductsFiles),
                         FillsAtName);

// The journal keeps room ahead of its last note: a run with more notes than the room it began with,
// whose files then filled the volume to its last page, can still note what it writes last (its
// record, uninstaller and shortcuts, its keys, the finished mark) and complete.
TEST_F(SilentInstall, ARunWhoseFilesFilledTheVolumeStillCompletes) {
  SecondVolume volume(8 * 1024);
  if (volume.Refused()) GTEST_SKIP() << volume.Why();
  ASSERT_EQ("", volume.Why());
  const std::wstring folder = (volume.Root() / "Varnholt").wstring();
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  // The plan of a payload of 3,000 files: twice the room the run began with.
  rollback::ExtractionPlan plan;
  for (int i = 0; i < 3000; ++i)
    plan.newFiles.push_back(folder + L"\\data\\file" + std::to_wstring(i) + L".bin");
  ASSERT_TRUE(rollback::NoteExtraction(plan));
  const std::wstring filler = folder + L"\\filler.bin";
  ASSERT_TRUE(rollback::NoteNewFile(filler));
  HANDLE file = CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const std::string chunk(1 << 20, 'x');
  for (DWORD size = static_cast<DWORD>(chunk.size()); size >= 512; size /= 2) {
    DWORD written = 0;
    while (::WriteFile(file, chunk.data(), size, &written, nullptr) && written == size) {}
  }
  CloseHandle(file);
  ASSERT_LT(volume.Free(), 4096u) << "the volume did not fill";

  // The last notes: more than the page the journal's notes ended in has left.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\last\\file-written-late-" + std::to_wstring(i) + L".txt"))
        << "note " << i << ": " << GetLastError();
  }
  EXPECT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, kProductKey, L"Version"))
      << GetLastError();
  const std::wstring journal = rollback::JournalPathOf(folder);
  EXPECT_TRUE(rollback::Commit(why)) << why;
  EXPECT_FALSE(rollback::Active());
  EXPECT_FALSE(fs::exists(journal));
}
