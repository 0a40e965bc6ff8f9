// Option and check box: groups switching through real mouse messages, the check box's
// notifications and auto-check, group membership across manager changes and destruction,
// selected images cut from a strip and probed by pixels, tooltips and size estimation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

#include "allcontrols.h"
#include "bmpfixture.h"
#include "dialogbuilder.h"
#include "layouttestutil.h"
#include "option.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "tablayout.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Runs RegisterAllControls once per process through a function-local static whose initializer the
// language runs only on the first call; later calls only read the flag.
void Register() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

// A window of options in one row: a and b in group "g" (a selected), c ungrouped, d a check box.
class OptionWindow : public testing::Test {
 protected:
  // The order matters. The pointer is moved away first, controls are registered before the markup
  // is parsed, and the notifier is added only after the tree is built and attached, so the log
  // holds only what the test itself triggers.
  void SetUp() override {
    // The real pointer waits beside the host: left over an option by an earlier test on this
    // display, it would make that option hot, and a test reading its pixels would see the hot frame.
    RECT frame{};
    ::GetWindowRect(host_.hwnd(), &frame);
    ::SetCursorPos(frame.right + 40, frame.bottom + 40);
    Register();
    // The tab layout has width 0, so the four 100-pixel controls split the 400-pixel row: a at x
    // 0–99, b 100–199, c 200–299, d 300–399. That is why Click(150, 50) lands on b, 250 on c and
    // 350 on d. b is bound to page 1 of "tabs".
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"400,100\"><HorizontalLayout>"
        L"<Option name=\"a\" width=\"100\" group=\"g\" selected=\"true\" text=\"A\"/>"
        L"<Option name=\"b\" width=\"100\" group=\"g\" text=\"B\" bindtabindex=\"1\" "
        L"bindtablayoutname=\"tabs\"/>"
        L"<Option name=\"c\" width=\"100\" text=\"C\"/>"
        L"<CheckBox name=\"d\" width=\"100\" text=\"D\"/>"
        L"<TabLayout name=\"tabs\" width=\"0\"><Control/><Control/></TabLayout>"
        L"</HorizontalLayout></Window>");
    ASSERT_NE(root_, nullptr);
    manager_.AddNotifier(&notifier_);
    // Lays the row out at fixed bounds, then pumps so work posted during layout has run before any
    // test reads state or pixels.
    root_->SetPos(RECT{0, 0, 400, 100});
    uitest::PumpMessages(50);
    // The casts are unchecked; the assertion below only rules out a missing name, so the markup
    // must keep these controls' types.
    a_ = static_cast<COptionUI*>(manager_.FindControl(L"a"));
    b_ = static_cast<COptionUI*>(manager_.FindControl(L"b"));
    c_ = static_cast<COptionUI*>(manager_.FindControl(L"c"));
    d_ = static_cast<CCheckBoxUI*>(manager_.FindControl(L"d"));
    ASSERT_TRUE(a_ && b_ && c_ && d_);
  }
  // A real click at a client point of the host window.
  void Click(int x, int y) {
    ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    ::SendMessageW(host_.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    ::SendMessageW(host_.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    // The three messages are sent synchronously; pumping afterwards lets any posted follow-up run
    // before the test looks at the log. The move comes first so the control is hot when the button
    // goes down.
    uitest::PumpMessages(20);
  }
  // The notifications of interest, as "sender:type" (with ":w<wParam>" for selectchanged).
  std::vector<std::wstring> Seen() const {
    // Filters the recorded log to click, selectchanged and checkclick, in arrival order. For
    // example, a check box being checked yields "d:selectchanged:w1".
    std::vector<std::wstring> out;
    for (const uitest::Recorded& r : notifier_.log) {
      if (r.type != L"click" && r.type != L"selectchanged" && r.type != L"checkclick") continue;
      std::wstring entry = r.sender->GetName().Str() + L":" + r.type;
      if (r.type == L"selectchanged") entry += L":w" + std::to_wstring(r.wParam);
      out.push_back(entry);
    }
    return out;
  }

  // Members are built in declaration order and destroyed in reverse, so manager_ exists before
  // host_ takes it and outlives it.
  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 400, 100, true};
  uitest::RecordingNotifier notifier_;
  CControlUI* root_ = nullptr;
  COptionUI* a_ = nullptr;
  COptionUI* b_ = nullptr;
  COptionUI* c_ = nullptr;
  CCheckBoxUI* d_ = nullptr;
};

