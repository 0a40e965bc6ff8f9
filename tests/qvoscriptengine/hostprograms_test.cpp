// Host functions for programs, services, resources and the system, driven from Lua chunks against
// real processes (copies of hostdummy.exe), a real service of the Wine prefix, the resources of
// this test program and the file system. Message boxes go through the system seams.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "../eventwait.h"
#include "hostsystem_testutil.h"
#include "kzbaselog.h"
#include "scriptfixture.h"
#include "uniquehandle.h"

using hosttest::Child;
using hosttest::CopyDummy;
using hosttest::Exists;
using hosttest::FreshFolder;
using hosttest::Q;
using qvotest::ScriptState;
using qvotest::TraceCapture;

namespace {

std::wstring Narrow(const std::string& utf8) { return Utf8ToWide(utf8); }

// ---------------------------------------------------------------- Lua_Exec

TEST(HostExec, WaitRunsTheProgramAndReturnsAfterItEnded) {
  std::wstring folder = FreshFolder(L"execwait");
  std::wstring program = CopyDummy(folder, L"waiter.exe");
  std::wstring out = folder + L"\\done.txt";
  ScriptState state;
  // The dummy writes its file only after sleeping, right before it exits.
  EXPECT_EQ("true,0", state.Run("return Lua_Exec(" + Q(program) + ", 'ignored', " +
                                Q(L"touch \"" + out + L"\" 400") + ", true)"));
  EXPECT_TRUE(Exists(out));
  EXPECT_NE(std::wstring::npos, hosttest::ReadWide(out).find(L"400"));
}

// With wait, the program's exit code follows the result, so that a failing program can be told
// from one that succeeded (the dummy ends with 1 for a mode it does not know).
TEST(HostExec, WaitGivesTheExitCodeAfterTheResult) {
  std::wstring program = CopyDummy(FreshFolder(L"execcode"), L"coder.exe");
  ScriptState state;
  EXPECT_EQ("true,0", state.Run("return Lua_Exec(" + Q(program) + ", '', 'sleep 10', true)"));
  EXPECT_EQ("true,1", state.Run("return Lua_Exec(" + Q(program) + ", '', 'no-such-mode', true)"));
  // Without wait nothing is known of the end: the one result stays alone.
  EXPECT_EQ("true", state.Run("return Lua_Exec(" + Q(program) + ", '', 'sleep 10')"));
}

TEST(HostExec, WaitGivesUpAtItsBound) {
  std::wstring folder = FreshFolder(L"execbound");
  std::wstring image = hosttest::UniqueImage(L"bound");
  std::wstring program = CopyDummy(folder, image);
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.execWaitTimeoutMs = 500;
  hosttest::SystemSeamsScope scope(seams);
  TraceCapture trace;
  ScriptState state;
  // The program outlives any wait but the bound's, however slow the machine: the call came back
  // while it still runs.
  EXPECT_EQ("false", state.Run("return Lua_Exec(" + Q(program) + ", '', 'sleep 600000', true)"));
  EXPECT_NE("-1", state.Run("return Lua_GetProcessId(" + Q(image) + ")"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"still runs after 500 ms"));
  // The program keeps running; end it here.
  EXPECT_EQ("true", state.Run("return Lua_KillAllTaskByName(" + Q(image) + ")"));
}

TEST(HostExec, StartsInTheFilesFolderWithEnvironmentExpanded) {
  std::wstring folder = FreshFolder(L"execcwd");
  CopyDummy(folder, L"cwd.exe");
  std::wstring out = folder + L"\\cwd.txt";
  SetEnvironmentVariableW(L"VH_EXEC_FOLDER", folder.c_str());
  ScriptState state;
  EXPECT_EQ("true", state.Run("return Lua_Exec('%VH_EXEC_FOLDER%\\\\cwd.exe', 'open', " +
                              Q(L"cwd \"" + out + L"\"") + ")"));
  // The file is there before its text: the text is waited for.
  ASSERT_TRUE(hosttest::WaitForFile(out, kEventBoundMs)) << "the program did not start";
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
       hosttest::Lower(hosttest::ReadWide(out)) != hosttest::Lower(folder) && GetTickCount64() < end;)
    Sleep(50);
  EXPECT_EQ(hosttest::Lower(folder), hosttest::Lower(hosttest::ReadWide(out)));
}

