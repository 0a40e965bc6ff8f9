// End to end, the journal of an installation run: VarnholtSetup.exe and Uninstall.exe keep it in
// the person's profile and never act on a file of its earlier name in a product folder, whatever it
// says; a run's script may change what it may change anywhere, and a failed run takes it all back;
// neither program is stranded by a killed run whose leftovers a person removed in part or by a link
// made in the folder since; a file another program holds keeps the journal and is named to the
// person.
#include <windows.h>
#include <sddl.h>
#include <shlobj.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../processstart.h"
#include "e2etestutil.h"
#include "exitcodes.h"
#include "folderlink.h"
#include "installwindowdriver.h"
#include "journalplace.h"
#include "journalundo.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"
#include "startup.h"
#include "strconv.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

DWORD RunSilentSetup() { return RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"); }

DWORD RunUninstaller(const fs::path& folder) {
  return RunCommandLine(L"\"" + (folder / "Uninstall.exe").wstring() + L"\" /S");
}

// Starts `exe` through its install window as a person would (the licence ticked, the install
// button clicked) and leaves it running; null when the window does not come up ready.
std::unique_ptr<installdriver::InstallerRun> StartThroughWindow(const fs::path& exe) {
  using namespace installdriver;
  auto run = std::make_unique<InstallerRun>();
  if (!run->Start(exe.wstring(), L"") || run->WaitForWindow() == nullptr ||
      !run->WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs))
    return nullptr;
  run->Click(kLicenceBox);
  run->MoveTo(kNeutral);
  if (!run->WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs)) return nullptr;
  run->Click(kInstallButton);
  return run;
}

// The run above to its end: the completion page closed, or the box a failure shows answered. Its
// exit code; 1000 when neither page nor box came.
DWORD FinishThroughWindow(installdriver::InstallerRun& run, bool completes, DWORD timeoutMs = kEventBoundMs) {
  using namespace installdriver;
  if (completes) {
    if (!run.WaitForCompletionPage(timeoutMs)) return 1000;
    run.Click(kCloseButton);
  } else {
    HWND box = run.WaitForOwn(L"#32770", timeoutMs);
    if (box == nullptr || !run.ClickBoxButton(box, IDOK)) return 1000;
  }
  return run.WaitExit(kEventBoundMs);
}

// How a run of a script's changes ends, by the lines its script runs after them.
enum class Ending { kWell, kFails, kKilled };
struct EndingCase {
  const char* name;
  Ending ending;
  const char* script;
};
const EndingCase kEndings[] = {
    {"the run ends well", Ending::kWell, ""},
    {"the script fails after the changes", Ending::kFails, "  error('planted failure after the changes')\n"},
    {"the run is killed after the changes", Ending::kKilled, "  while true do end\n"},
};

// The install script `script` with `prelude` (its own locals) and `changes` run first in its
// completion event, then `ending`, then the script's own event.
std::string ChangesBeforeComplete(const std::string& script, const std::string& prelude,
                                  const std::string& changes, const char* ending) {
  return script + "\n" + prelude +
         "local earlier_before_complete = QVOSE_BeforeComplete\n"
         "function QVOSE_BeforeComplete()\n" +
         changes + ending + "  return earlier_before_complete()\nend\n";
}

// `each` on the road `window` (silent or through the install window) for every ending, traced.
void ForEachEnding(bool window, const std::function<void(bool window, const EndingCase& ending)>& each) {
  SCOPED_TRACE(window ? "through the install window" : "silent");
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    each(window, c);
  }
}

// Runs the installer `exe` of `installDir`, silent or through its window, to `ending`. A run to be
// killed is ended once `changesMade` says that the script made all its changes (it spins then);
// the next run, silent, then finishes it.
void RunToEnding(const fs::path& exe, bool window, Ending ending, const fs::path& installDir,
                 const std::function<bool()>& changesMade) {
  const std::wstring command = L"\"" + exe.wstring() + L"\" /InstallSlience true";
  if (ending != Ending::kKilled) {
    const DWORD expected = ending == Ending::kWell ? 0u : 3u;
    if (!window) {
      EXPECT_EQ(expected, RunCommandLine(command));
      return;
    }
    std::unique_ptr<installdriver::InstallerRun> run = StartThroughWindow(exe);
    ASSERT_TRUE(run) << "the install window did not start the installation";
    EXPECT_EQ(expected, FinishThroughWindow(*run, ending == Ending::kWell));
    return;
  }
  if (window) {
    std::unique_ptr<installdriver::InstallerRun> run = StartThroughWindow(exe);
    ASSERT_TRUE(run) << "the install window did not start the installation";
    for (const ULONGLONG end = GetTickCount64() + kEventBoundMs;
         !changesMade() && !run->Exited() && GetTickCount64() < end;)
      run->Pump(20);
    EXPECT_TRUE(changesMade()) << "the script did not make its changes";
    run.reset();  // ends the process
  } else {
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartTestProcess(command, 0, &pi)) << GetLastError();
    CloseHandle(pi.hThread);
    WaitUntil([&] { return changesMade() || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; });
    EXPECT_TRUE(changesMade()) << "the script did not make its changes";
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, kEventBoundMs);
    CloseHandle(pi.hProcess);
  }
  EXPECT_TRUE(fs::exists(rollback::JournalPathOf(installDir.wstring())));
  EXPECT_EQ(0u, RunSilentSetup()) << "the next run";
}

class UntrustedJournal : public SandboxedInstallTest {
 protected:
  UntrustedJournal() : SandboxedInstallTest("varnholt-journal") {}

  // Plants the installed folder's journal, checks intact, whose note after the run's own (the
  // product's program made) is `line`, and installs again silently: the journal is refused whole,
  // the log says so, and the installation ends with 0, its program in place.
  void ReinstallOverARefusedJournal(const std::string& line) {
    const fs::path journal = rollback::JournalPathOf(installDir_.wstring());
    ASSERT_FALSE(journal.empty());
    fs::create_directories(journal.parent_path());
    WriteText(journal, rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
                           rollback_internal::JournalLine("F\tVarnholt.exe") + rollback_internal::JournalLine(line));
    const size_t logBefore = TodaysLog().size();
    EXPECT_EQ(0u, RunSilentSetup());
    EXPECT_NE(std::string::npos, LogLinesSince(logBefore, "is refused: line 3").find("nothing of it was done"));
    EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  }
};

// The cases that install again and again on both roads: each road is a case of its own, as each
// takes half a dozen installations and more.
class UntrustedJournalOnARoad : public UntrustedJournal, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Roads, UntrustedJournalOnARoad, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& road) {
                           return road.param ? "through_the_window" : "silent";
                         });

}  // namespace

// A journal put into an installed folder, as this version writes one (header and checks intact,
// naming the folder), with a note of each kind that would act outside it: a file outside, a kept
// file whose planted bytes would replace a file outside, the Run key and HKCU\Software\Classes
// through a key cut short by a NUL, a value of another program's key; and a link in the folder to a
// folder outside. Neither the next installation nor the uninstaller acts on any of it: each ends
// with 0, and the journal leaves the folder, logged. A folder of the journal's name is passed over
// alike.
TEST_F(UntrustedJournal, AJournalInTheProductFolderIsNeverActedOnByEitherRoad) {
  const fs::path outside = sandbox_ / "outside";
  const std::string runKey = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run";
  const std::wstring otherKey = L"Software\\VarnholtJournalE2EOther";
  ASSERT_EQ(0u, RunSilentSetup());
  for (bool uninstall : {false, true}) {
    for (bool asFolder : {false, true}) {
      SCOPED_TRACE(std::string(uninstall ? "the uninstaller" : "the next installation") +
                   (asFolder ? ", a folder of the journal's name" : ", a planted journal"));
      if (uninstall && !fs::exists(installDir_ / "Uninstall.exe")) {
        ASSERT_EQ(0u, RunSilentSetup());
      }
      WriteText(outside / "x.txt", "the person's");
      WriteText(outside / "kept.txt", "the person's too");
      WriteText(installDir_ / "~vh1.tmp", "planted");
      // A new Wine prefix has neither of these keys: the case makes them, so that their surviving
      // the run says something.
      for (const wchar_t* shared : {L"Software\\Classes", L"Software\\Microsoft\\Windows\\CurrentVersion\\Run"}) {
        HKEY made = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, shared, 0, nullptr, 0, KEY_READ,
                                                 nullptr, &made, nullptr));
        RegCloseKey(made);
      }
      HKEY key = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, otherKey.c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &key, nullptr));
      RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"theirs"), 14);
      RegCloseKey(key);
      std::error_code ec;
      fs::remove_all(installDir_ / "install.journal", ec);
      FolderLink link((installDir_ / "linked").wstring(), outside.wstring());
      ASSERT_TRUE(link.Made());
      const std::string out = outside.string();
      std::string escaped;
      for (char c : out) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
      if (asFolder) {
        fs::create_directories(installDir_ / "install.journal");
      } else {
        WriteText(installDir_ / "install.journal",
                  rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
                      rollback_internal::JournalLine("F\t" + escaped + "\\\\x.txt") +
                      rollback_internal::JournalLine("K\t~vh1.tmp\t" + escaped + "\\\\kept.txt\t") +
                      rollback_internal::JournalLine("F\tlinked\\\\x.txt") +
                      rollback_internal::JournalLine("R\tHKCU\t" + runKey + "\\0") +
                      rollback_internal::JournalLine("R\tHKCU\tSoftware\\\\Classes\\0") +
                      rollback_internal::JournalLine("V\tHKCU\tSoftware\\\\VarnholtJournalE2EOther\tv\t-\t"));
      }
      const size_t never = CountOf(TodaysLog(), "is never acted on");
      EXPECT_EQ(0u, uninstall ? RunUninstaller(installDir_) : RunSilentSetup());
      EXPECT_EQ("the person's", ReadAll(outside / "x.txt"));
      EXPECT_EQ("the person's too", ReadAll(outside / "kept.txt"));
      EXPECT_GT(CountOf(TodaysLog(), "is never acted on"), never);
      HKEY opened = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, otherKey.c_str(), 0, KEY_READ, &opened));
      wchar_t value[16] = {};
      DWORD size = sizeof value;
      EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(opened, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size));
      EXPECT_EQ(std::wstring(L"theirs"), value);
      RegCloseKey(opened);
      EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, KEY_READ, &opened));
      RegCloseKey(opened);
      EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER,
                                             L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                             KEY_READ, &opened));
      RegCloseKey(opened);
      EXPECT_FALSE(fs::exists(installDir_ / "install.journal"));
      if (!uninstall) {
        EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
      }
    }
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, otherKey.c_str());
  // The journals went beside the log, each as it was; this case's go again.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    std::error_code ec;
    if (fs::is_directory(entry.path()) || ReadAll(entry.path()).find(outside.string().substr(3)) != std::string::npos)
      fs::remove_all(entry.path(), ec);
  }
}

