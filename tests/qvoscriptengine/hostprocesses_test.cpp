// Host functions for processes, paths, the shell and the web, driven from Lua chunks against copies
// of hostdummy.exe, the file system of the Wine prefix and a loopback HTTP server. Shutting Windows
// down and ending the desktop shell go through the system seams.
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <curl/curl.h>

#include "../eventwait.h"
#include "hostsystem_testutil.h"
#include "loopback_http_server.h"
#include "scriptfixture.h"

using hosttest::Child;
using hosttest::CopyDummy;
using hosttest::Exists;
using hosttest::FreshFolder;
using hosttest::Q;
using qvotest::ScriptState;
using qvotest::TraceCapture;

namespace {

// Splits a comma-joined result into a set, so the tests ignore the order in which matches are
// listed and collapse duplicates. For example, "12,34" gives {"12","34"} and "-1" gives {"-1"}. On
// the last piece `comma` is npos, and `substr` clamps `npos - start` to the rest of the string.
std::set<std::string> Split(const std::string& rendered) {
  std::set<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = rendered.find(',', start);
    parts.insert(rendered.substr(start, comma - start));
    // The last piece has already been inserted above, so leaving here loses nothing. An empty
    // string yields {""}.
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// ---------------------------------------------------------------- process lists

TEST(HostProcesses, GetProcessIdListsEveryMatch) {
  // Two children run from the same image, so one name must resolve to two pids.
  std::wstring folder = FreshFolder(L"getpid");
  std::wstring image = hosttest::UniqueImage(L"gp");
  std::wstring program = CopyDummy(folder, image);
  Child first(program, L"sleep 20000");
  Child second(program, L"sleep 20000");
  ASSERT_TRUE(first.Started() && second.Started());
  std::set<std::string> expected = {std::to_string(first.Pid()), std::to_string(second.Pid())};
  // An upper-case copy of the image name, made in place, checks that name matching ignores letter
  // case.
  std::wstring upper = image;
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  ScriptState state;
  EXPECT_EQ(expected, Split(state.Run("return Lua_GetProcessId(" + Q(image) + ")")));
  EXPECT_EQ(expected, Split(state.Run("return Lua_GetProcessId(" + Q(upper) + ")")));
  // The last argument is the name.
  EXPECT_EQ(expected, Split(state.Run("return Lua_GetProcessId('x.exe', " + Q(image) + ")")));
  // Only the last argument counts as the name, so a non-running name in that position gives -1
  // even though the first argument names running copies.
  EXPECT_EQ("-1", state.Run("return Lua_GetProcessId(" + Q(image) + ", 'vh-not-running.exe')"));
  // No argument, an empty string, a table, and a fresh image name with é and a CJK character that
  // no child uses all give the same "-1".
  EXPECT_EQ("-1", state.Run("return Lua_GetProcessId()"));
  EXPECT_EQ("-1", state.Run("return Lua_GetProcessId('')"));
  EXPECT_EQ("-1", state.Run("return Lua_GetProcessId({})"));
  EXPECT_EQ("-1", state.Run("return Lua_GetProcessId(" + Q(hosttest::UniqueImage(L"\u00e9\u4e2d")) +
                            ")"));
}

TEST(HostProcesses, GetImagePathByPid) {
  // The folder name holds a space and a CJK character, so the returned path must survive the round
  // trip through UTF-8.
  std::wstring folder = FreshFolder(L"imagepath \u4e2d");
  std::wstring program = CopyDummy(folder, L"imagepath.exe");
  Child child(program, L"sleep 20000");
  ASSERT_TRUE(child.Started());
  ScriptState state;
  std::string pid = std::to_string(child.Pid());
  // Both paths are lowercased before they are compared, so a difference in letter case alone does
  // not fail the test.
  EXPECT_EQ(WideToUtf8(hosttest::Lower(program)),
            WideToUtf8(hosttest::Lower(
                Utf8ToWide(state.Run("return Lua_GetImagePathByPid(" + pid + ")")))));
  // As with the other host functions, only the last argument is read, and a pid given as a string
  // is accepted.
  EXPECT_EQ(state.Run("return Lua_GetImagePathByPid(" + pid + ")"),
            state.Run("return Lua_GetImagePathByPid(0, '" + pid + "')"));
  // No such process: no result at all.
  EXPECT_EQ("", state.Run("return Lua_GetImagePathByPid(0)"));
  // `select('#')` counts returned values: "0" means the function returned nothing at all, not even
  // a nil, for an unused pid, no argument or a table.
  EXPECT_EQ("0", state.Run("return select('#', Lua_GetImagePathByPid(0x7ffffff0))"));
  EXPECT_EQ("0", state.Run("return select('#', Lua_GetImagePathByPid())"));
  EXPECT_EQ("0", state.Run("return select('#', Lua_GetImagePathByPid({}))"));
}

// ---------------------------------------------------------------- ending processes

TEST(HostProcesses, KillAllTaskByNameEndsEveryProcessOfTheName) {
  std::wstring folder = FreshFolder(L"killall");
  std::wstring image = hosttest::UniqueImage(L"ka");
  std::wstring program = CopyDummy(folder, image);
  Child a(program, L"window VhKaA" + hosttest::Pid());
  Child b(program, L"stubborn VhKaB" + hosttest::Pid());
  Child c(program, L"sleep 20000");
  ASSERT_TRUE(a.Started() && b.Started() && c.Started());
  // Both windows must exist before the kill, so the call meets the children in their window-owning
  // state rather than still starting.
  ASSERT_TRUE(hosttest::WaitForWindow(L"VhKaA" + hosttest::Pid(), 10000));
  ASSERT_TRUE(hosttest::WaitForWindow(L"VhKaB" + hosttest::Pid(), 10000));
  ScriptState state;
  EXPECT_EQ("true", state.Run("return Lua_KillAllTaskByName(" + Q(image) + ")"));
  // A bound of zero means each child must already have ended by the time the call returns.
  EXPECT_TRUE(a.EndsWithin(0));
  EXPECT_TRUE(b.EndsWithin(0));
  EXPECT_TRUE(c.EndsWithin(0));
}

TEST(HostProcesses, KillAllTaskByIdAndNothingToEnd) {
  std::wstring folder = FreshFolder(L"killid");
  std::wstring program = CopyDummy(folder, hosttest::UniqueImage(L"ki"));
  Child child(program, L"sleep 20000");
  ASSERT_TRUE(child.Started());
  ScriptState state;
  // A name made only of digits is taken as a pid, and that single process is ended.
  EXPECT_EQ("true",
            state.Run("return Lua_KillAllTaskByName('" + std::to_string(child.Pid()) + "')"));
  EXPECT_TRUE(child.EndsWithin(0));

  // Each failing input is paired with the trace line it must produce; pid 0 has its own message,
  // while -1, an absent name, no argument and a table share the resolve failure.
  struct Case {
    std::string chunk;
    const wchar_t* trace;
  } cases[] = {
      {"return Lua_KillAllTaskByName(0)", L"Invalid PID (0), returning FALSE\n"},
      {"return Lua_KillAllTaskByName(-1)", L"Failed to resolve PID, returning FALSE\n"},
      {"return Lua_KillAllTaskByName('vh-not-running.exe')",
       L"Failed to resolve PID, returning FALSE\n"},
      {"return Lua_KillAllTaskByName()", L"Failed to resolve PID, returning FALSE\n"},
      {"return Lua_KillAllTaskByName({})", L"Failed to resolve PID, returning FALSE\n"},
  };
  // A new capture is made inside the loop for each case, and each case must return false and leave
  // its expected trace line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    EXPECT_EQ("false", state.Run(c.chunk));
    EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
  }
}

// Runs inside a copy of this test program under a name of its own (see the next test): asking to
// end every process of the installer's own name leaves the installer running. The marker file is
// written only by a copy that lived through the call.
TEST(HostProcesses, KillAllTaskByNameSparesTheCaller) {
  // The variable is set only by the parent test below, so in an ordinary run of the suite this
  // test skips itself.
  wchar_t marker[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"VH_KILL_SELF_MARKER", marker, MAX_PATH))
    GTEST_SKIP() << "runs in a copy";
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ScriptState state;
  TraceCapture trace;
  // `wcsrchr` finds the last backslash and `+1` steps past it, so only the file name of this copy
  // is passed as the name to end.
  std::string result =
      state.Run("return Lua_KillAllTaskByName(" + Q(wcsrchr(self, L'\\') + 1) + ")");
  bool traced = trace.Text().find(L"Failed to resolve PID") != std::wstring::npos;
  // The marker holds the result, plus " traced" when the resolve-failure line was seen. For
  // example, "false traced" is written when the call returned false and logged the failure.
  hosttest::WriteBytes(marker, result + (traced ? " traced" : ""));
}

