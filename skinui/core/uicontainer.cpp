/*
 * CContainerUI is a control that holds child controls in a CStdPtrArray, in paint order, plus
 * optional vertical and horizontal scroll bars made by a process-wide creator function. SetPos
 * stretches each visible in-flow child over the scrolled client rectangle and places floating
 * children relative to the container's own rectangle. Painting clips in-flow children to the area
 * left beside the bars, and hit testing applies the same area. Scrolling moves the bars first,
 * then shifts every in-flow child by the delta actually taken. Child removal always goes through
 * ReleaseChild, which unregisters the child from the manager and then deletes it, defers its
 * deletion or leaves it to the caller.
 */
#include "uicontainer.h"

#include <algorithm>
#include <cwchar>

#include "attributeparsers.h"
#include "controlhooks.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// IntersectRect reports FALSE for an empty result, so rectangles that merely touch, or that have
// zero width, never overlap here.
bool Overlaps(const RECT& a, const RECT& b) {
  RECT r{};
  return ::IntersectRect(&r, &a, &b) != FALSE;
}

// A function-local static that starts null. Until SetScrollBarCreator is called, CreateBar yields
// null and no container can have scroll bars.
ScrollBarCreator& CreatorSlot() {
  static ScrollBarCreator creator = nullptr;
  return creator;
}

}  // namespace

void SetScrollBarCreator(ScrollBarCreator creator) { CreatorSlot() = creator; }
ScrollBarCreator GetScrollBarCreator() { return CreatorSlot(); }

CContainerUI::CContainerUI() = default;

// Null-safe, so callers can test an absent bar and a hidden one the same way.
bool CContainerUI::BarVisible(IScrollBarUI* bar) {
  return bar != nullptr && bar->GetControl()->IsVisible();
}

CContainerUI::~CContainerUI() {
  // The container's own end deletes children at once, whatever delayedDestroy says.
  delayedDestroy_ = false;
  RemoveAllChildren();
  // A bar is destroyed through its control; the IScrollBarUI pointer is not deleted separately.
  if (verticalScrollBar_ != nullptr) delete verticalScrollBar_->GetControl();
  if (horizontalScrollBar_ != nullptr) delete horizontalScrollBar_->GetControl();
  verticalScrollBar_ = nullptr;
  horizontalScrollBar_ = nullptr;
}

CControlUI* CContainerUI::FactoryCreate() { return new CContainerUI(); }

std::wstring_view CContainerUI::GetClass() const { return L"ContainerUI"; }

void* CContainerUI::GetInterface(std::wstring_view name) {
  if (name == L"IContainer") return static_cast<IContainerUI*>(this);
  if (name == L"Container") return static_cast<CContainerUI*>(this);
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetChildAt(int index) const {
  return static_cast<CControlUI*>(items_.GetAt(index));
}

int CContainerUI::GetChildIndex(CControlUI* control) const { return items_.Find(control); }

int CContainerUI::GetChildCount() const { return items_.GetSize(); }

// The target index counts positions after the removal, and an index out of range appends. For
// example, with [A, B, C], moving A to 2 first gives [B, C]; then 2 is not less than the count 2,
// so the result is [B, C, A].
bool CContainerUI::SetChildIndex(CControlUI* control, int index) {
  const int current = items_.Find(control);
  if (current < 0) return false;
  NeedUpdate();
  items_.RemoveAt(current);
  return items_.InsertAt(index, control);
}

bool CContainerUI::AddChild(CControlUI* control) { return CContainerUI::AddChildAt(control, -1); }

// The manager initialises the control with this container as parent before it is stored. A child
// added to a hidden container is told at once that its parent is hidden, so it never paints. A
// negative or too large index appends.
bool CContainerUI::AddChildAt(CControlUI* control, int index) {
  if (control == nullptr) return false;
  if (manager_ != nullptr) manager_->InitControls(control, this);
  if (IsVisible()) {
    NeedUpdate();
  } else {
    control->SetParentVisible(false);
  }
  if (index < 0 || index >= items_.GetSize()) return items_.Add(control);
  return items_.InsertAt(index, control);
}

// The manager's post-paint list, focus views (containers only), timers and message filters are
// cleared whether or not the child is deleted, so a kept child holds no stale registrations.
// Deletion happens only with `autoDestroy_`, and it is deferred to the manager's cleanup list when
// `delayedDestroy_` is set and a manager exists.
void CContainerUI::ReleaseChild(CControlUI* child) {
  if (manager_ != nullptr) {
    manager_->RemovePostPaint(child);
    if (child->GetInterface(L"Container") != nullptr) manager_->RemoveFocusView(child);
    manager_->KillControlTimers(child);
    if (IMessageFilterUI* filter = manager_->AsMessageFilter(child))
      manager_->RemoveMessageFilter(filter);
  }
  if (!autoDestroy_) return;
  if (delayedDestroy_ && manager_ != nullptr) {
    manager_->AddDelayedCleanup(child);
  } else {
    delete child;
  }
}

// The lookup comes first, so a control belonging to another container is left alone and false is
// returned.
bool CContainerUI::RemoveChild(CControlUI* control) {
  const int index = items_.Find(control);
  if (index < 0 || control == nullptr) return false;
  return CContainerUI::RemoveChildAt(index);
}

bool CContainerUI::RemoveChildAt(int index) {
  CControlUI* child = ChildAt(index);
  if (child == nullptr) return false;
  NeedUpdate();
  // Unlink first: deleting the child may re-enter this container (its destructor tells the
  // manager, which may walk the tree).
  items_.RemoveAt(index);
  ReleaseChild(child);
  return true;
}

void CContainerUI::RemoveAllChildren() {
  if (autoDestroy_) {
    // Detach the list first so a child's destructor never sees a half-emptied list.
    CStdPtrArray children(items_);
    items_.Empty();
    for (int i = 0; i < children.GetSize(); ++i)
      ReleaseChild(static_cast<CControlUI*>(children[i]));
  } else {
    items_.Empty();
  }
  NeedUpdate();
}

// Swapping one index with itself, or using an index out of range, does nothing and sends nothing.
// The "ctrlswaped" notification carries the control now at `indexA` as wParam and the one now at
// `indexB` as lParam.
void CContainerUI::SwapChildren(int indexA, int indexB, bool needUpdate) {
  const int count = items_.GetSize();
  if (indexA == indexB || indexA < 0 || indexB < 0 || indexA >= count || indexB >= count) return;
  CControlUI* a = ChildAt(indexA);
  CControlUI* b = ChildAt(indexB);
  if (a == nullptr || b == nullptr) return;
  items_.SetAt(indexA, b);
  items_.SetAt(indexB, a);
  if (needUpdate) NeedUpdate();
  if (manager_ != nullptr)
    manager_->SendNotification(this, L"ctrlswaped", reinterpret_cast<WPARAM>(b),
                               reinterpret_cast<LPARAM>(a), false);
}

// This recurses depth-first through every child that exposes "Container". The container itself is
// not its own descendant.
bool CContainerUI::HasDescendant(CControlUI* control) const {
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (child == control) return true;
    auto* container = static_cast<CContainerUI*>(child->GetInterface(L"Container"));
    if (container != nullptr && container->HasDescendant(control)) return true;
  }
  return false;
}

