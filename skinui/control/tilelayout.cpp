/*
 * Lays out equal-sized tiles inside the container's inner rectangle, either row by row or column
 * by column, and then sizes the scroll bars from the extent the tiles reached. SetPos finds the
 * inner rectangle, reserves room for bars that are always shown, removes the item range offset and
 * hands over to SetPosByTileType, which picks SetPosRows, SetPosColumns or the plain vertical
 * layout. Those passes write columns_ and rows_, and with automatic padding also childPadding_ and
 * childVPadding_. GetItemIndexVertical, GetItemIndexAtPoint and SelectItemRange later read these
 * values to turn child indices into grid positions. Attribute changes mark the layout for update
 * instead of laying it out at once.
 */
#include "tilelayout.h"

#include <algorithm>

#include "attributeparsers.h"
#include "controlhooks.h"
#include "paintmanager.h"

namespace SkinUI {

CControlUI* CTileLayoutUI::FactoryCreate() { return new CTileLayoutUI(); }

std::wstring_view CTileLayoutUI::GetClass() const { return L"TileLayoutUI"; }

void* CTileLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"TileLayout") return static_cast<CTileLayoutUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

RECT CTileLayoutUI::GetItemRangeOffset() const {
  // itemRangeOffset_ is kept unscaled. Only with DPIItemRangeOffset on and a manager present is
  // each side passed through ScaleValue.
  if (!dpiItemRangeOffset_ || manager_ == nullptr) return itemRangeOffset_;
  return RECT{ScaleValue(itemRangeOffset_.left), ScaleValue(itemRangeOffset_.top),
              ScaleValue(itemRangeOffset_.right), ScaleValue(itemRangeOffset_.bottom)};
}

CUIRect CTileLayoutUI::GetInnerPos() const {
  // The tile area reported to callers is the container's inner rectangle shrunk by the offset on
  // every side.
  CUIRect rc = CVerticalLayoutUI::GetInnerPos();
  const RECT offset = GetItemRangeOffset();
  rc.left += offset.left;
  rc.top += offset.top;
  rc.right -= offset.right;
  rc.bottom -= offset.bottom;
  return rc;
}

void CTileLayoutUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  // The inner rectangle without the item range offset, which is taken off only once the bars'
  // room is known.
  CUIRect rc = CContainerUI::GetInnerPos();
  // With no children, the bars are reset to zero content and nothing is placed.
  if (items_.IsEmpty()) {
    UpdateScrollBars(rc, 0, 0);
    return;
  }
  // Bar room is taken out before the tiles are measured only when the bars are not shown
  // dynamically.
  if (!scrollBarDynamicShow_) TakeScrollBarRoom(rc);
  const RECT offset = GetItemRangeOffset();
  rc.left += offset.left;
  rc.top += offset.top;
  rc.right -= offset.right;
  rc.bottom -= offset.bottom;
  SetPosByTileType(rc, needInvalidate);
}

void CTileLayoutUI::SetPosByTileType(RECT rc, bool needInvalidate) {
  // Tile type 0 fills rows and type 1 fills columns. Any other value uses the vertical layout with
  // a single column, laid out over pos_ rather than the offset rectangle.
  if (tileType_ == 0) {
    SetPosRows(rc, needInvalidate);
  } else if (tileType_ == 1) {
    SetPosColumns(rc, needInvalidate);
  } else {
    columns_ = 1;
    CVerticalLayoutUI::SetPos(pos_, needInvalidate);
  }
}

