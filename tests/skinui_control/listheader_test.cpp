// The two kinds of column header item at a window scale of 150 %: the plain list's item measures
// its separator zone and its drag in DPI pixels and keeps the dragged width in authored units,
// and it draws its separator image at a destination given for that scale; the extended list's
// item measures the zone in plain pixels, stores the dragged width as it is, and gives its
// separator image a plain destination, which the scale then enlarges.
#include <gtest/gtest.h>

#include <string>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "layouttestutil.h"
#include "listex.h"
#include "listheader.h"
#include "paintmanager.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

void Send(CControlUI* item, UiEventType type, int x) {
  UiEvent event;
  event.type = type;
  event.point = POINT{x, 10};
  item->HandleEvent(event);
}

// Presses at `press`, moves to `to` and releases there, then lays the header out again.
void Drag(CControlUI* header, CControlUI* item, int press, int to) {
  Send(item, UiEventType::ButtonDown, press);
  Send(item, UiEventType::MouseMove, to);
  Send(item, UiEventType::ButtonUp, to);
  header->SetPos(RECT{0, 0, 600, 45}, false);
}

TEST(HeaderItemsAtOneHundredFiftyPercent, ZonesAndDragsFollowEachItemsUnits) {
  RegisterAllControls();
  CPaintManagerUI manager;
  manager.GetDpiScaler()->SetScaleFromDpi(144);
  CControlUI* header = layouttest::BuildAndAttach(
      manager,
      L"<Window><ListHeader height=\"30\">"
      L"<ListContainerHeaderItem name=\"e\" width=\"100\"/>"
      L"<ListHeaderItem name=\"p\" width=\"80\"/>"
      L"<ListHeaderItem/></ListHeader></Window>");
  ASSERT_NE(header, nullptr);
  header->SetPos(RECT{0, 0, 600, 45}, false);
  auto* extended = static_cast<CListContainerHeaderItemUI*>(manager.FindControl(L"e"));
  auto* plain = static_cast<CListHeaderItemUI*>(manager.FindControl(L"p"));
  ASSERT_EQ(Of(extended->GetPos()), (Rect{0, 0, 150, 45}));
  ASSERT_EQ(Of(plain->GetPos()), (Rect{150, 0, 270, 45}));

  // "sepwidth" 4: six DPI pixels for the plain item, four pixels for the extended one; each hit
  // zone reaches 4 pixels further in.
  EXPECT_EQ(Of(plain->GetSeparatorZone()), (Rect{264, 0, 270, 45}));
  EXPECT_EQ(Of(plain->GetSeparatorHitZone()), (Rect{260, 0, 270, 45}));
  EXPECT_EQ(Of(extended->GetSeparatorZone()), (Rect{146, 0, 150, 45}));
  EXPECT_EQ(Of(extended->GetSeparatorHitZone()), (Rect{142, 0, 150, 45}));

  // The plain item dragged to 150 screen pixels wide stores 100 and so shows 150 wide.
  Drag(header, plain, 267, 300);
  EXPECT_EQ(Of(plain->GetPos()), (Rect{150, 0, 300, 45}));

  // The extended item grows by the pointer's 30 pixels into a stored 180, which the scale shows
  // as 270.
  Drag(header, extended, 148, 178);
  EXPECT_EQ(Of(extended->GetPos()), (Rect{0, 0, 270, 45}));
}

TEST(HeaderItemsAtOneHundredFiftyPercent, SeparatorImageDestinations) {
  RegisterAllControls();
  const std::wstring red = advtest::WriteSolidBmp(L"header_sep.bmp", 4, 30, 0xFF0000);
  advtest::Window window(
      400, 60,
      L"<Window><ListHeader height=\"30\" bkcolor=\"#FFFFFFFF\">"
      L"<ListHeaderItem name=\"p\" width=\"60\" sepwidth=\"-4\" sepimage=\"" + red + L"\"/>"
      L"<ListContainerHeaderItem name=\"e\" width=\"60\" sepwidth=\"-4\" sepimage=\"" + red +
      L"\"/><ListHeaderItem/></ListHeader></Window>");
  window.manager().SetDpi(144);
  window.root()->SetPos(RECT{0, 0, 400, 45});
  ASSERT_EQ(window.Find<CControlUI>(L"p")->GetPos().left, 0);
  ASSERT_EQ(window.Find<CControlUI>(L"e")->GetPos().left, 90);
  const RECT area{0, 0, 400, 45};
  struct Case {
    const char* what;
    int x;
    DWORD colour;
  } cases[] = {
      // The plain item's zone is 6 DPI pixels, drawn as given for 150 %.
      {"plain item inside its zone", 5, 0xFF0000},
      {"plain item beyond its zone", 7, 0xFFFFFF},
      // The extended item's zone is 4 pixels, a plain destination the scale makes 6.
      {"extended item inside its scaled zone", 95, 0xFF0000},
      {"extended item beyond its scaled zone", 97, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(advtest::PaintedPixel(window.manager(), area, c.x, 10), c.colour) << c.what;
  }
  ::DeleteFileW(red.c_str());
}

}  // namespace