// Children and bars receive the manager before the container itself does.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  for (int i = 0; i < items_.GetSize(); ++i) ChildAt(i)->SetManager(manager, this, init);
  if (verticalScrollBar_ != nullptr)
    verticalScrollBar_->GetControl()->SetManager(manager, this, init);
  if (horizontalScrollBar_ != nullptr)
    horizontalScrollBar_->GetControl()->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

// The inset comes from GetInset, so it is DPI-scaled when "DPIInset" is on.
CUIRect CContainerUI::GetInnerPos() const {
  const RECT inset = GetInset();
  return CUIRect(pos_.left + inset.left, pos_.top + inset.top, pos_.right - inset.right,
                 pos_.bottom - inset.bottom);
}

// This is the visible area children are clipped to and hit-tested in: the inner rectangle minus
// each visible bar's fixed size, with no scroll offset.
CUIRect CContainerUI::ChildArea() const {
  CUIRect rc = GetInnerPos();
  if (BarVisible(verticalScrollBar_)) rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  if (BarVisible(horizontalScrollBar_))
    rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  return rc;
}

// This is the full scrolled content rectangle. For example, with inner top 0 and bottom 100, a
// vertical position of 30 and a range of 200, top becomes -30 and bottom becomes 100 - 30 + 200 =
// 270, so 300 pixels of content are shown 30 pixels up.
CUIRect CContainerUI::GetClientPos() const {
  CUIRect rc = GetInnerPos();
  if (BarVisible(verticalScrollBar_)) {
    rc.top -= verticalScrollBar_->GetScrollPos();
    rc.bottom -= verticalScrollBar_->GetScrollPos();
    rc.bottom += verticalScrollBar_->GetScrollRange();
    rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  }
  if (BarVisible(horizontalScrollBar_)) {
    rc.left -= horizontalScrollBar_->GetScrollPos();
    rc.right -= horizontalScrollBar_->GetScrollPos();
    rc.right += horizontalScrollBar_->GetScrollRange();
    rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  }
  return rc;
}

// Every visible in-flow child gets the whole client rectangle from its top-left corner, clamped to
// its own minimum and maximum; child alignment is not applied here. The children are positioned
// without invalidation.
void CContainerUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  if (items_.IsEmpty()) return;
  const CUIRect client = GetClientPos();
  for (int i = 0; i < items_.GetSize(); ++i) {
    if (PlaceOutOfFlow(i)) continue;
    CControlUI* child = ChildAt(i);
    int width = client.GetWidth();
    width = std::min(std::max(width, child->GetMinWidth()), child->GetMaxWidth());
    int height = client.GetHeight();
    height = std::min(std::max(height, child->GetMinHeight()), child->GetMaxHeight());
    child->SetPos(RECT{client.left, client.top, client.left + width, client.top + height}, false);
  }
}

// Hidden children are skipped without being placed; floating ones are placed here and skipped by
// the in-flow layout.
bool CContainerUI::PlaceOutOfFlow(int index) {
  CControlUI* child = ChildAt(index);
  if (!child->IsVisible()) return true;
  if (!child->IsFloat()) return false;
  PlaceFloatChild(index);
  return true;
}

// Floating children are positioned against `pos_`, not the scrolled client rectangle, so scrolling
// does not carry them.
void CContainerUI::PlaceFloatChild(int index) {
  CControlUI* child = ChildAt(index);
  if (child == nullptr || !child->IsVisible() || !child->IsFloat()) return;
  const int width = child->GetFixedWidth();
  const int height = child->GetFixedHeight();
  const SIZE xy = child->GetFixedXY();
  const int w = pos_.GetWidth();
  const int h = pos_.GetHeight();
  RECT rc{};
  const UINT align = child->GetFloatAlign();
  if (align != 0) {
    // Bit 1 centres horizontally, bit 2 aligns right, bit 4 centres vertically and bit 8 aligns
    // bottom; without those bits the fixed offset is used. For example, with w 200 and width 50,
    // bit 1 gives x = 75.
    const int x = (align & 1) ? (w - width) / 2 : (align & 2) ? w - width : xy.cx;
    const int y = (align & 4) ? (h - height) / 2 : (align & 8) ? h - height : xy.cy;
    rc = RECT{pos_.left + x, pos_.top + y, pos_.left + x + width, pos_.top + y + height};
  } else {
    // Without an alignment, each edge is a fraction of the container's size plus the fixed offset.
    // For example, with left 0.5, w 200 and cx 10, rc.left is pos_.left + 110; the right edge also
    // adds the fixed width.
    const FloatPercent p = child->GetFloatPercent();
    rc.left = pos_.left + static_cast<int>(w * p.left) + xy.cx;
    rc.top = pos_.top + static_cast<int>(h * p.top) + xy.cy;
    rc.right = pos_.left + static_cast<int>(w * p.right) + width + xy.cx;
    rc.bottom = pos_.top + static_cast<int>(h * p.bottom) + height + xy.cy;
  }
  child->SetPos(rc, false);
}

