// Horizontal and vertical layouts: positions of children for given sizes, paddings, limits,
// stretching and fixed children, float and hidden children, alignment, DPI scaling, scroll bar
// room and the separator drag. Trees come from layout XML through the real builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "horizontallayout.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "verticallayout.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

struct LayoutCase {
  const char* name;
  std::wstring body;  // the layout element
  RECT area;          // given to the root's SetPos
  std::vector<Rect> children;
};

void RunCases(const std::vector<LayoutCase>& cases, int dpi = 96) {
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    if (dpi != 96) manager.GetDpiScaler()->SetScaleFromDpi(dpi);
    auto* root = static_cast<CContainerUI*>(
        layouttest::BuildAndAttach(manager, L"<Window>" + c.body + L"</Window>")
            ->GetInterface(L"Container"));
    ASSERT_NE(root, nullptr);
    root->SetPos(c.area, false);
    ASSERT_EQ(root->GetChildCount(), static_cast<int>(c.children.size()));
    for (size_t i = 0; i < c.children.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Of(root->GetChildAt(static_cast<int>(i))->GetPos()), c.children[i]);
    }
  }
}

UiEvent MouseEvent(UiEventType type, int x, int y) {
  UiEvent e;
  e.type = type;
  e.point = POINT{x, y};
  return e;
}

}  // namespace

TEST(HorizontalLayout, PlacesChildrenLeftToRight) {
  RunCases({
      {"three stretch children share 101: the remainder goes to the last",
       L"<HorizontalLayout><Control/><Control/><Control/></HorizontalLayout>",
       {0, 0, 101, 20},
       {{0, 0, 33, 20}, {33, 0, 66, 20}, {66, 0, 101, 20}}},
      {"with ExpandBalance the first stretch children get one pixel more",
       L"<HorizontalLayout "
       L"ExpandBalance=\"true\"><Control/><Control/><Control/></HorizontalLayout>",
       {0, 0, 101, 20},
       {{0, 0, 34, 20}, {34, 0, 68, 20}, {68, 0, 101, 20}}},
      {"inset, child padding and a padded stretch child between fixed ones",
       L"<HorizontalLayout inset=\"10,2,10,2\" childpadding=\"5\"><Control width=\"30\"/>"
       L"<Control padding=\"4,1,6,1\"/><Control width=\"20\"/></HorizontalLayout>",
       {0, 0, 200, 30},
       {{10, 2, 40, 28}, {49, 3, 159, 27}, {170, 2, 190, 28}}},
      {"more fixed width than room: stretch children get their minimum",
       L"<HorizontalLayout><Control width=\"120\"/><Control minwidth=\"10\"/>"
       L"<Control minwidth=\"15\"/></HorizontalLayout>",
       {0, 0, 100, 20},
       {{0, 0, 120, 20}, {120, 0, 130, 20}, {130, 0, 145, 20}}},
      {"a stretch child held by its maximum leaves its share empty",
       L"<HorizontalLayout><Control maxwidth=\"40\"/><Control maxwidth=\"50\"/>"
       L"<Control width=\"10\"/></HorizontalLayout>",
       {0, 0, 210, 20},
       {{0, 0, 40, 20}, {40, 0, 90, 20}, {90, 0, 100, 20}}},
      {"fixed height children aligned by childvalign vcenter",
       L"<HorizontalLayout childvalign=\"vcenter\"><Control width=\"10\" height=\"10\"/>"
       L"<Control height=\"30\"/></HorizontalLayout>",
       {0, 0, 100, 30},
       {{0, 10, 10, 20}, {10, 0, 100, 30}}},
      {"childvalign bottom keeps the bottom padding",
       L"<HorizontalLayout childvalign=\"bottom\"><Control height=\"10\" padding=\"0,0,0,2\"/>"
       L"</HorizontalLayout>",
       {0, 0, 100, 30},
       {{0, 18, 100, 28}}},
      {"minimum and maximum height clamp a child without a height",
       L"<HorizontalLayout><Control width=\"10\" maxheight=\"12\"/>"
       L"<Control width=\"10\" minheight=\"50\"/></HorizontalLayout>",
       {0, 0, 100, 30},
       {{0, 0, 10, 12}, {10, 0, 20, 50}}},
      {"floating and hidden children take no room",
       L"<HorizontalLayout><Control/><Control float=\"true\" pos=\"5,5,15,15\"/>"
       L"<Control visible=\"false\" width=\"30\"/><Control/></HorizontalLayout>",
       {0, 0, 100, 20},
       {{0, 0, 50, 20}, {5, 5, 15, 15}, {0, 0, 0, 0}, {50, 0, 100, 20}}},
  });
}

