// CTileLayoutUI: a grid of equal cells ("itemsize") filled row by row (tile type 0), column by
// column (type 1) or as one column (any other type). The number of columns (or rows) is fixed by
// "columns"/"rows" or follows the available size, and the child padding can be spread over the
// spare room. Keeps the vertical layout's separator, estimate and event handling. The child that
// holds the keyboard focus is painted last so that it lies on top.
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "verticallayout.h"

namespace SkinUI {

class CTileLayoutUI : public CVerticalLayoutUI {
 public:
  CTileLayoutUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  CUIRect GetInnerPos() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void SelectItemRange(int from, int to) override;

  // The child under a client point, or -1.
  virtual int GetItemIndexAtPoint(int x, int y) const;
  // The item one row up or down, for key navigation.
  virtual int GetItemIndexVertical(int index, bool up) const;
  virtual void SetPosByTileType(RECT rc, bool needInvalidate);
  virtual void SetPosRows(RECT rc, bool needInvalidate);
  virtual void SetPosColumns(RECT rc, bool needInvalidate);

  SIZE GetItemSize() const { return itemSize_; }
  RECT GetItemRangeOffset() const;
  int GetColumns() const { return columns_; }
  int GetRows() const { return rows_; }
  int GetTileType() const { return tileType_; }

 private:
  SIZE itemSize_{};
  RECT itemRangeOffset_{};
  int columns_ = 1;
  int rows_ = 1;
  bool columnsFixed_ = false;
  bool rowsFixed_ = false;
  bool rowHeightByItem_ = true;
  bool columnWidthByItem_ = false;
  bool leftFromBorder_ = false;
  bool topFromBorder_ = false;
  bool autoChildPaddingH_ = false;
  bool autoChildPaddingV_ = false;
  bool dpiItemRangeOffset_ = false;
  int tileType_ = 0;
};

}  // namespace SkinUI