// Hidden children and hidden bars keep their old rectangles.
void CContainerUI::Move(SIZE offset, bool needInvalidate) {
  CControlUI::Move(offset, needInvalidate);
  if (BarVisible(verticalScrollBar_)) verticalScrollBar_->GetControl()->Move(offset, false);
  if (BarVisible(horizontalScrollBar_)) horizontalScrollBar_->GetControl()->Move(offset, false);
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (child->IsVisible()) child->Move(offset, false);
  }
}

// An index past the parsed "SelRangeImageSwitchRes" list keeps the current selection image. The
// index still goes on to every child and both bars.
void CContainerUI::ApplySwitchRes(int index) {
  CControlUI::ApplySwitchRes(index);
  if (index >= 0 && static_cast<size_t>(index) < selRangeImageSwitchRes_.size()) {
    selRangeImage_ = CResourceManager::GetInstance().GetImageResource(
        selRangeImageSwitchRes_[static_cast<size_t>(index)]);
  }
  for (int i = 0; i < items_.GetSize(); ++i) ChildAt(i)->ApplySwitchRes(index);
  if (horizontalScrollBar_ != nullptr) horizontalScrollBar_->GetControl()->ApplySwitchRes(index);
  if (verticalScrollBar_ != nullptr) verticalScrollBar_->GetControl()->ApplySwitchRes(index);
}

// Children receive IsVisible() after the change rather than `value`, so they follow whatever the
// container now reports.
void CContainerUI::SetVisible(bool value) {
  if (visible_ == value) return;
  CControlUI::SetVisible(value);
  for (int i = 0; i < items_.GetSize(); ++i) ChildAt(i)->SetParentVisible(IsVisible());
}

void CContainerUI::SetParentVisible(bool value) {
  CControlUI::SetParentVisible(value);
  for (int i = 0; i < items_.GetSize(); ++i) ChildAt(i)->SetParentVisible(IsVisible());
}

// Every child is set to the same value, which overrides any child's own state. After disabling and
// re-enabling the container, a child that was disabled on its own is enabled again.
void CContainerUI::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  for (int i = 0; i < items_.GetSize(); ++i) ChildAt(i)->SetEnabled(value);
  Invalidate();
}

// Only the bars follow; the children keep their own mouse setting.
void CContainerUI::SetMouseEnabled(bool value) {
  if (verticalScrollBar_ != nullptr) verticalScrollBar_->GetControl()->SetMouseEnabled(value);
  if (horizontalScrollBar_ != nullptr) horizontalScrollBar_->GetControl()->SetMouseEnabled(value);
  CControlUI::SetMouseEnabled(value);
}

// The search order is bars, then the container itself if kFindMeFirst is set, then children (last
// first with kFindTopFirst, the last-painted being topmost), then the container itself. With
// kFindAll no child result is returned, so the callback sees every child, and the result then
// comes from the container or is null.
CControlUI* CContainerUI::FindControl(FindControlProc proc, void* data, UINT flags) {
  if ((flags & kFindVisible) != 0 && !IsVisible()) return nullptr;
  if ((flags & kFindEnabled) != 0 && !IsEnabled()) return nullptr;
  auto fromBars = [&]() -> CControlUI* {
    if (verticalScrollBar_ != nullptr) {
      if (CControlUI* found = verticalScrollBar_->GetControl()->FindControl(proc, data, flags))
        return found;
    }
    if (horizontalScrollBar_ != nullptr) {
      if (CControlUI* found = horizontalScrollBar_->GetControl()->FindControl(proc, data, flags))
        return found;
    }
    return nullptr;
  };
  if ((flags & kFindHitTest) != 0) {
    // A point outside the container ends a hit test at once. With "mousechild" off, only the bars
    // and the container itself can be hit.
    if (!::PtInRect(&pos_, *static_cast<POINT*>(data))) return nullptr;
    if (!mouseChildEnabled_) {
      if (CControlUI* found = fromBars()) return found;
      return CControlUI::FindControl(proc, data, flags);
    }
  }
  if (CControlUI* found = fromBars()) return found;
  if ((flags & kFindMeFirst) != 0) {
    if (CControlUI* found = CControlUI::FindControl(proc, data, flags)) return found;
  }
  const CUIRect client = ChildArea();
  const int count = items_.GetSize();
  for (int n = 0; n < count; ++n) {
    const int i = (flags & kFindTopFirst) != 0 ? count - 1 - n : n;
    CControlUI* found = ChildAt(i)->FindControl(proc, data, flags);
    if (found == nullptr) continue;
    // An in-flow child hit outside the child area is ignored, because that point is covered by a
    // bar or the inset.
    if ((flags & kFindHitTest) != 0 && !found->IsFloat() &&
        !::PtInRect(&client, *static_cast<POINT*>(data)))
      continue;
    if ((flags & kFindAll) == 0) return found;
  }
  if ((flags & kFindMeFirst) != 0) return nullptr;
  return CControlUI::FindControl(proc, data, flags);
}

