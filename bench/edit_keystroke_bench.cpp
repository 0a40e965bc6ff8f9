// Cost of one keystroke in an open edit whose native window shows the skin behind it (a
// background colour that is not opaque): the character, the text copied back, the repaint of the
// native window with its background brush. The window holds a realistic tree: a gradient page
// with a few hundred labels and the edit at the bottom. Reports the mean
// time per keystroke, and the same for an edit with an opaque background for comparison.
// Run by hand:
//   wine64 edit_keystroke_bench.exe [keystrokes]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "allcontrols.h"
#include "dialogbuilder.h"
#include "edit.h"
#include "paintmanager.h"

using namespace SkinUI;

namespace {

double NowSeconds() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* manager = reinterpret_cast<CPaintManagerUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (manager != nullptr) {
    LRESULT result = 0;
    if (manager->HandleMessage(message, wParam, lParam, result)) return result;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

void Pump() {
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

std::wstring Layout(const wchar_t* nativeBk) {
  std::wstring xml =
      L"<Window size=\"800,600\"><VerticalLayout gradient=\"ver\" "
      L"bkcolor=\"#FF203040\" bkcolor2=\"#FF405060\">";
  for (int row = 0; row < 19; ++row) {
    xml += L"<HorizontalLayout height=\"30\">";
    for (int col = 0; col < 16; ++col) {
      xml += L"<Label text=\"cell " + std::to_wstring(row * 16 + col) +
             L"\" textcolor=\"#FFEEEEEE\" bkcolor=\"#30FFFFFF\" bordercolor=\"#FF000000\" "
             L"bordersize=\"1\"/>";
    }
    xml += L"</HorizontalLayout>";
  }
  // The edit sits low in the page, as a path field does.
  xml += L"<Edit name=\"edit\" height=\"30\" textpadding=\"6,4,6,4\" nativebkcolor=\"";
  xml += nativeBk;
  xml += L"\" bordercolor=\"#FF808080\" bordersize=\"1\"/>";
  xml += L"</VerticalLayout></Window>";
  return xml;
}

// Mean milliseconds per keystroke over `count` characters typed into the open edit.
double MeasureKeystroke(const wchar_t* nativeBk, int count) {
  CPaintManagerUI manager;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &HostProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"EditBenchHost";
  ::RegisterClassW(&wc);
  HWND host = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600,
                                nullptr, nullptr, wc.hInstance, nullptr);
  ::SetWindowLongPtrW(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&manager));
  manager.Init(host);
  CDialogBuilder builder;
  CControlUI* root = builder.BuildLayout(Layout(nativeBk), {}, nullptr, &manager);
  if (root == nullptr) return -1;
  manager.AttachRootControl(root);
  ::SetForegroundWindow(host);
  ::UpdateWindow(host);
  Pump();
  auto* edit = static_cast<CEditUI*>(manager.FindControl(L"edit"));
  manager.SetFocusControl(edit);
  Pump();
  HWND native = edit->GetNativeWindow();
  if (native == nullptr) return -1;
  const double start = NowSeconds();
  for (int i = 0; i < count; ++i) {
    ::PostMessageW(native, WM_CHAR, L'a' + (i % 26), 1);
    Pump();
    ::UpdateWindow(native);
    // Keep the text short so every keystroke costs the same.
    if ((i % 40) == 39) {
      ::SetWindowTextW(native, L"");
      Pump();
      ::UpdateWindow(native);
    }
  }
  const double elapsed = NowSeconds() - start;
  ::SetWindowLongPtrW(host, GWLP_USERDATA, 0);
  ::DestroyWindow(host);
  Pump();
  return elapsed * 1000.0 / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 400;
  RegisterAllControls();
  CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
  const double seeThrough = MeasureKeystroke(L"#00FFFFFF", count);
  const double opaque = MeasureKeystroke(L"#FFFFFFFF", count);
  std::printf("keystrokes: %d\n", count);
  std::printf("see-through background: %.3f ms per keystroke\n", seeThrough);
  std::printf("opaque background:      %.3f ms per keystroke\n", opaque);
  return seeThrough < 0 || opaque < 0 ? 1 : 0;
}
