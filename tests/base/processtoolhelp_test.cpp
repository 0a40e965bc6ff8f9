// Process and system utilities against helper programs of ours (dummy_process.exe) that the tests
// start and end: closing and terminating, lookup by image name, the single-instance guard, starting
// a program as the shell's user, and ending only the tools folder's own processes.
#include <gtest/gtest.h>

#include <aclapi.h>

#include <chrono>
#include <filesystem>

#include "kzbaselog.h"
#include "qvoprocesstoolhelp.h"
#include "test_support.h"

namespace {
std::vector<std::wstring> g_traces;
void RecordTrace(const wchar_t* text) { g_traces.push_back(text); }

// Captures debugger trace lines for the scope.
struct TraceCapture {
  TraceCapture() {
    g_traces.clear();
    old = kzlog::SetTraceSink(&RecordTrace);
  }
  ~TraceCapture() { kzlog::SetTraceSink(old); }
  bool Contains(const std::wstring& fragment) const {
    for (const std::wstring& line : g_traces)
      if (line.find(fragment) != std::wstring::npos) return true;
    return false;
  }
  kzlog::TraceSink old;
};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

DWORD ExitCodeAfterWait(HANDLE process, DWORD timeoutMs = 5000) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return code;
}
}  // namespace

TEST(ProcessToolHelp, TerminateProcessByPidClosesFirstAndTerminatesOnlyWhenIgnored) {
  {
    TraceCapture traces;
    EXPECT_FALSE(TerminateProcessByPid(0));
    EXPECT_TRUE(traces.Contains(L"Invalid PID (0), returning FALSE\n"));
  }
  // The polite dummy has as long as it needs to close: how fast a busy machine lets it handle the
  // request is not what is tested, only that the request came before any termination. The
  // stubborn one has the usual grace, which it lets run out before it is terminated.
  struct Case {
    const wchar_t* arguments;
    DWORD graceMs;
    DWORD expectedExitCode;  // 7: closed through WM_CLOSE; 0: terminated
    bool expectGraceRunOut;  // the grace period had to run out first
  };
  const Case cases[] = {
      {L" window VarnholtDummyPolite", 120000, 7, false},
      {L" window VarnholtDummyStubborn stubborn", kCloseGraceMs, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    DWORD pid = 0;
    UniqueKernelHandle process = StartProcess(Quoted(DummyProcessPath()) + c.arguments, &pid, true);
    ASSERT_TRUE(process) << "the dummy's window did not come up";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(TerminateProcessByPid(pid, c.graceMs));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ExitCodeAfterWait(process.get()), c.expectedExitCode);
    if (c.expectGraceRunOut) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(c.graceMs - 100));
    }
  }

  // A process id that names no process cannot be opened. (Wine may keep an ended process's id
  // openable for a while, so an id that never existed is used.)
  TraceCapture traces;
  EXPECT_FALSE(TerminateProcessByPid(0xFFFFFFF0));
  EXPECT_TRUE(traces.Contains(L" Failed to open process with PID: 4294967280"));
}

// Windows, and Wine soon, give an ended process's id to a new process. A process that began after
// the look-up that found the id is another one: it gets no close request and is not terminated,
// and the one found counts as ended. The process the look-up saw is closed and ended as usual.
TEST(ProcessToolHelp, TerminateFoundProcessLeavesAProcessThatBeganAfterTheLookUp) {
  const ULONGLONG lookedUp = SystemTimeTicks();
  DWORD pid = 0;
  UniqueKernelHandle process =
      StartProcess(Quoted(DummyProcessPath()) + L" window VarnholtDummyLater", &pid, true);
  ASSERT_TRUE(process) << "the dummy's window did not come up";
  FoundProcess found;
  found.pid = pid;
  found.imageName = L"dummy_process.exe";
  found.lookedUpAt = lookedUp;
  EXPECT_TRUE(TerminateFoundProcess(found));
  EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a process that began after the look-up was ended";

  found.lookedUpAt = SystemTimeTicks();
  EXPECT_TRUE(TerminateFoundProcess(found, 120000));
  EXPECT_EQ(ExitCodeAfterWait(process.get()), 7u) << "it was not closed through its window";
}

TEST(ProcessToolHelp, FindProcessIdByNameIgnoresCase) {
  // A name of its own: other tests run dummy_process.exe at the same time.
  ScratchFolder folder;
  const std::wstring name = L"vh_find_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileW(DummyProcessPath().c_str(), (folder / name).c_str(), FALSE));
  DWORD pid = 0;
  UniqueKernelHandle process = StartProcess(Quoted(folder / name) + L" sleep 20000", &pid, true);
  ASSERT_TRUE(process);
  ProcessSnapshot snapshot;
  ASSERT_TRUE(snapshot.Open());
  std::wstring upper = name;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_EQ(FindProcessIdByName(snapshot, upper.c_str()), pid);
  EXPECT_EQ(FindProcessIdByName(snapshot, L"no_such_program.exe"), kNoProcessId);
  TerminateProcess(process.get(), 0);
  WaitForSingleObject(process.get(), 5000);
}