void CContainerUI::HandleEvent(UiEvent& event) {
  // With the mouse disabled, mouse and drag events go up to the parent, so the container is
  // transparent to them.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CControlUI::HandleEvent(event);
    }
    return;
  }
  // Scroll keys and the wheel are consumed first, so a container with a usable bar never sees them
  // as plain keydown or wheel events.
  if (event.type != UiEventType::FocusGained && event.type != UiEventType::FocusLost &&
      ScrollByInput(event))
    return;
  switch (event.type) {
    case UiEventType::FocusGained:
      focused_ = true;
      return;
    case UiEventType::FocusLost:
      focused_ = false;
      return;
    case UiEventType::KeyDown:
      // Ctrl+A selects every visible list item, and the keydown notification is still sent.
      if (event.key == 'A' && (event.keyState & kKeyStateControl) != 0) SelectItemRange(-1, -1);
      Notify(L"keydown", event.wParam, event.lParam);
      return;
    case UiEventType::MouseMove:
      // While dragging a range, the selection follows the cursor. Leaving the container starts a
      // 50 ms timer whose ticks scroll toward the cursor; this happens only when a selection image
      // is set.
      if (IsRangeSelecting()) {
        UpdateRangeSelection();
        if (!::PtInRect(&pos_, event.point) && !selRangeImage_.IsEmpty()) {
          SetTimer(kRangeTimer, 50);
        } else {
          KillTimer(kRangeTimer);
        }
      }
      Notify(L"mousemove");
      return;
    case UiEventType::MouseEnter:
      if (IsEnabled()) Notify(L"mouseenter");
      CControlUI::HandleEvent(event);
      return;
    case UiEventType::MouseLeave:
      if (IsEnabled()) Notify(L"mouseleave");
      CControlUI::HandleEvent(event);
      return;
    case UiEventType::DblClick:
      if (::PtInRect(&pos_, event.point) && IsEnabled()) Notify(L"dbclick");
      return;
    case UiEventType::ButtonDown:
    // Both buttons start a range selection. The indices of list items already selected at the
    // press are kept so a Ctrl or Shift drag can invert relative to them.
    case UiEventType::RButtonDown: {
      state_ |= kRangeSelecting;
      rangeStart_ = event.point;
      selectionRect_ = RECT{event.point.x, event.point.y, event.point.x, event.point.y};
      pressSelection_.clear();
      const auto isSelected = GetControlLibraryHooks().listItemIsSelected;
      for (int i = 0; i < items_.GetSize(); ++i) {
        CControlUI* child = ChildAt(i);
        if (child->GetInterface(L"ListItem") != nullptr && isSelected != nullptr &&
            isSelected(child))
          pressSelection_.push_back(i);
      }
      Notify(event.type == UiEventType::ButtonDown ? L"buttondown" : L"rbuttondown");
      return;
    }
    case UiEventType::ButtonUp:
    case UiEventType::RButtonUp:
      state_ &= ~kRangeSelecting;
      pressSelection_.clear();
      KillTimer(kRangeTimer);
      Notify(event.type == UiEventType::ButtonUp ? L"buttonup" : L"rbuttonup");
      Invalidate();
      return;
    case UiEventType::Timer:
      if (event.wParam == kRangeTimer) {
        // The timer event's point is compared with the container's vertical extent: above it
        // scrolls up a line, below it scrolls down a line.
        if (event.point.y < pos_.top) {
          LineUp();
        } else if (event.point.y > pos_.bottom) {
          LineDown();
        }
        return;
      }
      break;
    default:
      break;
  }
  CControlUI::HandleEvent(event);
}

