// Scroll bar: geometry of buttons and thumb for given lengths, ranges and positions; value and
// range clamping; orientation; clicks, repeats and thumb drags on a bar alone and on a bar that
// scrolls its container. Events are handed to the bar directly (no window).
#include <gtest/gtest.h>

#include "layouttestutil.h"
#include "paintmanager.h"
#include "scrollbar.h"
#include "uitesthelpers.h"
#include "verticallayout.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

UiEvent Event(UiEventType type, int x = 0, int y = 0, WPARAM wParam = 0) {
  UiEvent e;
  e.type = type;
  e.point = POINT{x, y};
  e.wParam = wParam;
  return e;
}

void Send(CControlUI& control, UiEventType type, int x = 0, int y = 0, WPARAM wParam = 0) {
  UiEvent e = Event(type, x, y, wParam);
  control.HandleEvent(e);
}

}  // namespace

TEST(ScrollBar, GeometryOfButtonsAndThumb) {
  struct Case {
    const char* name;
    const wchar_t* attributes;
    RECT area;
    Rect button1, button2, thumb;
  } const cases[] = {
      {"range 300 on 100 pixels: thumb 100 * 68 / 400 = 17 long",
       L"range=\"300\"",
       {0, 0, 16, 100},
       {0, 0, 16, 16},
       {0, 84, 16, 100},
       {0, 16, 16, 33}},
      {"at the end of the range the thumb touches button 2",
       L"range=\"300\" value=\"300\"",
       {0, 0, 16, 100},
       {0, 0, 16, 16},
       {0, 84, 16, 100},
       {0, 67, 16, 84}},
      {"range 0: the thumb fills the rail",
       L"",
       {0, 0, 16, 100},
       {0, 0, 16, 16},
       {0, 84, 16, 100},
       {0, 16, 16, 84}},
      {"a huge range keeps the thumb at its minimum length",
       L"range=\"10000\" Thumbminsize=\"20\"",
       {0, 0, 16, 100},
       {0, 0, 16, 16},
       {0, 84, 16, 100},
       {0, 16, 16, 36}},
      {"a minimum longer than the rail is held to the rail",
       L"range=\"10000\" Thumbminsize=\"90\"",
       {0, 0, 16, 100},
       {0, 0, 16, 16},
       {0, 84, 16, 100},
       {0, 16, 16, 84}},
      {"20 pixels: 10-pixel buttons and no thumb",
       L"range=\"50\"",
       {0, 0, 16, 20},
       {0, 0, 16, 10},
       {0, 10, 16, 20},
       {0, 0, 0, 0}},
      {"hidden buttons leave the whole length to the thumb",
       L"range=\"100\" showbutton1=\"false\" showbutton2=\"false\"",
       {0, 0, 16, 100},
       {0, 0, 0, 0},
       {0, 100, 0, 100},
       {0, 0, 16, 50}},
      {"horizontal: no minimum beyond the button size",
       L"hor=\"true\" range=\"10000\"",
       {10, 50, 210, 66},
       {10, 50, 26, 66},
       {194, 50, 210, 66},
       {26, 50, 42, 66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScrollBarUI bar;
    bar.ApplyAttributeList(c.attributes);
    bar.SetPos(c.area, false);
    EXPECT_EQ(Of(bar.GetButton1Rect()), c.button1);
    EXPECT_EQ(Of(bar.GetButton2Rect()), c.button2);
    EXPECT_EQ(Of(bar.GetThumbRect()), c.thumb);
  }
}

TEST(ScrollBar, RangeAndValueAreClamped) {
  CScrollBarUI bar;
  bar.SetAttribute(L"range", L"-5");
  EXPECT_EQ(bar.GetScrollRange(), 0);
  bar.SetAttribute(L"range", L"100");
  bar.SetAttribute(L"value", L"150");
  EXPECT_EQ(bar.GetScrollPos(), 100);
  bar.SetScrollPos(-3);
  EXPECT_EQ(bar.GetScrollPos(), 0);
  bar.SetScrollPos(60);
  bar.SetScrollRange(40);  // a smaller range pulls the position in
  EXPECT_EQ(bar.GetScrollPos(), 40);

  // Orientation swaps the fixed size; the other axis is left alone when already set.
  EXPECT_EQ(bar.GetFixedWidth(), 16);
  bar.SetHorizontal(true);
  EXPECT_EQ(bar.GetFixedWidth(), 0);
  EXPECT_EQ(bar.GetFixedHeight(), 16);
  bar.SetHorizontal(false);
  EXPECT_EQ(bar.GetFixedWidth(), 16);
  EXPECT_EQ(bar.GetFixedHeight(), 0);
}

TEST(ScrollBar, ClicksAndRepeatsWithoutOwner) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* bar = new CScrollBarUI;
  bar->ApplyAttributeList(L"range=\"500\" linesize=\"10\"");
  manager.AttachRootControl(bar);
  bar->SetPos(RECT{0, 0, 16, 100}, false);

  // Button 2: one line at once, then nothing until the sixth tick, then a line per tick.
  Send(*bar, UiEventType::ButtonDown, 8, 90);
  EXPECT_EQ(bar->GetScrollPos(), 10);
  EXPECT_EQ(bar->GetButton2State() & 0x10, 0x10u);
  for (int tick = 1; tick <= 5; ++tick)
    Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  EXPECT_EQ(bar->GetScrollPos(), 10);
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  EXPECT_EQ(bar->GetScrollPos(), 30);
  EXPECT_EQ(notes.Count(L"scroll"), 3);
  Send(*bar, UiEventType::ButtonUp, 8, 90);
  EXPECT_EQ(bar->GetButton2State() & 0x10, 0u);
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);  // a late tick scrolls nothing
  EXPECT_EQ(bar->GetScrollPos(), 30);

  // Button 1 goes back a line; the rail after the thumb goes forward a page (the bar's height).
  Send(*bar, UiEventType::ButtonDown, 8, 5);
  Send(*bar, UiEventType::ButtonUp, 8, 5);
  EXPECT_EQ(bar->GetScrollPos(), 20);
  const RECT thumb = bar->GetThumbRect();
  Send(*bar, UiEventType::ButtonDown, 8, thumb.bottom + 2);
  Send(*bar, UiEventType::ButtonUp, 8, thumb.bottom + 2);
  EXPECT_EQ(bar->GetScrollPos(), 120);

  // A disabled bar ignores the button and clears its states.
  bar->SetEnabled(false);
  Send(*bar, UiEventType::ButtonDown, 8, 90);
  EXPECT_EQ(bar->GetScrollPos(), 120);
  EXPECT_EQ(bar->GetButton2State(), 0u);
}

