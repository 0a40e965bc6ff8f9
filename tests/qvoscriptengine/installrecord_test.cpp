// The record of installed files: written by the install script through Lua_WriteInstallRecord,
// read back by the uninstaller. Each test works in a folder of its own (with a non-ASCII name,
// which Lua's own io library could not open) under %TEMP%, reached by the chunks as %T%.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "folderlink.h"
#include "installrecord.h"
#include "rollback.h"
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

// The reader takes as many parent steps as the writer writes for the folder (every folder between
// the drive and it), and refuses a record with one more: an uninstall would remove empty folders
// above that no installation made.
TEST_F(InstallRecordTest, ARecordWithMoreFoldersAboveThanTheFolderHasIsRefused) {
  const std::wstring folder = folder_.wstring();
  const int most = static_cast<int>(std::count(folder.begin(), folder.end(), L'\\')) - 1;
  ASSERT_GT(most, 0);
  for (const int steps : {most, most + 1, most + 40}) {
    SCOPED_TRACE(steps);
    std::string bytes = "Varnholt installed files 1\r\n";
    std::string line;
    for (int level = 0; level < steps; ++level) {
      line += level == 0 ? ".." : "\\..";
      bytes += line + "\r\n";
    }
    WriteBytes(Record(), bytes + "a.txt\r\n");
    std::vector<std::wstring> paths;
    int parentsMade = -1;
    std::string why;
    const bool read = installrecord::ReadRecord(folder, paths, parentsMade, why);
    EXPECT_EQ(steps == most, read) << why;
    EXPECT_EQ(read ? most : 0, parentsMade);
    EXPECT_EQ(read ? std::vector<std::wstring>{L"a.txt"} : std::vector<std::wstring>{}, paths);
  }
  // The writer's own limit is the same: the most it writes reads back.
  EXPECT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'b.txt'}, " +
                                   std::to_string(most) + ")"));
  std::vector<std::wstring> paths;
  int parentsMade = 0;
  std::string why;
  EXPECT_TRUE(installrecord::ReadRecord(folder, paths, parentsMade, why)) << why;
  EXPECT_EQ(most, parentsMade);
}

// The record is written beside itself and then moved over: when the new one cannot take its place
// (the earlier one is held open by another program), the earlier record is still whole and nothing
// half-written is left beside it.
TEST_F(InstallRecordTest, AFailedWriteLeavesTheEarlierRecordWhole) {
  ASSERT_EQ("true", state_.Run("return Lua_WriteInstallRecord('%T%', {'a.txt'})"));
  const std::string before = ReadBytes(Record());
  HANDLE held = CreateFileW(Record().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_EQ("false", state_.Run("return Lua_WriteInstallRecord('%T%', {'b.txt'})"));
  CloseHandle(held);
  EXPECT_EQ(before, ReadBytes(Record()));
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::wstring>{installrecord::kRecordName});
}

}  // namespace

namespace {
// Every file and folder under `folder` with the bytes of each file ("<dir>" for a folder).
std::vector<std::pair<std::wstring, std::string>> Snapshot(const fs::path& folder) {
  std::vector<std::pair<std::wstring, std::string>> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    found.emplace_back(fs::relative(it->path(), folder).wstring(),
                       it->is_directory() ? std::string("<dir>") : ReadBytes(it->path()));
  std::sort(found.begin(), found.end());
  return found;
}

// A REG_SZ value of HKCU, or "<missing>" when the value (or its key) is not there.
std::wstring RegText(const std::wstring& key, const wchar_t* name) {
  wchar_t value[256] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return value;
}
}  // namespace

