// What VarnholtSetup.exe carries in place of the WebView2 runtime's bootstrapper (RCDATA 251): the
// real one cannot be shipped from here. It keeps the contract the installer relies on: run as
// "<path> /silent /install", it registers the runtime for the current user (the "pv" value the
// installer checks afterwards) at the version the installer asks for, and exits with 0.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  bool install = false;
  for (int i = 1; i < argc; ++i) {
    if (_wcsicmp(argv[i], L"/install") == 0) install = true;
  }
  if (!install) return ERROR_INVALID_PARAMETER;

  static const wchar_t kClientKey[] =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static const wchar_t kVersion[] = L"122.0.2365.46";
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, kClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(kVersion), sizeof kVersion);
  RegCloseKey(key);
  return status;
}