namespace {

// The two ways a person installs: silent, and through the install window as they click it.
struct InstallRoad {
  const char* name;
  bool window;
};
const InstallRoad kInstallRoads[] = {{"silent", false}, {"through the install window", true}};

// An installation over what stands in the product folder, on `road`, to its end: the completion
// page closed, or the box a failure shows answered. Its exit code.
DWORD Reinstall(const InstallRoad& road, bool completes) {
  if (!road.window) return RunSilentSetup();
  std::unique_ptr<installdriver::InstallerRun> run = StartThroughWindow(SetupExe());
  if (!run) {
    ADD_FAILURE() << "the install window did not start the installation";
    return 1001;
  }
  return FinishThroughWindow(*run, completes);
}

}  // namespace

// After an installation, a folder of the payload's is replaced by a link to a folder outside that
// holds files of the payload's names and one of its own. The next installation, on either road,
// refuses to extract through it: it ends with 2 (through the window after the failure's box), the
// log names the link, and everything it began is taken back: the folder outside keeps every byte
// and gets no temporary, and the installation with its link is as it was.
TEST_F(UntrustedJournal, ALinkWhereThePayloadHasAFolderRefusesTheReinstallOnEitherRoad) {
  const fs::path outside = sandbox_ / "outside";
  for (const InstallRoad& road : kInstallRoads) {
    SCOPED_TRACE(road.name);
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    fs::remove_all(outside, ec);
    ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
    ASSERT_TRUE(fs::is_regular_file(installDir_ / "data" / "locale" / "en" / "strings.ini"));
    WriteText(outside / "readme.txt", "the person's readme");
    WriteText(outside / "locale" / "en" / "strings.ini", "[the person's]\n");
    WriteText(outside / "mine.txt", "the person's own");
    fs::remove_all(sandbox_ / "data-as-installed", ec);
    ASSERT_TRUE(MoveFileExW((installDir_ / "data").c_str(), (sandbox_ / "data-as-installed").c_str(), 0))
        << GetLastError();
    FolderLink link((installDir_ / "data").wstring(), outside.wstring());
    ASSERT_TRUE(link.Made());
    const std::map<std::wstring, std::string> outsideBefore = TreeOf(outside.wstring());
    const std::map<std::wstring, std::string> installedBefore = TreeOf(installDir_.wstring());
    ASSERT_EQ("link", installedBefore.at(L"data"));
    ASSERT_EQ(0u, installedBefore.at(L"Varnholt.exe").rfind("file ", 0));

    const size_t logBefore = TodaysLog().size();
    EXPECT_EQ(2u, Reinstall(road, false));
    EXPECT_EQ(outsideBefore, TreeOf(outside.wstring()));
    EXPECT_EQ(installedBefore, TreeOf(installDir_.wstring()));
    EXPECT_TRUE(link.Made());
    const std::string refused = LogLinesSince(logBefore, "is a link or junction where the payload has a folder");
    EXPECT_NE(std::string::npos, refused.find("\\data ")) << refused;
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  }
}

// A folder where the run keeps its journal (in the person's profile), and a folder at the name of
// the run's marker in the product folder: neither strands the next installation. On either road it
// ends with 0 (through the window at the completion page), the installation whole, and the log
// names what was found; the folder at the journal's place is moved aside with what it holds, the
// one at the marker's name stays as it is.
TEST_P(UntrustedJournalOnARoad, AFolderAtTheJournalsPlaceOrTheMarkersNameStrandsNoReinstall) {
  struct Case {
    const char* name;
    bool journalsPlace;  // else the marker's name
    const char* logged;
  };
  const Case cases[] = {
      {"a folder at the journal's place", true, "holds a folder, not a journal"},
      {"a folder at the marker's name", false, "is not made: a folder stands at its name"},
  };
  ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
  for (const Case& c : cases) {
    {
      const InstallRoad& road = kInstallRoads[GetParam() ? 1 : 0];
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      const fs::path place = c.journalsPlace ? fs::path(rollback::JournalPathOf(installDir_.wstring()))
                                             : installDir_ / rollback::kRunMarkerName;
      ASSERT_FALSE(place.empty());
      WriteText(place / "mine.txt", "the person's");
      const std::map<std::wstring, std::string> installedBefore = TreeOf(installDir_.wstring());
      ASSERT_TRUE(installedBefore.count(L"Varnholt.exe"));
      ASSERT_TRUE(installedBefore.count(L"Uninstall.exe"));

      const size_t logBefore = TodaysLog().size();
      EXPECT_EQ(0u, Reinstall(road, true));
      EXPECT_EQ(installedBefore, TreeOf(installDir_.wstring()));
      std::string found = LogLinesSince(logBefore, c.logged);
      EXPECT_NE(std::string::npos, found.find(place.filename().string())) << found;
      if (c.journalsPlace) {
        EXPECT_FALSE(fs::exists(place));
        while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
        const size_t to = found.rfind("moved to ");
        ASSERT_NE(std::string::npos, to) << found;
        const fs::path aside = found.substr(to + 9);
        EXPECT_EQ("the person's", ReadAll(aside / "mine.txt")) << found;
        std::error_code ec;
        fs::remove_all(aside, ec);
      } else {
        EXPECT_EQ("the person's", ReadAll(place / "mine.txt"));
        std::error_code ec;
        fs::remove_all(place, ec);
      }
    }
  }
}

// What stands at the run's own names that it did not make there is not the run's: a link to a
// person's file at the journal's place, a person's own file named as the run's marker in the
// product folder, a file where the journals' folder belongs. On either road the reinstall takes
// nothing of it: the link stays and leads to the file as it was (nothing of it goes beside the
// log), the person's file keeps its bytes. A run that cannot keep its journal does not begin:
// it ends with 2, the log naming what is in the way, and the installation is as it was.
TEST_P(UntrustedJournalOnARoad, ThingsAtTheRunsOwnNamesAreLeftAsTheyAreOnEitherRoad) {
  enum class What { kLinkAtTheJournalsPlace, kFileAtTheMarkersName, kFileAtTheJournalsFolder };
  struct Case {
    const char* name;
    What what;
    DWORD exitCode;
    const char* logged;
  };
  const Case cases[] = {
      {"a link to a person's file at the journal's place", What::kLinkAtTheJournalsPlace, 2,
       "a link stands at its name"},
      {"a person's file at the marker's name", What::kFileAtTheMarkersName, 0,
       "is not made: a file stands at its name"},
      {"a file where the journals' folder belongs", What::kFileAtTheJournalsFolder, 2,
       "is a file, not a folder"},
  };
  ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
  const fs::path journal = rollback::JournalPathOf(installDir_.wstring());
  ASSERT_FALSE(journal.empty());
  const fs::path theirs = sandbox_ / "theirs.txt";
  for (const Case& c : cases) {
    {
      const InstallRoad& road = kInstallRoads[GetParam() ? 1 : 0];
      SCOPED_TRACE(std::string(c.name) + ", " + road.name);
      WriteText(theirs, "the person's");
      std::unique_ptr<FileLink> link;
      fs::path place;
      switch (c.what) {
        case What::kLinkAtTheJournalsPlace:
          place = journal;
          fs::create_directories(journal.parent_path());
          link = std::make_unique<FileLink>(journal.wstring(), theirs.wstring());
          ASSERT_TRUE(link->Made());
          break;
        case What::kFileAtTheMarkersName:
          place = installDir_ / rollback::kRunMarkerName;
          WriteText(place, "the person's");
          break;
        case What::kFileAtTheJournalsFolder:
          place = journal.parent_path();
          fs::remove_all(place);
          WriteText(place, "the person's");
          break;
      }
      const std::map<std::wstring, std::string> installedBefore = TreeOf(installDir_.wstring());
      ASSERT_TRUE(installedBefore.count(L"Varnholt.exe"));

      const size_t logBefore = TodaysLog().size();
      EXPECT_EQ(c.exitCode, Reinstall(road, c.exitCode == 0));
      EXPECT_EQ(installedBefore, TreeOf(installDir_.wstring()));
      EXPECT_EQ("the person's", ReadAll(place));
      EXPECT_EQ("the person's", ReadAll(theirs));
      const std::string found = LogLinesSince(logBefore, c.logged);
      EXPECT_NE(std::string::npos, found.find(c.logged)) << found;
      // Told once however often the run looks (the window's page, the killed run's check, the
      // run's start); the road's failure line repeats the reason the run gave.
      EXPECT_GE(1u, CountOf(TodaysLog().substr(logBefore), "holds a link, not a journal"));
      EXPECT_NE(std::string::npos, found.find(place.filename().string())) << found;
      EXPECT_EQ(std::string::npos, TodaysLog().substr(logBefore).find("install.journal-refused-"));
      link.reset();
      std::error_code ec;
      fs::remove(place, ec);
    }
  }
}

namespace {

// `text` as a journal's field holds it: each backslash doubled.
// The short (8.3) spelling of an existing path; the path itself when it has none.
std::wstring ShortName(const std::wstring& path) {
  wchar_t shortForm[32768] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), shortForm, 32768);
  return length > 0 && length < 32768 ? std::wstring(shortForm, length) : path;
}