TEST(HorizontalLayout, ScalesFixedSizesAndPaddingsWithTheWindowDpi) {
  // 144 DPI is 150 %: width 40 -> 60, padding 2 -> 3, child padding stays as authored.
  RunCases({{"150 %",
             L"<HorizontalLayout childpadding=\"4\"><Control width=\"40\" padding=\"2,0,2,0\"/>"
             L"<Control/></HorizontalLayout>",
             {0, 0, 200, 20},
             {{3, 0, 63, 20}, {70, 0, 200, 20}}}},
           144);
}

TEST(HorizontalLayout, AutoCalcWidthSumsTheChildrensFixedWidths) {
  CPaintManagerUI manager;
  auto* row = static_cast<CHorizontalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><HorizontalLayout autocalcwidth=\"true\" height=\"7\"><Control width=\"10\"/>"
      L"<Control width=\"20\" visible=\"false\"/><Control/>"
      L"<Control width=\"99\" float=\"true\"/></HorizontalLayout></Window>"));
  const SIZE size = row->EstimateSize(SIZE{500, 500});
  EXPECT_EQ(size.cx, 30);  // hidden children count, floating ones do not
  EXPECT_EQ(size.cy, 7);
}

TEST(VerticalLayout, PlacesChildrenTopToBottom) {
  RunCases({
      {"three stretch children share 101",
       L"<VerticalLayout><Control/><Control/><Control/></VerticalLayout>",
       {0, 0, 20, 101},
       {{0, 0, 20, 33}, {0, 33, 20, 66}, {0, 66, 20, 101}}},
      {"the second childpadding number separates rows; paddings and inset apply",
       L"<VerticalLayout inset=\"1,2,3,4\" childpadding=\"9,6\"><Control height=\"10\"/>"
       L"<Control padding=\"5,1,5,1\"/><Control height=\"10\"/></VerticalLayout>",
       {0, 0, 100, 100},
       {{1, 2, 97, 12}, {6, 19, 92, 79}, {1, 86, 97, 96}}},
      {"childalign center and right with a fixed width",
       L"<VerticalLayout childalign=\"center\"><Control width=\"40\" height=\"10\"/>"
       L"</VerticalLayout>",
       {0, 0, 100, 100},
       {{30, 0, 70, 10}}},
      {"childalign right keeps the right padding",
       L"<VerticalLayout childalign=\"right\"><Control width=\"40\" height=\"10\" "
       L"padding=\"0,0,3,0\"/></VerticalLayout>",
       {0, 0, 100, 100},
       {{57, 0, 97, 10}}},
      {"a child's floatalign center beats the container's left; center with vcenter is left",
       L"<VerticalLayout><Control width=\"40\" height=\"10\" floatalign=\"center\"/>"
       L"<Control width=\"40\" height=\"10\" floatalign=\"center,vcenter\"/></VerticalLayout>",
       {0, 0, 100, 100},
       {{30, 0, 70, 10}, {0, 10, 40, 20}}},
      {"maximum height holds a stretch child; the last stretch child takes the rest",
       L"<VerticalLayout><Control maxheight=\"20\"/><Control/><Control height=\"10\"/>"
       L"</VerticalLayout>",
       {0, 0, 50, 100},
       {{0, 0, 50, 20}, {0, 20, 50, 90}, {0, 90, 50, 100}}},
  });
}