void CTileLayoutUI::SetPosRows(RECT rect, bool) {
  // Without a paint manager nothing is placed, and the bars keep their previous range.
  if (manager_ == nullptr) return;
  CUIRect rc = rect;
  const bool vBar = BarVisible(verticalScrollBar_);
  const bool hBar = BarVisible(horizontalScrollBar_);
  int padH = GetChildPadding();
  const int padV = GetChildVPadding();
  SIZE item{ScaleValue(itemSize_.cx), ScaleValue(itemSize_.cy)};

  if (tileType_ == 2) {
    padH = 0;
    childPadding_ = 0;
    if (item.cx == 0) {
      item.cx = rc.GetWidth();
      if (vBar) item.cx -= verticalScrollBar_->GetControl()->GetFixedWidth();
    }
  }
  const int cellW = item.cx + padH;
  // columnsFixed_ keeps a count set by the "columns" attribute. Otherwise the count comes from the
  // width: 400 pixels with item width 90 and padding 10 gives cells of 100 and 4 columns. A
  // horizontal bar adds its scroll range, so columns span the whole scrollable width.
  if (cellW > 0 && !columnsFixed_) {
    int W = rc.GetWidth();
    if (hBar) W += horizontalScrollBar_->GetScrollRange();
    columns_ = std::max<int>(1, W / cellW);
    // Spreads the spare width over the gaps; an item width of -1 would divide by zero.
    if (autoChildPaddingH_ && tileType_ != 2 && item.cx + 1 > 0) {
      // Worked example: W = 400 and item width 90 give 400 / 91 = 4 columns. The remainder is 400
      // % 91 = 36, so padH = 36 / 4 + 1 = 10.
      columns_ = std::max<int>(1, W / (item.cx + 1));
      padH = (W % (item.cx + 1)) / columns_ + 1;
      // The padding is stored back unscaled when child padding is DPI-scaled, so the next pass
      // scales it again consistently.
      childPadding_ =
          dpiChildPadding_ && manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(padH) : padH;
    }
  }
  if (columns_ <= 0) columns_ = 1;
  if (tileType_ == 2) columns_ = 1;

  // Both starting points move back by the scroll positions, so scrolled tiles are placed partly
  // outside the visible rectangle.
  const int x0 = rc.left - (hBar ? horizontalScrollBar_->GetScrollPos() : 0);
  int y = rc.top - (vBar ? verticalScrollBar_->GetScrollPos() : 0);
  int x = x0;
  int rowH = item.cy;
  int maxBottom = 0;
  int placed = 0;
  for (int index = 0; index < items_.GetSize(); ++index) {
    // Children that PlaceOutOfFlow reports as handled take no grid cell and do not advance placed.
    if (PlaceOutOfFlow(index)) continue;
    CControlUI* child = GetChildAt(index);
    // Without RowHeightByItem, each child's row height is its own fixed height or the item height.
    // With it, the height is computed once, at the first child of each row, from the next columns_
    // visible, non-floating children.
    if (!rowHeightByItem_) {
      rowH = child->GetFixedHeight() != 0 ? child->GetFixedHeight() : item.cy;
    } else if (placed % columns_ == 0) {
      // A row is as high as its tallest member's estimate (with its vertical padding).
      rowH = item.cy;
      // The minimum and maximum taken from the row's first child clamp the estimate of every
      // member of that row.
      const int minH = child->GetMinHeight();
      const int maxH = child->GetMaxHeight();
      int members = 0;
      for (int j = index; j < items_.GetSize() && members < columns_; ++j) {
        CControlUI* member = GetChildAt(j);
        if (!member->IsVisible() || member->IsFloat()) continue;
        ++members;
        const RECT p = member->GetPadding();
        const int memberW = member->GetFixedWidth() != 0 ? member->GetFixedWidth() : item.cx;
        // A height of 9999 leaves the estimate effectively unbounded vertically.
        const SIZE est = member->EstimateSize(SIZE{memberW, 9999});
        const int h = std::min(std::max<int>(est.cy, minH), maxH);
        rowH = std::max<int>(rowH, h + p.top + p.bottom);
      }
    }
    const int cellWidth = child->GetFixedWidth() != 0 ? child->GetFixedWidth() : item.cx;
    RECT cell{};
    // Cells start half a padding in from the origin unless LeftFromBorder or TopFromBorder is set.
    // With padH 10 and item width 90, the first cell starts at x0 + 5 and the next at x0 + 105.
    cell.left = x + (leftFromBorder_ ? 0 : padH / 2);
    cell.right = cell.left + cellWidth;
    cell.top = y + (topFromBorder_ ? 0 : padV / 2);
    cell.bottom = cell.top + rowH;

    SIZE est = child->EstimateSize(SIZE{cellWidth, rowH});
    // An estimate of zero in either direction means fill the cell; the result is then clamped to
    // the child's own minimum and maximum.
    if (est.cx == 0) est.cx = cellWidth;
    if (est.cy == 0) est.cy = rowH;
    est.cx = std::min(std::max<int>(est.cx, child->GetMinWidth()), child->GetMaxWidth());
    est.cy = std::min(std::max<int>(est.cy, child->GetMinHeight()), child->GetMaxHeight());

    RECT place = cell;
    // With RowHeightByItem, the child is centred in its cell at its estimated size; otherwise it
    // fills the cell. Example: a cell from 100 to 190 with an estimate of 60 gives left (100 + 190
    // - 60) / 2 = 115 and right 175.
    if (rowHeightByItem_) {
      place.left = (cell.left + cell.right - est.cx) / 2;
      place.right = place.left + est.cx;
      place.top = (cell.top + cell.bottom - est.cy) / 2;
      place.bottom = place.top + est.cy;
    }
    child->SetPos(place, true);

    ++placed;
    // The next column steps by item width plus padding, not by the child's fixed width. After
    // every columns_ placements, x returns to x0 and y moves down by the row height plus the
    // vertical padding.
    if (placed % columns_ != 0) {
      x += padH + item.cx;
    } else {
      x = x0;
      y += rowH + padV;
    }
    // Because y started scrolled back, this extent is the content bottom minus the scroll
    // position; the scroll position is added back when the bars are updated.
    maxBottom = std::max<int>(maxBottom, cell.bottom - rc.top);
  }
  const RECT offset = GetItemRangeOffset();
  // Only the horizontal offset is restored, so the bars span the full width while the top and
  // bottom offsets stay removed.
  rc.left -= offset.left;
  rc.right += offset.right;
  UpdateScrollBars(rc, 0, maxBottom + (vBar ? verticalScrollBar_->GetScrollPos() : 0));
}

