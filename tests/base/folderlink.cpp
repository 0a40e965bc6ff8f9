#include "folderlink.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool IsLinkedFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The host path Wine gives a Windows path; empty when not under Wine.
std::string HostPathOf(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return {};
  char* name = unixName(path.c_str());
  if (name == nullptr) return {};
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::wstring Widen(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return wide;
}

// Runs a host program (Wine starts host executables given by their Z: path) and waits until
// `done` holds for the link's folder, woken by the folder's change notifications: the host
// process is not waitable from here. Gives up after 10 s.
template <typename Done>
bool RunHostProgramUntil(const wchar_t* program, std::wstring commandLine, const std::wstring& link,
                         Done done) {
  const std::wstring parent = link.substr(0, link.find_last_of(L'\\'));
  HANDLE change = FindFirstChangeNotificationW(
      parent.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const BOOL started = CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  const ULONGLONG deadline = GetTickCount64() + 10000;
  while (started && !done() && change != INVALID_HANDLE_VALUE) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    if (WaitForSingleObject(change, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) break;
    FindNextChangeNotification(change);
  }
  if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
  return done();
}

}  // namespace

FolderLink::FolderLink(std::wstring link, std::wstring target) : link_(std::move(link)) {
  if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
      IsLinkedFolder(link_))
    return;
  const std::string hostLink = HostPathOf(link_);
  const std::string hostTarget = HostPathOf(target);
  if (hostLink.empty() || hostTarget.empty() || Exists(link_)) return;
  RunHostProgramUntil(L"Z:\\bin\\ln", L"ln -s \"" + Widen(hostTarget) + L"\" \"" + Widen(hostLink) + L"\"",
                      link_, [this] { return Made(); });
}

FolderLink::~FolderLink() {
  if (!IsLinkedFolder(link_)) return;  // nothing made, or not a link: never removed recursively
  const std::string hostLink = HostPathOf(link_);
  if (hostLink.empty()) {
    RemoveDirectoryW(link_.c_str());  // a Windows link goes like an empty folder, target kept
    return;
  }
  // Wine's RemoveDirectoryW on a host link removes an empty target and keeps the link.
  // "rm" without "-r" unlinks the link and cannot descend into its target.
  RunHostProgramUntil(L"Z:\\bin\\rm", L"rm \"" + Widen(hostLink) + L"\"", link_,
                      [this] { return !Exists(link_); });
}

bool FolderLink::Made() const { return IsLinkedFolder(link_); }

FileLink::FileLink(std::wstring link, std::wstring target) : link_(std::move(link)) {
  if (Exists(link_)) return;  // somebody's file: never taken for the link
  if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), 0) && Exists(link_)) {
    made_ = true;
    return;
  }
  const std::string hostLink = HostPathOf(link_);
  const std::string hostTarget = HostPathOf(target);
  if (hostLink.empty() || hostTarget.empty()) return;
  made_ = RunHostProgramUntil(L"Z:\\bin\\ln",
                              L"ln -s \"" + Widen(hostTarget) + L"\" \"" + Widen(hostLink) + L"\"",
                              link_, [this] { return Exists(link_); });
}

FileLink::~FileLink() {
  if (!made_) return;
  const std::string hostLink = HostPathOf(link_);
  if (hostLink.empty()) {
    DeleteFileW(link_.c_str());  // a Windows file link goes as the link
    return;
  }
  // Wine's DeleteFileW on a host link deletes its target and keeps the link.
  RunHostProgramUntil(L"Z:\\bin\\rm", L"rm \"" + Widen(hostLink) + L"\"", link_,
                      [this] { return !Exists(link_); });
}

bool FileLink::Made() const { return made_ && Exists(link_); }

std::map<std::wstring, std::string> TreeOf(const std::wstring& folder, const std::wstring& below) {
  std::map<std::wstring, std::string> tree;
  WIN32_FIND_DATAW entry;
  HANDLE found = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return tree;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring relative = below.empty() ? name : below + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      tree[relative] = "link";
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative] = "folder";
      for (auto& inner : TreeOf(folder + L"\\" + name, relative)) tree.insert(inner);
    } else {
      std::ifstream in(std::filesystem::path(folder + L"\\" + name), std::ios::binary);
      tree[relative] = std::string("file ") +
                       (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? "ro " : "") +
                       std::string(std::istreambuf_iterator<char>(in), {});
    }
  } while (FindNextFileW(found, &entry));
  FindClose(found);
  return tree;
}
