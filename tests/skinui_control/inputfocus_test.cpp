// Keyboard focus moving by Tab between the input controls of one layout (an edit, a rich edit
// and an option), with the key handed over as the window's message loop does: to the window that
// has the keyboard focus (the edit's native window while it is open) through the framework's
// pre-translation. Needs an X display.
#include <gtest/gtest.h>

#include <string>

#include "allcontrols.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "richeditui.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Holds Shift down in this thread's keyboard state while alive.
class ShiftHeld {
 public:
  ShiftHeld() { Set(0x80); }
  ~ShiftHeld() { Set(0); }

 private:
  static void Set(BYTE state) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_SHIFT] = state;
    ::SetKeyboardState(keys);
  }
};

class FocusWindow {
 public:
  FocusWindow() : host_(manager_, 300, 200) {
    RegisterAllControls();
    layouttest::BuildAndAttach(
        manager_,
        L"<Window><VerticalLayout><Edit name=\"edit\" height=\"30\"/>"
        L"<RichEdit name=\"rich\" height=\"60\" wanttab=\"false\"/>"
        L"<Option name=\"option\" height=\"30\" text=\"agree\"/></VerticalLayout></Window>");
    uitest::PumpMessages(60);
  }
  CPaintManagerUI& manager() { return manager_; }
  HWND hwnd() const { return host_.hwnd(); }

  // Tab (or Shift+Tab) as the loop hands it over; the focus it lands on is kept as the one to
  // give back should another program's window take the activation before the next key.
  void Tab(bool backwards = false) {
    Refocus();
    HWND target = ::GetFocus();
    if (target == nullptr) target = hwnd();
    MSG msg{target, WM_KEYDOWN, VK_TAB, 1, 0, {}};
    if (backwards) {
      ShiftHeld shift;
      Deliver(msg);
    } else {
      Deliver(msg);
    }
    expected_ = manager_.GetFocus();
  }
  void Focus(CControlUI* control) {
    control->SetFocus();
    expected_ = control;
  }
  void Char(wchar_t ch) {
    Refocus();
    HWND target = ::GetFocus();
    ::SendMessageW(target != nullptr ? target : hwnd(), WM_CHAR, ch, 1);
  }

 private:
  // Sent, not posted: a retrieved message could let another program's window take the focus
  // between the key and its character.
  static void Deliver(MSG& msg) {
    if (CPaintManagerUI::TranslateMessage(&msg)) return;
    ::SendMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    BYTE state[256] = {};
    ::GetKeyboardState(state);
    wchar_t chars[4] = {};
    const UINT key = static_cast<UINT>(msg.wParam);
    const int count = ::ToUnicode(key, ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC), state, chars, 4, 0);
    for (int i = 0; i < count; ++i) ::SendMessageW(msg.hwnd, WM_CHAR, chars[i], 1);
  }
  void Refocus() {
    if (manager_.GetFocus() == nullptr && expected_ != nullptr) {
      ::SetFocus(hwnd());
      expected_->SetFocus();
    }
  }
  CPaintManagerUI manager_;
  uitest::HostWindow host_;
  CControlUI* expected_ = nullptr;
};

}  // namespace

TEST(InputFocus, TabMovesBetweenEditRichEditAndOption) {
  FocusWindow w;
  CControlUI* edit = w.manager().FindControl(L"edit");
  auto* rich = static_cast<CRichEditUI*>(w.manager().FindControl(L"rich"));
  CControlUI* option = w.manager().FindControl(L"option");
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(rich, nullptr);
  ASSERT_NE(option, nullptr);

  w.Focus(edit);
  EXPECT_EQ(w.manager().GetFocus(), edit);
  w.Tab();
  EXPECT_EQ(w.manager().GetFocus(), rich);
  w.Char(L'x');
  EXPECT_EQ(rich->GetText(), L"x") << "the rich edit does not take keys after Tab";
  w.Tab();
  EXPECT_EQ(w.manager().GetFocus(), option);
  w.Tab();
  EXPECT_EQ(w.manager().GetFocus(), edit) << "Tab does not wrap round to the first control";
  w.Tab(true);
  EXPECT_EQ(w.manager().GetFocus(), option);
  w.Tab(true);
  EXPECT_EQ(w.manager().GetFocus(), rich);
  w.Tab(true);
  EXPECT_EQ(w.manager().GetFocus(), edit);

  // A rich edit that wants Tab keeps the focus and types the Tab.
  rich->SetWantTab(true);
  w.Tab();
  EXPECT_EQ(w.manager().GetFocus(), rich);
  w.Tab();
  EXPECT_EQ(w.manager().GetFocus(), rich);
  EXPECT_EQ(rich->GetText(), L"x\t");
}
