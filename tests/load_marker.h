/* What the tests' stand-in libraries do when a process loads them: leave "<their own path>.loaded"
   beside themselves, so a test sees from outside that the loader ran their code. Called from
   DllMain, so only kernel32. C and C++. */
#pragma once

#include <windows.h>

static void LeaveLoadMarker(HINSTANCE instance) {
  wchar_t path[MAX_PATH + 8];
  DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    HANDLE marker;
    lstrcatW(path, L".loaded");
    marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  }
}
