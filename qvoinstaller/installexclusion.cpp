#include "installexclusion.h"

#include <algorithm>
#include <cstdint>

#include "kzbaselog.h"
#include "strconv.h"

namespace installexclusion {
namespace {

// Session-local: the product installs per user, and both sides run in the person's session.
constexpr wchar_t kUninstallMutexName[] = L"Local\\VarnholtUninstall";
constexpr wchar_t kInstallMarkPrefix[] = L"Local\\VarnholtInstallInto-";
constexpr wchar_t kInstallTurnPrefix[] = L"Local\\VarnholtInstallTurn-";

// A kernel object's name cannot hold a path (no backslash, at most MAX_PATH characters): the mark
// is named after a hash of the folder, upper-cased as the file system folds names.
std::wstring FolderObjectName(const wchar_t* prefix, const std::wstring& folder) {
  std::wstring folded(folder);
  if (!folder.empty()) {
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(),
                                     static_cast<int>(folder.size()), folded.data(),
                                     static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (length > 0) folded.resize(static_cast<size_t>(length));
  }
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 code units
  for (wchar_t unit : folded) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  std::wstring name = prefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
}

std::wstring InstallMarkName(const std::wstring& folder) {
  return FolderObjectName(kInstallMarkPrefix, folder);
}

// Waits up to `timeoutMs` for `handle`, calling `whileWaiting` about every 100 ms meanwhile. The
// result of the last wait.
DWORD WaitCalling(HANDLE handle, DWORD timeoutMs, const std::function<void()>& whileWaiting) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    const DWORD left = now >= end ? 0 : static_cast<DWORD>(end - now);
    const DWORD slice = whileWaiting ? std::min<DWORD>(left, 100) : left;
    const DWORD waited = WaitForSingleObject(handle, slice);
    if (waited != WAIT_TIMEOUT || slice == left) return waited;
    whileWaiting();
  }
}

}  // namespace

UniqueKernelHandle MarkInstallingInto(const std::wstring& folder) {
  UniqueKernelHandle mark(CreateEventW(nullptr, TRUE, FALSE, InstallMarkName(folder).c_str()));
  if (!mark)
    KZLOG_INFO("[InstallFlow] cannot mark %s as being installed into: %lu",
               WideToUtf8(folder).c_str(), GetLastError());
  return mark;
}

UninstallWait WaitForRunningUninstall(DWORD timeoutMs, const std::function<void()>& whileWaiting) {
  UniqueKernelHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, kUninstallMutexName));
  if (!mutex) return UninstallWait::kNoneRuns;
  const DWORD waited = WaitCalling(mutex.get(), timeoutMs, whileWaiting);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    // Ours for a moment only: the uninstall has ended (or its process did).
    ReleaseMutex(mutex.get());
    return UninstallWait::kEnded;
  }
  // Its end cannot be seen: as good as still running.
  if (waited != WAIT_TIMEOUT)
    KZLOG_INFO("[InstallFlow] cannot wait for the running uninstall: %lu", GetLastError());
  return UninstallWait::kTimedOut;
}

void InstallTurn::Release() {
  if (mutex_) ReleaseMutex(mutex_.get());
  mutex_.reset();
}

InstallTurn TakeInstallTurn(const std::wstring& folder, const std::function<void()>& whileWaiting,
                            DWORD timeoutMs) {
  InstallTurn turn;
  UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, FolderObjectName(kInstallTurnPrefix, folder).c_str()));
  if (!mutex) {
    KZLOG_INFO("[InstallFlow] cannot make the install turn of %s: %lu", WideToUtf8(folder).c_str(),
               GetLastError());
    return turn;
  }
  DWORD waited = WaitForSingleObject(mutex.get(), 0);
  if (waited == WAIT_TIMEOUT) {
    KZLOG_INFO("[InstallFlow] another installer is installing into %s; waiting for it to end",
               WideToUtf8(folder).c_str());
    waited = WaitCalling(mutex.get(), timeoutMs, whileWaiting);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
      KZLOG_INFO("[InstallFlow] the other installer has ended; installing");
  }
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    // Abandoned: the other installer was killed; what its run left is finished before this one.
    turn.mutex_ = std::move(mutex);
    return turn;
  }
  if (waited == WAIT_TIMEOUT)
    KZLOG_INFO("[InstallFlow] another installer still installs into %s after %lu s; nothing was "
               "installed", WideToUtf8(folder).c_str(), static_cast<unsigned long>(timeoutMs / 1000));
  else
    KZLOG_INFO("[InstallFlow] cannot wait for the other installer of %s: %lu",
               WideToUtf8(folder).c_str(), GetLastError());
  return turn;
}

UniqueKernelHandle BeginInstallInto(const std::wstring& folder,
                                    const std::function<void()>& whileWaiting, DWORD timeoutMs) {
  UniqueKernelHandle mark = MarkInstallingInto(folder);
  if (!mark) return mark;
  // The mark first, then the look: an uninstall that starts in between sees the mark and refuses.
  UniqueKernelHandle probe(OpenMutexW(SYNCHRONIZE, FALSE, kUninstallMutexName));
  if (!probe) return mark;
  probe.reset();
  KZLOG_INFO("[InstallFlow] an uninstall of the product runs; waiting for it to end before "
             "writing into %s", WideToUtf8(folder).c_str());
  const UninstallWait waited = WaitForRunningUninstall(timeoutMs, whileWaiting);
  if (waited == UninstallWait::kTimedOut) {
    KZLOG_INFO("[InstallFlow] an uninstall of the product still runs after %lu s; nothing was "
               "installed", static_cast<unsigned long>(timeoutMs / 1000));
    mark.reset();
    return mark;
  }
  KZLOG_INFO("[InstallFlow] the uninstall has ended; installing");
  return mark;
}

void UninstallClaim::Release() {
  if (Held()) ReleaseMutex(mutex_.get());
  mutex_.reset();
  refusal_ = Refusal::kNoMutex;
}

UninstallClaim ClaimUninstallOf(const std::wstring& folder) {
  UninstallClaim claim;
  claim.mutex_.reset(CreateMutexW(nullptr, TRUE, kUninstallMutexName));
  if (!claim.mutex_) {
    KZLOG_INFO("[Uninstall] cannot make the uninstall mutex: %lu", GetLastError());
    claim.refusal_ = UninstallClaim::Refusal::kNoMutex;
    return claim;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Not ours: the other uninstall holds it.
    claim.mutex_.reset();
    claim.refusal_ = UninstallClaim::Refusal::kAnotherUninstall;
    return claim;
  }
  claim.refusal_ = UninstallClaim::Refusal::kNone;
  // Only now look for an installer: one that marked the folder before this mutex existed is seen
  // here, and one that marks it later sees the mutex and waits.
  UniqueKernelHandle mark(OpenEventW(SYNCHRONIZE, FALSE, InstallMarkName(folder).c_str()));
  const DWORD error = mark ? ERROR_SUCCESS : GetLastError();
  if (mark || error != ERROR_FILE_NOT_FOUND) {
    // An object of that name that cannot be opened is not proof of its absence.
    if (!mark) KZLOG_INFO("[Uninstall] cannot look for a running installer: %lu", error);
    claim.Release();
    claim.refusal_ = UninstallClaim::Refusal::kInstallerRuns;
  }
  return claim;
}

bool InstallerMarked(const std::wstring& folder) {
  return static_cast<bool>(
      UniqueKernelHandle(OpenEventW(SYNCHRONIZE, FALSE, InstallMarkName(folder).c_str())));
}

}  // namespace installexclusion
