// Stand-in for a helper tool of the product (Tools\Agent\VarnholtAgent.exe). It only waits, for at
// most ten minutes, so that the installer's "stop the running tools" step has something to stop.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  Sleep(10 * 60 * 1000);
  return 0;
}
