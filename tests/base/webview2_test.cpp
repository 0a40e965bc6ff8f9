// The WebView2 prerequisite with its registry roots redirected to a sandbox under HKCU, the sleeps
// recorded instead of slept, and the bootstrapper played by fake_webview2_bootstrapper.exe (carried
// by this test program as RCDATA 251), told through its environment what to register and return.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "../eventwait.h"
#include "../processstart.h"
#include "fileitself.h"
#include "folderlink.h"
#include "kzbaselog.h"
#include "strconv.h"
#include "test_support.h"
#include "webview2.h"

namespace {
std::vector<std::wstring> g_lines;
void RecordLine(const wchar_t* text) { g_lines.push_back(text); }

std::vector<DWORD> g_sleeps;
std::function<void(size_t)> g_onSleep;
void RecordSleep(DWORD ms) {
  g_sleeps.push_back(ms);
  if (g_onSleep) g_onSleep(g_sleeps.size());
}

enum class Root { Machine, User };

class WebView2Test : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = L"Software\\VarnholtTest\\wv2_" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (sandbox_ + L"\\HKLM").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, machine_.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (sandbox_ + L"\\HKCU").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, user_.put(), nullptr),
              ERROR_SUCCESS);
    WebView2Seams seams = DefaultWebView2Seams();
    seams.machineRoot = machine_.get();
    seams.userRoot = user_.get();
    seams.sleep = &RecordSleep;
    seams.bootstrapperWaitMs = 20000;
    oldSeams_ = SetWebView2Seams(seams);
    g_sleeps.clear();
    g_onSleep = nullptr;
    g_lines.clear();
    oldSink_ = kzlog::SetTraceSink(&RecordLine);

    wchar_t oldTmp[MAX_PATH] = {};
    GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
    oldTmp_ = oldTmp;
    temp_ = std::make_unique<ScratchFolder>();
    SetEnvironmentVariableW(L"TMP", (temp_->Path() + L"\\").c_str());
    log_ = temp_->Path() + L"\\runs.log";
    SetEnvironmentVariableW(L"FAKE_WV2_LOG", log_.c_str());
  }

  void TearDown() override {
    for (const wchar_t* name :
         {L"FAKE_WV2_LOG", L"FAKE_WV2_KEY", L"FAKE_WV2_PV", L"FAKE_WV2_EXIT", L"FAKE_WV2_SLEEP_MS"})
      SetEnvironmentVariableW(name, nullptr);
    SetEnvironmentVariableW(L"TMP", oldTmp_.empty() ? nullptr : oldTmp_.c_str());
    kzlog::SetTraceSink(oldSink_);
    SetWebView2Seams(oldSeams_);
    machine_.reset();
    user_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, sandbox_.c_str());
  }

  std::wstring ClientKey(Root root) const {
    return sandbox_ + (root == Root::Machine ? L"\\HKLM\\" : L"\\HKCU\\") + kWebView2ClientKey;
  }
  void SetPv(Root root, const std::wstring& value, DWORD type = REG_SZ) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, ClientKey(root).c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    if (type == REG_SZ) {
      RegSetValueExW(key.get(), L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    } else {
      DWORD number = 122;
      RegSetValueExW(key.get(), L"pv", 0, type, reinterpret_cast<const BYTE*>(&number),
                     sizeof number);
    }
  }
  // What the fake bootstrapper does on its runs.
  void Bootstrapper(Root root, const wchar_t* pv, int exitCode, int sleepMs = 0) {
    SetEnvironmentVariableW(L"FAKE_WV2_KEY", ClientKey(root).c_str());
    SetEnvironmentVariableW(L"FAKE_WV2_PV", pv);
    SetEnvironmentVariableW(L"FAKE_WV2_EXIT", std::to_wstring(exitCode).c_str());
    SetEnvironmentVariableW(L"FAKE_WV2_SLEEP_MS",
                            sleepMs ? std::to_wstring(sleepMs).c_str() : nullptr);
  }
  // One line per bootstrapper run: "<its own path>|<its command line>".
  std::vector<std::wstring> Runs() const {
    std::vector<std::wstring> runs;
    const std::vector<unsigned char> bytes = ReadBytes(log_);
    std::wistringstream in(Utf8ToWide(std::string(bytes.begin(), bytes.end())));
    for (std::wstring line; std::getline(in, line);)
      if (!line.empty()) runs.push_back(line);
    return runs;
  }
  bool Logged(const std::wstring& fragment) const {
    for (const std::wstring& line : g_lines)
      if (line.find(fragment) != std::wstring::npos) return true;
    return false;
  }
  // The bootstrapper's own folder in the temporary folder (`other`: the name taken after that many
  // others stood in the way).
  std::wstring ExpectedBootstrapperFolder(int attempt, int other = 0) const {
    return temp_->Path() + L"\\VarnholtWebView2_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(attempt) + (other ? L"-" + std::to_wstring(other) : std::wstring());
  }
  std::wstring ExpectedBootstrapperPath(int attempt, int other = 0) const {
    return ExpectedBootstrapperFolder(attempt, other) + L"\\QuennickWebView2Setup_" +
           std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(attempt) + L".exe";
  }

  std::wstring sandbox_;
  UniqueRegKey machine_, user_;
  WebView2Seams oldSeams_{};
  kzlog::TraceSink oldSink_ = nullptr;
  std::wstring oldTmp_;
  std::unique_ptr<ScratchFolder> temp_;
  std::wstring log_;
};

