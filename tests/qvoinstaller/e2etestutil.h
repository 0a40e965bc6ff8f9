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
#include <string>
#include <utility>
#include <vector>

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

// A case that installs into a sandbox of its own in the user's profile ("<name>-<process id>"):
// %LOCALAPPDATA% points there, and the installer and uninstaller it starts inherit that, so the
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
};

// Expects none of what an installation writes in its folder there, after a run that was to write
// nothing.
void ExpectNothingOfTheProductIn(const std::filesystem::path& folder);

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
// A REG_SZ value under HKCU, or "<missing>".
std::wstring ReadRegText(const wchar_t* key, const wchar_t* value);
// The target of a .lnk file, or "<no shell link>" / "<unreadable>". COM must be initialised.
std::wstring ShortcutTarget(const std::filesystem::path& lnk);

// A file's bytes ("" when it cannot be read).
std::string ReadAll(const std::filesystem::path& path);
// Today's installer log in the temporary folder, where every run of this process and of the
// installer programs it starts appends.
std::string TodaysLog();
// The lines of today's log after its first `offset` bytes that hold `mark`: what a failed case's
// run said of itself.
std::string LogLinesSince(size_t offset, const std::string& mark);
// How often `what` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& what);

// Runs `commandLine` as it stands (the program named in it, quotes and all) and pumps this
// thread's messages meanwhile (the installer's SendMessage to a listener of this thread blocks until
// the thread takes it). Returns the exit code; a failure to start or a time-out is a test failure
// and gives ~0.
DWORD RunCommandLine(std::wstring commandLine, DWORD timeoutMs = 120000);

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

// A copy of the installer in `folder` whose resource (type, name) holds `bytes` instead (a script
// resource may hold Lua source); empty when it cannot be made.
std::filesystem::path SetupCopyWithResource(const std::filesystem::path& folder, const wchar_t* type,
                                            const wchar_t* name, const std::string& bytes);

// Starts a program of the host. Wine runs it outside its own processes: there is no process handle
// to wait on, so the caller looks for the program's effect.
inline bool StartHostProgram(const std::wstring& program, const std::wstring& commandLine) {
  std::wstring line = commandLine;
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi = {};
  return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi) != FALSE;
}