using Names = std::vector<std::wstring>;

TEST_F(OptionWindow, ClickingAGroupMemberDeselectsTheOtherAndSelectsTheBoundPage) {
  EXPECT_TRUE(a_->IsSelected());
  EXPECT_EQ(a_->GetButtonState() & COptionUI::kSelected, COptionUI::kSelected);
  CStdPtrArray* group = manager_.GetOptionGroup(L"g");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetSize(), 2);

  // (150, 50) is inside b. The expected order is b's click first, then a losing selection, then b
  // gaining it; both selectchanged carry wParam 0 for options.
  Click(150, 50);
  EXPECT_EQ(Seen(), (Names{L"b:click", L"a:selectchanged:w0", L"b:selectchanged:w0"}));
  EXPECT_FALSE(a_->IsSelected());
  EXPECT_TRUE(b_->IsSelected());
  EXPECT_EQ(a_->GetButtonState() & COptionUI::kSelected, 0u);
  auto* tabs = static_cast<CTabLayoutUI*>(manager_.FindControl(L"tabs"));
  // b's bindtabindex="1" makes selecting it switch the bound tab layout to page 1.
  EXPECT_EQ(tabs->GetCurSel(), 1);

  // Clicking the selected member again only clicks.
  notifier_.log.clear();
  Click(150, 50);
  EXPECT_EQ(Seen(), (Names{L"b:click"}));
  EXPECT_TRUE(b_->IsSelected());

  // Keyboard activation takes the same path as the mouse.
  notifier_.log.clear();
  // The key event goes straight to a's HandleEvent without passing through the window, yet it
  // produces the same click-then-group-switch sequence as a mouse click.
  UiEvent key;
  key.type = UiEventType::KeyDown;
  key.key = VK_SPACE;
  a_->HandleEvent(key);
  EXPECT_TRUE(a_->IsSelected());
  EXPECT_FALSE(b_->IsSelected());
  EXPECT_EQ(Seen(), (Names{L"a:click", L"b:selectchanged:w0", L"a:selectchanged:w0"}));
}

// Two clicks on the ungrouped option c (x 250), then two on check box d (x 350). Each pair
// selects, then deselects, leaving both unselected after an even number of clicks.
TEST_F(OptionWindow, UngroupedOptionAndCheckBoxToggleOnEveryClick) {
  Click(250, 50);
  Click(250, 50);
  Click(350, 50);
  Click(350, 50);
  // Only the check box reports wParam 1 when it becomes checked and 0 when unchecked; the option c
  // reports 0 both times.
  EXPECT_EQ(Seen(), (Names{L"c:click", L"c:selectchanged:w0", L"c:click", L"c:selectchanged:w0",
                           L"d:click", L"d:selectchanged:w1", L"d:click", L"d:selectchanged:w0"}));
  EXPECT_FALSE(c_->IsSelected());
  EXPECT_FALSE(d_->IsSelected());
}

// With auto-check, selection flips during button-down itself (checked below before the button-up).
// Its notifications come as selectchanged followed by checkclick.
TEST_F(OptionWindow, AutoCheckTogglesOnButtonDownInsideAnEnabledCheckBoxOnly) {
  d_->SetAttribute(L"EnableAutoCheck", L"true");
  ASSERT_TRUE(d_->IsAutoCheck());
  ::SendMessageW(host_.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(350, 50));
  EXPECT_TRUE(d_->IsSelected());
  ::SendMessageW(host_.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(350, 50));
  uitest::PumpMessages(20);
  // The button-down is consumed: no capture, so no click on release.
  EXPECT_EQ(Seen(), (Names{L"d:selectchanged:w1", L"d:checkclick"}));

  // Neither a button-down outside d's bounds nor one inside while d is disabled may toggle it. d
  // keeps the checked state from the first half and nothing is logged.
  notifier_.log.clear();
  UiEvent down;
  down.type = UiEventType::ButtonDown;
  down.point = POINT{10, 10};  // outside the check box
  d_->HandleEvent(down);
  d_->SetEnabled(false);
  down.point = POINT{350, 50};
  d_->HandleEvent(down);
  EXPECT_TRUE(Seen().empty());
  EXPECT_TRUE(d_->IsSelected());
}

