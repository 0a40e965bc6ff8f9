// Process and system helpers shared by start-up, the install manager and the script host: privilege
// adjustment, closing and ending processes, finding processes by image name, NT device paths to
// drive paths, the single-instance guard, starting a program as the desktop user, forcing a window
// forward, directory trees, ANSI conversion and a scope guard.
//
// Everything here is synchronous and runs on the caller's thread; nothing keeps state between calls
// except the device map inside a caller-owned ProcessSnapshot. Failures come back as results and as
// debugger trace lines, never as exceptions.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uniquehandle.h"

// Runs its function when destroyed unless dismissed. An empty function throws
// std::bad_function_call from the destructor, as std::function would; callers always give one.
class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> onExit) : onExit_(std::move(onExit)) {}
  ~ScopeGuard() noexcept(false) {
    if (!dismissed_) {
      std::function<void()> fn = std::move(onExit_);
      onExit_ = nullptr;
      fn();
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void Dismiss() { dismissed_ = true; }

 private:
  std::function<void()> onExit_;
  bool dismissed_ = false;
};

// A Toolhelp process snapshot plus the NT-device-name -> drive ("C:") map, filled on the first path
// conversion and reused for the object's lifetime. Owned by the caller, short-lived, one thread.
class ProcessSnapshot {
 public:
  // Closes a snapshot still open, then takes a new one. False when Toolhelp fails.
  bool Open();
  HANDLE Handle() const { return snapshot_.get(); }
  std::map<std::wstring, std::wstring>& DeviceMap() { return deviceMap_; }

 private:
  UniqueFileHandle snapshot_;
  std::map<std::wstring, std::wstring> deviceMap_;
};

// Result of FindProcessIdByName when no process matches.
constexpr DWORD kNoProcessId = static_cast<DWORD>(-1);

bool EnablePrivilege(const wchar_t* privilegeName, bool enable);

// How long TerminateProcessByPid lets a process close its windows before it terminates it.
constexpr DWORD kCloseGraceMs = 3000;

// Asks every top-level window of the process to close, waits up to `graceMs`, then terminates it
// and waits up to 3 s more. True when the process has ended. The process is opened first, so that
// the close requests and the termination reach the process the handle holds. (A caller that
// found the id by name gives a FoundProcess instead: a bare id may name a later process by then.)
bool TerminateProcessByPid(DWORD pid, DWORD graceMs = kCloseGraceMs);

// A process as a look-up by name saw it in a snapshot. Windows, and Wine soon, give an ended
// process's id to the next new process; a process of that id that began after the look-up, or
// runs another image, is not the one found and is left alone.
struct FoundProcess {
  DWORD pid = 0;
  std::wstring imageName;    // szExeFile of the snapshot's entry
  ULONGLONG lookedUpAt = 0;  // the system time (FILETIME ticks) taken before the snapshot
};

// The system time now, in FILETIME ticks: what a look-up notes before it takes its snapshot.
ULONGLONG SystemTimeTicks();

// Whether `process` (opened with PROCESS_QUERY_LIMITED_INFORMATION) began before `lookedUpAt`.
bool BeganBefore(HANDLE process, ULONGLONG lookedUpAt);

// TerminateProcessByPid for a process a look-up found: the same steps, on a handle that is first
// checked to hold that process. False, with nothing posted or ended, when the id now names
// another one; true when that one has ended meanwhile.
bool TerminateFoundProcess(const FoundProcess& found, DWORD graceMs = kCloseGraceMs);

// Process32NextW that skips entries whose process id is 0.
BOOL NextProcessEntry(ProcessSnapshot& snapshot, PROCESSENTRY32W& entry);

// First process (in snapshot order) whose image file name equals `imageName` ignoring case.
DWORD FindProcessIdByName(ProcessSnapshot& snapshot, const wchar_t* imageName);

bool BuildDeviceDriveMap(ProcessSnapshot& snapshot);

// "\Device\HarddiskVolume3\x\y.exe" -> "C:\x\y.exe". An unmapped device prefix is removed; a path
// with fewer than three backslashes is left unchanged.
bool DevicePathToDosPath(ProcessSnapshot& snapshot, std::wstring& path);

// EnumWindows callback: posts SC_CLOSE and WM_CLOSE to each top-level window of process `pid`.
BOOL CALLBACK CloseWindowsOfProcess(HWND window, LPARAM pid);

// "<base><number>", or the base name alone for number 0; at most 259 characters.
std::wstring BuildObjectName(const wchar_t* baseName, int number);

// Creates the named single-instance mutex. Null when this is the first instance (the mutex then
// stays open for the process's life). Otherwise another instance holds the name: its "CDlgInstall"
// window is brought forward and a handle to the mutex is returned, which the caller closes.
HANDLE CheckSingleInstance(const wchar_t* baseName, int number);

// The road an installer under a single-instance name takes, as it tells other starts: a start
// that finds the name held learns from it whether a window may still come to be brought forward.
// Each road is a named event beside the mutex ("<name>.silent", "<name>.window") that exists while
// a process announcing that road lives; a process that dies takes its announcement with it.
enum class InstanceRoad {
  kNone,    // nothing announced
  kWindow,  // a start whose road is not chosen yet, or the window road: its window is coming,
            // shown, or gone with the process ending
  kSilent,  // the silent road: no window comes
};

// The name of the event that announces `road` under the single-instance name (empty for kNone).
std::wstring InstanceRoadName(const wchar_t* baseName, int number, InstanceRoad road);

// This process's announcement, kept for the rest of its life (never closed by the program, like the
// first instance's mutex, so that both go together at its end) or until the next call. The new
// road's event exists before the old one's goes: another start never sees the process announce
// nothing in between. kNone withdraws it. False when the event cannot be made (logged; the
// announcement then stays as it was).
bool AnnounceInstanceRoad(const wchar_t* baseName, int number, InstanceRoad road);

// What the processes under the name announce (this one's own announcement included): kSilent when
// any announces the silent road, else kWindow when any announces a window, else kNone.
InstanceRoad AnnouncedInstanceRoad(const wchar_t* baseName, int number);

// Default upper bound for RunAsShellUser's wait on the started program.
constexpr DWORD kShellUserWaitTimeoutMs = 5 * 60 * 1000;

// Starts `program` with the desktop shell's primary token (unelevated desktop user). With `wait`,
// waits up to `waitTimeoutMs` and succeeds only for exit code 0, storing the code in `exitCode`.
bool RunAsShellUser(const wchar_t* program, const wchar_t* arguments, bool wait, DWORD* exitCode,
                    DWORD waitTimeoutMs = kShellUserWaitTimeoutMs);

void ForceForegroundWindow(HWND window);

// Creates every missing folder of `path` (a full path), parents first; true when `path` is a
// folder at the end, also when it was one already. A file of that name is not a folder: false. The
// folders this call made are appended to `created`, when given, parents first, so that a caller
// whose later step fails can take back exactly those.
bool CreateDirectoryTree(const wchar_t* path, std::vector<std::wstring>* created = nullptr);

// Wide text -> the ANSI code page, cut at the first NUL. Null gives "".
std::string WideToAnsi(const wchar_t* text);

// Full Win32 image path of a running process ("C:\dir\app.exe"), empty when it cannot be queried.
std::wstring QueryProcessImagePath(ProcessSnapshot& snapshot, DWORD pid);

// The same for a process handle opened with PROCESS_QUERY_LIMITED_INFORMATION.
std::wstring QueryProcessImagePath(ProcessSnapshot& snapshot, HANDLE process);

// Ends, with `exitCode`, every process whose image name matches one of `imageNames` (ignoring case)
// and whose full image path lies inside `folder`. Processes of the same name elsewhere on the
// system are left alone, and so is a process given the id of one that ended meanwhile: each is
// checked and ended through one handle. Returns how many processes were ended.
int TerminateProcessesInFolder(const std::wstring& folder,
                               const std::vector<std::wstring>& imageNames, UINT exitCode);

// Ends, with `exitCode`, every process but this one whose image lies inside `folder`, whatever its
// name, except those running `folder`\`sparedImageName` (the uninstaller clears the product
// folder, but the Uninstall.exe started there waits for it, and one started again meanwhile ends by
// itself). Returns how many processes were ended.
int TerminateAllProcessesInFolder(const std::wstring& folder, UINT exitCode,
                                  const std::wstring& sparedImageName);