TEST(HostExec, NonAsciiFolder) {
  std::wstring folder = FreshFolder(L"\u6d4b\u8bd5 caf\u00e9");
  std::wstring program = CopyDummy(folder, L"\u00e9t\u00e9.exe");
  std::wstring out = folder + L"\\\u5b8c\u6210.txt";
  ScriptState state;
  EXPECT_EQ("true,0", state.Run("return Lua_Exec(" + Q(program) + ", '', " +
                                Q(L"touch \"" + out + L"\"") + ", 1)"));
  EXPECT_TRUE(Exists(out));
}

TEST(HostExec, MissingFilesAndVerbs) {
  std::wstring folder = FreshFolder(L"execverbs");
  std::wstring document = folder + L"\\notes.txt";
  hosttest::WriteBytes(document, "text");
  std::wstring missing = folder + L"\\missing.exe";
  std::wstring long300 = folder + L"\\" + std::wstring(300, L'x') + L".exe";
  std::wstring long259 = folder + L"\\" + std::wstring(259 - folder.size() - 5, L'y') + L".exe";
  std::wstring long260 = folder + L"\\" + std::wstring(260 - folder.size() - 5, L'z') + L".exe";
  ASSERT_EQ(259u, long259.size());
  ASSERT_EQ(260u, long260.size());
  struct Case {
    std::string chunk;
    std::string expected;
    const wchar_t* trace;  // expected in the trace, or null for no missing-path trace
  } cases[] = {
      {"return Lua_Exec(" + Q(missing) + ", 'taskbarunpin')", "true", nullptr},
      {"return Lua_Exec(" + Q(missing) + ", 'StartUnpin')", "true", nullptr},
      {"return Lua_Exec(" + Q(missing) + ", 'open')", "false", L"Fun:Lua_Exec, Description:"},
      {"return Lua_Exec(" + Q(missing) + ", 'Taskbarpin')", "false",
       L"missing.exe it's not exists!"},
      // An existing file: a pin verb counts as done whatever the shell answers, another verb does
      // not.
      {"return Lua_Exec(" + Q(document) + ", 'Taskbarpin')", "true", nullptr},
      {"return Lua_Exec(" + Q(document) + ", 'novverbhere')", "false", nullptr},
      {"return Lua_Exec()", "false", L"Fun:Lua_Exec"},
      {"return Lua_Exec({}, 'open')", "false", L"Fun:Lua_Exec"},
      {"return Lua_Exec(123)", "false", L"Description:123 it's not exists!"},
      {"return Lua_Exec('')", "false", L"Fun:Lua_Exec"},
      {"return Lua_Exec('%VH_NO_SUCH_VARIABLE%\\\\x.exe', 'open')", "false",
       L"%VH_NO_SUCH_VARIABLE%\\x.exe it's not exists!"},
      {"return Lua_Exec('Q:\\\\no\\\\root\\\\x.exe', 'open', '', true)", "false",
       L"Q:\\no\\root\\x.exe"},
      {"return Lua_Exec(" + Q(long259) + ", 'open')", "false", L"yyy.exe it's not exists!"},
      {"return Lua_Exec(" + Q(long260) + ", 'open')", "false", L"zzz.exe it's not exists!"},
      {"return Lua_Exec(" + Q(long300) + ", 'open', '', true)", "false",
       L"xxx.exe it's not exists!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    ScriptState state;
    EXPECT_EQ(c.expected, state.Run(c.chunk));
    if (c.trace)
      EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
    else
      EXPECT_EQ(std::wstring::npos, trace.Text().find(L"it's not exists"))
          << WideToUtf8(trace.Text());
  }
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

// Wine has no desktop shell window unless a program claims it. Without one, both ways of starting
// as the desktop user report false and start nothing; once a dummy claims the shell window, the
// program starts with that process's token. One test, so that no other test sees the claimed shell.
// With wait too, an elevated process (every Wine process is one) starts the program only through
// the shell's token, waits for it and gives its exit code; one that is not elevated starts it as its
// own child, with no shell needed.
TEST(HostExec, AsDesktopUserNeedsTheShell) {
  DesktopShellLock shellLock;
  std::wstring folder = FreshFolder(L"execshell");
  std::wstring program = CopyDummy(folder, L"asuser.exe");
  std::wstring out1 = folder + L"\\one.txt";
  std::wstring out2 = folder + L"\\two.txt";
  std::wstring out3 = folder + L"\\three.txt";
  ScriptState state;
  const std::string waitAsUser = "return Lua_Exec(" + Q(program) + ", 'open', " +
                                 Q(L"touch \"" + out3 + L"\"") + ", true, true)";
  if (!GetShellWindow()) {
    {
      qvose::SystemSeams seams = qvose::DefaultSystemSeams();
      seams.runsElevated = +[] { return true; };
      hosttest::SystemSeamsScope scope(seams);
      TraceCapture trace;
      EXPECT_EQ("false", state.Run(waitAsUser));
      EXPECT_FALSE(Exists(out3)) << "started elevated without the desktop shell";
      EXPECT_NE(std::wstring::npos, trace.Text().find(L"could not be started as the desktop user"));
    }
    {
      qvose::SystemSeams seams = qvose::DefaultSystemSeams();
      seams.runsElevated = +[] { return false; };
      hosttest::SystemSeamsScope scope(seams);
      EXPECT_EQ("true,0", state.Run(waitAsUser));
      EXPECT_TRUE(Exists(out3)) << "not elevated, it ran as the process's own child";
      DeleteFileW(out3.c_str());
    }
    EXPECT_EQ("false", state.Run("return Lua_Exec(" + Q(program) + ", 'open', " +
                                 Q(L"touch \"" + out1 + L"\"") + ", false, true)"));
    EXPECT_EQ("false", state.Run("return Lua_ExplorerExec(" + Q(program) + ", " +
                                 Q(L"touch \"" + out2 + L"\"") + ")"));
    EXPECT_EQ("false", state.Run("return Lua_ExplorerExec()"));
    Sleep(500);
    EXPECT_FALSE(Exists(out1));
    EXPECT_FALSE(Exists(out2));
  }

  std::wstring shellClass = L"VhShell" + hosttest::Pid();
  // It lives until the case ends it, however long the case takes.
  Child shell(CopyDummy(folder, L"vhshell.exe"), L"shell " + shellClass + L" 600000");
  ASSERT_TRUE(hosttest::WaitForWindow(shellClass, kEventBoundMs)) << "the dummy shell made no window";
  // It claims the shell right after it made its window, or ends with 5.
  for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
       !GetShellWindow() && !shell.EndsWithin(0) && GetTickCount64() < end;)
    Sleep(20);
  if (!GetShellWindow()) GTEST_SKIP() << "the dummy could not claim the shell window";
  EXPECT_EQ("true", state.Run("return Lua_Exec(" + Q(program) + ", 'open', " +
                              Q(L"touch \"" + out1 + L"\"") + ", false, true)"));
  EXPECT_EQ("true", state.Run("return Lua_ExplorerExec(" + Q(program) + ", " +
                              Q(L"touch \"" + out2 + L"\"") + ")"));
  EXPECT_TRUE(hosttest::WaitForFile(out1, kEventBoundMs)) << "started as the desktop user, it wrote nothing";
  EXPECT_TRUE(hosttest::WaitForFile(out2, kEventBoundMs)) << "started by the shell, it wrote nothing";
  {
    qvose::SystemSeams seams = qvose::DefaultSystemSeams();
    seams.runsElevated = +[] { return true; };
    hosttest::SystemSeamsScope scope(seams);
    // It came back once the program had ended: its file is there without waiting for it.
    EXPECT_EQ("true,0", state.Run(waitAsUser));
    EXPECT_TRUE(Exists(out3));
    // An exit code other than 0 is the program's answer, not a failure to start it.
    EXPECT_EQ("true,1", state.Run("return Lua_Exec(" + Q(program) + ", 'open', 'no-such-mode', true, true)"));
  }
  // The program path is not expanded here.
  SetEnvironmentVariableW(L"VH_SHELL_FOLDER", folder.c_str());
  EXPECT_EQ("false",
            state.Run("return Lua_ExplorerExec('%VH_SHELL_FOLDER%\\\\asuser.exe', 'sleep 1')"));
}

// ---------------------------------------------------------------- Lua_TaskKill

TEST(HostTaskKill, EndsByNameByIdTextAndAnswersTrueForNoProcess) {
  std::wstring folder = FreshFolder(L"taskkill");
  std::wstring image = hosttest::UniqueImage(L"tk");
  std::wstring program = CopyDummy(folder, image);
  ScriptState state;
  {
    Child child(program, L"window VhTkA" + hosttest::Pid());
    ASSERT_TRUE(hosttest::WaitForWindow(L"VhTkA" + hosttest::Pid(), kEventBoundMs));
    EXPECT_EQ("true", state.Run("return Lua_TaskKill(" + Q(hosttest::Lower(image)) + ")"));
    EXPECT_TRUE(child.EndsWithin(0));
  }
  {
    Child child(program, L"stubborn VhTkB" + hosttest::Pid());
    ASSERT_TRUE(hosttest::WaitForWindow(L"VhTkB" + hosttest::Pid(), kEventBoundMs));
    // A numeric text is a process id; a process that ignores the close request is terminated.
    EXPECT_EQ("true", state.Run("return Lua_TaskKill('" + std::to_string(child.Pid()) + "')"));
    EXPECT_TRUE(child.EndsWithin(0));
  }
  EXPECT_EQ("true", state.Run("return Lua_TaskKill(" + Q(hosttest::UniqueImage(L"none")) + ")"));
  EXPECT_EQ("true", state.Run("return Lua_TaskKill('vh-not-running.exe', nil, nil)"));
  // An empty name names no process (not even one whose entry has no name yet).
  EXPECT_EQ("true", state.Run("return Lua_TaskKill('')"));
  EXPECT_EQ("true", state.Run("return Lua_TaskKill()"));
}

TEST(HostTaskKill, PostsToTheWindowClassFirst) {
  std::wstring folder = FreshFolder(L"taskkillwnd");
  std::wstring program = CopyDummy(folder, hosttest::UniqueImage(L"tkw"));
  std::wstring windowClass = L"VhTkW" + hosttest::Pid();
  ScriptState state;
  {
    Child child(program, L"window " + windowClass);
    ASSERT_TRUE(hosttest::WaitForWindow(windowClass, kEventBoundMs));
    // No process of that name: only the close request to the window ends the dummy.
    EXPECT_EQ("true",
              state.Run("return Lua_TaskKill('vh-not-running.exe', " + Q(windowClass) + ")"));
    EXPECT_TRUE(child.EndsWithin(kEventBoundMs));
  }
  {
    Child child(program, L"window " + windowClass);
    ASSERT_TRUE(hosttest::WaitForWindow(windowClass, kEventBoundMs));
    // WM_CLOSE given explicitly (0x10, 0, 0).
    EXPECT_EQ("true", state.Run("return Lua_TaskKill('vh-not-running.exe', " + Q(windowClass) +
                                ", 16, 0, 0)"));
    EXPECT_TRUE(child.EndsWithin(kEventBoundMs));
  }
  {
    Child child(program, L"window " + windowClass);
    ASSERT_TRUE(hosttest::WaitForWindow(windowClass, kEventBoundMs));
    // A message the window ignores leaves it running.
    EXPECT_EQ("true", state.Run("return Lua_TaskKill('vh-not-running.exe', " + Q(windowClass) +
                                ", 0x400)"));
    EXPECT_FALSE(child.EndsWithin(500));
  }
}

// ---------------------------------------------------------------- Lua_SCM

struct ServiceFixture {
  UniqueServiceHandle manager;
  UniqueServiceHandle service;
  std::wstring name;

  ServiceFixture(const std::wstring& serviceName, const std::wstring& program, DWORD stopDelayMs)
      : name(serviceName) {
    manager.reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return;
    std::wstring command =
        L"\"" + program + L"\" service " + name + L" " + std::to_wstring(stopDelayMs);
    service.reset(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                 SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_IGNORE, command.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr));
  }
  ~ServiceFixture() {
    if (!service) return;
    SERVICE_STATUS status = {};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
         QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED &&
         GetTickCount64() < end;)
      Sleep(100);
    DeleteService(service.get());
  }
  DWORD State() {
    SERVICE_STATUS status = {};
    QueryServiceStatus(service.get(), &status);
    return status.dwCurrentState;
  }
};

