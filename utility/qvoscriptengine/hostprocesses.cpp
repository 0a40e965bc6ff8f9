// Host functions for processes, paths and the shell.
#include "hostsystem.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <string>
#include <vector>

#include "fileitself.h"
#include "hostapi.h"
#include "kzbaselog.h"
#include "place.h"
#include "qvoprocesstoolhelp.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace qvose {
namespace {

// Ids of the processes whose image file name equals `imageName` ignoring case, in snapshot order.
std::vector<DWORD> ProcessIdsByName(const std::wstring& imageName) {
  std::vector<DWORD> ids;
  // A process that is still being set up can show an empty image name; an empty name asks for none.
  if (imageName.empty()) return ids;
  ProcessSnapshot snapshot;
  if (!snapshot.Open()) return ids;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  BOOL more = Process32FirstW(snapshot.Handle(), &entry);
  if (more && entry.th32ProcessID == 0) more = NextProcessEntry(snapshot, entry);
  for (; more; more = NextProcessEntry(snapshot, entry)) {
    if (_wcsicmp(entry.szExeFile, imageName.c_str()) == 0) ids.push_back(entry.th32ProcessID);
  }
  return ids;
}

// The last argument, for the functions that read theirs from the top of the stack.
int TopIndex(lua_State* L) { return lua_gettop(L); }

int GetProcessIdImpl(lua_State* L) {
  const int top = TopIndex(L);
  const std::wstring imageName = top > 0 ? ArgText(L, top) : std::wstring();
  const std::vector<DWORD> ids = ProcessIdsByName(imageName);
  int pushed = 0;
  for (DWORD id : ids) {
    if (!lua_checkstack(L, 1)) break;
    lua_pushnumber(L, id);
    ++pushed;
  }
  if (pushed == 0) {
    lua_pushnumber(L, -1);
    pushed = 1;
  }
  return pushed;
}

int ExitWindowsImpl(lua_State* L) {
  const UINT flags = static_cast<UINT>(ArgInteger(L, 1));
  const DWORD reason = static_cast<DWORD>(ArgInteger(L, 2));
  EnablePrivilege(L"SeShutdownPrivilege", true);
  lua_pushboolean(L, CurrentSystemSeams().exitWindowsEx(flags, reason) != FALSE);
  return 1;
}

int GetModuleFileNameImpl(lua_State* L) {
  HMODULE module = nullptr;
  if (lua_gettop(L) >= 1) {
    const std::wstring name = ArgText(L, 1);
    module = GetModuleHandleW(name.c_str());
  }
  // The program may live deeper than MAX_PATH; a cut path would name some other file.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size() || buffer.size() >= 32768) {
      PushText(L, std::wstring(buffer.data(), std::min<size_t>(length, buffer.size())));
      return 1;
    }
    buffer.resize(buffer.size() * 2);
  }
}

struct LocalFreeDeleter {
  void operator()(LPWSTR* p) const { LocalFree(p); }
};

