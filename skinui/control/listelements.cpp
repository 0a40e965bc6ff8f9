/*
 * Implements the row controls a list holds: a plain element, a label element that draws one text,
 * a text element that draws one text per header column with optional HTML links, and a container
 * element that lines its children up under the header columns. Each row keeps its owner's
 * "IListOwner" face, its index and its own selected flag. Shared helpers keep that flag and the
 * owner's selection moving together, and one painter draws state colours, images and grid lines
 * from the owner's ListItemStyle. Events a row does not consume are passed on to its owner.
 */
#include "listelements.h"

#include <algorithm>

#include "attributeparsers.h"
#include "listheader.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// Control flag: the element takes the Return key.
constexpr UINT kControlFlagWantReturn = 0x4;

// Null for a null owner or for one without the "IListOwner" face, which leaves the element
// ownerless.
IListOwnerUI* OwnerFace(CControlUI* owner) {
  return owner != nullptr ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner"))
                          : nullptr;
}

// The style's text padding, DPI-scaled when the element asks for it.
RECT ItemTextPadding(const CControlUI* item, const ListItemStyle& style) {
  RECT padding = style.textPadding;
  CPaintManagerUI* manager = item->GetManager();
  // Scaling works on a copy, so the style keeps its unscaled padding for the next row.
  if (manager != nullptr && item->IsDpiTextPadding())
    manager->GetDpiScaler()->ScaleRectInPlace(padding);
  return padding;
}

int FontHeight(CPaintManagerUI* manager, int font) {
  FontInfo* info = manager->GetFontInfo(font);
  // An unknown font index falls back to the default font, and to height 0 when there is none
  // either.
  if (info == nullptr) info = manager->GetDefaultFontInfo();
  return info != nullptr ? info->tm.tmHeight : 0;
}

// The part of a row inside its container parent's view: the parent's inner area less its visible
// scroll bars. A scrolled or wide list lays rows out under its bars, which paint after the rows;
// a row's repaint stays out of them. False when the parent is no container.
bool ShownInParent(const CControlUI& row, RECT& shown) {
  CControlUI* parent = row.GetParent();
  const auto* container =
      parent != nullptr ? static_cast<CContainerUI*>(parent->GetInterface(L"Container")) : nullptr;
  if (container == nullptr) return false;
  const RECT view = container->ChildArea();
  // IntersectRect leaves an empty rectangle when the row is scrolled wholly out of the view.
  shown = RECT{};
  ::IntersectRect(&shown, &row.GetPos(), &view);
  return true;
}

}  // namespace

void SyncOwnerSelection(IListOwnerUI* owner, int index, bool select) {
  // Selecting goes through the owner's additive path, so other selected rows stay selected; both
  // calls pass false for the focus flag, so a sync never moves focus.
  if (select) {
    owner->SelectItemMulti(index, false);
    return;
  }
  // A row dropped on its own (Ctrl+click, a range) leaves the owner's selection too, so the
  // owner never reports or skips a row that shows unselected.
  owner->UnselectItem(index, false);
}

namespace {

// The selection rules every list element follows, whatever control it is built on. Both return
// false only for a disabled element; `selected` is the element's own flag.
// Single selection: the owner first drops the element (re-selecting one keeps it alone), then
// selects it when asked.
bool SelectElement(CControlUI& element, IListOwnerUI* owner, int index, bool& selected,
                   bool select) {
  if (!element.IsEnabled()) return false;
  // Example: rows 2 and 5 are selected and row 5 gets Select(true). The owner is called with
  // allOthers set, then select equals selected, so the function returns without calling SelectItem
  // or repainting.
  if (owner != nullptr && selected) owner->UnselectItem(index, true);
  if (select == selected) return true;
  selected = select;
  // Only a selection is reported here. The owner's SelectItem may call back into this row for the
  // same index, and the list's selectingIndex_ makes that inner call finish at once.
  if (select && owner != nullptr) owner->SelectItem(index, false);
  element.Invalidate();
  return true;
}

// Additive selection: only a change is told to the owner.
bool SelectElementMulti(CControlUI& element, IListOwnerUI* owner, int index, bool& selected,
                        bool select) {
  if (!element.IsEnabled()) return false;
  // No change means no owner call and no repaint, yet still true.
  if (select == selected) return true;
  selected = select;
  if (owner != nullptr) SyncOwnerSelection(owner, index, select);
  element.Invalidate();
  return true;
}

// A hidden element cannot stay selected: the owner is left with no selection.
void DropSelectionWhenHidden(const CControlUI& element, IListOwnerUI* owner, bool& selected) {
  // Runs after the base SetVisible, so IsVisible already shows the new state; showing an element,
  // or hiding an unselected one, returns here.
  if (element.IsVisible() || !selected) return;
  selected = false;
  if (owner != nullptr) owner->SelectItem(-1, false);
}

}  // namespace

