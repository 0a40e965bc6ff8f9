#include "installexclusion.h"

#include <algorithm>
#include <cstdint>

#include "kzbaselog.h"
#include "strconv.h"

namespace installexclusion {
namespace {

// Session-local: the product installs per user, and both sides run in the person's session.
constexpr wchar_t kUninstallMutexName[] = L"Local\\VarnholtUninstall";

// How often a waiting installer looks whether the claim still stands.
constexpr DWORD kClaimPollMs = 50;
// An installer looking for the claim holds a handle to it for a moment; a claim made then finds
// the name taken, and looks again for this long before it takes that for another uninstall.
constexpr int kClaimAttempts = 6;
constexpr DWORD kClaimRetryMs = 50;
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

bool UninstallRuns() {
  // Opened for a moment only: the claim stands while the uninstall's own handles are open.
  return static_cast<bool>(UniqueKernelHandle(OpenMutexW(SYNCHRONIZE, FALSE, kUninstallMutexName)));
}

UninstallWait WaitForRunningUninstall(DWORD timeoutMs, const std::function<void()>& whileWaiting) {
  if (!UninstallRuns()) return UninstallWait::kNoneRuns;
  // The claim has no owner to wait for (it passes from the launcher to its copy): its end is the
  // moment its name goes, with the last process that held it.
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (UninstallRuns()) {
    if (GetTickCount64() >= end) return UninstallWait::kTimedOut;
    if (whileWaiting) {
      const ULONGLONG slice = GetTickCount64() + 100;
      while (GetTickCount64() < slice && UninstallRuns()) Sleep(kClaimPollMs);
      whileWaiting();
    } else {
      Sleep(kClaimPollMs);
    }
  }
  return UninstallWait::kEnded;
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
  if (!UninstallRuns()) return mark;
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
  handle_.reset();
  refusal_ = Refusal::kNoMutex;
}

UninstallClaim UninstallClaim::Adopt(HANDLE handle) {
  UninstallClaim claim;
  DWORD flags = 0;
  if (handle == nullptr || !GetHandleInformation(handle, &flags)) {
    KZLOG_INFO("[Uninstall] the launcher's claim on the product was not handed over");
    return claim;
  }
  claim.handle_.reset(handle);
  // Nothing this process starts keeps the claim alive after it.
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  if (!UninstallRuns()) {
    KZLOG_INFO("[Uninstall] the handle handed over is not the claim on the product");
    claim.handle_.reset();
    return claim;
  }
  claim.refusal_ = UninstallClaim::Refusal::kNone;
  return claim;
}

UninstallClaim ClaimUninstallOf(const std::wstring& folder) {
  UninstallClaim claim;
  for (int attempt = 1;; ++attempt) {
    claim.handle_.reset(CreateMutexW(nullptr, FALSE, kUninstallMutexName));
    if (!claim.handle_) {
      KZLOG_INFO("[Uninstall] cannot make the uninstall claim: %lu", GetLastError());
      claim.refusal_ = UninstallClaim::Refusal::kNoMutex;
      return claim;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    claim.handle_.reset();
    if (attempt == kClaimAttempts) {
      // Not ours: another uninstall holds it.
      claim.refusal_ = UninstallClaim::Refusal::kAnotherUninstall;
      return claim;
    }
    Sleep(kClaimRetryMs);
  }
  claim.refusal_ = UninstallClaim::Refusal::kNone;
  // Only now look for an installer: one that marked the folder before the claim existed is seen
  // here, and one that marks it later sees the claim and waits.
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