int GetCommandLineArgvImpl(lua_State* L) {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalFreeDeleter> words(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!words || count < 1) return 0;
  lua_createtable(L, count, 0);
  for (int i = 0; i < count; ++i) {
    PushText(L, words.get()[i]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

int EnablePrivilegeImpl(lua_State* L) {
  // The last two arguments: name, then the switch.
  const int top = lua_gettop(L);
  const std::wstring name = top >= 2 ? ArgText(L, top - 1) : std::wstring();
  const bool enable = top >= 1 && lua_toboolean(L, top);
  lua_pushboolean(L, EnablePrivilege(name.c_str(), enable));
  return 1;
}

// Makes a new empty file named as GetTempFileNameW names one ("<folder>\\<at most three characters
// of prefix><hex>.TMP", within MAX_PATH) and returns its path; empty, with the last error, when none
// can be made. Unlike that call it never opens a name that stands: the folder is often %TEMP%,
// where another program may have put a link at the next name, and whatever it leads to must not be
// created or emptied.
std::wstring NewTempFile(const std::wstring& folder, const std::wstring& prefix) {
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  std::wstring base = folder;
  if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
  base += prefix.substr(0, 3);
  // The longest name, "<prefix>FFFF.TMP", must fit as the system's call requires.
  if (folder.size() > MAX_PATH - 14) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return {};
  }
  // The folder is held once, links on its way followed as a path's open follows them; each name
  // tried is made new through its handle, never over anything that stands there, a link that
  // leads nowhere included. A prefix may itself name a folder below (the system's call takes
  // "a\\b" so): that folder is the one held, and the rest of the prefix begins the name.
  std::wstring stem = prefix.substr(0, 3);
  std::wstring heldPath = folder;
  const size_t cut = stem.find_last_of(L"\\/");
  if (cut != std::wstring::npos) {
    heldPath = base.substr(0, base.size() - stem.size() + cut);
    stem.erase(0, cut + 1);
  }
  const kzbase::HeldFolder held = kzbase::HeldFolder::Followed(heldPath);
  if (!held) return {};
  const unsigned start = GetTickCount() & 0xFFFF;
  for (unsigned step = 0; step < 0x10000; ++step) {
    const unsigned unique = (start + step) & 0xFFFF;
    if (unique == 0) continue;
    wchar_t hex[8];
    swprintf(hex, 8, L"%X", unique);
    const std::wstring name = stem + hex + L".TMP";
    if (held.CreateNew(name, GENERIC_WRITE, 0)) return base + hex + L".TMP";
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
  }
  SetLastError(ERROR_FILE_EXISTS);
  return {};
}

int GetTempFileNameImpl(lua_State* L) {
  std::wstring folder;
  const bool fits = ArgExpandedPath(L, 1, folder);
  // An empty folder would make the system pick the current folder: nothing the script named.
  if (!fits || folder.empty()) {
    TraceNotExists("Lua_GetTempFileName", fits ? folder : ArgText(L, 1));
    lua_pushnil(L);
    return 1;
  }
  const std::wstring prefix = ArgText(L, 2);
  const std::wstring path = NewTempFile(folder, prefix);
  if (path.empty()) {
    QVOSE_TRACE_FAILURE(L"GetTempFileName failed!");
    lua_pushnil(L);
    return 1;
  }
  PushText(L, path);
  return 1;
}

int GetTempPathImpl(lua_State* L) {
  wchar_t buffer[MAX_PATH] = {};
  if (GetTempPathW(MAX_PATH, buffer) == 0) {
    QVOSE_TRACE_FAILURE(L"GetTempPath Failed!");
    buffer[0] = L'\0';
  } else if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE)) {
    QVOSE_TRACE_FAILURE(L"Get Local AppData Failed!");
  }
  PushText(L, buffer);
  return 1;
}

int GetImagePathByPidImpl(lua_State* L) {
  const int top = TopIndex(L);
  const DWORD pid = top > 0 ? static_cast<DWORD>(ArgInteger(L, top)) : 0;
  ProcessSnapshot snapshot;
  snapshot.Open();
  const std::wstring path = QueryProcessImagePath(snapshot, pid);
  if (path.empty()) return 0;
  PushText(L, path);
  return 1;
}

int GetDriverInstallPathImpl(lua_State* L) {
  std::vector<wchar_t> fixedDrives;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const wchar_t root[] = {static_cast<wchar_t>(L'A' + i), L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) == DRIVE_FIXED) fixedDrives.push_back(root[0]);
  }
  wchar_t defaultPath[MAX_PATH] = {};
  const DWORD length = ExpandEnvironmentStringsW(L"%ProgramFiles%\\", defaultPath, MAX_PATH);
  if (length == 0 || length > MAX_PATH) defaultPath[0] = L'\0';
  const std::wstring fallback = defaultPath;

  // Only a path that starts with a drive letter can move to another drive.
  if (fixedDrives.size() > 1 && fallback.size() > 2 && fallback[1] == L':') {
    for (size_t i = 1; i < fixedDrives.size(); ++i) {
      std::wstring candidate = fallback;
      candidate[0] = fixedDrives[i];
      if (PathFileExistsW(candidate.c_str())) {
        PushText(L, candidate);
        return 1;
      }
    }
  }
  PushText(L, fallback);
  return 1;
}

int KillAllTaskByNameImpl(lua_State* L) {
  std::vector<DWORD> ids;
  const bool byId = lua_isnumber(L, 1) != 0;
  FoundProcess found;
  if (byId) {
    const DWORD pid = static_cast<DWORD>(ArgInteger(L, 1));
    if (pid != kNoProcessId) ids.push_back(pid);
  } else {
    // Every process of that name, as the name says; the installer never ends itself this way.
    found.imageName = ArgText(L, 1);
    found.lookedUpAt = SystemTimeTicks();
    const DWORD self = GetCurrentProcessId();
    for (DWORD pid : ProcessIdsByName(found.imageName)) {
      if (pid != self) ids.push_back(pid);
    }
  }
  if (ids.empty()) {
    kzlog::WriteTrace(L"Failed to resolve PID, returning FALSE\n");
    lua_pushboolean(L, 0);
    return 1;
  }
  bool allEnded = true;
  for (DWORD pid : ids) {
    found.pid = pid;
    if (!(byId ? TerminateProcessByPid(pid) : TerminateFoundProcess(found))) allEnded = false;
  }
  lua_pushboolean(L, allEnded);
  return 1;
}