TEST(HostProcesses, KillAllTaskByNameSparesTheCallerInACopy) {
  // The copy gets a unique image name, so ending every process of that name can only reach the
  // copy itself.
  std::wstring folder = FreshFolder(L"killself");
  std::wstring copy = folder + L"\\" + hosttest::UniqueImage(L"self");
  std::wstring marker = folder + L"\\survived.txt";
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_TRUE(CopyFileW(self, copy.c_str(), FALSE));
  // The variable is set just around starting the child and cleared straight after, so later tests
  // in this process do not see it.
  SetEnvironmentVariableW(L"VH_KILL_SELF_MARKER", marker.c_str());
  // The filter runs only the inner test inside the copy.
  Child child(copy, L"--gtest_filter=HostProcesses.KillAllTaskByNameSparesTheCaller");
  SetEnvironmentVariableW(L"VH_KILL_SELF_MARKER", nullptr);
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.EndsWithin(60000));
  // The marker can only exist if the copy outlived its own call, and its content shows the caller
  // was skipped rather than ended.
  EXPECT_EQ("false traced", hosttest::ReadBytes(marker));
}

// `code` starts at 99, so a recorded exit code of 0 proves the seam really was called with 0.
struct TerminateRecord {
  int calls = 0;
  DWORD pid = 0;
  UINT code = 99;
} g_terminate;

