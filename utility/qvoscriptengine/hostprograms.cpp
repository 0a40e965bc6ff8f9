// Host functions for programs, services, resources and the system.
#include "hostsystem.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "changenotes.h"
#include "elevation.h"
#include "fileitself.h"
#include "hostapi.h"
#include "hostregfiles_internal.h"
#include "journalplace.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "qvoprocesstoolhelp.h"
#include "rollback.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace qvose {
namespace {

BOOL RealExitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }
BOOL RealTerminateProcess(DWORD, HANDLE process, UINT code) {
  return ::TerminateProcess(process, code);
}
BOOL RealWriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return ::WriteFile(file, data, size, written, nullptr);
}
int SystemMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ::MessageBoxW(owner, text, caption, type);
}

// Constant-initialised, so it is valid before any dynamic initialiser of the program runs.
constexpr SystemSeams kDefaultSystemSeams = {SystemMessageBox,      RealExitWindowsEx,
                                             RealTerminateProcess,  RealWriteFile,
                                             kExecWaitTimeoutMs,    kServiceWaitTimeoutMs,
                                             kzbase::ProcessIsElevated};
SystemSeams g_systemSeams = kDefaultSystemSeams;

}  // namespace

SystemSeams DefaultSystemSeams() { return kDefaultSystemSeams; }

SystemSeams SetSystemSeams(const SystemSeams& seams) {
  SystemSeams previous = g_systemSeams;
  g_systemSeams = seams;
  return previous;
}

const SystemSeams& CurrentSystemSeams() { return g_systemSeams; }

namespace {

bool IsUnpinVerb(const std::wstring& verb) {
  return _wcsicmp(verb.c_str(), L"Startunpin") == 0 || _wcsicmp(verb.c_str(), L"Taskbarunpin") == 0;
}
bool IsPinVerb(const std::wstring& verb) {
  return _wcsicmp(verb.c_str(), L"Startpin") == 0 || _wcsicmp(verb.c_str(), L"Taskbarpin") == 0;
}

const wchar_t* NullIfEmpty(const std::wstring& text) {
  return text.empty() ? nullptr : text.c_str();
}

// The folder part of an expanded file path ("C:\app\x.exe" -> "C:\app"); empty without a folder.
std::wstring FolderOf(const std::wstring& file) {
  size_t slash = file.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = file.substr(0, slash);
  // "C:" alone would mean "the current folder of drive C"; the root is what the file lives in.
  if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
  return folder;
}

// Starts `file` hidden with the default verb and waits for it, within the seam's bound. A program
// still running at the bound is left running and reported false. `exitCode` gets the ended
// program's exit code; it stays empty when there was no process to wait for.
bool ExecAndWait(const std::wstring& file, const std::wstring& parameters,
                 const std::wstring& folder, std::optional<DWORD>& exitCode) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // a hidden start shows no error box
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = NullIfEmpty(folder);
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    QVOSE_TRACE_FAILURE(L"ShellExecuteEx failed!");
    return false;
  }
  // A document opened by an already running handler (DDE) comes back without a process.
  if (!info.hProcess) return true;
  UniqueKernelHandle process(info.hProcess);
  const DWORD timeout = g_systemSeams.execWaitTimeoutMs;
  if (WaitForSingleObject(process.get(), timeout) != WAIT_OBJECT_0) {
    TraceW(L"Fun:Lua_Exec, Description:%ls still runs after %lu ms, no longer waiting\r\n",
           file.c_str(), static_cast<unsigned long>(timeout));
    return false;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) exitCode = code;
  return true;
}