void CTileLayoutUI::SetPosColumns(RECT rect, bool) {
  if (manager_ == nullptr) return;
  CUIRect rc = rect;
  const bool vBar = BarVisible(verticalScrollBar_);
  const bool hBar = BarVisible(horizontalScrollBar_);
  const SIZE item{ScaleValue(itemSize_.cx), ScaleValue(itemSize_.cy)};
  const int padH = GetChildPadding();
  int padV = GetChildVPadding();

  // Worked example for automatic vertical padding: H = 300, item height 80 and padV 10 give rows =
  // 300 / 90 = 3. The remainder 30 is split over the rows, so padV becomes 20 and is stored back
  // unscaled when DPI-scaled.
  if (autoChildPaddingV_ && item.cy + padV > 0) {
    const int H = rc.GetHeight();
    rows_ = std::max<int>(1, H / (item.cy + padV));
    padV += (H % (item.cy + padV)) / rows_;
    childVPadding_ = dpiChildPadding_ ? manager_->GetDpiScaler()->Unscale(padV) : padV;
  }
  const int cellH = item.cy + padV;
  // rowsFixed_ keeps a count set by the "rows" attribute. Otherwise the height, plus the vertical
  // scroll range when that bar is visible, is divided by the cell height.
  if (cellH > 0 && !rowsFixed_) {
    rows_ = vBar ? (rc.GetHeight() + verticalScrollBar_->GetScrollRange()) / cellH
                 : rc.GetHeight() / cellH;
  }
  if (rows_ <= 0) rows_ = 1;

  int x = rc.left - (hBar ? horizontalScrollBar_->GetScrollPos() : 0);
  const int y0 = rc.top - (vBar ? verticalScrollBar_->GetScrollPos() : 0);
  int y = y0;
  int columnW = item.cx;
  int neededW = 0;
  int placed = 0;
  for (int index = 0; index < items_.GetSize(); ++index) {
    if (PlaceOutOfFlow(index)) continue;
    CControlUI* child = GetChildAt(index);
    // With ColumnWidthByItem, the width is computed at the first child of each column from the
    // next rows_ visible, non-floating children, and is never narrower than the item width.
    if (!columnWidthByItem_) {
      columnW = child->GetFixedWidth() != 0 ? child->GetFixedWidth() : item.cx;
    } else if (placed % rows_ == 0) {
      // A column is as wide as its widest member's estimate, at least the item width.
      columnW = item.cx;
      int members = 0;
      for (int j = index; j < items_.GetSize() && members < rows_; ++j) {
        CControlUI* member = GetChildAt(j);
        if (!member->IsVisible() || member->IsFloat()) continue;
        ++members;
        // 9999 minus the padding leaves the estimate effectively unbounded horizontally.
        const SIZE est = member->EstimateSize(SIZE{9999 - padH, item.cy});
        columnW = std::max<int>(columnW, est.cx);
      }
    }
    const int cellHeight = child->GetFixedHeight() != 0 ? child->GetFixedHeight() : item.cy;
    RECT cell{};
    cell.left = x + padH / 2;
    cell.right = cell.left + columnW;
    cell.top = y + padV / 2;
    cell.bottom = cell.top + cellHeight;

    SIZE est = child->EstimateSize(SIZE{columnW, cellHeight});
    if (est.cx == 0) est.cx = columnW;
    if (est.cy == 0) est.cy = cellHeight;
    est.cy = std::min(std::max<int>(est.cy, child->GetMinHeight()), child->GetMaxHeight());
    RECT place{};
    // In column mode the child is always centred in its cell, and only its height is clamped to
    // its minimum and maximum.
    place.left = (cell.left + cell.right - est.cx) / 2;
    place.right = place.left + est.cx;
    place.top = (cell.top + cell.bottom - est.cy) / 2;
    place.bottom = place.top + est.cy;
    child->SetPos(place, true);

    ++placed;
    // After rows_ placements, x moves right by the column width plus padding and y returns to the
    // top. Inside a column, y steps by the item height regardless of each child's fixed height.
    if (placed % rows_ == 0) {
      x += columnW + padH;
      y = y0;
    } else {
      y += item.cy + padV;
    }
    neededW = std::max<int>(neededW, cell.right - rc.left);
  }
  // Adding the scroll position back turns the scrolled extent into the full content width.
  UpdateScrollBars(rc, neededW + (hBar ? horizontalScrollBar_->GetScrollPos() : 0), 0);
}

