// Button: press, drag out and release, clicks and right clicks with the bound tab page,
// keyboard activation, and the state strip cut into frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

#include "basiccontrols.h"
#include "bmpfixture.h"
#include "button.h"
#include "dialogbuilder.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "tablayout.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Each test gets a fresh 200x100 window. It holds a 40-pixel button bound to page 1 of the "tabs"
// layout, and every notification the manager sends is recorded for counting.
class ButtonWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The static local runs the registration lambda only once per process, so later SetUp calls do
    // not register the render engine and controls again.
    static const bool done = [] {
      RegisterRenderEngine();
      RegisterBasicControls();
      return true;
    }();
    (void)done;
    // The tab layout gets two plain Control pages, so the bound index 1 names a real page for the
    // click test to reach.
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"200,100\"><VerticalLayout>"
        L"<Button name=\"b\" height=\"40\" text=\"OK\" bindtabindex=\"1\" bindtablayoutname=\"tabs\"/>"
        L"<TabLayout name=\"tabs\"><Control/><Control/></TabLayout>"
        L"</VerticalLayout></Window>");
    manager_.AddNotifier(&notifier_);
    // The tests treat y 10 as on the 40-pixel button and y 80 as below it in the rest of the
    // window.
    root_->SetPos(RECT{0, 0, 200, 100});
    button_ = static_cast<CButtonUI*>(manager_.FindControl(L"b"));
    tabs_ = static_cast<CTabLayoutUI*>(manager_.FindControl(L"tabs"));
  }
  // Events go straight to the button's HandleEvent and skip the manager's hit testing and capture,
  // so the button alone decides whether each point is inside it.
  void Send(UiEventType type, POINT point, uint16_t key = 0) {
    UiEvent event;
    event.type = type;
    event.point = point;
    event.key = key;
    button_->HandleEvent(event);
  }
  CPaintManagerUI manager_;
  // manager_ is declared first, so it is already built when the host takes it. The false argument
  // leaves this host hidden, since these events never pass through the window.
  uitest::HostWindow host_{manager_, 200, 100, false};
  uitest::RecordingNotifier notifier_;
  CControlUI* root_ = nullptr;
  CButtonUI* button_ = nullptr;
  CTabLayoutUI* tabs_ = nullptr;
};

// The pushed bit tracks the pointer while the press lasts: it is cleared on leaving the button and
// set again on coming back. A release outside still reports buttonup, but no click.
TEST_F(ButtonWindow, ReleasingOutsideSendsNoClickAndMovingBackPushesAgain) {
  ASSERT_NE(button_, nullptr);
  EXPECT_EQ(button_->GetTextStyle(), 0x25u);
  Send(UiEventType::ButtonDown, POINT{10, 10});
  EXPECT_EQ(button_->GetButtonState() & 0x50u, 0x50u);
  Send(UiEventType::MouseMove, POINT{10, 80});
  EXPECT_EQ(button_->GetButtonState() & CButtonUI::kPushed, 0u);
  Send(UiEventType::MouseMove, POINT{10, 10});
  EXPECT_NE(button_->GetButtonState() & CButtonUI::kPushed, 0u);
  Send(UiEventType::MouseMove, POINT{10, 80});
  Send(UiEventType::ButtonUp, POINT{10, 80});
  EXPECT_EQ(button_->GetButtonState() & 0x50u, 0u);
  EXPECT_EQ(notifier_.Count(L"buttondown"), 1);
  EXPECT_EQ(notifier_.Count(L"buttonup"), 1);
  EXPECT_EQ(notifier_.Count(L"click"), 0);
  // A release without capture is ignored.
  Send(UiEventType::ButtonUp, POINT{10, 10});
  // The first release ended the capture, so this second ButtonUp is dropped and the buttonup count
  // stays at 1.
  EXPECT_EQ(notifier_.Count(L"buttonup"), 1);
}

// Each case resets the tabs to page 0, so reaching page 1 proves that this case's click switched
// it. The counts grow across cases, but each notification type is sent only in its own case.
TEST_F(ButtonWindow, ClicksAndRightClicksSelectTheBoundTabPage) {
  ASSERT_NE(tabs_, nullptr);
  struct Case {
    UiEventType down, up;
    const wchar_t* notification;
  } cases[] = {
      {UiEventType::ButtonDown, UiEventType::ButtonUp, L"click"},
      {UiEventType::RButtonDown, UiEventType::RButtonUp, L"rclick"},
  };
  for (const Case& c : cases) {
    tabs_->SelectItem(0, false);
    Send(c.down, POINT{10, 10});
    // The release is two pixels from the press and still inside the button, so it completes a
    // click.
    Send(c.up, POINT{12, 12});
    EXPECT_EQ(notifier_.Count(c.notification), 1);
    EXPECT_EQ(tabs_->GetCurSel(), 1);
  }
}

// Space and Return each count as one click, and 'A' adds none, which gives 2. With KeyboardActive
// off, Space adds nothing.
TEST_F(ButtonWindow, KeyboardActivationFollowsKeyboardActive) {
  Send(UiEventType::KeyDown, POINT{}, VK_SPACE);
  Send(UiEventType::KeyDown, POINT{}, VK_RETURN);
  Send(UiEventType::KeyDown, POINT{}, 'A');
  EXPECT_EQ(notifier_.Count(L"click"), 2);
  button_->SetAttribute(L"KeyboardActive", L"false");
  Send(UiEventType::KeyDown, POINT{}, VK_SPACE);
  EXPECT_EQ(notifier_.Count(L"click"), 2);
}

