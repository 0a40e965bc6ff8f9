// The engine itself: running chunks from resources, the error box with its call stack, the registry
// root names and the recursive deletion.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <lua.hpp>

#include "exitcodes.h"
#include "folderlink.h"
#include "qvoscriptengine.h"
#include "scriptfixture.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

using qvotest::SeamCapture;
using qvotest::TraceCapture;

lua_State* EngineState() { return QVOScriptEngine::GetInstance().GetLuaState(); }

const std::wstring kRequest = L"请向我们反馈以上错误信息，以便我们改善产品质量！";

TEST(ScriptEngine, StateHoldsEveryLibrary) {
  lua_State* L = EngineState();
  ASSERT_NE(nullptr, L);
  for (const char* name : {"_G", "package", "coroutine", "table", "io", "os", "string", "bit32",
                           "math", "debug", "AString", "WString", "RawBuffer", "DllManager",
                           "GLibTab"}) {
    SCOPED_TRACE(name);
    lua_getglobal(L, name);
    EXPECT_EQ(LUA_TTABLE, lua_type(L, -1));
    lua_pop(L, 1);
  }
}

TEST(ScriptEngine, DoResLuaRunsPresentChunksAndRefusesTheRest) {
  struct Case {
    const wchar_t* name;
    bool result;
    const wchar_t* trace;  // a fragment of the trace, or null for none
  } cases[] = {
      {L"GOOD.LUAC", true, nullptr},
      // Compiled by the other triplet's luac: the size_t width in its header differs.
      {L"OTHER.LUAC", false, L"incompatible"},
      {L"NOTACHUNK.LUAC", false, L"qp luaL_loadbuffer failed!\r\n"},
      {L"NOPE.LUAC", false, L"qp LoadResource failed. Type : LUA ID : NOPE.LUAC\r\n"},
      {L"EMPTY.LUAC", false, L"qp ResSize == 0\r\n"},
  };
  lua_State* L = EngineState();
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    TraceCapture trace;
    int top = lua_gettop(L);
    EXPECT_EQ(c.result, QVOScriptEngine::GetInstance().DoResLua(L"LUA", c.name));
    EXPECT_EQ(top, lua_gettop(L));
    if (c.trace)
      EXPECT_NE(std::wstring::npos, trace.Text().find(c.trace)) << WideToUtf8(trace.Text());
    else
      EXPECT_EQ(L"", trace.Text());
  }
  lua_getglobal(L, "good_chunk_value");
  EXPECT_EQ(42, lua_tonumber(L, -1));
  lua_pop(L, 1);
}

TEST(ScriptEngine, RuntimeErrorInResourceShowsTheBoxAndEndsWithTheScriptErrorCode) {
  SeamCapture seams;
  EXPECT_FALSE(QVOScriptEngine::GetInstance().DoResLua(L"LUA", L"FAILING.LUAC"));
  EXPECT_EQ(1, SeamCapture::boxes);
  EXPECT_EQ(1, SeamCapture::exits);
  EXPECT_EQ(static_cast<UINT>(kExitScriptError), SeamCapture::exitCode);
  EXPECT_EQ(L":-( 杯具，脚本执行时发生错误", SeamCapture::caption);
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), SeamCapture::type);
  EXPECT_NE(std::wstring::npos, SeamCapture::text.find(L"resource failure\n      <call stack>\n"))
      << WideToUtf8(SeamCapture::text);
}

