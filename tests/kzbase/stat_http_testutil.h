// Helpers shared by the statistics module's and the HTTP client's tests: the log facade opened once
// per test program in a folder of its own (so tests can read what was logged), temporary paths,
// and a deadline that turns a hang into a failure instead of a stuck test run.
#pragma once

#include <chrono>
#include <functional>
#include <string>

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

// Runs `body` on a helper thread; if it has not returned within `limit`, prints `what`, and ends the
// test program with a failure (a hung worker cannot be joined, so there is no cleaner way out).
void RunWithDeadline(const char* what, std::chrono::seconds limit, const std::function<void()>& body);

}  // namespace testutil