std::vector<int> g_stages;
void RecordStage(void* context, int stage) {
  EXPECT_EQ(context, &g_stages);
  g_stages.push_back(stage);
}
}  // namespace

TEST(WebView2Version, FourDecimalPartsNotAllZeroAndComparedFromTheLeft) {
  struct Case {
    const wchar_t* text;
    bool valid;
    bool below;
  };
  const Case cases[] = {
      {L"122.0.2365.46", true, false},
      {L"122.0.2365.47", true, false},
      {L"122.0.2366.0", true, false},
      {L"123.0.0.0", true, false},
      {L"122.0.2365.45", true, true},
      {L"121.999.99999.99999", true, true},
      {L"1.0.0.0", true, true},
      {L"0.0.0.0", false, true},
      {L"122.0.2365", false, true},
      {L"122.0.2365.46.1", false, true},
      {L"122..2365.46", false, true},
      {L"122.0.2365.4294967296", false, true},
      {L"4294967295.0.0.0", true, false},
      {L"122.0.-1.46", false, true},
      {L"+122.0.2365.46", false, true},
      {L" 122.0.2365.46", false, true},
      {L"", false, true},
      {L"a.b.c.d", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.text, c.text + wcslen(c.text)));
    unsigned long parts[4];
    EXPECT_EQ(ParseVersion4(c.text, parts), c.valid);
    EXPECT_EQ(IsVersionBelowTarget(c.text), c.below);
  }
}

TEST_F(WebView2Test, RegistrationIsTakenFromHklmFirstAndMustBeAValidString) {
  struct Case {
    const char* name;
    const wchar_t* machine;  // null: no value
    const wchar_t* user;
    bool found;
    const wchar_t* selected;
  };
  const Case cases[] = {
      {"none", nullptr, nullptr, false, L""},
      {"HKLM wins even when older", L"121.0.0.1", L"123.0.0.0", true, L"121.0.0.1"},
      {"HKCU alone, blanks trimmed", nullptr, L"  122.0.2365.46 ", true, L"122.0.2365.46"},
      {"invalid HKLM falls back to HKCU", L"0.0.0.0", L"122.0.2365.46", true, L"122.0.2365.46"},
      {"three parts", L"122.0.2365", nullptr, false, L""},
      {"five parts", nullptr, L"122.0.2365.46.1", false, L""},
      {"empty text", L"", nullptr, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(machine_.get(), nullptr);
    RegDeleteTreeW(user_.get(), nullptr);
    if (c.machine) SetPv(Root::Machine, c.machine);
    if (c.user) SetPv(Root::User, c.user);
    std::wstring version = L"stale";
    EXPECT_EQ(IsWebView2RuntimeInstalled(&version), c.found);
    EXPECT_EQ(version, c.selected);
  }
  RegDeleteTreeW(machine_.get(), nullptr);
  SetPv(Root::Machine, L"", REG_DWORD);
  std::wstring version;
  EXPECT_FALSE(QueryWebView2Version(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, &version));
  EXPECT_TRUE(Logged(L"[WebView2] Query version metadata failed or invalid: root=HKLM"));
}

TEST_F(WebView2Test, PresentRuntimeAtTargetNeedsNothing) {
  SetPv(Root::Machine, kWebView2TargetVersion);
  g_stages.clear();
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, &RecordStage, &g_stages), kWebView2Present);
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(g_stages, std::vector<int>({0}));
  EXPECT_TRUE(Runs().empty());
}