TEST(ScriptEngine, ErrorBoxListsTheCallStackInnermostFirst) {
  SeamCapture seams;
  const std::string chunk =
      "local function level3() error('deep failure') end\n"
      "local function level2() level3() end\n"
      "function level1() level2() end\n"
      "level1()\n";
  lua_State* L = EngineState();
  int top = lua_gettop(L);
  EXPECT_FALSE(QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=depth"));
  EXPECT_EQ(top, lua_gettop(L));
  const std::wstring expected =
      L"depth:1: deep failure\n"
      L"      <call stack>\n"
      L"-> | unknown : line -1 [=[C] : line -1]\n"
      L"--  | error() : line -1 [=[C] : line -1]\n"
      L"--  | level3() : line 1 [=depth : line 1]\n"
      L"--  | level2() : line 2 [=depth : line 2]\n"
      L"--  | level1() : line 3 [=depth : line 3]\n"
      L"--  | unknown : line 4 [=depth : line 0]\n" +
      kRequest;
  EXPECT_EQ(expected, SeamCapture::text) << WideToUtf8(SeamCapture::text);
}

TEST(ScriptEngine, ErrorMessageTextCases) {
  struct Case {
    const char* chunk;
    std::wstring firstLine;
  } cases[] = {
      // UTF-8 messages are the scripts' own text and must not be read in the ANSI code page.
      {"error('安装失败', 0)", L"安装失败\n"},
      {"error({})", L"(null)\n"},
      {"error(12, 0)", L"12\n"},
      {"local t = nil; return t.x", L"msg:1: attempt to index local 't' (a nil value)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    SeamCapture seams;
    std::string chunk = c.chunk;
    QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=msg");
    ASSERT_EQ(1, SeamCapture::boxes);
    EXPECT_EQ(0u, SeamCapture::text.find(c.firstLine + L"      <call stack>\n"))
        << WideToUtf8(SeamCapture::text);
    EXPECT_EQ(kRequest, SeamCapture::text.substr(SeamCapture::text.size() - kRequest.size()));
  }
}

TEST(ScriptEngine, RunawayRecursionStillReachesTheBoxQuickly) {
  SeamCapture seams;
  const std::string chunk = "local function f() return 1 + f() end\nf()\n";
  auto start = std::chrono::steady_clock::now();
  QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=runaway");
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(1, SeamCapture::boxes);
  // Quick is what the bounded listing below buys; the time only catches a hang (6 s at a load of
  // 20, once 13 s at 26).
  EXPECT_LT(seconds, 120.0);
  EXPECT_NE(std::wstring::npos, SeamCapture::text.find(L"stack overflow"));
  // The listing stops with an ellipsis line instead of one line per level.
  EXPECT_NE(std::wstring::npos, SeamCapture::text.find(L"--  | ...\n"));
  EXPECT_LT(SeamCapture::text.size(), 20000u);
}

// A silent installation has nobody to answer a box: the error goes to the log and the process ends
// with the same failure code, without waiting.
TEST(ScriptEngine, SilentErrorsAreLoggedWithoutABox) {
  SeamCapture seams;
  QVOScriptEngine::SetSilentErrors(true);
  const std::string chunk = "error('silent failure')";
  EXPECT_FALSE(QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=quiet"));
  QVOScriptEngine::SetSilentErrors(false);
  EXPECT_EQ(0, SeamCapture::boxes);
  EXPECT_EQ(1, SeamCapture::exits);
  EXPECT_EQ(static_cast<UINT>(kExitScriptError), SeamCapture::exitCode);
}

TEST(ScriptEngine, CallScriptFunctionPassesArgumentsAndResults) {
  lua_State* L = EngineState();
  const std::string chunk = "function engine_test_add(a, b) return a + b, 'done' end";
  ASSERT_TRUE(QVOScriptEngine::GetInstance().DoLuaBuffer(chunk.data(), chunk.size(), "=def"));
  int top = lua_gettop(L);
  lua_getglobal(L, "engine_test_add");
  lua_pushnumber(L, 2);
  lua_pushnumber(L, 40);
  ASSERT_EQ(LUA_OK, QVOScriptEngine::CallScriptFunction(L, 2, 2));
  EXPECT_EQ(top + 2, lua_gettop(L));
  EXPECT_EQ(42, lua_tonumber(L, -2));
  EXPECT_STREQ("done", lua_tostring(L, -1));
  lua_settop(L, top);

  SeamCapture seams;
  lua_getglobal(L, "engine_test_add");
  lua_pushnumber(L, 1);  // nil + 1 fails inside the function
  EXPECT_NE(LUA_OK, QVOScriptEngine::CallScriptFunction(L, 1, 0));
  EXPECT_EQ(1, SeamCapture::boxes);
  EXPECT_EQ(static_cast<UINT>(kExitScriptError), SeamCapture::exitCode);
  // Called from C, the function has no name to show.
  EXPECT_EQ(0u, SeamCapture::text.find(L"def:1: attempt to perform arithmetic on local 'b' (a nil "
                                       L"value)\n      <call stack>\n"))
      << WideToUtf8(SeamCapture::text);
  EXPECT_NE(std::wstring::npos, SeamCapture::text.find(L"\n--  | unknown : line 1 [=def : line 1]\n"));
  EXPECT_EQ(top + 1, lua_gettop(L));  // the error value only; the handler is gone
  lua_settop(L, top);
}

TEST(ScriptEngine, CallStackTextOfMissingOrNegativeLevels) {
  lua_State* L = EngineState();
  std::string text = "x";
  EXPECT_EQ(0, QVOScriptEngine::CallStackText(L, 0, text));  // no function is running
  EXPECT_EQ(-3, QVOScriptEngine::CallStackText(L, -3, text));
  EXPECT_EQ("x", text);
}

TEST(ScriptEngine, ParseRegistryRootIsExactAndCaseSensitive) {
  struct Case {
    const wchar_t* name;
    HKEY root;
  } cases[] = {
      {L"HKCR", HKEY_CLASSES_ROOT}, {L"HKCU", HKEY_CURRENT_USER}, {L"HKLM", HKEY_LOCAL_MACHINE},
      {L"HKU", HKEY_USERS},         {L"HKCC", HKEY_CURRENT_CONFIG}, {L"hklm", nullptr},
      {L"HKLM ", nullptr},          {L"", nullptr},                 {nullptr, nullptr},
      {L"HKEY_LOCAL_MACHINE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? WideToUtf8(c.name) : "(null)");
    EXPECT_EQ(c.root, QVOScriptEngine::ParseRegistryRoot(c.name));
  }
}

// A scratch folder under the temporary folder, removed (best effort) at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"qvose_delete_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(counter_++);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { QVOScriptEngine::DeleteDirectories(path_.c_str()); }
  const std::wstring& path() const { return path_; }
  std::wstring Make(const std::wstring& relative, bool directory, DWORD attributes = 0) const {
    std::wstring full = path_ + L"\\" + relative;
    if (directory) {
      CreateDirectoryW(full.c_str(), nullptr);
    } else {
      HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      DWORD written;
      WriteFile(h, "data", 4, &written, nullptr);
      CloseHandle(h);
      if (attributes) SetFileAttributesW(full.c_str(), attributes);
    }
    return full;
  }

 private:
  static inline int counter_ = 0;
  std::wstring path_;
};

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(DeleteDirectories, RemovesATreeWithReadOnlyFiles) {
  ScratchFolder scratch;
  scratch.Make(L"sub", true);
  scratch.Make(L"sub\\deeper", true);
  scratch.Make(L"sub\\deeper\\locked.txt", false, FILE_ATTRIBUTE_READONLY);
  scratch.Make(L"top.txt", false);
  scratch.Make(L"emptydir", true);
  TraceCapture trace;
  QVOScriptEngine::DeleteDirectories(scratch.path().c_str());
  EXPECT_FALSE(Exists(scratch.path()));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"qp QVOScriptEngine::DeleteDirectories " + scratch.path() + L"\\sub"));
}

TEST(DeleteDirectories, LeavesTheCurrentDirectoryFirst) {
  ScratchFolder scratch;
  std::wstring inner = scratch.Make(L"current", true);
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));
  QVOScriptEngine::DeleteDirectories(inner.c_str());
  wchar_t now[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, now);
  SetCurrentDirectoryW(saved);
  EXPECT_EQ(scratch.path(), std::wstring(now));
  EXPECT_FALSE(Exists(inner));
}