// The seam records the call and reports success without ending anything, so the test process
// survives killing "its own" tray. `pid` is kept only when a process handle came with it.
BOOL RecordTerminate(DWORD pid, HANDLE process, UINT code) {
  ++g_terminate.calls;
  g_terminate.pid = process ? pid : 0;
  g_terminate.code = code;
  return TRUE;
}

// A plain procedure is enough, because the window only has to exist under the tray class name.
LRESULT CALLBACK PlainWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(w, m, wp, lp);
}

TEST(HostProcesses, KillExplorerByShellTrayEndsTheTrayOwner) {
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.terminateProcess = RecordTerminate;
  hosttest::SystemSeamsScope scope(seams);
  ScriptState state;
  // With no real tray window present, the call must report false and never reach the terminate
  // seam.
  if (!FindWindowW(L"Shell_TrayWnd", nullptr)) {
    g_terminate = TerminateRecord();
    EXPECT_EQ("false", state.Run("return Lua_KillExplorerByShellTray()"));
    EXPECT_EQ(0, g_terminate.calls);
  }
  // A tray window of this process: the newest window of the class is the one found.
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = PlainWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"Shell_TrayWnd";
  // Registers the tray class name in this process, so the window created next is owned by the test
  // process.
  RegisterClassW(&windowClass);
  HWND tray = CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_TRUE(tray);
  g_terminate = TerminateRecord();
  // The extra arguments are ignored, and the owner of the newest tray window, this process, is
  // ended with code 0.
  EXPECT_EQ("true", state.Run("return Lua_KillExplorerByShellTray(1, 2)"));
  EXPECT_EQ(1, g_terminate.calls);
  EXPECT_EQ(GetCurrentProcessId(), g_terminate.pid);
  EXPECT_EQ(0u, g_terminate.code);
  DestroyWindow(tray);
}

struct ExitRecord {
  int calls = 0;
  UINT flags = 0;
  DWORD reason = 0;
} g_exit;

// 0x7777 is the only flag value for which this seam reports failure, which lets one case check
// that the seam's result reaches the script.
BOOL RecordExit(UINT flags, DWORD reason) {
  ++g_exit.calls;
  g_exit.flags = flags;
  g_exit.reason = reason;
  return flags != 0x7777;
}

