/*
 * Reads the install script's globals from the engine's one Lua state: each function pushes the
 * named global, converts it and pops it, so the stack is left as it was found.
 */
#include "scriptglobals.h"

#include <lua.hpp>

#include "hostapi.h"
#include "qvoscriptengine.h"
#include "strconv.h"

namespace {
lua_State* ScriptState() { return QVOScriptEngine::GetInstance().GetLuaState(); }
}  // namespace

std::string ReadGlobalUtf8(const char* name) {
  lua_State* L = ScriptState();
  lua_getglobal(L, name);
  const char* text = lua_tostring(L, -1);
  // Copied before the pop below, since Lua may free that text once its value leaves the stack.
  std::string value = text ? text : "";
  lua_pop(L, 1);
  return value;
}

std::wstring ReadGlobalText(const char* name) { return Utf8ToWide(ReadGlobalUtf8(name)); }

bool ReadGlobalBool(const char* name) {
  lua_State* L = ScriptState();
  lua_getglobal(L, name);
  bool value = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

long long ReadGlobalInteger(const char* name) {
  lua_State* L = ScriptState();
  lua_getglobal(L, name);
  long long value = qvose::ArgInteger(L, -1);
  lua_pop(L, 1);
  return value;
}