std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : WideToUtf8(text)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

bool KeyThere(HKEY root, const std::wstring& key) {
  HKEY opened = nullptr;
  const LONG rc = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened);
  if (opened) RegCloseKey(opened);
  return rc != ERROR_FILE_NOT_FOUND;
}

// The system's own text of `sddl`: what a run notes of a key with that security.
std::wstring SystemsText(const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR parsed = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &parsed, nullptr)) return {};
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      parsed, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &text, nullptr);
  LocalFree(parsed);
  const std::wstring written = text ? text : L"";
  LocalFree(text);
  return written;
}

// Opens HKCU\`key` to everyone again (its owner may always change its DACL) and deletes it.
void DeleteDeniedKey(const std::wstring& key) {
  HKEY owned = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, WRITE_DAC, &owned) == ERROR_SUCCESS) {
    PSECURITY_DESCRIPTOR open = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KA;;;WD)", SDDL_REVISION_1, &open, nullptr);
    RegSetKeySecurity(owned, DACL_SECURITY_INFORMATION, open);
    LocalFree(open);
    RegCloseKey(owned);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

}  // namespace

// A journal in the person's profile, checks intact, naming the installed folder, whose one note
// after the run's own no run writes: a move of the person's documents, of the folder that holds
// the installation, of a file of the Windows folder, of a file outside the Wine prefix through the
// host's drive; a key of the system's services or policies made; a key made with security text the
// system reads as another SID, or as no access control. The next installation refuses the journal
// whole: nothing of it is done (the product's program it names as made stays), the log says why,
// and the installation ends with 0.
TEST_F(UntrustedJournal, AProfileJournalOfNotesNoRunWritesIsRefusedWhole) {
  const fs::path documents = SpecialFolder(CSIDL_PERSONAL);
  wchar_t windowsFolder[MAX_PATH + 1] = {};
  const fs::path planted = fs::path(std::wstring(windowsFolder, GetWindowsDirectoryW(windowsFolder, MAX_PATH + 1))) /
                           ("vh-e2e-" + std::to_string(GetCurrentProcessId()) + ".ini");
  const fs::path host = L"Z:\\tmp\\vh-e2e-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring services = L"SYSTEM\\CurrentControlSet\\Services\\VarnholtJournalE2E";
  const std::wstring policies = L"Software\\Policies\\VarnholtJournalE2E";
  const std::wstring overflow = L"Software\\VarnholtJournalE2EOverflow";
  const std::wstring open = L"Software\\VarnholtJournalE2EOpen";
  const fs::path taken = sandbox_ / "taken";
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"the person's documents moved", "M\t" + Escaped(documents.wstring()) + "\t" + Escaped(taken.wstring())},
      {"the folder holding the installation moved",
       "M\t" + Escaped((sandbox_ / "Programs").wstring()) + "\t" + Escaped(taken.wstring())},
      {"a file of the Windows folder moved", "M\t" + Escaped(planted.wstring()) + "\t" + Escaped(taken.wstring())},
      {"a file outside the prefix moved", "M\t" + Escaped(host.wstring()) + "\t" + Escaped(taken.wstring())},
      {"a key of the system's services made", "E\tHKLM\t" + Escaped(services)},
      {"a key below Policies made", "E\tHKCU\t" + Escaped(policies)},
      {"a key made with a SID past 32 bits",
       "E\tHKCU\t" + Escaped(overflow) + "\tD:(A;;KA;;;S-1-5-21-4294967297-2-3-1001)"},
      {"a key made with no access control", "E\tHKCU\t" + Escaped(open) + "\tD:NO_ACCESS_CONTROL"},
  };
  ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
  WriteText(planted, "the system's");
  WriteText(host, "the host's");
  ASSERT_TRUE(fs::is_directory(documents));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReinstallOverARefusedJournal(c.line);
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_EQ("the system's", ReadAll(planted));
    EXPECT_EQ("the host's", ReadAll(host));
    EXPECT_FALSE(fs::exists(taken));
    EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, services));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, policies));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, overflow));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, open));
  }
  std::error_code ec;
  fs::remove(planted, ec);
  fs::remove(host, ec);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, services.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, services.c_str());
  for (const std::wstring& key : {policies, overflow, open}) DeleteDeniedKey(key);
  // The refused journals went beside the log; this case's go again.
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    if (ReadAll(entry.path()).find("F\tVarnholt.exe") != std::string::npos) fs::remove(entry.path(), ec);
  }
}

// A journal in the person's profile, where any program of theirs may write one, naming the folder
// with right checks and notes a run could write: a file of the Windows folder deleted, a vendor's
// folder moved out of the program files into the product folder, and an Image File Execution
// Options key made again with a Debugger value. An installation, elevated as every installer is
// (as Windows starts a program named so, and as Wine starts every program), reads it as any
// journal, refuses it whole and acts on none of it, on either road: it ends with 0, the log says
// so, the file, the folder and the registry stay as they were, and the journal is moved beside
// the daily log, never to be acted on by a later run.
TEST_P(UntrustedJournalOnARoad, AnElevatedRunActsOnNoJournalInTheProfile) {
  ASSERT_EQ(rollback_internal::JournalRoad::kAdministrators, rollback_internal::OwnRoad());
  const std::string pid = std::to_string(GetCurrentProcessId());
  wchar_t windowsFolder[MAX_PATH + 1] = {};
  const fs::path planted = fs::path(std::wstring(windowsFolder, GetWindowsDirectoryW(windowsFolder, MAX_PATH + 1))) /
                           ("vh-elevated-" + pid + ".ini");
  const fs::path vendor = SpecialFolder(CSIDL_PROGRAM_FILES) / ("VhVendor-" + pid);
  const std::wstring ifeo =
      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\vh-elevated-" +
      std::wstring(pid.begin(), pid.end()) + L".exe";
  ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
  WriteText(planted, "the system's");
  WriteText(vendor / "app.exe", "the vendor's");

  // Where a run without elevation keeps the folder's journal.
  const auto elevated = rollback_seams::runsElevated;
  rollback_seams::runsElevated = [] { return false; };
  const fs::path persons = rollback::JournalPathOf(installDir_.wstring());
  rollback_seams::runsElevated = elevated;
  ASSERT_FALSE(persons.empty());
  ASSERT_NE(persons, fs::path(rollback::JournalPathOf(installDir_.wstring())));
  const std::wstring debugger = L"C:\\planted\\debugger.exe";
  std::string hex;
  for (size_t i = 0; i <= debugger.size(); ++i) {
    char byte[8];
    const wchar_t c = i < debugger.size() ? debugger[i] : L'\0';
    std::snprintf(byte, sizeof byte, "%02x%02x", c & 0xff, (c >> 8) & 0xff);
    hex += byte;
  }
  const std::string journal =
      rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
      rollback_internal::JournalLine("F\t" + Escaped(FinalFolderPath(planted.parent_path().wstring()) + L"\\" +
                                                     planted.filename().wstring())) +
      rollback_internal::JournalLine("M\t" + Escaped(FinalFolderPath(vendor.wstring())) + "\tstolen") +
      rollback_internal::JournalLine("V\tHKLM\t" + Escaped(ifeo) + "\tDebugger\t1\t" + hex) +
      rollback_internal::JournalLine("E\tHKLM\t" + Escaped(ifeo));
  WriteText(persons, journal);

  const size_t logBefore = TodaysLog().size();
  if (GetParam()) {
    std::unique_ptr<installdriver::InstallerRun> run = StartThroughWindow(SetupExe());
    ASSERT_TRUE(run) << "the install window did not start the installation";
    EXPECT_EQ(0u, FinishThroughWindow(*run, true));
  } else {
    EXPECT_EQ(0u, RunSilentSetup());
  }
  EXPECT_NE(std::string::npos, LogLinesSince(logBefore, "the person's journal").find("nothing of it was done"));
  EXPECT_EQ("the system's", ReadAll(planted));
  EXPECT_EQ("the vendor's", ReadAll(vendor / "app.exe"));
  EXPECT_FALSE(fs::exists(installDir_ / "stolen"));
  EXPECT_FALSE(KeyThere(HKEY_LOCAL_MACHINE, ifeo));
  EXPECT_FALSE(fs::exists(persons)) << "left where a later run would act on it";
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));

  std::error_code ec;
  fs::remove(persons, ec);
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    if (ReadAll(entry.path()).find("stolen") != std::string::npos) fs::remove(entry.path(), ec);
  }
  fs::remove(planted, ec);
  fs::remove_all(vendor, ec);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, ifeo.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, ifeo.c_str());
}

