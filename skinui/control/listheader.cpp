/*
 * Lays out a list's column header and drives its column items. CListHeaderUI::SetPos measures each
 * visible, non-floating item, either by its own estimate clamped to its min and max width or, in
 * scale mode, as a percentage of the header width less the parent's vertical bar. It then shares
 * the leftover width among zero-width items, places the items left to right and tells the owning
 * list. CListHeaderItemUI hands its attributes, press, cursor and painting to its HeaderItemLook
 * and to free helpers that the extended list's header item also calls. A separator drag rewrites
 * the item's fixed width and asks the parent to lay out again, which runs SetPos once more.
 */
#include "listheader.h"

#include <algorithm>
#include <cwchar>
#include <utility>

#include "attributeparsers.h"
#include "list.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

}  // namespace

// The words are tested in the order left, center, right, so the last of these that is present
// wins: "left center" gives DT_CENTER. A value with none of the words leaves the style as it was,
// and "left" works by clearing both bits.
void ApplyAlignWords(UINT& style, std::wstring_view value) {
  if (ContainsWord(value, L"left")) style &= ~(DT_CENTER | DT_RIGHT);
  if (ContainsWord(value, L"center")) {
    style &= ~DT_RIGHT;
    style |= DT_CENTER;
  }
  if (ContainsWord(value, L"right")) {
    style &= ~DT_CENTER;
    style |= DT_RIGHT;
  }
}

// ---------------------------------------------------------------------------------------------
// CListHeaderUI

CControlUI* CListHeaderUI::FactoryCreate() { return new CListHeaderUI(); }

std::wstring_view CListHeaderUI::GetClass() const { return L"ListHeaderUI"; }

void* CListHeaderUI::GetInterface(std::wstring_view name) {
  if (name == L"ListHeader") return static_cast<CListHeaderUI*>(this);
  return CHorizontalLayoutUI::GetInterface(name);
}

void CListHeaderUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"scaleheader") {
    SetScaleHeader(ParseBoolWord(value));
  } else {
    CHorizontalLayoutUI::SetAttribute(name, value);
  }
}

// Height is the fixed height when one is set; otherwise the tallest item's estimate, raised to the
// default font height + 6 (a font 16 high gives at least 22). Without a manager it stays 0. Width
// adds every item's estimate, hidden ones included, and never goes below the available width.
SIZE CListHeaderUI::EstimateSize(SIZE available) {
  SIZE size{0, GetFixedHeight()};
  if (size.cy == 0 && manager_ != nullptr) {
    for (int i = 0; i < items_.GetSize(); ++i)
      size.cy = std::max<LONG>(size.cy, ChildAt(i)->EstimateSize(available).cy);
    const int least = manager_->GetDefaultFontInfo()->tm.tmHeight + 6;
    size.cy = std::max(size.cy, static_cast<LONG>(least));
  }
  for (int i = 0; i < items_.GetSize(); ++i) size.cx += ChildAt(i)->EstimateSize(available).cx;
  size.cx = std::max(size.cx, available.cx);
  return size;
}

void CListHeaderUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  const CUIRect inner = GetInnerPos();
  const int innerW = inner.GetWidth();
  const int innerH = inner.GetHeight();
  const int pad = GetChildPadding();

  // In scale mode the widths are shares of the header less the list's vertical bar.
  int scaleBase = pos_.GetWidth();
  // The bar's fixed width is taken off whenever the parent container has a vertical scroll bar
  // object, whether it shows or not.
  if (scaleHeader_ && parent_ != nullptr) {
    auto* container = static_cast<CContainerUI*>(parent_->GetInterface(L"Container"));
    IScrollBarUI* bar = container != nullptr ? container->GetVerticalScrollBar() : nullptr;
    if (bar != nullptr) scaleBase -= bar->GetControl()->GetFixedWidth();
  }

  const int count = items_.GetSize();
  std::vector<int> widths(static_cast<size_t>(count), 0);
  int adjustables = 0;
  int fixedTotal = 0;
  int visibleCount = 0;
  // First pass: find the width of each visible, non-floating item and the total that is taken. A
  // width of 0 marks an item that will share whatever is left over.
  for (int i = 0; i < count; ++i) {
    CControlUI* item = ChildAt(i);
    if (!item->IsVisible() || item->IsFloat()) continue;
    ++visibleCount;
    const RECT p = item->GetPadding();
    int w = 0;
    if (scaleHeader_) {
      int scale = 0;
      if (auto* headerItem = static_cast<CListHeaderItemUI*>(item->GetInterface(L"ListHeaderItem")))
        scale = headerItem->GetScale();
      // Truncated toward zero: scale 25 on a 400-pixel base gives 100. An item with scale 0, or
      // one that is not a ListHeaderItem, becomes adjustable.
      w = static_cast<int>(static_cast<double>(scale) * scaleBase / 100.0);
    } else {
      w = item->EstimateSize(SIZE{innerW, innerH}).cx;
      // Only a non-zero estimate is clamped, so an item estimating 0 stays adjustable instead of
      // being raised to its min width.
      if (w > 0) w = std::min(std::max(w, item->GetMinWidth()), item->GetMaxWidth());
    }
    if (w == 0) {
      ++adjustables;
    } else {
      fixedTotal += w;
    }
    widths[static_cast<size_t>(i)] = w;
    // Padding counts for every visible item, adjustable or not.
    fixedTotal += p.left + p.right;
  }
  // Child padding lies only between items: three visible items with padding 2 add 4.
  if (visibleCount > 1) fixedTotal += (visibleCount - 1) * pad;

  // Each adjustable item gets the same share, and the last one gets what is left so rounding loses
  // nothing. With innerW 300, fixedTotal 200 and 3 adjustables, the share is 33 and the items get
  // 33, 33 and 34. When the fixed widths overflow, the share and the last width are 0.
  const int share = adjustables > 0 ? std::max(0, (innerW - fixedTotal) / adjustables) : 0;
  int remaining = innerW - fixedTotal;
  int adjustIndex = 0;
  int x = inner.left;
  for (int i = 0; i < count; ++i) {
    CControlUI* item = ChildAt(i);
    // Hidden items take no room. Floating items are placed on their own and do not move x.
    if (!item->IsVisible()) continue;
    if (item->IsFloat()) {
      PlaceFloatChild(i);
      continue;
    }
    const RECT p = item->GetPadding();
    int w = widths[static_cast<size_t>(i)];
    if (w == 0) {
      ++adjustIndex;
      w = adjustIndex == adjustables ? std::max(0, remaining) : share;
      remaining -= share;
    }
    // An item without a fixed height fills the inner height less its vertical padding, and then
    // its min and max height apply.
    int h = item->GetFixedHeight();
    if (h == 0) h = innerH - p.top - p.bottom;
    h = std::min(std::max(h, item->GetMinHeight()), item->GetMaxHeight());
    // The rectangle runs from the left padding across the width and the right padding. x then
    // moves past both and the child padding.
    const RECT place{x + p.left, inner.top + p.top, x + p.left + w + p.right,
                     inner.top + p.top + h};
    item->SetPos(place, false);
    x += p.left + w + p.right + pad;
  }
  // Runs after every layout, so the list can copy the new column rectangles, but only when the
  // parent answers "List".
  if (parent_ != nullptr) {
    if (auto* list = static_cast<CListUI*>(parent_->GetInterface(L"List")))
      list->HeaderLaidOut(this);
  }
}

// ---------------------------------------------------------------------------------------------
// CListHeaderItemUI

CListHeaderItemUI::CListHeaderItemUI() { minWidth_ = 16; }

CControlUI* CListHeaderItemUI::FactoryCreate() { return new CListHeaderItemUI(); }

std::wstring_view CListHeaderItemUI::GetClass() const { return L"ListHeaderItemUI"; }

void* CListHeaderItemUI::GetInterface(std::wstring_view name) {
  if (name == L"ListHeaderItem") return static_cast<CListHeaderItemUI*>(this);
  return CContainerUI::GetInterface(name);
}

// The set-cursor flag is what lets CursorRequest reach HandleEvent, so the resize cursor needs the
// item enabled and a non-zero separator width.
UINT CListHeaderItemUI::GetControlFlags() const { return look_.ControlFlags(IsEnabled()); }

void CListHeaderItemUI::SetTextColor(DWORD colour) {
  look_.textColor = colour;
  Invalidate();
}