double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

TEST(HostScm, StartsAndStopsARealService) {
  std::wstring folder = FreshFolder(L"scm");
  std::wstring program = CopyDummy(folder, L"vhservice.exe");
  ServiceFixture fixture(L"VhSvc" + hosttest::Pid(), program, 0);
  ASSERT_TRUE(fixture.service) << GetLastError();
  std::string name = WideToUtf8(fixture.name);
  ScriptState state;
  EXPECT_EQ("true", state.Run("return Lua_SCM('" + name + "', 'START')"));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), fixture.State());
  EXPECT_EQ("true", state.Run("return Lua_SCM('" + name + "', 'start')"));  // already running
  {
    TraceCapture trace;
    EXPECT_EQ("false", state.Run("return Lua_SCM('" + name + "', 'restart')"));
    EXPECT_NE(std::wstring::npos, trace.Text().find(L"Unknow Error in fun:Lua_SCM"));
  }
  EXPECT_EQ("true", state.Run("return Lua_SCM('" + name + "', 'Stop')"));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), fixture.State());
  EXPECT_EQ("true", state.Run("return Lua_SCM('" + name + "', 'stop')"));  // already stopped
}

TEST(HostScm, MissingServiceAndBadArguments) {
  qvotest::ExpectChunks({
      {"return Lua_SCM('VhNoSuchService', 'start')", "true"},
      {"return Lua_SCM('VhNoSuchService')", "true"},
      {"return Lua_SCM()", "false"},  // the empty name is not a service name
      {"return Lua_SCM({}, {})", "false"},
  });
}

