// End to end, the journal of an installation run as outside input: VarnholtSetup.exe and
// Uninstall.exe read a journal only in a folder the folder rules allow, act on none that names
// anything outside its folder, and are not stranded by a killed run whose leftovers a person
// removed in part; a file another program holds keeps the journal and is named to the person.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "installwindowdriver.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

DWORD RunSilentSetup() { return RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"); }

DWORD RunUninstaller(const fs::path& folder) {
  return RunCommandLine(L"\"" + (folder / "Uninstall.exe").wstring() + L"\" /S", 60000);
}

class UntrustedJournal : public SandboxedInstallTest {
 protected:
  UntrustedJournal() : SandboxedInstallTest("varnholt-journal") {}
};

}  // namespace

// A journal put into an installed folder that names a file outside it (here in the earlier
// version's form, without header or checks) is refused by the next installation and by the
// uninstaller alike: the file stays, the journal leaves the folder, and each run ends as it would
// without it.
TEST_F(UntrustedJournal, AJournalNamingAFileOutsideIsRefusedByBothRoads) {
  const fs::path outside = sandbox_ / "outside" / "x.txt";
  ASSERT_EQ(0u, RunSilentSetup());
  for (bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "the uninstaller" : "the next installation");
    WriteText(outside, "the person's");
    WriteText(installDir_ / "install.journal", "F\t" + outside.string() + "\n");
    const size_t refused = CountOf(TodaysLog(), "is refused: ");
    EXPECT_EQ(0u, uninstall ? RunUninstaller(installDir_) : RunSilentSetup());
    EXPECT_EQ("the person's", ReadAll(outside));
    EXPECT_GT(CountOf(TodaysLog(), "is refused: "), refused);
    if (uninstall)
      EXPECT_FALSE(fs::exists(installDir_)) << RollbackLeftovers(installDir_);
    else
      EXPECT_EQ("", RollbackLeftovers(installDir_));
  }
  // The refused journals went beside the log, each as it was; this case's go again.
  size_t moved = 0;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0 ||
        ReadAll(entry.path()) != "F\t" + outside.string() + "\n")
      continue;
    ++moved;
    fs::remove(entry.path());
  }
  EXPECT_EQ(2u, moved);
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
  WriteText(installDir_ / "install.journal",
            rollback_internal::JournalHeader(FinalFolderPath(installDir_.wstring())) +
                rollback_internal::JournalLine("F\theld.dll"));
  HANDLE holder = CreateFileW((installDir_ / "held.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);

  InstallerRun run;
  ASSERT_TRUE(run.Start(SetupExe(), L""));
  ASSERT_NE(nullptr, run.WaitForWindow());
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccentDisabled, 30000));
  run.Click(kLicenceBox);
  run.MoveTo(kNeutral);
  ASSERT_TRUE(run.WaitForPixel(kInstallButtonFill, kAccent, 5000));
  run.Click(kInstallButton);
  HWND box = run.WaitForOwn(L"#32770", 20000);
  ASSERT_NE(nullptr, box) << "no failure box";
  const std::wstring text = InstallerRun::BoxText(box);
  EXPECT_EQ(0u, text.find(L"An unfinished installation in ")) << std::string(text.begin(), text.end());
  EXPECT_NE(std::wstring::npos, text.find(L"\\held.dll\r\n")) << std::string(text.begin(), text.end());
  EXPECT_NE(std::wstring::npos, text.find(L"(32)")) << std::string(text.begin(), text.end());
  EXPECT_TRUE(run.ClickBoxButton(box, IDOK));
  EXPECT_EQ(2u, run.WaitExit(30000));
  EXPECT_TRUE(fs::exists(installDir_ / "install.journal"));
  EXPECT_FALSE(fs::exists(installDir_ / "Varnholt.exe"));

  CloseHandle(holder);
  std::string why;
  EXPECT_TRUE(rollback::Recover(installDir_.wstring(), why)) << why;
  EXPECT_FALSE(fs::exists(installDir_ / "held.dll"));
  EXPECT_EQ("", RollbackLeftovers(installDir_));
}