TEST_F(WebView2Test, InstallationOutcomesAndDetailCodes) {
  struct Case {
    const char* name;
    const wchar_t* registers;  // what the bootstrapper writes to HKCU (null: nothing)
    int exitCode;
    int expected;
    DWORD expectedDetail;
    size_t expectedSleeps;
  };
  const Case cases[] = {
      {"registers the target", L"122.0.2365.46", 0, kWebView2Installed, 0, 0},
      {"registers an older version: still a success", L"100.0.0.0", 0, kWebView2Installed, 0, 0},
      {"registers nothing, exit 0", nullptr, 0, kWebView2NotRegistered, 1168, 5},
      {"registers nothing, exit 5", nullptr, 5, kWebView2NotRegistered, 5, 5},
      {"registers the target but exits 3", L"122.0.2365.46", 3, kWebView2Installed, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(user_.get(), nullptr);
    DeleteFileW(log_.c_str());
    g_sleeps.clear();
    g_stages.clear();
    Bootstrapper(Root::User, c.registers, c.exitCode);
    DWORD detail = 99;
    EXPECT_EQ(EnsureWebView2Runtime(&detail, &RecordStage, &g_stages), c.expected);
    EXPECT_EQ(detail, c.expectedDetail);
    EXPECT_EQ(g_stages, std::vector<int>({0, 1}));
    EXPECT_EQ(g_sleeps, std::vector<DWORD>(c.expectedSleeps, 1000));
    // One run, silently, from the temporary folder; its file is gone afterwards.
    const std::vector<std::wstring> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::wstring path = ExpectedBootstrapperPath(1);
    EXPECT_EQ(runs[0].substr(0, runs[0].find(L'|')), path);
    EXPECT_EQ(runs[0].substr(runs[0].find(L'|') + 1), L"\"" + path + L"\" /silent /install");
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(ExpectedBootstrapperFolder(1))) << "its folder goes with it";
  }
}

TEST_F(WebView2Test, UpgradeThatStaysBelowTheTargetIsTriedThreeTimes) {
  SetPv(Root::Machine, L"121.0.0.0");
  Bootstrapper(Root::Machine, nullptr, 0);
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2UpgradeFailed);
  EXPECT_EQ(detail, 1306u);
  const std::vector<std::wstring> runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(runs[attempt - 1].substr(0, runs[attempt - 1].find(L'|')),
              ExpectedBootstrapperPath(attempt));
    EXPECT_FALSE(FileExists(ExpectedBootstrapperPath(attempt)));
  }
  EXPECT_EQ(g_sleeps.size(), 15u);

  // A failing exit code is kept as the detail.
  DeleteFileW(log_.c_str());
  Bootstrapper(Root::Machine, nullptr, 7);
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2UpgradeFailed);
  EXPECT_EQ(detail, 7u);
}

TEST_F(WebView2Test, UpgradeSucceedsWhenHklmReachesTheTarget) {
  // HKLM is selected although HKCU is newer, so an upgrade runs.
  SetPv(Root::Machine, L"121.0.0.1");
  SetPv(Root::User, L"123.0.0.0");
  Bootstrapper(Root::Machine, L"122.0.2365.46", 0);
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2Installed);
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(Runs().size(), 1u);
}

TEST_F(WebView2Test, UpgradeBecomingVisibleDuringVerificationCountsAsDone) {
  SetPv(Root::Machine, L"121.0.0.0");
  Bootstrapper(Root::Machine, nullptr, 0);
  g_onSleep = [this](size_t count) {
    if (count == 2) SetPv(Root::Machine, L"122.0.2365.46");
  };
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2Installed);
  EXPECT_EQ(detail, 0u);
  EXPECT_EQ(g_sleeps.size(), 2u);
  EXPECT_TRUE(
      Logged(L"Runtime verification succeeded on attempt 3, version=122.0.2365.46, upgraded=1"));
}

