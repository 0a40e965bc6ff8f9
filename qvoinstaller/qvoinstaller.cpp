// The installer's entry point: everything happens in RunInstaller.
#include <windows.h>

#include "safeload.h"
#include "startup.h"

namespace {

// Before any other static initialiser of the program (GDI+ and the script engine start while the
// program loads): from here on no DLL comes from the program's folder, which is often a downloads
// folder. The imports that are not KnownDLLs are delay-loaded, so they load after this too.
struct DllSearchRestriction {
  DllSearchRestriction() { kzbase::RestrictDllSearchToSystemFolder(); }
} g_dllSearchRestriction __attribute__((init_priority(101)));

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  kzbase::RestrictDllSearchToSystemFolder();  // again, in case a static initialiser was reordered
  return RunInstaller(instance, GetCommandLineW(), DefaultStartupSeams());
}
