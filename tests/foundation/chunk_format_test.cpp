// The installer carries its scripts as compiled Lua 5.2 chunks. A chunk's header records the sizes
// of the compiler's C types, so each triplet needs chunks from its own luac: these tests load the
// chunk compiled for this program and prove the 32-bit one has the layout the i686 program expects.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <lua.hpp>

namespace {

std::string_view LuaResource(const wchar_t* name) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC res = FindResourceW(self, name, L"LUA");
  if (!res) return {};
  HGLOBAL mem = LoadResource(self, res);
  if (!mem) return {};
  return {static_cast<const char*>(LockResource(mem)), SizeofResource(self, res)};
}

struct LuaState {
  lua_State* L = luaL_newstate();
  ~LuaState() { lua_close(L); }
};

TEST(ChunkFormat, ChunkCompiledForThisTripletLoadsAndRuns) {
  std::string_view chunk = LuaResource(L"PROBE.LUAC");
  ASSERT_FALSE(chunk.empty());
  LuaState s;
  luaL_openlibs(s.L);
  ASSERT_EQ(LUA_OK, luaL_loadbuffer(s.L, chunk.data(), chunk.size(), "probe"))
      << lua_tostring(s.L, -1);
  ASSERT_EQ(LUA_OK, lua_pcall(s.L, 0, 2, 0)) << lua_tostring(s.L, -1);
  EXPECT_STREQ("7,14,21", lua_tostring(s.L, -2));
  EXPECT_STREQ("Lua 5.2", lua_tostring(s.L, -1));
}

TEST(ChunkFormat, ThirtyTwoBitChunkHasFourByteSizeT) {
  std::string_view chunk = LuaResource(L"PROBE32.LUAC");
  ASSERT_GE(chunk.size(), 12u);
  // "\x1bLua", version 0x52, format 0, then endianness, sizeof(int), sizeof(size_t),
  // sizeof(Instruction), sizeof(lua_Number), integral flag.
  const std::string expected("\x1bLua\x52\x00\x01\x04\x04\x04\x08\x00", 12);
  EXPECT_EQ(expected, std::string(chunk.substr(0, 12)));
}

TEST(ChunkFormat, ChunkOfTheOtherSizeTIsRefused) {
  std::string_view chunk = LuaResource(sizeof(size_t) == 8 ? L"PROBE32.LUAC" : L"PROBE.LUAC");
  ASSERT_FALSE(chunk.empty());
  LuaState s;
  ASSERT_EQ(LUA_ERRSYNTAX, luaL_loadbuffer(s.L, chunk.data(), chunk.size(), "probe"));
  EXPECT_NE(std::string::npos, std::string(lua_tostring(s.L, -1)).find("incompatible"));
}

}  // namespace