// In a row-filled grid, one row up or down is one step of columns. Example with 10 items and 4
// columns: down from 5 gives 9. From 7, index 11 is past the end, but 11 / 4 equals 9 / 4, so the
// last item 9 is chosen. From 9, the index stays 9.
int CTileLayoutUI::GetItemIndexVertical(int index, bool up) const {
  const int count = GetChildCount();
  const int columns = std::max(columns_, 1);
  if (up) {
    // Up from no selection (-1) goes to the first item; with no row above, the index is unchanged.
    if (index == -1) return 0;
    return index - columns >= 0 ? index - columns : index;
  }
  if (index < 0) return 0;
  if (index + columns < count) return index + columns;
  if (count > 0 && (index + columns) / columns == (count - 1) / columns) return count - 1;
  return index;
}

int CTileLayoutUI::GetItemIndexAtPoint(int x, int y) const {
  // In column mode the point is mapped arithmetically, column-major. Example: cells of 100 by 50
  // and 3 rows, with the point 250 right and 120 down from the area's corner, give column 2, row 2
  // and index 2 * 3 + 2 = 8.
  if (tileType_ == 1) {
    CUIRect area = GetInnerPos();
    const POINT pt{x, y};
    if (!::PtInRect(&area, pt)) return -1;
    const int cellW = ScaleValue(itemSize_.cx) + GetChildPadding();
    const int cellH = ScaleValue(itemSize_.cy) + GetChildVPadding();
    if (cellW <= 0 || cellH <= 0) return -1;
    const int rows = std::max(rows_, 1);
    const int column = (x - area.left) / cellW;
    const int row = (y - area.top) / cellH;
    if (row >= rows) return -1;
    const int index = column * rows + row;
    return index < GetChildCount() ? index : -1;
  }
  // For other types this returns the first child, in child order, whose right edge is at or past x
  // and whose bottom edge is at or past y.
  for (int i = 0; i < GetChildCount(); ++i) {
    const RECT& rc = GetChildAt(i)->GetPos();
    if (rc.right >= x && rc.bottom >= y) return i;
  }
  return -1;
}

