// Tile layout: columns from the item size, automatic child padding, fixed columns, the column
// type, the single-column type, key navigation by rows, hit testing and painting the focused
// tile last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layouttestutil.h"
#include "paintmanager.h"
#include "tilelayout.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

// Returns null when the built root is not a tile layout, so callers can assert before use.
CTileLayoutUI* BuildTile(CPaintManagerUI& manager, const std::wstring& attributes, int children,
                         RECT area) {
  std::wstring xml = L"<Window><TileLayout " + attributes + L">";
  for (int i = 0; i < children; ++i) xml += L"<Control/>";
  xml += L"</TileLayout></Window>";
  auto* tile = static_cast<CTileLayoutUI*>(
      layouttest::BuildAndAttach(manager, xml)->GetInterface(L"TileLayout"));
  if (tile != nullptr) tile->SetPos(area, false);
  return tile;
}

}  // namespace

// Every case lays five children in a 335 x 300 area. Without the border flags the cells start 5
// pixels in, with padding between cells. In the last case the inset and item range offset leave
// 335 - 2 - 4 = 329 pixels, and 329 / 110 gives 2 columns starting at x 6 and y 3.
TEST(TileLayout, ArrangesCellsRowByRow) {
  struct Case {
    const char* name;
    std::wstring attributes;
    int columns;
    int childPadding;  // after the layout pass
    std::vector<Rect> first4;
  };
  const std::vector<Case> cases = {
      {"columns follow the width: 335 / (100 + 10) = 3",
       L"itemsize=\"100,50\" childpadding=\"10\"",
       3,
       10,
       {{5, 5, 105, 55}, {115, 5, 215, 55}, {225, 5, 325, 55}, {5, 65, 105, 115}}},
      {"automatic padding: 335 / 101 = 3 columns, padding 32 / 3 + 1 = 11",
       L"itemsize=\"100,50\" childpadding=\"10\" AutoCalcChildpaddingH=\"true\"",
       3,
       11,
       {{5, 5, 105, 55}, {116, 5, 216, 55}, {227, 5, 327, 55}, {5, 65, 105, 115}}},
      {"columns=4 fixes four columns whatever the width",
       L"itemsize=\"100,50\" childpadding=\"10\" columns=\"4\"",
       4,
       10,
       {{5, 5, 105, 55}, {115, 5, 215, 55}, {225, 5, 325, 55}, {335, 5, 435, 55}}},
      {"columns=0 is ignored",
       L"itemsize=\"100,50\" childpadding=\"10\" columns=\"0\"",
       3,
       10,
       {{5, 5, 105, 55}, {115, 5, 215, 55}, {225, 5, 325, 55}, {5, 65, 105, 115}}},
      {"cells start at the border; inset and item range offset shrink the area",
       L"itemsize=\"100,50\" childpadding=\"10\" LeftFromBorder=\"true\" TopFromBorder=\"true\" "
       L"inset=\"2,3,0,0\" ItemRangeOffset=\"4,0,0,0\"",
       2,
       10,
       {{6, 3, 106, 53}, {116, 3, 216, 53}, {6, 63, 106, 113}, {116, 63, 216, 113}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    CTileLayoutUI* tile = BuildTile(manager, c.attributes, 5, RECT{0, 0, 335, 300});
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->GetColumns(), c.columns);
    EXPECT_EQ(tile->GetChildPadding(), c.childPadding);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Of(tile->GetChildAt(i)->GetPos()), c.first4[static_cast<size_t>(i)]);
    }
  }
}

// A width of 100 holds 100 / 40 = 2 items. The third child starts the second row at y 20, the item
// height, even though the first child is 30 tall.
TEST(TileLayout, RowHeightAndCellSizeFromTheChildren) {
  CPaintManagerUI manager;
  auto* tile = static_cast<CTileLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><TileLayout itemsize=\"40,20\" RowHeightByItem=\"false\">"
      L"<Control height=\"30\"/><Control width=\"25\"/><Control/></TileLayout></Window>"));
  tile->SetPos(RECT{0, 0, 100, 200}, false);
  EXPECT_EQ(tile->GetColumns(), 2);
  // Without RowHeightByItem a child fills its whole cell: its own height, else the item's.
  EXPECT_EQ(Of(tile->GetChildAt(0)->GetPos()), (Rect{0, 0, 40, 30}));
  EXPECT_EQ(Of(tile->GetChildAt(1)->GetPos()), (Rect{40, 0, 65, 20}));
  EXPECT_EQ(Of(tile->GetChildAt(2)->GetPos()), (Rect{0, 20, 40, 40}));

  // With it (the default) a fixed-size child is centred in its cell.
  CPaintManagerUI manager2;
  // The 20 x 10 child sits at y (20 - 10) / 2 = 5 in its 40 x 20 cell, while its left edge stays
  // at the cell's 0.
  auto* centred = static_cast<CTileLayoutUI*>(layouttest::BuildAndAttach(
      manager2,
      L"<Window><TileLayout itemsize=\"40,20\"><Control width=\"20\" height=\"10\"/>"
      L"</TileLayout></Window>"));
  centred->SetPos(RECT{0, 0, 100, 200}, false);
  EXPECT_EQ(Of(centred->GetChildAt(0)->GetPos()), (Rect{0, 5, 20, 15}));
}

