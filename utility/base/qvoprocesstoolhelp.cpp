#include "qvoprocesstoolhelp.h"

#include <psapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <cwctype>

#include "kzbaselog.h"
#include "pathrules.h"
#include "processstart.h"
#include "strconv.h"

bool ProcessSnapshot::Open() {
  snapshot_.reset();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  snapshot_.reset(snapshot);
  return true;
}

bool EnablePrivilege(const wchar_t* privilegeName, bool enable) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &rawToken)) {
    TraceFailure(L"OpenProcessToken failed!", __FILE__, __LINE__, GetLastError());
    return false;
  }
  UniqueKernelHandle token(rawToken);

  TOKEN_PRIVILEGES privileges = {};
  if (!LookupPrivilegeValueW(nullptr, privilegeName, &privileges.Privileges[0].Luid)) {
    TraceFailure(L"LookupPrivilegeValue failed!", __FILE__, __LINE__, GetLastError());
    return false;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // ERROR_NOT_ALL_ASSIGNED is deliberately not examined: callers only want "we tried".
  if (!AdjustTokenPrivileges(token.get(), FALSE, &privileges, sizeof privileges, nullptr,
                             nullptr)) {
    TraceFailure(L"AdjustTokenPrivileges failed!", __FILE__, __LINE__, GetLastError());
    return false;
  }
  return true;
}

BOOL CALLBACK CloseWindowsOfProcess(HWND window, LPARAM pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == static_cast<DWORD>(pid)) {
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

namespace {

// Steps after the close requests, on the process `process` holds: its grace to close, then the
// termination, then the wait for its end.
bool EndOpenedProcess(HANDLE process, DWORD pid, DWORD graceMs) {
  if (WaitForSingleObject(process, graceMs) != WAIT_OBJECT_0) {
    if (!TerminateProcess(process, 0)) {
      TraceUnprefixedW(
          L"[TerminateProcessByPid] Failed to terminate process with PID: %u, error code: %u\n",
          pid, GetLastError());
      return false;
    }
  }
  return WaitForSingleObject(process, 3000) == WAIT_OBJECT_0;
}

}  // namespace

bool TerminateProcessByPid(DWORD pid, DWORD graceMs) {
  if (pid == 0) {
    TraceUnprefixedW(L"Invalid PID (0), returning FALSE\n");
    return false;
  }
  EnablePrivilege(L"SeDebugPrivilege", true);
  UniqueKernelHandle process(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid));
  const DWORD openError = GetLastError();
  // Asked while the handle holds the id, so that the requests reach the process it opened; asked
  // also when it could not be opened, as closing needs no right on the process.
  EnumWindows(&CloseWindowsOfProcess, static_cast<LPARAM>(pid));
  if (!process) {
    TraceUnprefixedW(L" Failed to open process with PID: %u, error code: %u\n", pid, openError);
    return false;
  }
  return EndOpenedProcess(process.get(), pid, graceMs);
}

ULONGLONG SystemTimeTicks() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

bool BeganBefore(HANDLE process, ULONGLONG lookedUpAt) {
  FILETIME created = {}, exited = {}, kernel = {}, user = {};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return false;
  return ((static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime) <=
         lookedUpAt;
}

bool TerminateFoundProcess(const FoundProcess& found, DWORD graceMs) {
  if (found.pid == 0) {
    TraceUnprefixedW(L"Invalid PID (0), returning FALSE\n");
    return false;
  }
  EnablePrivilege(L"SeDebugPrivilege", true);
  UniqueKernelHandle process(OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, found.pid));
  if (!process) {
    TraceUnprefixedW(L" Failed to open process with PID: %u, error code: %u\n", found.pid,
                     GetLastError());
    return false;
  }
  if (!BeganBefore(process.get(), found.lookedUpAt)) {
    // The process found has ended, and a later one was given its id: that one is not ours to end.
    TraceUnprefixedW(L" Process with PID: %u is not the %ls found, leaving it\n", found.pid,
                     found.imageName.c_str());
    return true;
  }
  EnumWindows(&CloseWindowsOfProcess, static_cast<LPARAM>(found.pid));
  return EndOpenedProcess(process.get(), found.pid, graceMs);
}

BOOL NextProcessEntry(ProcessSnapshot& snapshot, PROCESSENTRY32W& entry) {
  BOOL ok;
  do {
    ok = Process32NextW(snapshot.Handle(), &entry);
  } while (ok && entry.th32ProcessID == 0);
  return ok;
}

