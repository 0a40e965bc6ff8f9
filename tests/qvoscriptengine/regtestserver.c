/* A stand-in COM server for the registration tests. Each entry point appends its name to the file
 * named by VARNHOLT_REGTEST_MARKER, first sleeping VARNHOLT_REGTEST_DELAY_MS milliseconds when that
 * is set, and fails with E_FAIL when VARNHOLT_REGTEST_RESULT is "fail". The variables reach a
 * regsvr32 child through the inherited environment. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static HRESULT Record(const char* what) {
  char value[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("VARNHOLT_REGTEST_DELAY_MS", value, sizeof value);
  if (length > 0 && length < sizeof value) Sleep((DWORD)atoi(value));

  length = GetEnvironmentVariableA("VARNHOLT_REGTEST_MARKER", value, sizeof value);
  if (length == 0 || length >= sizeof value) return E_FAIL;
  HANDLE file = CreateFileA(value, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD written = 0;
  WriteFile(file, what, (DWORD)strlen(what), &written, NULL);
  WriteFile(file, "\n", 1, &written, NULL);
  CloseHandle(file);

  length = GetEnvironmentVariableA("VARNHOLT_REGTEST_RESULT", value, sizeof value);
  if (length > 0 && length < sizeof value && strcmp(value, "fail") == 0) return E_FAIL;
  return S_OK;
}

__declspec(dllexport) HRESULT __stdcall DllRegisterServer(void) { return Record("register"); }
__declspec(dllexport) HRESULT __stdcall DllUnregisterServer(void) { return Record("unregister"); }
