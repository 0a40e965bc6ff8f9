// A drive of the Wine prefix on another file system than %TEMP% (another volume, to a program),
// for the tests of both the script host and the end-to-end cases, and the host programs it runs
// to make one. Test thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "../eventwait.h"
#include "../processstart.h"

namespace hostvolume {

inline std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a program of the host. Wine runs it outside its own processes: there is no process handle
// to wait on, so the caller looks for the program's effect (WaitUntil).

inline bool StartHostProgram(const std::wstring& program, const std::wstring& commandLine) {
  PROCESS_INFORMATION pi = {};
  if (!StartTestProcess(commandLine, 0, &pi, program.c_str())) return false;
  // With no process handle Wine's thread "handle" is a value it has closed itself already, which
  // may by now name another handle of this process: only a real pair is closed.
  if (pi.hProcess) {
    CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
  }
  return true;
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
    // Until then a folder on it is named by the first letter mapping the host's folder (Z:), and
    // a run that reads its place from a handle would find it elsewhere than its path says.
    WaitUntil([&] { return std::filesystem::is_directory(root_, ec) && NamedByItsLetter(); },
              kEventBoundMs, 50);
    if (!std::filesystem::is_directory(root_, ec)) why_ = "the mapped drive does not answer";
    else if (!NamedByItsLetter()) why_ = "the mapped drive's folders are not named by its letter";
    else if (mounted_ && !ShowsTotal(sizeKb * 1024)) why_ = "the drive does not show the volume's size";
  }
  // Whether Wine names the drive's root by the drive's own letter (its final path).
  bool NamedByItsLetter() const {
    HANDLE root = CreateFileW(root_.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE) return false;
    wchar_t final[MAX_PATH + 8] = {};
    const DWORD length = GetFinalPathNameByHandleW(root, final, MAX_PATH + 8, VOLUME_NAME_DOS);
    CloseHandle(root);
    return length >= 6 && length < MAX_PATH + 8 && towupper(final[4]) == towupper(root_[0]) &&
           final[5] == L':';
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
    WaitUntil([&] { return std::filesystem::exists(statusFile, ec); }, kEventBoundMs, 50);
    if (!std::filesystem::exists(statusFile, ec)) return false;
    *status = std::atoi(ReadHostFile(statusFile).c_str());
    *output = ReadHostFile(HostPath(base + L".out"));
    return true;
  }

  std::pair<uint64_t, uint64_t> Space() const {
    ULARGE_INTEGER free{}, total{};
    if (!GetDiskFreeSpaceExW(root_.c_str(), &free, &total, nullptr)) return {0, 0};
    return {free.QuadPart, total.QuadPart};
  }

  bool ShowsTotal(uint64_t bytes) const {
    WaitUntil([&] { return Total() == bytes; }, kEventBoundMs, 50);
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

}  // namespace hostvolume