// A drive of this Wine prefix on another file system than %TEMP%, for the life of the object: a
// folder on /dev/shm (tmpfs) that the prefix's dosdevices maps to a free drive letter. Given a size,
// the folder is a tmpfs volume of its own of that size, which really fills up: the host's mount
// makes it (which needs the privilege to mount) and its umount ends it. `Why()` says what failed
// when there is none; `Refused()`, that the host does not let this process mount.
class SecondVolume {
 public:
  explicit SecondVolume(uint64_t sizeKb = 0) {
    wchar_t prefix[2048] = {};
    if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, 2048)) {
      why_ = "not under Wine: no WINEPREFIX";
      return;
    }
    // A folder of this object alone: test programs of other Wine prefixes, whose process ids may
    // be this one's, make theirs beside it.
    std::error_code ec;
    for (int n = 0; n < 1000 && unixFolder_.empty(); ++n) {
      const std::wstring folder = L"/dev/shm/varnholt-volume-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(n);
      if (std::filesystem::create_directory(HostPath(folder), ec)) unixFolder_ = folder;
    }
    if (unixFolder_.empty()) {
      why_ = "no folder for the volume on /dev/shm";
      return;
    }
    std::filesystem::create_directory(HostPath(VolumeFolder()), ec);
    if (sizeKb != 0 && !Mount(sizeKb)) return;
    for (wchar_t letter = L'Q'; letter <= L'Y' && root_.empty(); ++letter) {
      const std::wstring root = {letter, L':', L'\\'};
      if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) root_ = root;
    }
    if (root_.empty()) {
      why_ = "no free drive letter";
      return;
    }
    link_ = std::wstring(prefix) + L"/dosdevices/" + static_cast<wchar_t>(towlower(root_[0])) + L":";
    // A link left by an earlier run that was cut short is replaced.
    if (!StartHostProgram(L"Z:\\bin\\ln", L"ln -sfn \"" + VolumeFolder() + L"\" \"" + link_ + L"\"")) {
      why_ = "the host's ln does not start";
      link_.clear();
      return;
    }
    // Wine reads the prefix's drives again only after a while (it keeps them for about a second),
    // and nothing announces the link: the drive is looked for until it answers, and a volume of
    // its own until it shows its size there.
    for (int i = 0; i < 200 && !std::filesystem::is_directory(root_, ec); ++i) Sleep(50);
    if (!std::filesystem::is_directory(root_, ec)) why_ = "the mapped drive does not answer";
    else if (mounted_ && !ShowsTotal(sizeKb * 1024)) why_ = "the drive does not show the volume's size";
  }
  ~SecondVolume() {
    if (!link_.empty()) StartHostProgram(L"Z:\\bin\\rm", L"rm -f \"" + link_ + L"\"");
    // The folder is removed only once the volume is gone from it; a volume that stays busy is
    // detached (it goes once nothing holds it) rather than left mounted.
    if (mounted_ && !HostCommand(L"umount " + VolumeFolder()) &&
        !HostCommand(L"umount -l " + VolumeFolder()))
      return;
    std::error_code ec;
    if (!unixFolder_.empty()) std::filesystem::remove_all(HostPath(unixFolder_), ec);
  }
  SecondVolume(const SecondVolume&) = delete;
  SecondVolume& operator=(const SecondVolume&) = delete;

  const std::string& Why() const { return why_; }
  bool Refused() const { return refused_; }
  std::filesystem::path Root() const { return root_; }

  // The volume's size changed to `sizeKb` (never below what it holds), once the drive shows it.
  bool Resize(uint64_t sizeKb) {
    return mounted_ &&
           HostCommand(L"mount -o remount,size=" + std::to_wstring(sizeKb) + L"k " + VolumeFolder()) &&
           ShowsTotal(sizeKb * 1024);
  }
  // What the drive tells a program: its size and what is free of it, in bytes.
  uint64_t Total() const { return Space().second; }
  uint64_t Free() const { return Space().first; }

 private:
  static std::filesystem::path HostPath(const std::wstring& unixPath) {
    return std::filesystem::path(L"Z:" + unixPath).make_preferred();
  }
  // The drive's folder (or volume) in the object's folder; the host commands' files lie beside it.
  std::wstring VolumeFolder() const { return unixFolder_ + L"/volume"; }

  bool Mount(uint64_t sizeKb) {
    int status = -1;
    std::string output;
    if (!RunHostCommand(L"mount -t tmpfs -o size=" + std::to_wstring(sizeKb) + L"k varnholt-test " +
                            VolumeFolder(),
                        &status, &output)) {
      why_ = "the host's shell does not run mount";
      return false;
    }
    if (status != 0) {
      why_ = "the host's mount of a tmpfs volume failed (" + std::to_string(status) + "): " + output;
      for (const char* denied : {"ermission denied", "not permitted", "must be superuser", "only root"})
        refused_ = refused_ || output.find(denied) != std::string::npos;
      return false;
    }
    mounted_ = true;
    return true;
  }

  bool HostCommand(const std::wstring& command) {
    int status = -1;
    std::string output;
    return RunHostCommand(command, &status, &output) && status == 0;
  }

  // Runs `command` in the host's shell and waits for its end. Wine gives no handle on a host
  // program, so the shell writes the exit status into a file as its last step, and that file is
  // waited for. False when the shell does not start or does not end in time; otherwise `status`
  // and `output` (stdout and stderr) are the command's.
  bool RunHostCommand(const std::wstring& command, int* status, std::string* output) {
    const std::wstring base = unixFolder_ + L"/command-" + std::to_wstring(++commands_);
    const std::filesystem::path statusFile = HostPath(base + L".status");
    // The status is written under another name and renamed: its name appears only with its text.
    if (!StartHostProgram(L"Z:\\bin\\sh", L"sh -c \"" + command + L" >" + base + L".out 2>&1; echo $? >" +
                                              base + L".part; mv " + base + L".part " + base +
                                              L".status\""))
      return false;
    std::error_code ec;
    for (int i = 0; i < 600 && !std::filesystem::exists(statusFile, ec); ++i) Sleep(50);
    if (!std::filesystem::exists(statusFile, ec)) return false;
    *status = std::atoi(ReadAll(statusFile).c_str());
    *output = ReadAll(HostPath(base + L".out"));
    return true;
  }

  std::pair<uint64_t, uint64_t> Space() const {
    ULARGE_INTEGER free{}, total{};
    if (!GetDiskFreeSpaceExW(root_.c_str(), &free, &total, nullptr)) return {0, 0};
    return {free.QuadPart, total.QuadPart};
  }

  bool ShowsTotal(uint64_t bytes) const {
    for (int i = 0; i < 200 && Total() != bytes; ++i) Sleep(50);
    return Total() == bytes;
  }

  std::wstring unixFolder_;  // the object's folder on /dev/shm
  std::wstring root_;        // "Q:\"
  std::wstring link_;
  bool mounted_ = false;
  bool refused_ = false;
  int commands_ = 0;
  std::string why_;
};

}  // namespace e2e