TEST(BoxLayouts, ScrollBarsTakeRoomAndScrollTheChildren) {
  CPaintManagerUI manager;
  auto* column = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><VerticalLayout vscrollbar=\"true\"><Control height=\"50\"/>"
      L"<Control height=\"50\"/><Control height=\"50\"/></VerticalLayout></Window>"));
  column->SetPos(RECT{0, 0, 100, 100}, false);
  IScrollBarUI* bar = column->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->GetControl()->IsVisible());
  EXPECT_EQ(bar->GetScrollRange(), 50);
  EXPECT_EQ(Of(bar->GetControl()->GetPos()), (Rect{84, 0, 100, 100}));
  EXPECT_EQ(Of(column->GetChildAt(2)->GetPos()), (Rect{0, 100, 84, 150}));

  column->SetScrollPos(SIZE{0, 30});
  EXPECT_EQ(bar->GetScrollPos(), 30);
  EXPECT_EQ(Of(column->GetChildAt(0)->GetPos()), (Rect{0, -30, 84, 20}));
  // A new layout pass keeps the scrolled offset.
  column->SetPos(RECT{0, 0, 100, 100}, false);
  EXPECT_EQ(Of(column->GetChildAt(2)->GetPos()), (Rect{0, 70, 84, 120}));

  // With dynamically shown bars the children keep the full width under the bar.
  column->SetAttribute(L"scrollbardynamicshow", L"true");
  column->SetPos(RECT{0, 0, 100, 100}, false);
  EXPECT_EQ(column->GetChildAt(0)->GetPos().right, 100);

  // Content that fits hides the bar again and resets its position.
  column->SetAttribute(L"scrollbardynamicshow", L"false");
  column->SetPos(RECT{0, 0, 100, 200}, false);
  EXPECT_FALSE(bar->GetControl()->IsVisible());
  EXPECT_EQ(Of(column->GetChildAt(0)->GetPos()), (Rect{0, 0, 100, 50}));

  // The horizontal layout's width overflow shows its horizontal bar.
  CPaintManagerUI rowManager;
  auto* row = static_cast<CHorizontalLayoutUI*>(layouttest::BuildAndAttach(
      rowManager,
      L"<Window><HorizontalLayout hscrollbar=\"true\"><Control width=\"80\"/>"
      L"<Control width=\"80\"/></HorizontalLayout></Window>"));
  row->SetPos(RECT{0, 0, 100, 50}, false);
  ASSERT_NE(row->GetHorizontalScrollBar(), nullptr);
  EXPECT_EQ(row->GetHorizontalScrollBar()->GetScrollRange(), 60);
  EXPECT_EQ(Of(row->GetChildAt(1)->GetPos()), (Rect{80, 0, 160, 34}));
}

TEST(BoxLayouts, NoVisibleChildrenAskForNoScrollRoom) {
  CPaintManagerUI manager;
  auto* column = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><VerticalLayout vscrollbar=\"true\" childpadding=\"5\">"
      L"<Control visible=\"false\" height=\"500\"/></VerticalLayout></Window>"));
  column->SetPos(RECT{0, 0, 100, 100}, false);
  EXPECT_FALSE(column->GetVerticalScrollBar()->GetControl()->IsVisible());
}