void CListHeaderItemUI::SetEnabled(bool value) {
  CContainerUI::SetEnabled(value);
  // Clearing all bits means a disabled item cannot stay hot, pushed or mid-drag.
  if (!IsEnabled()) look_.buttonState = 0;
}

// A negative index changes nothing here. Each image list is checked on its own, so an index beyond
// one list still applies the other.
void CListHeaderItemUI::ApplySwitchRes(int index) {
  CContainerUI::ApplySwitchRes(index);
  if (index < 0) return;
  const size_t at = static_cast<size_t>(index);
  if (at < sepImageSwitchRes_.size()) {
    look_.sepImage =
        CResourceManager::GetInstance().GetImageResource(sepImageSwitchRes_[at].View());
    Invalidate();
  }
  if (at < hotImageSwitchRes_.size()) {
    look_.hotImage =
        CResourceManager::GetInstance().GetImageResource(hotImageSwitchRes_[at].View());
    Invalidate();
  }
}

// ButtonUp is always consumed, even with no drag or press to end. A finished drag relays out the
// parent; a finished press only repaints. Enter and leave are consumed even when disabled, but the
// hot bit is then left alone.
bool HandleHeaderItemCommonEvent(CControlUI& item, UINT& buttonState, bool dragable,
                                 const RECT& separatorHitZone, const UiEvent& event) {
  switch (event.type) {
    case UiEventType::ButtonUp:
      if ((buttonState & kHeaderDragging) != 0) {
        buttonState &= ~kHeaderDragging;
        if (item.GetParent() != nullptr) item.GetParent()->NeedParentUpdate();
      } else if ((buttonState & kHeaderPushed) != 0) {
        buttonState &= ~kHeaderPushed;
        item.Invalidate();
      }
      return true;
    case UiEventType::CursorRequest:
      if (item.IsEnabled() && dragable && ::PtInRect(&separatorHitZone, event.point)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
        return true;
      }
      return false;
    case UiEventType::MouseEnter:
    case UiEventType::MouseLeave:
      if (!item.IsEnabled()) return true;
      if (event.type == UiEventType::MouseEnter) {
        buttonState |= kHeaderHot;
      } else {
        buttonState &= ~kHeaderHot;
      }
      item.Invalidate();
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// HeaderItemLook

RECT HeaderSeparatorZone(const RECT& item, int width) {
  // For an item spanning 0..100, width 4 gives 96..100 and width -4 gives 0..4.
  if (width >= 0) return RECT{item.right - width, item.top, item.right, item.bottom};
  return RECT{item.left, item.top, item.left - width, item.bottom};
}

// The hit zone grows only inwards: width 4 on 0..100 gives 92..100.
RECT HeaderSeparatorHitZone(const RECT& item, int width) {
  RECT zone = HeaderSeparatorZone(item, width);
  if (width >= 0) {
    zone.left -= 4;
  } else {
    zone.right += 4;
  }
  return zone;
}

SIZE EstimateHeaderItemSize(CControlUI& item, SIZE available) {
  // The qualified call skips any EstimateSize override, so this cannot call itself back through
  // the item. Without a fixed height, a font 16 high gives a height of 30.
  if (item.GetFixedHeight() != 0) return item.CControlUI::EstimateSize(available);
  int height = 14;
  if (CPaintManagerUI* manager = item.GetManager())
    height += manager->GetDefaultFontInfo()->tm.tmHeight;
  return SIZE{item.GetFixedWidth(), height};
}

bool HeaderItemLook::SetAttribute(CControlUI& item, std::wstring_view name,
                                  std::wstring_view value) {
  CUIString* image = nullptr;
  if (name == L"dragable") {
    dragable = ParseBoolWord(value);
    // Turning dragging off in the middle of a drag drops the dragging bit, so later moves no
    // longer resize.
    if (!dragable) buttonState &= ~kHeaderDragging;
  } else if (name == L"sepwidth") {
    // The sign picks the edge: a negative value puts the separator on the left.
    sepWidth = ParseSignedDecimal(value);
  } else if (name == L"align") {
    ApplyAlignWords(textStyle, value);
  } else if (name == L"endellipsis") {
    if (ParseBoolWord(value)) {
      textStyle |= DT_END_ELLIPSIS;
    } else {
      textStyle &= ~DT_END_ELLIPSIS;
    }
  } else if (name == L"font") {
    font = ParseSignedDecimal(value);
  } else if (name == L"textcolor") {
    item.SetTextColor(ParseHexColor(value));
  } else if (name == L"textpadding") {
    textPadding = ParseRectValue(value);
    item.Invalidate();
  } else if (name == L"showhtml") {
    const bool show = ParseBoolWord(value);
    if (show != showHtml) {
      showHtml = show;
      item.Invalidate();
    }
  } else if (name == L"normalimage") {
    image = &normalImage;
  } else if (name == L"hotimage") {
    image = &hotImage;
  } else if (name == L"pushedimage") {
    image = &pushedImage;
  } else if (name == L"focusedimage") {
    image = &focusedImage;
  } else if (name == L"sepimage") {
    image = &sepImage;
  } else {
    return false;
  }
  // All image attributes share this tail: store the text, then repaint.
  if (image != nullptr) {
    *image = value;
    item.Invalidate();
  }
  return true;
}

UINT HeaderItemLook::ControlFlags(bool enabled) const {
  return (enabled && sepWidth != 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

// A press inside the hit zone never counts as a click, even when the item is not dragable. The
// drag start is recorded so that later moves can measure from it.
bool HeaderItemLook::Press(POINT point, const RECT& hitZone) {
  if (::PtInRect(&hitZone, point)) {
    if (dragable) {
      buttonState |= kHeaderDragging;
      dragStart = point;
    }
    return false;
  }
  buttonState |= kHeaderPushed;
  return true;
}

void HeaderItemLook::PaintStateImage(HDC dc, CControlUI& item) {
  if (item.IsFocused()) {
    buttonState |= kHeaderFocused;
  } else {
    buttonState &= ~kHeaderFocused;
  }
  // The fallback returns a reference to a member, so the pointer kept below stays valid. The state
  // order is pushed, then hot, then focused.
  auto stateImage = [this](const CUIString& image) -> const CUIString& {
    return image.IsEmpty() ? normalImage : image;
  };
  const CUIString* image = &normalImage;
  if ((buttonState & kHeaderPushed) != 0) {
    image = &stateImage(pushedImage);
  } else if ((buttonState & kHeaderHot) != 0) {
    image = &stateImage(hotImage);
  } else if ((buttonState & kHeaderFocused) != 0) {
    image = &stateImage(focusedImage);
  }
  if (!image->IsEmpty()) item.DrawImage(dc, image->View());
}

void HeaderItemLook::PaintSeparator(HDC dc, CControlUI& item, CUIString modifier) {
  if (sepImage.IsEmpty()) return;
  // The modifier is stored in the member, and its view is what DrawImage receives.
  sepImageModifier = std::move(modifier);
  item.DrawImage(dc, sepImage.View(), sepImageModifier.View());
}

void HeaderItemLook::PaintText(HDC dc, CControlUI& item, int leftIndent) {
  CPaintManagerUI* manager = item.GetManager();
  // A text colour of 0 counts as unset. It is replaced by the manager's default font colour and
  // kept, so later paints skip this step.
  if (textColor == 0 && manager != nullptr) textColor = manager->GetDefaultFontColor();
  const RECT pos = item.GetPos();
  RECT rc{pos.left + textPadding.left + leftIndent, pos.top + textPadding.top,
          pos.right - textPadding.right, pos.bottom - textPadding.bottom};
  const CUIString text = item.GetText();
  if (text.IsEmpty()) return;
  // No attribute clears DT_SINGLELINE from textStyle, so adding it changes nothing for the plain
  // list's item; the extended list's item adds it by its own rule.
  const UINT style = textStyle | DT_SINGLELINE;
  if (showHtml) {
    int links = 0;
    // The link count is filled in but not used.
    CRenderKit::DrawHtmlText(dc, manager, rc, text.View(), textColor, nullptr, nullptr, &links,
                             font, style);
  } else {
    CRenderKit::DrawPlainText(dc, manager, rc, text.View(), textColor, font, style);
  }
}

// ---------------------------------------------------------------------------------------------
// CListHeaderItemUI events and painting

RECT CListHeaderItemUI::GetSeparatorZone() const {
  // The item's separator width is DPI-scaled before the zone is built.
  return HeaderSeparatorZone(pos_, ScaleValue(look_.sepWidth));
}

RECT CListHeaderItemUI::GetSeparatorHitZone() const {
  return HeaderSeparatorHitZone(pos_, ScaleValue(look_.sepWidth));
}

void CListHeaderItemUI::HandleEvent(UiEvent& event) {
  // When mouse input is off, mouse and drag events go to the parent; with no parent, they go to
  // the container's own handling.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CContainerUI::HandleEvent(event);
    }
    return;
  }
  // Focus changes repaint the item because the focused image depends on them.
  if (event.type == UiEventType::FocusGained || event.type == UiEventType::FocusLost) Invalidate();
  switch (event.type) {
    case UiEventType::ButtonDown:
    case UiEventType::DblClick:
      if (!IsEnabled()) return;
      // A double click counts as a press too, so it can also report "headerclick".
      if (look_.Press(event.point, GetSeparatorHitZone())) {
        Notify(L"headerclick");
        Invalidate();
      }
      return;
    case UiEventType::MouseMove:
      if ((look_.buttonState & kHeaderDragging) != 0) {
        // The grip follows the cursor in DPI pixels; the stored width is unscaled.
        const int s = ScaleValue(look_.sepWidth);
        // Right-edge grip: width = cursor x - left; for left 100 and cursor 250 that is 150.
        // Left-edge grip: right - (left + movement); with 100..200, drag start 100 and cursor 90
        // that is 110. A width not above the min width (16 by default) is ignored, and the drag
        // start stays put.
        const int width = s >= 0 ? event.point.x - pos_.left
                                 : pos_.right - (pos_.left + event.point.x - look_.dragStart.x);
        if (width > GetMinWidth()) {
          // At 150% DPI a 150-pixel drag stores a fixed width of 100.
          fixedWidth_ = manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(width) : width;
          look_.dragStart = event.point;
          // Asking the parent to lay out again brings the header's SetPos back and, through it,
          // the list's column table.
          if (parent_ != nullptr) parent_->NeedParentUpdate();
        }
        return;
      }
      break;
    default:
      // A MouseMove without a drag falls through to the container, and so do events the common
      // handler leaves unconsumed.
      if (HandleHeaderItemCommonEvent(*this, look_.buttonState, look_.dragable,
                                      GetSeparatorHitZone(), event)) {
        return;
      }
      break;
  }
  CContainerUI::HandleEvent(event);
}

void CListHeaderItemUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // The look's attributes are tried first, so names such as "normalimage" never reach
  // CContainerUI.
  if (look_.SetAttribute(*this, name, value)) return;
  if (name == L"SepImageSwitchRes") {
    ParseSwitchResList(value, sepImageSwitchRes_);
  } else if (name == L"HotImageSwitchRes") {
    ParseSwitchResList(value, hotImageSwitchRes_);
  } else if (name == L"scale") {
    // The scale is read only in the header's scale mode, as a percentage of its width.
    scale_ = ParseSignedDecimal(value);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

SIZE CListHeaderItemUI::EstimateSize(SIZE available) {
  return EstimateHeaderItemSize(*this, available);
}

void CListHeaderItemUI::PaintStatusImage(HDC dc) {
  look_.PaintStateImage(dc, *this);
  if (look_.sepImage.IsEmpty()) return;
  // The destination carries the DPI scale percent it was measured at.
  const RECT zone = GetSeparatorZone();
  // The key names the DPI percent, and the coordinates are relative to the item. At 150 with item
  // 100..200 and a 6-pixel zone, the key is dest150='94,0,100,h', where h is the item height.
  const int scale = manager_ != nullptr ? manager_->GetDpiScaler()->GetScale() : 100;
  wchar_t modifier[96];
  std::swprintf(modifier, 96, L"dest%d='%d,%d,%d,%d'", scale, zone.left - pos_.left,
                zone.top - pos_.top, zone.right - pos_.left, zone.bottom - pos_.top);
  look_.PaintSeparator(dc, *this, CUIString(modifier));
}

// This item has no check box, so the caption gets no extra left indent.
void CListHeaderItemUI::PaintText(HDC dc) { look_.PaintText(dc, *this, 0); }

}  // namespace SkinUI
