/*
 * Implements the shared test helpers: filtering and counting of recorded notifications and probe
 * events, a frameless popup whose window procedure hands each message to the paint manager given
 * at creation, a pump that runs this thread's queued messages through the framework's
 * pre-translation for a set time, and screen pixel sampling with a per-channel tolerance. Init is
 * called only after CreateWindowExW returns. Messages sent during creation therefore reach the
 * manager only if its GetHwnd already equals the new window.
 */
#include "uitesthelpers.h"

#include <algorithm>
#include <cstdlib>

namespace uitest {

std::vector<std::wstring> RecordingNotifier::Types(const std::vector<std::wstring>& ignore) const {
  std::vector<std::wstring> types;
  for (const Recorded& r : log) {
    if (std::find(ignore.begin(), ignore.end(), r.type) == ignore.end()) types.push_back(r.type);
  }
  return types;
}

int RecordingNotifier::Count(const std::wstring& type) const {
  return static_cast<int>(
      std::count_if(log.begin(), log.end(), [&](const Recorded& r) { return r.type == type; }));
}

int EventProbe::Count(SkinUI::UiEventType type) const {
  return static_cast<int>(std::count_if(events.begin(), events.end(),
                                        [&](const SkinUI::UiEvent& e) { return e.type == type; }));
}

HostWindow::HostWindow(SkinUI::CPaintManagerUI& manager, int width, int height, bool show) {
  // The window class is registered once per process and later hosts reuse it; RegisterClassW's
  // result is not checked.
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &HostWindow::Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SkinUITestHost";
    wc.style = CS_DBLCLKS;
    ::RegisterClassW(&wc);
    registered = true;
  }
  // The manager goes in as the creation parameter so Proc can store it in the window's user data
  // at WM_NCCREATE.
  hwnd_ =
      ::CreateWindowExW(0, L"SkinUITestHost", L"host", WS_POPUP | (show ? WS_VISIBLE : 0), 40, 40,
                        width, height, nullptr, nullptr, ::GetModuleHandleW(nullptr), &manager);
  manager.Init(hwnd_);
}

HostWindow::~HostWindow() {
  // User data is cleared before DestroyWindow, so messages sent during destruction fall through to
  // DefWindowProcW instead of reaching the manager.
  if (hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

LRESULT CALLBACK HostWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before WM_NCCREATE find no user data and go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* manager =
      reinterpret_cast<SkinUI::CPaintManagerUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (manager != nullptr && manager->GetHwnd() == hwnd) {
    LRESULT result = 0;
    if (manager->HandleMessage(message, wParam, lParam, result)) return result;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void PumpMessages(int ms) {
  // The deadline wraps with GetTickCount, and the signed difference in the loop condition still
  // compares correctly across the wrap. The do-while drains the queue at least once, even when ms
  // is zero or less.
  const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
  do {
    MSG msg{};
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!SkinUI::CPaintManagerUI::TranslateMessage(&msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    ::Sleep(5);
  } while (static_cast<LONG>(end - ::GetTickCount()) > 0);
}

COLORREF ReadPixel(HWND hwnd, int x, int y) {
  HDC dc = ::GetDC(hwnd);
  const COLORREF colour = ::GetPixel(dc, x, y);
  ::ReleaseDC(hwnd, dc);
  return colour;
}

// GetRValue and its siblings give bytes that promote to int, so the difference may be negative
// before abs. For example, 250 against 244 gives 6, which is within the default tolerance of 8.
bool ColourNear(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace uitest