// A journal in the person's profile, checks intact, naming the installed folder, whose one note
// after the run's own names a place by another spelling than its long one, or is of a kind and
// place no run writes: the program files folder, the person's documents or ProgramData moved
// into the product folder by their short (8.3) names, a file of the Windows folder or one outside
// the Wine prefix noted as made (to be deleted), a value of a registry type past 32 bits. The next
// installation refuses it whole: nothing moved, deleted or written, the log says why, exit 0.
TEST_F(UntrustedJournal, AProfileJournalNamingAPlaceByItsShortNameOrAsNoRunWritesIsRefusedWhole) {
  const std::wstring programFiles = KnownFolderPath(FOLDERID_ProgramFiles);
  const std::wstring programData = KnownFolderPath(FOLDERID_ProgramData);
  const std::wstring documents = SpecialFolder(CSIDL_PERSONAL).wstring();
  for (const std::wstring& folder : {programFiles, programData, documents})
    ASSERT_NE(ShortName(folder), folder) << "no 8.3 name here";
  wchar_t windowsFolder[MAX_PATH + 1] = {};
  const fs::path planted = fs::path(std::wstring(windowsFolder, GetWindowsDirectoryW(windowsFolder, MAX_PATH + 1))) /
                           ("vh-e2e-short-" + std::to_string(GetCurrentProcessId()) + ".ini");
  const fs::path host = L"Z:\\tmp\\vh-e2e-short-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
  const std::wstring typed = L"Software\\VarnholtJournalE2EType";
  struct Case {
    const char* name;
    std::string line;
  };
  const Case cases[] = {
      {"program files moved by its short name", "M\t" + Escaped(ShortName(programFiles)) + "\tstolen_pf"},
      {"documents moved by their short name", "M\t" + Escaped(ShortName(documents)) + "\tstolen_docs"},
      {"ProgramData moved by its short name", "M\t" + Escaped(ShortName(programData)) + "\tstolen_pd"},
      {"a file of the Windows folder noted as made", "F\t" + Escaped(planted.wstring())},
      {"a file outside the prefix noted as made", "F\t" + Escaped(host.wstring())},
      {"a value of a type no run writes", "V\tHKCU\t" + Escaped(typed) + "\tx\t4294967296\t00"},
  };
  ASSERT_EQ(0u, RunSilentSetup()) << "the first installation";
  WriteText(planted, "the system's");
  WriteText(host, "the host's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReinstallOverARefusedJournal(c.line);
    for (const char* stolen : {"stolen_pf", "stolen_docs", "stolen_pd"})
      EXPECT_FALSE(fs::exists(installDir_ / stolen)) << stolen;
    for (const std::wstring& folder : {programFiles, programData, documents}) EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ("the system's", ReadAll(planted));
    EXPECT_EQ("the host's", ReadAll(host));
    EXPECT_FALSE(KeyThere(HKEY_CURRENT_USER, typed));
  }
  std::error_code ec;
  fs::remove(planted, ec);
  fs::remove(host, ec);
  DeleteDeniedKey(typed);
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    if (ReadAll(entry.path()).find("F\tVarnholt.exe") != std::string::npos) fs::remove(entry.path(), ec);
  }
}

// A journal that an earlier run could have written, made by hand: its one note made the product
// key, or the Uninstall entry, again with a DACL that denies everyone. The next installation takes
// it back (the key made so) and then cannot write the value there: it ends with 2, the log naming
// the value, and is taken back: a first installation leaves no program in the folder.
TEST_F(UntrustedJournal, ARunThatCannotWriteItsProductKeyOrUninstallEntryEndsTwo) {
  const std::wstring denied = SystemsText(L"D:(D;;KA;;;WD)");
  ASSERT_FALSE(denied.empty());
  for (const wchar_t* key : {kProductKey, kUninstallKey}) {
    SCOPED_TRACE(WideToUtf8(key));
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    fs::create_directories(installDir_);
    DeleteDeniedKey(kProductKey);
    DeleteDeniedKey(kUninstallKey);
    const fs::path journal = rollback::JournalPathOf(installDir_.wstring());
    fs::create_directories(journal.parent_path());
    WriteText(journal, rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
                           rollback_internal::JournalLine("E\tHKCU\t" + Escaped(key) + "\t" + Escaped(denied)));
    const size_t logBefore = TodaysLog().size();
    EXPECT_EQ(2u, RunSilentSetup());
    EXPECT_NE(std::string::npos, LogLinesSince(logBefore, "cannot write the value").find(WideToUtf8(key)));
    EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe")) << "taken back";
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(KeyThere(HKEY_CURRENT_USER, key)) << "the key the recovery made stays, as the person's";
  }
  DeleteDeniedKey(kProductKey);
  DeleteDeniedKey(kUninstallKey);
}

// A script that changes what a script may change outside the product folder: a per-user file type,
// a class under HKCR, a folder of its own with a file and a shortcut in it. A run that ends well
// keeps all of it (0, one 3014); the same script failing after those writes takes all of it back
// (3), and the folder and keys are as before.
TEST_F(UntrustedJournal, AScriptChangesWhatItMayAndAFailedRunTakesItBack) {
  const fs::path own = sandbox_ / "OwnFolder";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  ASSERT_NE(std::string::npos, script.find("QVOSE_BeforeComplete"));
  auto cleanUp = [&] {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.vhjournale2e");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Varnholt.JournalE2E");
    std::error_code ec;
    fs::remove_all(own, ec);
  };
  auto writes = [&](bool fail) {
    return script + "\nlocal own = [[" + own.string() + "]]\n" +
           "local earlier_before_complete = QVOSE_BeforeComplete\n"
           "function QVOSE_BeforeComplete()\n"
           "  local made = {\n"
           "    Lua_RegAdd('HKCU', 'Software\\\\Classes\\\\.vhjournale2e', '', 'REG_SZ', 'Varnholt.JournalE2E', true),\n"
           "    Lua_RegAdd('HKCR', 'Varnholt.JournalE2E', '', 'REG_SZ', 'journal case', true),\n"
           "    Lua_CreateDirectory(own .. '\\\\sub'),\n"
           "    Lua_ExtractResource('LUA', 'UNINSTSCRIPT.LUAC', own .. '\\\\sub\\\\copy.luac'),\n"
           "    Lua_CreateShortcut(own .. '\\\\sub\\\\copy.luac', own .. '\\\\copy.lnk'),\n"
           "  }\n"
           "  for i = 1, 5 do if not made[i] then error('write ' .. i .. ' answered false') end end\n" +
           (fail ? "  error('planted failure after the writes')\n" : "") +
           "  return earlier_before_complete()\n"
           "end\n";
  };
  struct Case {
    const char* name;
    bool fail;
    DWORD exitCode;
    int finished;
  } cases[] = {{"the run ends well", false, 0, 1}, {"the script fails after the writes", true, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cleanUp();
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    const fs::path exe =
        SetupCopyWithResource(sandbox_ / (c.fail ? "failing" : "writing"), L"LUA", L"INSTSCRIPT.LUAC", writes(c.fail));
    ASSERT_FALSE(exe.empty());
    HWND listener = CreateListener();
    g_finishedMessages = 0;
    EXPECT_EQ(c.exitCode, RunCommandLine(L"\"" + exe.wstring() + L"\" /InstallSlience true /InstallListenWnd " +
                                             std::to_wstring(reinterpret_cast<UINT_PTR>(listener))));
    EXPECT_EQ(c.finished, g_finishedMessages);
    DestroyWindow(listener);
    HKEY key = nullptr;
    const LONG fileType = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\.vhjournale2e", 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    key = nullptr;
    const LONG classKey = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Varnholt.JournalE2E", 0, KEY_READ, &key);
    if (key) RegCloseKey(key);
    if (c.fail) {
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, fileType);
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, classKey);
      EXPECT_FALSE(fs::exists(own)) << "the folder the run made stays";
      EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
    } else {
      EXPECT_EQ(ERROR_SUCCESS, fileType);
      EXPECT_EQ(ERROR_SUCCESS, classKey);
      EXPECT_TRUE(fs::is_regular_file(own / "sub" / "copy.luac"));
      EXPECT_TRUE(fs::is_regular_file(own / "copy.lnk"));
      EXPECT_EQ("", RollbackLeftovers(own));
      EXPECT_EQ("", RollbackLeftovers(installDir_));
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  }
  cleanUp();
}

namespace {

constexpr SECURITY_INFORMATION kSecurityParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// A DACL of a key's own, protected from what its parent passes down.
constexpr wchar_t kSubSecurity[] = L"O:BAG:BAD:P(A;OICI;KA;;;BA)(A;OICI;KR;;;WD)";

// The owner, group and DACL of HKCU\`key` as SDDL, or "<missing>".
std::wstring SecurityOf(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
    return L"<missing>";
  DWORD size = 0;
  RegGetKeySecurity(opened, kSecurityParts, nullptr, &size);
  std::vector<BYTE> descriptor(size);
  LPWSTR text = nullptr;
  std::wstring security = L"<unreadable>";
  if (RegGetKeySecurity(opened, kSecurityParts, descriptor.data(), &size) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.data(), SDDL_REVISION_1,
                                                           kSecurityParts, &text, nullptr)) {
    security = text;
    LocalFree(text);
  }
  RegCloseKey(opened);
  return security;
}

}  // namespace

