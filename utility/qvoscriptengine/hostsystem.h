// Host functions that reach programs, processes, services, resources and the system: starting
// programs and documents, ending processes, services, the program's own resources, special folders,
// environment expansion, version queries, message boxes, the log, temporary files and the command
// line (the JSON post is in hosthttp.h). They are registered by the engine's host table (hostapi.cpp) and run on the
// thread that runs the script, blocking it for their whole duration.
//
// None of them lets a C++ exception or a system failure escape as a Lua error: failure is a result.
// The effects that tests must not perform for real (message boxes, shutting Windows down, ending
// the desktop shell) and the bounds of the long waits go through SystemSeams.
#pragma once

#include <windows.h>

#include <lua.hpp>

#include <string>

// Programs, services, resources and the system (hostprograms.cpp).
// With wait, a program that ended gives its exit code as a second result after true.
int Lua_Exec(lua_State* L);
int Lua_ExplorerExec(lua_State* L);
int Lua_TaskKill(lua_State* L);
int Lua_SCM(lua_State* L);
int Lua_RegVarByCSIDL(lua_State* L);
int Lua_ExtractResource(lua_State* L);
int Lua_GetOSVersion(lua_State* L);
int Lua_Logout(lua_State* L);
int Lua_MsgBox(lua_State* L);
int Lua_IsWow64(lua_State* L);
int Lua_ExpandEnv(lua_State* L);

// Processes, paths and shell (hostprocesses.cpp).
int Lua_GetProcessId(lua_State* L);
int Lua_ExitWindows(lua_State* L);
int Lua_GetModuleFileName(lua_State* L);
int Lua_GetCommandLineArgv(lua_State* L);
int Lua_EnablePrivilege(lua_State* L);
int Lua_GetTempFileName(lua_State* L);
int Lua_GetTempPath(lua_State* L);
int Lua_GetImagePathByPid(lua_State* L);
int Lua_GetDriverInstallPath(lua_State* L);
int Lua_KillAllTaskByName(lua_State* L);
int Lua_KillExplorerByShellTray(lua_State* L);
int Lua_PathFileExists(lua_State* L);
int Lua_PathYetAnotherMakeUniqueName(lua_State* L);
int Lua_ShellExec(lua_State* L);

namespace qvose {

// Upper bounds of the host's waits. A program started by Lua_Exec with wait that is still running
// after kExecWaitTimeoutMs is left running and reported false; a service that has not reached the
// wanted state after kServiceWaitTimeoutMs is reported false.
constexpr DWORD kExecWaitTimeoutMs = 10 * 60 * 1000;
constexpr DWORD kServiceWaitTimeoutMs = 60 * 1000;

// Replaceable side effects of the system host functions. Production values call the Win32 function
// of the same name. Set once, before scripts run (tests swap them around a case).
struct SystemSeams {
  int (*messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  BOOL (*exitWindowsEx)(UINT flags, DWORD reason);
  // Lua_KillExplorerByShellTray's termination of the shell's process (`process`, opened for
  // termination only, is the process `pid`).
  BOOL (*terminateProcess)(DWORD pid, HANDLE process, UINT exitCode);
  // Lua_ExtractResource's write of the resource bytes.
  BOOL (*writeFile)(HANDLE file, const void* data, DWORD size, DWORD* written);
  DWORD execWaitTimeoutMs;
  DWORD serviceWaitTimeoutMs;
  // Whether this process runs elevated (Lua_Exec's wait as the desktop user asks it).
  bool (*runsElevated)();
};

SystemSeams DefaultSystemSeams();
// Installs `seams` and returns the previous set.
SystemSeams SetSystemSeams(const SystemSeams& seams);
const SystemSeams& CurrentSystemSeams();

}  // namespace qvose
