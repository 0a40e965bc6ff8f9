// The main function of every test program: GoogleTest's, but for how the program ends.
//
// Wine ends a program that returns from main by closing the program's connection to the
// wineserver first and then running the C library's exit on the Linux side (the libraries' clean-up
// and the flush of their streams). The wineserver takes the closed connection for the program's end
// and, should the Linux process still be there half a second later, sends it SIGKILL. On a busy
// machine that exit took longer: the program had printed "[  PASSED  ]", and its caller (CTest,
// through wine-run.sh) saw it killed and counted a failure. Ended as below, the process leaves at
// once with the result as its exit code, and its connection goes with it.
//
// Its output is written as it comes: to a pipe (CTest's) the C library would keep it in a buffer
// until the end, and a case that CTest stops at its time limit would show nothing, not even which
// case it was running or the failures it had met.
#include <windows.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