TEST(HorizontalLayout, SeparatorDragResizesWithinTheLimits) {
  CPaintManagerUI manager;
  auto* root = static_cast<CHorizontalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><HorizontalLayout><HorizontalLayout name=\"pane\" width=\"100\" "
      L"sepwidth=\"4\" minwidth=\"60\" maxwidth=\"150\"/><Control/>"
      L"</HorizontalLayout></Window>"));
  root->SetPos(RECT{0, 0, 300, 50}, false);
  auto* pane = static_cast<CHorizontalLayoutUI*>(root->GetChildAt(0));
  EXPECT_EQ(Of(pane->GetThumbRect(false)), (Rect{96, 0, 100, 50}));
  EXPECT_TRUE(pane->IsDynamic(POINT{97, 10}));
  EXPECT_EQ(pane->GetControlFlags(), static_cast<UINT>(kControlFlagSetCursor));

  UiEvent down = MouseEvent(UiEventType::ButtonDown, 98, 10);
  pane->HandleEvent(down);
  UiEvent move = MouseEvent(UiEventType::MouseMove, 110, 10);
  pane->HandleEvent(move);
  EXPECT_EQ(pane->GetFixedWidth(), 112);
  EXPECT_EQ(pane->GetPos().right, 100);  // not immediate: the layout waits for the release
  EXPECT_EQ(Of(pane->GetThumbRect(true)), (Rect{108, 0, 112, 50}));
  UiEvent left = MouseEvent(UiEventType::MouseMove, 0, 10);
  pane->HandleEvent(left);
  EXPECT_EQ(pane->GetFixedWidth(), 60);  // stopped exactly at the minimum
  UiEvent further = MouseEvent(UiEventType::MouseMove, -5, 10);
  pane->HandleEvent(further);
  EXPECT_EQ(pane->GetFixedWidth(), 60);
  UiEvent up = MouseEvent(UiEventType::ButtonUp, -5, 10);
  pane->HandleEvent(up);
  EXPECT_EQ(pane->GetPos().right, 60);
  root->SetPos(RECT{0, 0, 300, 50}, false);
  EXPECT_EQ(Of(root->GetChildAt(1)->GetPos()), (Rect{60, 0, 300, 50}));

  // A negative width puts the grip on the left edge, and the drag moves that edge.
  pane->SetAttribute(L"sepwidth", L"-4");
  pane->SetAttribute(L"sepimm", L"true");
  EXPECT_EQ(Of(pane->GetThumbRect(false)), (Rect{0, 0, 4, 50}));
  UiEvent down2 = MouseEvent(UiEventType::ButtonDown, 1, 10);
  pane->HandleEvent(down2);
  UiEvent move2 = MouseEvent(UiEventType::MouseMove, -19, 10);
  pane->HandleEvent(move2);
  EXPECT_EQ(Of(pane->GetPos()), (Rect{-20, 0, 60, 50}));  // immediate mode moves at once
  EXPECT_EQ(pane->GetFixedWidth(), 80);
}

TEST(VerticalLayout, SeparatorDragAwayFromTheLayoutCountsAGripBeyondTheEdge) {
  struct DragCase {
    const char* what;
    const wchar_t* separator;
    int press;                // y of the button down, inside the grip
    std::vector<int> moves;   // y of each pointer move, one pixel apart
    int height;               // fixed height after the moves
  };
  const std::vector<DragCase> cases = {
      {"grip at the bottom: moving down counts from 6 pixels below the edge", L"6", 47,
       {48, 49, 50, 51, 52, 53, 54, 55, 56, 57}, 52},
      {"grip at the bottom: moving up counts at once", L"6", 47, {46, 45, 44, 43}, 46},
      {"grip at the top: moving up counts from 6 pixels above the edge", L"-6", 3,
       {2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -8}, 53},
      {"grip at the top: moving down counts at once", L"-6", 3, {4, 5, 6}, 47},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.what);
    CPaintManagerUI manager;
    auto* root = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(
        manager, L"<Window><VerticalLayout><VerticalLayout height=\"50\"/><Control/>"
                 L"</VerticalLayout></Window>"));
    auto* pane = static_cast<CVerticalLayoutUI*>(root->GetChildAt(0));
    pane->SetAttribute(L"sepheight", c.separator);
    root->SetPos(RECT{0, 0, 100, 200}, false);
    UiEvent down = MouseEvent(UiEventType::ButtonDown, 50, c.press);
    pane->HandleEvent(down);
    for (int y : c.moves) {
      UiEvent move = MouseEvent(UiEventType::MouseMove, 50, y);
      pane->HandleEvent(move);
    }
    EXPECT_EQ(pane->GetFixedHeight(), c.height);
    UiEvent up = MouseEvent(UiEventType::ButtonUp, 50, c.moves.back());
    pane->HandleEvent(up);
    EXPECT_EQ(pane->GetPos().bottom - pane->GetPos().top, c.height);
  }
}

