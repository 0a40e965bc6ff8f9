// End to end: what the uninstall deletes and moves outside its product files, in places a program
// with fewer rights may write (the desktop and Start Menu shortcuts the uninstall script deletes,
// the uninstaller's own running file), against what such a program may put there (a link at the
// name, a link on the way, a second name of an outside file, read-only or not). Whatever stands
// there, what it leads to keeps its bytes and its read-only bit, and the exit code says whether the
// installation's name went. Then the folders the installation made in its folder: the script's empty
// ones go with the uninstall, a person's stays.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

enum class Place { kDesktopShortcut, kStartMenuShortcut, kUninstaller, kProductFile };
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
                        : c.place == Place::kProductFile ? installDir_ / "data" / "readme.txt"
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
    // A second name goes like any other (a recorded file's even when read-only, its bit kept for
    // the other name); the uninstall fails while anything stands at a shortcut's name, and says so.
    if (c.planted == Planted::kSecondName || c.place == Place::kProductFile) {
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
    {"ProductFileReadOnlySecondName", Place::kProductFile, Planted::kReadOnlySecondName},
};
INSTANTIATE_TEST_SUITE_P(Places, UninstallPlaces, ::testing::ValuesIn(kPlaceCases),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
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