TEST_F(WebView2Test, HangingBootstrapperIsWaitedForOnlyUpToTheBound) {
  WebView2Seams seams = SetWebView2Seams(DefaultWebView2Seams());
  seams.bootstrapperWaitMs = 300;
  SetWebView2Seams(seams);
  // The fake hangs far beyond anything the case waits for: the call must come back while it runs.
  Bootstrapper(Root::User, L"122.0.2365.46", 0, 600000);
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2LaunchFailed);
  EXPECT_EQ(detail, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_TRUE(Logged(L"Bootstrapper did not finish within 300 ms"));

  DWORD pid = 0;
  for (const std::wstring& line : g_lines) {
    const size_t at = line.find(L"Bootstrapper process created: processId=");
    if (at != std::wstring::npos)
      pid = static_cast<DWORD>(std::wcstoul(line.c_str() + at + 40, nullptr, 10));
  }
  ASSERT_NE(pid, 0u);
  // Opened by its id while it still runs, so the id is still the fake's.
  UniqueKernelHandle fake(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  ASSERT_TRUE(fake) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(fake.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the call waited for the bootstrapper to end";
  // Ended here, so that the scratch folder holding its file can go.
  TerminateProcess(fake.get(), 1);
  EXPECT_EQ(WaitForSingleObject(fake.get(), kEventBoundMs), WAIT_OBJECT_0);
}

TEST_F(WebView2Test, ExtractionFailuresGiveResultTwoWithTheWin32Error) {
  struct Case {
    const char* name;
    bool missingResource;
    bool missingTempFolder;
    DWORD expectedDetail;
  };
  const Case cases[] = {
      {"no RCDATA 251 in the module", true, false, 1814},
      {"temporary folder does not exist", false, true, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebView2Seams seams = SetWebView2Seams(DefaultWebView2Seams());
    WebView2Seams changed = seams;
    if (c.missingResource) changed.resourceModule = GetModuleHandleW(L"kernel32.dll");
    SetWebView2Seams(changed);
    if (c.missingTempFolder)
      SetEnvironmentVariableW(L"TMP", (temp_->Path() + L"\\missing\\").c_str());
    DWORD detail = 99;
    EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2ExtractFailed);
    EXPECT_EQ(detail, c.expectedDetail);
    EXPECT_TRUE(Runs().empty());
    SetWebView2Seams(seams);
    SetEnvironmentVariableW(L"TMP", (temp_->Path() + L"\\").c_str());
  }
}

TEST_F(WebView2Test, ExtractedBootstrapperIsTheCarriedResource) {
  std::wstring path;
  ASSERT_TRUE(ExtractWebView2Bootstrapper(&path, 4));
  EXPECT_EQ(path, ExpectedBootstrapperPath(4));
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(self, MAKEINTRESOURCEW(251), MAKEINTRESOURCEW(10));
  ASSERT_NE(info, nullptr);
  const unsigned char* data =
      static_cast<const unsigned char*>(LockResource(LoadResource(self, info)));
  EXPECT_EQ(ReadBytes(path), std::vector<unsigned char>(data, data + SizeofResource(self, info)));
  DeleteWebView2Bootstrapper(path);
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(Logged(L"Temporary bootstrapper deleted immediately."));
}

// The bootstrapper's file in %TEMP% replaced after its extraction (here by the same program with a
// byte more, which would still run and be seen): it is not started.
TEST_F(WebView2Test, ABootstrapperFileChangedAfterExtractionIsNeverStarted) {
  Bootstrapper(Root::User, L"122.0.2365.46", 0);
  std::wstring path;
  ASSERT_TRUE(ExtractWebView2Bootstrapper(&path, 1));
  std::vector<unsigned char> bytes = ReadBytes(path);
  ASSERT_FALSE(bytes.empty());
  bytes.push_back(0);
  {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  DWORD code = 99;
  EXPECT_FALSE(RunWebView2Bootstrapper(path, &code));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_IMAGE_HASH), GetLastError());
  EXPECT_EQ(99u, code);
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(Logged(L"The bootstrapper file is not the carried one; not started"));
  // The extracted file, untouched, still runs.
  DeleteWebView2Bootstrapper(path);
  ASSERT_TRUE(ExtractWebView2Bootstrapper(&path, 2));
  EXPECT_TRUE(RunWebView2Bootstrapper(path, &code));
  EXPECT_EQ(0u, code);
  EXPECT_EQ(1u, Runs().size());
  DeleteWebView2Bootstrapper(path);
}

namespace {

// What another program may put at the name of the bootstrapper's folder in %TEMP% before the
// installer makes it (a library beside a program is loaded before the system's): the bytes go to a
// folder made new under another name, and only the file there is started; what stood at the name,
// and what it leads to, stay as they were.
TEST_F(WebView2Test, WhatStandsAtTheBootstrappersFolderNameIsNeitherWrittenNorStarted) {
  ScratchFolder outside;
  const std::wstring target = outside / L"target.txt";
  enum Kind { kLinkToAFolder, kFile, kLinkToNothing };
  struct Case { const char* what; Kind kind; } cases[] = {
      {"a link to an outside folder", kLinkToAFolder},
      {"a file of another program", kFile},
      {"a link that leads nowhere", kLinkToNothing},
  };
  const std::wstring planted = ExpectedBootstrapperFolder(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(user_.get(), nullptr);
    DeleteFileW(log_.c_str());
    WriteBytes(target, {'o', 'u', 't'});
    std::unique_ptr<FileLink> fileLink;
    std::unique_ptr<FolderLink> folderLink;
    switch (c.kind) {
      case kLinkToAFolder:
        folderLink = std::make_unique<FolderLink>(planted, outside.Path());
        ASSERT_TRUE(folderLink->Made());
        break;
      case kFile:
        WriteBytes(planted, {'m', 'i', 'n', 'e'});
        break;
      case kLinkToNothing:
        fileLink = std::make_unique<FileLink>(planted, target);
        ASSERT_TRUE(fileLink->Made());
        ASSERT_TRUE(DeleteFileW(target.c_str()));
        break;
    }
    Bootstrapper(Root::User, L"122.0.2365.46", 0);
    DWORD detail = 99;
    EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2Installed);
    const std::vector<std::wstring> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(ExpectedBootstrapperPath(1, 1), runs[0].substr(0, runs[0].find(L'|')));
    EXPECT_FALSE(FileExists(ExpectedBootstrapperFolder(1, 1)));
    EXPECT_EQ(std::vector<std::wstring>(c.kind == kLinkToNothing ? 0 : 1, L"target.txt"),
              ListFiles(outside.Path()))
        << "written into the folder a link leads to";
    if (c.kind == kFile) EXPECT_EQ(ReadBytes(planted), std::vector<unsigned char>({'m', 'i', 'n', 'e'}));
    EXPECT_TRUE(Logged(L"Something stands at " + planted + L" already"));
    fileLink.reset();
    folderLink.reset();
    DeleteFileW(planted.c_str());
    DeleteFileW(target.c_str());
  }
}

// The bootstrapper's name swapped, after its writing, for a link to a copy of the very same bytes
// elsewhere (beside which anything may lie): not started, and its clean-up deletes neither.
TEST_F(WebView2Test, ABootstrapperNameSwappedForALinkIsNeverStartedNorDeletedThrough) {
  Bootstrapper(Root::User, L"122.0.2365.46", 0);
  std::wstring path;
  ASSERT_TRUE(ExtractWebView2Bootstrapper(&path, 1));
  ScratchFolder outside;
  const std::wstring copy = outside / L"copy.exe";
  const std::vector<unsigned char> bytes = ReadBytes(path);
  ASSERT_FALSE(bytes.empty());
  WriteBytes(copy, bytes);
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  {
    FileLink link(path, copy);
    ASSERT_TRUE(link.Made());
    DWORD code = 99;
    EXPECT_FALSE(RunWebView2Bootstrapper(path, &code));
    EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
    EXPECT_EQ(99u, code);
    EXPECT_TRUE(Runs().empty());
    DeleteWebView2Bootstrapper(path);
    EXPECT_EQ(bytes, ReadBytes(copy));
    EXPECT_TRUE(Logged(L"Something else than the bootstrapper stands at " + path));
  }
}

}  // namespace