// Attribute names compare case-sensitively, so "SelRangeImageSwitchRes", "DPIInset" and
// "DpiChildPadding" must appear exactly as written.
void CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"inset") {
    SetInset(ParseRectValue(value));
  } else if (name == L"mousechild") {
    SetMouseChildEnabled(ParseBoolWord(value));
  } else if (name == L"vscrollbar") {
    EnableScrollBars(ParseBoolWord(value), horizontalScrollBar_ != nullptr);
  } else if (name == L"vscrollbarstyle" || name == L"hscrollbarstyle") {
    // A style attribute creates the bar if needed. The value is first looked up as a named style
    // in the manager; when no such style exists, the value itself is applied as an attribute list.
    const bool vertical = name == L"vscrollbarstyle";
    (vertical ? vScrollBarStyle_ : hScrollBarStyle_) = value;
    if (vertical) {
      EnableScrollBars(true, horizontalScrollBar_ != nullptr);
    } else {
      EnableScrollBars(verticalScrollBar_ != nullptr, true);
    }
    IScrollBarUI* bar = vertical ? verticalScrollBar_ : horizontalScrollBar_;
    if (bar != nullptr) {
      const CUIString stored = vertical ? vScrollBarStyle_ : hScrollBarStyle_;
      std::wstring_view style;
      if (manager_ != nullptr) style = manager_->GetStyle(stored.View());
      const CUIString text(style.empty() ? stored.View() : style);
      bar->GetControl()->ApplyAttributeList(text.View());
    }
  } else if (name == L"hscrollbar") {
    EnableScrollBars(verticalScrollBar_ != nullptr, ParseBoolWord(value));
  } else if (name == L"childpadding") {
    std::wstring_view rest = value;
    const std::vector<int64_t> numbers = SplitNumberList(rest, 2);
    // Without a comma the vertical padding is passed as -1, which SetChildPadding turns into a
    // copy of the horizontal one. For example, "4" gives 4,4 and "4,6" gives 4,6.
    const bool hasComma = value.find(L',') != std::wstring_view::npos;
    SetChildPadding(static_cast<int>(numbers[0]), hasComma ? static_cast<int>(numbers[1]) : -1);
  } else if (name == L"childalign") {
    // Horizontal words map to 0/1/2 and vertical words to 0/4/8, the same bits as a float
    // alignment. Unknown words leave the alignment unchanged.
    if (value == L"left")
      childAlign_ = 0;
    else if (value == L"center")
      childAlign_ = 1;
    else if (value == L"right")
      childAlign_ = 2;
  } else if (name == L"childvalign") {
    if (value == L"top")
      childVAlign_ = 0;
    else if (value == L"vcenter")
      childVAlign_ = 4;
    else if (value == L"bottom")
      childVAlign_ = 8;
  } else if (name == L"scrollstepsize") {
    SetScrollStepSize(ParseDecimalValue(value));
  } else if (name == L"selrangeimage") {
    SetSelRangeImage(value);
  } else if (name == L"SelRangeImageSwitchRes") {
    ParseSwitchResList(value, selRangeImageSwitchRes_);
  } else if (name == L"scrollbardynamicshow") {
    SetScrollBarDynamicShow(ParseBoolWord(value));
  } else if (name == L"DPIInset") {
    SetDpiInset(ParseBoolWord(value));
  } else if (name == L"DpiChildPadding") {
    SetDpiChildPadding(ParseBoolWord(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// A last index of -1 paints the children in list order.
bool CContainerUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  return PaintContentWithLast(dc, paint, stopControl, -1);
}

// Returning false means `stopControl` was reached and the caller should stop painting. A paint
// rectangle that misses the container returns true without drawing.
bool CContainerUI::PaintContentWithLast(HDC dc, const RECT& paint, CControlUI* stopControl,
                                        int lastIndex) {
  RECT area{};
  if (!::IntersectRect(&area, &paint, &pos_)) return true;
  CRenderClip clip;
  CRenderClip::ClipToRect(dc, area, clip);
  CControlUI::PaintContent(dc, paint, stopControl);

  const int count = items_.GetSize();
  if (count > 0) {
    const CUIRect client = ChildArea();
    RECT childArea{};
    // Without a visible client area only the floating children can show, unclipped by it.
    const bool clientVisible = ::IntersectRect(&childArea, &paint, &client) != FALSE;
    CRenderClip childClip;
    if (clientVisible) CRenderClip::ClipToRect(dc, childArea, childClip);
    // An index past the end is treated as none.
    if (lastIndex >= count) lastIndex = -1;
    for (int k = 0; k < count; ++k) {
      // The list order, except that the child at lastIndex moves to the end.
      int i = k;
      // This remapping paints the child at `lastIndex` last, on top of the others. For example,
      // with count 4 and lastIndex 1, k = 0, 1, 2, 3 paints 0, 2, 3, 1.
      if (lastIndex >= 0) i = k == count - 1 ? lastIndex : (k < lastIndex ? k : k + 1);
      CControlUI* child = ChildAt(i);
      if (child == stopControl) return false;
      if (!child->IsVisible() || !Overlaps(paint, child->GetPos())) continue;
      // A floating child must still overlap the container. It is drawn under the outer clip
      // instead of the child-area clip, which is restored for the next child.
      if (child->IsFloat()) {
        if (!Overlaps(pos_, child->GetPos())) continue;
        if (clientVisible) CRenderClip::SelectOuterClip(dc, childClip);
        const bool go = child->Paint(dc, paint, stopControl);
        if (clientVisible) CRenderClip::SelectInnerClip(dc, childClip);
        if (!go) return false;
      } else if (clientVisible && Overlaps(client, child->GetPos())) {
        if (!child->Paint(dc, paint, stopControl)) return false;
      }
    }
  }
  // Bars and the selection rectangle are drawn after the children, so they appear above them.
  if (!PaintScrollBars(dc, paint, stopControl)) return false;
  PaintSelRangeImage(dc);
  return true;
}

// The vertical bar is painted before the horizontal one. Meeting `stopControl` as a bar stops
// painting like a child would.
bool CContainerUI::PaintScrollBars(HDC dc, const RECT& paint, CControlUI* stopControl) {
  for (IScrollBarUI* bar : {verticalScrollBar_, horizontalScrollBar_}) {
    if (!BarVisible(bar)) continue;
    CControlUI* control = bar->GetControl();
    if (control == stopControl) return false;
    if (Overlaps(paint, control->GetPos()) && !control->Paint(dc, paint, stopControl)) return false;
  }
  return true;
}

// Scaling applies only with "DPIInset" on and a manager present; otherwise the stored inset is
// returned as is.
RECT CContainerUI::GetInset() const {
  if (!dpiInset_ || manager_ == nullptr) return inset_;
  return RECT{ScaleValue(inset_.left), ScaleValue(inset_.top), ScaleValue(inset_.right),
              ScaleValue(inset_.bottom)};
}

void CContainerUI::SetInset(RECT inset) {
  inset_ = inset;
  NeedUpdate();
}

void CContainerUI::SetDpiInset(bool value) {
  dpiInset_ = value;
  NeedUpdate();
}

void CContainerUI::SetDpiChildPadding(bool value) {
  dpiChildPadding_ = value;
  NeedUpdate();
}

int CContainerUI::GetChildPadding() const {
  return dpiChildPadding_ ? ScaleValue(childPadding_) : childPadding_;
}

int CContainerUI::GetChildVPadding() const {
  return dpiChildPadding_ ? ScaleValue(childVPadding_) : childVPadding_;
}

void CContainerUI::SetChildPadding(int h, int v) {
  childPadding_ = h;
  // -1 for the vertical padding copies the horizontal one.
  childVPadding_ = v == -1 ? h : v;
  NeedUpdate();
}

UINT CContainerUI::GetChildAlign(CControlUI* control) const {
  // A child's own float alignment overrides the container's horizontal alignment.
  if (control != nullptr && control->GetFloatAlign() != 0) return control->GetFloatAlign();
  return childAlign_;
}

void CContainerUI::SetChildAlign(UINT align) {
  childAlign_ = align;
  NeedUpdate();
}

void CContainerUI::SetChildVAlign(UINT align) {
  childVAlign_ = align;
  NeedUpdate();
}

// The start index is clamped, so 9 with 5 children starts at 4. A forward scan gives -1 when
// nothing is selectable from the start to the end. A backward scan that finds nothing falls back
// to a forward scan from 0, which may return an index after the start.
int CContainerUI::FindSelectableItem(int index, bool forward) const {
  const int count = items_.GetSize();
  if (count == 0) return -1;
  index = std::min(std::max(index, 0), count - 1);
  auto selectable = [this](int i) {
    CControlUI* child = ChildAt(i);
    return child->GetInterface(L"ListItem") != nullptr && child->IsVisible() && child->IsEnabled();
  };
  if (forward) {
    for (int i = index; i < count; ++i) {
      if (selectable(i)) return i;
    }
    return -1;
  }
  for (int i = index; i >= 0; --i) {
    if (selectable(i)) return i;
  }
  return FindSelectableItem(0, true);
}

SIZE CContainerUI::GetScrollPos() const {
  // Hidden bars count as position 0, and as range 0 in GetScrollRange.
  return SIZE{BarVisible(horizontalScrollBar_) ? horizontalScrollBar_->GetScrollPos() : 0,
              BarVisible(verticalScrollBar_) ? verticalScrollBar_->GetScrollPos() : 0};
}

SIZE CContainerUI::GetScrollRange() const {
  return SIZE{BarVisible(horizontalScrollBar_) ? horizontalScrollBar_->GetScrollRange() : 0,
              BarVisible(verticalScrollBar_) ? verticalScrollBar_->GetScrollRange() : 0};
}

// The requested position is passed to each bar, and the delta is read back from what the bar
// reports afterwards, so a position the bar does not take yields a smaller move or none.
SIZE CContainerUI::MoveScrollBars(SIZE pos) {
  SIZE moved{0, 0};
  if (BarVisible(verticalScrollBar_)) {
    const int old = verticalScrollBar_->GetScrollPos();
    verticalScrollBar_->SetScrollPos(pos.cy);
    moved.cy = verticalScrollBar_->GetScrollPos() - old;
  }
  if (BarVisible(horizontalScrollBar_)) {
    const int old = horizontalScrollBar_->GetScrollPos();
    horizontalScrollBar_->SetScrollPos(pos.cx);
    moved.cx = horizontalScrollBar_->GetScrollPos() - old;
  }
  // After a real move, a focused edit inside this container loses its native edit window through
  // the hook.
  if ((moved.cx != 0 || moved.cy != 0) && manager_ != nullptr &&
      GetControlLibraryHooks().editKillFocusWindow != nullptr) {
    CControlUI* focus = manager_->GetFocus();
    if (focus != nullptr && focus->GetInterface(L"Edit") != nullptr && HasDescendant(focus))
      GetControlLibraryHooks().editKillFocusWindow(focus);
  }
  return moved;
}

// (pos + line) / line is the one-based number of the line at the top. For example, position 45
// with line size 20 gives 65 / 20 = 3, and position 0 gives 1.
int CContainerUI::ScrollNotificationValue() const {
  const int pos = verticalScrollBar_ != nullptr ? verticalScrollBar_->GetScrollPos() : 0;
  const int line = verticalScrollBar_ != nullptr ? verticalScrollBar_->GetLineSize() : 0;
  // A bar without a line size would divide by zero: the position itself is sent then.
  return line != 0 ? (pos + line) / line : pos;
}

void CContainerUI::SetScrollPos(SIZE pos, bool notify) {
  const SIZE moved = MoveScrollBars(pos);
  if (moved.cx == 0 && moved.cy == 0) return;
  // The drag anchor moves with the content, so a range selection stays attached to the items it
  // began on.
  rangeStart_.x -= moved.cx;
  rangeStart_.y -= moved.cy;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    // Only in-flow children are shifted; floating ones keep their place over the container.
    if (!child->IsVisible() || child->IsFloat()) continue;
    CUIRect rc = child->GetPos();
    rc.Offset(-moved.cx, -moved.cy);
    child->SetPos(rc, true);
  }
  Invalidate();
  // The "scroll" notification requires a vertical bar, even when only the horizontal position
  // changed.
  if (notify && manager_ != nullptr && verticalScrollBar_ != nullptr)
    manager_->SendNotification(this, L"scroll", static_cast<WPARAM>(ScrollNotificationValue()), 0,
                               false);
}

// The vertical bar is tried first, and the first visible, enabled bar decides. A key that is not a
// navigation key returns false at once, so the horizontal bar gets keys only when there is no
// usable vertical bar.
bool CContainerUI::ScrollByInput(UiEvent& event) {
  if (event.type != UiEventType::KeyDown && event.type != UiEventType::ScrollWheel) return false;
  const bool controlDown = (CPaintManagerUI::GetKeyStateFlags() & kKeyStateControl) != 0;
  for (const bool vertical : {true, false}) {
    IScrollBarUI* bar = vertical ? verticalScrollBar_ : horizontalScrollBar_;
    if (!BarVisible(bar) || !bar->GetControl()->IsEnabled()) continue;
    if (event.type == UiEventType::KeyDown) {
      switch (event.key) {
        case VK_PRIOR:
          vertical ? PageUp() : PageLeft();
          return true;
        case VK_NEXT:
          vertical ? PageDown() : PageRight();
          return true;
        case VK_END:
          vertical ? ScrollToBottom() : ScrollToRightEnd();
          return true;
        case VK_HOME:
          vertical ? ScrollToTop() : ScrollToLeftEnd();
          return true;
        case VK_UP:
          vertical ? LineUp() : LineLeft();
          return true;
        case VK_DOWN:
          vertical ? LineDown() : LineRight();
          return true;
        default:
          return false;
      }
    }
    // For wheel events `event.key` is the direction, 0 up and 1 down. With Ctrl held and
    // "ctrlWheelScroll_" off nothing scrolls, but the event is still consumed and notified.
    if (!(controlDown && !ctrlWheelScroll_)) {
      if (event.key == 0) {
        vertical ? LineUp() : LineLeft();
      } else if (event.key == 1) {
        vertical ? LineDown() : LineRight();
      }
    }
    Notify(L"mousewheel", event.wParam, event.lParam);
    return true;
  }
  return false;
}

// Zero or negative sizes are ignored, so the step cannot be set back to 0 here.
void CContainerUI::SetScrollStepSize(int size) {
  if (size > 0) scrollStepSize_ = size;
}

// The stored step is DPI-scaled on every read.
int CContainerUI::GetScrollStepSize() const { return ScaleValue(scrollStepSize_); }

void CContainerUI::SetScrollBarDynamicShow(bool value) {
  if (scrollBarDynamicShow_ == value) return;
  scrollBarDynamicShow_ = value;
  NeedUpdate();
}

void CContainerUI::LineUp() {
  int step = GetScrollStepSize();
  // A zero step falls back to 8 plus the default font's height. For example, with tmHeight 16 a
  // line is 24 pixels; the horizontal line steps use only 8.
  if (step == 0) {
    step = 8;
    if (manager_ != nullptr) step += manager_->GetDefaultFontInfo()->tm.tmHeight;
  }
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx, pos.cy - step});
}

