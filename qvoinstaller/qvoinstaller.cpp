// The installer's entry: language, log, platform gate and command line, in that order.
#include <windows.h>

#include <cwchar>
#include <string>

#include "commandline.h"
#include "kzbaselog.h"
#include "language.h"
#include "strconv.h"

namespace {

HWND g_listenerWnd = nullptr;

// Start-up step 2: "<temp folder>\Install.log", the base name of the daily log.
std::wstring PlainLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD length = GetTempPathW(MAX_PATH, temp);
  std::wstring path(temp, length <= MAX_PATH ? length : 0);
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path + L"Install.log";
}

std::string ToAnsi(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes) - 1);
  return out;
}

}  // namespace

bool GetNtVersionNumbers(DWORD& major, DWORD& minor, DWORD& build) {
  HMODULE ntdll = LoadLibraryW(L"ntdll.dll");
  if (!ntdll) return false;
  using Fn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  if (fn) fn(&major, &minor, &build);
  FreeLibrary(ntdll);
  return fn != nullptr;
}

bool IsWindows10OrLater() {
  static bool known = false;
  static bool answer = false;
  if (known) return answer;
  DWORD major = 0, minor = 0, build = 0;
  if (!GetNtVersionNumbers(major, minor, build)) return false;
  answer = major > 9;
  known = true;
  return answer;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  InitInstallerLanguage();

  std::wstring logPath = PlainLogPath();
  DeleteFileW(logPath.c_str());
  CKZBaseLog::GetInstance().InitLogger(ToAnsi(logPath));

  SYSTEM_INFO system = {};
  GetNativeSystemInfo(&system);
  bool is64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
              system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
  if (!is64 || !IsWindows10OrLater()) {
    MessageBoxW(nullptr, GetInstallerMessage(is64 ? 3 : 2), GetInstallerMessage(4), MB_ICONWARNING);
    return 0;
  }

  CCommandLine commandLine(GetCommandLineW());
  std::wstring value;
  if (commandLine.GetValue(L"InstallListenWnd", value)) {
    g_listenerWnd = reinterpret_cast<HWND>(static_cast<UINT_PTR>(wcstoul(value.c_str(), nullptr, 10)));
  }
  bool silentSwitch = commandLine.GetValue(L"InstallSlience", value) && value == L"true";
  KZLOG_INFO("[InstallFlow] language=%s listener=%lu silent=%d", WideToUtf8(GetInstallerLanguageCode()).c_str(),
             static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(g_listenerWnd)), silentSwitch ? 1 : 0);
  // The scripts, the install manager and both roads come next; until they exist the installer stops
  // here and says so.
  KZLOG_INFO("[InstallFlow] script engine not available in this build; nothing installed");
  return 0;
}
