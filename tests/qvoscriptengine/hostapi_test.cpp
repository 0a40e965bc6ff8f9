// The shared conventions of host functions: the registration table and the argument helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "hostapi.h"
#include "kzbaselog.h"
#include "scriptfixture.h"

namespace {

TEST(HostFunctions, TableHoldsTheHostNamesInRegistrationOrder) {
  static const char* const kOrder[] = {
      "Lua_UnCompress7z", "Lua_RegSvr32", "Lua_RegistDll", "Lua_RegQuery", "Lua_RegAdd",
      "Lua_RegDel", "Lua_CreateShortcut", "Lua_CreateDirectory", "Lua_CopyFile", "Lua_MoveFile",
      "Lua_RenameFile", "Lua_DeleteFile", "Lua_DeleteFileEx", "Lua_Exec", "Lua_ExplorerExec",
      "Lua_TaskKill", "Lua_SCM", "Lua_RegVarByCSIDL", "Lua_ExtractResource", "Lua_GetOSVersion",
      "Lua_Logout", "Lua_MsgBox", "Lua_DelFileRecursive", "Lua_DelFileRecursiveEx",
      "Lua_DeleteFileAfterReboot", "Lua_IsWow64", "Lua_GetProcessId", "Lua_ExitWindows",
      "Lua_GetModuleFileName", "Lua_GetCommandLineArgv", "Lua_EnablePrivilege",
      "Lua_GetTempFileName", "Lua_GetTempPath", "Lua_ExpandEnv", "Lua_GetImagePathByPid",
      "Lua_GetDriverInstallPath", "Lua_KillAllTaskByName", "Lua_KillExplorerByShellTray",
      "Lua_PathFileExists", "Lua_PathYetAnotherMakeUniqueName", "Lua_ShellExec", "Lua_HttpPost",
      "Lua_WriteInstallRecord",
  };
  static_assert(sizeof kOrder / sizeof kOrder[0] == qvose::kHostFunctionCount);
  const qvose::HostFunction* table = qvose::HostFunctionTable();
  for (int i = 0; i < qvose::kHostFunctionCount; ++i) EXPECT_STREQ(kOrder[i], table[i].name) << i;
}

// Every entry of the table exists and becomes the global of its name: a function dropped from the
// table (or left null) fails here, as does a global bound to the wrong function.
TEST(HostFunctions, EveryEntryIsRegisteredAsItsOwnFunction) {
  qvotest::ScriptState state;
  lua_State* L = state.L();
  const qvose::HostFunction* table = qvose::HostFunctionTable();
  for (int i = 0; i < qvose::kHostFunctionCount; ++i) {
    SCOPED_TRACE(table[i].name);
    ASSERT_NE(nullptr, table[i].function);
    lua_getglobal(L, table[i].name);
    EXPECT_EQ(LUA_TFUNCTION, lua_type(L, -1));
    EXPECT_EQ(table[i].function, lua_tocfunction(L, -1));
    lua_pop(L, 1);
    // Each function is compared with every earlier one, so two names bound to one C function fail,
    // naming the earlier entry.
    for (int j = 0; j < i; ++j) EXPECT_NE(table[j].function, table[i].function) << table[j].name;
  }
  // And no other Lua_ global exists: the state holds exactly the table's.
  int hostGlobals = 0;
  // Walks the global table with lua_next: the table sits at -2 once the nil starting key is
  // pushed.
  lua_pushglobaltable(L);
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    // Pops the value and leaves the key on top, where lua_next needs it for the next step.
    lua_pop(L, 1);
    // Non-string keys are skipped before lua_tostring, which would turn a number key into a string
    // in place and break the walk.
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    std::string name = lua_tostring(L, -1);
    if (name.compare(0, 4, "Lua_") != 0) continue;
    ++hostGlobals;
    bool registered = false;
    for (int i = 0; i < qvose::kHostFunctionCount; ++i)
      registered = registered || (name == table[i].name && table[i].function);
    EXPECT_TRUE(registered) << name;
  }
  // lua_next has already popped the last key, so only the global table is left to pop.
  lua_pop(L, 1);
  // Every Lua_ global matched a table entry and the counts agree, so none exists beyond the table.
  EXPECT_EQ(qvose::kHostFunctionCount, hostGlobals);
}

// One Lua expression with the ArgInteger and ArgUnsigned results expected for its value.
struct IntegerCase {
  const char* expression;
  long long integer;
  uint32_t unsigned32;
};