TEST(ProcessToolHelp, DevicePathToDosPathMapsRemovesOrKeeps) {
  wchar_t target[MAX_PATH] = {};
  ASSERT_NE(QueryDosDeviceW(L"C:", target, MAX_PATH), 0u);
  const std::wstring device = target;
  ASSERT_EQ(std::count(device.begin(), device.end(), L'\\'), 2) << "expected \\Device\\Name form";
  struct Case {
    std::wstring input;
    std::wstring expected;
  };
  const Case cases[] = {
      {device + L"\\x\\y.exe", L"C:\\x\\y.exe"},
      {L"\\Device\\VarnholtNoSuchVolume\\server\\share\\a.exe", L"\\server\\share\\a.exe"},
      {L"\\Device\\x", L"\\Device\\x"},
  };
  ProcessSnapshot snapshot;
  for (const Case& c : cases) {
    std::wstring path = c.input;
    EXPECT_TRUE(DevicePathToDosPath(snapshot, path));
    EXPECT_EQ(path, c.expected);
  }
}

TEST(ProcessToolHelp, ObjectNameAppendsANonZeroNumber) {
  EXPECT_EQ(BuildObjectName(L"Global\\{A043B702}", 12), L"Global\\{A043B702}12");
  EXPECT_EQ(BuildObjectName(L"Global\\{A043B702}", 0), L"Global\\{A043B702}");
  EXPECT_EQ(BuildObjectName(L"Global\\{A043B702}", -4), L"Global\\{A043B702}-4");
}

TEST(ProcessToolHelp, SecondInstanceGetsAHandleAndBringsTheFirstWindowForward) {
  const std::wstring base = L"Local\\VarnholtInstanceTest" + std::to_wstring(GetCurrentProcessId());
  const std::wstring activatedName = base.substr(6) + L"_activated";
  UniqueKernelHandle activated(CreateEventW(nullptr, TRUE, FALSE, activatedName.c_str()));
  SetEnvironmentVariableW(L"VARNHOLT_DUMMY_ACTIVATED", activatedName.c_str());
  DWORD pid = 0;
  UniqueKernelHandle first =
      StartProcess(Quoted(DummyProcessPath()) + L" instance " + base + L" 7", &pid, true);
  SetEnvironmentVariableW(L"VARNHOLT_DUMMY_ACTIVATED", nullptr);
  ASSERT_TRUE(first);
  ASSERT_NE(FindWindowW(L"CDlgInstall", nullptr), nullptr);

  // Put a window of ours in front, then watch for the first instance's next activation.
  HWND mine = CreateWindowExW(0, L"STATIC", L"front", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100,
                              100, nullptr, nullptr, nullptr, nullptr);
  ForceForegroundWindow(mine);
  Sleep(200);
  ResetEvent(activated.get());

  HANDLE second = CheckSingleInstance(base.c_str(), 7);
  ASSERT_NE(second, nullptr);
  CloseHandle(second);
  bool wasActivated = false;
  // Bounded far past the slowest activation seen on a busy machine; it ends at the activation.
  for (int i = 0; i < 3000 && !wasActivated; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    wasActivated = WaitForSingleObject(activated.get(), 20) == WAIT_OBJECT_0;
  }
  EXPECT_TRUE(wasActivated) << "the first instance's window was not brought forward";
  DestroyWindow(mine);

  // Another number is another name: this process is then the first instance.
  EXPECT_EQ(CheckSingleInstance(base.c_str(), 8), nullptr);
  EXPECT_TRUE(TerminateProcessByPid(pid));
}

TEST(ProcessToolHelp, SingleInstanceMutexHasAnExplicitDacl) {
  const std::wstring base = L"Local\\VarnholtDaclTest" + std::to_wstring(GetCurrentProcessId());
  ASSERT_EQ(CheckSingleInstance(base.c_str(), 0), nullptr);
  UniqueKernelHandle mutex(OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, base.c_str()));
  ASSERT_TRUE(mutex);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(dacl, nullptr) << "a NULL DACL lets anyone take over the mutex";
  if (dacl) {
    // Everyone's entry allows waiting and querying only, not WRITE_DAC or ownership.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACCESS_ALLOWED_ACE* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
      SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
      PSID everyone = nullptr;
      AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
      if (EqualSid(&ace->SidStart, everyone)) {
        EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
      }
      FreeSid(everyone);
    }
  }
  LocalFree(descriptor);
}

