// Helpers shared by the tests of the system host functions: private temporary folders, copies of
// the dummy program under names no other test process uses, started dummies that are always ended,
// and Lua literals for paths.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../processstart.h"
#include "hostsystem.h"
#include "strconv.h"

namespace hosttest {

// A Lua long-bracket literal holding `text` as UTF-8 (backslashes need no escaping there).
inline std::string Q(const std::wstring& text) { return "[==[" + WideToUtf8(text) + "]==]"; }

inline std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

// %TEMP%\vhhost_<pid>_<tag>, created fresh (no trailing backslash).
// Empty on return: Wine reuses process ids soon, so an earlier run's files may be waiting under
// the same name (a test that checks a file is absent then saw the last run's file).
inline std::wstring FreshFolder(const std::wstring& tag) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"vhhost_" + Pid() + L"_" + tag;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

inline std::wstring TestProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// Copies the dummy program to folder\name and returns the copy's path.
inline std::wstring CopyDummy(const std::wstring& folder, const std::wstring& name) {
  std::wstring target = folder + L"\\" + name;
  EXPECT_TRUE(CopyFileW((TestProgramFolder() + L"\\hostdummy.exe").c_str(), target.c_str(), FALSE))
      << GetLastError();
  return target;
}

// A unique image name for this test process: vh<pid><tag>.exe
inline std::wstring UniqueImage(const std::wstring& tag) { return L"vh" + Pid() + tag + L".exe"; }

// A dummy process started by the test; ended when the object goes, whatever the test did to it.
class Child {
 public:
  Child(const std::wstring& program, const std::wstring& arguments) {
    PROCESS_INFORMATION info = {};
    if (StartTestProcess(L"\"" + program + L"\" " + arguments, 0, &info)) {
      CloseHandle(info.hThread);
      process_ = info.hProcess;
      pid_ = info.dwProcessId;
      WaitForInputIdle(process_, 5000);
    }
  }
  ~Child() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 9);
      CloseHandle(process_);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return process_ != nullptr; }
  DWORD Pid() const { return pid_; }
  HANDLE Handle() const { return process_; }
  bool EndsWithin(DWORD ms) const { return WaitForSingleObject(process_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// The dummy is a console program, so WaitForInputIdle does not wait for its window.
inline HWND WaitForWindow(const std::wstring& windowClass, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    if (HWND window = FindWindowW(windowClass.c_str(), nullptr)) return window;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
}

inline bool WaitForFile(const std::wstring& path, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    if (waited >= ms) return false;
    Sleep(50);
  }
}

inline std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

// The dummy writes UTF-16 text.
inline std::wstring ReadWide(const std::wstring& path) {
  std::string bytes = ReadBytes(path);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()),
                      bytes.size() / sizeof(wchar_t));
}

inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::wstring Lower(std::wstring text) {
  CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// Installs replacement system seams for the test's scope.
class SystemSeamsScope {
 public:
  explicit SystemSeamsScope(const qvose::SystemSeams& seams)
      : previous_(qvose::SetSystemSeams(seams)) {}
  ~SystemSeamsScope() { qvose::SetSystemSeams(previous_); }

 private:
  qvose::SystemSeams previous_;
};

}  // namespace hosttest
