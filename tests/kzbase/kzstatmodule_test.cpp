// The statistics module against the stand-in library (yqstat_stub.cpp), which the build places in
// statlib\<variant>\yqstat.dll beside this program and, in its full variant, right beside it, each
// with its SHA-256 in "yqstat.dll.sha256": the tests accept those digests, as a maker's build
// accepts the digests of its releases.
#include "kzstatmodule.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "filedigest.h"
#include "kzbaselog.h"
#include "stat_http_testutil.h"
#include "strconv.h"

using namespace std::chrono_literals;

namespace {
// Holds the trace lines captured during a test. It is guarded by g_traceMutex because CaptureTrace
// and TraceSeen may run on different threads.
std::mutex g_traceMutex;
std::vector<std::wstring> g_traces;
// Installed as the trace sink in SetUp. It copies each line into a std::wstring so the text
// outlives the caller's buffer.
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
    // Saved so TearDown can restore the list for the tests that follow.
    oldDigests_ = AcceptedStatLibraryDigests();
    std::vector<std::string> stubs;
    for (const std::wstring& stub : {Stub(L"full"), Stub(L"partial"), Stub(L"wrongnames"),
                                     GetProgramFolder() + L"yqstat.dll"})
      stubs.push_back(DigestOf(stub));
    SetAcceptedStatLibraryDigests(stubs);
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_traces.clear();
  }
  void TearDown() override {
    SetAcceptedStatLibraryDigests(oldDigests_);
    kzlog::SetTraceSink(oldSink_);
    SetEnvironmentVariableW(L"YQSTAT_STUB_LOG", nullptr);
  }

  // The digest the build wrote beside a stand-in library.
  static std::string DigestOf(const std::wstring& library) {
    // The .sha256 file holds the 64 hex characters of the digest. Any other size fails the current
    // test, but the text is still returned.
    std::string digest = testutil::ReadFileBytes(library + L".sha256");
    EXPECT_EQ(64u, digest.size()) << WideToUtf8(library);
    return digest;
  }

  // For example, Stub(L"full") gives the program folder followed by statlib\full\yqstat.dll.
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
    // The promise is shared so that it outlives this frame if the wait times out. The task only
    // fulfils it when the module's worker reaches the task.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ready = done->get_future();
    module.AddTask(std::make_shared<EasyTask0>([done] { done->set_value(); }));
    // The wait is bounded, so a worker that never reaches the task fails the test instead of
    // hanging it.
    ASSERT_EQ(std::future_status::ready, ready.wait_for(20s));
  }

  // Matches a whole captured line exactly, including its trailing newline.
  static bool TraceSeen(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    return std::find(g_traces.begin(), g_traces.end(), text) != g_traces.end();
  }

  testutil::Watchdog watchdog_{120s};
  std::wstring folder_;
  std::wstring callsPath_;
  kzlog::TraceSink oldSink_ = nullptr;
  std::vector<std::string> oldDigests_;
};
}  // namespace

TEST_F(StatModuleTest, InitReportsAndShutdownReachTheLibraryInOrderOnTheRightThreads) {
  KZStatModule module(Stub(L"full"));
  EXPECT_TRUE(module.Init(0x1234, 70000, L"3.2", KZStatModule::kDispatchHost, L""));
  EXPECT_TRUE(module.ReportAction(25103, false));
  EXPECT_TRUE(module.ReportAction(25104, true));
  Drain(module);
  module.Shutdown();

  // The setup exports come in this order before stat_init. Reports follow in the order they were
  // queued, and Shutdown adds stat_offline and then stat_close. A version of "3.2" is filled out
  // with 0 and 1 for its missing parts.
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
    // Only report calls run on the module's worker. Every setup and shutdown call happens on the
    // thread that called Init or Shutdown, which here is the test thread.
    const bool onWorker = calls[i].text.rfind("stat_mutilaction", 0) == 0;
    if (onWorker) {
      EXPECT_NE(mainThread, calls[i].thread);
    } else {
      EXPECT_EQ(mainThread, calls[i].thread);
    }
  }
  EXPECT_TRUE(TraceSeen(L"KZStatModule: Version info: 3.2.0.1\n"));
}

TEST_F(StatModuleTest, AReportQueuedBeforeInitIsMadeOnceTheLibraryIsReady) {
  KZStatModule module(Stub(L"full"));
  // This report is queued before Init. It must wait rather than be dropped or made before
  // stat_init.
  EXPECT_TRUE(module.ReportAction(25103, false));
  SetEnvironmentVariableW(L"YQSTAT_STUB_SLOW_APPID", L"300");  // Init stays busy in the library
  EXPECT_TRUE(module.Init(1, 2, L"1.2.3.4", L"h", L""));
  // Cleared right after Init so later tests in this program start without it.
  SetEnvironmentVariableW(L"YQSTAT_STUB_SLOW_APPID", nullptr);
  Drain(module);
  module.Shutdown();
  // The report queued first still lands after stat_init. Host "h" is paired with the same port as
  // the default host.
  const std::vector<std::string> expected = {
      "stat_appid 1", "stat_unionid 2", "stat_version_ex 1 2 3 4", "stat_dispatch_addr h 8700", "stat_init",
      "stat_mutilaction ids=25103 count=1 flag=0 sta=1", "stat_offline", "stat_close 200",
  };
  EXPECT_EQ(expected, CallTexts());
}