TEST(HostProcesses, ExitWindowsPassesFlagsAndReason) {
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.exitWindowsEx = RecordExit;
  hosttest::SystemSeamsScope scope(seams);
  struct Case {
    const char* chunk;
    const char* expected;
    UINT flags;
    DWORD reason;
  } cases[] = {
      {"return Lua_ExitWindows(2, 0x80020003)", "true", 2, 0x80020003u},
      {"return Lua_ExitWindows('6', '4')", "true", 6, 4},
      {"return Lua_ExitWindows(0x7777, 0)", "false", 0x7777, 0},
      {"return Lua_ExitWindows()", "true", 0, 0},
      {"return Lua_ExitWindows({}, 'x')", "true", 0, 0},
  };
  // Numbers and numeric strings are both accepted, and missing or non-number arguments become 0.
  // In every case exactly one call reaches the seam.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    g_exit = ExitRecord();
    ScriptState state;
    EXPECT_EQ(c.expected, state.Run(c.chunk));
    EXPECT_EQ(1, g_exit.calls);
    EXPECT_EQ(c.flags, g_exit.flags);
    EXPECT_EQ(c.reason, g_exit.reason);
  }
}

// The privilege name and the switch are read from the last two arguments, so a leading extra
// argument is ignored. A name given alone has no switch and gives false.
TEST(HostProcesses, EnablePrivilegeReadsTheLastTwoArguments) {
  qvotest::ExpectChunks({
      {"return Lua_EnablePrivilege('SeShutdownPrivilege', true)", "true"},
      {"return Lua_EnablePrivilege('SeShutdownPrivilege', false)", "true"},
      {"return Lua_EnablePrivilege('ignored', 'SeDebugPrivilege', 1)", "true"},
      {"return Lua_EnablePrivilege('VhNoSuchPrivilege', true)", "false"},
      {"return Lua_EnablePrivilege()", "false"},
      {"return Lua_EnablePrivilege('SeShutdownPrivilege')",
       "false"},  // the name alone is the switch
  });
  // An unknown privilege name must fail at the lookup step and say so in the trace.
  TraceCapture trace;
  ScriptState state;
  state.Run("return Lua_EnablePrivilege('VhNoSuchPrivilege', true)");
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"LookupPrivilegeValue failed!"))
      << WideToUtf8(trace.Text());
}

// ---------------------------------------------------------------- the program and its command line

TEST(HostProcesses, ModuleFileNameOfModuleOrProgram) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  wchar_t kernel[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"kernel32.dll"), kernel, MAX_PATH);
  std::string selfPath = WideToUtf8(self);
  // An unloaded module, an empty name and nil all fall back to the program's own path. 'KERNEL32'
  // finds kernel32.dll because the module lookup adds the .dll extension.
  qvotest::ExpectChunks({
      {"return Lua_GetModuleFileName()", selfPath.c_str()},
      {"return Lua_GetModuleFileName('vh_not_loaded.dll')", selfPath.c_str()},
      {"return Lua_GetModuleFileName('')", selfPath.c_str()},
      {"return Lua_GetModuleFileName(nil)", selfPath.c_str()},
      {"return Lua_GetModuleFileName('KERNEL32')", WideToUtf8(kernel).c_str()},
  });
}

TEST(HostProcesses, GetCommandLineArgvSplitsLikeTheRuntime) {
  ScriptState state;
  ASSERT_EQ("table", state.Run("return type(Lua_GetCommandLineArgv())"));
  // The table length must equal the runtime's `__argc`, so no argument is dropped or split
  // differently.
  EXPECT_EQ(std::to_string(__argc), state.Run("return #Lua_GetCommandLineArgv()"));
  for (int i = 0; i < __argc; ++i) {
    // Lua tables start at 1, so runtime index i is compared with Lua index i+1.
    EXPECT_EQ(__argv[i],
              state.Run("return Lua_GetCommandLineArgv()[" + std::to_string(i + 1) + "]"));
  }
}

// ---------------------------------------------------------------- temporary and program folders