// A bootstrapper that could not be deleted (still running when its run ended) stays in %TEMP% with
// its folder; a later run removes what ended runs left there, each as itself. What another program
// put at such names (a link to a folder, a file, a link at the bootstrapper's name, a file of its
// own in the folder) is left as it is, and so is what any of it leads to; a second name at the
// bootstrapper's name goes as a name, its other name keeping its bytes and read-only bit; a folder
// whose run goes on stays whole, and so do a folder and a bootstrapper named in another case than a
// run writes them (no run's).
TEST_F(WebView2Test, ALaterRunRemovesEarlierRunsBootstrapperFoldersEachAsItself) {
  ScratchFolder outside;
  const std::wstring target = outside / L"system.dll";
  const std::string bytes = "a file of the system's";
  const std::wstring linkedFolder = outside / L"folder";
  // No process has such ids: each folder is one an ended run left.
  auto folderOf = [this](unsigned run) {
    return temp_->Path() + L"\\VarnholtWebView2_" + std::to_wstring(run) + L"_1";
  };
  auto bootstrapperIn = [](const std::wstring& folder, unsigned run) {
    return folder + L"\\QuennickWebView2Setup_" + std::to_wstring(run) + L"_1.exe";
  };
  enum Kind { kLeft, kLeftAfterAnotherName, kLinkAtTheFile, kSecondNameAtTheFile, kForeignFileBeside,
              kLinkAtTheFolder, kFileAtTheFolder, kRunGoesOn, kFolderInOtherCase, kFileInOtherCase };
  struct Case { const char* what; Kind kind; bool folderGoes; } cases[] = {
      {"the bootstrapper an ended run left", kLeft, true},
      {"the same in the folder taken under another name", kLeftAfterAnotherName, true},
      {"a link at the bootstrapper's name", kLinkAtTheFile, false},
      {"a second name of a read-only file at the bootstrapper's name", kSecondNameAtTheFile, true},
      {"another program's file beside the bootstrapper", kForeignFileBeside, false},
      {"a link at the folder's name", kLinkAtTheFolder, false},
      {"a file at the folder's name", kFileAtTheFolder, false},
      {"the folder of a run that goes on", kRunGoesOn, false},
      {"a folder of the name in other case", kFolderInOtherCase, false},
      {"a file of the bootstrapper's name in other case", kFileInOtherCase, false},
  };
  unsigned next = 999999900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned run = c.kind == kRunGoesOn ? GetCurrentProcessId() : next--;
    std::wstring folder = folderOf(run);
    if (c.kind == kLeftAfterAnotherName) folder += L"-3";
    if (c.kind == kFolderInOtherCase)
      folder = temp_->Path() + L"\\varnholtwebview2_" + std::to_wstring(run) + L"_1";
    WriteBytes(target, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    // Read-only behind a second name (a delete through it must not clear the bit), plain behind a
    // link (a delete by name would delete it).
    const DWORD readOnly = c.kind == kSecondNameAtTheFile ? FILE_ATTRIBUTE_READONLY : 0;
    if (readOnly) {
      ASSERT_TRUE(SetFileAttributesW(target.c_str(), readOnly));
    }
    CreateDirectoryW(linkedFolder.c_str(), nullptr);
    WriteBytes(bootstrapperIn(linkedFolder, run), {'b'});
    std::unique_ptr<FileLink> fileLink;
    std::unique_ptr<FolderLink> folderLink;
    if (c.kind == kLinkAtTheFolder) {
      folderLink = std::make_unique<FolderLink>(folder, linkedFolder);
      ASSERT_TRUE(folderLink->Made());
    } else if (c.kind == kFileAtTheFolder) {
      WriteBytes(folder, {'m', 'i', 'n', 'e'});
    } else {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      if (c.kind == kLinkAtTheFile) {
        fileLink = std::make_unique<FileLink>(bootstrapperIn(folder, run), target);
        ASSERT_TRUE(fileLink->Made());
      } else if (c.kind == kSecondNameAtTheFile) {
        ASSERT_TRUE(CreateHardLinkW(bootstrapperIn(folder, run).c_str(), target.c_str(), nullptr));
      } else if (c.kind == kFileInOtherCase) {
        WriteBytes(folder + L"\\quennickwebview2setup_" + std::to_wstring(run) + L"_1.exe", {'M', 'Z'});
      } else {
        WriteBytes(bootstrapperIn(folder, run), {'M', 'Z'});
      }
      if (c.kind == kForeignFileBeside) WriteBytes(folder + L"\\notes.txt", {'n'});
    }

    EXPECT_EQ(c.folderGoes ? 1 : 0, RemoveEarlierBootstrapperFolders());
    EXPECT_EQ(!c.folderGoes, FileExists(folder));
    const std::vector<unsigned char> read = ReadBytes(target);
    EXPECT_EQ(bytes, std::string(read.begin(), read.end()));
    EXPECT_EQ(readOnly, GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(FileExists(bootstrapperIn(linkedFolder, run)));
    if (c.kind == kForeignFileBeside) {
      EXPECT_TRUE(FileExists(folder + L"\\notes.txt"));
      EXPECT_FALSE(FileExists(bootstrapperIn(folder, run)));
    }
    if (c.kind == kFileAtTheFolder) {
      EXPECT_EQ(ReadBytes(folder), std::vector<unsigned char>({'m', 'i', 'n', 'e'}));
    }
    if (c.kind == kRunGoesOn || c.kind == kFolderInOtherCase) {
      EXPECT_TRUE(FileExists(bootstrapperIn(folder, run)));
    }
    if (c.kind == kFileInOtherCase) {
      EXPECT_EQ(ReadBytes(folder + L"\\quennickwebview2setup_" + std::to_wstring(run) + L"_1.exe"),
                std::vector<unsigned char>({'M', 'Z'}));
    }
    fileLink.reset();
    folderLink.reset();
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(folder);
  }

  // The prerequisite's check does it first, whatever it then finds.
  const std::wstring left = folderOf(999999800);
  ASSERT_TRUE(CreateDirectoryW(left.c_str(), nullptr));
  WriteBytes(bootstrapperIn(left, 999999800), {'M', 'Z'});
  SetPv(Root::User, L"122.0.2365.46");
  DWORD detail = 99;
  EXPECT_EQ(EnsureWebView2Runtime(&detail, nullptr, nullptr), kWebView2Present);
  EXPECT_FALSE(FileExists(left));
  EXPECT_TRUE(Logged(L"Removed an earlier run's bootstrapper folder: path=" + left));
}

// Whether an earlier folder's run may go on is told by the folder's creation time as the held
// temporary folder lists it: a folder named after a process that started an hour after the folder
// was made is an ended run's (its id given again) and goes; one made after that process started
// stays with its bootstrapper.
TEST_F(WebView2Test, AFolderMadeBeforeItsIdsProcessStartedIsAnEndedRunsAndGoes) {
  PROCESS_INFORMATION later = {};
  ASSERT_TRUE(StartTestProcess(L"cmd.exe /c exit 0", CREATE_SUSPENDED, &later)) << GetLastError();
  const UniqueKernelHandle process(later.hProcess), thread(later.hThread);
  const std::wstring run = std::to_wstring(later.dwProcessId);
  const std::wstring ended = temp_->Path() + L"\\VarnholtWebView2_" + run + L"_1";
  const std::wstring goesOn = temp_->Path() + L"\\VarnholtWebView2_" + run + L"_2";
  for (const std::wstring& folder : {ended, goesOn}) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteBytes(folder + L"\\QuennickWebView2Setup_" + run + L"_1.exe", {'M', 'Z'});
  }
  // About an hour back: a unit of the high part is 2^32 * 100 ns, some seven minutes.
  FILETIME made;
  GetSystemTimeAsFileTime(&made);
  made.dwHighDateTime -= 9;
  {
    const UniqueFileHandle folder(CreateFileW(ended.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folder);
    ASSERT_TRUE(SetFileTime(folder.get(), &made, &made, &made));
  }

  EXPECT_EQ(1, RemoveEarlierBootstrapperFolders());
  EXPECT_FALSE(FileExists(ended));
  EXPECT_TRUE(FileExists(goesOn + L"\\QuennickWebView2Setup_" + run + L"_1.exe"));
  TerminateProcess(process.get(), 0);
  RemoveTree(goesOn);
}
