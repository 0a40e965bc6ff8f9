// Text control: links reported by tagged text, the hand cursor flag, hover and "link" clicks.
#include <gtest/gtest.h>

#include "basiccontrols.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "textui.h"
#include "uitesthelpers.h"
#include "uniquehandle.h"

using namespace SkinUI;

namespace {

// Each test gets a manager hosting a 400 x 100 window, with a text control as its root and a
// notifier recording notifications.
class TextWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The function-local static runs the registration only once per process, however many tests
    // set up.
    static const bool done = [] {
      RegisterRenderEngine();
      RegisterBasicControls();
      return true;
    }();
    (void)done;
    text_ = new CTextUI;
    manager_.AttachRootControl(text_);
    manager_.AddNotifier(&notifier_);
  }
  void Paint() {
    // Renders the whole window to a bitmap. The tests read link counts, rectangles and flags only
    // after such a render.
    UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager_, RECT{0, 0, 400, 100}, nullptr, 0));
    ASSERT_TRUE(bitmap);
  }
  // Builds count tagged links separated by spaces, e.g. 2 gives "<a t0>L0</a> <a t1>L1</a> ".
  static std::wstring Links(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += L"<a t" + std::to_wstring(i) + L">L" + std::to_wstring(i) + L"</a> ";
    return text;
  }
  static POINT Centre(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }
  void Send(UiEventType type, POINT point) {
    UiEvent event;
    event.type = type;
    event.point = point;
    text_->HandleEvent(event);
  }
  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 400, 100, false};
  uitest::RecordingNotifier notifier_;
  CTextUI* text_ = nullptr;
};

// Without "showhtml" the tags are not taken as links, so no link is reported and the control flags
// stay 0.
TEST_F(TextWindow, DefaultsAndPlainTextHasNoLinks) {
  EXPECT_EQ(text_->GetTextStyle(), 0x10u);
  EXPECT_EQ(text_->GetClass(), L"TextUI");
  EXPECT_EQ(text_->GetInterface(L"Text"), text_);
  text_->SetText(Links(3));
  text_->SetPos(RECT{0, 0, 400, 100});
  Paint();
  EXPECT_EQ(text_->GetLinkCount(), 0);
  EXPECT_EQ(text_->GetControlFlags(), 0u);
}

// Ten tagged links yield eight. With links present the control flags become 2. A button-up at a
// link's centre sends one "link" with its index, and one at the bottom-right corner, on no link,
// sends none. Hover follows the pointer from link to link and is -1 after the mouse leaves.
TEST_F(TextWindow, TaggedTextReportsAtMostEightLinksAndClicksNotifyTheirIndex) {
  text_->SetAttribute(L"showhtml", L"true");
  text_->SetText(Links(10));
  text_->SetPos(RECT{0, 0, 400, 100});
  Paint();
  ASSERT_EQ(text_->GetLinkCount(), 8);
  EXPECT_EQ(text_->GetControlFlags(), 2u);
  EXPECT_EQ(text_->GetLinkTarget(2).View(), L"t2");

  Send(UiEventType::ButtonUp, Centre(text_->GetLinkRect(2)));
  ASSERT_EQ(notifier_.Count(L"link"), 1);
  EXPECT_EQ(notifier_.log.back().wParam, 2u);
  Send(UiEventType::ButtonUp, POINT{399, 99});
  EXPECT_EQ(notifier_.Count(L"link"), 1);

  Send(UiEventType::MouseMove, Centre(text_->GetLinkRect(0)));
  EXPECT_EQ(text_->GetHoveredLink(), 0);
  Send(UiEventType::MouseMove, Centre(text_->GetLinkRect(1)));
  EXPECT_EQ(text_->GetHoveredLink(), 1);
  Send(UiEventType::MouseLeave, POINT{});
  EXPECT_EQ(text_->GetHoveredLink(), -1);

  text_->SetText(L"");
  Paint();
  EXPECT_EQ(text_->GetLinkCount(), 0);
}

}  // namespace