TEST(HostPaths, GetTempFileNameCreatesTheFile) {
  std::wstring folder = FreshFolder(L"tempname");
  std::wstring chinese = FreshFolder(L"\u4e34\u65f6 \u00e0");
  SetEnvironmentVariableW(L"VH_TEMPNAME", folder.c_str());
  ScriptState state;
  // The chunks cover a direct path, a folder given as an environment variable (which is expanded,
  // unlike in Lua_PathFileExists), and a CJK folder with a CJK prefix.
  for (const std::string& chunk :
       {"return Lua_GetTempFileName(" + Q(folder) + ", 'vhp')",
        std::string("return Lua_GetTempFileName('%VH_TEMPNAME%', 'vhp')"),
        "return Lua_GetTempFileName(" + Q(chinese) + ", '\xe4\xb8\xad')"}) {
    SCOPED_TRACE(chunk);
    // The returned path must already exist on disk, lie inside one of the two folders, and end in
    // .tmp in any letter case.
    std::wstring path = Utf8ToWide(state.Run(chunk));
    EXPECT_TRUE(Exists(path)) << WideToUtf8(path);
    EXPECT_TRUE(path.find(folder) == 0 || path.find(chinese) == 0) << WideToUtf8(path);
    EXPECT_EQ(L".tmp", hosttest::Lower(path.substr(path.size() - 4)));
  }
  // A prefix that names a folder below makes the file in that folder, as the system's call does.
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\s").c_str(), nullptr));
  // In the Lua source, 's\\\\p' becomes the three characters s\p. The system call uses at most
  // three prefix characters, so the file lands in folder\s with a name starting with p.
  const std::wstring below =
      Utf8ToWide(state.Run("return Lua_GetTempFileName(" + Q(folder) + ", 's\\\\p')"));
  EXPECT_TRUE(Exists(below)) << WideToUtf8(below);
  EXPECT_EQ(0u, below.find(folder + L"\\s\\p")) << WideToUtf8(below);
  // Each case must yield nil plus a trace. The last case builds a path of exactly 259 characters:
  // for a 40-character folder, that is 40 + 1 + 218 e's = 259.
  struct Case {
    std::string chunk;
  } failures[] = {
      {"return Lua_GetTempFileName(" + Q(folder + L"\\missing") + ", 'vhp')"},
      {"return Lua_GetTempFileName('Q:\\\\no\\\\root', 'vhp')"},
      {"return Lua_GetTempFileName('%VH_NO_SUCH_VARIABLE%', 'vhp')"},
      {"return Lua_GetTempFileName('', 'vhp')"},
      {"return Lua_GetTempFileName()"},
      {"return Lua_GetTempFileName({}, {})"},
      {"return Lua_GetTempFileName(" + Q(folder + L"\\" + std::wstring(300, L'd')) + ", 'vhp')"},
      {"return Lua_GetTempFileName(" +
       Q(folder + L"\\" + std::wstring(259 - folder.size() - 1, L'e')) + ", 'vhp')"},
  };
  // The current directory is read first, so the check below can show that no failing call fell
  // back to it.
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  for (const Case& c : failures) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    EXPECT_EQ("nil", state.Run(c.chunk));
    EXPECT_FALSE(trace.Text().empty());
  }
  // Nothing was created in the current folder.
  WIN32_FIND_DATAW found;
  // A leftover vhp*.tmp here would mean a failing folder was silently replaced by the current
  // directory.
  HANDLE find = FindFirstFileW((std::wstring(current) + L"\\vhp*.tmp").c_str(), &found);
  EXPECT_EQ(INVALID_HANDLE_VALUE, find);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

// The temporary path is expected to be the local application data folder, with no trailing
// backslash and with any arguments ignored.
TEST(HostPaths, GetTempPathIsLocalAppData) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE));
  ScriptState state;
  std::string path = state.Run("return Lua_GetTempPath()");
  EXPECT_EQ(WideToUtf8(local), path);
  EXPECT_NE('\\', path.back());
  EXPECT_EQ(path, state.Run("return Lua_GetTempPath('ignored', 1)"));
}