// (50, 50) lies in a, which is selected, so a sends one dbclick. b is unselected and the point is
// outside it, so the count stays 1 and the last sender is a.
TEST_F(OptionWindow, DoubleClickOnASelectedOptionSendsDbclick) {
  UiEvent event;
  event.type = UiEventType::DblClick;
  event.point = POINT{50, 50};
  a_->HandleEvent(event);
  b_->HandleEvent(event);  // b is not selected and the point is not in it
  EXPECT_EQ(notifier_.Count(L"dbclick"), 1);
  ASSERT_FALSE(notifier_.log.empty());
  EXPECT_EQ(notifier_.log.back().sender, a_);
}

// The check box joins group "g" and takes the selection from a. When b then selects, d is cleared
// without a selectchanged of its own; only b's appears.
TEST_F(OptionWindow, GroupedCheckBoxIsDeselectedSilently) {
  d_->SetGroup(L"g");
  d_->Selected(true, true);
  EXPECT_FALSE(a_->IsSelected());
  EXPECT_EQ(Seen(), (Names{L"a:selectchanged:w0", L"d:selectchanged:w1"}));
  notifier_.log.clear();
  b_->Selected(true, true);
  EXPECT_FALSE(d_->IsSelected());
  EXPECT_EQ(Seen(), (Names{L"b:selectchanged:w0"}));
}

// The lambda treats a missing group as size 0, so "dropped" and "empty" read the same. g starts
// with a and b, so adding c gives 3. Moving c to h leaves g with 2 and h with 1. An empty name
// removes c from h.
TEST_F(OptionWindow, GroupMembershipFollowsTheNameTheManagerAndTheLifetime) {
  auto size = [&](const wchar_t* name) {
    CStdPtrArray* group = manager_.GetOptionGroup(name);
    return group == nullptr ? 0 : group->GetSize();
  };
  c_->SetGroup(L"g");
  EXPECT_EQ(size(L"g"), 3);
  c_->SetGroup(L"h");
  EXPECT_EQ(size(L"g"), 2);
  EXPECT_EQ(size(L"h"), 1);
  c_->SetGroup(L"");
  EXPECT_EQ(size(L"h"), 0);
  EXPECT_EQ(c_->GetGroup(), L"");

  // An option taken out of the window (its container no longer deletes it) leaves the group, so
  // selecting another member afterwards does not reach a dead control.
  auto* row = static_cast<CContainerUI*>(root_->GetInterface(L"Container"));
  ASSERT_NE(row, nullptr);
  // Auto-destroy is off only around this removal so a_ is not deleted by the container. It is
  // turned back on so the later removal of b_ does delete it.
  row->SetAutoDestroy(false);
  ASSERT_TRUE(row->RemoveChild(a_));
  row->SetAutoDestroy(true);
  // Detaching a from the manager is what takes it out of group g (size 2 → 1), before it is
  // deleted by hand.
  a_->SetManager(nullptr, nullptr, false);
  EXPECT_EQ(size(L"g"), 1);
  delete a_;
  b_->Selected(true, true);
  EXPECT_TRUE(b_->IsSelected());

  // Destroying the last member drops the group.
  ASSERT_TRUE(row->RemoveChild(b_));
  // With auto-destroy on, removing b schedules its deletion. Only after the pump runs it does the
  // group's last member go, and with it the group.
  uitest::PumpMessages(20);  // a delayed deletion runs on the deferred-work message
  EXPECT_EQ(size(L"g"), 0);
}

