#include "boxlayout.h"

#include <algorithm>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"

namespace SkinUI {

namespace {

// Raised to the low limit first, then lowered to the high one: a child whose minimum exceeds its
// maximum gets the maximum.
int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

// The position pass is written once along a main axis; these name a rectangle's, a size's and a
// child's quantities along it (kVertical: y is the main axis) or across it (!kVertical).
template <bool kVertical>
LONG& Near(RECT& rc) {
  if constexpr (kVertical) return rc.top;
  else return rc.left;
}
template <bool kVertical>
LONG& Far(RECT& rc) {
  if constexpr (kVertical) return rc.bottom;
  else return rc.right;
}
template <bool kVertical>
LONG NearOf(const RECT& rc) {
  return kVertical ? rc.top : rc.left;
}
template <bool kVertical>
LONG FarOf(const RECT& rc) {
  return kVertical ? rc.bottom : rc.right;
}
template <bool kVertical>
int Along(SIZE size) {
  return kVertical ? size.cy : size.cx;
}
template <bool kVertical>
SIZE MakeSize(int along, int across) {
  return kVertical ? SIZE{across, along} : SIZE{along, across};
}
template <bool kVertical>
int FixedOf(const CControlUI* child) {
  return kVertical ? child->GetFixedHeight() : child->GetFixedWidth();
}
template <bool kVertical>
int MinOf(const CControlUI* child) {
  return kVertical ? child->GetMinHeight() : child->GetMinWidth();
}
template <bool kVertical>
int MaxOf(const CControlUI* child) {
  return kVertical ? child->GetMaxHeight() : child->GetMaxWidth();
}
// The fixed size, or the maximum when the child has no fixed size.
template <bool kVertical>
int LimitOf(const CControlUI* child) {
  const int fixed = FixedOf<kVertical>(child);
  return fixed > 0 ? fixed : MaxOf<kVertical>(child);
}

}  // namespace

UINT CBoxLayoutUI::GetControlFlags() const {
  return (IsEnabled() && separator_ != 0) ? static_cast<UINT>(kControlFlagSetCursor) : 0u;
}

void CBoxLayoutUI::TakeScrollBarRoom(CUIRect& rc) const {
  if (BarVisible(verticalScrollBar_)) rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  if (BarVisible(horizontalScrollBar_))
    rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();
}

void CBoxLayoutUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  CUIRect rc = CContainerUI::GetInnerPos();
  // Dynamically shown bars overlay the vertical layout's content and take no room; the
  // horizontal layout leaves them room whatever that flag says.
  if (axis_ == Axis::Horizontal || !scrollBarDynamicShow_) TakeScrollBarRoom(rc);
  if (items_.IsEmpty()) {
    UpdateScrollBars(rc, 0, 0);
    return;
  }
  ArrangeChildren(rc);
}