// Starts `file` with no more rights than the desktop user's and waits for it, within the seam's
// bound; `exitCode` as ExecAndWait gives it. An elevated process starts it with the desktop shell's
// token (RunAsShellUser): a program in a folder the person's programs can write must never run
// with the installer's rights. A process that is not elevated already holds no more than the
// person's rights, and starts it as its own child (no shell window needed, and no privilege to start
// a process with another token, which such a process lacks on Windows).
bool ExecAsDesktopUserAndWait(const std::wstring& file, const std::wstring& parameters,
                              const std::wstring& folder, std::optional<DWORD>& exitCode) {
  if (!g_systemSeams.runsElevated()) return ExecAndWait(file, parameters, folder, exitCode);
  // RunAsShellUser answers false for a program that ended with a code other than 0, and stores
  // the code only when the program ended: STILL_ACTIVE stays where it could not be started or did
  // not end (a program that ends with 259 reads as still running to every waiter, here too).
  DWORD code = STILL_ACTIVE;
  const bool succeeded = RunAsShellUser(file.c_str(), parameters.c_str(), true, &code,
                                        g_systemSeams.execWaitTimeoutMs);
  if (succeeded || code != STILL_ACTIVE) {
    exitCode = succeeded ? 0 : code;
    return true;
  }
  TraceW(L"Fun:Lua_Exec, Description:%ls could not be started as the desktop user (no desktop "
         L"shell, or no token of its) or did not end within %lu ms\r\n",
         file.c_str(), static_cast<unsigned long>(g_systemSeams.execWaitTimeoutMs));
  return false;
}

int ExecImpl(lua_State* L) {
  std::wstring file = ArgText(L, 1);
  const std::wstring verb = ArgText(L, 2);
  std::wstring parameters;
  std::wstring folder;
  if (!PathIsURLW(file.c_str())) {
    const std::wstring given = file;
    ArgExpandedPath(L, 1, file);  // an expansion that does not fit leaves the path empty
    if (file.empty() || !PathFileExistsW(file.c_str())) {
      if (IsUnpinVerb(verb)) {
        lua_pushboolean(L, 1);  // nothing pinned, nothing to unpin
        return 1;
      }
      TraceNotExists("Lua_Exec", file.empty() ? given : file);
      lua_pushboolean(L, 0);
      return 1;
    }
    parameters = ArgText(L, 3);
    folder = FolderOf(file);
  }

  if (lua_toboolean(L, 5) && lua_toboolean(L, 4)) {
    std::optional<DWORD> exitCode;
    lua_pushboolean(L, ExecAsDesktopUserAndWait(file, parameters, folder, exitCode));
    if (!exitCode) return 1;
    lua_pushnumber(L, *exitCode);
    return 2;
  }
  if (lua_toboolean(L, 5)) {
    lua_pushboolean(L, RunAsShellUser(file.c_str(), parameters.c_str(), false, nullptr));
    return 1;
  }
  if (lua_toboolean(L, 4)) {
    // The exit code follows as a second result, so that a script can tell a program that ended
    // with a failure from one that succeeded.
    std::optional<DWORD> exitCode;
    lua_pushboolean(L, ExecAndWait(file, parameters, folder, exitCode));
    if (!exitCode) return 1;
    lua_pushnumber(L, *exitCode);
    return 2;
  }
  const INT_PTR code = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, NullIfEmpty(verb),
                                                               file.c_str(), parameters.c_str(),
                                                               NullIfEmpty(folder), SW_SHOWNORMAL));
  // Pinning verbs are answered by the shell inconsistently across versions; the script treats them
  // as best effort.
  lua_pushboolean(L, code > 32 || IsPinVerb(verb) || IsUnpinVerb(verb));
  return 1;
}

int ExplorerExecImpl(lua_State* L) {
  const std::wstring program = ArgText(L, 1);
  const std::wstring arguments = ArgText(L, 2);
  lua_pushboolean(L, RunAsShellUser(program.c_str(), arguments.c_str(), false, nullptr));
  return 1;
}