// The tree is built with no manager, so both selected="true" attributes just set state: both stay
// selected and no selectchanged is sent. Group exclusivity starts only once attached.
TEST(OptionLayout, SelectedBeforeTheManagerSetsTheStateWithoutGroupExclusivity) {
  Register();
  layouttest::EnsureRegistered();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 50, false);
  uitest::RecordingNotifier notifier;
  manager.AddNotifier(&notifier);
  CDialogBuilder builder;
  CControlUI* root = builder.BuildLayout(
      L"<Window><HorizontalLayout>"
      L"<Option name=\"a\" group=\"g\" selected=\"true\"/>"
      L"<Option name=\"b\" group=\"g\" selected=\"true\"/>"
      L"</HorizontalLayout></Window>",
      {}, nullptr, nullptr);
  ASSERT_NE(root, nullptr);
  manager.AttachRootControl(root);
  auto* a = static_cast<COptionUI*>(manager.FindControl(L"a"));
  auto* b = static_cast<COptionUI*>(manager.FindControl(L"b"));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->IsSelected());
  EXPECT_TRUE(b->IsSelected());
  EXPECT_EQ(notifier.Count(L"selectchanged"), 0);
  // Attached, they joined the group: selecting one now deselects the other.
  ASSERT_NE(manager.GetOptionGroup(L"g"), nullptr);
  EXPECT_EQ(manager.GetOptionGroup(L"g")->GetSize(), 2);
  // The second argument is false on both calls, and selecting b still clears a, so exclusivity
  // applies regardless of that flag.
  b->Selected(false, false);
  b->Selected(true, false);
  EXPECT_FALSE(a->IsSelected());
}

}  // namespace

namespace {

// The colour (0xRRGGBB) the window's tree paints at a client point.
DWORD PaintedAt(CPaintManagerUI& manager, int x, int y) {
  // Renders the fixed 400x100 client area into a bitmap and selects it into a memory DC to read
  // one pixel. The guards release in reverse declaration order.
  UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager, RECT{0, 0, 400, 100}, nullptr, 0));
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), bitmap.get());
  const COLORREF p = ::GetPixel(dc.get(), x, y);
  // GetPixel gives 0x00BBGGRR; this repacks it as 0xRRGGBB so expectations read like the fixture
  // colours. For example, red COLORREF 0x0000FF becomes 0xFF0000.
  return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
}

// Four 40x30 frames side by side. selectedstatecount=4 cuts them into sources 0–40, 40–80, 80–120
// and 120–160 for the selected, hot, pushed and disabled states, checked below by the image
// strings and by pixels.
TEST_F(OptionWindow, SelectedStateStripGivesOneFramePerStateByPixels) {
  const std::wstring strip = bmpfixture::WriteFramesBmp(L"option_strip_test.bmp", 40, 30,
                                                        {0xFF0000, 0x00FF00, 0x0000FF, 0x808080});
  const std::wstring normal =
      bmpfixture::WriteFramesBmp(L"option_normal_test.bmp", 10, 10, {0xFFFF00});
  // Text is cleared so glyphs cannot cover the probed pixel (205, 50), which lies inside c (x
  // 200–299).
  c_->SetAttribute(L"text", L"");
  c_->SetAttribute(L"normalimage", normal);
  c_->SetAttribute(L"selectedstatecount", L"4");
  c_->SetAttribute(L"selectedstateimage", strip);
  const int x = 205, y = 50;
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFFFF00u);  // unselected: the normal image
  c_->Selected(true, false);
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFF0000u);
  EXPECT_NE(c_->GetSelectedImage().find(L"source='0,0,40,30'"), std::wstring_view::npos);
  EXPECT_NE(c_->GetSelectedHotImage().find(L"source='40,0,80,30'"), std::wstring_view::npos);
  EXPECT_NE(c_->GetSelectedPushedImage().find(L"source='80,0,120,30'"), std::wstring_view::npos);
  EXPECT_NE(c_->GetSelectedDisabledImage().find(L"source='120,0,160,30'"), std::wstring_view::npos);

  ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  EXPECT_EQ(PaintedAt(manager_, x, y), 0x00FF00u);  // hot
  ::SendMessageW(host_.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  EXPECT_EQ(PaintedAt(manager_, x, y), 0x0000FFu);  // pushed
  ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, 200));
  ::SendMessageW(host_.hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(x, 200));
  ::SendMessageW(host_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(390, 5));
  uitest::PumpMessages(20);
  c_->SetEnabled(false);
  EXPECT_TRUE(c_->IsSelected());
  EXPECT_EQ(PaintedAt(manager_, x, y), 0x808080u);  // disabled
  c_->SetEnabled(true);
  c_->Selected(false, false);
  EXPECT_EQ(PaintedAt(manager_, x, y), 0xFFFF00u);
  ::DeleteFileW(strip.c_str());
  ::DeleteFileW(normal.c_str());
}

