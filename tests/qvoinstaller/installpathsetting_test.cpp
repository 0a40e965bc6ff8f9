// Which folders named by the person's settings an elevated run installs into: judged by the place a
// spelling names, inside the person's own profile only, or an installation of the product that
// only the administrators could have written.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "folderlink.h"
#include "installpathsetting.h"
#include "installrecord.h"
#include "journalplace.h"
#include "pathrules.h"
#include "strconv.h"

namespace fs = std::filesystem;

namespace {

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

std::wstring Lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// `path` with its existing folders in their short (8.3) names, as far as the volume has them.
std::wstring ShortSpelling(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// Another vendor's program folder: its uninstaller and its program, which no run of ours may replace.
void PlantVendorFolder(const fs::path& folder) {
  fs::create_directories(folder);
  std::ofstream(folder / "Uninstall.exe", std::ios::binary) << "the vendor's uninstaller";
  std::ofstream(folder / "Varnholt.exe", std::ios::binary) << "the vendor's program";
}

// The person's rights without elevation, as a test says they are.
struct PersonMayWrite {
  explicit PersonMayWrite(bool may) : previous_(installpathsetting_seams::personMayWrite) {
    installpathsetting_seams::personMayWrite =
        may ? +[](const std::wstring&, DWORD) { return true; } : +[](const std::wstring&, DWORD) { return false; };
  }
  ~PersonMayWrite() { installpathsetting_seams::personMayWrite = previous_; }
  installpathsetting_seams::PersonMayWriteFn previous_;
};

struct SecurityKept {
  explicit SecurityKept(bool kept)
      : previous_(rollback_seams::fileSecurityKept) {
    rollback_seams::fileSecurityKept = kept ? +[] { return true; } : +[] { return false; };
  }
  ~SecurityKept() { rollback_seams::fileSecurityKept = previous_; }
  rollback_seams::SecurityKeptFn previous_;
};

class InstallPathSetting : public ::testing::Test {
 protected:
  void SetUp() override {
    profile_ = KnownFolderPath(FOLDERID_Profile);
    programFiles_ = KnownFolderPath(FOLDERID_ProgramFilesX64);
    programFilesX86_ = KnownFolderPath(FOLDERID_ProgramFilesX86);
    ASSERT_FALSE(profile_.empty());
    ASSERT_FALSE(programFiles_.empty());
    ASSERT_FALSE(programFilesX86_.empty());
    vendor_ = programFiles_ + L"\\VhVendor-" + Pid();
    vendorX86_ = programFilesX86_ + L"\\VhVendor-" + Pid();
    dataVendor_ = KnownFolderPath(FOLDERID_ProgramData) + L"\\VhVendor-" + Pid();
    otherPerson_ = ParentFolderPath(profile_) + L"\\vh-other-" + Pid();
    admins_ = L"C:\\VhAdmins-" + Pid();
    inProfile_ = profile_ + L"\\VhApps-" + Pid();
    for (const std::wstring& folder : {vendor_, vendorX86_, dataVendor_}) PlantVendorFolder(folder);
    PlantVendorFolder(otherPerson_ + L"\\AppData\\Local\\Programs\\Varnholt");
    fs::create_directories(inProfile_);
    // An earlier installation of the product outside the profile, its record as the installer
    // writes it.
    fs::create_directories(admins_ + L"\\Varnholt");
    std::ofstream(fs::path(admins_ + L"\\Varnholt\\Varnholt.exe")) << "the product";
    std::string why;
    ASSERT_TRUE(installrecord::WriteRecord(admins_ + L"\\Varnholt", {L"Varnholt.exe"}, 0, why)) << why;
  }

  void TearDown() override {
    links_.clear();
    fileLink_.reset();
    for (const std::wstring& folder : {vendor_, vendorX86_, dataVendor_, otherPerson_, admins_, inProfile_})
      RemoveTree(folder);
  }

  std::wstring profile_, programFiles_, programFilesX86_;
  std::wstring vendor_, vendorX86_, dataVendor_, otherPerson_, admins_, inProfile_;
  std::vector<std::unique_ptr<FolderLink>> links_;
  std::unique_ptr<FileLink> fileLink_;
};

// `start` filled out with folders of at most 60 letters to `length` characters.
std::wstring OfLength(std::wstring start, size_t length) {
  while (start.size() < length) {
    const size_t part = std::min<size_t>(60, length - start.size());
    start += std::wstring(part, L'v');
    if (start.size() + 1 < length) start += L'\\';
  }
  return start;
}

// Every guarded place, in the spellings a value in HKCU can take, is refused; the person's own
// folders and the product's own earlier installation are taken.
TEST_F(InstallPathSetting, IsJudgedByThePlaceEverySpellingNames) {
  // A link in the person's profile that leads into another vendor's folder.
  const std::wstring link = profile_ + L"\\VhToVendor-" + Pid();
  links_.push_back(std::make_unique<FolderLink>(link, vendor_));
  ASSERT_TRUE(links_.back()->Made());
  const std::wstring shortVendor = ShortSpelling(vendor_);
  const std::wstring shortX86 = ShortSpelling(vendorX86_);
  // A folder whose long name holds an environment string, spelled by its short name, which holds
  // only one percent sign: every later step spells it by its long name. No variable of that name is
  // set.
  const std::wstring percentNamed = inProfile_ + L"\%VhJudgedEnvironment%";
  fs::create_directories(percentNamed);
  const std::wstring shortPercent = ShortSpelling(percentNamed);
  // And one whose long name names a variable that is set.
  const std::wstring setNamed = inProfile_ + L"\\%VhJudgedSetName%";
  fs::create_directories(setNamed);
  const std::wstring shortSetName = ShortSpelling(setNamed);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VhJudgedSetName", L"elsewhere"));
  struct Unset {
    ~Unset() { SetEnvironmentVariableW(L"VhJudgedSetName", nullptr); }
  } unset;

  struct Case {
    const char* tag;
    std::wstring folder;
    bool taken;
  };
  const std::wstring tail = L"VhVendor-" + Pid();
  const std::vector<Case> cases = {
      {"vendor under Program Files", vendor_, false},
      {"the same, in small letters", Lower(vendor_), false},
      {"the same, after \\\\?\\", L"\\\\?\\" + vendor_, false},
      {"the same, doubled separators and a trailing one", programFiles_ + L"\\\\" + tail + L"\\", false},
      {"the same, through .. from the Windows folder",
       KnownFolderPath(FOLDERID_Windows) + L"\\..\\" + fs::path(programFiles_).filename().wstring() + L"\\" + tail,
       false},
      {"the same, through .. from the profile",
       profile_ + L"\\..\\..\\" + fs::path(programFiles_).filename().wstring() + L"\\" + tail, false},
      {"the same, in short names", shortVendor, false},
      {"the same, through a link in the profile", link, false},
      {"vendor under Program Files (x86)", vendorX86_, false},
      {"the same, in short names", shortX86, false},
      {"the same, after \\\\?\\ in small letters", L"\\\\?\\" + Lower(vendorX86_), false},
      {"inside the Windows folder", KnownFolderPath(FOLDERID_Windows) + L"\\" + tail, false},
      {"inside the system folder", KnownFolderPath(FOLDERID_System) + L"\\" + tail, false},
      {"vendor under ProgramData", dataVendor_, false},
      {"another person's profile", otherPerson_ + L"\\AppData\\Local\\Programs\\Varnholt", false},
      {"Program Files itself", programFiles_, false},
      {"the profile itself", profile_, false},
      {"a folder to be made under Program Files", programFiles_ + L"\\VhNew-" + Pid() + L"\\Varnholt", false},
      // Wine's "z:" is its host's whole file system, where no run changes anything.
      {"on the host's whole file system", L"Z:\\tmp\\VhHost-" + Pid() + L"\\Varnholt", false},
      {"the default folder", KnownFolderPath(FOLDERID_LocalAppData) + L"\\Programs\\Varnholt", true},
      {"a folder in the profile", inProfile_ + L"\\Varnholt", true},
      {"the same, in small letters after \\\\?\\", L"\\\\?\\" + Lower(inProfile_) + L"\\Varnholt", true},
      {"the same, through ..", inProfile_ + L"\\x\\..\\Varnholt", true},
      {"the product's installation outside the profile", admins_ + L"\\Varnholt", true},
      // A further expansion would name another folder than the one judged.
      {"a folder in the profile still naming a variable that is set", inProfile_ + L"\\%VhJudgedSetName%", false},
      {"the same, by its short name", shortSetName == setNamed ? L"" : shortSetName, false},
      // A '%' that names no variable is a character of the name: every expansion leaves it.
      {"a folder in the profile naming no variable", inProfile_ + L"\\%VhUnsetName%", true},
      {"the same, by its short name", shortPercent == percentNamed ? L"" : shortPercent, true},
      {"a folder in the profile with lone percent signs", inProfile_ + L"\\Tools 5% and 10%", true},
      {"a folder in the profile with percent signs no expansion changes", inProfile_ + L"\\at 100%%", true},
      {"a folder to be made at a drive's root", L"C:\\VhApps-" + Pid() + L"\\Varnholt", true},
      // What the run cannot make or write in is refused before anything is made.
      {"a device name on its way", inProfile_ + L"\\COM1\\Varnholt", false},
      {"a device name with an extension", inProfile_ + L"\\nul.txt\\Varnholt", false},
      {"a device name last", inProfile_ + L"\\CON", false},
      {"as long as the run's names allow", OfLength(inProfile_ + L"\\", installpathsetting::LongestOwnFolder()), true},
      {"one character longer", OfLength(inProfile_ + L"\\", installpathsetting::LongestOwnFolder() + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + ": " + fs::path(c.folder).string());
    if (c.folder.empty()) {
      ADD_FAILURE() << "no such spelling here";
      continue;
    }
    // Under Wine no file keeps an owner or DACL: the places and the objects' being themselves decide.
    SecurityKept notKept(false);
    const std::string why = installpathsetting::WhyNotTheirsToName(c.folder);
    EXPECT_EQ(c.taken, why.empty()) << why;
  }
}

// What a run shares between its judgements is where the profile and the guarded roots lie, never
// the folder judged: each answer is the one a judgement alone gives, and a folder of the person's
// that becomes a link into another vendor's folder between two judgements of one run is refused at
// the second.
TEST_F(InstallPathSetting, ARunsSharedReadsStillJudgeEachFolderWhereItLeads) {
  SecurityKept notKept(false);
  const std::vector<std::wstring> folders = {
      inProfile_ + L"\\Varnholt", vendor_, vendorX86_, dataVendor_, otherPerson_,
      KnownFolderPath(FOLDERID_Windows) + L"\\VhNothing", admins_ + L"\\Varnholt"};
  std::vector<std::string> alone;
  for (const std::wstring& folder : folders) alone.push_back(installpathsetting::WhyNotTheirsToWriteIn(folder));
  const std::wstring changing = inProfile_ + L"\\Changing";
  {
    installpathsetting::ReadsOfRun reads;
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(fs::path(folders[i]).string() + (pass ? ", read again" : ""));
        EXPECT_EQ(alone[i], installpathsetting::WhyNotTheirsToWriteIn(folders[i]));
      }
    }
    ASSERT_TRUE(fs::create_directories(changing));
    EXPECT_EQ("", installpathsetting::WhyNotTheirsToWriteIn(changing));
    fs::remove(changing);
    links_.push_back(std::make_unique<FolderLink>(changing, vendor_));
    ASSERT_TRUE(links_.back()->Made());
    const std::string why = installpathsetting::WhyNotTheirsToWriteIn(changing);
    EXPECT_NE(std::string::npos, why.find(WideToUtf8(programFiles_))) << why;
  }
  // The run over, nothing of it is kept: the link is judged as it is by a judgement alone.
  EXPECT_NE("", installpathsetting::WhyNotTheirsToWriteIn(changing));
}

// Outside the profile and the guarded folders, a folder is taken where the person could make or
// fill it without elevation; inside a guarded folder, only as an installation of the product that
// the administrators alone could have written. Such an installation is its record itself, in a
// folder whose owner and DACL let nobody else change it.
TEST_F(InstallPathSetting, OutsideTheProfileTheRightsDecide) {
  const std::wstring folder = admins_ + L"\\Varnholt";
  const std::wstring atRoot = L"C:\\VhApps-" + Pid() + L"\\Varnholt";
  {
    PersonMayWrite may(true);
    EXPECT_EQ("", installpathsetting::WhyNotTheirsToName(atRoot));
  }
  PersonMayWrite mayNot(false);
  EXPECT_NE(std::string::npos,
            installpathsetting::WhyNotTheirsToName(atRoot).find("could not install there without elevation"));
  {
    SecurityKept notKept(false);
    EXPECT_EQ("", installpathsetting::WhyNotTheirsToName(folder));
    // The product's installation under Program Files, as an elevated run makes it.
    std::string why;
    ASSERT_TRUE(installrecord::WriteRecord(vendor_, {L"Varnholt.exe"}, 0, why)) << why;
    EXPECT_EQ("", installpathsetting::WhyNotTheirsToName(vendor_));
    ASSERT_TRUE(DeleteFileW((vendor_ + L"\\" + installrecord::kRecordName).c_str()));
  }
  {
    // Judged as Windows keeps security: Wine answers every owner as the person's.
    SecurityKept kept(true);
    const std::string why = installpathsetting::WhyNotTheirsToName(folder);
    EXPECT_NE(std::string::npos, why.find("that only the administrators could have written")) << why;
  }
  SecurityKept notKept(false);
  const std::string record = fs::path(folder + L"\\" + installrecord::kRecordName).string();
  struct Case {
    const char* tag;
    std::function<void()> change;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a record that is no record", [&] { std::ofstream(record, std::ios::trunc) << "not a record\r\n"; },
       "its record: "},
      {"no record", [&] { fs::remove(record); }, "no record of one"},
      {"the record a link to one elsewhere",
       [&] {
         std::string why;
         ASSERT_TRUE(installrecord::WriteRecord(inProfile_, {L"Varnholt.exe"}, 0, why)) << why;
         fileLink_ = std::make_unique<FileLink>(folder + L"\\" + installrecord::kRecordName,
                                                inProfile_ + L"\\" + installrecord::kRecordName);
         ASSERT_TRUE(fileLink_->Made());
       },
       "its record: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    c.change();
    if (HasFatalFailure()) return;
    const std::string why = installpathsetting::WhyNotTheirsToName(folder);
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
  }
}

}  // namespace