TEST(ProcessToolHelp, RunAsShellUserNeedsAShellAndReportsTheExitCode) {
  if (GetShellWindow() == nullptr) {
    DWORD code = 12345;
    EXPECT_FALSE(RunAsShellUser(DummyProcessPath().c_str(), L"exit 0", true, &code));
    EXPECT_EQ(code, 12345u);
  }

  DWORD shellPid = 0;
  UniqueKernelHandle shell = StartProcess(Quoted(DummyProcessPath()) + L" shell", &shellPid, true);
  ASSERT_TRUE(shell);
  ASSERT_NE(GetShellWindow(), nullptr);

  DWORD code = 12345;
  EXPECT_FALSE(RunAsShellUser(DummyProcessPath().c_str(), L"exit 1", true, &code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(RunAsShellUser(DummyProcessPath().c_str(), L"exit 0", true, &code));
  EXPECT_EQ(code, 0u);
  // A program that outlives the bound is not waited for any longer: the call comes back while it
  // still runs, however slow the machine (it would run for ten minutes).
  ScratchFolder folder;
  const std::wstring name = L"vh_late_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  ASSERT_TRUE(CopyFileW(DummyProcessPath().c_str(), (folder / name).c_str(), FALSE));
  EXPECT_FALSE(RunAsShellUser((folder / name).c_str(), L"sleep 600000", true, &code, 300));
  EXPECT_EQ(TerminateProcessesInFolder(folder.Path(), {name}, 0), 1) << "it was not running";
  EXPECT_TRUE(TerminateProcessByPid(shellPid));
}

TEST(ProcessToolHelp, CreateDirectoryTreeCreatesMissingLevels) {
  ScratchFolder root;
  EXPECT_TRUE(CreateDirectoryTree((root / L"a\\b\\c").c_str()));
  EXPECT_TRUE(FileExists(root / L"a\\b\\c"));
  EXPECT_TRUE(CreateDirectoryTree((root / L"a\\b\\c").c_str()));  // existing
  WriteBytes(root / L"file", {'x'});
  EXPECT_FALSE(CreateDirectoryTree((root / L"file\\below").c_str()));
  // A file where the folder should be is not a folder that exists already.
  EXPECT_FALSE(CreateDirectoryTree((root / L"file").c_str()));
}

// What a call made is what the caller may take back: parents first, none that were there before.
TEST(ProcessToolHelp, CreateDirectoryTreeNamesTheFoldersItMade) {
  ScratchFolder root;
  ASSERT_TRUE(CreateDirectoryW((root / L"a").c_str(), nullptr));
  std::vector<std::wstring> created;
  EXPECT_TRUE(CreateDirectoryTree((root / L"a\\b\\c\\").c_str(), &created));
  EXPECT_EQ(created, (std::vector<std::wstring>{root / L"a\\b", root / L"a\\b\\c"}));
  created.clear();
  EXPECT_TRUE(CreateDirectoryTree((root / L"a\\b").c_str(), &created));
  EXPECT_TRUE(created.empty());
}

TEST(ProcessToolHelp, ScopeGuardRunsUnlessDismissed) {
  int runs = 0;
  {
    ScopeGuard guard([&runs] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    ScopeGuard guard([&runs] { ++runs; });
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 1);
}

TEST(ProcessToolHelp, EnablePrivilegeReportsUnknownNames) {
  EXPECT_TRUE(EnablePrivilege(L"SeDebugPrivilege", true));
  TraceCapture traces;
  EXPECT_FALSE(EnablePrivilege(L"SeNoSuchPrivilege", true));
  EXPECT_TRUE(traces.Contains(L"LookupPrivilegeValue failed!"));
}

TEST(ProcessToolHelp, WideToAnsiConvertsAndAcceptsNull) {
  EXPECT_EQ(WideToAnsi(nullptr), "");
  EXPECT_EQ(WideToAnsi(L"Tools\\agent.exe"), "Tools\\agent.exe");
}

TEST(ProcessToolHelp, OnlyProcessesInsideTheToolsFolderAreEnded) {
  ScratchFolder root;
  const std::wstring inside = root / L"Tools\\sub\\agent.exe";
  const std::wstring outside = root / L"Other\\agent.exe";
  std::filesystem::create_directories(root / L"Tools\\sub");
  std::filesystem::create_directories(root / L"Other");
  ASSERT_TRUE(CopyFileW(DummyProcessPath().c_str(), inside.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(DummyProcessPath().c_str(), outside.c_str(), FALSE));
  UniqueKernelHandle ours = StartProcess(Quoted(inside) + L" sleep 30000", nullptr, true);
  UniqueKernelHandle theirs = StartProcess(Quoted(outside) + L" sleep 30000", nullptr, true);
  ASSERT_TRUE(ours);
  ASSERT_TRUE(theirs);

  EXPECT_EQ(TerminateProcessesInFolder(root / L"Tools", {L"other.exe", L"AGENT.EXE"}, 10000), 1);
  EXPECT_EQ(ExitCodeAfterWait(ours.get()), 10000u);
  EXPECT_EQ(WaitForSingleObject(theirs.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a same-named process elsewhere was ended";
  TerminateProcess(theirs.get(), 0);
  WaitForSingleObject(theirs.get(), 5000);
}