int TaskKillImpl(lua_State* L) {
  // An absent argument counts as nil: no class means no window to notify, no message means the
  // close request.
  if (!lua_isnoneornil(L, 2)) {
    const std::wstring windowClass = ArgText(L, 2);
    UINT message = WM_SYSCOMMAND;
    WPARAM wParam = SC_CLOSE;
    LPARAM lParam = 0;
    if (!lua_isnoneornil(L, 3)) {
      message = ArgUnsigned(L, 3);
      wParam = ArgUnsigned(L, 4);
      lParam = static_cast<LPARAM>(ArgUnsigned(L, 5));
    }
    // Posting to a null window would land in this thread's own queue.
    if (HWND window = FindWindowW(windowClass.c_str(), nullptr))
      PostMessageW(window, message, wParam, lParam);
  }

  if (lua_isnumber(L, 1)) {
    const DWORD pid = ArgUnsigned(L, 1);
    lua_pushboolean(L, pid == kNoProcessId ? true : TerminateProcessByPid(pid));
    return 1;
  }
  // An empty name would match a process whose entry has no name yet (one being created).
  FoundProcess found;
  found.imageName = ArgText(L, 1);
  found.lookedUpAt = SystemTimeTicks();
  ProcessSnapshot snapshot;
  snapshot.Open();
  found.pid =
      found.imageName.empty() ? kNoProcessId : FindProcessIdByName(snapshot, found.imageName.c_str());
  lua_pushboolean(L, found.pid == kNoProcessId ? true : TerminateFoundProcess(found));
  return 1;
}

bool IsPendingState(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

enum class ServiceWait { Reached, Settled, TimedOut, QueryFailed };

// Polls the service until it is in `wanted`, settles in another state, or the seam's bound passes.
// Sleeps between queries follow the service's wait hint, kept between 100 ms and 1 s so that a hint
// of 0 does not spin and a long hint does not oversleep the state change.
ServiceWait WaitForServiceState(SC_HANDLE service, DWORD wanted, DWORD& lastState) {
  const DWORD timeout = g_systemSeams.serviceWaitTimeoutMs;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status)) return ServiceWait::QueryFailed;
    lastState = status.dwCurrentState;
    if (status.dwCurrentState == wanted) return ServiceWait::Reached;
    if (!IsPendingState(status.dwCurrentState)) return ServiceWait::Settled;
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= timeout) return ServiceWait::TimedOut;
    DWORD pause = std::min<DWORD>(std::max<DWORD>(status.dwWaitHint, 100), 1000);
    pause = static_cast<DWORD>(std::min<ULONGLONG>(pause, timeout - elapsed));
    Sleep(pause);
  }
}

int ScmImpl(lua_State* L) {
  const std::wstring name = ArgText(L, 1);
  const std::wstring action = ArgText(L, 2);

  UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_EXECUTE));
  if (!manager) {
    QVOSE_TRACE_FAILURE(L"OpenSCManager failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  UniqueServiceHandle service(OpenServiceW(manager.get(), name.c_str(),
                                           SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      lua_pushboolean(L, 1);  // nothing to start or stop
      return 1;
    }
    QVOSE_TRACE_FAILURE(L"OpenService failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.get(), &status)) {
    QVOSE_TRACE_FAILURE(L"QueryServiceStatus failed!");
    lua_pushboolean(L, 0);
    return 1;
  }

  DWORD wanted = 0;
  if (_wcsicmp(action.c_str(), L"start") == 0) {
    if (status.dwCurrentState == SERVICE_STOPPED && !StartServiceW(service.get(), 0, nullptr)) {
      QVOSE_TRACE_FAILURE(L"StartService failed!");
      lua_pushboolean(L, 0);
      return 1;
    }
    wanted = SERVICE_RUNNING;
  } else if (_wcsicmp(action.c_str(), L"stop") == 0) {
    if (status.dwCurrentState == SERVICE_RUNNING &&
        !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      QVOSE_TRACE_FAILURE(L"StopService failed!");
      lua_pushboolean(L, 0);
      return 1;
    }
    wanted = SERVICE_STOPPED;
  }

  if (wanted != 0) {
    DWORD lastState = 0;
    switch (WaitForServiceState(service.get(), wanted, lastState)) {
      case ServiceWait::Reached:
        lua_pushboolean(L, 1);
        return 1;
      case ServiceWait::Settled:
        TraceW(L"Fun:Lua_SCM, Description:%ls settled in state %lu instead of %lu\r\n",
               name.c_str(), static_cast<unsigned long>(lastState),
               static_cast<unsigned long>(wanted));
        lua_pushboolean(L, 0);
        return 1;
      case ServiceWait::TimedOut:
        TraceW(L"Fun:Lua_SCM, Description:%ls still in state %lu after %lu ms\r\n", name.c_str(),
               static_cast<unsigned long>(lastState),
               static_cast<unsigned long>(g_systemSeams.serviceWaitTimeoutMs));
        lua_pushboolean(L, 0);
        return 1;
      case ServiceWait::QueryFailed:
        break;
    }
  }
  const DWORD error = GetLastError();
  TraceW(L"Unknow Error in fun:%hs\r\n", "Lua_SCM");
  TraceStepFailure(L"", __FILE__, __LINE__, error);
  lua_pushboolean(L, 0);
  return 1;
}

