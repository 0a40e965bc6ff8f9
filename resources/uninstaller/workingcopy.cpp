#include "workingcopy.h"

#include <shellapi.h>

#include <cstdint>
#include <cwchar>

#include "installrecord.h"
#include "kzbaselog.h"
#include "strconv.h"

namespace workingcopy {
namespace {

// "<copy> /WorkingCopy <launcher process handle> <pipe write handle> [/S]".
constexpr wchar_t kSwitch[] = L"/WorkingCopy";

// How long the copy waits for the launcher to end once it has its exit code; the launcher does
// nothing but return it.
constexpr DWORD kLauncherEndTimeoutMs = 30000;
// How long the copy keeps trying to delete the launcher's file after its end (a scanner may open a
// file that a process has just let go of).
constexpr int kDeleteAttempts = 50;
constexpr DWORD kDeleteRetryMs = 100;

std::wstring ModulePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

std::wstring HandleText(HANDLE handle) {
  return std::to_wstring(reinterpret_cast<uintptr_t>(handle));
}

bool ParseHandle(const wchar_t* text, HANDLE& handle) {
  wchar_t* end = nullptr;
  const unsigned long long value = wcstoull(text, &end, 10);
  if (end == text || *end != L'\0' || value == 0) return false;
  handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  return true;
}

// Starts `copy` with the two handles it inherits; the copy's current folder is its own, never the
// product folder. Null when it cannot be started.
UniqueKernelHandle StartCopy(const std::wstring& copy, const std::wstring& folder, HANDLE launcher,
                             HANDLE resultPipe, bool quiet) {
  std::wstring commandLine = L"\"" + copy + L"\" " + kSwitch + L" " + HandleText(launcher) + L" " +
                             HandleText(resultPipe) + (quiet ? L" /S" : L"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                      nullptr, folder.c_str(), &startup, &started)) {
    KZLOG_INFO("[Uninstall] cannot start %s: %lu", WideToUtf8(copy).c_str(), GetLastError());
    return UniqueKernelHandle();
  }
  UniqueKernelHandle process(started.hProcess);
  UniqueKernelHandle thread(started.hThread);
  // The person started this program; the question the copy asks comes to the front as this
  // program's own would.
  AllowSetForegroundWindow(started.dwProcessId);
  ResumeThread(thread.get());
  return process;
}

}  // namespace

std::optional<int> RunAndWait(bool quiet) {
  // What the copy inherits: this process, to name the folder and to wait for its end, and the
  // write end of a pipe whose read end this process keeps.
  HANDLE rawSelf = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &rawSelf,
                       SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, TRUE, 0)) {
    KZLOG_INFO("[Uninstall] cannot hand this process to the working copy: %lu", GetLastError());
    return std::nullopt;
  }
  UniqueKernelHandle selfForCopy(rawSelf);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE rawRead = nullptr, rawWrite = nullptr;
  if (!CreatePipe(&rawRead, &rawWrite, &inheritable, 0)) {
    KZLOG_INFO("[Uninstall] cannot make the working copy's pipe: %lu", GetLastError());
    return std::nullopt;
  }
  UniqueKernelHandle resultRead(rawRead), resultWrite(rawWrite);
  SetHandleInformation(resultRead.get(), HANDLE_FLAG_INHERIT, 0);

  const std::wstring self = ModulePath();
  const std::wstring folder = installrecord::CreateAsideFolder();
  if (folder.empty()) {
    KZLOG_INFO("[Uninstall] no private folder under %%TEMP%% for the working copy: %lu",
               GetLastError());
    return std::nullopt;
  }
  const std::wstring copy = folder + L"\\Uninstall.exe";
  if (!CopyFileW(self.c_str(), copy.c_str(), TRUE)) {
    KZLOG_INFO("[Uninstall] cannot copy %s to %s: %lu", WideToUtf8(self).c_str(),
               WideToUtf8(copy).c_str(), GetLastError());
    RemoveDirectoryW(folder.c_str());
    return std::nullopt;
  }

  UniqueKernelHandle process = StartCopy(copy, folder, selfForCopy.get(), resultWrite.get(), quiet);
  if (!process) {
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(folder.c_str());
    return std::nullopt;
  }
  KZLOG_INFO("[Uninstall] the working copy %s runs the uninstall", WideToUtf8(copy).c_str());
  // Only the copy's handles remain: the read below ends when the copy writes or ends.
  resultWrite.reset();
  selfForCopy.reset();
  // This process must not hold the product folder as its current folder while the copy removes it.
  SetCurrentDirectoryW(folder.c_str());

  DWORD code = 0;
  DWORD read = 0;
  if (ReadFile(resultRead.get(), &code, sizeof code, &read, nullptr) && read == sizeof code) {
    KZLOG_INFO("[Uninstall] the working copy ends this launcher with %lu", code);
    return static_cast<int>(code);
  }
  WaitForSingleObject(process.get(), INFINITE);
  if (!GetExitCodeProcess(process.get(), &code)) {
    KZLOG_INFO("[Uninstall] the working copy's exit code cannot be read: %lu", GetLastError());
    return std::nullopt;
  }
  return static_cast<int>(code);
}

