// A window check of the rich edit that runs on both triplets (the i686 tree has no GoogleTest):
// the text services and the text host call each other in the member calling convention on
// 32-bit x86, so a mismatch shows here as a crash, a shifted argument (a wrong scroll range) or
// lost text. Builds one window with a rich edit, sets and reads text, types through window
// messages and lets the text services drive the skinned scroll bar. Needs an X display.
// Prints one line per failed case and the closing line "N passed, N failed"; exit code 1 on
// failure.
#include <windows.h>

#include <richedit.h>

#include <cstdio>
#include <string>

#include "allcontrols.h"
#include "dialogbuilder.h"
#include "paintmanager.h"
#include "richeditui.h"
#include "txtwinhost.h"
#include "uiscrollbar.h"
#include "uitesthelpers.h"

namespace {

int passed = 0;
int failed = 0;

void Check(bool ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what);
  }
}

struct Counter : SkinUI::INotifyUI {
  virtual ~Counter() = default;
  void Notify(SkinUI::NotifyMsg& msg) override {
    if (msg.type == L"textchanged") ++changes;
  }
  int changes = 0;
};

}  // namespace

int main() {
  SkinUI::RegisterAllControls();
  {
    SkinUI::CPaintManagerUI manager;
    uitest::HostWindow host(manager, 300, 120);
    const HWND hwnd = host.hwnd();
    SkinUI::CDialogBuilder builder;
    SkinUI::CControlUI* root = builder.BuildLayout(
        L"<Window><VerticalLayout><RichEdit name=\"edit\" vscrollbar=\"true\" "
        L"bkcolor=\"#FFFFFFFF\" maxchar=\"100000\"/></VerticalLayout></Window>",
        {}, nullptr, &manager);
    Check(root != nullptr, "layout built");
    if (root == nullptr) return 1;
    manager.AttachRootControl(root);
    Counter counter;
    manager.AddNotifier(&counter);
    uitest::PumpMessages(100);
    auto* edit = static_cast<SkinUI::CRichEditUI*>(manager.FindControl(L"edit"));
    Check(edit != nullptr && edit->GetTxtHost() != nullptr, "text services created");
    if (edit == nullptr || edit->GetTxtHost() == nullptr) {
      std::printf("%d passed, %d failed\n", passed, failed);
      return 1;
    }

    edit->SetText(L"smoke 冒烟测试");
    Check(edit->GetText() == L"smoke 冒烟测试", "set text read back");

    edit->SetFocus();
    ::SendMessageW(hwnd, WM_KEYDOWN, VK_END, 1);
    for (wchar_t ch : std::wstring(L"!?")) ::SendMessageW(hwnd, WM_CHAR, ch, 1);
    uitest::PumpMessages(50);
    Check(edit->GetText() == L"smoke 冒烟测试!?", "typed characters arrive");
    Check(counter.changes > 0, "textchanged sent");
    const SIZE caret = edit->GetTxtHost()->GetCaretSize();
    Check(caret.cx > 0 && caret.cx < 10 && caret.cy > 5 && caret.cy < 100,
          "caret size from TxCreateCaret");
    std::printf("caret %ld x %ld\n", static_cast<long>(caret.cx), static_cast<long>(caret.cy));

    std::wstring lines;
    for (int i = 0; i < 200; ++i) lines += L"line " + std::to_wstring(i) + L"\r";
    edit->SetText(lines);
    uitest::PumpMessages(100);
    SkinUI::IScrollBarUI* bar = edit->GetVerticalScrollBar();
    Check(bar != nullptr && bar->GetControl()->IsVisible(), "scroll bar shown for a long text");
    if (bar != nullptr) {
      const int range = bar->GetScrollRange();
      // 200 lines of a dozen pixels or more, less a page of about 120 pixels.
      Check(range > 1500 && range < 20000, "scroll range from TxSetScrollRange");
      edit->SetScrollPos(SIZE{0, range / 2});
      uitest::PumpMessages(50);
      LRESULT first = 0;
      edit->TxSendMessage(EM_GETFIRSTVISIBLELINE, 0, 0, &first);
      Check(first > 50 && first < 150, "thumb position reaches the text services");
      std::printf("range %d, first visible line %ld\n", range, static_cast<long>(first));
    }
    manager.RemoveNotifier(&counter);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