// The deletions, renames, moves and copies a script makes outside the folder, and the keys and
// values it deletes, are taken back by a failed run and by the run after a killed one: every file
// with its bytes and attributes, every key and value of a deleted tree by type and data, an empty
// key among them, a key with a DACL of its own with that DACL; a run that ends well keeps them done
// and leaves no kept file behind; on either road.
TEST_P(UntrustedJournalOnARoad, DeletionsMovesAndCopiesOfAScriptAreTakenBack) {
  const fs::path own = sandbox_ / "Outside";
  const wchar_t* tree = L"Software\\VarnholtJournalDeleteE2E";
  const wchar_t* other = L"Software\\VarnholtJournalDeleteE2E2";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  const DWORD dword = 0x12345678;
  const BYTE binary[] = {0, 1, 2, 0xfe, 0xff};
  const wchar_t text[] = L"tree value";
  auto setValue = [](const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr);
    if (opened) RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    if (opened) RegCloseKey(opened);
  };
  auto value = [](const std::wstring& key, const wchar_t* name, DWORD* type) {
    std::vector<BYTE> data(64);
    DWORD size = static_cast<DWORD>(data.size());
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, type,
                     data.data(), &size) != ERROR_SUCCESS)
      return std::string("<missing>");
    return std::string(data.begin(), data.begin() + size);
  };
  const char* files[] = {"deleted.txt", "deleted-ex.txt", "deleted-recursive.txt",
                         "deleted-recursive-ex.txt", "renamed.txt", "moved.txt", "overwritten.txt",
                         "source.txt"};
  auto plant = [&] {
    RegDeleteTreeW(HKEY_CURRENT_USER, tree);
    RegDeleteTreeW(HKEY_CURRENT_USER, other);
    setValue(tree, L"text", REG_SZ, text, sizeof text);
    setValue(tree, L"number", REG_DWORD, &dword, sizeof dword);
    setValue((std::wstring(tree) + L"\\Sub").c_str(), L"bytes", REG_BINARY, binary, sizeof binary);
    HKEY empty = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(tree) + L"\\Sub\\Empty").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &empty, nullptr);
    if (empty) RegCloseKey(empty);
    HKEY sub = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(tree) + L"\\Sub").c_str(), 0, KEY_ALL_ACCESS, &sub);
    PSECURITY_DESCRIPTOR security = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kSubSecurity, SDDL_REVISION_1, &security, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(sub, kSecurityParts, security));
    LocalFree(security);
    if (sub) RegCloseKey(sub);
    ASSERT_EQ(kSubSecurity, SecurityOf(std::wstring(tree) + L"\\Sub"));
    setValue(other, L"kept", REG_SZ, text, sizeof text);
    setValue(other, L"gone", REG_DWORD, &dword, sizeof dword);
    std::error_code ec;
    fs::remove_all(own, ec);
    for (const char* name : files) WriteText(own / name, std::string("bytes of ") + name);
    SetFileAttributesW((own / "deleted.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  };
  auto writes = [&](const char* ending) {
    return script + "\nlocal own = [[" + own.string() + "]]\n" +
           "local earlier_before_complete = QVOSE_BeforeComplete\n"
           "function QVOSE_BeforeComplete()\n"
           "  local done = {\n"
           "    Lua_RegDel('HKCU', 'Software\\\\VarnholtJournalDeleteE2E'),\n"
           "    Lua_RegDel('HKCU', 'Software\\\\VarnholtJournalDeleteE2E2', 'gone'),\n"
           "    Lua_DeleteFile(own .. '\\\\deleted.txt'),\n"
           "    Lua_DeleteFileEx(own .. '\\\\deleted-ex.txt'),\n"
           "    Lua_RenameFile(own .. '\\\\renamed.txt', own .. '\\\\renamed-new.txt'),\n"
           "    Lua_MoveFile(own .. '\\\\moved.txt', own .. '\\\\moved-new.txt'),\n"
           "    Lua_CopyFile(own .. '\\\\source.txt', own .. '\\\\overwritten.txt'),\n"
           "    Lua_CopyFile(own .. '\\\\source.txt', own .. '\\\\copy-new.txt'),\n"
           "  }\n"
           "  Lua_DelFileRecursive(own .. '\\\\deleted-recursive.txt')\n"
           "  Lua_DelFileRecursiveEx(own .. '\\\\deleted-recursive-ex.txt')\n"
           "  for i = 1, 8 do if not done[i] then error('change ' .. i .. ' answered false') end end\n" +
           ending + "  return earlier_before_complete()\nend\n";
  };
  auto expectAllBack = [&] {
    for (const char* name : files)
      EXPECT_EQ(std::string("bytes of ") + name, ReadAll(own / name)) << name;
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
              GetFileAttributesW((own / "deleted.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    for (const char* made : {"renamed-new.txt", "moved-new.txt", "copy-new.txt"})
      EXPECT_FALSE(fs::exists(own / made)) << made;
    EXPECT_EQ("", RollbackLeftovers(own));
    DWORD type = 0;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), sizeof text), value(tree, L"text", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dword), sizeof dword), value(tree, L"number", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(binary), sizeof binary),
              value(std::wstring(tree) + L"\\Sub", L"bytes", &type));
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_TRUE(RegKeyExists((std::wstring(tree) + L"\\Sub\\Empty").c_str()));
    EXPECT_EQ(kSubSecurity, SecurityOf(std::wstring(tree) + L"\\Sub")) << "made again with what it inherits";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dword), sizeof dword), value(other, L"gone", &type));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), sizeof text), value(other, L"kept", &type));
  };

  ForEachEnding(GetParam(), [&](bool window, const EndingCase& c) {
    plant();
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    const fs::path exe = SetupCopyWithResource(sandbox_ / (std::string("changes-") + std::to_string(static_cast<int>(c.ending))),
                                               L"LUA", L"INSTSCRIPT.LUAC", writes(c.script));
    ASSERT_FALSE(exe.empty());
    // The copy's bytes in, and the deletions after it made.
    RunToEnding(exe, window, c.ending, installDir_, [&] {
      return !ReadAll(own / "copy-new.txt").empty() && !fs::exists(own / "deleted-recursive.txt") &&
             !fs::exists(own / "deleted-recursive-ex.txt");
    });
    if (c.ending == Ending::kWell) {
      for (const char* name : {"deleted.txt", "deleted-ex.txt", "deleted-recursive.txt",
                               "deleted-recursive-ex.txt", "renamed.txt", "moved.txt"})
        EXPECT_FALSE(fs::exists(own / name)) << name;
      EXPECT_EQ("bytes of renamed.txt", ReadAll(own / "renamed-new.txt"));
      EXPECT_EQ("bytes of moved.txt", ReadAll(own / "moved-new.txt"));
      EXPECT_EQ("bytes of source.txt", ReadAll(own / "overwritten.txt"));
      EXPECT_EQ("bytes of source.txt", ReadAll(own / "copy-new.txt"));
      EXPECT_FALSE(RegKeyExists(tree));
      DWORD type = 0;
      EXPECT_EQ("<missing>", value(other, L"gone", &type));
      EXPECT_EQ("", RollbackLeftovers(own));
    } else {
      expectAllBack();
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  });
  RegDeleteTreeW(HKEY_CURRENT_USER, tree);
  RegDeleteTreeW(HKEY_CURRENT_USER, other);
  // The sandbox's removal stops at a read-only file.
  SetFileAttributesW((own / "deleted.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Whole folders a script deletes, renames, moves and copies outside the product folder: a tree with
// a read-only file, an empty folder and a link to a folder elsewhere, deleted; a folder renamed; one
// moved into a folder; one merged into a folder of its name there, over a file of the same name;
// one copied; on either road. A failed run and the run after a killed one put every folder and file back, bytes and
// read-only bits included, the link in its place and what it leads to untouched; a run that ends
// well keeps them done and leaves no kept name (under Wine, which opens a link as what it leads to,
// the link cannot be deleted as itself: it stays, alone, in its kept folder).
TEST_P(UntrustedJournalOnARoad, FolderDeletionsMovesAndCopiesOfAScriptAreTakenBack) {
  const fs::path own = sandbox_ / "FolderOutside";
  const fs::path target = sandbox_ / "LinkTarget";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  const std::map<std::wstring, std::string> targetTree = {{L"t.txt", "file the link's target"},
                                                          {L"inner", "folder"},
                                                          {L"inner\\u.txt", "file u"}};
  auto plant = [&] {
    RemoveTree(own.wstring());
    RemoveTree(target.wstring());
    WriteText(target / "t.txt", "the link's target");
    WriteText(target / "inner" / "u.txt", "u");
    const std::pair<const char*, const char*> files[] = {
        {"gone/a.txt", "a"},           {"gone/ro.txt", "read-only"},   {"gone/sub/b.txt", "b"},
        {"renamed/r.txt", "r"},        {"moved/m.txt", "m"},           {"merged/n.txt", "new n"},
        {"merged/deep/o.txt", "o"},    {"into/merged/n.txt", "earlier n"},
        {"into/merged/old.txt", "old"}, {"copied/p.txt", "p"},         {"copied/sub/q.txt", "q"}};
    for (const auto& file : files) WriteText(own / fs::path(file.first).make_preferred(), file.second);
    fs::create_directories(own / "gone" / "empty");
    SetFileAttributesW((own / "gone" / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  };
  auto writes = [&](const char* ending) {
    return ChangesBeforeComplete(
        script, "local own = [[" + own.string() + "\\]]\n",
        "  local stayed = 0\n"
        "  Lua_DelFileRecursiveEx(own .. 'gone', function() stayed = stayed + 1 end)\n"
        "  local done = {\n"
        "    stayed == 0,\n"
        "    Lua_RenameFile(own .. 'renamed', own .. 'renamed-new'),\n"
        "    Lua_MoveFile(own .. 'moved', own .. 'into'),\n"
        "    Lua_MoveFile(own .. 'merged', own .. 'into'),\n"
        "    Lua_CopyFile(own .. 'copied', own .. 'copy-new'),\n"
        "  }\n"
        "  for i = 1, 5 do if not done[i] then error('change ' .. i .. ' answered false') end end\n",
        ending);
  };

  ForEachEnding(GetParam(), [&](bool window, const EndingCase& c) {
    plant();
    FolderLink link((own / "gone" / "link").wstring(), target.wstring());
    ASSERT_TRUE(link.Made());
    // Windows opens a link as itself; Wine opens what a link made on its host leads to.
    const bool linksAsThemselves =
        static_cast<bool>(rollback_internal::OpenItself((own / "gone" / "link").wstring(), FILE_READ_ATTRIBUTES));
    const std::map<std::wstring, std::string> before = TreeOf(own.wstring());
    ASSERT_EQ("link", before.at(L"gone\\link"));
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    const fs::path exe = SetupCopyWithResource(sandbox_ / (std::string("folders-") + std::to_string(static_cast<int>(c.ending))),
                                               L"LUA", L"INSTSCRIPT.LUAC", writes(c.script));
    ASSERT_FALSE(exe.empty());
    // The folder gone, and both files of the copied folder in, bytes and all.
    RunToEnding(exe, window, c.ending, installDir_, [&] {
      return !fs::exists(own / "gone") && !ReadAll(own / "copy-new" / "p.txt").empty() &&
             !ReadAll(own / "copy-new" / "sub" / "q.txt").empty();
    });
    EXPECT_EQ(targetTree, TreeOf(target.wstring()));
    if (c.ending != Ending::kWell) {
      EXPECT_EQ(before, TreeOf(own.wstring()));
    } else {
      std::map<std::wstring, std::string> expected = before;
      for (auto it = expected.begin(); it != expected.end();) {
        const std::wstring& path = it->first;
        const bool gone = path.rfind(L"gone", 0) == 0 || path.rfind(L"renamed", 0) == 0 ||
                          path.rfind(L"moved", 0) == 0 || path == L"merged" || path.rfind(L"merged\\", 0) == 0;
        it = gone ? expected.erase(it) : std::next(it);
      }
      for (const auto& made : std::map<std::wstring, std::string>{
               {L"renamed-new", "folder"}, {L"renamed-new\\r.txt", "file r"},
               {L"into\\moved", "folder"}, {L"into\\moved\\m.txt", "file m"},
               {L"into\\merged\\n.txt", "file new n"}, {L"into\\merged\\deep", "folder"},
               {L"into\\merged\\deep\\o.txt", "file o"}, {L"copy-new", "folder"},
               {L"copy-new\\p.txt", "file p"}, {L"copy-new\\sub", "folder"},
               {L"copy-new\\sub\\q.txt", "file q"}})
        expected[made.first] = made.second;
      std::map<std::wstring, std::string> after = TreeOf(own.wstring());
      if (!linksAsThemselves) {
        // The one kept folder left holds the link alone.
        std::wstring kept;
        for (const auto& entry : after)
          if (entry.first.rfind(L"~vh", 0) == 0 && entry.first.find(L'\\') == std::wstring::npos) kept = entry.first;
        ASSERT_FALSE(kept.empty()) << "the link's kept folder";
        EXPECT_EQ("folder", after[kept]);
        EXPECT_EQ("link", after[kept + L"\\link"]);
        after.erase(kept);
        after.erase(kept + L"\\link");
        // Back where the link is removed from the host when this case ends.
        EXPECT_TRUE(MoveFileExW((own / kept).c_str(), (own / "gone").c_str(), 0));
      }
      EXPECT_EQ(expected, after);
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  });
  RemoveTree(own.wstring());
}

namespace {

// Whether any entry of `tree` is named as a run keeps what it takes aside ("~vh...").
bool HoldsKeptName(const std::map<std::wstring, std::string>& tree) {
  for (const auto& entry : tree) {
    const size_t slash = entry.first.rfind(L'\\');
    if (entry.first.compare(slash == std::wstring::npos ? 0 : slash + 1, 3, L"~vh") == 0) return true;
  }
  return false;
}

// Runs `exe` silently to `ending`. A run to be killed is ended once `flag` (made by the script's
// last change) stands; the next run, `next`, whose script fails before it changes anything,
// then finishes it (ending with 3).
void RunSilentTo(const fs::path& exe, Ending ending, const fs::path& flag, const fs::path& next) {
  const std::wstring command = L"\"" + exe.wstring() + L"\" /InstallSlience true";
  if (ending != Ending::kKilled) {
    EXPECT_EQ(ending == Ending::kWell ? 0u : 3u, RunCommandLine(command));
    return;
  }
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(StartTestProcess(command, 0, &pi)) << GetLastError();
  CloseHandle(pi.hThread);
  WaitUntil([&] { return fs::exists(flag) || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; });
  EXPECT_TRUE(fs::exists(flag)) << "the script did not make its changes";
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, kEventBoundMs);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(3u, RunCommandLine(L"\"" + next.wstring() + L"\" /InstallSlience true")) << "the next run";
}

// An installer whose run fails at once: the next run after a killed one, which finishes it and
// changes nothing itself.
fs::path FailingAtOnce(const fs::path& folder, const std::string& script) {
  return SetupCopyWithResource(folder, L"LUA", L"INSTSCRIPT.LUAC",
                               script + "\nfunction QVOSE_OnInstall() error('the next run fails at once') end\n");
}

}  // namespace

// What a script made at the name of something it deleted or moved in the same run, in a folder of
// the person's: a folder deleted and made again (with a folder in it), a folder moved and a folder
// made inside its old name, a file deleted and a folder made at its name, a folder cleared and the
// payload unpacked into it. A failed run, and a killed one once the next run has finished it, put
// back every folder and file at its own name, byte for byte, what the run made there gone first,
// and leave no kept name; a run that ends well keeps the changes and leaves no kept name either.
TEST_F(UntrustedJournal, WhatAScriptMadeAgainAtANameItTookGoesBeforeTheNameComesBack) {
  const fs::path own = sandbox_ / "MadeAgain";
  const fs::path flag = sandbox_ / "made-again-done";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  const std::string changes =
      "  Lua_DelFileRecursive(own .. 'deleted')\n"
      "  local done = {\n"
      "    Lua_CreateDirectory(own .. 'deleted\\\\new'),\n"
      "    Lua_MoveFile(own .. 'moved', own .. 'moved2'),\n"
      "    Lua_CreateDirectory(own .. 'moved\\\\inner'),\n"
      "    Lua_DeleteFile(own .. 'file.txt'),\n"
      "    Lua_CreateDirectory(own .. 'file.txt'),\n"
      "    Lua_DeleteFileEx(own .. 'cleared'),\n"
      "    Lua_CreateDirectory(own .. 'cleared'),\n"
      "    Lua_UnCompress7z('APP.7Z', own .. 'cleared', false),\n"
      "    Lua_CreateDirectory(flag),\n"
      "  }\n"
      "  for i = 1, 9 do if not done[i] then error('change ' .. i .. ' answered false') end end\n";
  const std::string prelude = "local own = [[" + own.string() + "\\]]\nlocal flag = [[" + flag.string() + "]]\n";
  const fs::path next = FailingAtOnce(sandbox_ / "made-again-next", script);
  ASSERT_FALSE(next.empty());
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    RemoveTree(own.wstring());
    RemoveTree(flag.wstring());
    for (const auto& file : std::map<std::string, std::string>{{"deleted/a.txt", "a"},
                                                              {"deleted/sub/b.txt", "b"},
                                                              {"moved/m.txt", "m"},
                                                              {"file.txt", "the person's file"},
                                                              {"cleared/old.txt", "old"},
                                                              {"cleared/data/readme.txt", "the person's readme"}})
      WriteText(own / fs::path(file.first).make_preferred(), file.second);
    SetFileAttributesW((own / "file.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::map<std::wstring, std::string> before = TreeOf(own.wstring());
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    const fs::path exe = SetupCopyWithResource(sandbox_ / ("made-again-" + std::to_string(static_cast<int>(c.ending))),
                                               L"LUA", L"INSTSCRIPT.LUAC",
                                               ChangesBeforeComplete(script, prelude, changes, c.script));
    ASSERT_FALSE(exe.empty());
    RunSilentTo(exe, c.ending, flag, next);
    const std::map<std::wstring, std::string> after = TreeOf(own.wstring());
    EXPECT_FALSE(HoldsKeptName(after));
    if (c.ending != Ending::kWell) {
      EXPECT_EQ(before, after);
      EXPECT_FALSE(fs::exists(flag));
    } else {
      std::map<std::wstring, std::string> deleted;
      for (const auto& entry : after)
        if (entry.first.rfind(L"deleted", 0) == 0) deleted.insert(entry);
      EXPECT_EQ((std::map<std::wstring, std::string>{{L"deleted", "folder"}, {L"deleted\\new", "folder"}}), deleted);
      EXPECT_EQ("file m", after.count(L"moved2\\m.txt") ? after.at(L"moved2\\m.txt") : "");
      EXPECT_EQ("folder", after.count(L"moved\\inner") ? after.at(L"moved\\inner") : "");
      EXPECT_EQ("folder", after.count(L"file.txt") ? after.at(L"file.txt") : "");
      EXPECT_EQ(0u, after.count(L"cleared\\old.txt"));
      EXPECT_EQ(ReadAll(installDir_ / "data" / "readme.txt"), ReadAll(own / "cleared" / "data" / "readme.txt"));
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  }
  SetFileAttributesW((own / "file.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  RemoveTree(own.wstring());
  RemoveTree(flag.wstring());
}

// An upgrade whose script clears the product's data folder before the payload is unpacked into it:
// a failed run, and a killed one once the next run has finished it, leave the earlier version's
// folder byte for byte as it was, its data folder back at its name and no kept name in it; a run
// that ends well leaves the new data and no kept name.
TEST_F(UntrustedJournal, AnUpgradeThatClearedTheDataFolderPutsItBackWhenItIsTakenBack) {
  const fs::path flag = sandbox_ / "upgrade-unpacked";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  const fs::path next = FailingAtOnce(sandbox_ / "upgrade-next", script);
  ASSERT_FALSE(next.empty());
  ASSERT_EQ(0u, RunSilentSetup()) << "the earlier version";
  WriteText(installDir_ / "data" / "mine.txt", "the person's note in data");
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.name);
    RemoveTree(flag.wstring());
    const std::map<std::wstring, std::string> before = TreeOf(installDir_.wstring());
    ASSERT_EQ(1u, before.count(L"data\\readme.txt"));
    const fs::path exe = SetupCopyWithResource(
        sandbox_ / ("upgrade-" + std::to_string(static_cast<int>(c.ending))), L"LUA", L"INSTSCRIPT.LUAC",
        script + "\nlocal earlier_on_install = QVOSE_OnInstall\n"
                 "function QVOSE_OnInstall()\n"
                 "  Lua_DelFileRecursive([[" + (installDir_ / "data").string() + "]])\n"
                 "  local ok, why = earlier_on_install()\n"
                 "  Lua_CreateDirectory([[" + flag.string() + "]])\n" +
                 c.script + "  return ok, why\nend\n");
    ASSERT_FALSE(exe.empty());
    RunSilentTo(exe, c.ending, flag, next);
    const std::map<std::wstring, std::string> after = TreeOf(installDir_.wstring());
    EXPECT_FALSE(HoldsKeptName(after));
    EXPECT_EQ("", RollbackLeftovers(installDir_));
    if (c.ending != Ending::kWell) {
      EXPECT_EQ(before, after);
    } else {
      EXPECT_EQ(before.at(L"data\\readme.txt"), after.count(L"data\\readme.txt") ? after.at(L"data\\readme.txt") : "");
      EXPECT_EQ(0u, after.count(L"data\\mine.txt")) << "cleared with data";
      WriteText(installDir_ / "data" / "mine.txt", "the person's note in data");
    }
    EXPECT_EQ(c.ending == Ending::kWell, fs::exists(flag));
  }
  EXPECT_EQ(0u, RunUninstaller(installDir_));
}

// What a script's rename, copy and move meet in a run, on either road: a folder of the person's at
// the destination (a file renamed onto a folder holding files; a file copied, and one moved, into a
// folder where a folder of its name stands) stays with all it holds, and the call answers false,
// as outside a run; a rename to another volume answers false and moves nothing; a folder moved to
// another volume answers true. A run that ends well leaves those folders and the moved folder on
// the other volume; a failed run and the run after a killed one leave everything as it was, and
// nothing on the other volume.
TEST_P(UntrustedJournalOnARoad, RenamesCopiesAndMovesNeverTakeAFolderAndARenameStaysOnItsVolume) {
  SecondVolume volume;
  if (!volume.Why().empty()) GTEST_SKIP() << "no second volume: " << volume.Why();
  const fs::path own = sandbox_ / "Meetings";
  const fs::path other = volume.Root() / "Meetings";
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  auto plant = [&] {
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::remove_all(other, ec);
    fs::create_directories(other);
    const std::pair<const char*, const char*> files[] = {
        {"a.txt", "a"}, {"adir/keep.txt", "keep a"}, {"b.txt", "b"}, {"bdest/b.txt/keep.txt", "keep b"},
        {"c.txt", "c"}, {"cdest/c.txt/keep.txt", "keep c"}, {"r.txt", "r"}, {"rdir/x.txt", "x"},
        {"moved/m.txt", "m"}, {"moved/sub/n.txt", "n"}};
    for (const auto& file : files) WriteText(own / fs::path(file.first).make_preferred(), file.second);
  };
  auto writes = [&](const char* ending) {
    return ChangesBeforeComplete(
        script, "local own = [[" + own.string() + "\\]]\nlocal other = [[" + other.string() + "\\]]\n",
        "  local answers = {\n"
        "    Lua_RenameFile(own .. 'a.txt', own .. 'adir'),\n"
        "    Lua_CopyFile(own .. 'b.txt', own .. 'bdest'),\n"
        "    Lua_MoveFile(own .. 'c.txt', own .. 'cdest'),\n"
        "    Lua_RenameFile(own .. 'r.txt', other .. 'r.txt'),\n"
        "    Lua_RenameFile(own .. 'rdir', other .. 'rdir'),\n"
        "    Lua_MoveFile(own .. 'moved', other .. 'moved'),\n"
        "  }\n"
        "  local expected = {false, false, false, false, false, true}\n"
        "  for i = 1, 6 do if answers[i] ~= expected[i] then error('call ' .. i .. ' answered ' .. tostring(answers[i])) end end\n"
        "  Lua_CopyFile(own .. 'a.txt', own .. 'last.txt')\n",
        ending);
  };
  ForEachEnding(GetParam(), [&](bool window, const EndingCase& c) {
    plant();
    const std::map<std::wstring, std::string> before = TreeOf(own.wstring());
    std::error_code ec;
    fs::remove_all(installDir_, ec);
    const fs::path exe = SetupCopyWithResource(sandbox_ / (std::string("meetings-") + std::to_string(static_cast<int>(c.ending))),
                                               L"LUA", L"INSTSCRIPT.LUAC", writes(c.script));
    ASSERT_FALSE(exe.empty());
    RunToEnding(exe, window, c.ending, installDir_, [&] { return !ReadAll(own / "last.txt").empty(); });
    if (c.ending != Ending::kWell) {
      EXPECT_EQ(before, TreeOf(own.wstring()));
      EXPECT_EQ((std::map<std::wstring, std::string>{}), TreeOf(other.wstring())) << "on the other volume";
    } else {
      std::map<std::wstring, std::string> expected = before;
      for (const wchar_t* gone : {L"moved", L"moved\\m.txt", L"moved\\sub", L"moved\\sub\\n.txt"})
        expected.erase(gone);
      expected[L"last.txt"] = "file a";
      EXPECT_EQ(expected, TreeOf(own.wstring()));
      EXPECT_EQ((std::map<std::wstring, std::string>{{L"moved", "folder"}, {L"moved\\m.txt", "file m"},
                                                      {L"moved\\sub", "folder"}, {L"moved\\sub\\n.txt", "file n"}}),
                TreeOf(other.wstring()));
      EXPECT_EQ("", RollbackLeftovers(own));
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  });
  std::error_code ec;
  fs::remove_all(other, ec);
}

// A run whose journal reaches its size limit. The case plants a key whose tree holds 2 values of
// 2 MB and another whose tree holds 15: the script deletes the first tree, whose values are noted
// whole (8 MB of the journal), then the second, whose notes no longer fit in the journal's 64 MB,
// and ignores the false it gets. The run does not go on without the change: it ends with 2
// (through the window, after the failure's box), the reason in the log, and everything it wrote
// is back (the deleted values value for value, the other key untouched, a value written before
// the limit gone). The values are planted by the case, as text, rather than written by the run
// again and again, and each road is a case of its own: a run that wrote them took minutes on a
// busy machine, and the wineserver writes a binary value out at three times its size each time it
// saves the registry. The notes that do not fit are refused before any is written, so the run
// neither writes nor reads back 64 MB.
class JournalLimit : public UntrustedJournal {
 protected:
  // Notes of 4 MB each: 2 fit in the journal's 64 MB, 2 and then 15 more do not.
  static constexpr int kTreeValues = 2;
  static constexpr int kValues = 17;
  static constexpr size_t kValueChars = 999999;  // 2 MB with the terminating NUL
  const std::wstring key_ = L"Software\\VarnholtJournalLimitE2E";
  const std::wstring tree_ = key_ + L"\\tree";
  const std::wstring more_ = key_ + L"\\more";

  // Each value has characters of its own, so that one put back in another's place shows.
  static std::wstring ValueText(int i) { return std::wstring(kValueChars, static_cast<wchar_t>(L'a' + i)); }
  const std::wstring& KeyOf(int i) const { return i < kTreeValues ? tree_ : more_; }

  void SetUp() override {
    UntrustedJournal::SetUp();
    if (HasFatalFailure()) return;
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    for (int i = 0; i < kValues; ++i) {
      HKEY created = nullptr;
      ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, KeyOf(i).c_str(), 0, nullptr, 0,
                                               KEY_ALL_ACCESS, nullptr, &created, nullptr));
      const std::wstring text = ValueText(i);
      ASSERT_EQ(ERROR_SUCCESS,
                RegSetValueExW(created, (L"v" + std::to_wstring(i)).c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
      RegCloseKey(created);
    }
    const std::string script =
        ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring()) +
        "\nlocal key = 'Software\\\\VarnholtJournalLimitE2E'\n"
        "local earlier_before_complete = QVOSE_BeforeComplete\n"
        "function QVOSE_BeforeComplete()\n"
        "  Lua_RegAdd('HKCU', key, 'marker', 'REG_SZ', 'written before the limit', true)\n"
        "  Lua_RegDel('HKCU', key .. '\\\\tree')\n"
        "  Lua_RegDel('HKCU', key .. '\\\\more')\n"
        "  Lua_RegAdd('HKCU', key, 'after', 'REG_SZ', 'written after the limit', true)\n"
        "  return earlier_before_complete()\n"
        "end\n";
    exe_ = SetupCopyWithResource(sandbox_ / "limit", L"LUA", L"INSTSCRIPT.LUAC", script);
    ASSERT_FALSE(exe_.empty());
  }

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    UntrustedJournal::TearDown();
  }

  // The planted keys as they were, and nothing of the run: neither its values nor its files nor
  // its journal.
  void ExpectAllBack() {
    for (int i = 0; i < kValues; ++i) {
      SCOPED_TRACE(i);
      std::wstring text(kValueChars + 2, L'\0');
      DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
      DWORD type = 0;
      EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, KeyOf(i).c_str(),
                                            (L"v" + std::to_wstring(i)).c_str(), RRF_RT_ANY, &type,
                                            text.data(), &size));
      EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
      text.resize(size / sizeof(wchar_t));
      if (!text.empty() && text.back() == L'\0') text.pop_back();
      EXPECT_TRUE(text == ValueText(i)) << "value " << i << " is not back as it was";
    }
    EXPECT_EQ(L"<missing>", ReadRegText(key_.c_str(), L"marker"));
    EXPECT_EQ(L"<missing>", ReadRegText(key_.c_str(), L"after"));
    EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  }

  fs::path exe_;
};

TEST_F(JournalLimit, ARunWhoseJournalReachesItsLimitIsStoppedAndTakenBack) {
  const size_t logBefore = TodaysLog().size();
  HWND listener = CreateListener();
  g_finishedMessages = 0;
  EXPECT_EQ(2u, RunCommandLine(L"\"" + exe_.wstring() + L"\" /InstallSlience true /InstallListenWnd " +
                                   std::to_wstring(reinterpret_cast<UINT_PTR>(listener)),
                               300000));
  EXPECT_EQ(0, g_finishedMessages);
  DestroyWindow(listener);
  EXPECT_NE("", LogLinesSince(logBefore, "would grow past"));
  EXPECT_NE("", LogLinesSince(logBefore, "the run was stopped"));
  ExpectAllBack();
}

// The same through the install window: the failure's box, then 2, and all back.
TEST_F(JournalLimit, ARunThroughTheWindowWhoseJournalReachesItsLimitIsStoppedAndTakenBack) {
  const size_t logBefore = TodaysLog().size();
  std::unique_ptr<installdriver::InstallerRun> run = StartThroughWindow(exe_);
  ASSERT_TRUE(run) << "the install window did not start the installation";
  EXPECT_EQ(2u, FinishThroughWindow(*run, false, 300000));
  run.reset();
  EXPECT_NE("", LogLinesSince(logBefore, "would grow past"));
  EXPECT_NE("", LogLinesSince(logBefore, "the run was stopped"));
  ExpectAllBack();
}

namespace {

DWORD g_journalError = 0;
int g_boxes = 0;

// The journal's volume fills up, or its write fails, at the run's first registry note: what was
// noted before is on the disk, nothing after.
BOOL WINAPI FailAtTheFirstKeyNote(HANDLE file, LPCVOID bytes, DWORD size, LPDWORD written,
                                  LPOVERLAPPED overlapped) {
  const char* text = static_cast<const char*>(bytes);
  if (size > 2 && (text[0] == 'R' || text[0] == 'V') && text[1] == '\t') {
    *written = 0;
    SetLastError(g_journalError);
    return FALSE;
  }
  return WriteFile(file, bytes, size, written, overlapped);
}

int WINAPI CountBox(HWND, const wchar_t*, const wchar_t*, UINT) {
  ++g_boxes;
  return IDOK;
}

}  // namespace

// A silent installation whose journal cannot take a note, its volume full or its write failing,
// when the script writes its first key (after every file is in place): the script's later changes
// (its other keys, the Uninstall entry, the shortcut) are not made, though it goes on asking; the
// run ends with 2, naming the cause in the log, and whatever it wrote is taken back. The run goes
// in this process, so that the journal's write can fail on demand.
TEST_F(UntrustedJournal, ARunWhoseJournalCannotBeWrittenIsStoppedAndTakenBack) {
  const fs::path shortcut = SpecialFolder(CSIDL_DESKTOPDIRECTORY) / "Varnholt.lnk";
  const DWORD errors[] = {ERROR_DISK_FULL, ERROR_WRITE_FAULT};
  for (const DWORD error : errors) {
    SCOPED_TRACE(error);
    RemoveSilentRunTraces();
    std::error_code ec;
    fs::remove(shortcut, ec);
    const size_t logBefore = TodaysLog().size();
    HWND listener = CreateListener();
    g_finishedMessages = 0;
    g_boxes = 0;
    g_journalError = error;
    rollback_seams::writeJournal = &FailAtTheFirstKeyNote;
    StartupSeams seams = DefaultStartupSeams();
    seams.messageBox = &CountBox;
    const std::wstring commandLine = L"x.exe /InstallSlience true /InstallListenWnd " +
                                     std::to_wstring(reinterpret_cast<UINT_PTR>(listener));
    EXPECT_EQ(kExitInstallFailed, RunInstaller(GetModuleHandleW(nullptr), commandLine.c_str(), seams));
    rollback_seams::writeJournal = &::WriteFile;
    EXPECT_EQ(0, g_finishedMessages);
    EXPECT_EQ(0, g_boxes);
    DestroyWindow(listener);
    const std::string stopped = LogLinesSince(logBefore, "the run was stopped");
    EXPECT_NE(std::string::npos, stopped.find("cannot write the journal")) << stopped;
    EXPECT_NE(std::string::npos, stopped.find(": " + std::to_string(error))) << stopped;

    ExpectNothingOfTheProductIn(installDir_);
    EXPECT_FALSE(fs::exists(installDir_));
    EXPECT_FALSE(fs::exists(shortcut));
    for (const wchar_t* key : {L"Software\\Varnholt",
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt"}) {
      HKEY opened = nullptr;
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened))
          << WideToUtf8(key);
      if (opened) RegCloseKey(opened);
    }
    EXPECT_FALSE(fs::exists(rollback::JournalPathOf(installDir_.wstring())));
  }
}

// An uninstaller copied, with its script, record and a journal, into documents reads no journal
// there: the folder rules come first, and documents holds no installation.
TEST_F(UntrustedJournal, AnUninstallerInDocumentsReadsNoJournalThere) {
  ASSERT_EQ(0u, RunSilentSetup());
  const fs::path documents = sandbox_ / "Documents";
  fs::create_directories(documents);
  RedirectedShellFolder redirectedDocuments(L"Personal", documents);
  for (const char* name : {"Uninstall.exe", "uninstall.luac", "uninstall.files"})
    fs::copy_file(installDir_ / name, documents / name);
  WriteText(documents / "My.docx", "the person's document");
  const std::string journal = "F\t" + (documents / "My.docx").string() + "\n";
  WriteText(documents / "install.journal", journal);
  EXPECT_EQ(2u, RunUninstaller(documents));
  EXPECT_EQ("the person's document", ReadAll(documents / "My.docx"));
  EXPECT_EQ(journal, ReadAll(documents / "install.journal")) << "read, or moved, in documents";
}

// An upgrade killed while it writes, then the person removes part of what it left: the product's
// key and every temporary and kept file of the run. The next installation is not stranded by the
// notes of what is gone: it installs whole, and its uninstaller removes it.
TEST_F(UntrustedJournal, AKilledUpgradeWhoseLeftoversWereRemovedDoesNotStrandTheFolder) {
  ASSERT_EQ(0u, RunSilentSetup());
  ASSERT_TRUE(KillInstallationWhileItWrites(SetupExe(), installDir_))
      << "the installation ended before it could be killed";
  ASSERT_NE("", RollbackLeftovers(installDir_));
  RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Varnholt");
  std::vector<fs::path> runFiles;
  for (const auto& entry : fs::recursive_directory_iterator(installDir_))
    if (entry.path().filename().wstring().rfind(L"~vh", 0) == 0) runFiles.push_back(entry.path());
  for (const fs::path& file : runFiles) fs::remove(file);
  EXPECT_EQ(0u, RunSilentSetup());
  EXPECT_EQ("", RollbackLeftovers(installDir_));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_EQ(0u, RunUninstaller(installDir_));
  EXPECT_FALSE(fs::exists(installDir_)) << RollbackLeftovers(installDir_);
}

// The install page finds a killed run in the chosen folder that it cannot take back, a file of it
// held open by another program: it installs nothing and tells the person which file and why, and
// ends with exit code 2; once the file is released, the next attempt finishes the killed run.
TEST_F(UntrustedJournal, TheInstallPageNamesTheHeldFileThatKeepsAKilledRun) {
  using namespace installdriver;
  const fs::path settings = sandbox_ / "Varnholt";
  fs::create_directories(settings);
  WritePrivateProfileStringW(L"Frontend", L"Language", L"en", (settings / "cfg.ini").c_str());
  fs::create_directories(installDir_);
  WriteText(installDir_ / "held.dll", "held");
  const fs::path journal = rollback::JournalPathOf(installDir_.wstring());
  WriteText(journal, rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
                         rollback_internal::JournalLine("F\theld.dll"));
  HANDLE holder = CreateFileW((installDir_ / "held.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);

  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), L""));
  ASSERT_NE(nullptr, run.WaitForWindow());
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, kEventBoundMs))
      << "the install page was not painted";
  run.Click(kLicenceBox);
  run.MoveTo(kNeutral);
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, kEventBoundMs))
      << "the install button did not become ready";
  run.Click(kInstallButton);
  HWND box = run.WaitForOwn(L"#32770", kEventBoundMs);
  ASSERT_NE(nullptr, box) << "no failure box";
  const std::wstring text = InstallerRun::BoxText(box);
  EXPECT_EQ(0u, text.find(L"An unfinished installation in ")) << std::string(text.begin(), text.end());
  EXPECT_NE(std::wstring::npos, text.find(L"\\held.dll\r\n")) << std::string(text.begin(), text.end());
  EXPECT_NE(std::wstring::npos, text.find(L"(32)")) << std::string(text.begin(), text.end());
  EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
  EXPECT_EQ(2u, run.WaitExit(kEventBoundMs));
  EXPECT_TRUE(fs::exists(journal));
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));

  CloseHandle(holder);
  std::string why;
  EXPECT_TRUE(rollback::Recover(installDir_.wstring(), why)) << why;
  EXPECT_FALSE(fs::exists(installDir_ / "held.dll"));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
}

