// The record of installed files: written by the install script through Lua_WriteInstallRecord,
// read back by the uninstaller. Each test works in a folder of its own (with a non-ASCII name,
// which Lua's own io library could not open) under %TEMP%, reached by the chunks as %T%.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installrecord.h"
#include "scriptfixture.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class InstallRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              (L"varnholt-record-" + std::to_wstring(GetCurrentProcessId()) + L"-Prøgram 程序");
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetEnvironmentVariableW(L"T", folder_.c_str());
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::wstring> Recorded() {
    std::vector<std::wstring> paths;
    std::string why;
    int parentsMade = 0;
    EXPECT_TRUE(installrecord::ReadRecord(folder_.wstring(), paths, parentsMade, why)) << why;
    return paths;
  }
  fs::path Record() const { return folder_ / installrecord::kRecordName; }

  fs::path folder_;
  qvotest::ScriptState state_;
};

TEST_F(InstallRecordTest, RecordsRelativePathsAndKeepsTheUnionWithTheEarlierRecord) {
  EXPECT_EQ("true", state_.Run(R"lua(return Lua_WriteInstallRecord('%T%',
      {'Uninstall.exe', [[%T%\bin\app.exe]], [[%T%\数据\é.txt]]}))lua"));
  EXPECT_EQ((std::vector<std::wstring>{L"Uninstall.exe", L"bin\\app.exe", L"数据\\é.txt",
                                       installrecord::kRecordName}),
            Recorded());
  // Plain UTF-8 lines after the header, CRLF.
  EXPECT_EQ(
      "Varnholt installed files "
      "1\r\nUninstall.exe\r\nbin\\app.exe\r\n\xe6\x95\xb0\xe6\x8d\xae\\\xc3\xa9.txt\r\n"
      "uninstall.files\r\n",
      ReadBytes(Record()));

  // Installed again: what the earlier installation wrote stays listed, once (names compare
  // without case), and the new files are added.
  EXPECT_EQ("true", state_.Run(R"lua(return Lua_WriteInstallRecord([[%T%\]],
      {[[%T%\BIN\APP.exe]], [[%T%\bin\new.dll]]}))lua"));
  EXPECT_EQ((std::vector<std::wstring>{L"Uninstall.exe", L"bin\\app.exe", L"数据\\é.txt",
                                       installrecord::kRecordName, L"bin\\new.dll"}),
            Recorded());
}

// A path that does not lie inside the folder is never recorded: the call fails and the earlier
// record stays as it was.
TEST_F(InstallRecordTest, RefusesPathsOutsideTheFolder) {
  ASSERT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'a.txt'})"));
  const std::string before = ReadBytes(Record());
  for (const char* chunk :
       {R"lua(return Lua_WriteInstallRecord('%T%', {[[C:\windows\win.ini]]}))lua",
        R"lua(return Lua_WriteInstallRecord('%T%', {[[..\other\x.txt]]}))lua",
        R"lua(return Lua_WriteInstallRecord('%T%', {[[%T%\a\..\..\x]]}))lua",
        R"lua(return Lua_WriteInstallRecord('%T%', {''}))lua",
        R"lua(return Lua_WriteInstallRecord('%T%'))lua"}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ("false", state_.Run(chunk));
    EXPECT_EQ(before, ReadBytes(Record()));
  }
}

// A record that cannot be trusted whole is not read at all: the uninstaller then removes nothing.
TEST_F(InstallRecordTest, AGarbledOrMissingRecordIsNotRead) {
  struct Case {
    const char* name;
    const char* bytes;  // null: no record at all
  } cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"no header", "bin\\app.exe\r\n"},
      {"a parent part", "Varnholt installed files 1\r\nbin\\..\\..\\Windows\\win.ini\r\n"},
      {"a drive", "Varnholt installed files 1\r\nC:\\Windows\\win.ini\r\n"},
      {"a rooted path", "Varnholt installed files 1\r\n\\Windows\r\n"},
      {"a forward slash", "Varnholt installed files 1\r\nbin/app.exe\r\n"},
      {"an empty line", "Varnholt installed files 1\r\n\r\nbin\\app.exe\r\n"},
      {"not UTF-8", "Varnholt installed files 1\r\nbin\\\xff\xfe.exe\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Record());
    if (c.bytes) WriteBytes(Record(), c.bytes);
    std::vector<std::wstring> paths;
    std::string why;
    int parentsMade = 0;
    EXPECT_FALSE(installrecord::ReadRecord(folder_.wstring(), paths, parentsMade, why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(paths.empty());
  }
}

// The record is written beside itself and then moved over: when the new one cannot be written, the
// earlier record is still whole and nothing half-written is left.
TEST_F(InstallRecordTest, AFailedWriteLeavesTheEarlierRecordWhole) {
  ASSERT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'a.txt'})"));
  const std::string before = ReadBytes(Record());
  fs::create_directories(folder_ / (std::wstring(installrecord::kRecordName) + L".new") /
                         "blocker");
  EXPECT_EQ("false", state_.Run("return Lua_WriteInstallRecord('%T%', {'b.txt'})"));
  EXPECT_EQ(before, ReadBytes(Record()));
}

}  // namespace
