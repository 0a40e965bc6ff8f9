// A small program the host-function tests start, find, stop and end. Tests copy it under names of
// their own so that parallel test processes never see each other's copies. Every mode ends by
// itself after a while, so a failed test never leaves it running for long.
//
//   hostdummy sleep <ms>                  sleeps, exits 0
//   hostdummy touch <file> [ms]           sleeps ms, then writes its command line to file, exits 0;
//                                         first waits (up to a minute) for the event named in
//                                         VH_DUMMY_GO when that is set
//   hostdummy cwd <file>                  writes its current folder to file, exits 0
//   hostdummy window <class> [ms]         a hidden window of that class; ends on WM_CLOSE
//   hostdummy stubborn <class> [ms]       the same, but ignores every close request
//   hostdummy shell <class> [ms]          the same, and claims the desktop shell window
//   hostdummy service <name> <stopms>     a service; on stop it reports STOP_PENDING (wait hint 0)
//                                         for stopms before it stops
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

void WriteText(const wchar_t* path, const std::wstring& text) {
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
            nullptr);
  CloseHandle(file);
}

bool g_stubborn = false;
bool g_shell = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      if (g_stubborn) return 0;
      DestroyWindow(window);
      return 0;
    case WM_SYSCOMMAND:
      if (g_stubborn && (wParam & 0xFFF0) == SC_CLOSE) return 0;
      break;
    case WM_TIMER:
      PostQuitMessage(3);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int RunWindow(const wchar_t* className, DWORD lifetimeMs) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = className;
  if (!RegisterClassW(&windowClass)) return 2;
  HWND window = CreateWindowExW(0, className, L"hostdummy", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) return 2;
  if (g_shell) {
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    auto setShellWindow = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    if (!setShellWindow || !setShellWindow(window)) return 5;
  }
  SetTimer(window, 1, lifetimeMs, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

// --- service mode ---
wchar_t g_serviceName[256];
DWORD g_stopDelayMs = 0;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

void Report(DWORD state, DWORD waitHint) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = waitHint;
  SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 0);
    SetEvent(g_stopEvent);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_statusHandle = RegisterServiceCtrlHandlerExW(g_serviceName, ServiceControl, nullptr);
  if (!g_statusHandle) return;
  Report(SERVICE_RUNNING, 0);
  // A forgotten service stops itself after two minutes.
  WaitForSingleObject(g_stopEvent, 120000);
  Sleep(g_stopDelayMs);
  Report(SERVICE_STOPPED, 0);
}

int RunService(const wchar_t* name, DWORD stopDelayMs) {
  wcsncpy(g_serviceName, name, 255);
  g_stopDelayMs = stopDelayMs;
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SERVICE_TABLE_ENTRYW table[] = {{g_serviceName, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 4;
}

DWORD ArgMs(int argc, wchar_t** argv, int index, DWORD fallback) {
  return argc > index ? static_cast<DWORD>(wcstoul(argv[index], nullptr, 10)) : fallback;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"sleep") {
    Sleep(ArgMs(argc, argv, 2, 1000));
    return 0;
  }
  if (mode == L"touch" && argc > 2) {
    wchar_t go[256] = {};
    if (GetEnvironmentVariableW(L"VH_DUMMY_GO", go, 256) != 0) {
      if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, go)) {
        WaitForSingleObject(event, 60000);
        CloseHandle(event);
      }
    }
    Sleep(ArgMs(argc, argv, 3, 0));
    WriteText(argv[2], GetCommandLineW());
    return 0;
  }
  if (mode == L"cwd" && argc > 2) {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    WriteText(argv[2], folder);
    return 0;
  }
  if ((mode == L"window" || mode == L"stubborn" || mode == L"shell") && argc > 2) {
    g_stubborn = mode == L"stubborn";
    g_shell = mode == L"shell";
    return RunWindow(argv[2], ArgMs(argc, argv, 3, 60000));
  }
  if (mode == L"service" && argc > 2) return RunService(argv[2], ArgMs(argc, argv, 3, 0));
  return 1;
}