TEST(DeleteDirectories, WildcardDeletesMatchingFilesAndKeepsTheFolder) {
  ScratchFolder scratch;
  std::wstring a = scratch.Make(L"a.log", false);
  std::wstring b = scratch.Make(L"b.log", false, FILE_ATTRIBUTE_READONLY);
  std::wstring keep = scratch.Make(L"keep.txt", false);
  QVOScriptEngine::DeleteDirectories((scratch.path() + L"\\*.log").c_str());
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(b));
  EXPECT_TRUE(Exists(keep));
  EXPECT_TRUE(Exists(scratch.path()));
}

// A pattern deletes, of the folder's entries listed through its handle, what a listing by the
// same pattern names: the names the system's own wildcard listing finds go, and only those (a
// folder that matches goes whole). ("*." is left out: Windows lists by it the names without a dot,
// as the pattern is matched here, and Wine every name.)
TEST(DeleteDirectories, APatternTakesWhatTheSystemsListingByItFinds) {
  const std::vector<std::wstring> names = {L"a.log", L"B.LOG", L"a.txt", L"ab.txt", L"noext",
                                           L"noext.dat", L"b1c.txt", L"x.log.bak", L"sub.log"};
  for (const wchar_t* pattern : {L"*.log", L"a*", L"?.txt", L"noext.*", L"*", L"*.*", L"A.LOG",
                                 L"b?c.t*", L"*.log*", L"noext", L"none*"}) {
    SCOPED_TRACE(WideToUtf8(pattern));
    ScratchFolder scratch;
    for (const std::wstring& name : names) scratch.Make(name, name == L"sub.log");
    scratch.Make(L"sub.log\\inner.txt", false);
    std::vector<std::wstring> listed;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(FindFirstFileW((scratch.path() + L"\\" + pattern).c_str(), &entry));
    if (find) {
      do {
        if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
          listed.push_back(entry.cFileName);
      } while (FindNextFileW(find.get(), &entry));
    }
    QVOScriptEngine::DeleteDirectories((scratch.path() + L"\\" + pattern).c_str());
    for (const std::wstring& name : names) {
      const bool found = std::find(listed.begin(), listed.end(), name) != listed.end();
      EXPECT_EQ(found, !Exists(scratch.path() + L"\\" + name)) << WideToUtf8(name);
    }
    EXPECT_TRUE(Exists(scratch.path()));
  }
}