// A service that takes long to stop and reports a wait hint of 0: the wait ends at its bound and
// sleeps between queries instead of spinning. The service takes far longer than the bound, so the
// call comes back while it still stops, however late a busy machine lets it look.
TEST(HostScm, WaitIsBoundedAndDoesNotSpin) {
  std::wstring folder = FreshFolder(L"scmslow");
  std::wstring program = CopyDummy(folder, L"vhslow.exe");
  ServiceFixture fixture(L"VhSlow" + hosttest::Pid(), program, 10000);
  ASSERT_TRUE(fixture.service) << GetLastError();
  std::string name = WideToUtf8(fixture.name);
  ScriptState state;
  ASSERT_EQ("true", state.Run("return Lua_SCM('" + name + "', 'start')"));

  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.serviceWaitTimeoutMs = 1500;
  hosttest::SystemSeamsScope scope(seams);
  TraceCapture trace;
  double cpuBefore = ProcessCpuSeconds();
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ("false", state.Run("return Lua_SCM('" + name + "', 'stop')"));
  ULONGLONG elapsed = GetTickCount64() - start;
  double cpu = ProcessCpuSeconds() - cpuBefore;
  EXPECT_GE(elapsed, 1400u);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), fixture.State()) << "the call waited for the stop";
  EXPECT_LT(cpu, 0.5) << "the wait spun";
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"still in state 3 after 1500 ms"))
      << WideToUtf8(trace.Text());
  // A "start" while it is stopping: it settles as stopped, which is not what was asked.
  seams.serviceWaitTimeoutMs = kEventBoundMs;
  qvose::SetSystemSeams(seams);
  EXPECT_EQ("false", state.Run("return Lua_SCM('" + name + "', 'start')"));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), fixture.State());
}

