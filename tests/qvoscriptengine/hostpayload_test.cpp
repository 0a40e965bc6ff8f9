// Lua_UnCompress7z as the install script calls it: the payload resource of this program (stored
// with its first two bytes exchanged, by name and by id) or an archive file, with and without the
// per-file and error callbacks.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exitcodes.h"
#include "rollback.h"
#include "scriptfixture.h"
#include "strconv.h"

namespace fs = std::filesystem;

namespace {

std::string Utf8(const fs::path& p) { return WideToUtf8(p.wstring()); }

// Lua string literal for a path (backslashes doubled).
std::string Quoted(const fs::path& p) {
  std::string out = "\"";
  for (char c : Utf8(p)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

class UnCompress7z : public ::testing::Test {
 protected:
  void SetUp() override {
    dest_ = fs::temp_directory_path() / ("uncompress-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(dest_);
    fs::create_directories(dest_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dest_ / "readme.txt", fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(dest_, ec);
  }
  std::string Run(const std::string& chunk) { return state_.Run(chunk); }

  qvotest::ScriptState state_;
  fs::path dest_;
};

const fs::path kFixtures = fs::path(VARNHOLT_PAYLOAD_FIXTURES);

TEST_F(UnCompress7z, ResourceByNameOrIdUnpacksTheWholeTreeTwice) {
  // The second run proves the resource memory was not left with its bytes exchanged.
  for (const char* source : {"\"APP.7Z\"", "\"APP.7Z\"", "101", "\"101\""}) {
    SCOPED_TRACE(source);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    EXPECT_EQ("true", Run("return Lua_UnCompress7z(" + std::string(source) + ", " + Quoted(dest_) + ")"));
    EXPECT_TRUE(fs::is_regular_file(dest_ / "bin" / "tool.exe"));
    EXPECT_EQ("three levels down\n", [&] {
      std::ifstream in(dest_ / "a" / "b" / "c" / "deep.txt", std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    EXPECT_TRUE(fs::is_regular_file(dest_ / L"données" / L"naïve.txt"));
    EXPECT_TRUE(fs::is_regular_file(dest_ / L"中文.txt"));
  }
}

TEST_F(UnCompress7z, OnFileSeesEveryWrittenFileAndEnvironmentIsExpanded) {
  SetEnvironmentVariableW(L"UNCOMPRESS_DEST", dest_.c_str());
  EXPECT_EQ("true,7", Run(R"(
    local seen = {}
    local ok = Lua_UnCompress7z("APP.7Z", "%UNCOMPRESS_DEST%", false,
                                function(path) seen[#seen + 1] = path end)
    return ok, #seen)"));
}

TEST_F(UnCompress7z, MissingDestinationOrSourceOrResourceIsFalse) {
  const fs::path missing = dest_ / "missing";
  EXPECT_EQ("false", Run("return Lua_UnCompress7z(\"APP.7Z\", " + Quoted(missing) + ")"));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ("false", Run("return Lua_UnCompress7z(" + Quoted(missing / "a.7z") + ", " + Quoted(dest_) + ", true)"));
  EXPECT_EQ("false", Run("return Lua_UnCompress7z(\"NOSUCH.7Z\", " + Quoted(dest_) + ")"));
  EXPECT_EQ("false", Run("return Lua_UnCompress7z(\"EMPTY.7Z\", " + Quoted(dest_) + ")"));
  EXPECT_TRUE(fs::is_empty(dest_));
}

TEST_F(UnCompress7z, ArchiveFileAndBrokenArchiveFile) {
  EXPECT_EQ("true", Run("return Lua_UnCompress7z(" + Quoted(kFixtures / "payload.7z") + ", " + Quoted(dest_) + ", true)"));
  EXPECT_TRUE(fs::is_regular_file(dest_ / "readme.txt"));

  // The exchanged payload is no archive when read as a file.
  fs::path broken = dest_ / "broken";
  fs::create_directories(broken);
  EXPECT_EQ("false", Run("return Lua_UnCompress7z(" + Quoted(kFixtures / "payload_swapped.7z") + ", " +
                         Quoted(broken) + ", true)"));
  EXPECT_TRUE(fs::is_empty(broken));
}

TEST_F(UnCompress7z, OnErrorDecidesRetrySkipOrStop) {
  // Hold readme.txt open without sharing: its creation fails every time.
  fs::path locked = dest_ / "readme.txt";
  std::ofstream(locked) << "in use";
  HANDLE lock = CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, lock);
  struct Case { const char* answer; const char* expected; };
  // 0 (and a non-number) retries the creation once, without asking again; the retry fails too.
  for (const Case& c : {Case{"0", "false,1"}, Case{"1", "true,1"}, Case{"7", "false,1"},
                        Case{"'not a number'", "false,1"}}) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(c.expected, Run("local calls = 0\n"
                              "local ok = Lua_UnCompress7z('APP.7Z', " + Quoted(dest_) + ", false, nil,\n"
                              "  function(path, err) calls = calls + 1; return " + c.answer + " end)\n"
                              "return ok, calls"));
  }
  CloseHandle(lock);
}

TEST_F(UnCompress7z, ReadOnlyTargetIsOverwritten) {
  fs::path target = dest_ / "readme.txt";
  std::ofstream(target) << "old";
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ("true", Run("return Lua_UnCompress7z('APP.7Z', " + Quoted(dest_) + ")"));
  EXPECT_GT(fs::file_size(target), 1000u);
}

TEST_F(UnCompress7z, ScriptErrorInACallbackGoesToTheErrorBox) {
  // In the program the box ends the process; here the seams record the box and the exit.
  qvotest::SeamCapture seams;
  Run("Lua_UnCompress7z('APP.7Z', " + Quoted(dest_) + ", false, function(path) error('callback broke') end)");
  EXPECT_GE(qvotest::SeamCapture::boxes, 1);
  EXPECT_GE(qvotest::SeamCapture::exits, 1);
  EXPECT_EQ(static_cast<UINT>(kExitScriptError), qvotest::SeamCapture::exitCode);
  EXPECT_NE(std::wstring::npos, qvotest::SeamCapture::text.find(L"callback broke"));
}

// blocks.7z is packed in many small solid blocks, so it is decoded and written by the extraction's
// own threads; the script still hears of every file, in archive order, on its own thread.
TEST_F(UnCompress7z, ManyBlocksReportEveryFileInOrderToTheScript) {
  std::ifstream orderFile(kFixtures / "blocks.order");
  std::string order, line;
  int files = 0;
  while (std::getline(orderFile, line)) {
    order += Utf8(dest_ / line) + "\n";
    ++files;
  }
  ASSERT_GT(files, 50);
  EXPECT_EQ("true," + std::to_string(files) + "," + order,
            Run("local seen = {}\n"
                "local ok = Lua_UnCompress7z(" + Quoted(kFixtures / "blocks.7z") + ", " + Quoted(dest_) +
                ", true, function(path) seen[#seen + 1] = path end)\n"
                "return ok, #seen, table.concat(seen, '\\n') .. '\\n'"));
}

TEST_F(UnCompress7z, ScriptErrorInACallbackOfAManyBlockRunGoesToTheErrorBox) {
  qvotest::SeamCapture seams;
  Run("Lua_UnCompress7z(" + Quoted(kFixtures / "blocks.7z") + ", " + Quoted(dest_) +
      ", true, function(path) error('callback broke') end)");
  EXPECT_GE(qvotest::SeamCapture::boxes, 1);
  EXPECT_NE(std::wstring::npos, qvotest::SeamCapture::text.find(L"callback broke"));
}

// In an installation run the engine's handler takes the run back before the process ends, while the
// extraction's threads are still creating and writing files: the folder is left as it was (the
// person's file in it, nothing of the run, no journal, no temporary), and nothing is written after.
TEST_F(UnCompress7z, ScriptErrorWhileTheThreadsWriteTakesTheRunBackWhole) {
  const fs::path folder = dest_ / "Varnholt";
  fs::create_directories(folder);
  std::ofstream(folder / "mine.txt") << "the person's";
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder.wstring(), why)) << why;
  qvotest::SeamCapture seams;
  EXPECT_EQ("false,10",
            Run("local seen = 0\n"
                "local ok = Lua_UnCompress7z(" + Quoted(kFixtures / "blocks.7z") + ", " + Quoted(folder) +
                ", true, function(path) seen = seen + 1 if seen == 10 then error('callback broke') end end)\n"
                "return ok, seen"));
  EXPECT_EQ(1, qvotest::SeamCapture::exits);
  EXPECT_FALSE(rollback::Active());
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(Utf8(entry.path()));
  EXPECT_EQ(std::vector<std::string>{Utf8(folder / "mine.txt")}, names);
}

TEST_F(UnCompress7z, WrongArgumentCountsExtractNothing) {
  EXPECT_EQ("true", Run("return Lua_UnCompress7z('APP.7Z')"));
  EXPECT_EQ("true", Run("return Lua_UnCompress7z('APP.7Z', " + Quoted(dest_) + ", false, nil, nil, 6)"));
  EXPECT_TRUE(fs::is_empty(dest_));
}

}  // namespace
