// Window objects whose window dies while it is being opened: the combo's popup, a menu window (top
// level and sub-menu) and the edit's native window, each ended by a hook in one of the messages
// its opening sends after the window exists. Everything runs under the freed-memory trap, so any
// read of the window object after it was freed ends the program; afterwards no window is left
// counted as open and the next opening works.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "combo.h"
#include "edit.h"
#include "freedmemorytrap.h"
#include "menu.h"

using namespace SkinUI;

namespace {

// Ends the newest window of one class when a chosen message is sent on this thread: to that
// window itself, or (`toVictim` false) to any window. Fires once.
class EndWindowOnMessage {
 public:
  EndWindowOnMessage(const wchar_t* victimClass, UINT trigger, bool toVictim) {
    victimClass_ = victimClass;
    trigger_ = trigger;
    toVictim_ = toVictim;
    victim_ = nullptr;
    fired_ = false;
    hook_ = ::SetWindowsHookExW(WH_CALLWNDPROC, &Proc, nullptr, ::GetCurrentThreadId());
  }
  ~EndWindowOnMessage() { ::UnhookWindowsHookEx(hook_); }
  EndWindowOnMessage(const EndWindowOnMessage&) = delete;
  EndWindowOnMessage& operator=(const EndWindowOnMessage&) = delete;

  bool Installed() const { return hook_ != nullptr; }
  static bool Fired() { return fired_; }

 private:
  static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && !fired_) {
      if (sent->message == WM_CREATE) {
        wchar_t name[64] = {};
        ::GetClassNameW(sent->hwnd, name, 63);
        if (victimClass_ == name) victim_ = sent->hwnd;
      } else if (sent->message == trigger_ && victim_ != nullptr &&
                 (!toVictim_ || sent->hwnd == victim_)) {
        fired_ = true;
        ::DestroyWindow(victim_);
      }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }

  HHOOK hook_ = nullptr;
  static inline std::wstring victimClass_;
  static inline UINT trigger_ = 0;
  static inline bool toVictim_ = false;
  static inline HWND victim_ = nullptr;
  static inline bool fired_ = false;
};

void RegisterControls() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

struct Case {
  const char* name;
  UINT trigger;
  bool toVictim;
};

// Runs `open` under the freed-memory trap with the hook armed for the newest `victimClass` window;
// true when the hook ended it.
bool OpenUnderTrap(const wchar_t* victimClass, const Case& c, const std::function<void()>& open) {
  advtest::FreedMemoryTrap trap;
  EndWindowOnMessage hook(victimClass, c.trigger, c.toVictim);
  if (!hook.Installed()) return false;
  open();
  return EndWindowOnMessage::Fired();
}

