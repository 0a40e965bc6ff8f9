// The statistics module against the stand-in library (yqstat_stub.cpp), which the build places in
// statlib\<variant>\yqstat.dll beside this program and, in its full variant, right beside it.
#include "kzstatmodule.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "kzbaselog.h"
#include "stat_http_testutil.h"

using namespace std::chrono_literals;

namespace {
std::mutex g_traceMutex;
std::vector<std::wstring> g_traces;
void CaptureTrace(const wchar_t* text) {
  std::lock_guard<std::mutex> lock(g_traceMutex);
  g_traces.push_back(text);
}

struct Call {
  std::string text;  // export and arguments
  unsigned long thread = 0;
};

class StatModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testutil::OpenLog();
    folder_ = testutil::MakeTempFolder(L"yqstat");
    ASSERT_FALSE(folder_.empty());
    callsPath_ = folder_ + L"calls.txt";
    SetEnvironmentVariableW(L"YQSTAT_STUB_LOG", callsPath_.c_str());
    oldSink_ = kzlog::SetTraceSink(&CaptureTrace);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traces.clear();
  }
  void TearDown() override {
    kzlog::SetTraceSink(oldSink_);
    SetEnvironmentVariableW(L"YQSTAT_STUB_LOG", nullptr);
  }

  static std::wstring Stub(const wchar_t* variant) {
    return GetProgramFolder() + L"statlib\\" + variant + L"\\yqstat.dll";
  }

  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::istringstream lines(testutil::ReadFileBytes(callsPath_));
    std::string line;
    while (std::getline(lines, line)) {
      size_t tid = line.rfind(" tid=");
      calls.push_back({line.substr(0, tid), std::stoul(line.substr(tid + 5))});
    }
    return calls;
  }
  std::vector<std::string> CallTexts() const {
    std::vector<std::string> texts;
    for (const Call& call : Calls()) texts.push_back(call.text);
    return texts;
  }

  // Waits until every report queued so far has been made.
  static void Drain(KZStatModule& module) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ready = done->get_future();
    module.AddTask(std::make_shared<EasyTask0>([done] { done->set_value(); }));
    ASSERT_EQ(std::future_status::ready, ready.wait_for(20s));
  }

  static bool TraceSeen(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return std::find(g_traces.begin(), g_traces.end(), text) != g_traces.end();
  }

  std::wstring folder_;
  std::wstring callsPath_;
  kzlog::TraceSink oldSink_ = nullptr;
};
}  // namespace

TEST_F(StatModuleTest, InitReportsAndShutdownReachTheLibraryInOrderOnTheRightThreads) {
  KZStatModule module(Stub(L"full"));
  EXPECT_TRUE(module.Init(0x1234, 70000, L"3.2", KZStatModule::kDispatchHost, L""));
  EXPECT_TRUE(module.ReportAction(25103, false));
  EXPECT_TRUE(module.ReportAction(25104, true));
  Drain(module);
  module.Shutdown();

  const std::vector<std::string> expected = {
      "stat_appid 52",  // 0x1234: low byte
      "stat_unionid 4464",  // 70000: low 16 bits
      "stat_version_ex 3 2 0 1",
      "stat_dispatch_addr stat.varnholt.com 8700",
      "stat_init",
      "stat_mutilaction ids=25103 count=1 flag=0 sta=1",
      "stat_mutilaction ids=25104 count=1 flag=1 sta=1",
      "stat_offline",
      "stat_close 200",
  };
  std::vector<Call> calls = Calls();
  ASSERT_EQ(expected, CallTexts());
  const unsigned long mainThread = GetCurrentThreadId();
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].text);
    const bool onWorker = calls[i].text.rfind("stat_mutilaction", 0) == 0;
    if (onWorker) {
      EXPECT_NE(mainThread, calls[i].thread);
    } else {
      EXPECT_EQ(mainThread, calls[i].thread);
    }
  }
  EXPECT_TRUE(TraceSeen(L"KZStatModule: Version info: 3.2.0.1\n"));
}

TEST_F(StatModuleTest, VersionComesFromTheTextOrTheProgramFile) {
  struct Case {
    const wchar_t* version;
    const char* call;
    const wchar_t* trace;
  };
  const Case cases[] = {
      {L"3.2", "stat_version_ex 3 2 0 1", L"KZStatModule: Version info: 3.2.0.1\n"},
      {L"1.2.3.4", "stat_version_ex 1 2 3 4", L"KZStatModule: Version info: 1.2.3.4\n"},
      {L"7", "stat_version_ex 7 0 0 1", L"KZStatModule: Version info: 7.0.0.1\n"},
      {L"5.x.9.9", "stat_version_ex 5 0 0 1", L"KZStatModule: Version info: 5.0.0.1\n"},
      {L"abc", "stat_version_ex 1 0 0 1", L"KZStatModule: Version info: 1.0.0.1\n"},
      // The library gets the numbers as given; the trace line cuts each to 16 bits.
      {L"70000.1.2.3", "stat_version_ex 70000 1 2 3", L"KZStatModule: Version info: 4464.1.2.3\n"},
      // Empty: this test program carries no version record, so the defaults stand.
      {L"", "stat_version_ex 1 0 0 1", L"KZStatModule: Version info: 1.0.0.1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testutil::ReadFileBytes(callsPath_));
    DeleteFileW(callsPath_.c_str());
    KZStatModule module(Stub(L"full"));
    module.Init(1, 1, c.version, L"h", L"");
    module.Shutdown();
    std::vector<std::string> calls = CallTexts();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), c.call));
    EXPECT_TRUE(TraceSeen(c.trace));
  }
}