DWORD FindProcessIdByName(ProcessSnapshot& snapshot, const wchar_t* imageName) {
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  if (!Process32FirstW(snapshot.Handle(), &entry)) return kNoProcessId;
  if (entry.th32ProcessID == 0 && !NextProcessEntry(snapshot, entry)) return kNoProcessId;
  do {
    if (lstrcmpiW(entry.szExeFile, imageName) == 0) return entry.th32ProcessID;
  } while (NextProcessEntry(snapshot, entry));
  return kNoProcessId;
}

bool BuildDeviceDriveMap(ProcessSnapshot& snapshot) {
  DWORD needed = GetLogicalDriveStringsW(0, nullptr);
  if (needed == 0) {
    TraceFailure(L"GetLogicalDriveStrings failed", __FILE__, __LINE__, GetLastError());
    return false;
  }
  std::vector<wchar_t> drives(needed + 1);
  if (GetLogicalDriveStringsW(needed, drives.data()) == 0) {
    TraceFailure(L"GetLogicalDriveStrings failed", __FILE__, __LINE__, GetLastError());
    return false;
  }
  for (const wchar_t* entry = drives.data(); *entry; entry += wcslen(entry) + 1) {
    wchar_t drive[3] = {entry[0], entry[1], L'\0'};
    wchar_t target[MAX_PATH] = {};
    if (QueryDosDeviceW(drive, target, MAX_PATH) != 0) snapshot.DeviceMap()[target] = drive;
  }
  return true;
}

bool DevicePathToDosPath(ProcessSnapshot& snapshot, std::wstring& path) {
  if (snapshot.DeviceMap().empty() && !BuildDeviceDriveMap(snapshot)) return false;
  size_t slash = 0;
  int count = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && ++count == 3) {
      slash = i;
      break;
    }
  }
  if (count < 3) return true;
  const std::wstring prefix = path.substr(0, slash);
  auto found = snapshot.DeviceMap().find(prefix);
  const std::wstring drive = found == snapshot.DeviceMap().end() ? std::wstring() : found->second;
  for (size_t at = path.find(prefix); at != std::wstring::npos;
       at = path.find(prefix, at + drive.size()))
    path.replace(at, prefix.size(), drive);
  return true;
}

std::wstring BuildObjectName(const wchar_t* baseName, int number) {
  wchar_t name[MAX_PATH] = {};
  if (number != 0)
    _snwprintf(name, MAX_PATH - 1, L"%ls%d", baseName, number);
  else
    _snwprintf(name, MAX_PATH - 1, L"%ls", baseName);
  TraceW(L" szObjectName = %ls ", name);
  return name;
}

namespace {

// The security of the single-instance objects. Everyone may wait on them and query them (so a
// second instance of any user, elevated or not, detects the first), but only the system,
// administrators and the creator may change or take them. A NULL DACL would also let any process
// rewrite their security or own them.
class InstanceObjectSecurity {
 public:
  InstanceObjectSecurity() {
    ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;0x00100001;;;WD)", SDDL_REVISION_1,
        &descriptor_, nullptr);
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
  }
  ~InstanceObjectSecurity() {
    if (descriptor_) LocalFree(descriptor_);
  }
  InstanceObjectSecurity(const InstanceObjectSecurity&) = delete;
  InstanceObjectSecurity& operator=(const InstanceObjectSecurity&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;  // owned (LocalFree)
  SECURITY_ATTRIBUTES attributes_ = {};
};

// This process's road announcement (see AnnounceInstanceRoad).
HANDLE g_announcedRoad = nullptr;

bool InstanceRoadAnnounced(const std::wstring& name) {
  if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
    CloseHandle(event);
    return true;
  }
  // Made by another user whose object this one may not open: it exists all the same.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

}  // namespace

HANDLE CheckSingleInstance(const wchar_t* baseName, int number) {
  InstanceObjectSecurity security;
  const std::wstring name = BuildObjectName(baseName, number);
  HANDLE mutex = CreateMutexW(security.Attributes(), FALSE, name.c_str());
  DWORD error = GetLastError();

  if (!mutex && error == ERROR_ACCESS_DENIED) {
    // Held by an instance whose descriptor does not grant us full access: still another instance.
    mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex) error = ERROR_ALREADY_EXISTS;
  }
  if (!mutex || error != ERROR_ALREADY_EXISTS) return nullptr;  // first instance keeps its mutex

  if (HWND window = FindWindowW(L"CDlgInstall", nullptr)) SwitchToThisWindow(window, TRUE);
  return mutex;
}

