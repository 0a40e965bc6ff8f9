#include "hostapi.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "hosthttp.h"
#include "hostpayload.h"
#include "hostfunctions_registry_files.h"
#include "hostsystem.h"
#include "installrecord.h"
#include "kzbaselog.h"
#include "strconv.h"

// Defined only in a program that links the script host's HTTP library (qvoscriptengine_http, an
// object library: its code is always linked where it is named). Elsewhere this reference resolves
// to null, the entry stays null and the script sees no Lua_HttpPost: the uninstaller's scripts do
// not post, so it imports no socket or TLS library.
int Lua_HttpPost(lua_State* L) __attribute__((weak));

namespace qvose {
namespace {

// Registration order is part of the script API. Entries stay null until their module exists.
const HostFunction kHostFunctions[kHostFunctionCount] = {
    {"Lua_UnCompress7z", &Lua_UnCompress7z},
    {"Lua_RegSvr32", &Lua_RegSvr32},
    {"Lua_RegistDll", &Lua_RegistDll},
    {"Lua_RegQuery", &Lua_RegQuery},
    {"Lua_RegAdd", &Lua_RegAdd},
    {"Lua_RegDel", &Lua_RegDel},
    {"Lua_CreateShortcut", &Lua_CreateShortcut},
    {"Lua_CreateDirectory", &Lua_CreateDirectory},
    {"Lua_CopyFile", &Lua_CopyFile},
    {"Lua_MoveFile", &Lua_MoveFile},
    {"Lua_RenameFile", &Lua_RenameFile},
    {"Lua_DeleteFile", &Lua_DeleteFile},
    {"Lua_DeleteFileEx", &Lua_DeleteFileEx},
    {"Lua_Exec", Lua_Exec},
    {"Lua_ExplorerExec", Lua_ExplorerExec},
    {"Lua_TaskKill", Lua_TaskKill},
    {"Lua_SCM", Lua_SCM},
    {"Lua_RegVarByCSIDL", Lua_RegVarByCSIDL},
    {"Lua_ExtractResource", Lua_ExtractResource},
    {"Lua_GetOSVersion", Lua_GetOSVersion},
    {"Lua_Logout", Lua_Logout},
    {"Lua_MsgBox", Lua_MsgBox},
    {"Lua_DelFileRecursive", &Lua_DelFileRecursive},
    {"Lua_DelFileRecursiveEx", &Lua_DelFileRecursiveEx},
    {"Lua_DeleteFileAfterReboot", &Lua_DeleteFileAfterReboot},
    {"Lua_IsWow64", Lua_IsWow64},
    {"Lua_GetProcessId", Lua_GetProcessId},
    {"Lua_ExitWindows", Lua_ExitWindows},
    {"Lua_GetModuleFileName", Lua_GetModuleFileName},
    {"Lua_GetCommandLineArgv", Lua_GetCommandLineArgv},
    {"Lua_EnablePrivilege", Lua_EnablePrivilege},
    {"Lua_GetTempFileName", Lua_GetTempFileName},
    {"Lua_GetTempPath", Lua_GetTempPath},
    {"Lua_ExpandEnv", Lua_ExpandEnv},
    {"Lua_GetImagePathByPid", Lua_GetImagePathByPid},
    {"Lua_GetDriverInstallPath", Lua_GetDriverInstallPath},
    {"Lua_KillAllTaskByName", Lua_KillAllTaskByName},
    {"Lua_KillExplorerByShellTray", Lua_KillExplorerByShellTray},
    {"Lua_PathFileExists", Lua_PathFileExists},
    {"Lua_PathYetAnotherMakeUniqueName", Lua_PathYetAnotherMakeUniqueName},
    {"Lua_ShellExec", Lua_ShellExec},
    {"Lua_HttpPost", Lua_HttpPost},
    // Ours, after the 42 every script knows: the record Uninstall.exe removes by.
    {"Lua_WriteInstallRecord", &Lua_WriteInstallRecord},
};

// The nearest integer with halves to even, or nothing for a non-number.
bool NearestInteger(lua_State* L, int index, double& out) {
  int isNumber = 0;
  lua_Number n = lua_tonumberx(L, index, &isNumber);
  if (!isNumber || std::isnan(n)) return false;
  out = std::nearbyint(n);  // the default rounding mode: to nearest, ties to even
  return true;
}

}  // namespace

const HostFunction* HostFunctionTable() { return kHostFunctions; }

void RegisterHostFunctions(lua_State* L) {
  for (const HostFunction& entry : kHostFunctions) {
    if (!entry.function) continue;
    lua_pushcfunction(L, entry.function);
    lua_setglobal(L, entry.name);
  }
}

long long ArgInteger(lua_State* L, int index) {
  double n;
  if (!NearestInteger(L, index, n)) return 0;
  // 2^63 is exactly representable; anything at or above it (or below -2^63) saturates.
  if (n >= 9223372036854775808.0) return std::numeric_limits<long long>::max();
  if (n < -9223372036854775808.0) return std::numeric_limits<long long>::min();
  return static_cast<long long>(n);
}

uint32_t ArgUnsigned(lua_State* L, int index) {
  double n;
  if (!NearestInteger(L, index, n) || std::isinf(n)) return 0;
  double reduced = std::fmod(n, 4294967296.0);  // exact for doubles; sign follows n
  if (reduced < 0) reduced += 4294967296.0;
  return static_cast<uint32_t>(reduced);
}

std::wstring ArgText(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
  // lua_tolstring turns a number into a string in place; reading a copy keeps the caller's
  // argument (and any table key) untouched.
  lua_pushvalue(L, index);
  std::wstring text = Utf8ToWide(lua_tostring(L, -1));
  lua_pop(L, 1);
  return text;
}

bool ArgExpandedPath(lua_State* L, int index, std::wstring& path) {
  path = ArgText(L, index);
  if (CPathExpander::GetInstance().ExpandEnvInPlace(path)) return true;
  path.clear();
  return false;
}

void PushText(lua_State* L, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  lua_pushlstring(L, utf8.data(), utf8.size());
}

void TraceStepFailure(const wchar_t* step, const char* file, int line, unsigned long error) {
  TraceFailure(step, file, line, error);
}

void TraceNotExists(const char* function, const std::wstring& path) {
  TraceW(L"Fun:%hs, Description:%ls it's not exists!\r\n", function, path.c_str());
}

}  // namespace qvose
