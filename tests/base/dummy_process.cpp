// A small program the process tests start and end. Modes (first argument):
//   exit <code>                 exits at once with <code>
//   sleep <ms>                  sleeps, then exits with 0 (a process to find and end)
//   window <class> [stubborn]   shows a top-level window of that class; WM_CLOSE ends the program
//                               with code 7 unless "stubborn", which ignores close requests
//   instance <mutex> <number>   first installer instance: takes the single-instance mutex and shows
//   a
//                               "CDlgInstall" window until closed
//   shell                       registers its window as the desktop shell window until closed
// Each window mode signals the named event given in VARNHOLT_DUMMY_READY once its window exists.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "qvoprocesstoolhelp.h"

namespace {
bool g_stubborn = false;

// Sets the event named by VARNHOLT_DUMMY_ACTIVATED (if the test made one) each time a window of
// this program becomes active, so a test can see the activation even if focus moves on afterwards.
void SignalActivated() {
  wchar_t name[256] = {};
  if (GetEnvironmentVariableW(L"VARNHOLT_DUMMY_ACTIVATED", name, 256) == 0) return;
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
    SetEvent(event);
    CloseHandle(event);
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) SignalActivated();
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE && g_stubborn) return 0;
      break;
    case WM_CLOSE:
      if (g_stubborn) return 0;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(7);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow(const wchar_t* className) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = className;
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, className, L"dummy", WS_OVERLAPPEDWINDOW, 10, 10, 200, 120,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

void SignalReady() {
  wchar_t name[256] = {};
  if (GetEnvironmentVariableW(L"VARNHOLT_DUMMY_READY", name, 256) == 0) return;
  if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name)) {
    SetEvent(event);
    CloseHandle(event);
  }
}

int RunLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"exit" && argc >= 3) return _wtoi(argv[2]);
  if (mode == L"sleep" && argc >= 3) {
    SignalReady();
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"window" && argc >= 3) {
    g_stubborn = argc >= 4 && std::wstring(argv[3]) == L"stubborn";
    MakeWindow(argv[2]);
    SignalReady();
    return RunLoop();
  }
  if (mode == L"instance" && argc >= 4) {
    if (CheckSingleInstance(argv[2], _wtoi(argv[3])) != nullptr) return 101;  // must be the first
    MakeWindow(L"CDlgInstall");
    SignalReady();
    return RunLoop();
  }
  if (mode == L"shell") {
    HWND window = MakeWindow(L"VarnholtDummyShell");
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    auto setShell = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    if (!setShell || !setShell(window)) return 102;
    SignalReady();
    return RunLoop();
  }
  return 100;
}