TEST_F(StatModuleTest, VersionComesFromTheTextOrTheProgramFile) {
  struct Case {
    const wchar_t* version;
    const char* call;
    const wchar_t* trace;
  };
  // Missing parts take 0 for minor and build and 1 for the last part. A part that does not parse
  // as a number ends parsing, so it and the later parts keep those defaults; for example,
  // "5.x.9.9" gives 5 0 0 1. An unparseable major part gives 1.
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
    SCOPED_TRACE(WideToUtf8(c.version));
    // The call log is removed for each case, so each search sees only that case's calls.
    DeleteFileW(callsPath_.c_str());
    KZStatModule module(Stub(L"full"));
    // Init's result is not checked here; only the version it passes on matters.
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
  // Every fixed version record starts with this signature, so matching it shows that the record
  // was located.
  EXPECT_EQ(0xFEEF04BDu, info.dwSignature);
  EXPECT_NE(0u, info.dwFileVersionMS);
  EXPECT_FALSE(GetModuleFileVersion(nullptr, &info)) << "the test program has no version record";
}

TEST_F(StatModuleTest, AnUnusableLibraryLeavesTheModuleInertWithOneLogLine) {
  // The file starts with an executable header's first two letters yet is no library, so the load
  // fails only after the file is found.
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
    // The log is shared across tests, so each case counts only the lines added since it began.
    const int before = testutil::CountInLog("[Stat] statistics library not loaded");
    KZStatModule module(c.path);
    // Init fails, but the module stays usable: ReportAction still accepts the report and Drain
    // still completes, so the worker runs without a library.
    EXPECT_FALSE(module.Init(0x1234, 70000, L"", KZStatModule::kDispatchHost, L""));
    EXPECT_TRUE(module.ReportAction(25103, false));
    Drain(module);
    module.Shutdown();
    // Exactly one log line is written per module, however many calls are made on it.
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
  // The log names the missing exports. The second check only requires stat_mutilaction to appear
  // somewhere in the log.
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
  // The count here is absolute rather than a difference, so it relies on no earlier test in this
  // program having logged the same text.
  EXPECT_EQ(1, testutil::CountInLog("lacks exports: stat_init, stat_proxy"));
}

TEST_F(StatModuleTest, ReportsQueuedAfterShutdownAreNeverMade) {
  KZStatModule module(Stub(L"full"));
  ASSERT_TRUE(module.Init(1, 2, L"1.0.0.1", L"h", L""));
  module.Shutdown();
  // After Shutdown a report is still accepted (true), but it must never reach the library.
  EXPECT_TRUE(module.ReportAction(25106, false));
  // Gives any worker that had taken the report time to make the call, so an absent line is
  // meaningful.
  Sleep(200);
  for (const std::string& call : CallTexts()) EXPECT_EQ(std::string::npos, call.find("stat_mutilaction")) << call;
  EXPECT_TRUE(module.IsStopped());
}

TEST_F(StatModuleTest, ActionTrailIsWrittenOnlyWhenItsFileExists) {
  const std::wstring trail = folder_ + L"actions.txt";
  KZStatModule module(Stub(L"full"));
  // The path is set before Init. The module never creates this file and appends to it only while
  // it exists.
  module.SetActionLogPath(trail);
  ASSERT_TRUE(module.Init(1, 2, L"1.0.0.1", L"h", L""));
  module.ReportAction(25103, false);
  Drain(module);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(trail.c_str())) << "the trail is never created";
  // From here on each report appends its id and a comma on a line of its own. The flag passed with
  // 25105 does not appear in the trail.
  ASSERT_TRUE(testutil::WriteFileBytes(trail, ""));
  module.ReportAction(25104, false);
  module.ReportAction(25105, true);
  Drain(module);
  module.Shutdown();
  EXPECT_EQ("25104,\n25105,\n", testutil::ReadFileBytes(trail));
}

