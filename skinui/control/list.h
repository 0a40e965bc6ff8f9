// CListUI: the multi-column list. A vertical layout holding a column header (CListHeaderUI) above a
// scrolling body (CListBodyUI) whose children are the rows (controls answering "ListItem"). The
// list keeps the selection (single, additive, range), answers keys and the wheel, copies the
// header items' rectangles into its item style's column table after every layout and sideways
// scroll so every row agrees on the column geometry, and sends "itemselect" and "scroll".
//
// Its IContainerUI face speaks about rows: adding a row binds it to the list (owner and index)
// and puts it into the body; header and header items go to the header. The container's own
// walks (painting, hit testing, layout) still see the list's real children, header and body.
//
// Ownership: header and body are children of the list and die with it; rows are the body's
// children; a text provider is borrowed. UI thread only.
#pragma once

#include <vector>

#include "listinterfaces.h"
#include "verticallayout.h"

namespace SkinUI {

class CListUI;

class CListBodyUI : public CVerticalLayoutUI {
 public:
  explicit CListBodyUI(CListUI* owner) : owner_(owner) {}

  std::wstring_view GetClass() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetScrollPos(SIZE pos, bool notify = true) override;
  int GetScrollStepSize() const override;
  CListUI* GetOwner() const { return owner_; }

 private:
  void ArrangeRows(RECT rect, bool needInvalidate);

  CListUI* owner_;  // not owned; the list that made this body (null for one made elsewhere)
};

class CListUI : public CVerticalLayoutUI, public IListUI {
 public:
  CListUI();
  ~CListUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;

  int GetChildPadding() const override;
  int GetChildVPadding() const override;
  void SetChildPadding(int h, int v = -1) override;
  bool IsDelayedDestroy() const override;
  void SetDelayedDestroy(bool value) override;
  SIZE GetScrollPos() const override;
  SIZE GetScrollRange() const override;
  void SetScrollPos(SIZE pos, bool notify = true) override;
  void LineUp() override;
  void LineDown() override;
  void PageUp() override;
  void PageDown() override;
  void ScrollToTop() override;
  void ScrollToBottom() override;
  void LineLeft() override;
  void LineRight() override;
  void PageLeft() override;
  void PageRight() override;
  void ScrollToLeftEnd() override;
  void ScrollToRightEnd() override;
  void EnableScrollBars(bool vertical, bool horizontal) override;
  IScrollBarUI* GetVerticalScrollBar() const override;
  IScrollBarUI* GetHorizontalScrollBar() const override;

  // The extended list gives these meaning; a plain list edits nothing in place.
  virtual bool IsColumnEditable(int) { return false; }
  virtual CControlUI* GetInPlaceEdit() { return nullptr; }
  virtual bool IsColumnComboable(int) { return false; }
  virtual CControlUI* GetInPlaceCombo() { return nullptr; }

  // IContainerUI: rows, header and header items (see the header comment).
  CControlUI* GetChildAt(int index) const override;
  int GetChildIndex(CControlUI* control) const override;
  bool SetChildIndex(CControlUI* control, int index) override;
  int GetChildCount() const override;
  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;
  bool RemoveChildAt(int index) override;
  void RemoveAllChildren() override;

  // IListOwnerUI
  int GetOwnerKind() const override { return kListOwnerList; }
  ListItemStyle* GetItemStyle() override { return &itemStyle_; }
  int GetCurrentSelection() const override;
  bool SelectItem(int index, bool takeFocus) override;
  bool SelectRange(int from, int to) override;
  bool SelectItemMulti(int index, bool takeFocus) override;
  bool UnselectItem(int index, bool allOthers) override;
  bool ExpandItem(int index, bool expand) override;
  int GetExpandedItem() const override { return expandedItem_; }
  void SetMultiSelect(bool multiSelect) override;
  bool IsMultiSelect() const override { return multiSelect_; }
  void SelectAllItems() override;
  void UnselectAllItems() override;
  int GetSelectedCount() const override { return static_cast<int>(selectedItems_.size()); }
  int GetNextSelected(int after) const override;
  int GetExtraIndex() const override { return -1; }
  // IListUI
  CListHeaderUI* GetHeader() const override { return header_; }
  CListBodyUI* GetListBody() const override { return body_; }
  IListTextProvider* GetTextProvider() const override { return textProvider_; }
  void SetTextProvider(IListTextProvider* provider) override { textProvider_ = provider; }

  // Scrolls the body so the item at `index` shows whole (only while something is selected).
  void EnsureVisible(int index);
  // The field behind the selection: the index most recently selected, -1 for none.
  int GetCurrentSelectionIndex() const { return currentSelection_; }
  bool IsFixedScrollBar() const { return fixedScrollBar_; }
  void SetFixedScrollBar(bool value);
  bool IsScrollSelect() const { return scrollSelect_; }
  void SetScrollSelect(bool value) { scrollSelect_ = value; }
  void SetMultiExpanding(bool value) { itemStyle_.multiExpandable = value; }
  void SetRightClickSelects(bool value);
  // Recomputes the column count and copies each visible header item's rectangle into the table.
  void UpdateColumns();
  // Called by the header after it laid itself out: when that happened outside the list's own
  // layout (a column shown, hidden or resized by code), the columns and rows follow.
  void HeaderLaidOut(CListHeaderUI* header);

 protected:
  void ArrangeList(RECT rc, bool needInvalidate);
  IListItemUI* ItemAt(int index) const;
  // Renumbers the rows from `first` on so each row's index equals its position in the body.
  void RenumberFrom(int first);

 private:
  bool fixedScrollBar_ = false;
  bool scrollSelect_ = false;
  int currentSelection_ = -1;
  bool multiSelect_ = false;
  // Row indices in the order of selecting (kept in step with inserts, removals and moves).
  std::vector<int> selectedItems_;
  int expandedItem_ = -1;
  IListTextProvider* textProvider_ = nullptr;  // not owned
  CListBodyUI* body_ = nullptr;                // owned as a child
  CListHeaderUI* header_ = nullptr;            // owned as a child
  ListItemStyle itemStyle_;
  // The index a SelectItem / SelectItemMulti is working on, so the item's call back into the
  // owner for the same index finishes at once instead of repeating the bookkeeping.
  int selectingIndex_ = -1;
  // Depth of the list's and its body's own layout passes, which place the header themselves.
  int layoutDepth_ = 0;
  friend class CListBodyUI;
  std::vector<CUIString> bkImageSwitchRes_, hotImageSwitchRes_, selImageSwitchRes_;
  std::vector<CUIString> textColorSwitchRes_, hotTextColorSwitchRes_, selTextColorSwitchRes_;
  std::vector<CUIString> bkColorSwitchRes_, hotBkColorSwitchRes_, selBkColorSwitchRes_;
};

}  // namespace SkinUI
