#include "horizontallayout.h"

#include <algorithm>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"

namespace SkinUI {

namespace {

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

}  // namespace

CControlUI* CHorizontalLayoutUI::FactoryCreate() { return new CHorizontalLayoutUI(); }

std::wstring_view CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"HorizontalLayout") return static_cast<CHorizontalLayoutUI*>(this);
  return CContainerUI::GetInterface(name);
}

UINT CHorizontalLayoutUI::GetControlFlags() const {
  return (IsEnabled() && sepWidth_ != 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

void CHorizontalLayoutUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  CUIRect rc = pos_;
  const RECT inset = GetInset();
  rc.left += inset.left;
  rc.top += inset.top;
  rc.right -= inset.right;
  rc.bottom -= inset.bottom;
  const bool vBar = BarVisible(verticalScrollBar_);
  const bool hBar = BarVisible(horizontalScrollBar_);
  if (vBar) rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  if (hBar) rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();

  if (items_.IsEmpty()) {
    UpdateScrollBars(rc, 0, 0);
    return;
  }

  const int availW = rc.right - rc.left;
  int availH = rc.bottom - rc.top;
  if (vBar) availH += verticalScrollBar_->GetScrollRange();

  // Measuring pass: what the fixed children take and how many share the rest.
  int stretchCount = 0;
  int fixedTotal = 0;
  int neededH = 0;
  int placedCount = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->IsFloat()) continue;
    const RECT p = child->GetPadding();
    const int limitW = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : child->GetMaxWidth();
    const int limitH =
        child->GetFixedHeight() > 0 ? child->GetFixedHeight() : child->GetMaxHeight();
    const SIZE est = child->EstimateSize(
        SIZE{std::min(availW, limitW), std::min<int>(availH - p.top - p.bottom, limitH)});
    int width = 0;
    if (est.cx == 0) {
      ++stretchCount;
    } else {
      width = est.cx;
      if (width < child->GetMinWidth()) width = child->GetMinWidth();
      if (width > child->GetMaxWidth()) width = child->GetMaxWidth();
    }
    fixedTotal += width + p.left + p.right;
    const int h = Clamp(std::max<int>(est.cy, 0), child->GetMinHeight(), child->GetMaxHeight());
    neededH = std::max<int>(neededH, h + p.top + p.bottom);
    ++placedCount;
  }
  const int childPad = GetChildPadding();
  fixedTotal += (placedCount - 1) * childPad;

  int share = 0;
  int remainder = 0;
  if (stretchCount > 0) {
    const int rest = availW - fixedTotal;
    share = rest > 0 ? rest / stretchCount : 0;
    remainder = rest > 0 ? rest % stretchCount : 0;
  }

  int x = rc.left;
  if (hBar) x -= horizontalScrollBar_->GetScrollPos();

  int remainingW = availW;
  int fixedLeft = fixedTotal;
  int neededW = 0;
  int placedIndex = 0;
  int stretchIndex = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible()) continue;
    if (child->IsFloat()) {
      PlaceFloatChild(i);
      continue;
    }
    ++placedIndex;
    const RECT p = child->GetPadding();
    remainingW -= p.left;
    const int limitW = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : child->GetMaxWidth();
    const int limitH =
        child->GetFixedHeight() > 0 ? child->GetFixedHeight() : child->GetMaxHeight();
    const int childAvailW = std::min(remainingW, limitW);
    const int childAvailH = std::min<int>(availH - p.top - p.bottom, limitH);
    fixedLeft -= p.left + p.right;
    if (placedIndex > 1) fixedLeft -= childPad;
    const SIZE est = child->EstimateSize(SIZE{childAvailW, childAvailH});

    int w = 0;
    if (est.cx == 0) {
      ++stretchIndex;
      w = share;
      if (expandBalance_ && remainder > 0) {
        ++w;
        --remainder;
      }
      if (stretchIndex == stretchCount) w = std::max<int>(0, remainingW - fixedLeft - p.right);
      if (w < child->GetMinWidth()) w = child->GetMinWidth();
      if (w > child->GetMaxWidth()) w = child->GetMaxWidth();
    } else {
      w = est.cx;
      if (w < child->GetMinWidth()) w = child->GetMinWidth();
      if (w > child->GetMaxWidth()) w = child->GetMaxWidth();
      fixedLeft -= w;
    }

    int h = std::max<int>(est.cy, 0);
    if (h == 0) h = availH - p.top - p.bottom;
    h = std::min(h, childAvailH);
    if (h < child->GetMinHeight()) h = child->GetMinHeight();
    if (h > child->GetMaxHeight()) h = child->GetMaxHeight();

    RECT place{};
    place.left = x + p.left;
    place.right = place.left + w;
    const UINT valign = GetChildVAlign();
    if (valign == 4) {
      int c = (rc.top + rc.bottom) / 2;
      if (vBar) {
        c += verticalScrollBar_->GetScrollRange() / 2;
        c -= verticalScrollBar_->GetScrollPos();
      }
      place.top = c - h / 2;
      place.bottom = place.top + h;
    } else if (valign == 8) {
      int b = rc.bottom;
      if (vBar) b += verticalScrollBar_->GetScrollRange() - verticalScrollBar_->GetScrollPos();
      place.top = b - p.bottom - h;
      place.bottom = b - p.bottom;
    } else {
      int t = rc.top;
      if (vBar) t -= verticalScrollBar_->GetScrollPos();
      place.top = t + p.top;
      place.bottom = place.top + h;
    }
    child->SetPos(place, false);

    neededW += w + p.left + p.right;
    x += w + p.left + p.right + childPad;
    remainingW -= w + p.right + childPad;
  }
  UpdateScrollBars(rc, neededW + (placedCount - 1) * childPad, neededH);
}

