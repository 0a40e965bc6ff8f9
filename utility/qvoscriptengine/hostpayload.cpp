/*
 * Unpacks a 7z archive, either a resource of the running program or a file on disk, into a folder
 * that must already exist. UnCompress7z reads the arguments and moves any script callbacks into
 * the Lua registry through ScriptCallbackRef. MakeCallbacks wraps them as ExtractCallbacks
 * closures that call back into the script for each file and each error. Every return path restores
 * the stack to the argument count before it pushes the single boolean result.
 */
#include "hostpayload.h"

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "hostapi.h"
#include "kzbaselog.h"
#include "qvoscriptengine.h"
#include "strconv.h"
#include "un7z.h"

namespace {

// A script function held in the registry for the length of one call; released on every path.
class ScriptCallbackRef {
 public:
  ScriptCallbackRef(lua_State* L) : L_(L) {}
  ~ScriptCallbackRef() {
    // Only a reference that was actually taken is released, so an unused callback slot leaves the
    // registry untouched.
    if (ref_ != LUA_NOREF) luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
  }
  ScriptCallbackRef(const ScriptCallbackRef&) = delete;
  ScriptCallbackRef& operator=(const ScriptCallbackRef&) = delete;

  // Pops the function on the top of the stack into the registry.
  void TakeTop() { ref_ = luaL_ref(L_, LUA_REGISTRYINDEX); }
  bool IsSet() const { return ref_ != LUA_NOREF; }
  void Push() const { lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_); }

 private:
  lua_State* L_;
  int ref_ = LUA_NOREF;
};

// An expansion that does not fit leaves the path empty, which exists nowhere.
std::wstring ExpandedArgument(lua_State* L, int index) {
  std::wstring path;
  qvose::ArgExpandedPath(L, index, path);
  return path;
}

void TraceLuaMessage(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  TraceW(L"%ls\r\n", Utf8ToWide(message ? message : "").c_str());
}

// The closures capture onFile and onError by reference, so they stay valid only while both objects
// live; in UnCompress7z that is the whole extraction.
ExtractCallbacks MakeCallbacks(lua_State* L, const ScriptCallbackRef& onFile, const ScriptCallbackRef& onError) {
  ExtractCallbacks callbacks;
  if (onFile.IsSet()) {
    callbacks.onFile = [L, &onFile](const std::wstring& path) {
      // The saved top is restored afterwards, so whatever the script returns or raises, the
      // extraction sees the stack unchanged.
      int top = lua_gettop(L);
      onFile.Push();
      lua_pushstring(L, WideToUtf8(path).c_str());
      if (QVOScriptEngine::CallScriptFunction(L, 1, 1) != 0) TraceLuaMessage(L);
      lua_settop(L, top);
    };
  }
  if (onError.IsSet()) {
    callbacks.onError = [L, &onError](const std::wstring& path, DWORD error) {
      int top = lua_gettop(L);
      onError.Push();
      lua_pushstring(L, WideToUtf8(path).c_str());
      lua_pushnumber(L, static_cast<lua_Number>(error));
      long long answer = 2;  // a failed call stops the extraction
      if (QVOScriptEngine::CallScriptFunction(L, 2, 1) == 0) {
        // lua_tointegerx semantics: a non-number answer counts as 0 (retry once).
        answer = lua_isnumber(L, -1) ? qvose::ArgInteger(L, -1) : 0;
      } else {
        TraceLuaMessage(L);
      }
      lua_settop(L, top);
      return ErrorActionFromAnswer(answer);
    };
  }
  return callbacks;
}

int UnCompress7z(lua_State* L) {
  const int n = lua_gettop(L);
  ScriptCallbackRef onFile(L), onError(L);
  bool fromFile = false;
  // TakeTop pops from the top, so with five arguments onError at index 5 goes first and onFile,
  // now on top, second. onFile is taken only when index 5 is a function; with four arguments index
  // 4 is onFile.
  if (n == 5) {
    if (lua_type(L, 5) == LUA_TFUNCTION) {
      onError.TakeTop();
      if (lua_type(L, 4) == LUA_TFUNCTION) onFile.TakeTop();
    }
  } else if (n == 4 && lua_type(L, 4) == LUA_TFUNCTION) {
    onFile.TakeTop();
  }
  // Only a true boolean selects a file; 1 or "yes" still select a resource.
  if (n >= 3 && n <= 5) fromFile = lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3);

  int result = kExtractOk;
  if (n >= 2 && n <= 5) {
    const std::wstring destination = ExpandedArgument(L, 2);
    if (destination.empty() || !PathFileExistsW(destination.c_str())) {
      qvose::TraceNotExists("Lua_UnCompress7z", destination);
      lua_settop(L, n);
      lua_pushboolean(L, 0);
      return 1;
    }
    const ExtractCallbacks callbacks = MakeCallbacks(L, onFile, onError);
    if (fromFile) {
      const std::wstring source = ExpandedArgument(L, 1);
      if (source.empty() || !PathFileExistsW(source.c_str())) {
        qvose::TraceNotExists("Lua_UnCompress7z", source);
        lua_settop(L, n);
        lua_pushboolean(L, 0);
        return 1;
      }
      TraceW(L"UnCompress %ls to %ls .\r\n", source.c_str(), destination.c_str());
      result = Extract7zFileToDirectory(source, destination, callbacks);
    } else {
      std::wstring name;
      const wchar_t* resource = nullptr;
      // MAKEINTRESOURCEW keeps only the low 16 bits of a numeric id, so 70000 loads resource 4464.
      if (lua_isnumber(L, 1)) {
        resource = MAKEINTRESOURCEW(static_cast<WORD>(qvose::ArgInteger(L, 1)));
      } else {
        name = qvose::ArgText(L, 1);
        resource = name.c_str();
      }
      PayloadResource payload;
      if (!payload.Load(GetModuleHandleW(nullptr), resource)) {
        TraceW(L"Fun:%hs ,LoadResource failed!\r\n", "Lua_UnCompress7z");
        lua_settop(L, n);
        lua_pushboolean(L, 0);
        return 1;
      }
      // A numeric id has no text, so only a named resource is traced.
      if (!name.empty()) TraceW(L"UnCompress %ls to %ls .\r\n", name.c_str(), destination.c_str());
      result = Extract7zToDirectory(payload.Stream(), destination, callbacks);
    }
  }
  // TakeTop popped the callbacks, so this pads the stack with nils back to the argument count.
  lua_settop(L, n);
  if (result == kExtractOk) {
    TraceW(L"UnCompress successful.\r\n");
    KZLOG_INFO("[Payload] extraction finished");
  } else {
    TraceW(L"Fun:%hs, Description: UnCompress failed.!\r\n", "Lua_UnCompress7z");
    KZLOG_INFO("[Payload] extraction failed with %d", result);
  }
  lua_pushboolean(L, result == kExtractOk);
  return 1;
}

}  // namespace

int Lua_UnCompress7z(lua_State* L) { return qvose::NoThrow<UnCompress7z>(L); }