TEST(DeleteDirectories, MissingPathDeletesNothing) {
  ScratchFolder scratch;
  std::wstring keep = scratch.Make(L"keep.txt", false);
  QVOScriptEngine::DeleteDirectories((scratch.path() + L"\\absent").c_str());
  QVOScriptEngine::DeleteDirectories(L"");
  QVOScriptEngine::DeleteDirectories(nullptr);
  EXPECT_TRUE(Exists(keep));
}

TEST(DeleteDirectories, PatternOfMaxPathLengthDeletesNothing) {
  ScratchFolder scratch;
  // A folder whose "\*.*" pattern is exactly MAX_PATH characters long.
  std::wstring deep = scratch.path() + L"\\";
  deep += std::wstring(MAX_PATH - 4 - deep.size(), L'd');
  ASSERT_EQ(static_cast<size_t>(MAX_PATH - 4), deep.size());
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
  std::wstring file = L"\\\\?\\" + deep + L"\\f.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  QVOScriptEngine::DeleteDirectories(deep.c_str());
  EXPECT_TRUE(Exists(L"\\\\?\\" + deep));
  EXPECT_TRUE(Exists(file));
  DeleteFileW(file.c_str());
  RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
}

TEST(DeleteDirectories, ExReportsFilesThatCannotBeDeleted) {
  ScratchFolder scratch;
  std::wstring busy = scratch.Make(L"busy.txt", false);
  std::wstring freeFile = scratch.Make(L"free.txt", false);
  // Held open without FILE_SHARE_DELETE: DeleteFileW fails with a sharing violation.
  HANDLE h = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  std::vector<std::pair<std::wstring, DWORD>> reported;
  QVOScriptEngine::DeleteDirectoriesEx(scratch.path().c_str(),
                                       [&](const std::wstring& path, DWORD error) {
                                         reported.emplace_back(path, error);
                                       });
  CloseHandle(h);
  ASSERT_EQ(1u, reported.size());
  EXPECT_EQ(busy, reported[0].first);
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), reported[0].second);
  EXPECT_FALSE(Exists(freeFile));
  EXPECT_TRUE(Exists(busy));  // and so the folder stays too
}

// A tree deleted for a script may hold what another program put there: a link to a file elsewhere
// (under Wine a delete by name deletes what it leads to) and a second name of a read-only file
// elsewhere (whose bit a delete by name clears first). Both files keep their bytes and their bit;
// the link stays and is reported (the folders holding it stay with it); the second name goes as a
// name.
TEST(DeleteDirectories, ALinkOrASecondNameInTheTreeLeavesWhatItLeadsTo) {
  ScratchFolder outside;
  const std::wstring linked = outside.Make(L"linked.dll", false);
  const std::wstring named = outside.Make(L"named.dll", false, FILE_ATTRIBUTE_READONLY);
  ScratchFolder scratch;
  scratch.Make(L"sub", true);
  const std::wstring mine = scratch.Make(L"sub\\mine.txt", false);
  FileLink link(scratch.path() + L"\\sub\\link.dll", linked);
  ASSERT_TRUE(link.Made());
  const std::wstring second = scratch.path() + L"\\second.dll";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), named.c_str(), nullptr)) << GetLastError();
  std::vector<std::pair<std::wstring, DWORD>> reported;
  QVOScriptEngine::DeleteDirectoriesEx(scratch.path().c_str(),
                                       [&](const std::wstring& path, DWORD error) {
                                         reported.emplace_back(path, error);
                                       });
  for (const std::wstring& file : {linked, named}) {
    SCOPED_TRACE(std::string(file.begin(), file.end()));
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    char bytes[8] = {};
    DWORD read = 0;
    ReadFile(h, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(h);
    EXPECT_EQ("data", std::string(bytes, read));
  }
  EXPECT_TRUE(GetFileAttributesW(named.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(Exists(mine));
  EXPECT_FALSE(Exists(second));
  EXPECT_EQ(1u, reported.size()) << "the link alone stays";
  SetFileAttributesW(named.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(LeaveDirectoryIfCurrent, NullPathIsAProgrammingError) {
  EXPECT_THROW(QVOScriptEngine::LeaveDirectoryIfCurrent(nullptr), ScriptEngineFailure);
}

}  // namespace
