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

// Under Wine a Windows program runs inside a host process, and on a Linux host the link calls
// Wine 8 lacks are made with the host's own system calls: the link stands, or is gone, when the
// call returns. (A host program started for it, "ln" or "rm", is a process start with waits of
// its own under load, and a link still there when the test goes on is walked through.)
enum class HostCallNumber { kSymlink, kUnlink, kReadlink, kRename };

bool OnLinuxHost() {
  using HostVersion = void(CDECL*)(const char** sysname, const char** release);
  const auto hostVersion = reinterpret_cast<HostVersion>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_host_version")));
  const char* sysname = nullptr;
  if (hostVersion != nullptr) hostVersion(&sysname, nullptr);
  return sysname != nullptr && std::string(sysname) == "Linux";
}

// The call's result: 0 or more when it succeeded, minus the host's error number when not.
long HostCall(HostCallNumber call, const void* first, const void* second, long third = 0) {
  static const bool onLinux = OnLinuxHost();
  if (!onLinux) return -1;
#if defined(__x86_64__)
  static const long numbers[] = {88, 87, 89, 82};
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(numbers[static_cast<int>(call)]), "D"(first), "S"(second), "d"(third)
                   : "rcx", "r11", "memory");
  return result;
#elif defined(__i386__)
  static const long numbers[] = {83, 10, 85, 38};
  long result;
  __asm__ volatile("int $0x80"
                   : "=a"(result)
                   : "a"(numbers[static_cast<int>(call)]), "b"(first), "c"(second), "d"(third)
                   : "memory");
  return result;
#else
  return -1;
#endif
}

bool MakeHostLink(const std::wstring& link, const std::wstring& target) {
  const std::string hostLink = HostPathOf(link);
  const std::string hostTarget = HostPathOf(target);
  return !hostLink.empty() && !hostTarget.empty() &&
         HostCall(HostCallNumber::kSymlink, hostTarget.c_str(), hostLink.c_str()) == 0;
}

// Whether `path` is a link made on the host (Wine reports a link to a file as a plain file).
bool IsHostLink(const std::wstring& path) {
  const std::string hostPath = HostPathOf(path);
  char target[16];
  return !hostPath.empty() &&
         HostCall(HostCallNumber::kReadlink, hostPath.c_str(), target, sizeof target) >= 0;
}

// Removes the host link at `path`, the link only.
bool RemoveHostLink(const std::wstring& path) {
  const std::string hostPath = HostPathOf(path);
  return !hostPath.empty() && HostCall(HostCallNumber::kUnlink, hostPath.c_str(), nullptr) == 0;
}

// Removes `path` as itself when it is a link; false when it is none (or the link stays).
bool RemoveLinkItself(const std::wstring& path) {
  if (IsHostLink(path)) return RemoveHostLink(path);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // Windows removes a link as itself: a folder link like an empty folder, a file link as a file.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) != FALSE
                                                  : DeleteFileW(path.c_str()) != FALSE;
}

}  // namespace

bool MoveOnHost(const std::wstring& from, const std::wstring& to) {
  const std::string hostFrom = HostPathOf(from);
  const std::string hostTo = HostPathOf(to);
  return !hostFrom.empty() && !hostTo.empty() &&
         HostCall(HostCallNumber::kRename, hostFrom.c_str(), hostTo.c_str()) == 0;
}

FolderLink::FolderLink(std::wstring link, std::wstring target) : link_(std::move(link)) {
  if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
      IsLinkedFolder(link_))
    return;
  if (!Exists(link_)) MakeHostLink(link_, target);
}

FolderLink::~FolderLink() {
  // Nothing made, or not a link: never removed recursively. Wine's RemoveDirectoryW on a host
  // link would remove an empty target and keep the link.
  if (IsLinkedFolder(link_)) RemoveLinkItself(link_);
}

bool FolderLink::Made() const { return IsLinkedFolder(link_); }

FileLink::FileLink(std::wstring link, std::wstring target) : link_(std::move(link)) {
  if (Exists(link_)) return;  // somebody's file: never taken for the link
  if (CreateSymbolicLinkW(link_.c_str(), target.c_str(), 0) && Exists(link_)) {
    made_ = true;
    return;
  }
  made_ = MakeHostLink(link_, target) && Exists(link_);
}

FileLink::~FileLink() {
  // Wine's DeleteFileW on a host link deletes its target and keeps the link.
  if (made_) RemoveLinkItself(link_);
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

void RemoveTree(const std::wstring& folder) {
  if (RemoveLinkItself(folder)) return;
  WIN32_FIND_DATAW entry;
  HANDLE found = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (found != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);  // a folder link goes there as itself
      } else if (!RemoveLinkItself(path)) {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(found, &entry));
    FindClose(found);
  }
  RemoveDirectoryW(folder.c_str());
}