TEST(StatModuleVersion, GetModuleFileVersionReadsTheFixedRecord) {
  VS_FIXEDFILEINFO info{};
  ASSERT_TRUE(GetModuleFileVersion(GetModuleHandleW(L"kernel32.dll"), &info));
  EXPECT_EQ(0xFEEF04BDu, info.dwSignature);
  EXPECT_NE(0u, info.dwFileVersionMS);
  EXPECT_FALSE(GetModuleFileVersion(nullptr, &info)) << "the test program has no version record";
}

TEST_F(StatModuleTest, AnUnusableLibraryLeavesTheModuleInertWithOneLogLine) {
  CreateDirectoryW((folder_ + L"garbage").c_str(), nullptr);
  ASSERT_TRUE(testutil::WriteFileBytes(folder_ + L"garbage\\yqstat.dll", "MZ this is not a library"));
  struct Case {
    const char* name;
    std::wstring path;
  };
  const Case cases[] = {
      {"missing file", folder_ + L"absent\\yqstat.dll"},
      {"not a library", folder_ + L"garbage\\yqstat.dll"},
      // The working folder holds a real yqstat.dll: a relative name must not reach it through the
      // DLL search path.
      {"relative name", L"yqstat.dll"},
      {"no path", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = testutil::CountInLog("[Stat] statistics library not loaded");
    KZStatModule module(c.path);
    EXPECT_FALSE(module.Init(0x1234, 70000, L"", KZStatModule::kDispatchHost, L""));
    EXPECT_TRUE(module.ReportAction(25103, false));
    Drain(module);
    module.Shutdown();
    EXPECT_EQ(1, testutil::CountInLog("[Stat] statistics library not loaded") - before);
    EXPECT_TRUE(CallTexts().empty());
  }
}

TEST_F(StatModuleTest, MissingExportsSkipExactlyTheirCalls) {
  KZStatModule module(Stub(L"partial"));
  EXPECT_FALSE(module.Init(0x1234, 70000, L"3.2", KZStatModule::kDispatchHost, L""))
      << "stat_init's answer (0) is Init's result";
  EXPECT_TRUE(module.ReportAction(25105, false));
  Drain(module);
  module.Shutdown();
  const std::vector<std::string> expected = {"stat_appid 52", "stat_init", "stat_close 200"};
  EXPECT_EQ(expected, CallTexts());
  std::string log = testutil::ReadLog();
  EXPECT_NE(std::string::npos, log.find("lacks exports: stat_proxy, stat_dispatch_addr")) << log;
  EXPECT_NE(std::string::npos, log.find("stat_mutilaction")) << log;
}

TEST_F(StatModuleTest, WrongExportNamesResolveNothingAndAreNeverCalled) {
  KZStatModule module(Stub(L"wrongnames"));
  EXPECT_FALSE(module.Init(0x1234, 70000, L"", KZStatModule::kDispatchHost, L""));
  module.ReportAction(25103, false);
  Drain(module);
  module.Shutdown();
  EXPECT_TRUE(CallTexts().empty());
  EXPECT_EQ(1, testutil::CountInLog("lacks exports: stat_init, stat_proxy"));
}

TEST_F(StatModuleTest, ReportsQueuedAfterShutdownAreNeverMade) {
  KZStatModule module(Stub(L"full"));
  ASSERT_TRUE(module.Init(1, 2, L"1.0.0.1", L"h", L""));
  module.Shutdown();
  EXPECT_TRUE(module.ReportAction(25106, false));
  Sleep(200);
  for (const std::string& call : CallTexts()) EXPECT_EQ(std::string::npos, call.find("stat_mutilaction")) << call;
  EXPECT_TRUE(module.IsStopped());
}

TEST_F(StatModuleTest, ActionTrailIsWrittenOnlyWhenItsFileExists) {
  const std::wstring trail = folder_ + L"actions.txt";
  KZStatModule module(Stub(L"full"));
  module.SetActionLogPath(trail);
  ASSERT_TRUE(module.Init(1, 2, L"1.0.0.1", L"h", L""));
  module.ReportAction(25103, false);
  Drain(module);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(trail.c_str())) << "the trail is never created";
  ASSERT_TRUE(testutil::WriteFileBytes(trail, ""));
  module.ReportAction(25104, false);
  module.ReportAction(25105, true);
  Drain(module);
  module.Shutdown();
  EXPECT_EQ("25104,\n25105,\n", testutil::ReadFileBytes(trail));
}

TEST_F(StatModuleTest, TheSingletonIsSharedAndLoadsTheLibraryBesideTheProgram) {
  std::vector<std::future<std::shared_ptr<KZStatModule>>> gets;
  for (int i = 0; i < 4; ++i) gets.push_back(std::async(std::launch::async, [] { return KZStatModule::GetInstance(); }));
  std::shared_ptr<KZStatModule> module = KZStatModule::GetInstance();
  for (auto& get : gets) EXPECT_EQ(module.get(), get.get().get());

  EXPECT_TRUE(module->Init(29400, 29400, L"", KZStatModule::kDispatchHost, L""));
  module->ReportAction(25103, false);
  Drain(*module);
  module->Shutdown();
  const std::vector<std::string> expected = {
      "stat_appid 216",     "stat_unionid 29400",
      "stat_version_ex 1 0 0 1", "stat_dispatch_addr stat.varnholt.com 8700",
      "stat_init",          "stat_mutilaction ids=25103 count=1 flag=0 sta=1",
      "stat_offline",       "stat_close 200",
  };
  EXPECT_EQ(expected, CallTexts());
}
