#include "verticallayout.h"

#include <algorithm>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"

namespace SkinUI {

CControlUI* CVerticalLayoutUI::FactoryCreate() { return new CVerticalLayoutUI(); }

std::wstring_view CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"VerticalLayout") return static_cast<CVerticalLayoutUI*>(this);
  return CContainerUI::GetInterface(name);
}

UINT CVerticalLayoutUI::GetControlFlags() const {
  return (IsEnabled() && sepHeight_ != 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

void CVerticalLayoutUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  CUIRect rc = pos_;
  const RECT inset = GetInset();
  rc.left += inset.left;
  rc.top += inset.top;
  rc.right -= inset.right;
  rc.bottom -= inset.bottom;
  // With dynamically shown bars the bars overlay the content and take no room.
  if (!scrollBarDynamicShow_) {
    if (BarVisible(verticalScrollBar_))
      rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
    if (BarVisible(horizontalScrollBar_))
      rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  }
  if (items_.IsEmpty()) {
    UpdateScrollBars(rc, 0, 0);
    return;
  }
  ArrangeChildren(rc);
}

void CVerticalLayoutUI::ArrangeChildren(CUIRect rc) {
  const bool vBar = BarVisible(verticalScrollBar_);
  const bool hBar = BarVisible(horizontalScrollBar_);
  int availW = rc.right - rc.left;
  int availH = rc.bottom - rc.top;
  if (hBar) availW += horizontalScrollBar_->GetScrollRange();
  if (vBar) availH += verticalScrollBar_->GetScrollRange();

  int stretchCount = 0;
  int fixedTotal = 0;
  int neededW = 0;
  int placedCount = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->IsFloat()) continue;
    const RECT p = child->GetPadding();
    const int limitW = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : child->GetMaxWidth();
    const int limitH =
        child->GetFixedHeight() > 0 ? child->GetFixedHeight() : child->GetMaxHeight();
    const SIZE est = child->EstimateSize(
        SIZE{std::min<int>(availW - p.left - p.right, limitW), std::min(availH, limitH)});
    int height = 0;
    if (est.cy == 0) {
      ++stretchCount;
    } else {
      height = est.cy;
      if (height < child->GetMinHeight()) height = child->GetMinHeight();
      if (height > child->GetMaxHeight()) height = child->GetMaxHeight();
    }
    fixedTotal += height + p.top + p.bottom;
    int w = std::max<int>(est.cx, 0);
    if (w < child->GetMinWidth()) w = child->GetMinWidth();
    if (w > child->GetMaxWidth()) w = child->GetMaxWidth();
    neededW = std::max<int>(neededW, w + p.left + p.right);
    ++placedCount;
  }
  fixedTotal += (placedCount - 1) * CContainerUI::GetChildVPadding();

  int share = 0;
  if (stretchCount > 0) share = std::max(0, (availH - fixedTotal) / stretchCount);

  int y = rc.top;
  if (vBar) y -= verticalScrollBar_->GetScrollPos();

  int remainingH = availH;
  int fixedLeft = fixedTotal;
  int neededH = 0;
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
    remainingH -= p.top;
    const int limitW = child->GetFixedWidth() > 0 ? child->GetFixedWidth() : child->GetMaxWidth();
    const int limitH =
        child->GetFixedHeight() > 0 ? child->GetFixedHeight() : child->GetMaxHeight();
    const int childAvailW = std::min<int>(availW - p.left - p.right, limitW);
    const int childAvailH = std::min(remainingH, limitH);
    fixedLeft -= p.top + p.bottom;
    if (placedIndex > 1) fixedLeft -= CContainerUI::GetChildVPadding();
    const SIZE est = child->EstimateSize(SIZE{childAvailW, childAvailH});

    int h = 0;
    if (est.cy == 0) {
      ++stretchIndex;
      h = share;
      if (stretchIndex == stretchCount) h = std::max<int>(0, remainingH - p.bottom - fixedLeft);
      if (h < child->GetMinHeight()) h = child->GetMinHeight();
      if (h > child->GetMaxHeight()) h = child->GetMaxHeight();
    } else {
      h = est.cy;
      if (h < child->GetMinHeight()) h = child->GetMinHeight();
      if (h > child->GetMaxHeight()) h = child->GetMaxHeight();
      fixedLeft -= h;
    }

    int w = std::max<int>(est.cx, 0);
    if (w == 0) w = availW - p.left - p.right;
    w = std::min(w, childAvailW);
    if (w < child->GetMinWidth()) w = child->GetMinWidth();
    if (w > child->GetMaxWidth()) w = child->GetMaxWidth();

    RECT place{};
    const UINT align = GetChildAlign(child);
    if (align == 1) {
      int c = (rc.left + rc.right) / 2;
      if (hBar) {
        c += horizontalScrollBar_->GetScrollRange() / 2;
        c -= horizontalScrollBar_->GetScrollPos();
      }
      place.left = c - w / 2;
      place.right = place.left + w;
    } else if (align == 2) {
      int b = rc.right;
      if (hBar) b += horizontalScrollBar_->GetScrollRange() - horizontalScrollBar_->GetScrollPos();
      place.left = b - w - p.right;
      place.right = b - p.right;
    } else {
      int l = rc.left;
      if (hBar) l -= horizontalScrollBar_->GetScrollPos();
      place.left = l + p.left;
      place.right = place.left + w;
    }
    place.top = y + p.top;
    place.bottom = place.top + h;
    child->SetPos(place, false);

    const int vPad = CContainerUI::GetChildVPadding();
    y += h + p.top + p.bottom + vPad;
    neededH += h + p.top + p.bottom;
    remainingH -= h + p.bottom + vPad;
  }
  UpdateScrollBars(rc, neededW, neededH + (placedCount - 1) * CContainerUI::GetChildVPadding());
}