// What an installation script writes in its run (the record, the uninstall script from the
// program's resources, a folder, a shortcut over an earlier one, registry values in a key that was
// there and in one that was not) is put back exactly as it was when the run fails; when it
// succeeds, nothing kept for the rollback stays.
// The earlier record, read by an installation run whose folder the host swapped for a link to
// another vendor's folder holding a record that names the vendor's files: the run reads the record
// of the folder it holds, or none, never the one the link leads to (whose names the run would add
// to its own record, and an uninstall would then delete).
TEST_F(InstallRecordTest, ARunReadsTheEarlierRecordOnlyThroughItsHold) {
  const fs::path vendor = folder_.wstring() + L"-vendor";
  fs::remove_all(vendor);
  fs::create_directories(vendor);
  WriteBytes(vendor / "readme.txt", "the vendor's readme");
  std::string why;
  ASSERT_TRUE(installrecord::WriteRecord(folder_.wstring(), {L"bin\\app.exe"}, 0, why)) << why;
  ASSERT_TRUE(installrecord::WriteRecord(vendor.wstring(), {L"readme.txt"}, 0, why)) << why;

  ASSERT_TRUE(rollback::Begin(folder_.wstring(), why)) << why;
  const fs::path moved = folder_.wstring() + L".was";
  ASSERT_TRUE(HostRename(folder_.wstring(), moved.wstring()));
  std::unique_ptr<FolderLink> link = std::make_unique<FolderLink>(folder_.wstring(), vendor.wstring());
  ASSERT_TRUE(link->Made());

  std::vector<std::wstring> paths;
  int parentsMade = 0;
  const bool read = installrecord::ReadRecord(folder_.wstring(), paths, parentsMade, why);
  for (const std::wstring& path : paths)
    EXPECT_EQ(path.find(L"readme.txt"), std::wstring::npos) << std::string(path.begin(), path.end());
  EXPECT_TRUE(!read || paths.size() == 2u) << paths.size();
  EXPECT_TRUE(rollback::RollBack());
  link.reset();
  ASSERT_TRUE(HostRename(moved.wstring(), folder_.wstring()));
  fs::remove_all(vendor);
}

TEST_F(InstallRecordTest, ScriptWritesOfAFailedRunAreTakenBack) {
  const std::wstring key = L"Software\\VarnholtRollbackTest" + std::to_wstring(GetCurrentProcessId());
  const std::wstring madeKey = key + L"Made";
  SetEnvironmentVariableW(L"VH_KEY", key.c_str());
  for (bool succeeded : {false, true}) {
    SCOPED_TRACE(succeeded ? "committed" : "rolled back");
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, madeKey.c_str());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "links");
    ASSERT_EQ("true", state_.Run(R"lua(return Lua_WriteInstallRecord('%T%', {'Uninstall.exe'}))lua"));
    WriteBytes(folder_ / "uninstall.luac", "earlier script");
    WriteBytes(folder_ / "links" / "app.lnk", "earlier link");
    ASSERT_EQ("true", state_.Run(R"lua(return Lua_RegAdd('HKCU', Lua_ExpandEnv('%VH_KEY%'), 'Version',
        'REG_SZ', '1.0', true))lua"));
    const auto before = Snapshot(folder_);

    std::string why;
    ASSERT_TRUE(rollback::Begin(folder_.wstring(), why)) << why;
    EXPECT_EQ("true,true,true,true,true,true", state_.Run(R"lua(
      local key = Lua_ExpandEnv('%VH_KEY%')
      return Lua_ExtractResource('LUA', 'GOOD.LUAC', [[%T%\uninstall.luac]]),
             Lua_WriteInstallRecord('%T%', {[[%T%\bin\app.exe]]}),
             Lua_CreateDirectory([[%T%\made\deeper]]),
             Lua_CreateShortcut([[%T%\bin\app.exe]], [[%T%\links\app.lnk]]),
             Lua_RegAdd('HKCU', key, 'Version', 'REG_SZ', '2.0', true),
             Lua_RegAdd('HKCU', key .. 'Made\\Sub', 'Path', 'REG_SZ', 'x', true))lua"));
    EXPECT_EQ(L"2.0", RegText(key, L"Version"));
    EXPECT_EQ(L"x", RegText(madeKey + L"\\Sub", L"Path"));
    if (succeeded) {
      EXPECT_TRUE(rollback::Commit(why)) << why;
      const auto after = Snapshot(folder_);
      std::vector<std::wstring> names;
      for (const auto& entry : after) names.push_back(entry.first);
      EXPECT_EQ(names, (std::vector<std::wstring>{L"links", L"links\\app.lnk", L"made",
                                                  L"made\\deeper", L"uninstall.files",
                                                  L"uninstall.luac"}));
      EXPECT_NE(ReadBytes(folder_ / "uninstall.luac"), "earlier script");
      EXPECT_EQ(L"2.0", RegText(key, L"Version"));
    } else {
      EXPECT_TRUE(rollback::RollBack());
      EXPECT_EQ(Snapshot(folder_), before);
      EXPECT_EQ(L"1.0", RegText(key, L"Version"));
      HKEY made = nullptr;
      EXPECT_EQ(ERROR_FILE_NOT_FOUND,
                RegOpenKeyExW(HKEY_CURRENT_USER, madeKey.c_str(), 0, KEY_READ, &made));
    }
    EXPECT_FALSE(rollback::Active());
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, madeKey.c_str());
}
