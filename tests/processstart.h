// How a test starts a program. Under load Wine now and then fails to start a process at all: the
// call fails with ERROR_INTERNAL_ERROR before the program has run a line, as it happens to the test
// programs themselves (scripts/test.sh runs such a case again). Such a start is tried again, at
// most twice, and said on the case's output, so that it stays visible. Any other failure is the
// caller's to report, its last error kept. The product's starts follow the same rule through
// kzbase::StartTryingOnceMore, but this header stays free of the product's libraries: the window
// demo and the start benchmark include it (through installwindowdriver.h) and link none. A test
// tries one time more than the product, since a red run costs a whole CI run.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// CreateProcessW of `commandLine` with `flags` (and `application`, when given), the handles not
// inherited; the caller owns what lands in `started`.
inline bool StartTestProcess(const std::wstring& commandLine, DWORD flags, PROCESS_INFORMATION* started,
                             const wchar_t* application = nullptr) {
  for (int attempt = 1;; ++attempt) {
    std::wstring writable = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (CreateProcessW(application, writable.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                       &startup, started))
      return true;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
      SetLastError(error);
      return false;
    }
    std::fprintf(stderr, "Wine did not start %ls (%lu); trying again\n", commandLine.c_str(),
                 static_cast<unsigned long>(error));
    std::fflush(stderr);
    Sleep(500);
  }
}