void PaintListItemBackground(HDC dc, CControlUI* item, IListOwnerUI* owner, int index,
                             bool selected, bool hot) {
  // Ownerless rows paint no background at all, since every colour, image and line comes from the
  // owner's style.
  if (owner == nullptr) return;
  const ListItemStyle& s = *owner->GetItemStyle();
  // On odd rows with alternateBk the fill starts at 0, which means no fill unless a state colour
  // applies; for example, index 3 in an alternating list, not hot, not selected and enabled, gets
  // no fill.
  const bool odd = s.alternateBk && index % 2 == 1;
  const bool enabled = item->IsEnabled();
  DWORD colour = odd ? 0 : s.bkColor;
  // Each later state overrides the earlier one (disabled over selected over hot); a zero style
  // colour means unset and keeps the earlier choice.
  if (hot && s.hotBkColor != 0) colour = s.hotBkColor;
  if (selected && s.selectedBkColor != 0) colour = s.selectedBkColor;
  if (!enabled && s.disabledBkColor != 0) colour = s.disabledBkColor;
  const RECT& pos = item->GetPos();
  if (colour != 0) CRenderKit::FillColor(dc, pos, item->AdjustColorByHsl(colour));

  // The first state image that draws ends the paint, so neither the base image nor the grid lines
  // are drawn.
  if (!enabled && !s.disabledImage.IsEmpty() && item->DrawImage(dc, s.disabledImage.View())) return;
  if (selected && !s.selectedImage.IsEmpty() && item->DrawImage(dc, s.selectedImage.View())) return;
  if (hot && !s.hotImage.IsEmpty() && item->DrawImage(dc, s.hotImage.View())) return;

  // The row's own background image takes precedence over the style's, is drawn only on rows that
  // are not odd, and is followed by the grid lines; a drawn style image instead returns before the
  // lines.
  if (!item->GetBkImage().IsEmpty()) {
    if (!odd) item->DrawImage(dc, item->GetBkImage().View());
  } else if (!s.bkImage.IsEmpty() && item->DrawImage(dc, s.bkImage.View())) {
    return;
  }

  // A zero line colour turns off row lines and column lines alike.
  if (s.lineColor == 0) return;
  const DWORD line = item->AdjustColorByHsl(s.lineColor);
  if (s.showRowLine)
    CRenderKit::DrawLine(dc, RECT{pos.left, pos.bottom - 1, pos.right, pos.bottom - 1}, 1, line);
  if (s.showColumnLine) {
    // Column lines use the style's column table, which the list fills from the header items, so
    // they follow the header's x positions and not this row's; each line sits on a column's last
    // pixel.
    for (int i = 0; i < s.columnCount; ++i) {
      const LONG x = s.columns[i].right - 1;
      CRenderKit::DrawLine(dc, RECT{x, pos.top, x, pos.bottom}, 1, line);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// CListElementUI

CListElementUI::~CListElementUI() = default;

std::wstring_view CListElementUI::GetClass() const { return L"ListElementUI"; }

void* CListElementUI::GetInterface(std::wstring_view name) {
  // "ListItem" is the face the list and the registration hooks look for.
  if (name == L"ListElement") return static_cast<CListElementUI*>(this);
  if (name == L"ListItem") return static_cast<IListItemUI*>(this);
  return CControlUI::GetInterface(name);
}

// The Return flag lets Enter reach HandleEvent, where it activates the element.
UINT CListElementUI::GetControlFlags() const { return kControlFlagWantReturn; }

void CListElementUI::SetOwner(CControlUI* owner) { owner_ = OwnerFace(owner); }

bool CListElementUI::Activate() {
  // A failed base Activate sends nothing; "itemactivate" goes out only with a paint manager
  // attached.
  if (!CControlUI::Activate()) return false;
  if (manager_ != nullptr) Notify(L"itemactivate");
  return true;
}

void CListElementUI::SetVisible(bool value) {
  CControlUI::SetVisible(value);
  DropSelectionWhenHidden(*this, owner_, selected_);
}

void CListElementUI::SetEnabled(bool value) {
  CControlUI::SetEnabled(value);
  // Disabling clears every button-state bit, so a re-enabled row does not paint hot until the
  // mouse enters again.
  if (!IsEnabled()) buttonState_ = 0;
}

void CListElementUI::Invalidate() {
  RECT shown;
  // Inside a container parent only the part within its child area is repainted; otherwise the
  // whole control is repainted.
  if (ShownInParent(*this, shown)) return InvalidatePart(shown);
  CControlUI::Invalidate();
}

bool CListElementUI::Select(bool select) {
  return SelectElement(*this, owner_, index_, selected_, select);
}

bool CListElementUI::SelectMulti(bool select) {
  return SelectElementMulti(*this, owner_, index_, selected_, select);
}

void CListElementUI::HandleEvent(UiEvent& event) {
  // With the mouse disabled, mouse and drag events skip this element and go to the owner, so a
  // click lands on the list as a whole.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (owner_ != nullptr) {
      owner_->HandleEvent(event);
    } else {
      CControlUI::HandleEvent(event);
    }
    return;
  }
  // Double-click and Return both activate and are consumed here, so neither reaches the owner.
  if (event.type == UiEventType::DblClick && IsEnabled()) {
    Activate();
    Invalidate();
    return;
  }
  if (event.type == UiEventType::KeyDown && event.key == VK_RETURN && IsEnabled()) {
    Activate();
    Invalidate();
    return;
  }
  // Every other event goes on to the owner, which is how keys and the wheel reach the list while a
  // row handles input.
  if (owner_ != nullptr) {
    owner_->HandleEvent(event);
  } else {
    CControlUI::HandleEvent(event);
  }
}

void CListElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selected") {
    // The attribute selects whatever its value says.
    Select(true);
  } else if (name == L"iconbk") {
    // iconbk is drawn by the label element's PaintContent, between the background and the text.
    iconBk_ = value;
    Invalidate();
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CListElementUI::PaintItemPart(HDC dc) {
  PaintListItemBackground(dc, this, owner_, index_, selected_, IsHot());
}

// ---------------------------------------------------------------------------------------------
// CListLabelElementUI

CControlUI* CListLabelElementUI::FactoryCreate() { return new CListLabelElementUI(); }

std::wstring_view CListLabelElementUI::GetClass() const { return L"ListLabelElementUI"; }

void* CListLabelElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListLabelElement") return static_cast<CListLabelElementUI*>(this);
  return CListElementUI::GetInterface(name);
}

void CListLabelElementUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (owner_ != nullptr) {
      owner_->HandleEvent(event);
    } else {
      CListElementUI::HandleEvent(event);
    }
    return;
  }
  // A right press selects like a left press only while the owner's style has rightClickSelects
  // set.
  const bool rightSelects = event.type == UiEventType::RButtonDown && owner_ != nullptr &&
                            owner_->GetItemStyle()->rightClickSelects;
  if (event.type == UiEventType::ButtonDown || rightSelects) {
    if (IsEnabled()) {
      // Without Ctrl a press selects this row alone; with Ctrl it toggles the row additively.
      // Shift gets no range here, unlike in the container element.
      if ((event.keyState & kKeyStateControl) == 0) {
        Select(true);
      } else {
        SelectMulti(!IsSelected());
      }
    }
    // Presses are consumed even on a disabled element, so they never reach the owner.
    return;
  }
  if (event.type == UiEventType::ButtonUp) {
    // The click is reported on release, and only while enabled.
    if (IsEnabled()) Notify(L"itemclick");
    return;
  }
  // Mouse moves are dropped, so the owner never sees moves over a label row.
  if (event.type == UiEventType::MouseMove) return;
  // Enter and leave only flip the hot bit and repaint, then still fall through to the base handler
  // and on to the owner.
  if (event.type == UiEventType::MouseEnter && IsEnabled()) {
    buttonState_ |= kItemHot;
    Invalidate();
  } else if (event.type == UiEventType::MouseLeave && (buttonState_ & kItemHot) != 0) {
    buttonState_ &= ~kItemHot;
    Invalidate();
  }
  CListElementUI::HandleEvent(event);
}

