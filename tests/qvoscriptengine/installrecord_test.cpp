// The record of installed files: written by the install script through Lua_WriteInstallRecord,
// read back by the uninstaller. Each test works in a folder of its own (with a non-ASCII name,
// which Lua's own io library could not open) under %TEMP%, reached by the chunks as %T%.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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
// That holds for any line the writer would not write, wherever it stands: a path a folder could not
// hold under that name (a device, a part Windows trims or refuses), a line not ended as the writer
// ends it, a header that is not exactly the header.
TEST_F(InstallRecordTest, AGarbledOrMissingRecordIsNotRead) {
  const std::string header = "Varnholt installed files 1\r\n";
  const std::string good = "bin\\app.exe\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool present;
  } cases[] = {
      {"missing", "", false},
      {"empty", "", true},
      {"no header", good, true},
      {"a parent part", header + "bin\\..\\..\\Windows\\win.ini\r\n", true},
      {"a parent step before a name", header + "..\\x.txt\r\n", true},
      {"a current part", header + ".\\a.txt\r\n", true},
      {"a drive", header + "C:\\Windows\\win.ini\r\n", true},
      {"a rooted path", header + "\\Windows\r\n", true},
      {"a forward slash", header + "bin/app.exe\r\n", true},
      {"an empty line", header + "\r\n" + good, true},
      {"not UTF-8", header + "bin\\\xff\xfe.exe\r\n", true},
      {"device aux", header + good + "aux\r\n", true},
      {"device with extension", header + good + "nul.txt\r\n", true},
      {"device in a folder", header + good + "bin\\CON\r\n", true},
      {"device COM1", header + good + "COM1\r\n", true},
      {"only dots", header + good + "...\\x\r\n", true},
      {"ending in a dot", header + good + "a.\r\n", true},
      {"ending in a space", header + good + "a \r\n", true},
      {"star", header + good + "a*.exe\r\n", true},
      {"question mark", header + good + "a?.exe\r\n", true},
      {"less than", header + good + "a<b\r\n", true},
      {"greater than", header + good + "a>b\r\n", true},
      {"bar", header + good + "a|b\r\n", true},
      {"quote", header + good + "a\"b\r\n", true},
      {"a NUL in the header", std::string("Varnholt installed files 1\0x\r\n", 30) + good, true},
      {"a byte order mark", "\xEF\xBB\xBF" + header + good, true},
      {"a bare line feed", "Varnholt installed files 1\n" + good, true},
      {"a stray carriage return", header + "bin\\app.exe\r\r\n", true},
      {"the last line not ended", header + good + "bin\\other.exe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Record());
    if (c.present) WriteBytes(Record(), c.bytes);
    std::vector<std::wstring> paths = {L"left over"};
    int parentsMade = -1;
    std::string why;
    EXPECT_FALSE(installrecord::ReadRecord(folder_.wstring(), paths, parentsMade, why));
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(0, parentsMade);
  }
}

// The folders an installation made above its folder are recorded as parent steps only, kept when
// the folder is installed into again (which makes none), and read back as a count. A count that
// cannot describe folders above this one is refused and the earlier record stays.
TEST_F(InstallRecordTest, RecordsTheFoldersMadeAboveTheFolder) {
  EXPECT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'a.txt'}, 2)"));
  EXPECT_EQ("Varnholt installed files 1\r\n..\r\n..\\..\r\na.txt\r\nuninstall.files\r\n",
            ReadBytes(Record()));
  EXPECT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'b.txt'}, 0)"));
  std::vector<std::wstring> paths;
  int parentsMade = 0;
  std::string why;
  ASSERT_TRUE(installrecord::ReadRecord(folder_.wstring(), paths, parentsMade, why)) << why;
  EXPECT_EQ(2, parentsMade);
  EXPECT_EQ((std::vector<std::wstring>{L"a.txt", installrecord::kRecordName, L"b.txt"}), paths);

  const std::string before = ReadBytes(Record());
  const std::wstring folder = folder_.wstring();
  const size_t depth = static_cast<size_t>(std::count(folder.begin(), folder.end(), L'\\'));
  for (const std::string& count :
       {std::string("-1"), std::string("1.5"), std::string("'x'"), std::to_string(depth)}) {
    SCOPED_TRACE(count);
    EXPECT_EQ("false",
              state_.Run("return Lua_WriteInstallRecord('%T%', {'c.txt'}, " + count + ")"));
    EXPECT_EQ(before, ReadBytes(Record()));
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
