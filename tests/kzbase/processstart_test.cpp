/*
 * Tests kzbase::StartTryingOnceMore by handing it a start callable and checking how many times it
 * is called, what it answers and which last error it leaves behind. The table test scripts the
 * error each start reports, call by call. The second test lets a real CreateProcessW fail on a
 * program that does not exist. Both read GetLastError right after the call, so the helper is
 * expected to leave the error of the last failing start in place.
 */
#include "processstart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A start that answers, call by call, the errors in `answers` (0: the process started).
struct ScriptedStart {
  std::vector<DWORD> answers;
  size_t calls = 0;

  BOOL operator()() {
    // at() throws std::out_of_range if the helper calls more often than the script has answers, so
    // an unexpected extra try fails the test instead of reading past the vector.
    DWORD answer = answers.at(calls++);
    if (answer == 0) return TRUE;
    SetLastError(answer);
    return FALSE;
  }
};

TEST(StartTryingOnceMore, TriesAgainOnlyWhenTheNewProcessNeverRan) {
  struct Case {
    const char* name;
    std::vector<DWORD> answers;
    BOOL expected;
    size_t expectedCalls;
    DWORD expectedError;  // checked only on failure
  };
  const Case cases[] = {
      {"started at once", {0}, TRUE, 1, 0},
      {"never ran, then started", {ERROR_INTERNAL_ERROR, 0}, TRUE, 2, 0},
      {"never ran twice: the second answer is told", {ERROR_INTERNAL_ERROR, ERROR_INTERNAL_ERROR},
       FALSE, 2, ERROR_INTERNAL_ERROR},
      {"never ran, then another failure", {ERROR_INTERNAL_ERROR, ERROR_ACCESS_DENIED}, FALSE, 2,
       ERROR_ACCESS_DENIED},
      {"a missing program is not tried again", {ERROR_FILE_NOT_FOUND}, FALSE, 1,
       ERROR_FILE_NOT_FOUND},
      {"a refused start is not tried again", {ERROR_ACCESS_DENIED}, FALSE, 1, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStart start{c.answers};
    // std::ref hands over the scripted start itself, so start.calls below counts the calls that
    // were really made, not calls on a copy.
    BOOL answer = kzbase::StartTryingOnceMore(L"C:\\x\\program.exe", std::ref(start));
    // Read at once, before any EXPECT macro can run code that changes the thread's last error.
    DWORD error = GetLastError();
    EXPECT_EQ(c.expected, answer);
    EXPECT_EQ(c.expectedCalls, start.calls);
    if (!answer) {
      EXPECT_EQ(c.expectedError, error);
    }
  }
}

TEST(StartTryingOnceMore, ARealStartOfAMissingProgramAnswersItsError) {
  wchar_t commandLine[] = L"\"C:\\no such folder\\missing.exe\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  int calls = 0;
  BOOL answer = kzbase::StartTryingOnceMore(L"C:\\no such folder\\missing.exe", [&] {
    ++calls;
    return CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info);
  });
  DWORD error = GetLastError();
  EXPECT_FALSE(answer);
  EXPECT_EQ(1, calls);
  EXPECT_TRUE(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) << error;
}

}  // namespace
