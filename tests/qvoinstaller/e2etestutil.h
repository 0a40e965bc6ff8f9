// Helpers shared by the end-to-end cases that run the real VarnholtSetup.exe (silent and window
// mode): where the program is, a listener window counting 3014, and reading back what it wrote
// (registry values of HKCU, shortcut targets, shell folders). Test thread only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../eventwait.h"
#include "secondvolume.h"

namespace e2e {

// The installer under test, as a Wine path.
std::wstring SetupExe();

// 3014 messages (both parameters 0) that the listener window received since the last reset.
extern int g_finishedMessages;
LRESULT CALLBACK ListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A top-level window of the calling thread of class `className` (registered on first use with
// `procedure`), with `style`.
HWND CreateTopWindow(const wchar_t* className, WNDPROC procedure, DWORD style);
// A top-level window of the calling thread with ListenerProc.
HWND CreateListener();

std::filesystem::path SpecialFolder(int csidl);

// A fresh folder "<name>-<process id>" in the user's profile for one case's installations: not
// below the temporary folder, where no installation may go. The caller removes it.
std::filesystem::path ProfileSandbox(const std::string& name);

// The user's program files folder as Windows documents it (%LOCALAPPDATA%\Programs; Wine does not
// resolve it), from the shell's view of the profile, not from a test's sandboxed variable.
std::filesystem::path UserProgramFiles();

// Removes what a silent installation leaves outside its folder (the product's keys, its Uninstall
// entry, its shortcuts) and the registered WebView2 runtime, so that every run extracts and runs the
// carried bootstrapper.
void RemoveSilentRunTraces();

// Points one of the user's shell folders (a value name of "User Shell Folders", such as
// "Personal" for documents or "Desktop") at `folder` for the scope, so that a case that makes the
// programs write there, or would on a fault, writes into its sandbox and not into the folder the
// prefix links to the host's home. Restores the value as it was.
class RedirectedShellFolder {
 public:
  RedirectedShellFolder(const wchar_t* valueName, const std::filesystem::path& folder);
  ~RedirectedShellFolder();
  RedirectedShellFolder(const RedirectedShellFolder&) = delete;
  RedirectedShellFolder& operator=(const RedirectedShellFolder&) = delete;

 private:
  std::wstring valueName_;
  std::vector<unsigned char> old_;
  DWORD oldType_ = 0;
  bool hadOld_ = false;
};
// Points the person's local application data at `folder` for the scope, both ways a program may ask:
// the LOCALAPPDATA variable of this process (which the programs it starts inherit) and the shell's
// known folder ("Local AppData" of "User Shell Folders"), where the settings file is looked for.
class SandboxedLocalAppData {
 public:
  explicit SandboxedLocalAppData(const std::filesystem::path& folder);
  ~SandboxedLocalAppData();
  SandboxedLocalAppData(const SandboxedLocalAppData&) = delete;
  SandboxedLocalAppData& operator=(const SandboxedLocalAppData&) = delete;

 private:
  RedirectedShellFolder shellFolder_;
  std::wstring oldVariable_;
  bool hadVariable_ = false;
};

// A case that installs into a sandbox of its own in the user's profile ("<name>-<process id>"):
// %LOCALAPPDATA% and the shell's local application data point there (SandboxedLocalAppData), and the
// installer and uninstaller it starts inherit that, so the
// per-user install folder (`installDir_`) and the settings file land in the sandbox. What
// installations leave outside their folder (RemoveTraces) goes before and after each case, and the
// sandbox after it. COM is initialised for the case.
class SandboxedInstallTest : public ::testing::Test {
 protected:
  explicit SandboxedInstallTest(std::string name) : name_(std::move(name)) {}
  void SetUp() override;
  void TearDown() override;
  virtual void RemoveTraces() { RemoveSilentRunTraces(); }

  std::filesystem::path sandbox_;
  std::filesystem::path installDir_;

 private:
  std::string name_;
  std::unique_ptr<SandboxedLocalAppData> localAppData_;
};

// Expects none of what an installation writes in its folder there, after a run that was to write
// nothing.
void ExpectNothingOfTheProductIn(const std::filesystem::path& folder);

// A REG_SZ value under HKCU, or "<missing>".
std::wstring ReadRegText(const wchar_t* key, const wchar_t* value);
// The target of a .lnk file, or "<no shell link>" / "<unreadable>". COM must be initialised.
std::wstring ShortcutTarget(const std::filesystem::path& lnk);

// A file's bytes ("" when it cannot be read).
std::string ReadAll(const std::filesystem::path& path);
// TMP and TEMP name `folder` (made when missing) for the scope: the installer and uninstaller
// started meanwhile take it for their temporary folder.
class PrivateTemp {
 public:
  explicit PrivateTemp(const std::filesystem::path& folder);
  ~PrivateTemp();
  PrivateTemp(const PrivateTemp&) = delete;
  PrivateTemp& operator=(const PrivateTemp&) = delete;

 private:
  std::vector<std::pair<const wchar_t*, std::wstring>> old_;
};

// "Install_YYYY-MM-DD.log" of the local day: the name of today's log.
std::string TodaysLogName();
// Today's installer log in the temporary folder, where every run of this process and of the
// installer programs it starts appends.
std::string TodaysLog();
// How long today's log is now (0 when there is none): an offset for TodaysLogSince.
size_t TodaysLogSize();
// Today's log after its first `offset` bytes, read from there alone: for a look repeated while a
// run goes on, which a long log read whole each time would slow down until it misses its moment.
std::string TodaysLogSince(size_t offset);
// The lines of today's log after its first `offset` bytes that hold `mark`: what a failed case's
// run said of itself.
std::string LogLinesSince(size_t offset, const std::string& mark);
// How often `what` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& what);


// Runs `commandLine` as it stands (the program named in it, quotes and all) and pumps this
// thread's messages meanwhile (the installer's SendMessage to a listener of this thread blocks until
// the thread takes it). Returns the exit code; a failure to start or a time-out is a test failure
// and gives ~0.
DWORD RunCommandLine(std::wstring commandLine, DWORD timeoutMs = kEventBoundMs);

// What an installation leaves outside its folder, and the uninstaller's view of it.
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Varnholt";
constexpr const wchar_t* kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt";
bool RegKeyExists(const wchar_t* key);
// The sub keys of HKCU\...\Uninstall whose DisplayName is `name`.
int UninstallEntriesNamed(const wchar_t* name);
// Ids of the running processes whose image lies in `folder` (its subfolders included).
std::vector<DWORD> ProcessesIn(const std::filesystem::path& folder);
// What uninstalls keep under %TEMP%, "Varnholt-Uninstall-*" (a working copy of the uninstaller, a
// private folder of files it moved out), sorted.
constexpr const wchar_t* kUninstallPrefix = L"Varnholt-Uninstall-";
std::vector<std::filesystem::path> UninstallLeftovers();
// Ids of the uninstaller's working copies that run now (from under %TEMP%).
std::vector<DWORD> RunningWorkingCopies();
// Waits up to `timeoutMs` until no uninstall leftover is under %TEMP%; true when none is.
bool NoUninstallLeftoversWithin(DWORD timeoutMs);
// The file names of `paths`, each after a blank.
std::string Names(const std::vector<std::filesystem::path>& paths);
// Starts `exe` (product stand-ins wait for a person or for minutes), returns its process handle.
HANDLE StartProgram(const std::filesystem::path& exe);
// Starts `commandLine` as it stands, returns its process handle (null when it cannot start).
HANDLE StartCommandLine(std::wstring commandLine);
// The exit code of `process` once it has ended, within `timeoutMs`; ~0 when it has not ended by
// then. Closes the handle.
DWORD ExitCodeWithin(HANDLE process, DWORD timeoutMs);

// A listener that acts the moment 3014 arrives, as a program that installs the product and then
// uninstalls it or installs again does: it looks at `folder` (RollbackLeftovers, kept in
// `leftovers`) and starts `commandLine` (when set; the process in `started`), and waits up to
// `waitMs` for that to end inside its handling of the message, while the installer waits for it.
// Then it counts the message as ListenerProc does. Test thread only.
struct ActOnFinished {
  std::filesystem::path folder;
  std::wstring commandLine;
  DWORD waitMs = 0;
  std::string leftovers = "<3014 not heard>";
  HANDLE started = nullptr;
};
extern ActOnFinished g_actOnFinished;
LRESULT CALLBACK ActingListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Every file and folder under `folder`, relative, sorted (links not followed). Taken apart by
// spelling alone, without asking the disk again: an installer may be writing in the folder, and a
// temporary listed a moment ago may be gone.
std::vector<std::wstring> NamesUnder(const std::filesystem::path& folder);
// Nothing a run keeps for its rollback is left in `folder`: no journal, no temporary. Else their
// names, each after a blank.
std::string RollbackLeftovers(const std::filesystem::path& folder);
// Starts a silent installation (`exe` /InstallSlience true) and ends it with TerminateProcess as soon
// as it has begun writing into `folder`, which must exist: its journal is there and a file that was
// not. False when the run ended before that.
bool KillInstallationWhileItWrites(const std::wstring& exe, const std::filesystem::path& folder);

// The bytes of one resource of the installer.
std::string SetupResource(const wchar_t* type, const wchar_t* name);

// Replaces the resource (type, name) of the program `exe` with `bytes`, under every language it has.
bool ReplaceResource(const std::filesystem::path& exe, const wchar_t* type, const wchar_t* name,
                     const std::string& bytes);
// A copy of the installer in `folder` whose resource (type, name) holds `bytes` instead (a script
// resource may hold Lua source); empty when it cannot be made.
std::filesystem::path SetupCopyWithResource(const std::filesystem::path& folder, const wchar_t* type,
                                            const wchar_t* name, const std::string& bytes);

using hostvolume::SecondVolume;
using hostvolume::StartHostProgram;

}  // namespace e2e