// ---------------------------------------------------------------- Lua_ExtractResource

const char kScriptBytes[] = "-- extracted script\nreturn 42\n";
const char kPayloadBytes[] = "Z7 payload bytes";  // stored with its first two bytes exchanged

TEST(HostExtractResource, WritesResourcesByNameAndId) {
  std::wstring folder = FreshFolder(L"extract");
  std::wstring byName = folder + L"\\byname.lua";
  std::wstring byId = folder + L"\\byid.lua";
  std::wstring byText = folder + L"\\\u811a\u672c caf\u00e9.lua";
  hosttest::WriteBytes(byName,
                       std::string(1000, 'o'));  // a longer file is replaced, not overwritten
  SetEnvironmentVariableW(L"VH_EXTRACT", folder.c_str());
  ScriptState state;
  EXPECT_EQ(
      "true",
      state.Run("return Lua_ExtractResource('LUA', 'HOSTSCRIPT', '%VH_EXTRACT%\\\\byname.lua')"));
  EXPECT_EQ("true", state.Run("return Lua_ExtractResource('lua', 301, " + Q(byId) + ")"));
  EXPECT_EQ("true", state.Run("return Lua_ExtractResource('LUA', '301', " + Q(byText) + ")"));
  for (const std::wstring& path : {byName, byId, byText})
    EXPECT_EQ(kScriptBytes, hosttest::ReadBytes(path));
}

TEST(HostExtractResource, PayloadBytesPutBackOnEveryExtraction) {
  std::wstring folder = FreshFolder(L"extract7z");
  ScriptState state;
  std::string expected = kPayloadBytes;
  std::swap(expected[0], expected[1]);
  for (int i = 0; i < 3; ++i) {
    std::wstring out = folder + L"\\payload" + std::to_wstring(i) + L".7z";
    EXPECT_EQ("true",
              state.Run("return Lua_ExtractResource('_7Z', 'HOSTPAYLOAD', " + Q(out) + ")"));
    EXPECT_EQ(expected, hosttest::ReadBytes(out)) << "extraction " << i;
  }
  // Any other spelling of the type is an ordinary resource: bytes unchanged.
  std::wstring plain = folder + L"\\plain.bin";
  EXPECT_EQ("true",
            state.Run("return Lua_ExtractResource('_7z', 'HOSTPAYLOAD', " + Q(plain) + ")"));
  EXPECT_EQ(kPayloadBytes, hosttest::ReadBytes(plain));
}