// The popup ends in ShowWindow's own send, or while the main window is told to keep its caption;
// the combo then reads the object's window handle.
TEST(WindowOpening, AComboPopupEndingWhileItOpensIsNotUsedAfterwards) {
  RegisterControls();
  const Case cases[] = {
      {"WM_SHOWWINDOW", WM_SHOWWINDOW, true},
      {"WM_NCACTIVATE to the main window", WM_NCACTIVATE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    advtest::Window window(
        300, 200,
        L"<Window size=\"300,200\"><VerticalLayout><Combo name=\"c\" height=\"24\">"
        L"<ListLabelElement text=\"one\"/><ListLabelElement text=\"two\"/></Combo>"
        L"<Control/></VerticalLayout></Window>",
        true);
    auto* combo = window.Find<CComboUI>(L"c");
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(OpenUnderTrap(L"ComboWnd", c, [combo] { EXPECT_FALSE(combo->Activate()); }));
    EXPECT_EQ(combo->GetDropWindow(), nullptr);
    // The items came back to the combo, and it opens again.
    EXPECT_EQ(combo->GetChildAt(0)->GetManager(), &window.manager());
    ASSERT_TRUE(combo->Activate());
    ASSERT_NE(combo->GetDropWindow(), nullptr);
    ::DestroyWindow(combo->GetDropWindow()->GetHWND());
    uitest::PumpMessages(10);
  }
}

// The edit's native window ends in the first setting sent after its creation, or in the last.
TEST(WindowOpening, AnEditWindowEndingWhileItIsSetUpIsNotUsedAfterwards) {
  RegisterControls();
  const Case cases[] = {
      {"WM_SETFONT", WM_SETFONT, true},
      {"EM_SETSEL", EM_SETSEL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    advtest::Window window(300, 100,
                           L"<Window size=\"300,100\"><VerticalLayout>"
                           L"<Edit name=\"e\" height=\"30\" text=\"abc\"/><Button name=\"b\"/>"
                           L"</VerticalLayout></Window>",
                           true);
    auto* edit = window.Find<CEditUI>(L"e");
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(OpenUnderTrap(L"EditWnd", c, [edit] { edit->SetFocus(); }));
    EXPECT_EQ(edit->GetNativeWindow(), nullptr);
    window.Find<CControlUI>(L"b")->SetFocus();
    edit->SetFocus();
    EXPECT_NE(edit->GetNativeWindow(), nullptr);
    window.Find<CControlUI>(L"b")->SetFocus();
    uitest::PumpMessages(10);
  }
}

const wchar_t kMenu[] =
    L"<Window><Menu name=\"m\" bkcolor=\"#FFFFFFFF\">"
    L"<MenuElement name=\"open\" text=\"Open\"/>"
    L"<MenuElement name=\"more\" text=\"More\"><MenuElement name=\"sub\" text=\"Sub\"/>"
    L"</MenuElement></Menu></Window>";

int OpenMenuCount() {
  int count = 0;
  MenuObserverImpl& observer = GetSharedMenuObserver();
  for (int i = 0; i < observer.GetReceiverCount(); ++i) {
    if (dynamic_cast<CMenuWnd*>(observer.GetReceiver(i)) != nullptr) ++count;
  }
  return count;
}

void CloseMenus() {
  GetSharedMenuObserver().Broadcast(kMenuCloseAll, nullptr);
  for (int i = 0; i < 40 && OpenMenuCount() > 0; ++i) uitest::PumpMessages(25);
}

const Case kMenuCases[] = {
    {"1030 to the parent", kMenuCreatedMessage, false},
    {"1028 to the top-level window", kMenuOpenedMessage, false},
};

// A top-level menu ended in one of the messages Open sends: Open stops, and the object is left
// to its caller with no window.
TEST(WindowOpening, AMenuEndedWhileItOpensLeavesItsObjectToTheCaller) {
  RegisterControls();
  for (const Case& c : kMenuCases) {
    SCOPED_TRACE(c.name);
    advtest::Window host(300, 200, L"<Window size=\"300,200\"><Control/></Window>");
    EXPECT_TRUE(OpenUnderTrap(L"DuiMenuWnd", c, [&host] {
      auto* menu = new CMenuWnd();
      menu->Open(host.hwnd(), nullptr, kMenu, POINT{100, 100}, &host.manager());
      EXPECT_EQ(menu->GetHWND(), nullptr);
      EXPECT_EQ(OpenMenuCount(), 0);
      delete menu;
    }));
    auto* menu = new CMenuWnd();
    menu->Open(host.hwnd(), nullptr, kMenu, POINT{100, 100}, &host.manager());
    EXPECT_NE(menu->GetHWND(), nullptr);
    CloseMenus();
  }
}

// A sub-menu ended in one of the messages its opening sends: the row keeps no sub-menu window
// and opens it again on the next hover. The hover is handed to the row directly: a fault inside
// a window procedure may be swallowed by the system instead of ending the program.
TEST(WindowOpening, ASubMenuEndedWhileItOpensLeavesTheRowWithoutOne) {
  RegisterControls();
  for (const Case& c : kMenuCases) {
    SCOPED_TRACE(c.name);
    advtest::Window host(300, 200, L"<Window size=\"300,200\"><Control/></Window>");
    auto* top = new CMenuWnd();
    top->Open(host.hwnd(), nullptr, kMenu, POINT{100, 100}, &host.manager());
    ASSERT_NE(top->GetHWND(), nullptr);
    uitest::PumpMessages(30);
    auto* more = static_cast<CMenuElementUI*>(top->GetManager().FindControl(L"more"));
    ASSERT_NE(more, nullptr);
    const RECT rc = more->GetPos();
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    EXPECT_TRUE(OpenUnderTrap(L"DuiMenuWnd", c, [more] {
      UiEvent enter;
      enter.type = UiEventType::MouseEnter;
      more->HandleEvent(enter);
    }));
    EXPECT_EQ(more->GetSubMenuWindow(), nullptr);
    EXPECT_EQ(OpenMenuCount(), 1);
    // Away and back: the sub-menu opens.
    const RECT first = top->GetManager().FindControl(L"open")->GetPos();
    ::SendMessageW(top->GetHWND(), WM_MOUSEMOVE, 0, MAKELPARAM(first.left + 5, first.top + 5));
    ::SendMessageW(top->GetHWND(), WM_MOUSEMOVE, 0, at);
    uitest::PumpMessages(30);
    EXPECT_NE(more->GetSubMenuWindow(), nullptr);
    EXPECT_EQ(OpenMenuCount(), 2);
    CloseMenus();
  }
}

}  // namespace
