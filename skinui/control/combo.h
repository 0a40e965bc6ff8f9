// The combo: a drop-down selection control whose children are list items ("ListItem"). Closed,
// it shows the selected item's text in its own face; activated (click, F4), it opens a borderless
// popup window (CComboWnd, class "ComboWnd") that lays the same item objects out in a vertical
// list. The combo owns its items; the popup only borrows them while it is open and hands them back
// when it closes. CComboBoxUI adds a drop-down arrow cut from a five-frame image strip.
//
// Ownership: the combo owns its children and at most one open popup object, which deletes itself
// when its window is destroyed (and clears the combo's pointer to it). UI thread only.
#pragma once

#include <vector>

#include "listinterfaces.h"
#include "paintmanager.h"
#include "uicontainer.h"
#include "windowwnd.h"

namespace SkinUI {

class CComboUI;
class CVerticalLayoutUI;

class CComboWnd : public CWindowWnd, public INotifyUI {
 public:
  CComboWnd();
  ~CComboWnd() override;

  // Creates and shows the popup below (or above) `owner`. When GetHWND() answers null afterwards
  // (no window came to be, or it ended while opening), the object is the caller's to delete.
  void Open(CComboUI* owner);
  std::wstring_view GetWindowClass() const override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;
  void Notify(NotifyMsg& msg) override;

  // Scrolls the item at `index` of the owner into the visible part of the list.
  void ScrollItemIntoView(int index);
  CPaintManagerUI& GetManager() { return manager_; }
  CVerticalLayoutUI* GetLayout() const { return layout_; }

 private:
  friend class CComboUI;
  void BuildList();
  void PlaceBelowOrAbove();
  bool IsOverListItem(POINT client) const;
  // Gives the items back to the combo (once). `takeFocus`: the combo then takes the focus, as on a
  // close; not while the combo itself is being destroyed.
  void HandBackItems(bool takeFocus);

  CPaintManagerUI manager_;
  CComboUI* owner_ = nullptr;            // not owned
  CVerticalLayoutUI* layout_ = nullptr;  // owned by manager_ as its root
  int selectionAtOpen_ = -1;
  bool pressedOnItem_ = false;
  bool itemsHandedBack_ = false;
};

class CComboUI : public CContainerUI, public IListOwnerUI {
 public:
  enum : UINT {
    kFocused = 0x01,
    kDisabled = 0x04,
    kHot = 0x08,
    kPushed = 0x10,
    kCaptured = 0x40,
  };

  CComboUI();
  ~CComboUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  CUIString GetText() const override;
  void SetText(std::wstring_view text) override;
  void SetTextColor(DWORD colour) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void PaintStatusImage(HDC dc) override;
  void PaintText(HDC dc) override;

  // IContainerUI
  bool SetChildIndex(CControlUI* control, int index) override;
  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;
  bool RemoveChildAt(int index) override;
  void RemoveAllChildren() override;

  // IListOwnerUI
  int GetOwnerKind() const override { return kListOwnerCombo; }
  ListItemStyle* GetItemStyle() override { return &itemStyle_; }
  int GetCurrentSelection() const override { return currentSelection_; }
  bool SelectItem(int index, bool takeFocus) override;
  bool SelectRange(int, int) override { return false; }
  bool SelectItemMulti(int index, bool takeFocus) override { return SelectItem(index, takeFocus); }
  bool UnselectItem(int, bool) override { return false; }
  bool ExpandItem(int, bool) override { return false; }
  int GetExpandedItem() const override { return -1; }
  void SetMultiSelect(bool) override {}
  bool IsMultiSelect() const override { return false; }
  void SelectAllItems() override {}
  void UnselectAllItems() override {}
  int GetSelectedCount() const override { return -1; }
  int GetNextSelected(int) const override { return -1; }
  int GetExtraIndex() const override { return -1; }

  CComboWnd* GetDropWindow() const { return window_; }
  UINT GetButtonState() const { return buttonState_; }
  bool IsShowShadow() const { return showShadow_; }
  bool IsScrollSelect() const { return scrollSelect_; }
  SIZE GetDropBoxSize() const { return dropBoxSize_; }
  RECT GetDropBoxInset() const { return dropBoxInset_; }
  std::wstring_view GetDropBoxAttributes() const { return dropBoxAttributes_.View(); }
  std::wstring_view GetVScrollBarStyleOfList() const { return vScrollBarStyle_.View(); }
  int GetDropBoxTopPadding() const { return dropBoxTopPadding_; }
  int GetDropBoxLeftPadding() const { return dropBoxLeftPadding_; }
  DWORD GetTextColor() const { return textColor_; }
  DWORD GetHotTextColor() const { return hotTextColor_; }
  DWORD GetDisabledTextColor() const { return disabledTextColor_; }
  int GetFont() const { return font_; }
  UINT GetTextStyle() const { return textStyle_; }
  RECT GetTextPadding() const { return textPadding_; }
  bool IsShowHtml() const { return showHtml_; }
  bool IsDrawText() const { return drawText_; }

 protected:
  friend class CComboWnd;
  // Called by the popup when its window is gone.
  void OnDropWindowGone();
  // Gives the item at `index` its owner and index (when it answers "ListItem").
  void BindItem(CControlUI* control, int index);
  void RenumberItems(int from, int to);
  // The state image of the face; the combo box replaces it with its arrow.
  void RefreshStateBits();

  CComboWnd* window_ = nullptr;  // the open popup, which deletes itself
  int currentSelection_ = -1;
  DWORD textColor_ = 0;
  DWORD disabledTextColor_ = 0;
  DWORD hotTextColor_ = 0;
  int font_ = -1;
  UINT textStyle_ = DT_VCENTER | DT_SINGLELINE;
  RECT textPadding_{};
  bool showHtml_ = false;
  bool showShadow_ = false;
  CUIString dropBoxAttributes_;
  SIZE dropBoxSize_{};
  RECT dropBoxInset_{};
  UINT buttonState_ = 0;
  bool drawText_ = true;
  CUIString vScrollBarStyle_;
  CUIString normalImage_;
  CUIString hotImage_;
  CUIString pushedImage_;
  CUIString focusedImage_;
  CUIString disabledImage_;
  std::vector<CUIString> switchLists_[11];
  bool scrollSelect_ = true;
  ListItemStyle itemStyle_;
  int dropBoxTopPadding_ = 0;
  int dropBoxLeftPadding_ = 0;
};

class CComboBoxUI : public CComboUI {
 public:
  CComboBoxUI();
  ~CComboBoxUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintStatusImage(HDC dc) override;

  std::wstring_view GetArrowImage() const { return arrowImage_.View(); }
  int GetArrowWidth() const { return arrowWidth_; }
  // The frame of the arrow strip for the current state: 4 disabled, 2 pushed, 1 hot, 3 focused,
  // else 0.
  int ArrowFrameIndex();
  // The modify text that draws frame `index` of `arrowImage` at `dest`; empty when the image has
  // no quoted source. Also sets the frame width. Exposed for tests.
  CUIString ArrowModifyText(int index, const RECT& dest);

 private:
  CUIString arrowImage_;
  int arrowWidth_ = 0;
};

}  // namespace SkinUI