int KillExplorerByShellTrayImpl(lua_State* L) {
  HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
  DWORD pid = 0;
  if (tray) GetWindowThreadProcessId(tray, &pid);
  if (pid == 0) {
    lua_pushboolean(L, 0);
    return 1;
  }
  UniqueKernelHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!process) {
    QVOSE_TRACE_FAILURE(L"OpenProcess failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, CurrentSystemSeams().terminateProcess(pid, process.get(), 0) != FALSE);
  return 1;
}

int PathFileExistsImpl(lua_State* L) {
  const std::wstring path = ArgText(L, 1);
  lua_pushboolean(L, !path.empty() && PathFileExistsW(path.c_str()));
  return 1;
}

int PathYetAnotherMakeUniqueNameImpl(lua_State* L) {
  using MakeUniqueNameFn =
      BOOL(WINAPI*)(PWSTR unique, PCWSTR path, PCWSTR shortName, PCWSTR fileSpec);
  const std::wstring path = ArgText(L, 1);
  wchar_t unique[MAX_PATH + 1] = {};
  // The shell function works in MAX_PATH buffers and does not check its input's length.
  if (path.empty() || path.size() >= MAX_PATH) {
    TraceW(L"Fun:Lua_PathYetAnotherMakeUniqueName, Description:%ls is empty or too long\r\n",
           path.c_str());
    PushText(L, unique);
    return 1;
  }
  auto makeUniqueName = reinterpret_cast<MakeUniqueNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"shell32"), MAKEINTRESOURCEA(75))));
  if (makeUniqueName) makeUniqueName(unique, path.c_str(), nullptr, nullptr);
  unique[MAX_PATH] = L'\0';
  PushText(L, unique);
  return 1;
}

int ShellExecImpl(lua_State* L) {
  const std::wstring program = ArgText(L, 1);
  const std::wstring parameters = ArgText(L, 2);
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  // No error box: the program is meant to run unseen, and a box would block the script's thread
  // (the main thread in silent mode) until someone answers it.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  const BOOL started = ShellExecuteExW(&info);
  // Nothing waits for the program; the handle is only given back.
  UniqueKernelHandle process(info.hProcess);
  lua_pushboolean(L, started != FALSE);
  return 1;
}

}  // namespace
}  // namespace qvose

int Lua_GetProcessId(lua_State* L) { return qvose::NoThrow<qvose::GetProcessIdImpl>(L); }
int Lua_ExitWindows(lua_State* L) { return qvose::NoThrow<qvose::ExitWindowsImpl>(L); }
int Lua_GetModuleFileName(lua_State* L) { return qvose::NoThrow<qvose::GetModuleFileNameImpl>(L); }
int Lua_GetCommandLineArgv(lua_State* L) {
  return qvose::NoThrow<qvose::GetCommandLineArgvImpl>(L);
}
int Lua_EnablePrivilege(lua_State* L) { return qvose::NoThrow<qvose::EnablePrivilegeImpl>(L); }
int Lua_GetTempFileName(lua_State* L) { return qvose::NoThrow<qvose::GetTempFileNameImpl>(L); }
int Lua_GetTempPath(lua_State* L) { return qvose::NoThrow<qvose::GetTempPathImpl>(L); }
int Lua_GetImagePathByPid(lua_State* L) { return qvose::NoThrow<qvose::GetImagePathByPidImpl>(L); }
int Lua_GetDriverInstallPath(lua_State* L) {
  return qvose::NoThrow<qvose::GetDriverInstallPathImpl>(L);
}
int Lua_KillAllTaskByName(lua_State* L) { return qvose::NoThrow<qvose::KillAllTaskByNameImpl>(L); }
int Lua_KillExplorerByShellTray(lua_State* L) {
  return qvose::NoThrow<qvose::KillExplorerByShellTrayImpl>(L);
}
int Lua_PathFileExists(lua_State* L) { return qvose::NoThrow<qvose::PathFileExistsImpl>(L); }
int Lua_PathYetAnotherMakeUniqueName(lua_State* L) {
  return qvose::NoThrow<qvose::PathYetAnotherMakeUniqueNameImpl>(L);
}
int Lua_ShellExec(lua_State* L) { return qvose::NoThrow<qvose::ShellExecImpl>(L); }
