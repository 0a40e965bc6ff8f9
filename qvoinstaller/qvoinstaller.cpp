// The installer's entry point: everything happens in RunInstaller. Before any static initialiser
// of the program runs, the DLL search is already restricted to the system folder and the imports
// that are not KnownDLLs are bound from there (cmake/delayload_helper.cpp).
#include <windows.h>

#include <new>

#include "exitcodes.h"
#include "kzbaselog.h"
#include "safeload.h"
#include "startup.h"
#include "windowroad.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // already so; stated where the program starts
  StartupSeams seams = DefaultStartupSeams();
  seams.runWindowRoad = &RunWindowRoad;
  // Out of memory is the run's failure, never a script error: uncaught, the exception would end
  // the process through abort(), whose exit code 3 is the script error's.
  try {
    return RunInstaller(instance, GetCommandLineW(), seams);
  } catch (const std::bad_alloc&) {
    KZLOG_INFO("[InstallFlow] the installation ran out of memory");
    return kExitInstallFailed;
  }
}