TEST_F(StatModuleTest, TheSingletonIsSharedAndLoadsTheLibraryBesideTheProgram) {
  std::vector<std::future<std::shared_ptr<KZStatModule>>> gets;
  // Four threads and the test thread race on first access, and all of them must receive the same
  // object.
  for (int i = 0; i < 4; ++i) gets.push_back(std::async(std::launch::async, [] { return KZStatModule::GetInstance(); }));
  std::shared_ptr<KZStatModule> module = KZStatModule::GetInstance();
  for (auto& get : gets) EXPECT_EQ(module.get(), get.get().get());

  // The singleton loads the yqstat.dll beside the program, whose digest SetUp accepted. With an
  // empty version, the test program's missing version record leaves 1.0.0.1.
  EXPECT_TRUE(module->Init(29400, 29400, L"", KZStatModule::kDispatchHost, L""));
  module->ReportAction(25103, false);
  Drain(*module);
  module->Shutdown();
  // 29400 is 0x72D8, so its low byte gives appid 216. It fits unionid's 16 bits, so that value
  // passes unchanged.
  const std::vector<std::string> expected = {
      "stat_appid 216",     "stat_unionid 29400",
      "stat_version_ex 1 0 0 1", "stat_dispatch_addr stat.varnholt.com 8700",
      "stat_init",          "stat_mutilaction ids=25103 count=1 flag=0 sta=1",
      "stat_offline",       "stat_close 200",
  };
  EXPECT_EQ(expected, CallTexts());
}

// A copy of the stand-in (all exports, a marker from DllMain) dropped in a downloads folder, where
// the build accepts other files or none: it is never mapped as code, so neither DllMain nor any
// export runs, and the log says why in one line.
TEST_F(StatModuleTest, ALibraryTheBuildDoesNotAcceptIsNeverLoaded) {
  const std::string genuine = DigestOf(Stub(L"full"));
  const std::string genuineBytes = testutil::ReadFileBytes(Stub(L"full"));
  ASSERT_FALSE(genuineBytes.empty());
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> accepted;
  };
  // Three ways a file falls outside the list: an empty list, a list holding only other digests,
  // and a file whose extra trailing byte changes its digest although the genuine digest is
  // accepted.
  const Case cases[] = {
      {"no digest given to the build", genuineBytes, {}},
      {"only other digests", genuineBytes, {DigestOf(Stub(L"partial")), std::string(64, '0')}},
      // Its own digest is accepted, the file beside the program is one byte longer.
      {"one byte more than the accepted file", genuineBytes + '\0', {genuine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring downloads = testutil::MakeTempFolder(L"downloads");
    ASSERT_FALSE(downloads.empty());
    const std::wstring library = downloads + L"yqstat.dll";
    ASSERT_TRUE(testutil::WriteFileBytes(library, c.bytes));
    // Replaces the fixture's list for this case only; TearDown restores the saved list.
    SetAcceptedStatLibraryDigests(c.accepted);
    DeleteFileW(callsPath_.c_str());
    const int before = testutil::CountInLog("is not one this build accepts");
    {
      // Scoped so the module is destroyed before the checks below, which then show whether the
      // file was ever mapped.
      KZStatModule module(library);
      EXPECT_FALSE(module.Init(0x1234, 70000, L"", KZStatModule::kDispatchHost, L""));
      EXPECT_TRUE(module.ReportAction(25103, false));
      Drain(module);
      module.Shutdown();
    }
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((library + L".loaded").c_str()))
        << "DllMain ran";
    EXPECT_TRUE(CallTexts().empty());
    EXPECT_EQ(1, testutil::CountInLog("is not one this build accepts") - before);
    // No module with this path is in the process.
    EXPECT_EQ(nullptr, GetModuleHandleW(library.c_str()));
  }
}

// The same copy, its digest accepted: loaded from where it lies and called in the library's order.
TEST_F(StatModuleTest, AnAcceptedLibraryIsLoadedWhereItLiesAndCalledInOrder) {
  const std::wstring downloads = testutil::MakeTempFolder(L"downloads");
  ASSERT_FALSE(downloads.empty());
  const std::wstring library = downloads + L"yqstat.dll";
  // CopyFileW with TRUE fails if the target already exists, which the fresh folder rules out.
  ASSERT_TRUE(CopyFileW(Stub(L"full").c_str(), library.c_str(), TRUE));
  std::string upper = DigestOf(Stub(L"full"));
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // As a build writes it: upper-case digits and more than one digest.
  SetAcceptedStatLibraryDigests(ParseDigestList(std::string(64, 'a') + ";" + upper));
  KZStatModule module(library);
  // Init succeeding shows that the upper-case digest was lowered and matched the copy. The marker
  // check below then shows that DllMain ran from the downloads folder.
  EXPECT_TRUE(module.Init(7, 29400, L"2.0.0.5", KZStatModule::kDispatchHost, L""));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((library + L".loaded").c_str()));
  module.ReportAction(25105, false);
  Drain(module);
  module.Shutdown();
  const std::vector<std::string> expected = {
      "stat_appid 7",  "stat_unionid 29400", "stat_version_ex 2 0 0 5", "stat_dispatch_addr stat.varnholt.com 8700",
      "stat_init",     "stat_mutilaction ids=25105 count=1 flag=0 sta=1", "stat_offline", "stat_close 200",
  };
  EXPECT_EQ(expected, CallTexts());
  // No not-loaded line names this path.
  EXPECT_EQ(0, testutil::CountInLog("[Stat] statistics library not loaded: " + WideToUtf8(library)));
}

