// Speed of the rich edit over the platform's text services with a long text: setting and reading
// about 1 MB of text, one keystroke at the end of it, a full repaint of the window and a jump of
// the skinned scroll bar to the middle. Needs an X display. Run by hand:
//   wine64 richedit_bench.exe [megabytes] [rounds]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "allcontrols.h"
#include "dialogbuilder.h"
#include "paintmanager.h"
#include "richeditui.h"
#include "uiscrollbar.h"

namespace {

// Milliseconds since an arbitrary origin, from the performance counter; only differences are used.
double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Takes the manager from the window's user data and passes a message to it only when the manager
// is bound to this window; anything else goes to DefWindowProcW.
LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* manager =
      reinterpret_cast<SkinUI::CPaintManagerUI*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (manager != nullptr && manager->GetHwnd() == hwnd) {
    LRESULT result = 0;
    if (manager->HandleMessage(message, wParam, lParam, result)) return result;
  }
  return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const double megabytes = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  SkinUI::RegisterAllControls();
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"RichEditBench";
  ::RegisterClassW(&wc);
  SkinUI::CPaintManagerUI manager;
  // No create parameter is passed. The manager is put into the user data right after creation, so
  // messages sent during creation find no manager and fall through to DefWindowProcW.
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"bench", WS_POPUP | WS_VISIBLE, 0, 0, 600,
                                400, nullptr, nullptr, wc.hInstance, nullptr);
  ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&manager));
  manager.Init(hwnd);
  SkinUI::CDialogBuilder builder;
  SkinUI::CControlUI* root = builder.BuildLayout(
      L"<Window><VerticalLayout><RichEdit name=\"edit\" vscrollbar=\"true\" rich=\"false\" "
      L"bkcolor=\"#FFFFFFFF\" maxchar=\"100000000\"/></VerticalLayout></Window>",
      {}, nullptr, &manager);
  if (root == nullptr) return 1;
  manager.AttachRootControl(root);
  ::UpdateWindow(hwnd);
  auto* edit = static_cast<SkinUI::CRichEditUI*>(manager.FindControl(L"edit"));
  // A null text host means the text services did not come up, so nothing below could be measured.
  if (edit == nullptr || edit->GetTxtHost() == nullptr) {
    std::printf("no text services\n");
    return 1;
  }

  std::wstring text;
  // Adds lines until the text holds at least megabytes * 1,048,576 UTF-16 units. Lines end with a
  // lone carriage return.
  for (int line = 0; text.size() < megabytes * 1024 * 1024; ++line) {
    text += L"line " + std::to_wstring(line) +
            L": the quick brown fox jumps over the lazy dog, 敏捷的棕色狐狸跳过懒狗\r";
  }
  double start = NowMs();
  edit->SetText(text);
  const double setMs = NowMs() - start;
  start = NowMs();
  // The length read back is the baseline both for the report and for counting typed characters.
  const size_t length = edit->GetText().Str().size();
  const double getMs = NowMs() - start;

  edit->SetFocus();
  LRESULT ignored = 0;
  // VK_END goes straight to the text services to put the caret at the end of the text, so every
  // keystroke below is an append.
  edit->TxSendMessage(WM_KEYDOWN, VK_END, 0, &ignored);
  start = NowMs();
  // WM_CHAR goes through the window, so the paint manager's routing to the focused edit is part of
  // the time; the letters cycle a to z, and lParam 1 is a repeat count of one.
  for (int i = 0; i < rounds; ++i) ::SendMessageW(hwnd, WM_CHAR, L'a' + i % 26, 1);
  const double keyMs = (NowMs() - start) / rounds;
  // The growth of the text shows how many of the keystrokes actually reached the edit.
  const size_t typed = edit->GetText().Str().size() - length;

  start = NowMs();
  for (int i = 0; i < rounds; ++i)
    ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  const double paintMs = (NowMs() - start) / rounds;

  SkinUI::IScrollBarUI* bar = edit->GetVerticalScrollBar();
  // Without a scroll bar the range is 0, and every jump below goes to position 0.
  const int range = bar != nullptr ? bar->GetScrollRange() : 0;
  start = NowMs();
  for (int i = 0; i < rounds; ++i) {
    // Alternates between half and a quarter of the range so that each round really moves; a range
    // of 40000 gives 20000, then 10000.
    edit->SetScrollPos(SIZE{0, i % 2 == 0 ? range / 2 : range / 4});
    ::UpdateWindow(hwnd);
  }
  const double scrollMs = (NowMs() - start) / rounds;

  std::printf("text %zu characters (%.2f MB as UTF-16)\n", length,
              static_cast<double>(length) * 2 / (1024 * 1024));
  std::printf("SetText %.1f ms, GetText %.1f ms\n", setMs, getMs);
  std::printf(
      "%zu characters typed; keystroke at the end %.2f ms, full repaint %.2f ms, bar jump with "
      "repaint %.2f ms "
      "(means of %d)\n",
      typed, keyMs, paintMs, scrollMs, rounds);
  ::DestroyWindow(hwnd);
  return 0;
}