// One reading of integers for both builds: nearest, halves to even; non-numbers 0.
TEST(HostArguments, IntegersAreRoundedTheSameOnBothBuilds) {
  // Example: -1.5 rounds to -2, read unsigned as 2^32-2 = 4294967294; 2^32+3 keeps 4294967299 as
  // an integer but wraps to 3. Out of range, 1/0 and -1e300 clamp to the long long limits, yet
  // read as unsigned 0.
  const IntegerCase cases[] = {
      {"1.5", 2, 2},
      {"2.5", 2, 2},
      {"-1.5", -2, 4294967294u},
      {"-2.5", -2, 4294967294u},
      {"0.49", 0, 0},
      {"2^31", 2147483648LL, 2147483648u},
      {"2^32 + 3", 4294967299LL, 3},
      {"-1", -1, 4294967295u},
      {"'  12 '", 12, 12},
      {"'0x10'", 16, 16},
      {"'abc'", 0, 0},
      {"true", 0, 0},
      {"nil", 0, 0},
      {"{}", 0, 0},
      {"0/0", 0, 0},
      {"1/0", 9223372036854775807LL, 0},
      {"-1e300", -9223372036854775807LL - 1, 0},
  };
  for (const IntegerCase& c : cases) {
    SCOPED_TRACE(c.expression);
    // A fresh state per case leaves the result alone on the stack, so index 5 holds nothing.
    qvotest::ScriptState state;
    lua_State* L = state.L();
    std::string chunk = std::string("return ") + c.expression;
    ASSERT_EQ(LUA_OK, luaL_loadstring(L, chunk.c_str()));
    ASSERT_EQ(LUA_OK, lua_pcall(L, 0, 1, 0));
    EXPECT_EQ(c.integer, qvose::ArgInteger(L, -1));
    EXPECT_EQ(c.unsigned32, qvose::ArgUnsigned(L, -1));
    EXPECT_EQ(0, qvose::ArgInteger(L, 5));  // no value there
  }
}

TEST(HostArguments, TextArguments) {
  qvotest::ScriptState state;
  lua_State* L = state.L();
  // The six results land at stack indices 1 to 6.
  ASSERT_EQ(LUA_OK, luaL_loadstring(L, "return 123, nil, {}, 'a\\0b', '宽字符', 1.5"));
  ASSERT_EQ(LUA_OK, lua_pcall(L, 0, 6, 0));
  EXPECT_EQ(L"123", qvose::ArgText(L, 1));
  // Checked after ArgText, since lua_tolstring would turn the number into a string in place.
  EXPECT_EQ(LUA_TNUMBER, lua_type(L, 1));  // read without turning the argument into a string
  EXPECT_EQ(L"", qvose::ArgText(L, 2));
  EXPECT_EQ(L"", qvose::ArgText(L, 3));
  // The embedded zero ends the text, so only "a" is read.
  EXPECT_EQ(L"a", qvose::ArgText(L, 4));
  EXPECT_EQ(L"宽字符", qvose::ArgText(L, 5));
  EXPECT_EQ(L"1.5", qvose::ArgText(L, 6));
  // Index 9 lies past the six values and reads as empty text.
  EXPECT_EQ(L"", qvose::ArgText(L, 9));

  qvose::PushText(L, L"宽 text");
  EXPECT_STREQ("宽 text", lua_tostring(L, -1));
}

TEST(HostArguments, ExpandedPaths) {
  // Set before the state is made, so the expansion sees the variable.
  ASSERT_TRUE(SetEnvironmentVariableW(L"QVO_HOSTAPI_DIR", L"C:\\qvo folder"));
  qvotest::ScriptState state;
  lua_State* L = state.L();
  lua_pushstring(L, "%QVO_HOSTAPI_DIR%\\sub\\file.txt");
  // Longer than MAX_PATH once expanded, so the expansion must fail.
  lua_pushstring(L, ("%QVO_HOSTAPI_DIR%\\" + std::string(MAX_PATH, 'x')).c_str());
  // The stale start shows the output replaced on success and cleared on failure.
  std::wstring path = L"stale";
  EXPECT_TRUE(qvose::ArgExpandedPath(L, 1, path));
  EXPECT_EQ(L"C:\\qvo folder\\sub\\file.txt", path);
  EXPECT_FALSE(qvose::ArgExpandedPath(L, 2, path));
  EXPECT_EQ(L"", path);
}

// Collect appends every line the trace sink hands it here, with no separator added.
std::wstring g_lines;
void Collect(const wchar_t* line) { g_lines += line; }

TEST(HostArguments, TraceLines) {
  g_lines.clear();
  // The previous sink is kept and put back, so later tests trace as before.
  kzlog::TraceSink previous = kzlog::SetTraceSink(&Collect);
  qvose::TraceStepFailure(L"OpenSCManager failed!", "host.cpp", 17, 5);
  qvose::TraceNotExists("Lua_CopyFile", L"C:\\missing");
  kzlog::SetTraceSink(previous);
  // TraceStepFailure writes three lines, one each for file, line and error, each starting with its
  // message.
  EXPECT_EQ(L"qp OpenSCManager failed!qp file:host.cpp\r\n"
            L"qp OpenSCManager failed!qp line:17\r\n"
            L"qp OpenSCManager failed!qp err:5\r\n"
            L"qp Fun:Lua_CopyFile, Description:C:\\missing it's not exists!\r\n",
            g_lines);
}

}  // namespace