TEST_F(OptionWindow, SelectedBackgroundAndForeImageReplaceTheNormalOnesByPixels) {
  const std::wstring fore = bmpfixture::WriteFramesBmp(L"option_fore_test.bmp", 10, 10, {0x00FFFF});
  // bkcolor is ARGB, so #FF102030 paints 0x102030.
  c_->SetAttribute(L"text", L"");
  c_->SetAttribute(L"bkcolor", L"#FF102030");
  c_->SetAttribute(L"selectedbkcolor", L"#FF405060");
  EXPECT_EQ(PaintedAt(manager_, 250, 50), 0x102030u);
  c_->Selected(true, false);
  EXPECT_EQ(PaintedAt(manager_, 250, 50), 0x405060u);
  // dest='0,0,10,10' places the fore image over c's top-left 10x10 corner, x 200–209 and y 0–9.
  // (205, 5) shows it, while (250, 50) keeps the selected background.
  c_->SetAttribute(L"selectedforeimage", std::wstring(L"file='") + fore + L"' dest='0,0,10,10'");
  EXPECT_EQ(PaintedAt(manager_, 205, 5), 0x00FFFFu);
  EXPECT_EQ(PaintedAt(manager_, 250, 50), 0x405060u);
  ::DeleteFileW(fore.c_str());
}

TEST_F(OptionWindow, SelectedTooltipHasLineBreaksAndSurvivesDisabling) {
  c_->SetAttribute(L"tooltip", L"plain");
  // The "<n>" in the attribute comes back as "\r\n". The selected tooltip replaces the plain one
  // only while selected and still applies when disabled.
  c_->SetAttribute(L"selectedtooltip", L"first<n>second");
  EXPECT_EQ(c_->GetToolTip().Str(), L"plain");
  c_->Selected(true, false);
  EXPECT_EQ(c_->GetToolTip().Str(), L"first\r\nsecond");
  c_->SetEnabled(false);
  EXPECT_EQ(c_->GetToolTip().Str(), L"first\r\nsecond");
}

TEST_F(OptionWindow, SelectedFontSizesTheControlInEveryState) {
  // Font 0 is 10 high and font 1 is 30. With width 0 and autocalcwidth, EstimateSize measures the
  // text, so the estimate depends on which font is used.
  manager_.AddFont(0, L"Tahoma", 10, false, false, false);
  manager_.AddFont(1, L"Tahoma", 30, false, false, false);
  c_->SetAttribute(L"width", L"0");
  c_->SetAttribute(L"autocalcwidth", L"true");
  c_->SetAttribute(L"text", L"Wide enough text");
  c_->SetAttribute(L"font", L"0");
  const LONG small = c_->EstimateSize(SIZE{400, 100}).cx;
  c_->SetAttribute(L"selectedfont", L"1");
  // Setting only selectedfont already more than doubles the unselected estimate, and the selected
  // estimate equals it. The width is sized with the selected font in both states, so toggling
  // never changes the layout width.
  const LONG unselected = c_->EstimateSize(SIZE{400, 100}).cx;
  c_->Selected(true, false);
  const LONG selected = c_->EstimateSize(SIZE{400, 100}).cx;
  EXPECT_GT(unselected, small * 2);
  EXPECT_EQ(selected, unselected);
}

}  // namespace