// After a hover and a press, disabling must leave nothing but the disabled bit. The later press is
// ignored, so buttondown stays at 1 from the first press.
TEST_F(ButtonWindow, DisablingClearsHotAndPushed) {
  Send(UiEventType::MouseEnter, POINT{10, 10});
  Send(UiEventType::ButtonDown, POINT{10, 10});
  button_->SetEnabled(false);
  EXPECT_EQ(button_->GetButtonState(), static_cast<UINT>(CButtonUI::kDisabled));
  Send(UiEventType::ButtonDown, POINT{10, 10});
  EXPECT_EQ(notifier_.Count(L"buttondown"), 1);
}

}  // namespace

namespace {

// Real window messages: the manager routes the mouse to the button, which captures and clicks.
TEST(ButtonRealWindow, MouseMessagesPushAndClick) {
  RegisterRenderEngine();
  RegisterBasicControls();
  CPaintManagerUI manager;
  // This host is shown (true), so real window messages travel through the manager's routing and
  // mouse capture to the button.
  uitest::HostWindow host(manager, 200, 100, true);
  uitest::RecordingNotifier notifier;
  CControlUI* root = layouttest::BuildAndAttach(
      manager, L"<Window size=\"200,100\"><VerticalLayout>"
               L"<Button name=\"b\" height=\"40\" text=\"OK\"/><Control/></VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  manager.AddNotifier(&notifier);
  root->SetPos(RECT{0, 0, 200, 100});
  auto* button = static_cast<CButtonUI*>(manager.FindControl(L"b"));
  ASSERT_NE(button, nullptr);
  uitest::PumpMessages(100);

  ::SendMessageW(host.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(20, 20));
  ::SendMessageW(host.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  // SendMessageW runs the handler before it returns, so the pushed bit can be checked without
  // pumping.
  EXPECT_NE(button->GetButtonState() & CButtonUI::kPushed, 0u);
  ::SendMessageW(host.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(22, 22));
  uitest::PumpMessages(100);
  EXPECT_EQ(button->GetButtonState() & (CButtonUI::kPushed | CButtonUI::kCaptured), 0u);
  EXPECT_EQ(notifier.Count(L"click"), 1);

  // Pressed on the button, released below it: no click.
  ::SendMessageW(host.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20));
  ::SendMessageW(host.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 80));
  ::SendMessageW(host.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(20, 80));
  uitest::PumpMessages(100);
  // The second press, drag and release add a buttonup, for 2 in all. They add no click, because
  // (20,80) lies below the 40-pixel button.
  EXPECT_EQ(notifier.Count(L"click"), 1);
  EXPECT_EQ(notifier.Count(L"buttonup"), 2);
}

// The strip is written with four solid colours. statecount decides how many equal frames it is cut
// into and so which colour each state shows.
TEST_F(ButtonWindow, StateStripShowsOneFramePerState) {
  const std::wstring path = bmpfixture::WriteFramesBmp(L"button_strip_test.bmp", 10, 10,
                                                       {0xFF0000, 0x00FF00, 0x0000FF, 0x808080});
  struct Case {
    int count;
    DWORD normal, hot, pushed, disabled;
  } cases[] = {
      {4, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080},
      // Two frames of 20 px: frame 1 starts with the third colour, and pushed looks hot.
      {2, 0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000},
  };
  // Each case clears the text and the separate disabled, hot and pushed images, so only the strip
  // paints the button. It also re-enables the button that the previous case left disabled.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    button_->SetAttribute(L"text", L"");
    button_->SetEnabled(true);
    button_->SetDisabledImage(L"");
    button_->SetHotImage(L"");
    button_->SetPushedImage(L"");
    button_->SetAttribute(L"statecount", std::to_wstring(c.count));
    button_->SetStateImage(path);
    // sample renders the top 200x40 area, which is the button, into a bitmap and reads the pixel
    // at (5,20), near the left edge of the drawn frame.
    auto sample = [&] {
      UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager_, RECT{0, 0, 200, 40}, nullptr, 0));
      UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
      SelectObjectGuard select(dc.get(), bitmap.get());
      const COLORREF p = ::GetPixel(dc.get(), 5, 20);
      // GetPixel returns red in the low byte, so the channels are repacked as 0xRRGGBB to match
      // the case colours.
      return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
    };
    EXPECT_EQ(sample(), c.normal);
    Send(UiEventType::MouseEnter, POINT{10, 10});
    EXPECT_EQ(sample(), c.hot);
    Send(UiEventType::ButtonDown, POINT{10, 10});
    EXPECT_EQ(sample(), c.pushed);
    // The release far outside the button gives no click. The leave then clears hot, so only the
    // disabled state decides the last frame.
    Send(UiEventType::ButtonUp, POINT{300, 300});
    Send(UiEventType::MouseLeave, POINT{300, 300});
    button_->SetEnabled(false);
    EXPECT_EQ(sample(), c.disabled);
  }
  ::DeleteFileW(path.c_str());
}

}  // namespace