TEST(ScrollBar, ThumbDragMovesTheOwnerByTheDraggedShare) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* column = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><VerticalLayout vscrollbar=\"true\"><Control height=\"400\"/>"
      L"</VerticalLayout></Window>"));
  column->SetPos(RECT{0, 0, 100, 100}, false);
  auto* bar = static_cast<CScrollBarUI*>(column->GetVerticalScrollBar()->GetControl());
  ASSERT_EQ(bar->GetScrollRange(), 300);
  ASSERT_EQ(Of(bar->GetThumbRect()), (Rect{84, 16, 100, 33}));
  EXPECT_EQ(bar->GetOwner(), column);

  Send(*bar, UiEventType::ButtonDown, 90, 20);
  EXPECT_EQ(bar->GetThumbState() & 0x50, 0x50u);
  // 17 pixels of a travel of 100 - 17 - 32 = 51 pixels is a third of the range.
  Send(*bar, UiEventType::MouseMove, 90, 37);
  EXPECT_EQ(bar->GetScrollPos(), 0);  // applied on the next tick
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  EXPECT_EQ(bar->GetScrollPos(), 100);
  EXPECT_EQ(column->GetChildAt(0)->GetPos().top, -100);
  Send(*bar, UiEventType::MouseMove, 90, 500);  // beyond the end: clamped to the range
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  EXPECT_EQ(bar->GetScrollPos(), 300);
  Send(*bar, UiEventType::ButtonUp, 90, 500);
  EXPECT_EQ(bar->GetThumbState() & 0x50, 0u);
  EXPECT_GE(notes.Count(L"scroll"), 3);

  // Arrows of an owned bar scroll the owner by its step size.
  Send(*bar, UiEventType::ButtonDown, 90, 5);
  Send(*bar, UiEventType::ButtonUp, 90, 5);
  EXPECT_EQ(column->GetScrollPos().cy, 300 - column->GetScrollStepSize());
}

TEST(ScrollBar, HotStatesFollowThePointer) {
  CScrollBarUI bar;
  bar.SetAttribute(L"range", L"100");
  bar.SetPos(RECT{0, 0, 16, 100}, false);
  const RECT thumb = bar.GetThumbRect();
  Send(bar, UiEventType::MouseEnter, 8, thumb.top + 1);
  EXPECT_EQ(bar.GetThumbState() & 0x08, 0x08u);
  EXPECT_EQ(bar.GetButton1State() & 0x08, 0x08u);
  Send(bar, UiEventType::MouseMove, 8, thumb.bottom + 5);
  EXPECT_EQ(bar.GetThumbState() & 0x08, 0u);
  Send(bar, UiEventType::MouseLeave, 8, 200);
  EXPECT_EQ(bar.GetButton1State() & 0x08, 0u);
}

TEST(ScrollBar, ScaledBarKeepsThumbUnderThePointer) {
  // At 150 % the 16-pixel buttons are 24 pixels long; dragging the thumb across the whole travel
  // (bar less thumb less both buttons, in device pixels) reaches exactly the end of the range.
  CPaintManagerUI manager;
  manager.GetDpiScaler()->SetScaleFromDpi(144);
  auto* bar = new CScrollBarUI;
  bar->SetAttribute(L"range", L"300");
  manager.AttachRootControl(bar);
  bar->SetPos(RECT{0, 0, 24, 150}, false);
  EXPECT_EQ(Of(bar->GetButton1Rect()), (Rect{0, 0, 24, 24}));
  EXPECT_EQ(Of(bar->GetButton2Rect()), (Rect{0, 126, 24, 150}));
  // 150 * 102 / 450 = 34 pixels long.
  ASSERT_EQ(Of(bar->GetThumbRect()), (Rect{0, 24, 24, 58}));
  Send(*bar, UiEventType::ButtonDown, 10, 30);
  Send(*bar, UiEventType::MouseMove, 10, 30 + 68);
  Send(*bar, UiEventType::Timer, 0, 0, CScrollBarUI::kRepeatTimer);
  EXPECT_EQ(bar->GetScrollPos(), 300);
  EXPECT_EQ(bar->GetThumbRect().bottom, 126);
  Send(*bar, UiEventType::ButtonUp, 10, 98);
}