TEST(VerticalLayout, GripIsClampedToTheLayout) {
  CPaintManagerUI manager;
  auto* root = static_cast<CVerticalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><VerticalLayout><VerticalLayout height=\"50\" sepheight=\"6\"/>"
      L"<Control/></VerticalLayout></Window>"));
  root->SetPos(RECT{0, 0, 100, 200}, false);
  auto* pane = static_cast<CVerticalLayoutUI*>(root->GetChildAt(0));
  EXPECT_EQ(Of(pane->GetThumbRect(false)), (Rect{0, 44, 100, 50}));
  // A grip higher than the layout is clamped to it.
  pane->SetAttribute(L"sepheight", L"6");
  pane->SetPos(RECT{0, 0, 100, 4}, false);
  EXPECT_EQ(Of(pane->GetThumbRect(false)), (Rect{0, 0, 100, 4}));
  pane->SetAttribute(L"sepheight", L"-6");
  EXPECT_EQ(Of(pane->GetThumbRect(false)), (Rect{0, 0, 100, 4}));
}

// The two layouts share one position pass and one separator drag; these are the rules in which
// they differ, so that neither layout takes on the other's.
TEST(BoxLayouts, EachAxisKeepsItsOwnRules) {
  RunCases({
      {"the horizontal layout aligns by its own childvalign, not a child's floatalign",
       L"<HorizontalLayout><Control width=\"10\" height=\"10\" floatalign=\"bottom\"/>"
       L"</HorizontalLayout>",
       {0, 0, 100, 50},
       {{0, 0, 10, 10}}},
      {"the vertical layout aligns a child by its floatalign before the container's",
       L"<VerticalLayout childalign=\"center\"><Control width=\"10\" height=\"10\" "
       L"floatalign=\"right\"/></VerticalLayout>",
       {0, 0, 100, 50},
       {{90, 0, 100, 10}}},
      {"the horizontal layout leaves room for its bars even when they show dynamically",
       L"<HorizontalLayout vscrollbar=\"true\" scrollbardynamicshow=\"true\">"
       L"<Control height=\"80\"/></HorizontalLayout>",
       {0, 0, 100, 50},
       {{0, 0, 84, 50}}},
  });

  // The horizontal grip may reach beyond a narrow layout; the vertical one is clamped to it.
  CPaintManagerUI manager;
  auto* root = static_cast<CHorizontalLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><HorizontalLayout><HorizontalLayout width=\"4\" sepwidth=\"6\"/>"
      L"<VerticalLayout height=\"4\" sepheight=\"6\"/></HorizontalLayout></Window>"));
  root->SetPos(RECT{0, 0, 100, 4}, false);
  auto* row = static_cast<CHorizontalLayoutUI*>(root->GetChildAt(0));
  auto* column = static_cast<CVerticalLayoutUI*>(root->GetChildAt(1));
  EXPECT_EQ(Of(row->GetThumbRect(false)), (Rect{-2, 0, 4, 4}));
  EXPECT_EQ(Of(column->GetThumbRect(false)), (Rect{4, 0, 100, 4}));
  row->SetAttribute(L"sepwidth", L"-6");
  EXPECT_EQ(Of(row->GetThumbRect(false)), (Rect{0, 0, 6, 4}));
}