TEST(HostExtractResource, Failures) {
  std::wstring folder = FreshFolder(L"extractbad");
  std::wstring long300 = folder + L"\\" + std::wstring(300, L'x') + L".lua";
  struct Case {
    std::string chunk;
    const wchar_t* trace;
  } cases[] = {
      {"return Lua_ExtractResource('LUA', 'NOSUCHRESOURCE', " + Q(folder + L"\\a.lua") + ")",
       L"Fun:Lua_ExtractResource ,LoadResource failed!"},
      {"return Lua_ExtractResource('NOSUCHTYPE', 301, " + Q(folder + L"\\a.lua") + ")",
       L"LoadResource failed!"},
      {"return Lua_ExtractResource()", L"LoadResource failed!"},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT')",
       L"Fun:Lua_ExtractResource ,CreateFileW  failed!"},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(folder + L"\\no\\such\\dir\\a.lua") +
           ")",
       L"CreateFileW "},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT', 'Q:\\\\vh\\\\a.lua')",
       L"CreateFileW Q:\\vh\\a.lua failed!"},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT', '%VH_NO_SUCH_VARIABLE%\\\\a.lua')",
       L"CreateFileW %VH_NO_SUCH_VARIABLE%\\a.lua failed!"},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(long300) + ")", L"CreateFileW"},
      {"return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(folder) + ")", L"CreateFileW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    ScriptState state;
    EXPECT_EQ("false", state.Run(c.chunk));
    EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
  }
  EXPECT_FALSE(Exists(folder + L"\\a.lua"));
}