// The person's own folders, which their settings point anywhere (User Shell Folders), as against the
// machine's, which only the administrators set.
bool IsPersonsFolder(int csidl) {
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
    case CSIDL_STARTUP:
    case CSIDL_PERSONAL:
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_FAVORITES:
    case CSIDL_SENDTO:
      return true;
    default:
      return false;
  }
}

// The person's folders a script named, each held at the place judged (no deletion shared, so on
// Windows neither it nor a folder above it can be renamed or replaced meanwhile) until the variable
// is set again or the process ends: the variable names that place, and what the script makes or
// deletes there lies in the folder judged (the shortcuts are written through the handle).
struct HeldPersonsFolder {
  std::wstring variable;
  std::wstring place;
  kzbase::HeldFolder held;
};

// A list: what HeldPersonsFolderAt hands out stays where it is while others are held and let go.
std::list<HeldPersonsFolder>& HeldPersonsFolders() {
  static std::list<HeldPersonsFolder> held;
  return held;
}

void LetGoOf(const std::wstring& name) {
  auto& held = HeldPersonsFolders();
  for (auto it = held.begin(); it != held.end(); ++it)
    if (_wcsicmp(it->variable.c_str(), name.c_str()) == 0) {
      held.erase(it);
      return;
    }
}

int RegVarByCsidlImpl(lua_State* L) {
  const int csidl = static_cast<int>(ArgInteger(L, 2));
  const std::wstring name = ArgText(L, 1);
  // An empty name or one with '=' would address the drive-current-folder entries or nothing at all.
  if (name.empty() || name.find(L'=') != std::wstring::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    QVOSE_TRACE_FAILURE(L"SetEnvironmentVariableW failed!");
    lua_pushboolean(L, 0);
    return 1;
  }
  LetGoOf(name);
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE)) {
    const DWORD error = GetLastError();
    TraceW(L"SHGetSpecialFolderPathW csidl=%d failed!\r\n", csidl);
    TraceStepFailure(L"", __FILE__, __LINE__, error);
    // A value the person's environment gave the name is no folder the system named.
    SetEnvironmentVariableW(name.c_str(), nullptr);
    lua_pushboolean(L, 0);
    return 1;
  }
  std::wstring value = folder;
  if (IsPersonsFolder(csidl)) {
    std::wstring place;
    std::string why = WhyNotPersonsFolderToWrite(value, &place);
    kzbase::HeldFolder held;
    if (why.empty()) {
      held = kzbase::HeldFolder::AtItsPlace(place);
      if (!held) why = "it cannot be held at " + WideToUtf8(place) + " (" + kzbase::ErrorText(GetLastError()) + ")";
    }
    if (!why.empty()) {
      KZLOG_INFO("[Script] the folder %s (CSIDL 0x%x, %%%s%%) is refused: %s; nothing is written or "
                 "deleted there",
                 WideToUtf8(value).c_str(), csidl, WideToUtf8(name).c_str(), why.c_str());
      TraceW(L"Fun:Lua_RegVarByCSIDL, Description: %ls is refused; nothing is written or deleted there!\r\n",
             value.c_str());
      SetEnvironmentVariableW(name.c_str(), nullptr);
      lua_pushboolean(L, 0);
      return 1;
    }
    if (place != value)
      KZLOG_INFO("[Script] the folder %s (%%%s%%) is taken where it leads, %s", WideToUtf8(value).c_str(),
                 WideToUtf8(name).c_str(), WideToUtf8(place).c_str());
    value = place;
    HeldPersonsFolders().push_back({name, place, std::move(held)});
  }
  if (!SetEnvironmentVariableW(name.c_str(), value.c_str())) {
    QVOSE_TRACE_FAILURE(L"SetEnvironmentVariableW failed!");
    LetGoOf(name);
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// Whether a folder (or a link or junction to one) stands at `path`, where no file is written. In
// an installation run it is looked at through the held folder it lies in (rollback::OpenAtPlace
// opens only a file: a folder answers ERROR_ACCESS_DENIED, a link or junction at the name
// kNotTheFileItself, as does a folder on its way no longer at its place, which counts as a
// folder); elsewhere, and for a link at the name, whose own attributes tell a link to a folder
// from a link to a file, by its name.
bool FolderStandsAt(const std::wstring& path) {
  UniqueFileHandle file;
  const bool reached = rollback::OpenAtPlace(path, FILE_READ_ATTRIBUTES, kzbase::kShareEverything, &file);
  const DWORD error = GetLastError();
  if (reached && (file || error != kzbase::kNotTheFileItself ||
                  kzbase::LastNotItself() != kzbase::NotItself::kLinkAtName))
    return !file && (error == ERROR_ACCESS_DENIED || error == kzbase::kNotTheFileItself);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int ExtractResourceImpl(lua_State* L) {
  const std::wstring type = ArgText(L, 1);
  std::wstring nameText;
  const wchar_t* name;
  if (lua_isnumber(L, 2)) {
    name = MAKEINTRESOURCEW(ArgUnsigned(L, 2) & 0xFFFF);
  } else {
    nameText = ArgText(L, 2);
    name = nameText.c_str();
  }
  std::wstring destination;
  ArgExpandedPath(L, 3, destination);

  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(self, name, type.c_str());
  HGLOBAL loaded = found ? LoadResource(self, found) : nullptr;
  const BYTE* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = found ? SizeofResource(self, found) : 0;
  if (!loaded || (!bytes && size != 0)) {
    TraceW(L"Fun:%hs ,LoadResource failed!\r\n", "Lua_ExtractResource");
    lua_pushboolean(L, 0);
    return 1;
  }

  // Written beside the destination and put in its place only once whole: a write that fails
  // half-way leaves the earlier file as it was (and an installation run puts that back should the
  // run fail later).
  std::wstring temporary;
  UniqueFileHandle file;
  if (!destination.empty() && !FolderStandsAt(destination))
    file.reset(rollback::CreateTemporary(destination, nullptr, &temporary));
  if (!file) {
    TraceW(L"Fun:%hs ,CreateFileW %ls failed!\r\n", "Lua_ExtractResource", destination.c_str());
    lua_pushboolean(L, 0);
    return 1;
  }

  // The payload is stored with its first two bytes exchanged. They are put back in a copy: the
  // resource memory itself stays as loaded, so every extraction in the process writes the same
  // bytes.
  std::vector<BYTE> payload;
  const BYTE* data = bytes;
  if (type == L"_7Z" && size >= 2) {
    payload.assign(bytes, bytes + size);
    std::swap(payload[0], payload[1]);
    data = payload.data();
  }

  DWORD written = 0;
  if (!g_systemSeams.writeFile(file.get(), data, size, &written) || written != size) {
    TraceW(L"Fun:%hs ,WriteFile %ls failed!\r\n", "Lua_ExtractResource", destination.c_str());
    kzbase::DeleteThroughHandle(file.get());  // made with DELETE access: goes as it closes
    file.reset();
    lua_pushboolean(L, 0);
    return 1;
  }
  const bool closed = CloseHandle(file.release()) != FALSE;
  // For the script the destination could not be created, whichever step refused it.
  if (!closed || !rollback::PutInPlace(destination, temporary, nullptr)) {
    TraceW(L"Fun:%hs ,%ls %ls failed!\r\n", "Lua_ExtractResource", closed ? L"CreateFileW" : L"WriteFile",
           destination.c_str());
    // Through the folder it lies in, held (in an installation run the run's own hold): a link put
    // at its name meanwhile goes as the link.
    rollback::DeleteAtPlace(temporary);
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

int ExpandEnvImpl(lua_State* L) {
  const int top = lua_gettop(L);
  const std::wstring text = top > 0 ? ArgText(L, top) : std::wstring();
  // This is text, not only paths, so the expansion is not cut to a path buffer.
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  std::wstring expanded;
  if (needed > 0) {
    std::vector<wchar_t> buffer(needed + 1);
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed + 1);
    if (length > 0 && length <= needed + 1) expanded.assign(buffer.data());
  }
  PushText(L, expanded);
  return 1;
}

int GetOsVersionImpl(lua_State* L) {
  lua_pushnumber(L, LOBYTE(LOWORD(GetVersion())));
  return 1;
}

int IsWow64Impl(lua_State* L) {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto isWow64Process = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  lua_pushboolean(L, isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64);
  return 1;
}

int MsgBoxImpl(lua_State* L) {
  std::wstring text;
  std::wstring caption;
  UINT type = 0;
  const int count = lua_gettop(L);
  if (count >= 1 && count <= 3) {
    text = ArgText(L, 1);
    if (count >= 2) caption = ArgText(L, 2);
    if (count == 3) type = ArgUnsigned(L, 3);
  }
  lua_pushnumber(L, g_systemSeams.messageBox(nullptr, text.c_str(), caption.c_str(), type));
  return 1;
}

// The log file is written in the thread's ANSI code page, as the rest of the install log's script
// lines are.
std::string ToThreadAnsi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size =
      WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string ansi(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.c_str(), -1, &ansi[0], size, nullptr, nullptr);
  ansi.resize(strlen(ansi.c_str()));
  return ansi;
}

int LogoutImpl(lua_State* L) {
  const std::wstring text = ArgText(L, 1);
  TraceW(L"%ls", text.c_str());
  kzlog::InfoF(__FILE__, "Lua_Logout", __LINE__, "log:%s", ToThreadAnsi(text).c_str());
  return 0;
}

}  // namespace
}  // namespace qvose