// A visible bar's range counts as room on both axes of the vertical layout but only across the
// horizontal one: the range a longer content left behind lengthens the vertical layout's stretch
// child, while the horizontal layout shares only what it shows. A bar asked for in the layout is
// visible from the start with no range; each pass leaves the range for the next.
TEST(BoxLayouts, ScrollRangesCountAsRoomByTheAxisRules) {
  struct Case {
    const char* name;
    std::wstring body;
    const wchar_t* shrink;  // then given to the first child, or null
    Rect second;            // the second child after the last pass
  };
  const std::vector<Case> cases = {
      {"horizontal: the horizontal range left behind widens no stretch child",
       L"<HorizontalLayout hscrollbar=\"true\"><Control width=\"150\"/><Control/>"
       L"</HorizontalLayout>",
       L"width", {50, 0, 100, 100}},
      {"vertical: the vertical range left behind lengthens the stretch child",
       L"<VerticalLayout vscrollbar=\"true\"><Control height=\"150\"/><Control/>"
       L"</VerticalLayout>",
       L"height", {0, 50, 84, 150}},
      {"horizontal: the vertical range counts across",
       L"<HorizontalLayout vscrollbar=\"true\"><Control width=\"10\" height=\"150\"/>"
       L"<Control width=\"10\"/></HorizontalLayout>",
       nullptr, {10, 0, 20, 150}},
      {"vertical: the horizontal range counts across",
       L"<VerticalLayout hscrollbar=\"true\"><Control height=\"10\" width=\"150\"/>"
       L"<Control height=\"10\"/></VerticalLayout>",
       nullptr, {0, 10, 150, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    auto* root = static_cast<CContainerUI*>(
        layouttest::BuildAndAttach(manager, L"<Window>" + c.body + L"</Window>")
            ->GetInterface(L"Container"));
    ASSERT_NE(root, nullptr);
    // The first pass leaves the range its content needs; the second lays out with it.
    const RECT area{0, 0, 100, 100};
    root->SetPos(area, false);
    if (c.shrink != nullptr) root->GetChildAt(0)->SetAttribute(c.shrink, L"50");
    root->SetPos(area, false);
    EXPECT_EQ(Of(root->GetChildAt(1)->GetPos()), c.second);
  }
}

namespace {

// A child that changes its parent's child padding when it is placed.
class PaddingChanger : public CControlUI {
 public:
  void SetPos(RECT rc, bool needInvalidate) override {
    CControlUI::SetPos(rc, needInvalidate);
    static_cast<CContainerUI*>(GetParent())->SetChildPadding(20, 20);
  }
};

}  // namespace

// The horizontal layout reads the first "childpadding" number once per pass; the vertical one
// reads the second at each use, so a change made while its children are placed shows at once.
TEST(BoxLayouts, EachAxisReadsItsOwnChildPadding) {
  RunCases({
      {"the horizontal layout separates by the first number",
       L"<HorizontalLayout childpadding=\"9,6\"><Control width=\"10\"/><Control width=\"10\"/>"
       L"</HorizontalLayout>",
       {0, 0, 100, 20},
       {{0, 0, 10, 20}, {19, 0, 29, 20}}},
      {"the vertical layout separates by the second number",
       L"<VerticalLayout childpadding=\"9,6\"><Control height=\"10\"/><Control height=\"10\"/>"
       L"</VerticalLayout>",
       {0, 0, 20, 100},
       {{0, 0, 20, 10}, {0, 16, 20, 26}}},
  });

  struct Case {
    const char* name;
    bool vertical;
    Rect third;
  } cases[] = {
      {"horizontal: the padding read before placing holds for the pass", false, {30, 0, 40, 10}},
      {"vertical: the new padding applies from the next use", true, {0, 45, 10, 55}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    CContainerUI* layout = c.vertical ? static_cast<CContainerUI*>(new CVerticalLayoutUI)
                                      : static_cast<CContainerUI*>(new CHorizontalLayoutUI);
    layout->SetChildPadding(5, 5);
    CControlUI* children[] = {new CControlUI, new PaddingChanger, new CControlUI};
    for (CControlUI* child : children) {
      child->SetFixedWidth(10);
      child->SetFixedHeight(10);
      layout->AddChild(child);
    }
    manager.AttachRootControl(layout);
    layout->SetPos(RECT{0, 0, 100, 100}, false);
    const Rect second = c.vertical ? Rect{0, 15, 10, 25} : Rect{15, 0, 25, 10};
    EXPECT_EQ(Of(children[1]->GetPos()), second);
    EXPECT_EQ(Of(children[2]->GetPos()), c.third);
  }
}

// Over its grip each layout asks for the sizing cursor of its own axis.
TEST(BoxLayouts, TheGripShowsTheSizingCursorOfItsAxis) {
  struct Case {
    const wchar_t* body;
    POINT inGrip;
    LPCWSTR cursor;
  } cases[] = {
      {L"<HorizontalLayout sepwidth=\"4\"/>", {98, 10}, IDC_SIZEWE},
      {L"<VerticalLayout sepheight=\"4\"/>", {10, 98}, IDC_SIZENS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.body)));
    CPaintManagerUI manager;
    CControlUI* layout =
        layouttest::BuildAndAttach(manager, std::wstring(L"<Window>") + c.body + L"</Window>");
    ASSERT_NE(layout, nullptr);
    layout->SetPos(RECT{0, 0, 100, 100}, false);
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
    UiEvent outside = MouseEvent(UiEventType::CursorRequest, 50, 50);
    layout->HandleEvent(outside);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, IDC_ARROW));
    UiEvent over = MouseEvent(UiEventType::CursorRequest, c.inGrip.x, c.inGrip.y);
    layout->HandleEvent(over);
    EXPECT_EQ(::GetCursor(), ::LoadCursorW(nullptr, c.cursor));
  }
}

