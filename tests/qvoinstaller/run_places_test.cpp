// End to end: the places a run and its uninstaller write and delete in besides the install folder,
// the settings folder and the temporary folder (the day's log and the old logs' clean-up, the
// WebView2 bootstrapper's private folder, the uninstaller's copy and private folder), each pointed
// elsewhere the ways a program of the person's can: the shell's known folder in HKCU or the TMP and
// TEMP variables naming another vendor's folder, a link into another vendor's folder, a link into
// a folder of the person's elsewhere, and plain. The real VarnholtSetup.exe installs silently and
// its Uninstall.exe removes the installation; another vendor's folder keeps every byte and gets no
// file, and the person's own folder, however reached, works as a plain one.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2etestutil.h"
#include "folderlink.h"
#include "pathrules.h"

namespace fs = std::filesystem;

namespace runplaces_test {
namespace {

using namespace e2e;

enum class Place { kSettings, kTemporary };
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

class RunPlaces : public SandboxedInstallTest, public ::testing::WithParamInterface<PlaceCase> {
 protected:
  RunPlaces() : SandboxedInstallTest("varnholt-places") {}
};

TEST_P(RunPlaces, AnotherVendorsFolderGetsNothingAndThePersonsOwnWorks) {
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
  // The vendor's files: a settings file of its own (without our key) and an earlier day's log.
  WriteBytes(vendor / "Varnholt" / "cfg.ini", "[Vendor]\r\nEdition=2\r\n");
  WriteBytes(vendor / "cfg.ini", "[Vendor]\r\nEdition=3\r\n");
  WriteBytes(vendor / "Install_2025-01-01.log", "the vendor's log of 2025");
  fs::create_directories(own);
  // The person's own temporary folder as Windows makes it: where a run whose given one is refused
  // writes instead (the local application data is the sandbox's).
  const fs::path profilesTemp = sandbox_ / "Temp";
  fs::create_directories(profilesTemp);

  const bool vendorWay = c.way == Way::kPointedAtVendor || c.way == Way::kLinkIntoVendor;
  std::unique_ptr<RedirectedShellFolder> pointed;
  std::unique_ptr<FolderLink> link;
  std::unique_ptr<PrivateTemp> temporary;
  // Where the run's settings file or log is to be found when the place is accepted.
  fs::path judged;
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
  } else {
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
  }
  if (link) ASSERT_TRUE(link->Made());
  const std::map<std::wstring, std::string> vendorBefore = TreeOf(vendor.wstring());
  // The log the run writes: in the test's temporary folder for a settings case, else where the
  // temporary folder was judged to be, or the person's own when it was refused.
  const fs::path logFolder = c.place == Place::kSettings ? fs::temp_directory_path()
                             : judged.empty()            ? profilesTemp
                                                         : judged;
  const size_t logBefore = ReadAll(logFolder / TodaysLogName()).size();

  const DWORD installed = RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true");
  const std::string log = ReadAll(logFolder / TodaysLogName()).substr(logBefore);
  ASSERT_EQ(0u, installed) << log;
  EXPECT_TRUE(fs::is_regular_file(installDir_ / "Varnholt.exe"));
  EXPECT_NE(std::string::npos, log.find("installer started")) << log;
  EXPECT_EQ(vendorBefore, TreeOf(vendor.wstring())) << "the vendor's folder was changed";
  if (vendorWay) {
    EXPECT_NE(std::string::npos, log.find(c.place == Place::kSettings ? "the settings folder "
                                                                      : "the temporary folder "))
        << log;
    EXPECT_NE(std::string::npos, log.find("Program Files")) << log;
  }
  if (c.place == Place::kSettings) {
    if (!judged.empty()) {
      wchar_t stored[32] = {};
      GetPrivateProfileStringW(L"Frontend", L"Language", L"", stored, 32, (judged / "cfg.ini").c_str());
      EXPECT_NE(L"", std::wstring(stored)) << "no language stored";
    }
  } else if (!judged.empty()) {
    EXPECT_FALSE(fs::exists(judged / "Install_2025-01-01.log")) << "the old log stayed";
  }

  // The uninstaller's copy and private folder go through the same temporary folder; the settings
  // file goes with the installation, and the vendor's folder keeps every byte.
  const DWORD uninstalled = RunCommandLine(ReadRegText(kUninstallKey, L"QuietUninstallString"));
  EXPECT_EQ(0u, uninstalled) << ReadAll(logFolder / TodaysLogName()).substr(logBefore);
  EXPECT_FALSE(fs::exists(installDir_));
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
  EXPECT_EQ(vendorBefore, TreeOf(vendor.wstring())) << "the vendor's folder was changed";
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

INSTANTIATE_TEST_SUITE_P(
    Places, RunPlaces,
    ::testing::Values(PlaceCase{"settings_pointed_at_a_vendors_folder", Place::kSettings, Way::kPointedAtVendor},
                      PlaceCase{"settings_linked_into_a_vendors_folder", Place::kSettings, Way::kLinkIntoVendor},
                      PlaceCase{"settings_linked_into_the_persons_own", Place::kSettings, Way::kLinkIntoOwn},
                      PlaceCase{"settings_plain", Place::kSettings, Way::kPlain},
                      PlaceCase{"temporary_pointed_at_a_vendors_folder", Place::kTemporary, Way::kPointedAtVendor},
                      PlaceCase{"temporary_linked_into_a_vendors_folder", Place::kTemporary, Way::kLinkIntoVendor},
                      PlaceCase{"temporary_linked_into_the_persons_own", Place::kTemporary, Way::kLinkIntoOwn},
                      PlaceCase{"temporary_plain", Place::kTemporary, Way::kPlain}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace runplaces_test