void CTileLayoutUI::SelectItemRange(int from, int to) {
  // Every visible list-item child is passed to the hook with in or out, so children outside the
  // range are deselected. With no hook, nothing changes but the control still repaints.
  const auto select = GetControlLibraryHooks().listItemSelect;
  // -1 for both ends selects every item.
  const bool all = from == -1 && to == -1;
  const int rows = std::max(rows_, 1);
  for (int i = 0; i < GetChildCount(); ++i) {
    CControlUI* child = GetChildAt(i);
    if (!child->IsVisible() || child->GetInterface(L"ListItem") == nullptr) continue;
    bool inside = all;
    if (!all) {
      if (tileType_ == 1) {
        // The range is a block of rows and columns between the two corner items.
        const int rowLo = std::min(from % rows, to % rows);
        const int rowHi = std::max(from % rows, to % rows);
        const int colLo = std::min(from / rows, to / rows);
        const int colHi = std::max(from / rows, to / rows);
        inside = i % rows >= rowLo && i % rows <= rowHi && i / rows >= colLo && i / rows <= colHi;
      } else {
        // For other types the range is contiguous and must be given low to high; with from above
        // to, nothing is inside.
        inside = from <= i && i <= to;
      }
    }
    if (select != nullptr) select(child, inside);
  }
  Invalidate();
}

void CTileLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // A boolean attribute marks the layout for update only when its value actually changes.
  auto setFlag = [this](bool& flag, std::wstring_view text) {
    const bool v = ParseBoolWord(text);
    if (v == flag) return;
    flag = v;
    NeedUpdate();
  };
  if (name == L"itemsize") {
    const SIZE size = ParseSizeValue(value);
    if (size.cx != itemSize_.cx || size.cy != itemSize_.cy) {
      itemSize_ = size;
      NeedUpdate();
    }
  } else if (name == L"columns") {
    const int n = ParseSignedDecimal(value);
    // Values below 1 are ignored. A valid value fixes the count, so later layouts no longer derive
    // it from the size.
    if (n < 1) return;
    columns_ = n;
    columnsFixed_ = true;
    NeedUpdate();
  } else if (name == L"rows") {
    const int n = ParseSignedDecimal(value);
    if (n < 1) return;
    rows_ = n;
    rowsFixed_ = true;
    NeedUpdate();
  } else if (name == L"RowHeightByItem") {
    setFlag(rowHeightByItem_, value);
  } else if (name == L"ColumnWidthByItem") {
    setFlag(columnWidthByItem_, value);
  } else if (name == L"LeftFromBorder") {
    setFlag(leftFromBorder_, value);
  } else if (name == L"TopFromBorder") {
    setFlag(topFromBorder_, value);
  } else if (name == L"AutoCalcChildpaddingH") {
    setFlag(autoChildPaddingH_, value);
  } else if (name == L"AutoCalcChildpaddingV") {
    setFlag(autoChildPaddingV_, value);
  } else if (name == L"TileType") {
    // Any integer is accepted; types other than 0 and 1 lay out as the single vertical column.
    const int type = ParseSignedDecimal(value);
    if (type != tileType_) {
      tileType_ = type;
      NeedUpdate();
    }
  } else if (name == L"ItemRangeOffset") {
    const RECT rc = ParseRectValue(value);
    if (!::EqualRect(&rc, &itemRangeOffset_)) {
      itemRangeOffset_ = rc;
      NeedUpdate();
    }
  } else if (name == L"DPIItemRangeOffset") {
    // Changing this flag does not mark the layout for update, so it takes effect at the next
    // layout.
    dpiItemRangeOffset_ = ParseBoolWord(value);
  } else {
    CVerticalLayoutUI::SetAttribute(name, value);
  }
}

bool CTileLayoutUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  // The child holding the keyboard focus (or containing it) goes last, so it lies on top.
  CControlUI* focus = manager_ != nullptr ? manager_->GetFocus() : nullptr;
  int last = -1;
  if (focus != nullptr) {
    // The search stops at the first child that is or contains the focus. Its index, or -1, is
    // handed on as the child to paint last.
    for (int i = 0; i < items_.GetSize() && last < 0; ++i) {
      CControlUI* child = GetChildAt(i);
      auto* container = static_cast<CContainerUI*>(child->GetInterface(L"Container"));
      if (child == focus || (container != nullptr && container->HasDescendant(focus))) last = i;
    }
  }
  return PaintContentWithLast(dc, paint, stopControl, last);
}

}  // namespace SkinUI
