// The installer's entry point: everything happens in RunInstaller.
#include <windows.h>

#include "startup.h"
#include "windowroad.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  StartupSeams seams = DefaultStartupSeams();
  seams.runWindowRoad = &RunWindowRoad;
  return RunInstaller(instance, GetCommandLineW(), seams);
}
