// DllManager and GLibTab: scripts load a library, look up an export and call it without host code
// written for it. A bound export is a closure of DllManagerCall with three upvalues: the result
// type, the cdecl flag and the export's address.
//
// A module value owns one reference on its library until UnLoad; there is no __gc, so a module a
// script forgets stays loaded, as libraries loaded by name usually do.
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "callthunk.h"
#include "hostapi.h"
#include "kzbaselog.h"
#include "safeload.h"
#include "scriptlibs_internal.h"

namespace qvose {
namespace {

// Pushes a module value holding `module`, or frees the library and pushes nil.
void PushModule(lua_State* L, HMODULE module) {
  auto* block = static_cast<HMODULE*>(NewBlockOrNull(L, sizeof(HMODULE)));
  if (!block) {
    FreeLibrary(module);
    lua_pushnil(L);
    return;
  }
  *block = module;
  luaL_setmetatable(L, kDllManagerMeta);
}

// A bare name comes from the system folder only, never from the installer's folder or the current
// directory (GLibTab keys are always bare names); a path loads that file.
HMODULE LoadByText(const std::wstring& path) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kzbase::LoadLibrarySafely(path.c_str());
}

int DllManagerCall(lua_State* L) {
  const void* function = lua_type(L, lua_upvalueindex(3)) == LUA_TLIGHTUSERDATA
                             ? lua_touserdata(L, lua_upvalueindex(3))
                             : nullptr;
  if (!function) {
    lua_pushnumber(L, 0);
    return 1;
  }
  const int count = lua_gettop(L);
  if (count > static_cast<int>(kMaxCallWords))
    return luaL_error(L, "too many arguments (%d, at most %d)", count,
                      static_cast<int>(kMaxCallWords));
  uintptr_t words[kMaxCallWords];
  for (int i = 1; i <= count; ++i) {
    uintptr_t& word = words[i - 1];
    switch (lua_type(L, i)) {
      case LUA_TNIL:
        word = 0;
        break;
      case LUA_TBOOLEAN:
        word = lua_toboolean(L, i) ? 1 : 0;
        break;
      case LUA_TNUMBER:
        // Negative numbers become their two's complement word, so -1 reaches the callee as -1.
        word = static_cast<uintptr_t>(ArgInteger(L, i));
        break;
      case LUA_TSTRING:
        word = reinterpret_cast<uintptr_t>(lua_tostring(L, i));
        break;
      case LUA_TLIGHTUSERDATA:
      case LUA_TUSERDATA:
        word = reinterpret_cast<uintptr_t>(lua_touserdata(L, i));
        break;
      default:
        return luaL_error(L, "unknow argument type");
    }
  }
  // The cdecl flag (second upvalue) needs no handling here: the thunk restores the stack pointer
  // after every call, whichever side removes the arguments.
  const uintptr_t result = qvose_call_words(function, words, static_cast<size_t>(count));
  const DWORD error = GetLastError();

  // Results are 32-bit values: on x86_64 the upper half of rax is whatever the callee left there.
  const uint32_t low = static_cast<uint32_t>(result);
  const char* type = lua_type(L, lua_upvalueindex(1)) == LUA_TSTRING
                         ? lua_tostring(L, lua_upvalueindex(1))
                         : "";
  if (strcmp(type, "int") == 0) {
    lua_pushnumber(L, static_cast<int32_t>(low));
  } else if (strcmp(type, "uint") == 0) {
    lua_pushnumber(L, low);
  } else if (strcmp(type, "bool") == 0) {
    lua_pushboolean(L, low != 0);
  } else if (strcmp(type, "astr") == 0 && result) {
    const char* text = reinterpret_cast<const char*>(result);
    PushText(L, AnsiToWide(text, strlen(text)));
  } else if (strcmp(type, "wstr") == 0 && result) {
    PushText(L, reinterpret_cast<const wchar_t*>(result));
  } else if (strcmp(type, "ptr") == 0) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(result));
  } else {
    lua_pushnil(L);  // no result type, an unknown one, or a null text
  }
  lua_pushnumber(L, error);
  return 2;
}