TEST(HostPaths, GetDriverInstallPathDefaultsToProgramFiles) {
  wchar_t programFiles[MAX_PATH] = {};
  // The expansion keeps the trailing backslash, and the result from the host function must keep it
  // too.
  ExpandEnvironmentStringsW(L"%ProgramFiles%\\", programFiles, MAX_PATH);
  ScriptState state;
  // The prefix has C: and Z: (the Unix root, which has no program folder): the default.
  EXPECT_EQ(WideToUtf8(programFiles), state.Run("return Lua_GetDriverInstallPath()"));
  EXPECT_EQ(WideToUtf8(programFiles), state.Run("return Lua_GetDriverInstallPath(1, {})"));
}

TEST(HostPaths, PathFileExists) {
  std::wstring folder = FreshFolder(L"exists \u00e9\u4e2d");
  std::wstring file = folder + L"\\\u6587\u4ef6 caf\u00e9.txt";
  hosttest::WriteBytes(file, "x");
  SetEnvironmentVariableW(L"VH_EXISTS", folder.c_str());
  ScriptState state;
  // Note the environment-variable case: this function does not expand its argument, so a folder
  // that exists under the variable still reports false.
  struct Case {
    std::string chunk;
    const char* expected;
  } cases[] = {
      {"return Lua_PathFileExists(" + Q(folder) + ")", "true"},
      {"return Lua_PathFileExists(" + Q(file) + ")", "true"},
      {"return Lua_PathFileExists(" + Q(folder + L"\\none.txt") + ")", "false"},
      {"return Lua_PathFileExists('%VH_EXISTS%')", "false"},  // not expanded
      {"return Lua_PathFileExists('Q:\\\\no\\\\root')", "false"},
      {"return Lua_PathFileExists('')", "false"},
      {"return Lua_PathFileExists()", "false"},
      {"return Lua_PathFileExists({})", "false"},
      {"return Lua_PathFileExists(" + Q(folder + L"\\" + std::wstring(300, L'p')) + ")", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, state.Run(c.chunk));
  }
}

TEST(HostPaths, PathYetAnotherMakeUniqueName) {
  std::wstring folder = FreshFolder(L"unique");
  // The name is only a template; the result must be in the same folder and must not exist yet.
  std::wstring fresh = folder + L"\\sha000001.tmp";
  ScriptState state;
  std::string first = state.Run("return Lua_PathYetAnotherMakeUniqueName(" + Q(fresh) + ")");
  ASSERT_FALSE(first.empty());
  EXPECT_FALSE(Exists(Utf8ToWide(first)));
  EXPECT_EQ(0u, first.find(WideToUtf8(folder)));
  // Once the name is taken, another one comes back.
  hosttest::WriteBytes(Utf8ToWide(first), "x");
  // Once the first name exists on disk, the same template must produce a different name that is
  // still free.
  std::string second = state.Run("return Lua_PathYetAnotherMakeUniqueName(" + Q(fresh) + ")");
  EXPECT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_FALSE(Exists(Utf8ToWide(second)));

  // An empty name, no argument and an over-long path all return an empty string and trace the
  // function's name.
  TraceCapture trace;
  EXPECT_EQ("", state.Run("return Lua_PathYetAnotherMakeUniqueName('')"));
  EXPECT_EQ("", state.Run("return Lua_PathYetAnotherMakeUniqueName()"));
  EXPECT_EQ("", state.Run("return Lua_PathYetAnotherMakeUniqueName(" +
                          Q(folder + L"\\" + std::wstring(300, L'u')) + ")"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"Fun:Lua_PathYetAnotherMakeUniqueName"));
}

// ---------------------------------------------------------------- Lua_ShellExec