std::wstring PrivateFolder() {
  const std::wstring self = ModulePath();
  return self.substr(0, self.find_last_of(L'\\'));
}

bool StartedAsWorkingCopy() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  bool found = false;
  for (int i = 1; i < count; ++i) found = found || _wcsicmp(arguments[i], kSwitch) == 0;
  LocalFree(arguments);
  return found;
}

bool Launcher::TakeFromCommandLine() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return false;
  HANDLE process = nullptr, pipe = nullptr;
  bool named = false;
  for (int i = 1; i + 2 < count && !named; ++i)
    named = _wcsicmp(arguments[i], kSwitch) == 0 && ParseHandle(arguments[i + 1], process) &&
            ParseHandle(arguments[i + 2], pipe);
  LocalFree(arguments);
  // Handles this process inherited are a process and a pipe; any other number is refused.
  if (!named || GetProcessId(process) == 0 || GetFileType(pipe) != FILE_TYPE_PIPE) {
    KZLOG_INFO("[Uninstall] started as a working copy without its launcher's handles");
    return false;
  }
  process_.reset(process);
  resultPipe_.reset(pipe);
  // Nothing this process starts may keep the launcher's pipe open: the launcher reads until the
  // pipe's last writer has gone.
  SetHandleInformation(process, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
  std::wstring image(32768, L'\0');
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
    KZLOG_INFO("[Uninstall] the launcher's program file cannot be read: %lu", GetLastError());
    return false;
  }
  image.resize(length);
  image_ = image;
  return true;
}

bool Launcher::EndWithAndDeleteImage(int code) {
  const DWORD value = static_cast<DWORD>(code);
  DWORD written = 0;
  if (!WriteFile(resultPipe_.get(), &value, sizeof value, &written, nullptr) ||
      written != sizeof value)
    KZLOG_INFO("[Uninstall] cannot hand exit code %d to the launcher: %lu", code, GetLastError());
  resultPipe_.reset();
  if (WaitForSingleObject(process_.get(), kLauncherEndTimeoutMs) != WAIT_OBJECT_0) {
    KZLOG_INFO("[Uninstall] stayed: %s (the launcher did not end)", WideToUtf8(image_).c_str());
    return false;
  }
  const std::wstring path = installrecord::LongPath(image_);
  DWORD error = 0;
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (DeleteFileW(path.c_str())) {
      KZLOG_INFO("[Uninstall] deleted the launcher %s after its end", WideToUtf8(image_).c_str());
      return true;
    }
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(kDeleteRetryMs);
  }
  KZLOG_INFO("[Uninstall] stayed: %s (cannot be deleted after the launcher's end: error %lu)",
             WideToUtf8(image_).c_str(), error);
  return false;
}

}  // namespace workingcopy
