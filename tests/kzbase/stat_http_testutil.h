// Helpers shared by the statistics module's and the HTTP client's tests: the log facade opened once
// per test program in a folder of its own (so tests can read what was logged), temporary paths,
// and a watchdog that turns a hang into a quick failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testutil {

// Opens the process-wide log on a fresh temporary folder (first call only). Tests that read the log
// call it before acting: lines written while the log is closed are lost.
void OpenLog();
// Everything logged so far (opens the log when needed).
std::string ReadLog();
// Number of times `needle` occurs in the log.
int CountInLog(const std::string& needle);

// A new empty folder under %TEMP% (with trailing backslash).
std::wstring MakeTempFolder(const wchar_t* prefix);
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Ends the test program with a failure message if it is still alive `limit` after construction
// and the watchdog has not been destroyed: a hung worker cannot be joined, so there is no cleaner
// way out, and a hang then costs seconds instead of the harness's time-out.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace testutil