int Lua_Exec(lua_State* L) { return qvose::NoThrow<qvose::ExecImpl>(L); }
int Lua_ExplorerExec(lua_State* L) { return qvose::NoThrow<qvose::ExplorerExecImpl>(L); }
int Lua_TaskKill(lua_State* L) { return qvose::NoThrow<qvose::TaskKillImpl>(L); }
int Lua_SCM(lua_State* L) { return qvose::NoThrow<qvose::ScmImpl>(L); }
int Lua_RegVarByCSIDL(lua_State* L) { return qvose::NoThrow<qvose::RegVarByCsidlImpl>(L); }

const kzbase::HeldFolder* qvose::HeldPersonsFolderAt(const std::wstring& folder) {
  for (const HeldPersonsFolder& held : HeldPersonsFolders())
    if (SamePathText(held.place, folder)) return &held.held;
  return nullptr;
}
int Lua_ExtractResource(lua_State* L) { return qvose::NoThrow<qvose::ExtractResourceImpl>(L); }
int Lua_GetOSVersion(lua_State* L) { return qvose::NoThrow<qvose::GetOsVersionImpl>(L); }
int Lua_Logout(lua_State* L) { return qvose::NoThrow<qvose::LogoutImpl>(L); }
int Lua_MsgBox(lua_State* L) { return qvose::NoThrow<qvose::MsgBoxImpl>(L); }
int Lua_IsWow64(lua_State* L) { return qvose::NoThrow<qvose::IsWow64Impl>(L); }
int Lua_ExpandEnv(lua_State* L) { return qvose::NoThrow<qvose::ExpandEnvImpl>(L); }