std::wstring InstanceRoadName(const wchar_t* baseName, int number, InstanceRoad road) {
  if (road == InstanceRoad::kNone) return std::wstring();
  return BuildObjectName(baseName, number) +
         (road == InstanceRoad::kSilent ? L".silent" : L".window");
}

bool AnnounceInstanceRoad(const wchar_t* baseName, int number, InstanceRoad road) {
  HANDLE announced = nullptr;
  if (road != InstanceRoad::kNone) {
    InstanceObjectSecurity security;
    const std::wstring name = InstanceRoadName(baseName, number, road);
    announced = CreateEventW(security.Attributes(), TRUE, FALSE, name.c_str());
    // Made already by an instance of another user, whose object grants others only the right to
    // wait: a handle of that right keeps it announced just as well.
    if (!announced && GetLastError() == ERROR_ACCESS_DENIED)
      announced = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (!announced) {
      const DWORD error = GetLastError();
      KZLOG_INFO("Failed to announce the road '%s': %lu", WideToUtf8(name).c_str(), error);
      return false;
    }
  }
  if (g_announcedRoad) CloseHandle(g_announcedRoad);
  g_announcedRoad = announced;
  return true;
}

InstanceRoad AnnouncedInstanceRoad(const wchar_t* baseName, int number) {
  if (InstanceRoadAnnounced(InstanceRoadName(baseName, number, InstanceRoad::kSilent)))
    return InstanceRoad::kSilent;
  if (InstanceRoadAnnounced(InstanceRoadName(baseName, number, InstanceRoad::kWindow)))
    return InstanceRoad::kWindow;
  return InstanceRoad::kNone;
}

bool RunAsShellUser(const wchar_t* program, const wchar_t* arguments, bool wait, DWORD* exitCode,
                    DWORD waitTimeoutMs) {
  DWORD shellPid = 0;
  GetWindowThreadProcessId(GetShellWindow(), &shellPid);
  if (shellPid == 0) return false;

  std::wstring workingFolder = program;
  size_t lastSlash = workingFolder.rfind(L'\\');
  workingFolder =
      lastSlash == std::wstring::npos ? std::wstring() : workingFolder.substr(0, lastSlash);

  UniqueKernelHandle shellProcess(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, shellPid));
  if (!shellProcess) return false;
  UniqueKernelHandle shellToken;
  if (!OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, shellToken.put())) return false;
  UniqueKernelHandle primaryToken;
  if (!DuplicateTokenEx(shellToken.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                        TokenPrimary, primaryToken.put()))
    return false;

  std::wstring commandLine = L"\"";
  commandLine += program;
  commandLine += L"\" ";
  commandLine += arguments ? arguments : L"";
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!kzbase::StartTryingOnceMore(program, [&] {
        return CreateProcessWithTokenW(primaryToken.get(), LOGON_WITH_PROFILE, nullptr,
                                       writable.data(), 0, nullptr,
                                       workingFolder.empty() ? nullptr : workingFolder.c_str(),
                                       &startup, &info);
      }))
    return false;
  UniqueKernelHandle process(info.hProcess);
  CloseHandle(info.hThread);
  if (!wait) return true;

  DWORD waited = WaitForSingleObject(process.get(), waitTimeoutMs);
  if (waited != WAIT_OBJECT_0) {
    if (waited == WAIT_TIMEOUT)
      KZLOG_INFO("RunAsShellUser: %s did not end within %lu ms; not waiting longer",
                 WideToUtf8(program).c_str(), waitTimeoutMs);
    return false;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return false;
  if (exitCode) *exitCode = code;
  return code == 0;
}