// Moving away from the layout, the horizontal grip counts from its inner side: the edge follows
// the pointer from the first pixel. (A threshold a grip's width beyond the edge, as the vertical
// layout has, would ignore these moves.)
TEST(HorizontalLayout, SeparatorDragAwayCountsFromTheGripsInnerSide) {
  struct Case {
    const char* name;
    const wchar_t* separator;
    int press, move;
    Rect pane;  // after the release
  } cases[] = {
      {"grip on the right: one step right inside the grip", L"4", 97, 99, {0, 0, 102, 50}},
      {"grip on the left: one step left inside the grip", L"-4", 2, 1, {-1, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    auto* root = static_cast<CHorizontalLayoutUI*>(layouttest::BuildAndAttach(
        manager, L"<Window><HorizontalLayout><HorizontalLayout width=\"100\"/><Control/>"
                 L"</HorizontalLayout></Window>"));
    auto* pane = static_cast<CHorizontalLayoutUI*>(root->GetChildAt(0));
    pane->SetAttribute(L"sepwidth", c.separator);
    root->SetPos(RECT{0, 0, 300, 50}, false);
    UiEvent down = MouseEvent(UiEventType::ButtonDown, c.press, 10);
    pane->HandleEvent(down);
    UiEvent move = MouseEvent(UiEventType::MouseMove, c.move, 10);
    pane->HandleEvent(move);
    UiEvent up = MouseEvent(UiEventType::ButtonUp, c.move, 10);
    pane->HandleEvent(up);
    EXPECT_EQ(Of(pane->GetPos()), c.pane);
    EXPECT_EQ(pane->GetFixedWidth(), c.pane.right - c.pane.left);
  }
}

// "ExpandBalance" is the horizontal layout's alone: the vertical one gives the whole remainder to
// its last stretch child whatever the attribute says.
TEST(VerticalLayout, HasNoExpandBalance) {
  RunCases({{"ExpandBalance on a vertical layout",
             L"<VerticalLayout ExpandBalance=\"true\"><Control/><Control/><Control/>"
             L"</VerticalLayout>",
             {0, 0, 20, 101},
             {{0, 0, 20, 33}, {0, 33, 20, 66}, {0, 66, 20, 101}}}});
}
