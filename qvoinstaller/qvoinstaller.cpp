// The installer's entry point: everything happens in RunInstaller.
#include <windows.h>

#include "startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  return RunInstaller(instance, GetCommandLineW(), DefaultStartupSeams());
}
