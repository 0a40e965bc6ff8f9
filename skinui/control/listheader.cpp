#include "listheader.h"

#include <algorithm>
#include <cwchar>

#include "attributeparsers.h"
#include "list.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

bool Contains(std::wstring_view text, std::wstring_view word) {
  return text.find(word) != std::wstring_view::npos;
}

}  // namespace

void ApplyAlignWords(UINT& style, std::wstring_view value) {
  if (Contains(value, L"left")) style &= ~(DT_CENTER | DT_RIGHT);
  if (Contains(value, L"center")) {
    style &= ~DT_RIGHT;
    style |= DT_CENTER;
  }
  if (Contains(value, L"right")) {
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
      w = static_cast<int>(static_cast<double>(scale) * scaleBase / 100.0);
    } else {
      w = item->EstimateSize(SIZE{innerW, innerH}).cx;
      if (w > 0) w = std::min(std::max(w, item->GetMinWidth()), item->GetMaxWidth());
    }
    if (w == 0) {
      ++adjustables;
    } else {
      fixedTotal += w;
    }
    widths[static_cast<size_t>(i)] = w;
    fixedTotal += p.left + p.right;
  }
  if (visibleCount > 1) fixedTotal += (visibleCount - 1) * pad;

  const int share = adjustables > 0 ? std::max(0, (innerW - fixedTotal) / adjustables) : 0;
  int remaining = innerW - fixedTotal;
  int adjustIndex = 0;
  int x = inner.left;
  for (int i = 0; i < count; ++i) {
    CControlUI* item = ChildAt(i);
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
    int h = item->GetFixedHeight();
    if (h == 0) h = innerH - p.top - p.bottom;
    h = std::min(std::max(h, item->GetMinHeight()), item->GetMaxHeight());
    const RECT place{x + p.left, inner.top + p.top, x + p.left + w + p.right,
                     inner.top + p.top + h};
    item->SetPos(place, false);
    x += p.left + w + p.right + pad;
  }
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

UINT CListHeaderItemUI::GetControlFlags() const {
  return (IsEnabled() && sepWidth_ != 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

void CListHeaderItemUI::SetTextColor(DWORD colour) {
  textColor_ = colour;
  Invalidate();
}

void CListHeaderItemUI::SetEnabled(bool value) {
  CContainerUI::SetEnabled(value);
  if (!IsEnabled()) buttonState_ = 0;
}

void CListHeaderItemUI::ApplySwitchRes(int index) {
  CContainerUI::ApplySwitchRes(index);
  if (index < 0) return;
  const size_t at = static_cast<size_t>(index);
  if (at < sepImageSwitchRes_.size()) {
    sepImage_ = CResourceManager::GetInstance().GetImageResource(sepImageSwitchRes_[at].View());
    Invalidate();
  }
  if (at < hotImageSwitchRes_.size()) {
    hotImage_ = CResourceManager::GetInstance().GetImageResource(hotImageSwitchRes_[at].View());
    Invalidate();
  }
}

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

RECT CListHeaderItemUI::GetSeparatorZone() const {
  const int s = ScaleValue(sepWidth_);
  if (s >= 0) return RECT{pos_.right - s, pos_.top, pos_.right, pos_.bottom};
  return RECT{pos_.left, pos_.top, pos_.left - s, pos_.bottom};
}

RECT CListHeaderItemUI::GetSeparatorHitZone() const {
  RECT zone = GetSeparatorZone();
  if (ScaleValue(sepWidth_) >= 0) {
    zone.left -= 4;
  } else {
    zone.right += 4;
  }
  return zone;
}

void CListHeaderItemUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CContainerUI::HandleEvent(event);
    }
    return;
  }
  if (event.type == UiEventType::FocusGained || event.type == UiEventType::FocusLost) Invalidate();
  switch (event.type) {
    case UiEventType::ButtonDown:
    case UiEventType::DblClick: {
      if (!IsEnabled()) return;
      const RECT zone = GetSeparatorHitZone();
      if (::PtInRect(&zone, event.point)) {
        if (dragable_) {
          buttonState_ |= kHeaderDragging;
          dragStart_ = event.point;
        }
      } else {
        buttonState_ |= kHeaderPushed;
        Notify(L"headerclick");
        Invalidate();
      }
      return;
    }
    case UiEventType::MouseMove:
      if ((buttonState_ & kHeaderDragging) != 0) {
        const int s = ScaleValue(sepWidth_);
        const int width = s >= 0 ? event.point.x - pos_.left
                                 : pos_.right - (pos_.left + event.point.x - dragStart_.x);
        if (width > GetMinWidth()) {
          fixedWidth_ = manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(width) : width;
          dragStart_ = event.point;
          if (parent_ != nullptr) parent_->NeedParentUpdate();
        }
        return;
      }
      break;
    default:
      if (HandleHeaderItemCommonEvent(*this, buttonState_, dragable_, GetSeparatorHitZone(),
                                      event)) {
        return;
      }
      break;
  }
  CContainerUI::HandleEvent(event);
}

void CListHeaderItemUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"dragable") {
    dragable_ = ParseBoolWord(value);
    if (!dragable_) buttonState_ &= ~kHeaderDragging;
  } else if (name == L"sepwidth") {
    sepWidth_ = ParseSignedDecimal(value);
  } else if (name == L"align") {
    ApplyAlignWords(textStyle_, value);
  } else if (name == L"endellipsis") {
    if (ParseBoolWord(value)) {
      textStyle_ |= DT_END_ELLIPSIS;
    } else {
      textStyle_ &= ~DT_END_ELLIPSIS;
    }
  } else if (name == L"font") {
    font_ = ParseSignedDecimal(value);
  } else if (name == L"textcolor") {
    SetTextColor(ParseHexColor(value));
  } else if (name == L"textpadding") {
    textPadding_ = ParseRectValue(value);
    Invalidate();
  } else if (name == L"showhtml") {
    const bool show = ParseBoolWord(value);
    if (show != showHtml_) {
      showHtml_ = show;
      Invalidate();
    }
  } else if (name == L"normalimage") {
    normalImage_ = value;
    Invalidate();
  } else if (name == L"hotimage") {
    hotImage_ = value;
    Invalidate();
  } else if (name == L"pushedimage") {
    pushedImage_ = value;
    Invalidate();
  } else if (name == L"focusedimage") {
    focusedImage_ = value;
    Invalidate();
  } else if (name == L"sepimage") {
    sepImage_ = value;
    Invalidate();
  } else if (name == L"SepImageSwitchRes") {
    ParseSwitchResList(value, sepImageSwitchRes_);
  } else if (name == L"HotImageSwitchRes") {
    ParseSwitchResList(value, hotImageSwitchRes_);
  } else if (name == L"scale") {
    scale_ = ParseSignedDecimal(value);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

SIZE CListHeaderItemUI::EstimateSize(SIZE available) {
  if (GetFixedHeight() != 0) return CControlUI::EstimateSize(available);
  int height = 14;
  if (manager_ != nullptr) height += manager_->GetDefaultFontInfo()->tm.tmHeight;
  return SIZE{GetFixedWidth(), height};
}

void CListHeaderItemUI::PaintStatusImage(HDC dc) {
  if (IsFocused()) {
    buttonState_ |= kHeaderFocused;
  } else {
    buttonState_ &= ~kHeaderFocused;
  }
  auto stateImage = [this](const CUIString& image) -> const CUIString& {
    return image.IsEmpty() ? normalImage_ : image;
  };
  const CUIString* image = &normalImage_;
  if ((buttonState_ & kHeaderPushed) != 0) {
    image = &stateImage(pushedImage_);
  } else if ((buttonState_ & kHeaderHot) != 0) {
    image = &stateImage(hotImage_);
  } else if ((buttonState_ & kHeaderFocused) != 0) {
    image = &stateImage(focusedImage_);
  }
  if (!image->IsEmpty()) DrawImage(dc, image->View());
  if (sepImage_.IsEmpty()) return;
  const RECT zone = GetSeparatorZone();
  const int scale = manager_ != nullptr ? manager_->GetDpiScaler()->GetScale() : 100;
  wchar_t modifier[96];
  std::swprintf(modifier, 96, L"dest%d='%d,%d,%d,%d'", scale, zone.left - pos_.left,
                zone.top - pos_.top, zone.right - pos_.left, zone.bottom - pos_.top);
  sepImageModifier_ = modifier;
  DrawImage(dc, sepImage_.View(), sepImageModifier_.View());
}

void CListHeaderItemUI::PaintText(HDC dc) {
  if (textColor_ == 0 && manager_ != nullptr) textColor_ = manager_->GetDefaultFontColor();
  RECT rc = pos_;
  rc.left += textPadding_.left;
  rc.top += textPadding_.top;
  rc.right -= textPadding_.right;
  rc.bottom -= textPadding_.bottom;
  const CUIString text = GetText();
  if (text.IsEmpty()) return;
  if (showHtml_) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), textColor_, nullptr, nullptr, &links,
                             font_, textStyle_);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), textColor_, font_, textStyle_);
  }
}

}  // namespace SkinUI