SIZE CListLabelElementUI::EstimateSize(SIZE available) {
  // Without an owner the size is 0x0, whatever the fixed size says.
  if (owner_ == nullptr) return SIZE{0, 0};
  SIZE size{GetFixedWidth(), GetFixedHeight()};
  if (size.cx == 0 && manager_ != nullptr) size.cx = available.cx;
  if (size.cy == 0 && manager_ != nullptr) {
    const ListItemStyle& s = *owner_->GetItemStyle();
    const RECT padding = ItemTextPadding(this, s);
    // Example: a 12-pixel font with padding 2 on top and 2 below gives 12 + 8 + 2 + 2 = 24; a
    // nonzero fixed height is kept instead.
    size.cy = FontHeight(manager_, s.font) + 8 + padding.top + padding.bottom;
  }
  return size;
}

bool CListLabelElementUI::PaintContent(HDC dc, const RECT& paint, CControlUI*) {
  RECT overlap{};
  // Nothing is drawn unless the dirty rectangle touches the row; true is returned either way.
  if (!::IntersectRect(&overlap, &paint, &pos_)) return true;
  PaintItemPart(dc);
  if (!iconBk_.IsEmpty()) DrawImage(dc, iconBk_.View());
  PaintItemText(dc, pos_);
  return true;
}

DWORD CListLabelElementUI::StateTextColor(int* font) const {
  // Needs an owner, because the style is read without a check; both callers return early when
  // there is none.
  const ListItemStyle& s = *owner_->GetItemStyle();
  DWORD colour = s.textColor;
  if (font != nullptr) *font = s.font;
  // Later states overwrite the colour: disabled over selected, selected over hot.
  if (IsHot()) {
    colour = s.hotTextColor;
    if (font != nullptr && s.hotFont != -1) *font = s.hotFont;
  }
  if (IsSelected()) {
    colour = s.selectedTextColor;
    if (font != nullptr && s.hotFont != -1) *font = s.hotFont;
  }
  if (!IsEnabled()) colour = s.disabledTextColor;
  return colour;
}

void CListLabelElementUI::PaintItemText(HDC dc, const RECT& item) {
  const CUIString text = GetText();
  if (text.IsEmpty() || owner_ == nullptr) return;
  const ListItemStyle& s = *owner_->GetItemStyle();
  int font = -1;
  const DWORD colour = StateTextColor(&font);
  const RECT padding = ItemTextPadding(this, s);
  // The text rectangle is the item shrunk by the padding, which may be DPI-scaled.
  RECT rc{item.left + padding.left, item.top + padding.top, item.right - padding.right,
          item.bottom - padding.bottom};
  if (s.showHtml) {
    // Links are counted but not kept, since the label element stores no link rectangles.
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), colour, nullptr, nullptr, &links, font,
                             s.textStyle);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), colour, font, s.textStyle);
  }
}