void ForceForegroundWindow(HWND window) {
  DWORD currentThread = GetCurrentThreadId();
  DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  AttachThreadInput(currentThread, foregroundThread, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(window);
  AttachThreadInput(currentThread, foregroundThread, FALSE);
}

namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool CreateDirectoryTree(const wchar_t* path, std::vector<std::wstring>* created) {
  std::wstring target = path != nullptr ? path : L"";
  while (target.size() > 3 && (target.back() == L'\\' || target.back() == L'/')) target.pop_back();
  if (target.empty()) return false;
  std::vector<std::wstring> missing;  // deepest first
  for (std::wstring level = target; !level.empty() && GetFileAttributesW(level.c_str()) ==
                                                          INVALID_FILE_ATTRIBUTES;
       level = ParentFolderPath(level))
    missing.push_back(level);
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    // Another process may make the same folder meanwhile; what counts is that it is a folder.
    if (!CreateDirectoryW(level->c_str(), nullptr) && !IsFolder(*level)) return false;
    if (created != nullptr) created->push_back(*level);
  }
  return IsFolder(target);
}

std::string WideToAnsi(const wchar_t* text) {
  if (!text) return std::string();
  int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string result(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &result[0], needed, nullptr, nullptr);
  result.resize(strlen(result.c_str()));
  return result;
}

std::wstring QueryProcessImagePath(ProcessSnapshot& snapshot, DWORD pid) {
  UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::wstring();
  return QueryProcessImagePath(snapshot, process.get());
}

std::wstring QueryProcessImagePath(ProcessSnapshot& snapshot, HANDLE process) {
  wchar_t buffer[MAX_PATH * 2] = {};
  DWORD size = MAX_PATH * 2;
  if (QueryFullProcessImageNameW(process, 0, buffer, &size)) return std::wstring(buffer, size);
  // Older systems and some Wine versions only answer in NT device form.
  if (GetProcessImageFileNameW(process, buffer, MAX_PATH * 2) == 0) return std::wstring();
  std::wstring path = buffer;
  if (!DevicePathToDosPath(snapshot, path)) return std::wstring();
  return path;
}

namespace {

// Ends, with `exitCode`, every other process whose image lies inside `folder`, whose snapshot
// entry `matches` accepts and whose image `spared` (when set) does not; returns how many ended.
int TerminateMatchingProcessesInFolder(
    const std::wstring& folder, const std::function<bool(const PROCESSENTRY32W&)>& matches,
    UINT exitCode, const std::function<bool(const std::wstring& image)>& spared = {}) {
  const ULONGLONG lookedUpAt = SystemTimeTicks();
  ProcessSnapshot snapshot;
  if (!snapshot.Open()) return 0;
  int ended = 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot.Handle(), &entry); ok;
       ok = NextProcessEntry(snapshot, entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
    if (!matches(entry)) continue;
    // One handle for the check and the end: opened again by id, it could hold a process that was
    // given the id of one that ended after the check.
    UniqueKernelHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                    entry.th32ProcessID));
    if (!process) continue;
    // The entry's process ended and its id went to a later one, which the entry does not name.
    if (!BeganBefore(process.get(), lookedUpAt)) continue;
    // A process of the same base name elsewhere (another vendor's "agent.exe") is not ours to end.
    const std::wstring image = QueryProcessImagePath(snapshot, process.get());
    if (!IsPathInsideFolder(image, folder)) {
      KZLOG_INFO("Leaving process %lu (%s): not inside %s", entry.th32ProcessID,
                 WideToUtf8(image).c_str(), WideToUtf8(folder).c_str());
      continue;
    }
    if (spared && spared(image)) continue;
    if (TerminateProcess(process.get(), exitCode)) {
      WaitForSingleObject(process.get(), 3000);
      ++ended;
    }
  }
  return ended;
}

}  // namespace

int TerminateProcessesInFolder(const std::wstring& folder,
                               const std::vector<std::wstring>& imageNames, UINT exitCode) {
  return TerminateMatchingProcessesInFolder(
      folder,
      [&imageNames](const PROCESSENTRY32W& entry) {
        for (const std::wstring& name : imageNames)
          if (_wcsicmp(entry.szExeFile, name.c_str()) == 0) return true;
        return false;
      },
      exitCode);
}

int TerminateAllProcessesInFolder(const std::wstring& folder, UINT exitCode,
                                  const std::wstring& sparedImageName) {
  return TerminateMatchingProcessesInFolder(
      folder, [](const PROCESSENTRY32W&) { return true; }, exitCode,
      [&](const std::wstring& image) {
        const size_t slash = image.find_last_of(L"\\/");
        return !sparedImageName.empty() && slash != std::wstring::npos &&
               _wcsicmp(image.c_str() + slash + 1, sparedImageName.c_str()) == 0 &&
               SameFolderPath(image.substr(0, slash), folder);
      });
}
