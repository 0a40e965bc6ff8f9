// Installing and uninstalling the product never overlap. An installer marks the folder it is about
// to write into with a named event derived from that folder (every installer writing there opens
// the same event: a silent second installer may run beside the first); an uninstall holds one named
// object of the product, the claim, for as long as it runs. The claim stands while any handle to it
// is open: the uninstaller's launcher makes it at its first moment and hands it to its working copy,
// which keeps it until it ends, so the claim covers both processes whichever of them ends first.
// Each side first makes its own object and only then looks for the other's, so of two that start
// together at least one sees the other: the uninstaller then refuses, and the installer waits for
// the uninstall to end before it writes.
//
// The marks are per folder so that an installer that moved the product can still run the earlier
// folder's uninstaller. Folders are compared in their canonical spelling without case, as the file
// system compares names. Kernel objects end with the process that holds them: a killed installer
// or uninstaller never leaves the other side locked out.
//
// Any thread; an install turn is owned by the thread that took it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <utility>

#include "uniquehandle.h"

namespace installexclusion {

// How long an installer waits for a running uninstall before it fails.
constexpr DWORD kUninstallWaitMs = 120000;

// Marks `folder` as being installed into until the handle closes. Empty when the mark cannot be
// made (the reason is logged): the caller must not write then, since an uninstall would not see it.
UniqueKernelHandle MarkInstallingInto(const std::wstring& folder);

// True while an installer, of another process or of this one, has `folder` (canonical) marked.
bool InstallerMarked(const std::wstring& folder);

enum class UninstallWait {
  kNoneRuns,  // no uninstall of the product was running
  kEnded,     // one was running and has ended
  kTimedOut,  // one still runs after the wait
};

// Waits up to `timeoutMs` for a running uninstall of the product to end. `whileWaiting`, when set,
// is called about every 100 ms while it waits (the window keeps painting).
UninstallWait WaitForRunningUninstall(DWORD timeoutMs,
                                      const std::function<void()>& whileWaiting = {});

// The installer's side, called before anything is written into `folder` (canonical): marks it and
// waits (up to `timeoutMs`) for a running uninstall of the product to end. The mark is held until
// the returned handle closes; empty when the installation must not go on (logged).
UniqueKernelHandle BeginInstallInto(const std::wstring& folder,
                                    const std::function<void()>& whileWaiting = {},
                                    DWORD timeoutMs = kUninstallWaitMs);

// One installation run into a folder at a time: a silent second installer (which goes on beside
// the first) takes its turn once the first has ended, and installs over what it installed. The
// turn is a named mutex of the folder, owned by the thread that took it until Release (or its
// thread or process ends: a killed installer leaves no one locked out).
class InstallTurn {
 public:
  InstallTurn() = default;
  InstallTurn(InstallTurn&& other) noexcept : mutex_(std::move(other.mutex_)) {}
  InstallTurn& operator=(InstallTurn&& other) noexcept {
    Release();
    mutex_ = std::move(other.mutex_);
    return *this;
  }
  ~InstallTurn() { Release(); }

  bool Held() const { return static_cast<bool>(mutex_); }
  // On the thread that took the turn.
  void Release();

 private:
  friend InstallTurn TakeInstallTurn(const std::wstring& folder,
                                     const std::function<void()>& whileWaiting, DWORD timeoutMs);
  UniqueKernelHandle mutex_;  // owned; owned by the taking thread while held
};

// Takes the turn to install into `folder` (canonical), waiting up to `timeoutMs` for another
// installer's run there to end, as long as the wait for a running uninstall. `whileWaiting`, when
// set, is called about every 100 ms while it waits. Not held when the other still runs after the
// wait or the turn cannot be taken (logged): the installation must not go on then.
InstallTurn TakeInstallTurn(const std::wstring& folder,
                            const std::function<void()>& whileWaiting = {},
                            DWORD timeoutMs = kUninstallWaitMs);

// The uninstaller's hold on the product for the time it runs: the claim stands while this handle,
// or a copy of it another process inherited, is open.
class UninstallClaim {
 public:
  enum class Refusal {
    kNone,                // claimed: nothing refuses this uninstall
    kAnotherUninstall,    // another uninstall of the product runs
    kInstallerRuns,       // an installer is installing into this folder
    kNoMutex,             // the claim could not be made (logged)
  };
  UninstallClaim() = default;
  UninstallClaim(UninstallClaim&& other) noexcept
      : handle_(std::move(other.handle_)), refusal_(other.refusal_) {
    other.refusal_ = Refusal::kNoMutex;
  }
  UninstallClaim& operator=(UninstallClaim&&) = delete;
  ~UninstallClaim() { Release(); }

  Refusal refusal() const { return refusal_; }
  bool Held() const { return refusal_ == Refusal::kNone && static_cast<bool>(handle_); }
  // The claim's handle, for a process this one starts to inherit (null when not held). The caller
  // makes it inheritable for that start only.
  HANDLE Handle() const { return Held() ? handle_.get() : nullptr; }
  void Release();

  // The claim a launcher handed this process: `handle` is the inherited handle. Held when it is a
  // handle of this process and the claim stands; the handle is closed when not.
  static UninstallClaim Adopt(HANDLE handle);

 private:
  friend UninstallClaim ClaimUninstallOf(const std::wstring& folder);
  UniqueKernelHandle handle_;  // owned
  Refusal refusal_ = Refusal::kNoMutex;
};

// The uninstaller's side, called before it removes anything of `folder` (canonical) or hands the
// work to another process. Refuses while another uninstall runs or an installer installs into
// `folder`.
UninstallClaim ClaimUninstallOf(const std::wstring& folder);

// True while an uninstall of the product holds its claim.
bool UninstallRuns();

}  // namespace installexclusion
