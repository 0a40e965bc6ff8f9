// End to end: every place a run and its uninstaller write and delete in that the person's settings
// or environment name, in one table: the settings folder, the temporary folder (the day's log and
// the old logs' clean-up, the WebView2 bootstrapper's private folder, the uninstaller's copy and
// private folder), the desktop and the start menu's programs folder (User Shell Folders), the
// product's folder in the latter, and an install folder with a '%' that names no variable (the
// product key). Each is pointed elsewhere the ways a program of the person's can: HKCU (the shell's
// known folder, the product key) or the environment (TMP and TEMP, a variable in the key's text)
// naming another vendor's folder under Program Files, a link into such a folder, a link into a
// folder of the person's own elsewhere, and plain. The real VarnholtSetup.exe installs silently
// and its Uninstall.exe removes the installation: another vendor's folder keeps every byte and gets
// no file, and the person's own folder, however reached, installs and uninstalls as a plain one.
// Then the judgement of a person's folder redirected to a network share.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "folderlink.h"
#include "installpathsetting.h"
#include "journalplace.h"
#include "pathrules.h"
#include "rollback.h"

namespace fs = std::filesystem;

namespace runplaces_test {
namespace {

using namespace e2e;

enum class Place { kSettings, kTemporary, kDesktop, kPrograms, kProductMenuFolder, kPercentFolder };
enum class Way { kPointedAtVendor, kLinkIntoVendor, kLinkIntoOwn, kPlain };

struct PlaceCase {
  const char* tag;
  Place place;
  Way way;
};

void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.tag; }

void WriteBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(nullptr, file) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

class JudgedPlaces : public SandboxedInstallTest, public ::testing::WithParamInterface<PlaceCase> {
 protected:
  JudgedPlaces() : SandboxedInstallTest("varnholt-places") {}
};

TEST_P(JudgedPlaces, AnotherVendorsFolderGetsNothingAndThePersonsOwnInstallsAndUninstalls) {
  const PlaceCase& c = GetParam();
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const fs::path vendor = KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" + pid;
  const fs::path own = SpecialFolder(CSIDL_PROFILE) / (L"vh-own-" + pid);
  struct Cleanup {
    std::vector<std::wstring> folders;
    ~Cleanup() {
      for (const std::wstring& folder : folders) RemoveTree(folder);
    }
  } cleanup{{vendor.wstring(), own.wstring()}};
  // The vendor's files: a settings file of its own (without our key), an earlier day's log and
  // shortcuts at the names the installation's have.
  WriteBytes(vendor / "Varnholt" / "cfg.ini", "[Vendor]\r\nEdition=2\r\n");
  WriteBytes(vendor / "cfg.ini", "[Vendor]\r\nEdition=3\r\n");
  WriteBytes(vendor / "Install_2025-01-01.log", "the vendor's log of 2025");
  WriteBytes(vendor / "Varnholt.lnk", "the vendor's shortcut");
  WriteBytes(vendor / "Varnholt" / "Varnholt.lnk", "the vendor's menu shortcut");
  fs::create_directories(own);
  // The person's own temporary folder as Windows makes it: where a run whose given one is refused
  // writes instead (the local application data is the sandbox's).
  const fs::path profilesTemp = sandbox_ / "Temp";
  fs::create_directories(profilesTemp);
  fs::create_directories(sandbox_ / "Desktop");
  fs::create_directories(sandbox_ / "Menu");

  const bool vendorWay = c.way == Way::kPointedAtVendor || c.way == Way::kLinkIntoVendor;
  const bool shellPlace = c.place == Place::kDesktop || c.place == Place::kPrograms ||
                          c.place == Place::kProductMenuFolder || c.place == Place::kPercentFolder;
  std::unique_ptr<RedirectedShellFolder> pointed, desktop, menu;
  std::unique_ptr<FolderLink> link;
  std::unique_ptr<PrivateTemp> temporary;
  // Where the run's settings file or log is to be found when the place is accepted.
  fs::path judged;
  // For the shell folders and the install folder: where the place is named and where it leads.
  fs::path named, leads;
  if (c.place == Place::kSettings) {
    switch (c.way) {
      case Way::kPointedAtVendor:
        pointed = std::make_unique<RedirectedShellFolder>(L"Local AppData", vendor);
        break;
      case Way::kLinkIntoVendor:
        link = std::make_unique<FolderLink>((sandbox_ / "Varnholt").wstring(), vendor.wstring());
        break;
      case Way::kLinkIntoOwn:
        link = std::make_unique<FolderLink>((sandbox_ / "Varnholt").wstring(), own.wstring());
        judged = own;
        break;
      case Way::kPlain: judged = sandbox_ / "Varnholt"; break;
    }
  } else if (c.place == Place::kTemporary) {
    fs::path given = sandbox_ / "PlainTemp";
    switch (c.way) {
      case Way::kPointedAtVendor: given = vendor; break;
      case Way::kLinkIntoVendor:
      case Way::kLinkIntoOwn:
        given = sandbox_ / "LinkedTemp";
        link = std::make_unique<FolderLink>(given.wstring(), (vendorWay ? vendor : own).wstring());
        if (!vendorWay) judged = own;
        break;
      case Way::kPlain:
        fs::create_directories(given);
        judged = given;
        break;
    }
    if (!judged.empty()) WriteBytes(judged / "Install_2025-01-01.log", "an earlier day's log of ours");
    temporary = std::make_unique<PrivateTemp>(given);
  } else {
    const fs::path linkAt = c.place == Place::kProductMenuFolder ? sandbox_ / "Menu" / "Varnholt"
                            : c.place == Place::kPercentFolder   ? sandbox_ / "Tools 5% and 10%"
                                                                 : sandbox_ / "via";
    switch (c.way) {
      case Way::kPointedAtVendor: named = leads = vendor; break;
      case Way::kLinkIntoVendor:
      case Way::kLinkIntoOwn:
        leads = vendorWay ? vendor : own;
        // Links are made before this process writes to the registry (see FolderLink).
        link = std::make_unique<FolderLink>(linkAt.wstring(), leads.wstring());
        named = linkAt;
        break;
      case Way::kPlain: named = leads = linkAt; break;
    }
  }
  if (link) {
    ASSERT_TRUE(link->Made());
  }
  // The shortcuts land in the case's own desktop and start menu unless the case points them.
  fs::path desktopLink = sandbox_ / "Desktop" / "Varnholt.lnk";
  fs::path menuLink = sandbox_ / "Menu" / "Varnholt" / "Varnholt.lnk";
  fs::path installDir = installDir_;
  std::wstring registered;
  desktop = std::make_unique<RedirectedShellFolder>(
      L"Desktop", c.place == Place::kDesktop ? named : sandbox_ / "Desktop");
  menu = std::make_unique<RedirectedShellFolder>(
      L"Programs", c.place == Place::kPrograms ? named : sandbox_ / "Menu");
  if (c.place == Place::kDesktop) desktopLink = leads / "Varnholt.lnk";
  if (c.place == Place::kPrograms) menuLink = leads / "Varnholt" / "Varnholt.lnk";
  if (c.place == Place::kProductMenuFolder) menuLink = leads / "Varnholt.lnk";
  struct Unset {
    ~Unset() { SetEnvironmentVariableW(L"VH_JUDGED_TOOLS", nullptr); }
  } unset;
  if (c.place == Place::kPercentFolder) {
    installDir = leads / "Varnholt";
    registered = (named / "Varnholt").wstring();
    if (c.way == Way::kPointedAtVendor) {
      // The environment names the vendor's folder; the installer inherits it.
      ASSERT_TRUE(SetEnvironmentVariableW(L"VH_JUDGED_TOOLS", vendor.c_str()));
      registered = L"%VH_JUDGED_TOOLS%\\Varnholt";
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr));
    RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(registered.c_str()),
                   static_cast<DWORD>((registered.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  const std::map<std::wstring, std::string> vendorBefore = TreeOf(vendor.wstring());
  // The log the run writes: in the test's temporary folder, but for a temporary case where the
  // temporary folder was judged to be, or the person's own when it was refused.
  const fs::path logFolder = c.place != Place::kTemporary ? fs::temp_directory_path()
                             : judged.empty()             ? profilesTemp
                                                          : judged;
  const size_t logBefore = ReadAll(logFolder / TodaysLogName()).size();
  auto logSince = [&] { return ReadAll(logFolder / TodaysLogName()).substr(logBefore); };

  const DWORD installed = RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true");
  std::string log = logSince();
  EXPECT_EQ(vendorBefore, TreeOf(vendor.wstring())) << "the vendor's folder was changed\n" << log;
  if (c.place == Place::kPercentFolder && vendorWay) {
    // The install folder keeps its refusal: exit 2, nothing written, the key as it was.
    EXPECT_EQ(2u, installed) << log;
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_EQ(registered, ReadRegText(kProductKey, L"InstallPath"));
    return;
  }
  ASSERT_EQ(0u, installed) << log;
  ASSERT_TRUE(fs::is_regular_file(installDir / "Varnholt.exe")) << log;
  EXPECT_NE(std::string::npos, log.find("installer started")) << log;
  if (vendorWay && !shellPlace) {
    EXPECT_NE(std::string::npos, log.find(c.place == Place::kSettings ? "the settings folder "
                                                                      : "the temporary folder "))
        << log;
    EXPECT_NE(std::string::npos, log.find("Program Files")) << log;
  }
  if (c.place == Place::kSettings && !judged.empty()) {
    wchar_t stored[32] = {};
    GetPrivateProfileStringW(L"Frontend", L"Language", L"", stored, 32, (judged / "cfg.ini").c_str());
    EXPECT_NE(L"", std::wstring(stored)) << "no language stored";
  }
  if (c.place == Place::kTemporary && !judged.empty()) {
    EXPECT_FALSE(fs::exists(judged / "Install_2025-01-01.log")) << "the old log stayed";
  }
  if (c.place == Place::kPercentFolder) {
    // An upgrade there takes the folder the entry names again.
    ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
    EXPECT_EQ(L"\"" + (fs::path(registered) / "Uninstall.exe").wstring() + L"\"",
              ReadRegText(kUninstallKey, L"UninstallString"));
  }
  // The shortcuts name the program as the installation spells its folder; one whose folder leads
  // into the vendor's is not made. A product menu folder that is a link is written in where it
  // leads, when that is the person's.
  const bool shortcutLands = !(shellPlace && vendorWay);
  const fs::path exe = (registered.empty() ? installDir : fs::path(registered)) / "Varnholt.exe";
  if (c.place != Place::kPrograms && c.place != Place::kProductMenuFolder) {
    EXPECT_EQ(shortcutLands, ShortcutTarget(desktopLink) == exe.wstring()) << log;
  }
  if (c.place != Place::kDesktop) {
    EXPECT_EQ(shortcutLands, ShortcutTarget(menuLink) == exe.wstring()) << log;
  }
  if (!shortcutLands) {
    EXPECT_NE(std::string::npos, c.place == Place::kProductMenuFolder ? log.find("is not made")
                                                                      : log.find("is refused")) << log;
    if (c.place == Place::kProductMenuFolder) {
      EXPECT_TRUE(TreeOf(own.wstring()).empty());
    }
  }

  // The uninstaller's copy and private folder go through the same temporary folder; the settings
  // file goes with the installation, and the vendor's folder keeps every byte.
  const fs::path uninstaller = installDir / "Uninstall.exe";
  const size_t uninstallLogBefore = ReadAll(logFolder / TodaysLogName()).size();
  const DWORD uninstalled = RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString"));
  log = ReadAll(logFolder / TodaysLogName()).substr(uninstallLogBefore);
  EXPECT_EQ(vendorBefore, TreeOf(vendor.wstring())) << "the vendor's folder was changed\n" << log;
  if (c.place == Place::kProductMenuFolder && vendorWay) {
    // The vendor's shortcut at the name the installation's had, reached through the link, stays,
    // and so does everything that names the uninstaller that would remove the installation.
    EXPECT_EQ(2u, uninstalled) << log;
    EXPECT_TRUE(fs::is_regular_file(uninstaller));
    EXPECT_TRUE(RegKeyExists(kProductKey));
    EXPECT_EQ(L"\"" + uninstaller.wstring() + L"\"", ReadRegText(kUninstallKey, L"UninstallString"));
    link.reset();
    EXPECT_EQ(0u, RunCommandLine(L"\"" + uninstaller.wstring() + L"\" /S"));
  } else {
    EXPECT_EQ(0u, uninstalled) << log;
  }
  EXPECT_FALSE(fs::exists(installDir)) << log;
  EXPECT_FALSE(RegKeyExists(kProductKey));
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_FALSE(fs::exists(desktopLink) && shortcutLands);
  EXPECT_FALSE(fs::exists(menuLink) && shortcutLands);
  EXPECT_FALSE(fs::exists(own / "Varnholt.lnk"));
  EXPECT_EQ(vendorBefore, TreeOf(vendor.wstring())) << "the vendor's folder was changed";
  // The person's folder, reached through their link or not, is theirs: it stays.
  EXPECT_TRUE(fs::is_directory(own));
  if (c.place == Place::kSettings && !judged.empty()) {
    EXPECT_FALSE(fs::exists(judged / "cfg.ini")) << "the settings file stayed";
    // A folder reached through the person's link is theirs: it stays, and so does the link.
    EXPECT_EQ(c.way == Way::kLinkIntoOwn, fs::exists(judged));
  }
  if (c.place == Place::kTemporary) {
    const fs::path used = judged.empty() ? profilesTemp : judged;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(used))
      if (entry.path().filename().wstring().rfind(kUninstallPrefix, 0) == 0) left.push_back(entry.path());
    // The copy deletes itself a moment after its launcher ended.
    for (int wait = 0; wait < 100 && !left.empty(); ++wait) {
      Sleep(100);
      left.erase(std::remove_if(left.begin(), left.end(), [](const fs::path& p) { return !fs::exists(p); }),
                 left.end());
    }
    EXPECT_TRUE(left.empty()) << Names(left);
  }
  link.reset();
}

const PlaceCase kPlaceCases[] = {
    {"SettingsPointedAtVendor", Place::kSettings, Way::kPointedAtVendor},
    {"SettingsLinkIntoVendor", Place::kSettings, Way::kLinkIntoVendor},
    {"SettingsLinkIntoOwn", Place::kSettings, Way::kLinkIntoOwn},
    {"SettingsPlain", Place::kSettings, Way::kPlain},
    {"TemporaryPointedAtVendor", Place::kTemporary, Way::kPointedAtVendor},
    {"TemporaryLinkIntoVendor", Place::kTemporary, Way::kLinkIntoVendor},
    {"TemporaryLinkIntoOwn", Place::kTemporary, Way::kLinkIntoOwn},
    {"TemporaryPlain", Place::kTemporary, Way::kPlain},
    {"DesktopPointedAtVendor", Place::kDesktop, Way::kPointedAtVendor},
    {"DesktopLinkIntoVendor", Place::kDesktop, Way::kLinkIntoVendor},
    {"DesktopLinkIntoOwn", Place::kDesktop, Way::kLinkIntoOwn},
    {"DesktopPlain", Place::kDesktop, Way::kPlain},
    {"ProgramsPointedAtVendor", Place::kPrograms, Way::kPointedAtVendor},
    {"ProgramsLinkIntoVendor", Place::kPrograms, Way::kLinkIntoVendor},
    {"ProgramsLinkIntoOwn", Place::kPrograms, Way::kLinkIntoOwn},
    {"ProgramsPlain", Place::kPrograms, Way::kPlain},
    {"ProductMenuFolderLinkIntoVendor", Place::kProductMenuFolder, Way::kLinkIntoVendor},
    {"ProductMenuFolderLinkIntoOwn", Place::kProductMenuFolder, Way::kLinkIntoOwn},
    {"PercentFolderPointedAtVendor", Place::kPercentFolder, Way::kPointedAtVendor},
    {"PercentFolderLinkIntoVendor", Place::kPercentFolder, Way::kLinkIntoVendor},
    {"PercentFolderLinkIntoOwn", Place::kPercentFolder, Way::kLinkIntoOwn},
    {"PercentFolderPlain", Place::kPercentFolder, Way::kPlain},
};
INSTANTIATE_TEST_SUITE_P(Places, JudgedPlaces, ::testing::ValuesIn(kPlaceCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                           return std::string(info.param.tag);
                         });

// A person's folder redirected to a network share is theirs, judged where the share leads: into
// their own area it is accepted, into another vendor's folder refused; so are a folder on a share
// no folder of the person's is redirected to, an administrative share and a share of this machine's
// own, which reach its guarded folders. Wine serves "\\server\share" from the prefix's
// dosdevices\unc\server\share, here a link into the case's folders.
TEST(SharePlaces, APersonsFolderRedirectedToAShareIsJudgedWhereItLeads) {
  wchar_t prefix[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) GTEST_SKIP() << "needs a share: Wine's device folder of shares";
  std::wstring devices = L"Z:" + std::wstring(prefix) + L"\\dosdevices\\unc";
  std::replace(devices.begin(), devices.end(), L'/', L'\\');
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const std::wstring server = L"vhserver" + pid;
  const fs::path own = SpecialFolder(CSIDL_PROFILE) / (L"vh-share-own-" + pid);
  const fs::path vendor = KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhShareVendor-" + pid;
  struct Cleanup {
    std::vector<std::wstring> folders;
    ~Cleanup() {
      for (const std::wstring& folder : folders) RemoveTree(folder);
    }
  } cleanup{{own.wstring(), vendor.wstring()}};
  fs::create_directories(own / "Desktop");
  fs::create_directories(vendor / "Desktop");
  CreateDirectoryW(devices.c_str(), nullptr);
  const std::wstring serverFolder = devices + L"\\" + server;
  ASSERT_TRUE(CreateDirectoryW(serverFolder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  struct RemoveServer {
    std::wstring folder;
    ~RemoveServer() { RemoveDirectoryW(folder.c_str()); }
  } removeServer{serverFolder};
  FolderLink ownShare(serverFolder + L"\\own", own.wstring());
  FolderLink vendorShare(serverFolder + L"\\vendor", vendor.wstring());
  ASSERT_TRUE(ownShare.Made() && vendorShare.Made());
  const std::wstring share = L"\\\\" + server;
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((share + L"\\own\\Desktop").c_str()))
      << "Wine serves no share from its device folder";

  struct Case {
    const char* what;
    std::wstring desktop;  // where the person's desktop is redirected
    std::wstring folder;   // judged
    bool accepted;
  } cases[] = {
      {"the desktop on a share that leads into the person's own folder", share + L"\\own\\Desktop",
       share + L"\\own\\Desktop", true},
      {"a folder in it", share + L"\\own\\Desktop", share + L"\\own\\Desktop\\Varnholt", true},
      {"the desktop on a share that leads into another vendor's folder", share + L"\\vendor\\Desktop",
       share + L"\\vendor\\Desktop", false},
      {"a folder on the share beside the person's redirected one", share + L"\\own\\Desktop",
       share + L"\\own", false},
      {"an administrative share", share + L"\\C$\\Desktop", share + L"\\C$\\Desktop", false},
      {"a share of this machine's own", L"\\\\localhost\\own\\Desktop", L"\\\\localhost\\own\\Desktop", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RedirectedShellFolder desktop(L"Desktop", c.desktop);
    std::wstring place;
    const std::string why = installpathsetting::WhyNotTheirsToWriteIn(c.folder, &place);
    EXPECT_EQ(c.accepted, why.empty()) << why;
    // Never the install folder: one on a share keeps its refusal.
    EXPECT_NE("", installpathsetting::WhyNotTheirsToName(c.folder));
  }
}

// The person's journals' folder is held from its judgement to the process's end: nobody renames it
// from under the run meanwhile. One still to be made is made through the folder above it, one
// name at a time, and held from then; a link put at its name since the judgement gets no journal.
TEST(PersonsJournalPlace, TheJudgedFolderIsHeldUntilTheProcessEnds) {
  const fs::path base = SpecialFolder(CSIDL_PROFILE) / (L"vh-journals-" + std::to_wstring(GetCurrentProcessId()));
  const fs::path elsewhere = base.wstring() + L"-elsewhere";
  struct Cleanup {
    std::vector<std::wstring> folders;
    ~Cleanup() {
      rollback_internal::HandDownPersonsJournalFolder({});
      for (const std::wstring& folder : folders) RemoveTree(folder);
    }
  } cleanup{{base.wstring(), elsewhere.wstring()}};
  fs::create_directories(elsewhere);
  using rollback_internal::JournalRoad;
  auto renamed = [](const fs::path& folder) {
    const std::wstring aside = folder.wstring() + L"-aside";
    if (!MoveFileW(folder.c_str(), aside.c_str())) return false;
    MoveFileW(aside.c_str(), folder.c_str());
    return true;
  };

  // Standing when judged: held from then.
  const fs::path standing = base / "Standing" / "Journals";
  fs::create_directories(standing);
  rollback_internal::HandDownPersonsJournalFolder(standing.wstring());
  EXPECT_FALSE(renamed(standing));
  EXPECT_EQ("", rollback_internal::PrepareJournalFolder(JournalRoad::kPerson));
  EXPECT_EQ(standing.wstring(), rollback_internal::JournalFolderOf(JournalRoad::kPerson));

  // Still to be made: made, two names deep, and held from its making.
  const fs::path made = base / "Made" / "Varnholt" / "Journals";
  fs::create_directories(base / "Made");
  rollback_internal::HandDownPersonsJournalFolder(made.wstring());
  EXPECT_TRUE(renamed(base / "Made"));
  EXPECT_EQ("", rollback_internal::PrepareJournalFolder(JournalRoad::kPerson));
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_FALSE(renamed(made));

  // A link put at its name after the judgement: nothing made or kept through it.
  const fs::path linked = base / "Linked" / "Journals";
  fs::create_directories(base / "Linked");
  rollback_internal::HandDownPersonsJournalFolder(linked.wstring());
  FolderLink link(linked.wstring(), elsewhere.wstring());
  ASSERT_TRUE(link.Made());
  EXPECT_NE("", rollback_internal::PrepareJournalFolder(JournalRoad::kPerson));
  EXPECT_TRUE(TreeOf(elsewhere.wstring()).empty());
}

// The person's journals' folder, held since start-up, renamed from outside (as the host can under
// Wine) and a link to another folder put at its name, where a file of the journal's name lies: the
// journal is looked for, made and removed only through the held folder. The file where the link
// leads is never read, moved aside as a refused journal, overwritten or deleted, and nothing lands
// beside it. Under Windows the hold refuses the rename: nothing to run.
TEST(PersonsJournalPlace, AJournalIsReachedOnlyThroughTheHeldFolder) {
  const fs::path base = FreshTestFolder("vh-journals-held");
  const fs::path journals = base / "Journals";
  const fs::path away = base / "Journals-away";
  const fs::path outside = base / "outside";
  const fs::path product = base / "Product";
  for (const fs::path& folder : {journals, outside, product}) fs::create_directories(folder);
  const auto elevated = rollback_seams::runsElevated;
  rollback_seams::runsElevated = [] { return false; };
  struct Cleanup {
    rollback_seams::ElevatedFn elevated;
    std::wstring base;
    ~Cleanup() {
      rollback_seams::runsElevated = elevated;
      rollback_internal::HandDownPersonsJournalFolder({});
      RemoveTree(base);
    }
  } cleanup{elevated, base.wstring()};
  rollback_internal::HandDownPersonsJournalFolder(journals.wstring());
  const std::wstring journal = rollback::JournalPathOf(product.wstring());
  ASSERT_EQ(fs::path(journal).parent_path(), journals);
  const fs::path name = fs::path(journal).filename();
  if (!HostRename(journals.wstring(), away.wstring())) GTEST_SKIP() << "only the host renames a held folder";
  FolderLink link(journals.wstring(), outside.wstring());
  ASSERT_TRUE(link.Made());
  std::ofstream(outside / name, std::ios::binary) << "theirs";
  const auto before = TreeOf(outside.wstring());

  std::string why;
  EXPECT_TRUE(rollback::Recover(product.wstring(), why)) << why;
  EXPECT_EQ(TreeOf(outside.wstring()), before) << "read or set aside through the link";
  ASSERT_TRUE(rollback::Begin(product.wstring(), why)) << why;
  EXPECT_TRUE(fs::is_regular_file(away / name)) << "made in the held folder";
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(TreeOf(outside.wstring()), before) << "made or deleted through the link";
  // Its delete through the moved folder was refused (the folder no longer stands at its place),
  // and the journal left there is not reached by name either: the next run does not begin over it.
  ASSERT_TRUE(fs::exists(away / name));
  EXPECT_FALSE(rollback::Recover(product.wstring(), why));
  EXPECT_NE(why.find("cannot be reached as itself"), std::string::npos) << why;
  EXPECT_EQ(TreeOf(outside.wstring()), before);
}

}  // namespace
}  // namespace runplaces_test