void CContainerUI::LineDown() {
  int step = GetScrollStepSize();
  if (step == 0) {
    step = 8;
    if (manager_ != nullptr) step += manager_->GetDefaultFontInfo()->tm.tmHeight;
  }
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx, pos.cy + step});
}

// A page is the visible height: the container height minus the insets minus a visible horizontal
// bar. For example, 300 - 10 - 10 - 12 = 268.
void CContainerUI::PageUp() {
  const RECT inset = GetInset();
  int page = pos_.GetHeight() - inset.top - inset.bottom;
  if (BarVisible(horizontalScrollBar_))
    page -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx, pos.cy - page});
}

void CContainerUI::PageDown() {
  const RECT inset = GetInset();
  int page = pos_.GetHeight() - inset.top - inset.bottom;
  if (BarVisible(horizontalScrollBar_))
    page -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx, pos.cy + page});
}

void CContainerUI::ScrollToTop() { SetScrollPos(SIZE{GetScrollPos().cx, 0}); }

void CContainerUI::ScrollToBottom() {
  // UpdateWindow runs a pending WM_PAINT synchronously before the range is read.
  if (manager_ != nullptr && manager_->GetHwnd() != nullptr) ::UpdateWindow(manager_->GetHwnd());
  SetScrollPos(SIZE{GetScrollPos().cx, GetScrollRange().cy});
}