template <bool kVertical>
void CBoxLayoutUI::Arrange(CUIRect rc) {
  IScrollBarUI* const mainBar = kVertical ? verticalScrollBar_ : horizontalScrollBar_;
  IScrollBarUI* const crossBar = kVertical ? horizontalScrollBar_ : verticalScrollBar_;
  const bool mainBarOn = BarVisible(mainBar);
  const bool crossBarOn = BarVisible(crossBar);
  int availMain = FarOf<kVertical>(rc) - NearOf<kVertical>(rc);
  int availCross = FarOf<!kVertical>(rc) - NearOf<!kVertical>(rc);
  if (kVertical && mainBarOn) availMain += mainBar->GetScrollRange();
  if (crossBarOn) availCross += crossBar->GetScrollRange();
  const int horizontalPad = kVertical ? 0 : GetChildPadding();
  auto childPad = [this, horizontalPad] {
    return kVertical ? CContainerUI::GetChildVPadding() : horizontalPad;
  };

  // Measuring pass: what the sized children take and how many share the rest.
  int stretchCount = 0;
  int fixedTotal = 0;
  int neededCross = 0;
  int placedCount = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->IsFloat()) continue;
    RECT p = child->GetPadding();
    const int crossPad = Near<!kVertical>(p) + Far<!kVertical>(p);
    const SIZE est = child->EstimateSize(
        MakeSize<kVertical>(std::min(availMain, LimitOf<kVertical>(child)),
                            std::min(availCross - crossPad, LimitOf<!kVertical>(child))));
    int size = 0;
    if (Along<kVertical>(est) == 0) {
      ++stretchCount;
    } else {
      size = Clamp(Along<kVertical>(est), MinOf<kVertical>(child), MaxOf<kVertical>(child));
    }
    fixedTotal += size + Near<kVertical>(p) + Far<kVertical>(p);
    const int cross = Clamp(std::max(Along<!kVertical>(est), 0), MinOf<!kVertical>(child),
                            MaxOf<!kVertical>(child));
    neededCross = std::max(neededCross, cross + crossPad);
    ++placedCount;
  }
  fixedTotal += (placedCount - 1) * childPad();

  int share = 0;
  int remainder = 0;
  if (stretchCount > 0) {
    const int rest = availMain - fixedTotal;
    share = rest > 0 ? rest / stretchCount : 0;
    remainder = rest > 0 ? rest % stretchCount : 0;
  }
  const bool spreadRemainder = !kVertical && expandBalance_;

  int at = NearOf<kVertical>(rc);
  if (mainBarOn) at -= mainBar->GetScrollPos();

  int remainingMain = availMain;
  int fixedLeft = fixedTotal;
  int neededMain = 0;
  int placedIndex = 0;
  int stretchIndex = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    if (PlaceOutOfFlow(i)) continue;
    CControlUI* child = ChildAt(i);
    ++placedIndex;
    RECT p = child->GetPadding();
    const int nearPad = Near<kVertical>(p);
    const int farPad = Far<kVertical>(p);
    const int crossPad = Near<!kVertical>(p) + Far<!kVertical>(p);
    remainingMain -= nearPad;
    const int childAvailMain = std::min(remainingMain, LimitOf<kVertical>(child));
    const int childAvailCross = std::min(availCross - crossPad, LimitOf<!kVertical>(child));
    fixedLeft -= nearPad + farPad;
    if (placedIndex > 1) fixedLeft -= childPad();
    const SIZE est = child->EstimateSize(MakeSize<kVertical>(childAvailMain, childAvailCross));

    int size = 0;
    if (Along<kVertical>(est) == 0) {
      ++stretchIndex;
      size = share;
      if (spreadRemainder && remainder > 0) {
        ++size;
        --remainder;
      }
      // The last stretch child is sized from what is really left, whatever the others took.
      if (stretchIndex == stretchCount) size = std::max(0, remainingMain - fixedLeft - farPad);
      size = Clamp(size, MinOf<kVertical>(child), MaxOf<kVertical>(child));
    } else {
      size = Clamp(Along<kVertical>(est), MinOf<kVertical>(child), MaxOf<kVertical>(child));
      fixedLeft -= size;
    }

    // A child that answers no cross size fills the room across (less its padding).
    int cross = std::max(Along<!kVertical>(est), 0);
    if (cross == 0) cross = availCross - crossPad;
    cross = Clamp(std::min(cross, childAvailCross), MinOf<!kVertical>(child),
                  MaxOf<!kVertical>(child));

    RECT place{};
    Near<kVertical>(place) = at + nearPad;
    Far<kVertical>(place) = Near<kVertical>(place) + size;
    const UINT align = kVertical ? GetChildAlign(child) : GetChildVAlign();
    const UINT centre = kVertical ? 1u : 4u;  // "center" / "vcenter"
    const UINT end = kVertical ? 2u : 8u;     // "right" / "bottom"
    if (align == centre) {
      int c = (NearOf<!kVertical>(rc) + FarOf<!kVertical>(rc)) / 2;
      if (crossBarOn) {
        c += crossBar->GetScrollRange() / 2;
        c -= crossBar->GetScrollPos();
      }
      Near<!kVertical>(place) = c - cross / 2;
      Far<!kVertical>(place) = Near<!kVertical>(place) + cross;
    } else if (align == end) {
      int b = FarOf<!kVertical>(rc);
      if (crossBarOn) b += crossBar->GetScrollRange() - crossBar->GetScrollPos();
      Near<!kVertical>(place) = b - Far<!kVertical>(p) - cross;
      Far<!kVertical>(place) = b - Far<!kVertical>(p);
    } else {
      int t = NearOf<!kVertical>(rc);
      if (crossBarOn) t -= crossBar->GetScrollPos();
      Near<!kVertical>(place) = t + Near<!kVertical>(p);
      Far<!kVertical>(place) = Near<!kVertical>(place) + cross;
    }
    child->SetPos(place, false);

    const int pad = childPad();
    neededMain += size + nearPad + farPad;
    at += size + nearPad + farPad + pad;
    remainingMain -= size + farPad + pad;
  }
  const int main = neededMain + (placedCount - 1) * childPad();
  if (kVertical) UpdateScrollBars(rc, neededCross, main);
  else UpdateScrollBars(rc, main, neededCross);
}