// The height 65 holds 65 / 20 = 3 rows, so children 0 to 2 fill the first column and child 3 opens
// the second at x 50. The point (60, 45) is column 1, row 2, index 1 * 3 + 2 = 5, beyond the four
// children.
TEST(TileLayout, ColumnTypeFillsColumnsTopToBottom) {
  CPaintManagerUI manager;
  CTileLayoutUI* tile =
      BuildTile(manager, L"TileType=\"1\" itemsize=\"50,20\"", 4, RECT{0, 0, 300, 65});
  EXPECT_EQ(tile->GetRows(), 3);
  EXPECT_EQ(Of(tile->GetChildAt(0)->GetPos()), (Rect{0, 0, 50, 20}));
  EXPECT_EQ(Of(tile->GetChildAt(2)->GetPos()), (Rect{0, 40, 50, 60}));
  EXPECT_EQ(Of(tile->GetChildAt(3)->GetPos()), (Rect{50, 0, 100, 20}));
  EXPECT_EQ(tile->GetItemIndexAtPoint(60, 5), 3);
  EXPECT_EQ(tile->GetItemIndexAtPoint(10, 45), 2);
  EXPECT_EQ(tile->GetItemIndexAtPoint(60, 45), -1);  // no fifth child
}

// Type 2 overrides columns="3" with a single column, and each child spans the full 120-pixel
// width.
TEST(TileLayout, SingleColumnTypeIsAsWideAsTheLayout) {
  CPaintManagerUI manager;
  CTileLayoutUI* tile = BuildTile(manager, L"TileType=\"2\" columns=\"3\"", 2, RECT{0, 0, 120, 80});
  EXPECT_EQ(tile->GetColumns(), 1);
  EXPECT_EQ(Of(tile->GetChildAt(0)->GetPos()), (Rect{0, 0, 120, 40}));
  EXPECT_EQ(Of(tile->GetChildAt(1)->GetPos()), (Rect{0, 40, 120, 80}));
}

// Eight children in three columns form rows [0 1 2], [3 4 5] and [6 7]. Up goes back one row or
// stays in the first row. Down from 1 lands on 4. Down from 4 or 5 lands on 7, the last child,
// since the short last row has no index 8. An index of -1 gives 0 either way.
TEST(TileLayout, KeyNavigationAndHitTesting) {
  CPaintManagerUI manager;
  CTileLayoutUI* tile =
      BuildTile(manager, L"itemsize=\"100,50\" childpadding=\"10\"", 8, RECT{0, 0, 335, 300});
  ASSERT_EQ(tile->GetColumns(), 3);
  struct Case {
    int index;
    bool up;
    int expected;
  } const cases[] = {
      {-1, true, 0},  {4, true, 1},  {1, true, 1},   // up: one row back or stay
      {-1, false, 0}, {1, false, 4}, {5, false, 7},  // down into the short last row
      {4, false, 7},  {7, false, 7},                 // already in the last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << (c.up ? " up" : " down"));
    EXPECT_EQ(tile->GetItemIndexVertical(c.index, c.up), c.expected);
  }
  EXPECT_EQ(tile->GetItemIndexAtPoint(50, 30), 0);
  EXPECT_EQ(tile->GetItemIndexAtPoint(150, 30), 1);
  EXPECT_EQ(tile->GetItemIndexAtPoint(2000, 2000), -1);
}

namespace {

// Records the order in which tiles paint.
struct PaintProbe : CControlUI {
  PaintProbe(std::vector<int>* order, int tag) : order_(order), tag_(tag) {}
  // Returns true after recording its tag, so the test sees exactly one entry per paint of this
  // tile.
  bool PaintContent(HDC, const RECT&, CControlUI*) override {
    order_->push_back(tag_);
    return true;
  }
  std::vector<int>* order_;
  int tag_;
};

// A container tile counts as focused when the focus is anywhere inside it.
struct ContainerPaintProbe : CContainerUI {
  ContainerPaintProbe(std::vector<int>* order, int tag) : order_(order), tag_(tag) {}
  // Records before delegating, so the container's own children are still painted inside it.
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stop) override {
    order_->push_back(tag_);
    return CContainerUI::PaintContent(dc, paint, stop);
  }
  std::vector<int>* order_;
  int tag_;
};

}  // namespace

TEST(TileLayout, PaintsTheFocusedTileLast) {
  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "focus inside a container tile" : "focus on the tile");
    CPaintManagerUI manager;
    std::vector<int> order;
    auto* tile = new CTileLayoutUI;
    tile->SetAttribute(L"itemsize", L"30,30");
    CControlUI* focus = nullptr;
    // Tile 1 holds the focus, either itself or through a plain control placed inside a container
    // tile.
    for (int i = 0; i < 3; ++i) {
      if (inside && i == 1) {
        auto* box = new ContainerPaintProbe(&order, i);
        focus = new CControlUI;
        box->AddChild(focus);
        tile->AddChild(box);
      } else {
        tile->AddChild(new PaintProbe(&order, i));
        if (i == 1) focus = tile->GetChildAt(1);
      }
    }
    manager.AttachRootControl(tile);
    tile->SetPos(RECT{0, 0, 100, 100}, false);
    manager.SetFocusControl(focus);
    ASSERT_EQ(manager.GetFocus(), focus);

    // A memory device context compatible with the screen is enough to drive the paint order. The
    // order 0, 2, 1 shows the focused tile painted after the others.
    HDC dc = ::CreateCompatibleDC(nullptr);
    tile->Paint(dc, RECT{0, 0, 100, 100}, nullptr);
    ::DeleteDC(dc);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
  }
}
