// The least a Windows program can do before its first painted window on this system: a window of
// the install window's class and style whose whole client area has the colour window_start_bench
// waits for, painted at its first WM_PAINT. Its time to first paint, measured by window_start_bench
// beside the installer's, is the floor the process start, the loader and the window system put
// under any installer here. Imports user32 and gdi32 only; no static initialiser of its own.
#include <windows.h>

namespace {

LRESULT CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      HBRUSH brush = CreateSolidBrush(RGB(0xB5, 0xE9, 0xD2));  // the install button, disabled
      FillRect(dc, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &FloorProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"CDlgInstall";
  if (!RegisterClassW(&windowClass)) return 1;
  constexpr DWORD kInstallWindowStyle = 0x96C80000;
  if (!CreateWindowExW(WS_EX_WINDOWEDGE, L"CDlgInstall", L"", kInstallWindowStyle, 100, 100, 600,
                       450, nullptr, nullptr, instance, nullptr))
    return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