// DllManager.Load(path): the top argument.
int Load(lua_State* L) {
  int top = lua_gettop(L);
  HMODULE module = top > 0 ? LoadByText(ArgText(L, top)) : LoadByText(std::wstring());
  if (!module) {
    DWORD error = GetLastError();
    lua_pushnil(L);
    lua_pushnumber(L, error);
    return 2;
  }
  PushModule(L, module);
  return 1;
}

// module:UnLoad(): the top argument.
int UnLoad(lua_State* L) {
  int top = lua_gettop(L);
  auto* block = top > 0 ? static_cast<HMODULE*>(luaL_testudata(L, top, kDllManagerMeta)) : nullptr;
  // The handle is cleared so that a second UnLoad cannot drop a reference this value does not
  // hold, and a later Get cannot hand out addresses inside an unloaded library.
  if (block && *block) {
    FreeLibrary(*block);
    *block = nullptr;
  }
  lua_pushnil(L);
  return 1;
}

// module:Get(name [, result type [, cdecl]])
int Get(lua_State* L) {
  lua_settop(L, 4);
  auto* block = static_cast<HMODULE*>(luaL_testudata(L, 1, kDllManagerMeta));
  if (!block || !*block) {
    TraceW(L"if (nullptr == phMod)");
    lua_pushnil(L);
    lua_pushstring(L, "hModule is nil");
    return 2;
  }
  FARPROC address = nullptr;
  if (lua_type(L, 2) == LUA_TSTRING)
    address = GetProcAddress(*block, lua_tostring(L, 2));
  else
    SetLastError(ERROR_INVALID_PARAMETER);
  if (!address) {
    DWORD error = GetLastError();
    kzlog::WriteTrace(L"if (nullptr == pfn)");
    lua_pushnil(L);
    lua_pushnumber(L, error);
    return 2;
  }
  lua_pushvalue(L, 3);
  lua_pushvalue(L, 4);
  lua_pushlightuserdata(L, reinterpret_cast<void*>(address));
  lua_pushcclosure(L, &NoThrow<DllManagerCall>, 3);
  lua_pushnumber(L, 0);
  return 2;
}

// GLibTab's __index(table, key): loads the library named by the key once and keeps it there.
int LoadOnFirstUse(lua_State* L) {
  int keyType = lua_type(L, 2);
  if (!lua_istable(L, 1) || (keyType != LUA_TSTRING && keyType != LUA_TNUMBER)) {
    lua_pushnil(L);
    return 1;
  }
  HMODULE module = LoadByText(ArgText(L, 2));
  if (!module) {
    lua_pushnil(L);
    return 1;
  }
  PushModule(L, module);
  if (lua_isnil(L, -1)) return 1;
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -2);
  lua_rawset(L, 1);
  return 1;
}

}  // namespace

int OpenDllManagerLib(lua_State* L) {
  static const luaL_Reg kMethods[] = {
      {"UnLoad", NoThrow<UnLoad>}, {"Get", NoThrow<Get>}, {nullptr, nullptr}};
  static const luaL_Reg kLib[] = {{"Load", NoThrow<Load>}, {nullptr, nullptr}};
  if (luaL_newmetatable(L, kDllManagerMeta)) {
    luaL_setfuncs(L, kMethods, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
  }
  lua_pop(L, 1);
  luaL_newlib(L, kLib);
  return 1;
}

void CreateGlobalLibTable(lua_State* L) {
  lua_newtable(L);
  if (luaL_newmetatable(L, kGlobalLibTableMeta)) {
    lua_pushcfunction(L, &NoThrow<LoadOnFirstUse>);
    lua_setfield(L, -2, "__index");
  }
  lua_setmetatable(L, -2);
  lua_setglobal(L, "GLibTab");
}

}  // namespace qvose
