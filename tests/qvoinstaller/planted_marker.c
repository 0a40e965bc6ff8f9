/* A library planted beside a copy of the installer under the name of a system DLL. Whenever any
   process loads it, it leaves "<its own path>.loaded" beside itself, so a test can see from outside
   that the loader took it. It exports nothing: a program that imports from the real DLL of that
   name would also fail to start with it. */
#include <windows.h>

#include "../load_marker.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) LeaveLoadMarker(instance);
  return TRUE;
}