void CContainerUI::LineLeft() {
  const int step = GetScrollStepSize() != 0 ? GetScrollStepSize() : 8;
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx - step, pos.cy});
}

void CContainerUI::LineRight() {
  const int step = GetScrollStepSize() != 0 ? GetScrollStepSize() : 8;
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx + step, pos.cy});
}

void CContainerUI::PageLeft() {
  const RECT inset = GetInset();
  int page = pos_.GetWidth() - inset.left - inset.right;
  if (BarVisible(verticalScrollBar_)) page -= verticalScrollBar_->GetControl()->GetFixedWidth();
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx - page, pos.cy});
}

void CContainerUI::PageRight() {
  const RECT inset = GetInset();
  int page = pos_.GetWidth() - inset.left - inset.right;
  if (BarVisible(verticalScrollBar_)) page -= verticalScrollBar_->GetControl()->GetFixedWidth();
  const SIZE pos = GetScrollPos();
  SetScrollPos(SIZE{pos.cx + page, pos.cy});
}

void CContainerUI::ScrollToLeftEnd() { SetScrollPos(SIZE{0, GetScrollPos().cy}); }

void CContainerUI::ScrollToRightEnd() {
  if (manager_ != nullptr && manager_->GetHwnd() != nullptr) ::UpdateWindow(manager_->GetHwnd());
  SetScrollPos(SIZE{GetScrollRange().cx, GetScrollPos().cy});
}

// The bar gets the manager with a null parent and no init. A missing creator, or a creator
// returning null, leaves the container without that bar.
IScrollBarUI* CContainerUI::CreateBar(bool horizontal) {
  ScrollBarCreator create = GetScrollBarCreator();
  IScrollBarUI* bar = create != nullptr ? create() : nullptr;
  if (bar == nullptr) return nullptr;
  if (horizontal) bar->SetHorizontal(true);
  bar->SetOwner(this);
  bar->GetControl()->SetManager(manager_, nullptr, false);
  return bar;
}

// Existing bars that stay enabled are left untouched. A new bar receives the manager's default
// "VScrollBar" or "HScrollBar" attribute list.
void CContainerUI::EnableScrollBars(bool vertical, bool horizontal) {
  if (!vertical && verticalScrollBar_ != nullptr) {
    delete verticalScrollBar_->GetControl();
    verticalScrollBar_ = nullptr;
  } else if (vertical && verticalScrollBar_ == nullptr) {
    verticalScrollBar_ = CreateBar(false);
    if (verticalScrollBar_ != nullptr && manager_ != nullptr) {
      const CUIString defaults(manager_->GetDefaultAttributeList(L"VScrollBar"));
      if (!defaults.IsEmpty())
        verticalScrollBar_->GetControl()->ApplyAttributeList(defaults.View());
    }
  }
  if (!horizontal && horizontalScrollBar_ != nullptr) {
    delete horizontalScrollBar_->GetControl();
    horizontalScrollBar_ = nullptr;
  } else if (horizontal && horizontalScrollBar_ == nullptr) {
    horizontalScrollBar_ = CreateBar(true);
    if (horizontalScrollBar_ != nullptr && manager_ != nullptr) {
      const CUIString defaults(manager_->GetDefaultAttributeList(L"HScrollBar"));
      if (!defaults.IsEmpty())
        horizontalScrollBar_->GetControl()->ApplyAttributeList(defaults.View());
    }
  }
  NeedUpdate();
}

// Unlike EnableScrollBars, this applies no default attribute list and requests no relayout. The
// style text is applied only when a manager is present.
void CContainerUI::CreateVerticalScrollBar(std::wstring_view style) {
  if (verticalScrollBar_ != nullptr) return;
  verticalScrollBar_ = CreateBar(false);
  if (verticalScrollBar_ != nullptr && manager_ != nullptr && !style.empty()) {
    const CUIString text(style);
    verticalScrollBar_->GetControl()->ApplyAttributeList(text.View());
  }
}