// ---------------------------------------------------------------------------------------------
// CListTextElementUI

CListTextElementUI::~CListTextElementUI() = default;

CControlUI* CListTextElementUI::FactoryCreate() { return new CListTextElementUI(); }

std::wstring_view CListTextElementUI::GetClass() const { return L"ListTextElementUI"; }

void* CListTextElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListTextElement") return static_cast<CListTextElementUI*>(this);
  // Also answers "ListLabelElement", so code that probes for a label element gets this row.
  if (name == L"ListLabelElement") return static_cast<CListLabelElementUI*>(this);
  return CListElementUI::GetInterface(name);
}

UINT CListTextElementUI::GetControlFlags() const {
  // The set-cursor flag is asked for only while enabled and after the last paint drew at least one
  // link, which lets the cursor request reach HandleLinkEvent.
  if (IsEnabled() && linkCount_ > 0) return kControlFlagSetCursor | kControlFlagWantReturn;
  return kControlFlagWantReturn;
}

void CListTextElementUI::SetOwner(CControlUI* owner) {
  CListElementUI::SetOwner(owner);
  // A second face of the same owner, used for the header and the text provider; it is null when
  // the owner lacks "IList".
  list_ = owner != nullptr ? static_cast<IListUI*>(owner->GetInterface(L"IList")) : nullptr;
}

CUIString CListTextElementUI::GetText(int column) const {
  // Negative or out-of-range columns give an empty string.
  if (column < 0 || static_cast<size_t>(column) >= texts_.size()) return CUIString();
  return texts_[static_cast<size_t>(column)];
}

void CListTextElementUI::SetText(int column, std::wstring_view text) {
  if (column < 0) return;
  // Grows the vector up to the column, so setting column 3 on an empty row leaves columns 0 to 2
  // empty; negative columns are ignored.
  if (texts_.size() <= static_cast<size_t>(column)) texts_.resize(static_cast<size_t>(column) + 1);
  texts_[static_cast<size_t>(column)] = text;
  Invalidate();
}

CUIString CListTextElementUI::CellText(int column) {
  // When the list has a text provider it answers every cell and the stored texts are not read.
  if (list_ != nullptr && list_->GetTextProvider() != nullptr)
    return CUIString(list_->GetTextProvider()->GetItemText(this, index_, column));
  if (column < 0 || static_cast<size_t>(column) >= texts_.size()) return CUIString();
  const CUIString& own = texts_[static_cast<size_t>(column)];
  // Stored text is otherwise used as is, or as a string-resource key when the row uses resource
  // text.
  if (IsResourceText())
    return CUIString(CResourceManager::GetInstance().GetStringResource(own.View()));
  return own;
}

bool CListTextElementUI::HandleLinkEvent(const UiEvent& event) {
  // Hits are tested against rectangles recorded by the last PaintItemText, so links react only
  // after a paint.
  auto linkAt = [this](POINT pt) {
    for (int i = 0; i < linkCount_; ++i) {
      if (::PtInRect(&linkRects_[i], pt)) return i;
    }
    return -1;
  };
  switch (event.type) {
    case UiEventType::CursorRequest:
      // Over a link the hand cursor is set and the request is consumed; elsewhere it goes on.
      if (linkAt(event.point) >= 0) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return true;
      }
      return false;
    case UiEventType::ButtonUp:
      if (IsEnabled()) {
        const int link = linkAt(event.point);
        if (link >= 0) {
          // The link's position among the drawn links is sent as wParam.
          Notify(L"link", static_cast<WPARAM>(link));
          return true;
        }
      }
      return false;
    case UiEventType::MouseMove: {
      const int link = linkAt(event.point);
      // Moves and leaves only track hoverLink_ and repaint on a change; they return false, so the
      // event still goes on.
      if (link != hoverLink_) {
        hoverLink_ = link;
        Invalidate();
      }
      return false;
    }
    case UiEventType::MouseLeave:
      if (hoverLink_ != -1) {
        hoverLink_ = -1;
        Invalidate();
      }
      return false;
    default:
      return false;
  }
}

void CListTextElementUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    // With the mouse disabled, events go to the "IList" face, list_, rather than to owner_ as in
    // the base classes.
    if (list_ != nullptr) {
      list_->HandleEvent(event);
    } else {
      CListLabelElementUI::HandleEvent(event);
    }
    return;
  }
  if (HandleLinkEvent(event)) return;
  CListLabelElementUI::HandleEvent(event);
}

// Unlike the label, the width stays the fixed width (0 when unset) instead of taking the available
// width, and without an owner the fixed size is returned rather than 0x0.
SIZE CListTextElementUI::EstimateSize(SIZE) {
  SIZE size{GetFixedWidth(), GetFixedHeight()};
  if (owner_ == nullptr) return size;
  if (size.cy == 0 && manager_ != nullptr) {
    const ListItemStyle& s = *owner_->GetItemStyle();
    const RECT padding = ItemTextPadding(this, s);
    size.cy = FontHeight(manager_, s.font) + 8 + padding.top + padding.bottom;
  }
  return size;
}

void CListTextElementUI::PaintItemText(HDC dc, const RECT& item) {
  if (list_ == nullptr || owner_ == nullptr) return;
  const ListItemStyle& s = *owner_->GetItemStyle();
  const DWORD colour = StateTextColor(nullptr);
  const RECT padding = ItemTextPadding(this, s);
  linkCount_ = 0;
  // Each cell spans its header column across and the row down, both less padding; columns past
  // kMaxListColumns are not drawn.
  for (int i = 0; i < s.columnCount && i < kMaxListColumns; ++i) {
    RECT cell{s.columns[i].left + padding.left, item.top + padding.top,
              s.columns[i].right - padding.right, item.bottom - padding.bottom};
    const CUIString text = CellText(i);
    if (s.showHtml) {
      // Each HTML cell gets the link slots still free and writes back how many it used; with 5
      // slots used, the next cell starts writing at slot 5.
      int links = kMaxLinks - linkCount_;
      CRenderKit::DrawHtmlText(dc, manager_, cell, text.View(), colour, &linkRects_[linkCount_],
                               &linkTexts_[linkCount_], &links, s.font, s.textStyle);
      linkCount_ += links;
      // Once the slots are full, the remaining columns are not drawn.
      if (linkCount_ >= kMaxLinks) break;
    } else {
      CRenderKit::DrawPlainText(dc, manager_, cell, text.View(), colour, s.font, s.textStyle);
    }
  }
  // Clears the slots past the last link so rectangles left from an earlier paint cannot be hit.
  for (int i = linkCount_; i < kMaxLinks; ++i) {
    linkRects_[i] = RECT{};
    linkTexts_[i].Empty();
  }
}

// ---------------------------------------------------------------------------------------------
// CListContainerElementUI

CListContainerElementUI::~CListContainerElementUI() = default;

CControlUI* CListContainerElementUI::FactoryCreate() { return new CListContainerElementUI(); }

std::wstring_view CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }

void* CListContainerElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListContainerElement") return static_cast<CListContainerElementUI*>(this);
  // Answers "ListItem" itself, because this row is built on the horizontal layout and not on
  // CListElementUI.
  if (name == L"ListItem") return static_cast<IListItemUI*>(this);
  return CHorizontalLayoutUI::GetInterface(name);
}

UINT CListContainerElementUI::GetControlFlags() const { return kControlFlagWantReturn; }

void CListContainerElementUI::SetOwner(CControlUI* owner) {
  owner_ = OwnerFace(owner);
  // Keeps both faces of the owner: selection goes through owner_, column alignment through list_.
  list_ = owner != nullptr ? static_cast<IListUI*>(owner->GetInterface(L"IList")) : nullptr;
}

bool CListContainerElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (manager_ != nullptr) Notify(L"itemactivate");
  return true;
}