TEST(HostShell, ShellExecStartsHiddenWithoutWaiting) {
  std::wstring folder = FreshFolder(L"shellexec \u00e9");
  std::wstring program = CopyDummy(folder, L"shellexec.exe");
  std::wstring out = folder + L"\\shell.txt";
  ScriptState state;
  // The program writes its file only once this case lets it go: a call that waited for the
  // program's end would return with the file written (the program gives up waiting after a
  // minute), however fast or slow the machine.
  const std::wstring goName = L"VhShellExecGo" + hosttest::Pid();
  // The event is manual-reset and starts unsignaled. Its name reaches the program through the
  // variable set next.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
  ASSERT_NE(nullptr, go);
  SetEnvironmentVariableW(L"VH_DUMMY_GO", goName.c_str());
  EXPECT_EQ("true", state.Run("return Lua_ShellExec(" + Q(program) + ", " +
                              Q(L"touch \"" + out + L"\"") + ")"));
  SetEnvironmentVariableW(L"VH_DUMMY_GO", nullptr);
  // The file being absent here proves the call returned before the program was allowed to write
  // it.
  EXPECT_FALSE(Exists(out)) << "the call waited for the program";
  SetEvent(go);
  // After the event is signaled, the file must appear within the shared event bound.
  EXPECT_TRUE(hosttest::WaitForFile(out, kEventBoundMs));
  CloseHandle(go);

  // A missing program fails at once, without an error box that would block the script.
  for (const std::string& chunk :
       {std::string("return Lua_ShellExec('Q:\\\\no\\\\root\\\\x.exe', '')"),
        "return Lua_ShellExec(" + Q(folder + L"\\missing.exe") + ", '')",
        std::string("return Lua_ShellExec()"), std::string("return Lua_ShellExec({})")}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ("false", state.Run(chunk));
  }
}

// ---------------------------------------------------------------- Lua_HttpPost

class HostHttp : public ::testing::Test {
 protected:
  // libcurl's global state is set up before each test and released after it, so each HTTP test
  // starts fresh.
  void SetUp() override { ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT)); }
  void TearDown() override { curl_global_cleanup(); }
};

TEST_F(HostHttp, PostsTheBodyUnchanged) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // The body mixes quotes and UTF-8 bytes. It is placed in a Lua long bracket below, so nothing in
  // it needs escaping and it must arrive byte for byte.
  const std::string body =
      "{\"event\":\"install\",\"name\":\"\xe5\xae\x89\xe8\xa3\x85 caf\xc3\xa9\"}";
  TraceCapture trace;
  ScriptState state;
  EXPECT_EQ("true",
            state.Run("return Lua_HttpPost('" + server.Url("/echo") + "', [==[" + body + "]==])"));
  // Without a body argument, the post still goes out, with an empty body.
  EXPECT_EQ("true", state.Run("return Lua_HttpPost('" + server.Url("/echo") + "')"));
  std::vector<LoopbackHttpServer::Request> requests = server.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("POST", requests[0].method);
  EXPECT_EQ(body, requests[0].body);
  EXPECT_EQ("", requests[1].body);
  // Code 0 is libcurl's success code.
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"qp Post Url code: 0"));
}

TEST_F(HostHttp, FailuresAreFalse) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string chunk;
    // Empty, absent and table URLs are rejected before any transfer. Code 22 is libcurl's HTTP
    // error result for the 500 answer, and 7 is its failure to connect to a closed port.
    const wchar_t* trace;  // null: nothing is sent and nothing traced
  } cases[] = {
      {"return Lua_HttpPost('', '{}')", nullptr},
      {"return Lua_HttpPost()", nullptr},
      {"return Lua_HttpPost({}, '{}')", nullptr},
      {"return Lua_HttpPost('" + server.Url("/status/500") + "', '{}')", L"Post Url code: 22"},
      {"return Lua_HttpPost('http://127.0.0.1:" +
           std::to_string(LoopbackHttpServer::FindClosedPort()) + "/x', '{}')",
       L"Post Url code: 7"},
  };
  // Each case gets a new state and a new capture. Cases without a trace must not log any post code
  // at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    ScriptState state;
    EXPECT_EQ("false", state.Run(c.chunk));
    if (c.trace)
      EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
    else
      EXPECT_EQ(std::wstring::npos, trace.Text().find(L"Post Url code"))
          << WideToUtf8(trace.Text());
  }
  // The closed port accepts nothing and the first three cases send nothing, so the server sees
  // exactly one request.
  EXPECT_EQ(1u, server.Requests().size());  // only the /status/500 post reached the server
}

}  // namespace