// A path buffer holds 259 characters and the terminator: one character more is refused before
// anything is created.
TEST(HostExtractResource, PathLengthLimit) {
  std::wstring folder = FreshFolder(L"extractlen");
  std::wstring fits = folder + L"\\" + std::wstring(259 - folder.size() - 5, L'f') + L".lua";
  std::wstring tooLong = folder + L"\\" + std::wstring(260 - folder.size() - 5, L'g') + L".lua";
  ASSERT_EQ(259u, fits.size());
  ASSERT_EQ(260u, tooLong.size());
  ScriptState state;
  EXPECT_EQ("true", state.Run("return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(fits) + ")"));
  EXPECT_EQ(kScriptBytes, hosttest::ReadBytes(fits));
  EXPECT_EQ("false",
            state.Run("return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(tooLong) + ")"));
  EXPECT_FALSE(Exists(tooLong));
}

BOOL ShortWrite(HANDLE file, const void* data, DWORD size, DWORD* written) {
  // The disk takes half of the data, then reports success, as a full volume can.
  return WriteFile(file, data, size / 2, written, nullptr);
}

TEST(HostExtractResource, ShortWriteIsAFailureAndLeavesNoFile) {
  std::wstring folder = FreshFolder(L"extractshort");
  std::wstring out = folder + L"\\short.lua";
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.writeFile = ShortWrite;
  hosttest::SystemSeamsScope scope(seams);
  TraceCapture trace;
  ScriptState state;
  EXPECT_EQ("false", state.Run("return Lua_ExtractResource('LUA', 'HOSTSCRIPT', " + Q(out) + ")"));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Fun:Lua_ExtractResource ,WriteFile " + out + L" failed!"));
  EXPECT_FALSE(Exists(out));
}

// ---------------------------------------------------------------- environment and folders

TEST(HostEnvironment, RegVarByCsidlFeedsLaterExpansion) {
  wchar_t desktop[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
  ScriptState state;
  EXPECT_EQ("true", state.Run("return Lua_RegVarByCSIDL('VH_DESKTOP', 0x10)"));
  EXPECT_EQ(WideToUtf8(desktop) + "\\x.lnk",
            state.Run("return Lua_ExpandEnv('%VH_DESKTOP%\\\\x.lnk')"));
  // The CSIDL may come as numeric text.
  EXPECT_EQ("true", state.Run("return Lua_RegVarByCSIDL('VH_DESKTOP2', '16')"));
  EXPECT_EQ(WideToUtf8(desktop), state.Run("return Lua_ExpandEnv('%VH_DESKTOP2%')"));

  struct Case {
    const char* chunk;
    const wchar_t* trace;
  } failures[] = {
      {"return Lua_RegVarByCSIDL('VH_BAD', 0x7fff)",
       L"SHGetSpecialFolderPathW csidl=32767 failed!"},
      {"return Lua_RegVarByCSIDL('', 0x10)", L"SetEnvironmentVariableW failed!qp err:87"},
      {"return Lua_RegVarByCSIDL('A=B', 0x10)", L"SetEnvironmentVariableW failed!"},
      {"return Lua_RegVarByCSIDL()", L"SetEnvironmentVariableW failed!"},  // CSIDL 0 is the desktop
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.chunk);
    TraceCapture trace;
    EXPECT_EQ("false", state.Run(c.chunk));
    EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
  }
  EXPECT_EQ("%VH_BAD%", state.Run("return Lua_ExpandEnv('%VH_BAD%')"));
}

TEST(HostEnvironment, ExpandEnvReadsTheLastArgument) {
  SetEnvironmentVariableW(L"VH_WORD", L"w\u00f6rd");
  std::string longValue(400, 'L');
  SetEnvironmentVariableW(L"VH_LONG", Narrow(longValue).c_str());
  qvotest::ExpectChunks({
      {"return Lua_ExpandEnv('a%VH_WORD%b')", "aw\xc3\xb6rdb"},
      {"return Lua_ExpandEnv('ignored', '%VH_WORD%')", "w\xc3\xb6rd"},
      {"return Lua_ExpandEnv()", ""},
      {"return Lua_ExpandEnv(nil)", ""},
      {"return Lua_ExpandEnv({})", ""},
      {"return Lua_ExpandEnv(123)", "123"},
      {"return Lua_ExpandEnv('%VH_NOT_SET_ANYWHERE%')", "%VH_NOT_SET_ANYWHERE%"},
      {"return Lua_ExpandEnv('\xe4\xb8\xad%VH_WORD%')", "\xe4\xb8\xadw\xc3\xb6rd"},
  });
  // Longer than a path buffer: the whole text comes back.
  ScriptState state;
  EXPECT_EQ("<" + longValue + ">", state.Run("return Lua_ExpandEnv('<%VH_LONG%>')"));
}

// ---------------------------------------------------------------- version, boxes, log

TEST(HostSystem, VersionAndWow64) {
  // The prefix says Windows 10; a program without a manifest is told 6.2.
  qvotest::ExpectChunks({
      {"return Lua_GetOSVersion()", "6"},
      {"return Lua_GetOSVersion(1, 2, 3)", "6"},
      {"return Lua_IsWow64()", sizeof(void*) == 8 ? "false" : "true"},
  });
}

struct BoxRecord {
  int calls = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text, caption;
  UINT type = 0;
} g_box;

int RecordBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  ++g_box.calls;
  g_box.owner = owner;
  g_box.text = text;
  g_box.caption = caption;
  g_box.type = type;
  return IDRETRY;
}

TEST(HostSystem, MsgBoxReadsItsArgumentsByCount) {
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.messageBox = RecordBox;
  hosttest::SystemSeamsScope scope(seams);
  struct Case {
    const char* chunk;
    const wchar_t* text;
    const wchar_t* caption;
    UINT type;
  } cases[] = {
      {"return Lua_MsgBox('hello')", L"hello", L"", 0},
      {"return Lua_MsgBox('hello', 'title')", L"hello", L"title", 0},
      {"return Lua_MsgBox('\xe5\xae\x89\xe8\xa3\x85', 'caf\xc3\xa9', 0x24)", L"\u5b89\u88c5",
       L"caf\u00e9", 0x24},
      {"return Lua_MsgBox('a', 'b', -1)", L"a", L"b", 0xFFFFFFFFu},
      {"return Lua_MsgBox('a', 'b', 3, 4)", L"", L"", 0},  // four arguments: an empty box
      {"return Lua_MsgBox()", L"", L"", 0},
      {"return Lua_MsgBox({}, 12)", L"", L"12", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    g_box = BoxRecord();
    ScriptState state;
    EXPECT_EQ("4", state.Run(c.chunk));
    EXPECT_EQ(1, g_box.calls);
    EXPECT_EQ(nullptr, g_box.owner);
    EXPECT_EQ(c.text, g_box.text);
    EXPECT_EQ(c.caption, g_box.caption);
    EXPECT_EQ(c.type, g_box.type);
  }
}

TEST(HostSystem, LogoutTracesAndLogsTheTextAsIs) {
  std::wstring folder = FreshFolder(L"logout");
  CKZBaseLog::GetInstance().InitLogger(WideToUtf8(folder + L"\\Install.log"));
  ASSERT_TRUE(CKZBaseLog::GetInstance().GetLogger());
  {
    TraceCapture trace;
    ScriptState state;
    EXPECT_EQ("", state.Run("return Lua_Logout('step %s %d done')"));
    EXPECT_EQ("", state.Run("return Lua_Logout()"));
    // One line per call, the text as given (no line end added), even with format characters in it.
    EXPECT_EQ(L"qp step %s %d doneqp ", trace.Text());
  }
  WIN32_FIND_DATAW found;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\Install*.log").c_str(), &found));
  ASSERT_TRUE(find);
  std::string log = hosttest::ReadBytes(folder + L"\\" + found.cFileName);
  EXPECT_NE(std::string::npos, log.find("Lua_Logout")) << log;
  EXPECT_NE(std::string::npos, log.find("log:step %s %d done")) << log;
}

// ---------------------------------------------------------------- every function, bad input

int RefuseBox(HWND, const wchar_t*, const wchar_t*, UINT) { return 0; }
BOOL RefuseExit(UINT, DWORD) { return FALSE; }
BOOL RefuseTerminate(DWORD, HANDLE, UINT) { return FALSE; }

// Missing, extra and wrong-typed arguments, empty, long, non-ASCII and unexpandable texts: every
// function answers with a result, never a Lua error or a crash. (Numbers are left out where a
// function would take them as a process id.)
TEST(HostBadInput, EveryFunctionAnswersWithoutALuaError) {
  qvose::SystemSeams seams = qvose::DefaultSystemSeams();
  seams.messageBox = RefuseBox;
  seams.exitWindowsEx = RefuseExit;
  seams.terminateProcess = RefuseTerminate;
  seams.execWaitTimeoutMs = 2000;
  seams.serviceWaitTimeoutMs = 2000;
  hosttest::SystemSeamsScope scope(seams);
  const std::string long300 =
      "'" + std::string(100, 'x') + "\xe4\xb8\xad\xc3\xa9" + std::string(200, 'y') + "'";
  const std::string badArguments[] = {
      "",
      "nil",
      "{}",
      "true",
      "function() end",
      "'', ''",
      long300,
      long300 + ", " + long300 + ", " + long300,
      "'%VH_NOT_SET_ANYWHERE%\\\\x'",
      "'Q:\\\\no\\\\root\\\\x', {}, true, 1, 2, 3, 4",
      "{}, {}, {}, {}, {}, {}",
  };
  const char* functions[] = {"Lua_Exec",
                             "Lua_ExplorerExec",
                             "Lua_TaskKill",
                             "Lua_SCM",
                             "Lua_RegVarByCSIDL",
                             "Lua_ExtractResource",
                             "Lua_GetOSVersion",
                             "Lua_Logout",
                             "Lua_MsgBox",
                             "Lua_IsWow64",
                             "Lua_GetProcessId",
                             "Lua_ExitWindows",
                             "Lua_GetModuleFileName",
                             "Lua_GetCommandLineArgv",
                             "Lua_EnablePrivilege",
                             "Lua_GetTempFileName",
                             "Lua_GetTempPath",
                             "Lua_ExpandEnv",
                             "Lua_GetImagePathByPid",
                             "Lua_GetDriverInstallPath",
                             "Lua_KillAllTaskByName",
                             "Lua_KillExplorerByShellTray",
                             "Lua_PathFileExists",
                             "Lua_PathYetAnotherMakeUniqueName",
                             "Lua_ShellExec",
                             "Lua_HttpPost"};
  ScriptState state;
  for (const char* function : functions) {
    ASSERT_EQ("function", state.Run(std::string("return type(") + function + ")")) << function;
    for (const std::string& arguments : badArguments) {
      // No network exists: a text that is not empty would be looked up as a host name.
      if (std::string(function) == "Lua_HttpPost" && arguments.find('\'') != std::string::npos &&
          arguments.compare(0, 6, "'', ''") != 0)
        continue;
      std::string chunk = std::string("return ") + function + "(" + arguments + ")";
      SCOPED_TRACE(chunk);
      std::string result = state.Run(chunk);
      EXPECT_NE(0u, result.find("error:")) << result;
    }
  }
}

}  // namespace
