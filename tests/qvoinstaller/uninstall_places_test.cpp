// End to end: what the uninstall deletes and moves outside its product files, in places a program
// with fewer rights may write (the desktop and Start Menu shortcuts the uninstall script deletes,
// the uninstaller's own running file), against what such a program may put there (a link at the
// name, a link on the way, a second name of an outside file, read-only or not). Whatever stands
// there, what it leads to keeps its bytes and its read-only bit, and the exit code says whether the
// installation's name went. Then the folders the installation made in its folder: the script's empty
// ones go with the uninstall, a person's stays.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "e2etestutil.h"
#include "folderlink.h"
#include "installrecord.h"
#include "installwindowdriver.h"
#include "pathrules.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

enum class Place { kDesktopShortcut, kStartMenuShortcut, kUninstaller };
enum class Planted { kLinkAtName, kLinkOnTheWay, kSecondName, kReadOnlySecondName };

struct PlaceCase {
  const char* name;
  Place place;
  Planted planted;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

bool ReadOnly(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool Stands(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class UninstallPlaces : public SandboxedInstallTest, public ::testing::WithParamInterface<PlaceCase> {
 protected:
  UninstallPlaces() : SandboxedInstallTest("varnholt-places") {}
  void SetUp() override {
    SandboxedInstallTest::SetUp();
    // The shortcuts land in the case's own desktop and Start Menu, which it may swap for links.
    fs::create_directories(sandbox_ / "Desktop");
    fs::create_directories(sandbox_ / "Menu");
    desktop_ = std::make_unique<RedirectedShellFolder>(L"Desktop", sandbox_ / "Desktop");
    menu_ = std::make_unique<RedirectedShellFolder>(L"Programs", sandbox_ / "Menu");
  }
  void TearDown() override {
    desktop_.reset();
    menu_.reset();
    SandboxedInstallTest::TearDown();
  }

  std::unique_ptr<RedirectedShellFolder> desktop_, menu_;
};

// The person's question holds the uninstall after it has started and before it moves its own file:
// what stands at Uninstall.exe is planted then, as a program of the person's could.
DWORD UninstallAnsweringYes(const fs::path& uninstaller, const std::function<void()>& whileAsked) {
  installdriver::InstallerRun run;
  if (!run.Start(uninstaller.wstring(), L"")) return ~0u;
  HWND question = run.WaitForOwnOrChild(L"#32770", kEventBoundMs);
  if (question == nullptr) return ~1u;
  whileAsked();
  PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
  if (!WaitUntil([&] { return !IsWindow(question); })) return ~2u;
  if (HWND told = run.WaitForOwnOrChild(L"#32770", kEventBoundMs))
    PostMessageW(GetDlgItem(told, IDOK), BM_CLICK, 0, 0);
  return run.WaitExit(kEventBoundMs);
}

TEST_P(UninstallPlaces, WhatStandsThereKeepsWhatItLeadsTo) {
  const PlaceCase& c = GetParam();
  ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
  const fs::path uninstaller = installDir_ / "Uninstall.exe";
  const fs::path name = c.place == Place::kDesktopShortcut ? sandbox_ / "Desktop" / "Varnholt.lnk"
                        : c.place == Place::kStartMenuShortcut
                            ? sandbox_ / "Menu" / "Varnholt" / "Varnholt.lnk"
                            : uninstaller;
  ASSERT_TRUE(fs::is_regular_file(name));
  // What a link on the way leads to holds a file of the name; a link at the name leads to a file.
  const fs::path outside = sandbox_ / "outside";
  fs::create_directories(outside);
  const fs::path target = c.planted == Planted::kLinkOnTheWay ? outside / name.filename() : outside / "target";
  std::string bytes = "the outside file's bytes";
  std::unique_ptr<FileLink> fileLink;
  std::unique_ptr<FolderLink> folderLink;
  const fs::path away = name.parent_path().parent_path() / (name.parent_path().filename().wstring() + L"-away");
  auto plant = [&] {
    switch (c.planted) {
      case Planted::kLinkAtName:
        std::ofstream(target, std::ios::binary) << bytes;
        // The running uninstaller's file is renamed as the host would: Windows renames a running
        // program's file too.
        ASSERT_TRUE(HostRename(name.wstring(), (name.wstring() + L".away")));
        fileLink = std::make_unique<FileLink>(name.wstring(), target.wstring());
        ASSERT_TRUE(fileLink->Made());
        break;
      case Planted::kLinkOnTheWay:
        std::ofstream(target, std::ios::binary) << bytes;
        ASSERT_TRUE(HostRename(name.parent_path().wstring(), away.wstring()));
        folderLink = std::make_unique<FolderLink>(name.parent_path().wstring(), outside.wstring());
        ASSERT_TRUE(folderLink->Made());
        break;
      case Planted::kSecondName:
      case Planted::kReadOnlySecondName:
        if (c.place == Place::kUninstaller) {
          // The outside name of the installed uninstaller: its bytes are the program's.
          ASSERT_TRUE(CreateHardLinkW(target.c_str(), name.c_str(), nullptr));
          bytes = ReadAll(name);
        } else {
          std::ofstream(target, std::ios::binary) << bytes;
          fs::remove(name);
          ASSERT_TRUE(CreateHardLinkW(name.c_str(), target.c_str(), nullptr));
        }
        if (c.planted == Planted::kReadOnlySecondName) {
          ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        break;
    }
  };
  const size_t logBefore = TodaysLog().size();
  DWORD code = 0;
  if (c.place == Place::kUninstaller && c.planted == Planted::kLinkAtName) {
    code = UninstallAnsweringYes(uninstaller, plant);
  } else {
    plant();
    if (HasFatalFailure()) return;
    code = RunCommandLine(L"\"" + uninstaller.wstring() + L"\" /S");
  }
  if (HasFatalFailure()) return;
  const bool readOnlyBefore = c.planted == Planted::kReadOnlySecondName;
  const std::string log = LogLinesSince(logBefore, "]");

  // What the name leads to, or the other name of the file, keeps its bytes and its bit.
  EXPECT_EQ(bytes, ReadAll(target)) << log;
  EXPECT_EQ(readOnlyBefore, ReadOnly(target));
  const bool linked = c.planted == Planted::kLinkAtName || c.planted == Planted::kLinkOnTheWay;
  if (linked) {
    // Left as it is, and the log says so.
    EXPECT_TRUE(Stands(name));
    EXPECT_NE(std::string::npos, log.find(name.filename().string())) << log;
  }
  if (c.place != Place::kUninstaller) {
    // A second name goes like any other; the uninstall fails while anything stands at a
    // shortcut's name, and says so.
    if (c.planted == Planted::kSecondName) {
      EXPECT_FALSE(Stands(name)) << log;
    }
    EXPECT_EQ(Stands(name) ? 2u : 0u, code) << log;
  } else if (linked) {
    // Once a link took its name the uninstaller's file is no longer the installation's: the
    // installation goes, the link stays.
    EXPECT_EQ(0u, code) << log;
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
  } else {
    // A program file with a second name cannot be told from another file's name put in its place
    // (a running program's file may be renamed away): the uninstall starts no copy of it, removes
    // nothing and says why.
    EXPECT_EQ(2u, code) << log;
    EXPECT_TRUE(Stands(name));
    EXPECT_TRUE(RegKeyExists(kUninstallKey));
    EXPECT_NE(std::string::npos, log.find("cannot copy")) << log;
  }

  fileLink.reset();
  folderLink.reset();
  if (c.planted == Planted::kLinkOnTheWay) HostRename(away.wstring(), name.parent_path().wstring());
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A read-only second name moved into the uninstall's private folder stays there on this bit.
  installrecord::RemoveLeftoverAsideFolders();
}

const PlaceCase kPlaceCases[] = {
    {"DesktopLinkAtName", Place::kDesktopShortcut, Planted::kLinkAtName},
    {"DesktopLinkOnTheWay", Place::kDesktopShortcut, Planted::kLinkOnTheWay},
    {"DesktopSecondName", Place::kDesktopShortcut, Planted::kSecondName},
    {"DesktopReadOnlySecondName", Place::kDesktopShortcut, Planted::kReadOnlySecondName},
    {"MenuLinkAtName", Place::kStartMenuShortcut, Planted::kLinkAtName},
    {"MenuLinkOnTheWay", Place::kStartMenuShortcut, Planted::kLinkOnTheWay},
    {"MenuSecondName", Place::kStartMenuShortcut, Planted::kSecondName},
    {"MenuReadOnlySecondName", Place::kStartMenuShortcut, Planted::kReadOnlySecondName},
    {"UninstallerLinkAtNameOnceStarted", Place::kUninstaller, Planted::kLinkAtName},
    {"UninstallerSecondName", Place::kUninstaller, Planted::kSecondName},
    {"UninstallerReadOnlySecondName", Place::kUninstaller, Planted::kReadOnlySecondName},
};
INSTANTIATE_TEST_SUITE_P(Places, UninstallPlaces, ::testing::ValuesIn(kPlaceCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                           return std::string(info.param.name);
                         });

// Every place the run and the uninstaller write or delete in that the person's settings name: the
// desktop and the start menu's programs folder (User Shell Folders), the product's folder in the
// latter, and an install folder with a '%' that names no variable (the product key), each pointed
// by the settings (or, for the install folder, the environment) at another vendor's folder under
// Program Files, reached through a link into such a folder, through a link into a folder of the
// person's own elsewhere, or plain. Installed silently, then uninstalled quietly. A place that
// leads into the vendor's folder gets nothing written or deleted there (the vendor's files keep
// their bytes); one that leads into the person's own folder is theirs: the shortcut lands where it
// leads, and the uninstall removes it with everything else and ends with 0.
enum class Judged { kDesktop, kPrograms, kProductMenuFolder, kPercentFolder };
enum class Pointed { kAtVendor, kLinkIntoVendor, kLinkIntoOwn, kPlain };

struct JudgedCase {
  const char* name;
  Judged place;
  Pointed pointed;
};
void PrintTo(const JudgedCase& c, std::ostream* os) { *os << c.name; }

// Every file below `folder` with its bytes.
std::map<fs::path, std::string> FilesOf(const fs::path& folder) {
  std::map<fs::path, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files[fs::relative(it->path(), folder)] = ReadAll(it->path());
  return files;
}

class JudgedPlaces : public SandboxedInstallTest, public ::testing::WithParamInterface<JudgedCase> {
 protected:
  JudgedPlaces() : SandboxedInstallTest("varnholt-judged") {}
};

TEST_P(JudgedPlaces, TheVendorsFolderGetsNothingAndThePersonsOwnInstallsAndUninstalls) {
  const JudgedCase& c = GetParam();
  const fs::path vendor = KnownFolderPath(FOLDERID_ProgramFilesX64) + L"\\VhVendor-" +
                          std::to_wstring(GetCurrentProcessId());
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { RemoveTree(folder); }
  } cleanup{vendor.wstring()};
  fs::create_directories(vendor / "Varnholt");
  std::ofstream(vendor / "Varnholt.lnk", std::ios::binary) << "the vendor's shortcut";
  std::ofstream(vendor / "Varnholt" / "Varnholt.lnk", std::ios::binary) << "the vendor's menu shortcut";
  const auto vendorBefore = FilesOf(vendor);
  const fs::path own = sandbox_ / "Own";
  fs::create_directories(own);
  const bool intoVendor = c.pointed == Pointed::kAtVendor || c.pointed == Pointed::kLinkIntoVendor;

  // Where the place is named (`named`) and where it leads (`leads`); links are made before this
  // process writes to the registry (see FolderLink).
  fs::path named, leads;
  std::unique_ptr<FolderLink> link;
  const fs::path linkAt = c.place == Judged::kProductMenuFolder ? sandbox_ / "Menu" / "Varnholt"
                          : c.place == Judged::kPercentFolder   ? sandbox_ / "Tools 5% and 10%"
                                                                : sandbox_ / "via";
  fs::create_directories(sandbox_ / "Desktop");
  fs::create_directories(sandbox_ / "Menu");
  switch (c.pointed) {
    case Pointed::kAtVendor: named = leads = vendor; break;
    case Pointed::kLinkIntoVendor:
    case Pointed::kLinkIntoOwn:
      leads = intoVendor ? vendor : own;
      link = std::make_unique<FolderLink>(linkAt.wstring(), leads.wstring());
      ASSERT_TRUE(link->Made());
      named = linkAt;
      break;
    case Pointed::kPlain: named = leads = linkAt; break;
  }
  std::unique_ptr<RedirectedShellFolder> desktop, menu;
  fs::path desktopLink = sandbox_ / "Desktop" / "Varnholt.lnk";
  fs::path menuLink = sandbox_ / "Menu" / "Varnholt" / "Varnholt.lnk";
  fs::path installDir = installDir_;
  std::wstring registered;
  switch (c.place) {
    case Judged::kDesktop:
      desktop = std::make_unique<RedirectedShellFolder>(L"Desktop", named);
      menu = std::make_unique<RedirectedShellFolder>(L"Programs", sandbox_ / "Menu");
      desktopLink = leads / "Varnholt.lnk";
      break;
    case Judged::kPrograms:
      desktop = std::make_unique<RedirectedShellFolder>(L"Desktop", sandbox_ / "Desktop");
      menu = std::make_unique<RedirectedShellFolder>(L"Programs", named);
      menuLink = leads / "Varnholt" / "Varnholt.lnk";
      break;
    case Judged::kProductMenuFolder:
      desktop = std::make_unique<RedirectedShellFolder>(L"Desktop", sandbox_ / "Desktop");
      menu = std::make_unique<RedirectedShellFolder>(L"Programs", sandbox_ / "Menu");
      menuLink = leads / "Varnholt.lnk";
      break;
    case Judged::kPercentFolder:
      desktop = std::make_unique<RedirectedShellFolder>(L"Desktop", sandbox_ / "Desktop");
      menu = std::make_unique<RedirectedShellFolder>(L"Programs", sandbox_ / "Menu");
      installDir = leads / "Varnholt";
      registered = (named / "Varnholt").wstring();
      if (c.pointed == Pointed::kAtVendor) {
        // The environment names the vendor's folder; the installer inherits it.
        ASSERT_TRUE(SetEnvironmentVariableW(L"VH_JUDGED_TOOLS", vendor.c_str()));
        registered = L"%VH_JUDGED_TOOLS%\\Varnholt";
      }
      break;
  }
  struct Unset {
    ~Unset() { SetEnvironmentVariableW(L"VH_JUDGED_TOOLS", nullptr); }
  } unset;
  if (!registered.empty()) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &key, nullptr));
    RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(registered.c_str()),
                   static_cast<DWORD>((registered.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  const size_t logBefore = TodaysLog().size();
  const DWORD installed = RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true");
  std::string log = LogLinesSince(logBefore, "]");
  EXPECT_EQ(vendorBefore, FilesOf(vendor)) << log;
  // The product's menu folder is written in only where it stands itself, never through a link.
  const bool shortcutLands = !intoVendor && !(c.place == Judged::kProductMenuFolder && link);
  if (c.place == Judged::kPercentFolder && intoVendor) {
    EXPECT_EQ(2u, installed) << log;
    EXPECT_FALSE(RegKeyExists(kUninstallKey));
    EXPECT_EQ(registered, ReadRegText(kProductKey, L"InstallPath"));
    return;
  }
  ASSERT_EQ(0u, installed) << log;
  ASSERT_TRUE(fs::is_regular_file(installDir / "Varnholt.exe")) << log;
  if (c.place == Judged::kPercentFolder) {
    // An upgrade there takes the folder the entry names again.
    ASSERT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true"));
    EXPECT_EQ(L"\"" + (fs::path(registered) / "Uninstall.exe").wstring() + L"\"",
              ReadRegText(kUninstallKey, L"UninstallString"));
  }
  // The shortcuts name the program as the installation spells its folder.
  const fs::path exe = (registered.empty() ? installDir : fs::path(registered)) / "Varnholt.exe";
  if (c.place == Judged::kDesktop || c.place == Judged::kPercentFolder)
    EXPECT_EQ(shortcutLands, ShortcutTarget(desktopLink) == exe.wstring()) << log;
  if (c.place != Judged::kDesktop)
    EXPECT_EQ(shortcutLands, ShortcutTarget(menuLink) == exe.wstring()) << log;
  if (!shortcutLands) {
    EXPECT_NE(std::string::npos, c.place == Judged::kProductMenuFolder ? log.find("is not made")
                                                                       : log.find("is refused")) << log;
    if (c.place == Judged::kProductMenuFolder) EXPECT_TRUE(FilesOf(own).empty());
  }

  const fs::path uninstaller = installDir / "Uninstall.exe";
  const size_t uninstallLogBefore = TodaysLog().size();
  const DWORD uninstalled = RunCommandLine(L"\"" + uninstaller.wstring() + L"\" /S");
  log = LogLinesSince(uninstallLogBefore, "]");
  EXPECT_EQ(vendorBefore, FilesOf(vendor)) << log;
  if (c.place == Judged::kProductMenuFolder && intoVendor) {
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
  EXPECT_FALSE(fs::exists(desktopLink) && !intoVendor);
  EXPECT_FALSE(fs::exists(menuLink) && !intoVendor);
  EXPECT_FALSE(fs::exists(own / "Varnholt.lnk"));
  EXPECT_EQ(vendorBefore, FilesOf(vendor));
}

const JudgedCase kJudgedCases[] = {
    {"DesktopPointedAtVendor", Judged::kDesktop, Pointed::kAtVendor},
    {"DesktopLinkIntoVendor", Judged::kDesktop, Pointed::kLinkIntoVendor},
    {"DesktopLinkIntoOwn", Judged::kDesktop, Pointed::kLinkIntoOwn},
    {"DesktopPlain", Judged::kDesktop, Pointed::kPlain},
    {"ProgramsPointedAtVendor", Judged::kPrograms, Pointed::kAtVendor},
    {"ProgramsLinkIntoVendor", Judged::kPrograms, Pointed::kLinkIntoVendor},
    {"ProgramsLinkIntoOwn", Judged::kPrograms, Pointed::kLinkIntoOwn},
    {"ProgramsPlain", Judged::kPrograms, Pointed::kPlain},
    {"ProductMenuFolderLinkIntoVendor", Judged::kProductMenuFolder, Pointed::kLinkIntoVendor},
    {"ProductMenuFolderLinkIntoOwn", Judged::kProductMenuFolder, Pointed::kLinkIntoOwn},
    {"PercentFolderPointedAtVendor", Judged::kPercentFolder, Pointed::kAtVendor},
    {"PercentFolderLinkIntoVendor", Judged::kPercentFolder, Pointed::kLinkIntoVendor},
    {"PercentFolderLinkIntoOwn", Judged::kPercentFolder, Pointed::kLinkIntoOwn},
    {"PercentFolderPlain", Judged::kPercentFolder, Pointed::kPlain},
};
INSTANTIATE_TEST_SUITE_P(Places, JudgedPlaces, ::testing::ValuesIn(kJudgedCases),
                         [](const ::testing::TestParamInfo<JudgedCase>& info) {
                           return std::string(info.param.name);
                         });

class UninstallMadeFolders : public SandboxedInstallTest {
 protected:
  UninstallMadeFolders() : SandboxedInstallTest("varnholt-madefolders") {}
};

// A folder the script made in the product folder and left empty goes with the uninstall, and so
// does the product folder; with a folder of the person's in it, that folder and the product folder
// stay.
TEST_F(UninstallMadeFolders, TheScriptsEmptyFoldersGoAndThePersonsStays) {
  const std::string script = ReadAll(L"Z:" + fs::path(VARNHOLT_INSTALL_SCRIPT).make_preferred().wstring());
  ASSERT_NE(std::string::npos, script.find("function QVOSE_OnInstall"));
  const std::string making =
      script + "\nlocal earlier_on_install = QVOSE_OnInstall\n"
               "function QVOSE_OnInstall()\n"
               "  if not Lua_CreateDirectory([[" + installDir_.string() + "\\cache\\empty]]) then\n"
               "    return false, 'cannot make the cache'\n"
               "  end\n"
               "  return earlier_on_install()\n"
               "end\n";
  const fs::path exe = SetupCopyWithResource(sandbox_ / "making", L"LUA", L"INSTSCRIPT.LUAC", making);
  ASSERT_FALSE(exe.empty());
  for (bool personsFolder : {false, true}) {
    SCOPED_TRACE(personsFolder ? "with the person's folder" : "nothing of the person's");
    ASSERT_EQ(0u, RunCommandLine(L"\"" + exe.wstring() + L"\" /InstallSlience true"));
    ASSERT_TRUE(fs::is_directory(installDir_ / "cache" / "empty"));
    if (personsFolder) fs::create_directories(installDir_ / "mine");
    const size_t logBefore = TodaysLog().size();
    EXPECT_EQ(0u, RunCommandLine(L"\"" + (installDir_ / "Uninstall.exe").wstring() + L"\" /S"));
    EXPECT_FALSE(fs::exists(installDir_ / "cache")) << LogLinesSince(logBefore, "]");
    EXPECT_EQ(personsFolder, fs::is_directory(installDir_ / "mine"));
    EXPECT_EQ(personsFolder, fs::exists(installDir_));
    std::error_code ec;
    fs::remove_all(installDir_, ec);
  }
}

}  // namespace