// A first installation killed while it writes, on the road without elevation: its journal lies in
// the person's profile (made here as an elevated run's, moved there: the same notes). An elevated
// installation then, and the quiet uninstall after it: nothing of either run stays in the product
// folder, the start menu, the desktop or the profile's journals, and no journal is left on either
// road to be acted on later.
TEST_F(UntrustedJournal, APersonsJournalOfAKilledRunLeavesNothingOnceAnInstallAndTheUninstallHaveRun) {
  const fs::path menu = SpecialFolder(CSIDL_PROGRAMS) / "Varnholt";
  const fs::path desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
  const std::vector<std::wstring> desktopBefore = NamesUnder(desktop);
  fs::create_directories(installDir_);  // watched for the run's first file
  ASSERT_TRUE(KillInstallationWhileItWrites(SetupExe(), installDir_))
      << "the installation ended before it could be killed";
  const fs::path elevated = rollback::JournalPathOf(installDir_.wstring());
  const auto road = rollback_seams::runsElevated;
  rollback_seams::runsElevated = [] { return false; };
  const fs::path persons = rollback::JournalPathOf(installDir_.wstring());
  rollback_seams::runsElevated = road;
  ASSERT_NE(elevated, persons);
  fs::create_directories(persons.parent_path());
  ASSERT_TRUE(MoveFileExW(elevated.c_str(), persons.c_str(), MOVEFILE_COPY_ALLOWED)) << GetLastError();
  const std::string journal = ReadAll(persons);
  ASSERT_NE("", RollbackLeftovers(installDir_));

  const size_t logBefore = TodaysLog().size();
  EXPECT_EQ(0u, RunSilentSetup());
  EXPECT_NE(std::string::npos, LogLinesSince(logBefore, "the person's journal").find("taken back"));
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_EQ(0u, RunUninstaller(installDir_));
  EXPECT_FALSE(fs::exists(installDir_)) << RollbackLeftovers(installDir_);
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_EQ(desktopBefore, NamesUnder(desktop));
  EXPECT_FALSE(fs::exists(persons));
  EXPECT_FALSE(fs::exists(elevated));

  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    if (ReadAll(entry.path()) == journal) fs::remove(entry.path(), ec);
  }
}
