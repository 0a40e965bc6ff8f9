// The installer's entry point: everything happens in RunInstaller. Before any static initialiser
// of the program runs, the DLL search is already restricted to the system folder and the imports
// that are not KnownDLLs are bound from there (cmake/delayload_helper.cpp).
#include <windows.h>

#include "safeload.h"
#include "startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // already so; stated where the program starts
  return RunInstaller(instance, GetCommandLineW(), DefaultStartupSeams());
}
