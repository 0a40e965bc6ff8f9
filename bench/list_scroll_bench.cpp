// Repaint cost of scrolling a long list: a 10,000-row, three-column list in a 480 x 360 window is
// scrolled one page at a time (down to the end and back) and each page is painted at once
// (UpdateWindow). Reports the mean, the 95th percentile and the slowest page in milliseconds; a
// page within a frame is 16 ms. Run by hand under wine64 with a display:
//   wine64 list_scroll_bench.exe [rows] [pages] [ms to keep the window shown afterwards]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogbuilder.h"
#include "list.h"
#include "listelements.h"
#include "paintmanager.h"
#include "allcontrols.h"

using namespace SkinUI;

namespace {

// Turns the performance counter into milliseconds since an arbitrary origin, so only differences
// between two calls mean anything; with a frequency of 10,000,000 and a counter of 25,000,000 it
// returns 2500.0.
double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// At WM_NCCREATE the CPaintManagerUI handed to CreateWindowExW is stored in the window's user
// data, so every later message can find it; earlier messages see no manager and go to
// DefWindowProcW.
LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  // The manager gets a message only once its GetHwnd reports this window, which follows
  // manager.Init; before that, messages fall through to DefWindowProcW.
  auto* manager = reinterpret_cast<CPaintManagerUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (manager != nullptr && manager->GetHwnd() == hwnd) {
    LRESULT result = 0;
    if (manager->HandleMessage(message, wParam, lParam, result)) return result;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

// Drains the queue without waiting. The paint manager gets the first look at each message, and
// only messages it does not take are translated and dispatched as usual.
void Pump() {
  MSG msg{};
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, so rows 0 builds an empty list.
  const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int pages = argc > 2 ? std::atoi(argv[2]) : 200;
  RegisterAllControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ListScrollBench";
  ::RegisterClassW(&wc);
  CPaintManagerUI manager;
  // &manager rides in as the create parameter, which Proc stores at WM_NCCREATE; WS_VISIBLE makes
  // the window paintable at once.
  HWND hwnd = ::CreateWindowExW(0, L"ListScrollBench", L"bench", WS_POPUP | WS_VISIBLE, 20, 20, 480,
                                360, nullptr, nullptr, wc.hInstance, &manager);
  if (hwnd == nullptr) {
    std::fprintf(stderr, "no window\n");
    return 1;
  }
  manager.Init(hwnd);
  CDialogBuilder builder;
  CControlUI* root = builder.BuildLayout(
      L"<Window><List name=\"list\" bkcolor=\"#FFFFFFFF\" vscrollbar=\"true\" itemaltbk=\"true\" "
      L"itembkcolor=\"#FFF4F4F4\" itemlinecolor=\"#FFDDDDDD\" itemshowrowline=\"true\">"
      L"<ListHeader height=\"24\"><ListHeaderItem width=\"160\" text=\"Name\"/>"
      L"<ListHeaderItem width=\"120\" text=\"Size\"/><ListHeaderItem text=\"Path\"/>"
      L"</ListHeader></List></Window>",
      {}, nullptr, &manager);
  if (root == nullptr) {
    std::fprintf(stderr, "layout not built\n");
    return 1;
  }
  manager.AttachRootControl(root);
  // The cast is unchecked: it relies on the markup above holding exactly one List named "list".
  auto* list = static_cast<CListUI*>(manager.FindControl(L"list"));
  const double buildStart = NowMs();
  // Rows are only added here; their layout and painting happen at the first UpdateWindow, so
  // adding and first paint are timed apart.
  for (int i = 0; i < rows; ++i) {
    auto* row = new CListTextElementUI();
    row->SetFixedHeight(22);
    row->SetText(0, L"file " + std::to_wstring(i) + L".dat");
    // Gives sizes that vary from row to row; row 3000 gives 3000 * 37 = 111000, and 111000 %
    // 100000 = 11000, so "11000 KB".
    row->SetText(1, std::to_wstring(i * 37 % 100000) + L" KB");
    row->SetText(2, L"C:\\Program Files\\Varnholt\\data\\" + std::to_wstring(i));
    list->AddChild(row);
  }
  const double added = NowMs();
  ::UpdateWindow(hwnd);
  // Pending messages are handled, then the whole client area is invalidated and painted, so the
  // first page timed below does not carry the first layout.
  Pump();
  ::InvalidateRect(hwnd, nullptr, FALSE);
  ::UpdateWindow(hwnd);
  const double laidOut = NowMs();

  double total = 0, worst = 0;
  int done = 0;
  std::vector<double> times;
  bool down = true;
  // Scrolls down page by page until the position stops changing, then up, then down again; pages
  // counts every attempt, including the ones at an end.
  for (int p = 0; p < pages; ++p) {
    const SIZE before = list->GetScrollPos();
    const double start = NowMs();
    if (down) {
      list->PageDown();
    } else {
      list->PageUp();
    }
    ::UpdateWindow(hwnd);
    const double spent = NowMs() - start;
    // An unchanged vertical position means the page hit an end and nothing moved. Its time is
    // dropped and the direction flips, so done can end up smaller than pages.
    if (list->GetScrollPos().cy == before.cy) {
      down = !down;  // an end of the list: turn round
      continue;
    }
    total += spent;
    worst = std::max(worst, spent);
    times.push_back(spent);
    ++done;
    // Messages queued by the scroll are handled outside the timed span, so they do not fall into
    // the next page's time.
    Pump();
  }
  std::printf("rows %d: adding %.1f ms, first layout and paint %.1f ms\n", rows, added - buildStart,
              laidOut - added);
  std::sort(times.begin(), times.end());
  // Takes the element at the 95 percent index of the sorted times; with 180 pages it is index 180
  // * 95 / 100 = 171.
  const double p95 = times.empty() ? 0.0 : times[times.size() * 95 / 100];
  std::printf(
      "%d pages scrolled and painted: mean %.2f ms, 95th percentile %.2f ms, slowest %.2f ms\n",
      done, done > 0 ? total / done : 0.0, p95, worst);
  const int holdMs = argc > 3 ? std::atoi(argv[3]) : 0;
  // The signed difference keeps the wait correct when GetTickCount wraps around. With holdMs 0 the
  // loop body never runs.
  for (const DWORD end = ::GetTickCount() + static_cast<DWORD>(holdMs);
       static_cast<LONG>(end - ::GetTickCount()) > 0;) {
    Pump();
    ::Sleep(10);
  }
  ::DestroyWindow(hwnd);
  return 0;
}
