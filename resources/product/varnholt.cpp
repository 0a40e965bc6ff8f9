// Stand-in for the Varnholt product's main program, carried in the installer's payload. The
// installer starts it once after unpacking with "--backup-ai-tool-configs" (and "--legacy-upgrade"
// on an upgrade); it records each such run in "backup.log" beside itself and exits, so that a test
// can see the run happened and with which arguments.
#include <windows.h>
#include <shellapi.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool backup = false;
  std::wstring args;
  for (int i = 1; i < argc; ++i) {
    if (lstrcmpW(argv[i], L"--backup-ai-tool-configs") == 0) backup = true;
    if (!args.empty()) args += L' ';
    args += argv[i];
  }
  LocalFree(argv);
  if (!backup) {
    MessageBoxW(nullptr, L"Varnholt is installed.", L"Varnholt", MB_ICONINFORMATION);
    return 0;
  }
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring log(path, n);
  log = log.substr(0, log.find_last_of(L'\\') + 1) + L"backup.log";
  HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  std::string line;
  for (wchar_t c : args) line += static_cast<char>(c < 0x80 ? c : '?');
  line += "\r\n";
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
