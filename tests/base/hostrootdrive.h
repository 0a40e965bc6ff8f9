// What the tests of the place rules spell places with: a second drive letter of the Wine prefix
// that maps the host's whole file system ("/"), as the prefix's "z:" does (any letter may be
// linked there, and each must be judged as the host's drive; made by a host "ln -s" in the
// prefix's dosdevices and removed again by the host's "rm"), the spellings of one place, and the
// guarded folders that exist here. Test thread only.
#pragma once

#include <windows.h>
#include <knownfolders.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

#include "../eventwait.h"
#include "pathrules.h"
#include "secondvolume.h"

class HostRootDrive {
 public:
  HostRootDrive() {
    wchar_t prefix[2048] = {};
    if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, 2048)) {
      why_ = "not under Wine: no WINEPREFIX";
      return;
    }
    prefix_ = prefix;
    for (wchar_t letter = L'Y'; letter >= L'Q' && root_.empty(); --letter) {
      const std::wstring root = {letter, L':', L'\\'};
      if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) root_ = root;
    }
    if (root_.empty()) {
      why_ = "no free drive letter";
      return;
    }
    link_ = prefix_ + L"/dosdevices/" + static_cast<wchar_t>(std::towlower(root_[0])) + L":";
    if (!hostvolume::StartHostProgram(L"Z:\\bin\\ln", L"ln -sfn / \"" + link_ + L"\"")) {
      why_ = "the host's ln does not start";
      link_.clear();
      return;
    }
    // Wine reads the prefix's drives again only after a while; nothing announces the link.
    std::error_code ec;
    const std::filesystem::path tmp = root_ + L"tmp";
    WaitUntil([&] { return std::filesystem::is_directory(tmp, ec); }, kEventBoundMs, 50);
    if (!std::filesystem::is_directory(tmp, ec)) why_ = "the mapped drive does not answer";
  }
  ~HostRootDrive() {
    if (link_.empty()) return;
    hostvolume::StartHostProgram(L"Z:\\bin\\rm", L"rm -f \"" + link_ + L"\"");
    // The next case must not find the letter still taken.
    std::error_code ec;
    WaitUntil([&] { return GetDriveTypeW(root_.c_str()) == DRIVE_NO_ROOT_DIR; }, kEventBoundMs, 50);
  }
  HostRootDrive(const HostRootDrive&) = delete;
  HostRootDrive& operator=(const HostRootDrive&) = delete;

  // Empty when the drive answers, else why not.
  const std::string& Why() const { return why_; }
  // "Y:\", say.
  const std::wstring& Root() const { return root_; }

  // `path`, a full path on the prefix's drive C:, spelled through this drive: the host's path of
  // the prefix's drive_c, which the prefix's "c:" links to, and the rest.
  std::wstring Through(const std::wstring& path) const {
    if (path.size() < 3 || std::towupper(path[0]) != L'C' || path[1] != L':') return {};
    std::wstring host = prefix_ + L"\\drive_c" + path.substr(2);
    for (wchar_t& c : host)
      if (c == L'/') c = L'\\';
    while (!host.empty() && host.front() == L'\\') host.erase(0, 1);
    return root_ + host;
  }

 private:
  std::wstring prefix_;  // the host's path of the Wine prefix
  std::wstring root_;
  std::wstring link_;  // the host's path of the link
  std::string why_;
};

// The spellings of one place that must all be judged as its long spelling is: its short (8.3)
// form, another case each way, with "\\?\", and through a drive mapping the host's whole file
// system (when `drive` answers). Each with a name for the test's trace.
struct PlaceSpelling {
  std::string how;
  std::wstring path;
};

inline std::vector<PlaceSpelling> SpellingsOf(const std::wstring& path, const HostRootDrive* drive) {
  std::vector<PlaceSpelling> spellings;
  wchar_t shortForm[32768] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), shortForm, 32768);
  if (length > 0 && length < 32768) spellings.push_back({"its short name", shortForm});
  std::wstring lower = path, upper = path;
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  spellings.push_back({"in lower case", lower});
  spellings.push_back({"in upper case", upper});
  spellings.push_back({"with \\\\?\\", L"\\\\?\\" + path});
  if (drive && drive->Why().empty() && !drive->Through(path).empty())
    spellings.push_back({"through a second drive mapping the host's root", drive->Through(path)});
  return spellings;
}

// The folders the place rules guard that exist here (as the shell names them), the temporary
// folder last.
inline std::vector<std::wstring> GuardedFoldersHere() {
  static const KNOWNFOLDERID* const kIds[] = {
      &FOLDERID_Windows,   &FOLDERID_System,   &FOLDERID_ProgramFiles, &FOLDERID_ProgramFilesX86,
      &FOLDERID_ProgramData, &FOLDERID_Profile, &FOLDERID_Desktop,     &FOLDERID_Documents,
      &FOLDERID_Downloads, &FOLDERID_Music,    &FOLDERID_Pictures,     &FOLDERID_Videos,
      &FOLDERID_Public,    &FOLDERID_LocalAppData, &FOLDERID_RoamingAppData, &FOLDERID_Programs,
      &FOLDERID_StartMenu};
  std::vector<std::wstring> folders;
  for (const KNOWNFOLDERID* id : kIds) {
    const std::wstring folder = KnownFolderPath(*id);
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      folders.push_back(folder);
  }
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length > 0 && length <= MAX_PATH) folders.push_back(CanonicalFolderPath(temp));
  return folders;
}
