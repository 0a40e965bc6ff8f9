// Script host functions for the registry, COM server registration, files, folders and shortcuts.
// Each one is a lua_CFunction of the engine's single state, registered through the engine's host
// function table; none raises a Lua error for a failed system call: a failure is a false or nil
// result plus debugger trace lines. They keep no state between calls; they run on whichever thread
// runs the script and block it (Lua_RegistDll waits for regsvr32 up to a time limit).
//
// The two seam tables below are process-wide and meant for tests only: they redirect registry roots
// into a sandbox, shorten the regsvr32 time limit, and replace the question box and process exit
// of Lua_DeleteFile. Swap them before a script runs, never while one does.
#pragma once

#include <windows.h>

#include <lua.hpp>

namespace qvose {

// Registry and DLL registration.
int Lua_RegSvr32(lua_State* L);
int Lua_RegistDll(lua_State* L);
int Lua_RegQuery(lua_State* L);
int Lua_RegAdd(lua_State* L);
int Lua_RegDel(lua_State* L);

// Files, folders and shortcuts.
int Lua_CreateShortcut(lua_State* L);
int Lua_CreateDirectory(lua_State* L);
int Lua_CopyFile(lua_State* L);
int Lua_MoveFile(lua_State* L);
int Lua_RenameFile(lua_State* L);
int Lua_DeleteFile(lua_State* L);
int Lua_DeleteFileEx(lua_State* L);
int Lua_DelFileRecursive(lua_State* L);
int Lua_DelFileRecursiveEx(lua_State* L);
int Lua_DeleteFileAfterReboot(lua_State* L);

struct RegistryHostSeams {
  // Maps a script's root name ("HKCU", ...) to a key; null for an unknown name. The returned key
  // stays owned by the resolver. Production: QVOScriptEngine::ParseRegistryRoot.
  HKEY (*resolveRoot)(const wchar_t* name);
  // How long Lua_RegistDll waits for regsvr32 before it gives up on the result.
  DWORD regsvr32TimeoutMs;
};
RegistryHostSeams DefaultRegistryHostSeams();
// Installs `seams` (null members take the default) and returns the previous table.
RegistryHostSeams SetRegistryHostSeams(const RegistryHostSeams& seams);

struct FileHostSeams {
  // The Abort/Retry/Ignore question of Lua_DeleteFile. Production: MessageBoxW.
  int (*messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  // Its Abort answer. Production: ExitProcess. A replacement that returns makes the call answer
  // false, so a test survives it.
  void (*exitProcess)(UINT code);
};
FileHostSeams DefaultFileHostSeams();
FileHostSeams SetFileHostSeams(const FileHostSeams& seams);

}  // namespace qvose
