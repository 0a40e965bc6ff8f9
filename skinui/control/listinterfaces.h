// What the controls that own a column of selectable items (list, combo, tree, menu) and the items
// that sit in them know of each other: IListOwnerUI is an item's view of its owner, IListUI adds
// a list's header, body and text provider, IListItemUI is an owner's view of each item, and
// ListItemStyle is the owner's one style record that every item reads at paint and measure time
// (fonts, colours, images, alignment, lines and the column geometry the header lays out).
//
// Owners answer GetInterface("IListOwner") (lists also "IList") with their owner face; items
// answer "ListItem" with their item face. The style record belongs to its owner and lives as long
// as the owner; items keep only the pointer. A text provider is never owned by the list.
// UI thread only.
#pragma once

#include <windows.h>

#include <string_view>

#include "uistring.h"

namespace SkinUI {

class CControlUI;
class CListHeaderUI;
class CListBodyUI;
struct UiEvent;

// The column table holds at most this many columns; header items beyond it get no rectangle.
constexpr int kMaxListColumns = 32;

// Owner kinds answered by IListOwnerUI::GetOwnerKind.
enum : int {
  kListOwnerList = 0,
  kListOwnerCombo = 1,
  kListOwnerTree = 2,
  kListOwnerMenu = 3,
};

struct ListItemStyle {
  int columnCount = 0;  // valid entries of `columns`, at most kMaxListColumns
  // Left and right edge of each column in window coordinates (top and bottom: the header item's).
  RECT columns[kMaxListColumns] = {};
  bool tileLayout = false;
  int font = -1;     // -1: the window's default font
  int hotFont = -1;  // used for hot or selected label items when not -1
  UINT textStyle = DT_VCENTER | DT_SINGLELINE;
  RECT textPadding{};
  DWORD textColor = 0xFF000000;
  DWORD bkColor = 0;  // 0 paints nothing
  CUIString bkImage;
  bool alternateBk = false;  // odd rows get neither bkColor nor their own background image
  DWORD selectedTextColor = 0xFF000000;
  DWORD selectedBkColor = 0xFFC1E3FF;
  CUIString selectedImage;
  DWORD hotTextColor = 0xFF000000;
  DWORD hotBkColor = 0xFFE9F5FF;
  CUIString hotImage;
  DWORD disabledTextColor = 0xFFCCCCCC;
  DWORD disabledBkColor = 0xFFFFFFFF;
  CUIString disabledImage;
  DWORD lineColor = 0;  // 0 draws no lines
  bool showRowLine = false;
  bool showColumnLine = false;
  bool showHtml = false;  // item texts are tagged text and may hold links
  bool multiExpandable = false;
  bool rightClickSelects = false;
};

class IListOwnerUI {
 public:
  virtual int GetOwnerKind() const = 0;
  virtual ListItemStyle* GetItemStyle() = 0;
  virtual int GetCurrentSelection() const = 0;
  // Makes the item the only selection.
  virtual bool SelectItem(int index, bool takeFocus) = 0;
  // Inclusive range; (-1, -1) selects everything.
  virtual bool SelectRange(int from, int to) = 0;
  // Adds one item to the selection.
  virtual bool SelectItemMulti(int index, bool takeFocus) = 0;
  // Drops the item, or with allOthers every other item, from the selection.
  virtual bool UnselectItem(int index, bool allOthers) = 0;
  virtual bool ExpandItem(int index, bool expand) = 0;
  virtual int GetExpandedItem() const = 0;
  virtual void SetMultiSelect(bool multiSelect) = 0;
  virtual bool IsMultiSelect() const = 0;
  virtual void SelectAllItems() = 0;
  virtual void UnselectAllItems() = 0;
  virtual int GetSelectedCount() const = 0;
  // Iterates the selection: after < 0 gives the first entry; -1 at the end.
  virtual int GetNextSelected(int after) const = 0;
  virtual int GetExtraIndex() const = 0;
  // Items hand the mouse events they do not take to their owner here.
  virtual void HandleEvent(UiEvent& event) = 0;

 protected:
  ~IListOwnerUI() = default;
};

// Supplies the cell texts of a list on demand; the returned view must stay valid until the
// next call.
class IListTextProvider {
 public:
  virtual std::wstring_view GetItemText(CControlUI* item, int index, int column) = 0;

 protected:
  ~IListTextProvider() = default;
};

class IListUI : public IListOwnerUI {
 public:
  virtual CListHeaderUI* GetHeader() const = 0;
  virtual CListBodyUI* GetListBody() const = 0;
  virtual IListTextProvider* GetTextProvider() const = 0;
  virtual void SetTextProvider(IListTextProvider* provider) = 0;

 protected:
  ~IListUI() = default;
};

class IListItemUI {
 public:
  // Position among the owner's items; -1 before the item is added.
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int index) = 0;
  virtual int GetDisplayIndex() const = 0;
  virtual void SetDisplayIndex(int index) = 0;
  virtual IListOwnerUI* GetOwner() = 0;
  // Asks `owner` for "IListOwner" and keeps the answer (null for a control that is no owner).
  virtual void SetOwner(CControlUI* owner) = 0;
  virtual bool IsSelected() const = 0;
  // Single selection through the owner.
  virtual bool Select(bool select) = 0;
  // Additive selection through the owner.
  virtual bool SelectMulti(bool select) = 0;
  virtual bool IsExpanded() const = 0;
  virtual RECT GetExtraRect() const = 0;
  virtual bool Expand(bool expand) = 0;
  // Draws the item's text inside `item` in the owner's style.
  virtual void PaintItemText(HDC dc, const RECT& item) = 0;

 protected:
  ~IListItemUI() = default;
};

}  // namespace SkinUI