void CListContainerElementUI::SetVisible(bool value) {
  CHorizontalLayoutUI::SetVisible(value);
  DropSelectionWhenHidden(*this, owner_, selected_);
}

void CListContainerElementUI::SetEnabled(bool value) {
  CHorizontalLayoutUI::SetEnabled(value);
  if (!IsEnabled()) buttonState_ = 0;
}

void CListContainerElementUI::Invalidate() {
  RECT shown;
  if (ShownInParent(*this, shown)) return InvalidatePart(shown);
  CHorizontalLayoutUI::Invalidate();
}

bool CListContainerElementUI::Select(bool select) {
  return SelectElement(*this, owner_, index_, selected_, select);
}

bool CListContainerElementUI::SelectMulti(bool select) {
  return SelectElementMulti(*this, owner_, index_, selected_, select);
}

void CListContainerElementUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (owner_ != nullptr) {
      owner_->HandleEvent(event);
    } else {
      CHorizontalLayoutUI::HandleEvent(event);
    }
    return;
  }
  const bool ctrl = (event.keyState & kKeyStateControl) != 0;
  const bool shift = (event.keyState & kKeyStateShift) != 0;
  bool leaveTold = false;  // the base handler's "mouseleave" would tell it twice
  switch (event.type) {
    // A double-click activates and also sends "itemdbclick"; Return activates and then sends
    // "itemkeydown".
    case UiEventType::DblClick:
      if (IsEnabled()) {
        Activate();
        Notify(L"itemdbclick");
        Invalidate();
        return;
      }
      break;
    case UiEventType::KeyDown:
      if (event.key == VK_RETURN && IsEnabled()) {
        Activate();
        Invalidate();
        Notify(L"itemkeydown");
        return;
      }
      break;
    case UiEventType::ButtonDown:
      if (IsEnabled()) {
        // The pressed bit lets the release tell a click that started on this row from one that did
        // not.
        buttonState_ |= kItemPressed;
        if (ctrl) {
          SelectMulti(!IsSelected());
        } else if (shift && owner_ != nullptr) {
          // Example: the current selection is 2 and Shift is held while pressing row 6, giving
          // SelectRange(2, 6).
          owner_->SelectRange(owner_->GetCurrentSelection(), index_);
        } else if (!IsSelected()) {
          Select(true);
        }
        return;
      }
      break;
    case UiEventType::RButtonDown:
      if (IsEnabled() && owner_ != nullptr && owner_->GetItemStyle()->rightClickSelects) {
        // With rightClickSelects set, Ctrl or Shift adds this row; a plain right press selects an
        // unselected row alone, and reselects a selected one alone only when the row uses no
        // context menu.
        if (ctrl || shift) {
          SelectMulti(true);
        } else if (!IsSelected()) {
          Select(true);
        } else if (!IsContextMenuUsed()) {
          Select(true);
        }
        return;
      }
      break;
    case UiEventType::ButtonUp:
      if (IsEnabled()) {
        const bool pressed = (buttonState_ & kItemPressed) != 0;
        buttonState_ &= ~kItemPressed;
        // A plain release on a selected row selects it alone, which is where a multi-selection
        // left by the press collapses.
        if (IsSelected() && !ctrl && !shift) Select(true);
        // "itemclick" goes out only when the press started on this row.
        if (pressed) Notify(L"itemclick");
        return;
      }
      break;
    case UiEventType::MouseMove:
      return;
    // Enter and leave also send "mouseenter" and "mouseleave"; enter is consumed, while leave goes
    // on.
    case UiEventType::MouseEnter:
      if (IsEnabled()) {
        buttonState_ |= kItemHot;
        Invalidate();
        Notify(L"mouseenter");
        return;
      }
      break;
    case UiEventType::MouseLeave:
      if ((buttonState_ & kItemHot) != 0) {
        buttonState_ &= ~kItemHot;
        Invalidate();
        Notify(L"mouseleave");
        leaveTold = true;
      }
      break;
    default:
      break;
  }
  // Timer events, and context-menu events when the row uses a menu, become notifications and stop
  // here.
  if (event.type == UiEventType::Timer) {
    Notify(L"timer", event.wParam, event.lParam);
    return;
  }
  if (event.type == UiEventType::ContextMenu && IsContextMenuUsed()) {
    Notify(L"menu", event.wParam, event.lParam);
    return;
  }
  if (owner_ == nullptr) {
    // Ownerless rows fall back to the base handler, which is skipped when the leave was already
    // told.
    if (!leaveTold) CControlUI::HandleEvent(event);
    return;
  }
  // The owner hears a mouse, wheel or drag event once: the base handler would also pass it up
  // through the body to the owner. The base's own part (the row's notification, the drag-move
  // flag) still runs.
  if (!IsMouseOrDragEvent(event.type)) {
    CControlUI::HandleEvent(event);
  } else if (!leaveTold) {
    HandleOwnEvent(event);
  }
  // Every event that reaches this point, mouse or not, is then given to the owner once.
  owner_->HandleEvent(event);
}

void CListContainerElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selected") {
    Select(true);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CListContainerElementUI::SetPos(RECT rc, bool needInvalidate) {
  // Ownerless rows are never positioned.
  if (owner_ == nullptr) return;
  const ListItemStyle& s = *owner_->GetItemStyle();
  const int kind = owner_->GetOwnerKind();
  if (kind == kListOwnerList) {
    // In a list, a positive fixed width narrows the row; with tileLayout, rows instead go into a
    // grid of width-per-cell slots.
    const int w = GetFixedWidth();
    if (w > 0) {
      if (s.tileLayout) {
        // Example: a width of 300 with a fixed width of 100 gives perRow 3, so index 4 takes slot
        // 4 % 3 = 1 and its left is rc.left + 100.
        const int perRow = (rc.right - rc.left) / w;
        if (perRow > 0 && index_ >= 0) {
          const int height = rc.bottom - rc.top;
          const int left = rc.left + w * (index_ % perRow);
          const int top = rc.top - (index_ - index_ / perRow) * height;
          rc = RECT{left, top, left + w, top + height};
        }
      } else {
        rc.right = rc.left + w;
      }
    }
  }
  CHorizontalLayoutUI::SetPos(rc, needInvalidate);
  // Only list and tree owners get column alignment.
  if (kind != kListOwnerList && kind != kListOwnerTree) return;
  // The owner is the list (or, for a tree, a list as well): align the children to its columns.
  CListHeaderUI* header = list_ != nullptr ? list_->GetHeader() : nullptr;
  // With the header missing or hidden, the children keep the horizontal layout's own placement.
  if (header == nullptr || !header->IsVisible()) return;
  // Child i follows header item i; extra children or extra header items are left as they are.
  const int count = std::min(GetChildCount(), header->GetChildCount());
  for (int i = 0; i < count; ++i) {
    const RECT& column = header->GetChildAt(i)->GetPos();
    // A header item with an all-zero horizontal span is skipped, and that child stays where the
    // layout put it.
    if (column.left == 0 && column.right == 0) continue;
    CControlUI* child = ChildAt(i);
    RECT place = child->GetPos();
    place.left = column.left;
    place.right = column.right;
    // Only left and right change, so the child keeps its vertical placement; false asks for no
    // repaint of each child.
    child->SetPos(place, false);
  }
}

void CListContainerElementUI::PaintItemPart(HDC dc) {
  PaintListItemBackground(dc, this, owner_, index_, selected_, IsHot());
}

bool CListContainerElementUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  RECT overlap{};
  if (!::IntersectRect(&overlap, &paint, &pos_)) return true;
  PaintItemPart(dc);
  // Children paint after the background, through the horizontal layout, so they draw on top of it.
  return CHorizontalLayoutUI::PaintContent(dc, paint, stopControl);
}

}  // namespace SkinUI