void CBoxLayoutUI::ArrangeChildren(CUIRect rc) {
  if (axis_ == Axis::Vertical) Arrange<true>(rc);
  else Arrange<false>(rc);
}

RECT CBoxLayoutUI::GetThumbRect(bool useNewPosition) const {
  const RECT base = ((buttonState_ & kDragging) != 0 && useNewPosition) ? newPos_ : RECT(pos_);
  if (axis_ == Axis::Horizontal) {
    if (separator_ >= 0) return RECT{base.right - separator_, base.top, base.right, base.bottom};
    return RECT{base.left, base.top, base.left - separator_, base.bottom};
  }
  // The vertical grip never reaches beyond the layout.
  if (separator_ >= 0) {
    return RECT{base.left, std::max<LONG>(base.bottom - separator_, base.top), base.right,
                base.bottom};
  }
  return RECT{base.left, base.top, base.right, std::min<LONG>(base.top - separator_, base.bottom)};
}

bool CBoxLayoutUI::IsDynamic(POINT pt) const {
  if (IsEnabled() && separator_ != 0) {
    const RECT grip = GetThumbRect(false);
    if (::PtInRect(&grip, pt)) return true;
  }
  return CControlUI::IsDynamic(pt);
}

void CBoxLayoutUI::HandleEvent(UiEvent& event) {
  if (separator_ != 0 && HandleSeparatorEvent(event)) return;
  CContainerUI::HandleEvent(event);
}

bool CBoxLayoutUI::HandleSeparatorEvent(const UiEvent& event) {
  const bool dragging = (buttonState_ & kDragging) != 0;
  switch (event.type) {
    case UiEventType::ButtonDown: {
      if (!IsEnabled()) return false;
      const RECT grip = GetThumbRect(false);
      if (!::PtInRect(&grip, event.point)) return false;
      buttonState_ |= kDragging;
      lastMouse_ = event.point;
      newPos_ = pos_;
      if (!immediate_ && manager_ != nullptr) manager_->AddPostPaint(this);
      return true;
    }
    case UiEventType::ButtonUp:
      if (!dragging) return false;
      buttonState_ &= ~kDragging;
      pos_ = newPos_;
      if (!immediate_ && manager_ != nullptr) manager_->RemovePostPaint(this);
      NeedParentUpdate();
      return true;
    case UiEventType::MouseMove:
      if (!dragging) return false;
      DragTo(event.point);
      return true;
    case UiEventType::CursorRequest: {
      if (!IsEnabled()) return false;
      const RECT grip = GetThumbRect(false);
      if (!::PtInRect(&grip, event.point)) return false;
      ::SetCursor(::LoadCursorW(nullptr, axis_ == Axis::Vertical ? IDC_SIZENS : IDC_SIZEWE));
      return true;
    }
    default:
      return false;
  }
}

