// A console check of the call bridge and the integer readings that runs on both triplets (the
// i686 build has no GoogleTest): calls in both conventions, wrong argument counts repeated until a
// drifting stack pointer would have crashed, 32-bit results, and integers read alike on both builds.
// Prints one line per failed case and the closing line "N passed, N failed"; exit code 1 on failure.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <lua.hpp>

#include "scriptlibs_internal.h"

namespace {

std::string Render(lua_State* L, int first) {
  std::string out;
  for (int i = first; i <= lua_gettop(L); ++i) {
    if (i > first) out += ",";
    if (lua_type(L, i) == LUA_TNUMBER) {
      double n = lua_tonumber(L, i);
      char text[64];
      snprintf(text, sizeof text, n == std::floor(n) ? "%.0f" : "%.14g", n);
      out += text;
    } else if (lua_type(L, i) == LUA_TBOOLEAN) {
      out += lua_toboolean(L, i) ? "true" : "false";
    } else if (lua_isstring(L, i)) {
      out += lua_tostring(L, i);
    } else {
      out += luaL_typename(L, i);
    }
  }
  return out;
}

struct Case {
  const char* chunk;
  const char* expected;
};

}  // namespace

int main() {
  const std::string pointerHigh = sizeof(void*) == 8 ? "305419896" : "0";
  const Case cases[] = {
      {"return (lib:Get('AddThreeCdecl', 'int', true)(1, 2, 39))", "42"},
      {"return (lib:Get('SubStdcall', 'int')(50, 8))", "42"},
      {"return (lib:Get('DigitsOfEight', 'int')(1, 2, 3, 4, 5, 6, 7, 8))", "87654321"},
      // Too many and too few words for a stdcall callee, and too many for a cdecl one, many times
      // over: a stack pointer off by a few bytes per call would not survive this loop.
      {"local s, c = lib:Get('SubStdcall', 'int'), lib:Get('AddThreeCdecl', 'int', true) "
       "local sum = 0 for i = 1, 2000 do "
       "sum = sum + s(10, 3, 99, 98) + s(10, 3) + c(1, 2, 3, 4, 5, 6) + s(10, 3, 1) end "
       "return sum",
       "54000"},
      {"local s = lib:Get('SubStdcall', 'int') for i = 1, 2000 do s(10) end return 'survived'",
       "survived"},
      {"return (lib:Get('MinusOne', 'int')()), (lib:Get('MinusOne', 'uint')()), "
       "(lib:Get('ZeroLowerHalf', 'bool')()), (lib:Get('DirtyUpperHalf', 'int')())",
       "-1,4294967295,false,7"},
      {"return lib:Get('SetErrorAndReturn', 'uint')(1234)", "1234,1234"},
      {"local f = lib:Get('StackAlignedAtCall', 'bool') local all = true "
       "for n = 0, 12 do all = all and f(table.unpack({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1, n)) "
       "end return all",
       "true"},
      {"local echo = lib:Get('EchoInt', 'int') return (echo(2.5)), (echo(3.5)), (echo(-2.5)), "
       "(echo(4294967295)), (echo(true))",
       "2,4,-2,-1,1"},
      {"return (lib:Get('WideText', 'wstr')()), (lib:Get('NullPointer', 'astr')())", "宽字符,nil"},
      {"local w = WString.New(16) lib:Get('FillWide', 'int')(w, 16) return tostring(w)", "filled"},
      {"local b = RawBuffer.New(4) for i = 0, 3 do b:OffsetSetAsUInt8(i, 10 + i) end "
       "return b:OffsetGetAsUInt8(1.5), b:OffsetGetAsUInt8(2.5), b:OffsetGetAsUInt8(-0.4)",
       "12,12,10"},
      {"return WString.New(2.5, 'a')[1], #WString.New(2.5), WString.New(0.5)", ",0,nil"},
      {"local b = RawBuffer.New(12) b:OffsetSetAsPointer(0, probe) "
       "return b:OffsetGetAsUInt32(0), b:OffsetGetAsUInt32(4)",
       nullptr},  // filled in below
      {"return (GLibTab.kernel32:Get('GetCurrentProcessId', 'uint')()) == own_pid", "true"},
      {"return RawBuffer.New(2^31), RawBuffer.New(8):OffsetGetAsUInt32(5)", "nil,nil"},
  };
  const std::string pointerExpected = "2596069104," + pointerHigh;

  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string libraryPath(exe);
  libraryPath.resize(libraryPath.find_last_of('\\') + 1);
  libraryPath += "qvotestexports.dll";

  int passed = 0, failed = 0;
  for (const Case& c : cases) {
    lua_State* L = luaL_newstate();
    qvose::PopulateState(L);
    const uintptr_t probe = sizeof(void*) == 8 ? static_cast<uintptr_t>(0x123456789ABCDEF0ull)
                                               : static_cast<uintptr_t>(0x9ABCDEF0u);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(probe));
    lua_setglobal(L, "probe");
    lua_pushnumber(L, GetCurrentProcessId());
    lua_setglobal(L, "own_pid");
    // By full path: a bare name is looked for in the system folder only.
    std::string chunk = "local lib = assert(DllManager.Load([[" + libraryPath + "]])) " + c.chunk;
    std::string actual;
    if (luaL_loadstring(L, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
      actual = std::string("error: ") + lua_tostring(L, -1);
    else
      actual = Render(L, 1);
    lua_close(L);
    const std::string expected = c.expected ? c.expected : pointerExpected;
    if (actual == expected) {
      ++passed;
    } else {
      ++failed;
      printf("FAILED: %s\n  expected: %s\n  actual:   %s\n", c.chunk, expected.c_str(),
             actual.c_str());
    }
  }
  printf("bridge smoke (%d-bit): %d passed, %d failed\n", static_cast<int>(sizeof(void*) * 8),
         passed, failed);
  return failed ? 1 : 0;
}