RECT CHorizontalLayoutUI::GetThumbRect(bool useNewPosition) const {
  RECT base = ((buttonState_ & kDragging) != 0 && useNewPosition) ? newPos_ : RECT(pos_);
  if (sepWidth_ >= 0) {
    return RECT{base.right - sepWidth_, base.top, base.right, base.bottom};
  }
  return RECT{base.left, base.top, base.left - sepWidth_, base.bottom};
}

bool CHorizontalLayoutUI::IsDynamic(POINT pt) const {
  if (IsEnabled() && sepWidth_ != 0) {
    const RECT grip = GetThumbRect(false);
    if (::PtInRect(&grip, pt)) return true;
  }
  return CControlUI::IsDynamic(pt);
}

void CHorizontalLayoutUI::HandleEvent(UiEvent& event) {
  if (sepWidth_ != 0) {
    if (event.type == UiEventType::ButtonDown && IsEnabled()) {
      const RECT grip = GetThumbRect(false);
      if (::PtInRect(&grip, event.point)) {
        buttonState_ |= kDragging;
        lastMouse_ = event.point;
        newPos_ = pos_;
        if (!immediate_ && manager_ != nullptr) manager_->AddPostPaint(this);
        return;
      }
    }
    if (event.type == UiEventType::ButtonUp && (buttonState_ & kDragging) != 0) {
      buttonState_ &= ~kDragging;
      pos_ = newPos_;
      if (!immediate_ && manager_ != nullptr) manager_->RemovePostPaint(this);
      NeedParentUpdate();
      return;
    }
    if (event.type == UiEventType::MouseMove && (buttonState_ & kDragging) != 0) {
      const int dx = event.point.x - lastMouse_.x;
      lastMouse_ = event.point;
      RECT r = newPos_;
      if (sepWidth_ >= 0) {
        if (dx > 0 && event.point.x < newPos_.right - sepWidth_) return;
        if (dx < 0 && event.point.x > newPos_.right) return;
        r.right += dx;
      } else {
        if (dx > 0 && event.point.x < newPos_.left) return;
        if (dx < 0 && event.point.x > newPos_.left - sepWidth_) return;
        r.left += dx;
      }
      const int oldWidth = newPos_.right - newPos_.left;
      const int minWidth = GetMinWidth();
      const int maxWidth = GetMaxWidth();
      if (r.right - r.left <= minWidth) {
        if (oldWidth <= minWidth) return;
        if (sepWidth_ >= 0) {
          r.right = r.left + minWidth;
        } else {
          r.left = r.right - minWidth;
        }
      }
      if (r.right - r.left >= maxWidth) {
        if (oldWidth >= maxWidth) return;
        if (sepWidth_ >= 0) {
          r.right = r.left + maxWidth;
        } else {
          r.left = r.right - maxWidth;
        }
      }
      const RECT oldGrip = GetThumbRect(true);
      newPos_ = r;
      // The fixed width is kept in authored (96 DPI) units and scaled when read, so the dragged
      // pixel width goes back through the scaler.
      const int width = r.right - r.left;
      fixedWidth_ = manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(width) : width;
      if (immediate_) {
        pos_ = newPos_;
        NeedParentUpdate();
      } else if (manager_ != nullptr) {
        RECT area = oldGrip;
        const RECT newGrip = GetThumbRect(true);
        const RECT grip = GetThumbRect(false);
        ::UnionRect(&area, &area, &newGrip);
        ::UnionRect(&area, &area, &grip);
        manager_->Invalidate(area);
      }
      return;
    }
    if (event.type == UiEventType::CursorRequest && IsEnabled()) {
      const RECT grip = GetThumbRect(false);
      if (::PtInRect(&grip, event.point)) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_SIZEWE));
        return;
      }
    }
  }
  CContainerUI::HandleEvent(event);
}

void CHorizontalLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"sepwidth") {
    sepWidth_ = ParseSignedDecimal(value);
  } else if (name == L"sepimm") {
    const bool immediate = ParseBoolWord(value);
    if (immediate != immediate_ && (buttonState_ & kDragging) != 0 && !immediate_ &&
        manager_ != nullptr)
      manager_->RemovePostPaint(this);
    immediate_ = immediate;
  } else if (name == L"autocalcwidth") {
    autoCalcWidth_ = ParseBoolWord(value);
  } else if (name == L"ExpandBalance") {
    const bool balance = ParseBoolWord(value);
    if (balance != expandBalance_) {
      expandBalance_ = balance;
      NeedUpdate();
    }
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

SIZE CHorizontalLayoutUI::EstimateSize(SIZE available) {
  SIZE size = CContainerUI::EstimateSize(available);
  if (autoCalcWidth_) {
    int width = 0;
    for (int i = 0; i < items_.GetSize(); ++i) {
      CControlUI* child = ChildAt(i);
      if (!child->IsFloat()) width += child->GetFixedWidth();
    }
    size.cx = width;
  }
  return size;
}

void CHorizontalLayoutUI::PostPaint(HDC dc, const RECT&) {
  if ((buttonState_ & kDragging) == 0 || immediate_) return;
  gdidraw::FillColor(dc, GetThumbRect(true), 0xAA000000);
}

}  // namespace SkinUI
