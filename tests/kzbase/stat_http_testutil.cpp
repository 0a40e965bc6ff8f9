/*
 * Implements the shared test helpers: a log opened once in a new temporary folder, readers that
 * gather what was logged, whole-file read and write, and a deadline runner. ReadLog and CountInLog
 * call OpenLog themselves, so the first reader opens the log if no test did. ReadLog joins every
 * Install_*.log file in that folder in the order the directory search lists them. RunWithDeadline
 * runs the body on its own thread and ends the process if it overruns.
 */
#include "stat_http_testutil.h"

#include <windows.h>

#include <cstdio>
#include <future>
#include <thread>

#include "kzbaselog.h"
#include "strconv.h"

namespace testutil {
namespace {
std::wstring& LogFolder() {
  static std::wstring folder;
  return folder;
}

}  // namespace

void OpenLog() {
  // After the first call this flag makes OpenLog a no-op, so one folder and one logger set-up
  // serve the whole test program.
  static bool opened = false;
  if (opened) return;
  opened = true;
  LogFolder() = MakeTempFolder(L"kzbase_log");
  CKZBaseLog::GetInstance().InitLogger(WideToUtf8(LogFolder() + L"Install.log"));
}

std::string ReadLog() {
  OpenLog();
  std::string text;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((LogFolder() + L"Install_*.log").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return text;
  do {
    text += ReadFileBytes(LogFolder() + entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return text;
}

int CountInLog(const std::string& needle) {
  std::string log = ReadLog();
  int count = 0;
  // The search resumes after the whole match, so overlapping occurrences are not counted: "aa" in
  // "aaa" counts once.
  for (size_t pos = log.find(needle); pos != std::string::npos; pos = log.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::wstring MakeTempFolder(const wchar_t* prefix) {
  static int serial = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A name that already exists is retried with the next serial; any other failure gives up with an
  // empty string. Example: prefix kzbase_log, process 1234, tick 5000, serial 1 gives
  // "<temp>kzbase_log_1234_5000_1\".
  for (;;) {
    wchar_t name[MAX_PATH];
    _snwprintf(name, MAX_PATH, L"%ls%ls_%lu_%lu_%d\\", temp, prefix, GetCurrentProcessId(), GetTickCount(),
               ++serial);
    if (CreateDirectoryW(name, nullptr)) return name;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return L"";
  }
}

std::string ReadFileBytes(const std::wstring& path) {
  // Shared read and write: the log file stays open in the logger while tests read it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as failure even when WriteFile itself succeeded.
  return ok && written == bytes.size();
}

void RunWithDeadline(const char* what, std::chrono::seconds limit, const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    fprintf(stderr, "FAILED: %s did not finish within %lld s (hang)\n", what, static_cast<long long>(limit.count()));
    fflush(stderr);
    // The hung runner cannot be joined, and a joinable std::thread going out of scope would call
    // std::terminate, so the process is ended here with exit code 3.
    TerminateProcess(GetCurrentProcess(), 3);
  }
  runner.join();
  done.get();  // rethrows what the body threw
}

}  // namespace testutil
