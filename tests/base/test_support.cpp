/*
 * Implements the shared test helpers: mapping the build's Unix paths onto Wine's Z: drive,
 * per-process scratch folders under %TEMP% that are wiped at destruction, whole-file byte reads
 * and writes, sorted recursive listings, and starting a helper program that signals readiness
 * through a named event. StartProcess hands that event's name to the child through an environment
 * variable that is set only around the start.
 */
#include "test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../eventwait.h"
#include "../processstart.h"

// Each byte becomes one wchar_t unchanged, so only ASCII paths come through intact: "/work/x"
// gives "Z:\work\x".
std::wstring HostPath(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p; ++p) path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return path;
}

std::wstring FixturePath(const wchar_t* name) { return HostPath(VARNHOLT_FIXTURES) + L"\\" + name; }
std::wstring DummyProcessPath() { return HostPath(VARNHOLT_DUMMY_PROCESS); }

ScratchFolder::ScratchFolder() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  static int counter = 0;
  // The process id and the counter keep names apart: the second folder of process 40 is
  // "vh_base_40_2".
  path_ = std::wstring(temp) + L"vh_base_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
          std::to_wstring(++counter);
  // Clears whatever an ended process with the same id left at this name.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Attributes are reset first so that read-only files a test left behind do not stop remove_all.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<unsigned char> ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> ListFiles(const std::wstring& root) {
  std::vector<std::wstring> names;
  std::error_code ignored;
  for (auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
    if (!entry.is_regular_file()) continue;
    std::wstring relative = std::filesystem::relative(entry.path(), root).wstring();
    // Separators are unified so that listings compare equal whatever separator relative() yields.
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    names.push_back(relative);
  }
  std::sort(names.begin(), names.end());
  return names;
}

UniqueKernelHandle StartProcess(const std::wstring& commandLine, DWORD* pid, bool waitReady) {
  static int counter = 0;
  const std::wstring eventName = L"VarnholtDummyReady_" + std::to_wstring(GetCurrentProcessId()) +
                                 L"_" + std::to_wstring(++counter);
  UniqueKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  SetEnvironmentVariableW(L"VARNHOLT_DUMMY_READY", eventName.c_str());
  PROCESS_INFORMATION info = {};
  const bool ok = StartTestProcess(commandLine, 0, &info);
  // Cleared right after the start, so children started later do not inherit this event's name.
  SetEnvironmentVariableW(L"VARNHOLT_DUMMY_READY", nullptr);
  if (!ok) return UniqueKernelHandle();
  CloseHandle(info.hThread);
  UniqueKernelHandle process(info.hProcess);
  if (pid) *pid = info.dwProcessId;
  if (!waitReady) return process;
  // Under a load of 20 and more a window program took longer than 10 s to come up; what the test
  // then did to it (a close request) went to a program that had no window yet.
  HANDLE waits[] = {ready.get(), process.get()};
  // Only the ready event firing first counts; the child ending (WAIT_OBJECT_0 + 1) or the bound
  // passing both lead to termination and an empty handle.
  if (WaitForMultipleObjects(2, waits, FALSE, kEventBoundMs) == WAIT_OBJECT_0) return process;
  TerminateProcess(process.get(), 1);
  // Waits for the child to be gone before reporting failure.
  WaitForSingleObject(process.get(), kEventBoundMs);
  return UniqueKernelHandle();
}