// `rc` is the visible area and `cxRequired`/`cyRequired` the content size; the horizontal bar is
// handled first. For example, with height 200 and cyRequired 350, a hidden vertical bar is shown
// with range 150 and position 0. SetPos then relayouts with the bar's width removed.
void CContainerUI::UpdateScrollBars(RECT rc, int cxRequired, int cyRequired) {
  if (horizontalScrollBar_ != nullptr) {
    CControlUI* bar = horizontalScrollBar_->GetControl();
    const int width = rc.right - rc.left;
    const int cxScroll = cxRequired - width;
    if (!bar->IsVisible()) {
      if (width < cxRequired) {
        bar->SetVisible(true);
        horizontalScrollBar_->SetScrollRange(cxScroll);
        horizontalScrollBar_->SetScrollPos(0);
        SetPos(pos_, true);
      }
    } else if (cxScroll > 0) {
      // While overflow remains, the bar is set along the bottom edge of `rc`, just outside it.
      bar->SetPos(RECT{rc.left, rc.bottom, rc.right, rc.bottom + bar->GetFixedHeight()}, true);
      if (horizontalScrollBar_->GetScrollRange() != cxScroll) {
        const int old = horizontalScrollBar_->GetScrollPos();
        horizontalScrollBar_->SetScrollRange(cxScroll);
        // A shorter range lowers the position, so the children must be laid out again at the new
        // offset.
        if (horizontalScrollBar_->GetScrollPos() < old) SetPos(pos_, true);
      }
    } else {
      // Without overflow the bar is hidden and reset, and SetPos runs again. When a hidden bar
      // meets content that fits exactly, nothing happens.
      bar->SetVisible(false);
      horizontalScrollBar_->SetScrollPos(0);
      horizontalScrollBar_->SetScrollRange(0);
      SetPos(pos_, true);
    }
  }
  if (verticalScrollBar_ != nullptr) {
    CControlUI* bar = verticalScrollBar_->GetControl();
    const int height = rc.bottom - rc.top;
    const int cyScroll = cyRequired - height;
    if (!bar->IsVisible()) {
      if (height < cyRequired) {
        bar->SetVisible(true);
        verticalScrollBar_->SetScrollRange(cyScroll);
        verticalScrollBar_->SetScrollPos(0);
        SetPos(pos_, true);
      }
    } else if (cyScroll > 0) {
      bar->SetPos(RECT{rc.right, rc.top, rc.right + bar->GetFixedWidth(), rc.bottom}, true);
      if (verticalScrollBar_->GetScrollRange() != cyScroll) {
        const int old = verticalScrollBar_->GetScrollPos();
        verticalScrollBar_->SetScrollRange(cyScroll);
        if (verticalScrollBar_->GetScrollPos() < old) SetPos(pos_, true);
      }
    } else {
      bar->SetVisible(false);
      verticalScrollBar_->SetScrollPos(0);
      verticalScrollBar_->SetScrollRange(0);
      SetPos(pos_, true);
    }
  }
}

// The indices are inclusive list positions that include hidden and non-list children, but only
// visible list items change. Without the hook only the invalidation happens.
void CContainerUI::SelectItemRange(int from, int to) {
  if (from == -1 && to == -1) {
    from = 0;
    to = items_.GetSize() - 1;
  }
  const auto select = GetControlLibraryHooks().listItemSelect;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->GetInterface(L"ListItem") == nullptr) continue;
    if (select != nullptr) select(child, from <= i && i <= to);
  }
  Invalidate();
}

int CContainerUI::GetSelectedItemCount() const {
  const auto isSelected = GetControlLibraryHooks().listItemIsSelected;
  // Without the hook the count is 0.
  if (isSelected == nullptr) return 0;
  int count = 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (child->GetInterface(L"ListItem") != nullptr && isSelected(child)) ++count;
  }
  return count;
}

// The cursor is read from the system and converted to client coordinates, not taken from the
// event. Nothing happens without a selection image. With Ctrl or Shift held, items the rectangle
// meets flip relative to their state at the press, while the others keep that state. For example,
// an item selected at the press and crossed becomes unselected.
void CContainerUI::UpdateRangeSelection() {
  if (!IsRangeSelecting() || selRangeImage_.IsEmpty()) return;
  POINT cursor{};
  ::GetCursorPos(&cursor);
  if (manager_ != nullptr && manager_->GetHwnd() != nullptr)
    ::ScreenToClient(manager_->GetHwnd(), &cursor);
  selectionRect_ = RECT{std::min(cursor.x, rangeStart_.x), std::min(cursor.y, rangeStart_.y),
                        std::max(cursor.x, rangeStart_.x), std::max(cursor.y, rangeStart_.y)};
  const auto select = GetControlLibraryHooks().listItemSelect;
  const bool invert =
      (CPaintManagerUI::GetKeyStateFlags() & (kKeyStateControl | kKeyStateShift)) != 0;
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->GetInterface(L"ListItem") == nullptr || select == nullptr)
      continue;
    // A rectangle of zero width or height (a click, a straight drag) still meets what it crosses.
    const RECT& item = child->GetPos();
    // The test is half-open on the far edges. A zero-width rectangle at x = 10 misses an item
    // spanning 0..10 but meets one spanning 10..20.
    const bool meets = selectionRect_.left < item.right && item.left <= selectionRect_.right &&
                       selectionRect_.top < item.bottom && item.top <= selectionRect_.bottom;
    const bool wasSelected =
        std::find(pressSelection_.begin(), pressSelection_.end(), i) != pressSelection_.end();
    select(child, invert ? (meets ? !wasSelected : wasSelected) : meets);
  }
  Invalidate();
}

void CContainerUI::PaintSelRangeImage(HDC dc) {
  if (!IsRangeSelecting() || selRangeImage_.IsEmpty()) return;
  // The rectangle is made relative to the container, then divided by the DPI scale in percent. For
  // example, at 150, a left edge of 30 becomes 20.
  RECT rc = selectionRect_;
  ::OffsetRect(&rc, -pos_.left, -pos_.top);
  if (manager_ != nullptr) {
    const int scale = manager_->GetDpiScaler()->GetScale();
    if (scale != 0) {
      rc.left = rc.left * 100 / scale;
      rc.top = rc.top * 100 / scale;
      rc.right = rc.right * 100 / scale;
      rc.bottom = rc.bottom * 100 / scale;
    }
  }
  const CUIString modify =
      FormatWideString(L"dest='%d,%d,%d,%d'", rc.left, rc.top, rc.right, rc.bottom);
  DrawImage(dc, selRangeImage_.View(), modify.View());
  // Every frame has a new rectangle: its parsed record would only pile up.
  if (manager_ != nullptr) manager_->RemoveDrawInfo(selRangeImage_.View(), modify.View());
}

void CContainerUI::SetSelRangeImage(std::wstring_view image) {
  // Setting the same image again does not repaint.
  if (selRangeImage_ == image) return;
  selRangeImage_ = image;
  Invalidate();
}

}  // namespace SkinUI
