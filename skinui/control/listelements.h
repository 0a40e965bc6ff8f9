// The rows of lists, combos, trees and menus. CListElementUI is a plain control with the list-item
// face: selection through its owner, hot state, activation, and the events it does not take
// handed to the owner. CListLabelElementUI paints one text and selects on a press;
// CListTextElementUI paints one text per column of its owner list, with links;
// CListContainerElementUI is a horizontal layout whose children form the row, aligned to the
// owner's header columns. All of them read fonts, colours, images and lines from the owner's
// ListItemStyle at every paint.
//
// Ownership: the owner is borrowed (the owner's body owns the row). Column texts are owned by the
// text element. UI thread only.
#pragma once

#include <vector>

#include "horizontallayout.h"
#include "listinterfaces.h"

namespace SkinUI {

// Item button-state bits.
enum : UINT {
  kItemHot = 0x08,
  kItemPressed = 0x10,
};

class CListElementUI : public CControlUI, public IListItemUI {
 public:
  CListElementUI() = default;
  ~CListElementUI() override;

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void SetVisible(bool value = true) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Invalidate() override;

  // IListItemUI
  int GetIndex() const override { return index_; }
  void SetIndex(int index) override { index_ = index; }
  int GetDisplayIndex() const override { return -1; }
  void SetDisplayIndex(int) override {}
  IListOwnerUI* GetOwner() override { return owner_; }
  void SetOwner(CControlUI* owner) override;
  bool IsSelected() const override { return selected_; }
  bool Select(bool select) override;
  bool SelectMulti(bool select) override;
  bool IsExpanded() const override { return false; }
  RECT GetExtraRect() const override { return RECT{}; }
  bool Expand(bool) override { return false; }

  bool IsHot() const { return (buttonState_ & kItemHot) != 0; }
  UINT GetButtonState() const { return buttonState_; }
  // The row background of the owner's style: colour, state image, own or style image, lines.
  void PaintItemPart(HDC dc);

 protected:
  int index_ = -1;
  bool selected_ = false;
  UINT buttonState_ = 0;
  CUIString iconBk_;
  IListOwnerUI* owner_ = nullptr;  // not owned
};

class CListLabelElementUI : public CListElementUI {
 public:
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  SIZE EstimateSize(SIZE available) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void PaintItemText(HDC dc, const RECT& item) override;

 protected:
  // Text colour of the current state; hot/selected use hotFont when the style sets one.
  DWORD StateTextColor(int* font) const;
};

class CListTextElementUI : public CListLabelElementUI {
 public:
  static constexpr int kMaxLinks = 8;

  CListTextElementUI() = default;
  ~CListTextElementUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void HandleEvent(UiEvent& event) override;
  SIZE EstimateSize(SIZE available) override;
  void SetOwner(CControlUI* owner) override;
  void PaintItemText(HDC dc, const RECT& item) override;

  // The text of one column (empty when none); SetText stores one (column >= 0).
  CUIString GetText(int column) const;
  void SetText(int column, std::wstring_view text);
  using CListLabelElementUI::GetText;
  using CListLabelElementUI::SetText;
  int GetLinkCount() const { return linkCount_; }
  const RECT& GetLinkRect(int i) const { return linkRects_[i]; }
  const CUIString& GetLinkText(int i) const { return linkTexts_[i]; }
  int GetHoverLink() const { return hoverLink_; }
  IListUI* GetList() const { return list_; }

 protected:
  // The links' share of the event handling: the hand cursor over a link, "link" on a release
  // over one, and the hovered link kept up to date. True when the event was consumed.
  bool HandleLinkEvent(const UiEvent& event);
  // The cell text of `column`: the provider's, else the (language-resolved) own text.
  CUIString CellText(int column);

  int linkCount_ = 0;
  RECT linkRects_[kMaxLinks] = {};
  CUIString linkTexts_[kMaxLinks];
  int hoverLink_ = -1;
  IListUI* list_ = nullptr;  // not owned
  std::vector<CUIString> texts_;
};

class CListContainerElementUI : public CHorizontalLayoutUI, public IListItemUI {
 public:
  CListContainerElementUI() = default;
  ~CListContainerElementUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetVisible(bool value = true) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void Invalidate() override;

  // IListItemUI
  int GetIndex() const override { return index_; }
  void SetIndex(int index) override { index_ = index; }
  int GetDisplayIndex() const override { return -1; }
  void SetDisplayIndex(int) override {}
  IListOwnerUI* GetOwner() override { return owner_; }
  void SetOwner(CControlUI* owner) override;
  bool IsSelected() const override { return selected_; }
  bool Select(bool select) override;
  bool SelectMulti(bool select) override;
  bool IsExpanded() const override { return false; }
  RECT GetExtraRect() const override { return RECT{}; }
  bool Expand(bool) override { return false; }
  void PaintItemText(HDC, const RECT&) override {}

  virtual void PaintItemPart(HDC dc);
  bool IsHot() const { return (buttonState_ & kItemHot) != 0; }

 protected:
  int index_ = -1;
  bool selected_ = false;
  UINT buttonState_ = 0;
  IListOwnerUI* owner_ = nullptr;  // not owned
  IListUI* list_ = nullptr;        // not owned; the owner's list face (lists and trees)
};

// An element's additive (un)selection told to its owner: selecting adds the row to the owner's
// selection, unselecting drops it from there.
void SyncOwnerSelection(IListOwnerUI* owner, int index, bool select);

// Shared by the label and container elements: the row background of `owner`'s style.
void PaintListItemBackground(HDC dc, CControlUI* item, IListOwnerUI* owner, int index,
                             bool selected, bool hot);

}  // namespace SkinUI