TEST(StatLibraryDigests, TheBuildsListIsReadAsLowerCaseDigestsAndTheRestDropped) {
  const std::string a(64, 'a'), b = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
  const std::string bLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Entries split on ',' or ';', and an empty trailing entry is ignored. Upper-case hex is
  // lowered. An entry of the wrong length, with a non-hex digit or with a leading space is dropped
  // on its own, while its valid neighbours are kept.
  const Case cases[] = {
      {"", {}},
      {a, {a}},
      {a + "," + b, {a, bLower}},
      {a + ";" + b + ";", {a, bLower}},
      {a.substr(1), {}},                       // 63 digits
      {a + "0", {}},                           // 65 digits
      {"g" + a.substr(1) + "," + b, {bLower}},  // not hex
      {" " + a, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, ParseDigestList(c.text));
  }
}

TEST(FileDigest, Sha256OfTheWholeFileFromItsStart) {
  const std::wstring folder = testutil::MakeTempFolder(L"digest");
  ASSERT_FALSE(folder.empty());
  struct Case {
    const char* name;
    std::string bytes;
    const char* sha256;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // More than one read.
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = folder + L"file.bin";
    ASSERT_TRUE(testutil::WriteFileBytes(path, c.bytes));
    UniqueFileHandle file = kzbase::OpenFileDenyingChange(path);
    ASSERT_TRUE(file);
    char skipped[2];
    DWORD read = 0;
    // Moves the file pointer up to two bytes before hashing, so a digest taken from the current
    // position would differ.
    ReadFile(file.get(), skipped, sizeof skipped, &read, nullptr);  // the digest still starts at 0
    EXPECT_EQ(c.sha256, kzbase::Sha256OfFile(file.get()));
  }
  // An invalid handle gives an empty string rather than a digest.
  EXPECT_EQ("", kzbase::Sha256OfFile(INVALID_HANDLE_VALUE));
}

// Between the check and the load nobody can change the file; the loader still can map it.
TEST(FileDigest, AFileOpenedForItsCheckCannotBeChangedButCanBeLoaded) {
  const std::wstring folder = testutil::MakeTempFolder(L"locked");
  ASSERT_FALSE(folder.empty());
  const std::wstring library = folder + L"yqstat.dll";
  ASSERT_TRUE(CopyFileW((GetProgramFolder() + L"statlib\\full\\yqstat.dll").c_str(), library.c_str(), TRUE));
  {
    // Held until the block ends; every attempt below runs while it is open.
    UniqueFileHandle held = kzbase::OpenFileDenyingChange(library);
    ASSERT_TRUE(held);
    struct Attempt {
      const char* name;
      bool (*run)(const std::wstring& path, const std::wstring& folder);
    };
    const Attempt attempts[] = {
        {"open for writing",
         [](const std::wstring& path, const std::wstring&) {
           HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
           if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
           return h != INVALID_HANDLE_VALUE;
         }},
        {"delete", [](const std::wstring& path, const std::wstring&) { return DeleteFileW(path.c_str()) != FALSE; }},
        {"rename",
         [](const std::wstring& path, const std::wstring& folder) {
           return MoveFileExW(path.c_str(), (folder + L"other.dll").c_str(), 0) != FALSE;
         }},
        {"replace by another file",
         [](const std::wstring& path, const std::wstring& folder) {
           testutil::WriteFileBytes(folder + L"evil.dll", "MZ evil");
           return MoveFileExW((folder + L"evil.dll").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
         }},
    };
    for (const Attempt& a : attempts) {
      SCOPED_TRACE(a.name);
      EXPECT_FALSE(a.run(library, folder));
    }
    // A full path is given, so the flag only limits where dependencies are searched. Mapping works
    // even though writing to the file is denied.
    HMODULE loaded = LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(nullptr, loaded) << GetLastError();
    if (loaded) FreeLibrary(loaded);
  }
  // A file somebody holds for writing is refused for the check.
  HANDLE writer = CreateFileW(library.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  // The check's open denies writers, so it cannot coexist with a handle already open for writing
  // and fails with a sharing violation.
  EXPECT_FALSE(kzbase::OpenFileDenyingChange(library));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  CloseHandle(writer);
  // The delete succeeds once no handle is left, which shows the earlier refusals came from the
  // held handle.
  EXPECT_TRUE(DeleteFileW(library.c_str()));
}