RECT CVerticalLayoutUI::GetThumbRect(bool useNewPosition) const {
  RECT base = ((buttonState_ & kDragging) != 0 && useNewPosition) ? newPos_ : RECT(pos_);
  if (sepHeight_ >= 0) {
    return RECT{base.left, std::max<LONG>(base.bottom - sepHeight_, base.top), base.right,
                base.bottom};
  }
  return RECT{base.left, base.top, base.right, std::min<LONG>(base.top - sepHeight_, base.bottom)};
}

bool CVerticalLayoutUI::IsDynamic(POINT pt) const {
  if (IsEnabled() && sepHeight_ != 0) {
    const RECT grip = GetThumbRect(false);
    if (::PtInRect(&grip, pt)) return true;
  }
  return CControlUI::IsDynamic(pt);
}

void CVerticalLayoutUI::HandleEvent(UiEvent& event) {
  if (sepHeight_ != 0) {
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
      const int dy = event.point.y - lastMouse_.y;
      lastMouse_ = event.point;
      RECT r = newPos_;
      // A move counts only while the pointer is on the moving edge's far side of the grip, as
      // in the horizontal layout; the edge then follows the pointer without lagging behind it.
      if (sepHeight_ >= 0) {
        if (dy > 0 && event.point.y < newPos_.bottom - sepHeight_) return;
        if (dy < 0 && event.point.y > newPos_.bottom) return;
        r.bottom += dy;
      } else {
        if (dy > 0 && event.point.y < newPos_.top) return;
        if (dy < 0 && event.point.y > newPos_.top - sepHeight_) return;
        r.top += dy;
      }
      const int oldHeight = newPos_.bottom - newPos_.top;
      const int minHeight = GetMinHeight();
      const int maxHeight = GetMaxHeight();
      if (r.bottom - r.top <= minHeight) {
        if (oldHeight <= minHeight) return;
        if (sepHeight_ >= 0) {
          r.bottom = r.top + minHeight;
        } else {
          r.top = r.bottom - minHeight;
        }
      }
      if (r.bottom - r.top >= maxHeight) {
        if (oldHeight >= maxHeight) return;
        if (sepHeight_ >= 0) {
          r.bottom = r.top + maxHeight;
        } else {
          r.top = r.bottom - maxHeight;
        }
      }
      const RECT oldGrip = GetThumbRect(true);
      newPos_ = r;
      // Stored in authored units and scaled when read: the dragged pixel height is unscaled.
      const int height = r.bottom - r.top;
      fixedHeight_ = manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(height) : height;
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
        ::SetCursor(::LoadCursorW(nullptr, IDC_SIZENS));
        return;
      }
    }
  }
  CContainerUI::HandleEvent(event);
}

void CVerticalLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"sepheight") {
    sepHeight_ = ParseSignedDecimal(value);
  } else if (name == L"sepimm") {
    const bool immediate = ParseBoolWord(value);
    if (immediate != immediate_ && (buttonState_ & kDragging) != 0 && !immediate_ &&
        manager_ != nullptr)
      manager_->RemovePostPaint(this);
    immediate_ = immediate;
  } else if (name == L"autocalcheight") {
    autoCalcHeight_ = ParseBoolWord(value);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

SIZE CVerticalLayoutUI::EstimateSize(SIZE available) {
  SIZE size = CContainerUI::EstimateSize(available);
  if (autoCalcHeight_) {
    int height = 0;
    for (int i = 0; i < items_.GetSize(); ++i) {
      CControlUI* child = ChildAt(i);
      if (!child->IsFloat()) height += child->GetFixedHeight();
    }
    size.cy = height;
  }
  return size;
}

void CVerticalLayoutUI::PostPaint(HDC dc, const RECT&) {
  if ((buttonState_ & kDragging) == 0 || immediate_) return;
  gdidraw::FillColor(dc, GetThumbRect(true), 0xAA000000);
}

}  // namespace SkinUI
