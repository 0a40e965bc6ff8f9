// Stands in for the WebView2 runtime's bootstrapper in the prerequisite tests; the test program
// carries it as RCDATA 251. It does what the installer relies on the real one to do: accept
// "/silent /install", leave a "pv" registration or not, and exit with a code. Its behaviour comes
// from the environment it inherits from the test:
//   FAKE_WV2_LOG       file to which one line "<own path>|<command line>" is appended per run
//   FAKE_WV2_KEY       key under HKEY_CURRENT_USER that receives the "pv" value
//   FAKE_WV2_PV        the version text to write there (nothing is written when unset)
//   FAKE_WV2_EXIT      exit code (default 0)
//   FAKE_WV2_SLEEP_MS  time to sleep before doing anything (a hanging bootstrapper)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {
std::wstring Env(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}
}  // namespace

int wmain() {
  const std::wstring sleepMs = Env(L"FAKE_WV2_SLEEP_MS");
  if (!sleepMs.empty()) Sleep(static_cast<DWORD>(_wtoi(sleepMs.c_str())));

  const std::wstring log = Env(L"FAKE_WV2_LOG");
  if (!log.empty()) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring line = std::wstring(self) + L"|" + GetCommandLineW() + L"\n";
    char utf8[4096] = {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    if (FILE* file = _wfopen(log.c_str(), L"ab")) {
      if (length > 1) fwrite(utf8, 1, static_cast<size_t>(length - 1), file);
      fclose(file);
    }
  }

  const std::wstring key = Env(L"FAKE_WV2_KEY");
  const std::wstring pv = Env(L"FAKE_WV2_PV");
  if (!key.empty() && !pv.empty()) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &handle, nullptr) == ERROR_SUCCESS) {
      RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv.c_str()),
                     static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(handle);
    }
  }
  const std::wstring code = Env(L"FAKE_WV2_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