void CBoxLayoutUI::DragTo(POINT point) {
  const bool vertical = axis_ == Axis::Vertical;
  const int pointer = vertical ? point.y : point.x;
  const int delta = pointer - (vertical ? lastMouse_.y : lastMouse_.x);
  lastMouse_ = point;
  const int oldNear = vertical ? newPos_.top : newPos_.left;
  const int oldFar = vertical ? newPos_.bottom : newPos_.right;
  RECT r = newPos_;
  LONG& nearEdge = vertical ? r.top : r.left;
  LONG& farEdge = vertical ? r.bottom : r.right;
  // A move away from the layout counts only once the pointer is past a threshold: for a row the
  // grip's inner side, so that the edge follows the pointer from the first pixel; for a column the
  // grip's size beyond the moving edge, so that the edge trails the pointer by that much. A move
  // towards the layout counts while the pointer is not beyond the moving edge.
  const int threshold = vertical ? separator_ : -separator_;
  if (separator_ >= 0) {
    if (delta > 0 && pointer < oldFar + threshold) return;
    if (delta < 0 && pointer > oldFar) return;
    farEdge += delta;
  } else {
    if (delta > 0 && pointer < oldNear) return;
    if (delta < 0 && pointer > oldNear + threshold) return;
    nearEdge += delta;
  }
  const int oldSize = oldFar - oldNear;
  const int minSize = vertical ? GetMinHeight() : GetMinWidth();
  const int maxSize = vertical ? GetMaxHeight() : GetMaxWidth();
  // The limits stop the moving edge exactly at them; further moves that way are ignored.
  if (farEdge - nearEdge <= minSize) {
    if (oldSize <= minSize) return;
    if (separator_ >= 0) farEdge = nearEdge + minSize;
    else nearEdge = farEdge - minSize;
  }
  if (farEdge - nearEdge >= maxSize) {
    if (oldSize >= maxSize) return;
    if (separator_ >= 0) farEdge = nearEdge + maxSize;
    else nearEdge = farEdge - maxSize;
  }
  const RECT oldGrip = GetThumbRect(true);
  newPos_ = r;
  // The fixed size is kept in authored (96 DPI) units and scaled when read, so the dragged pixel
  // size goes back through the scaler.
  const int size = farEdge - nearEdge;
  (vertical ? fixedHeight_ : fixedWidth_) =
      manager_ != nullptr ? manager_->GetDpiScaler()->Unscale(size) : size;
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
}

bool CBoxLayoutUI::SetBoxAttribute(std::wstring_view name, std::wstring_view value,
                                   std::wstring_view sepName, std::wstring_view autoCalcName) {
  if (name == sepName) {
    separator_ = ParseSignedDecimal(value);
  } else if (name == L"sepimm") {
    const bool immediate = ParseBoolWord(value);
    // A running drag in deferred mode sits in the post-paint list; leave it there no longer.
    if (immediate != immediate_ && (buttonState_ & kDragging) != 0 && !immediate_ &&
        manager_ != nullptr)
      manager_->RemovePostPaint(this);
    immediate_ = immediate;
  } else if (name == autoCalcName) {
    autoCalcSize_ = ParseBoolWord(value);
  } else {
    return false;
  }
  return true;
}

SIZE CBoxLayoutUI::EstimateSize(SIZE available) {
  SIZE size = CContainerUI::EstimateSize(available);
  if (autoCalcSize_) {
    // Hidden children count, floating ones do not; paddings and insets are not added.
    const bool vertical = axis_ == Axis::Vertical;
    int total = 0;
    for (int i = 0; i < items_.GetSize(); ++i) {
      CControlUI* child = ChildAt(i);
      if (!child->IsFloat()) total += vertical ? child->GetFixedHeight() : child->GetFixedWidth();
    }
    (vertical ? size.cy : size.cx) = total;
  }
  return size;
}

void CBoxLayoutUI::PostPaint(HDC dc, const RECT&) {
  if ((buttonState_ & kDragging) == 0 || immediate_) return;
  gdidraw::FillColor(dc, GetThumbRect(true), 0xAA000000);
}

}  // namespace SkinUI
