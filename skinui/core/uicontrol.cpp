/*
 * Implements the base behaviour every skinned element shares: attribute strings from markup become
 * field values, those values drive painting and layout, and input events become named
 * notifications. SetAttribute and ApplyAttributeList parse name/value pairs and call the setters,
 * expanding named styles through the paint manager first. Setters store the raw value and then ask
 * the manager either for a repaint of the visible part (Invalidate) or for a new layout of the
 * parent (NeedParentUpdate). Sizes are kept at authored scale and pass through ScaleValue on every
 * read. Events enter at DispatchEvent, go through the OnEvent delegates, then HandleEvent;
 * whatever HandleOwnEvent does not take goes up to the parent.
 */
#include "uicontrol.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// Compares two strings of equal length one character at a time after towlower; strings of
// different length are never equal, so "HOR" matches "hor" but "hor " does not.
bool EqualsNoCaseAscii(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// IntersectRect leaves `r` empty when the rectangles do not overlap, so callers can test the
// result with IsRectEmpty.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{};
  ::IntersectRect(&r, &a, &b);
  return r;
}

// The standard wide-to-integer reading: blanks, sign, digits; 0 without digits.
struct CursorName {
  const wchar_t* name;
  WORD id;
};
// Maps the words accepted by the "cursor" attribute to the ids that CursorRequest passes to
// LoadCursorW with a null instance, so each id names a system cursor.
constexpr CursorName kCursorNames[] = {
    {L"arrow", 32512},    {L"ibeam", 32513},  {L"wait", 32514},   {L"cross", 32515},
    {L"uparrow", 32516},  {L"size", 32640},   {L"icon", 32641},   {L"sizenwse", 32642},
    {L"sizenesw", 32643}, {L"sizewe", 32644}, {L"sizens", 32645}, {L"sizeall", 32646},
    {L"no", 32648},       {L"hand", 32649},
};

}  // namespace

CControlUI::CControlUI() = default;

// OnDestroy fires first, while every member is still intact for its handlers. The manager is told
// last so it drops any pointer it holds to this control.
CControlUI::~CControlUI() {
  OnDestroy.Fire(this);
  customAttributes_.clear();
  if (manager_ != nullptr) manager_->ForgetControl(this);
}

// Returns a heap object made with new.
CControlUI* CControlUI::FactoryCreate() { return new CControlUI(); }

std::wstring_view CControlUI::GetClass() const { return L"ControlUI"; }

void* CControlUI::GetInterface(std::wstring_view name) {
  if (name == L"Control") return this;
  return nullptr;
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

// Initialization runs only when `init` is set and there is a parent. A root control attached
// without a parent gets the manager but is not initialized here.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  manager_ = manager;
  parent_ = parent;
  if (init && parent_ != nullptr) Initialize();
}

// With resourceText_ set, text_ is a key, and the displayed text comes from the resource manager's
// text table.
CUIString CControlUI::GetText() const {
  if (!resourceText_) return text_;
  return CResourceManager::GetInstance().GetText(text_.View());
}

// The marker {\n} in the stored text becomes CRLF. For example, "a{\n}b" is stored as "a\r\nb".
void CControlUI::SetText(std::wstring_view text) {
  if (text_ == text) return;
  text_ = text;
  text_.Replace(L"{\\n}", L"\r\n");
  Invalidate();
}

void CControlUI::SetResourceText(bool value) {
  if (resourceText_ == value) return;
  resourceText_ = value;
  Invalidate();
}

// Drag handlers climb the parent chain to the first control with drop enabled, and only that
// control sends the notification. The result is true whether or not any ancestor accepts.
bool CControlUI::OnDragEnter(WPARAM a, LPARAM b) {
  if (IsDropEnabled()) {
    Notify(L"dragenter", a, b);
  } else if (parent_ != nullptr) {
    parent_->OnDragEnter(a, b);
  }
  return true;
}

bool CControlUI::OnDragOver(WPARAM a, LPARAM b) {
  if (IsDropEnabled()) {
    Notify(L"dragover", a, b);
  } else if (parent_ != nullptr) {
    parent_->OnDragOver(a, b);
  }
  return true;
}

void CControlUI::OnDragLeave(WPARAM a) {
  if (IsDropEnabled()) {
    Notify(L"dragleave", a, 0);
  } else if (parent_ != nullptr) {
    parent_->OnDragLeave(a);
  }
}

void CControlUI::OnDragEnd() {
  if (IsDropEnabled()) {
    Notify(L"dragend");
  } else if (parent_ != nullptr) {
    parent_->OnDragEnd();
  }
}

bool CControlUI::OnDrop(WPARAM a, LPARAM b) {
  if (IsDropEnabled()) {
    Notify(L"drop", a, b);
  } else if (parent_ != nullptr) {
    parent_->OnDrop(a, b);
  }
  return true;
}

// Gives pos_ relative to the parent's top-left corner. With the parent at (100,50) and pos_ at
// (120,60,170,90), the result is (20,10,70,40). It is empty when there is no parent.
CUIRect CControlUI::GetRelativePos() const {
  if (parent_ == nullptr) return CUIRect();
  CUIRect rc = pos_;
  const CUIRect& parentPos = parent_->GetPos();
  rc.Offset(-parentPos.left, -parentPos.top);
  return rc;
}

// Walks up the ancestors, narrowing `rc` to each one's pos. It stops with false at the first
// hidden ancestor or the first ancestor whose overlap is empty, and `rc` may already have been
// partly narrowed by then.
bool CControlUI::ClipByAncestors(RECT& rc) const {
  for (CControlUI* p = parent_; p != nullptr; p = p->GetParent()) {
    if (!p->IsVisible()) return false;
    const RECT clipped = Intersect(rc, p->GetPos());
    if (::IsRectEmpty(&clipped)) return false;
    rc = clipped;
  }
  return true;
}

void CControlUI::SetPos(RECT rc, bool needInvalidate) {
  // Inverted edges collapse to zero size instead of producing a negative width or height.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  // The repaint area covers both the old and the new position. When the control had no position
  // yet, only the new one counts.
  CUIRect invalidate = pos_;
  if (invalidate.IsEmpty()) invalidate = rc;
  pos_ = rc;
  // Without a manager only pos_ changes: no centering, no OnSize, and no repaint.
  if (manager_ == nullptr) return;

  // Centering applies only to controls in layout, not floating ones. It keeps the size and moves
  // the rectangle to the middle of the parent.
  if (!isFloat_ && parent_ != nullptr) {
    const CUIRect& parentPos = parent_->GetPos();
    if (horzPaddingCenter_) {
      const int width = pos_.GetWidth();
      // Example: a parent spanning 100..300 and a width of 50 give left = 200/2 + 100 - 25 = 175
      // and right = 225.
      pos_.left = parentPos.GetWidth() / 2 + parentPos.left - width / 2;
      pos_.right = pos_.left + width;
    }
    if (vertPaddingCenter_) {
      const int height = pos_.GetHeight();
      pos_.top = parentPos.GetHeight() / 2 + parentPos.top - height / 2;
      pos_.bottom = pos_.top + height;
    }
  }
  // The flag stops an OnSize handler that calls SetPos again from firing OnSize recursively.
  if (!inSizeEvent_) {
    inSizeEvent_ = true;
    OnSize.Fire(this);
    inSizeEvent_ = false;
  }
  needUpdate_ = false;

  // Old and new areas are repainted together, clipped to what the ancestors show.
  if (needInvalidate && IsVisible()) {
    RECT area{};
    ::UnionRect(&area, &invalidate, &pos_);
    if (ClipByAncestors(area)) manager_->Invalidate(area);
  }
}

// Shifts pos_ directly, with no clamping, no centering and no OnSize. The only follow-up is the
// parent's relayout request.
void CControlUI::Move(SIZE offset, bool needInvalidate) {
  pos_.Offset(offset.cx, offset.cy);
  if (needInvalidate) NeedParentUpdate();
}

int CControlUI::ScaleValue(int n) const {
  return manager_ != nullptr ? manager_->GetDpiScaler()->Scale(n) : n;
}

// With dpiPadding_ set (the default) and a manager present, each side is scaled on read while
// padding_ keeps the authored value.
RECT CControlUI::GetPadding() const {
  if (!dpiPadding_ || manager_ == nullptr) return padding_;
  RECT rc = padding_;
  const CDpiScaler* s = manager_->GetDpiScaler();
  return RECT{s->Scale(rc.left), s->Scale(rc.top), s->Scale(rc.right), s->Scale(rc.bottom)};
}

void CControlUI::SetPadding(RECT padding) {
  padding_ = padding;
  NeedParentUpdate();
}

SIZE CControlUI::GetFixedXY() const {
  return SIZE{ScaleValue(fixedXY_.cx), ScaleValue(fixedXY_.cy)};
}

void CControlUI::SetFixedXY(SIZE xy) {
  if (xy.cx == fixedXY_.cx && xy.cy == fixedXY_.cy) return;
  fixedXY_ = xy;
  NeedParentUpdate();
}

int CControlUI::GetFixedWidth() const { return ScaleValue(fixedWidth_); }
int CControlUI::GetFixedHeight() const { return ScaleValue(fixedHeight_); }
int CControlUI::GetMinWidth() const { return ScaleValue(minWidth_); }
int CControlUI::GetMaxWidth() const { return ScaleValue(maxWidth_); }
int CControlUI::GetMinHeight() const { return ScaleValue(minHeight_); }
int CControlUI::GetMaxHeight() const { return ScaleValue(maxHeight_); }

// Generates the six limit setters. Negative values and unchanged values are ignored; any other
// value stores the number and asks the parent to lay out again.
#define SKINUI_LAYOUT_SETTER(Name, field)    \
  void CControlUI::Name(int value) {         \
    if (value < 0 || value == field) return; \
    field = value;                           \
    NeedParentUpdate();                      \
  }
SKINUI_LAYOUT_SETTER(SetFixedWidth, fixedWidth_)
SKINUI_LAYOUT_SETTER(SetFixedHeight, fixedHeight_)
SKINUI_LAYOUT_SETTER(SetMinWidth, minWidth_)
SKINUI_LAYOUT_SETTER(SetMaxWidth, maxWidth_)
SKINUI_LAYOUT_SETTER(SetMinHeight, minHeight_)
SKINUI_LAYOUT_SETTER(SetMaxHeight, maxHeight_)
#undef SKINUI_LAYOUT_SETTER

void CControlUI::SetFloatPercent(FloatPercent percent) {
  floatPercent_ = percent;
  NeedParentUpdate();
}

void CControlUI::SetFloatAlign(UINT align) {
  floatAlign_ = align;
  NeedParentUpdate();
}

void CControlUI::SetDpiPadding(bool value) {
  if (dpiPadding_ == value) return;
  dpiPadding_ = value;
  NeedParentUpdate();
}

void CControlUI::SetDpiTextPadding(bool value) {
  if (dpiTextPadding_ == value) return;
  dpiTextPadding_ = value;
  NeedParentUpdate();
}

// The index selects one entry from each switch list. A list too short for the index leaves its
// property as it is. Image entries are resource names looked up in the resource manager, and
// colour entries are looked up the same way.
void CControlUI::ApplySwitchRes(int index) {
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  const size_t i = static_cast<size_t>(index);
  if (i < bkImageSwitchRes_.size()) {
    const std::wstring_view image = resources.GetImageResource(bkImageSwitchRes_[i]);
    if (bkImage_ != image) {
      bkImage_ = image;
      Invalidate();
    }
  }
  if (i < foreImageSwitchRes_.size()) {
    const std::wstring_view image = resources.GetImageResource(foreImageSwitchRes_[i]);
    if (foreImage_ != image) {
      foreImage_ = image;
      Invalidate();
    }
  }
  if (i < textColorSwitchRes_.size())
    SetTextColor(resources.GetColorResource(textColorSwitchRes_[i]));
  if (i < bkColorSwitchRes_.size()) {
    const DWORD colour = resources.GetColorResource(bkColorSwitchRes_[i]);
    if (bkColor_ != colour) {
      bkColor_ = colour;
      Invalidate();
    }
  }
  // The control is repainted once more even when no list had an entry for the index.
  Invalidate();
}

CUIString CControlUI::GetToolTip() const {
  if (!resourceText_) return tooltip_;
  return CResourceManager::GetInstance().GetText(tooltip_.View());
}

// Tooltips use "<n>" as their line-break marker, unlike "{\n}" in SetText, and setting one does
// not trigger a repaint.
void CControlUI::SetToolTip(std::wstring_view text) {
  CUIString value(text);
  value.Replace(L"<n>", L"\r\n");
  tooltip_ = value;
}

int CControlUI::GetToolTipWidth() const { return ScaleValue(tooltipWidth_); }

void CControlUI::SetCursor(WORD cursor) {
  cursor_ = cursor;
  Invalidate();
}

// Focus is cleared on every change. When hiding, the manager's focus is released too if it points
// here.
void CControlUI::SetVisible(bool value) {
  if (visible_ == value) return;
  const bool wasVisible = IsVisible();
  visible_ = value;
  focused_ = false;
  if (!value && manager_ != nullptr && manager_->GetFocus() == this)
    manager_->SetFocusControl(nullptr);
  // The layout request follows the effective visibility. If the parent is hidden, toggling
  // visible_ changes nothing that shows, so no relayout is asked for.
  if (IsVisible() != wasVisible) NeedParentUpdate();
}

// Only records the parent's state and drops the manager's focus when hidden. It asks for no
// repaint or layout.
void CControlUI::SetParentVisible(bool value) {
  parentVisible_ = value;
  if (!value && manager_ != nullptr && manager_->GetFocus() == this)
    manager_->SetFocusControl(nullptr);
}

void CControlUI::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  Invalidate();
}

void CControlUI::SetFocus() {
  if (manager_ != nullptr) manager_->SetFocusControl(this);
}

void CControlUI::SetFloat(bool value) {
  if (isFloat_ == value) return;
  isFloat_ = value;
  NeedParentUpdate();
}

// Each kFind flag filters out this control before `proc` is asked. With kFindHitTest, `data` must
// point to a POINT in the same coordinates as pos_.
CControlUI* CControlUI::FindControl(FindControlProc proc, void* data, UINT flags) {
  if ((flags & kFindVisible) != 0 && !IsVisible()) return nullptr;
  if ((flags & kFindEnabled) != 0 && !IsEnabled()) return nullptr;
  if ((flags & kFindHitTest) != 0 &&
      (!IsMouseEnabled() || !::PtInRect(&pos_, *static_cast<POINT*>(data))))
    return nullptr;
  return proc(this, data);
}

// OnInitialize runs before the OnInit delegates, so handlers see the control already in the tab
// order.
void CControlUI::Initialize() {
  OnInitialize();
  OnInit.Fire(this);
}

// A control joins the manager's tab order only when the "TabSuppot" attribute turned tabSupport_
// on.
void CControlUI::OnInitialize() {
  if (tabSupport_ && manager_ != nullptr) manager_->AddToTabOrder(this);
}

// If any OnEvent delegate returns false, the event is dropped before the control or its parents
// see it.
void CControlUI::DispatchEvent(UiEvent& event) {
  if (!OnEvent.Fire(&event)) return;
  HandleEvent(event);
}

void CControlUI::PassToParent(UiEvent& event) {
  if (parent_ != nullptr) parent_->HandleEvent(event);
}

void CControlUI::Notify(std::wstring_view type, WPARAM wParam, LPARAM lParam) {
  if (manager_ != nullptr) manager_->SendNotification(this, type, wParam, lParam, false);
}

// The event climbs from control to parent until some HandleOwnEvent returns true or the root is
// passed.
void CControlUI::HandleEvent(UiEvent& event) {
  if (!HandleOwnEvent(event)) PassToParent(event);
}

// Returns whether the event stops at this control. Events whose feature is switched off here
// (menu, drag, drag-move, enter/leave) return false so the parent gets a chance at them.
bool CControlUI::HandleOwnEvent(UiEvent& event) {
  switch (event.type) {
    case UiEventType::ContextMenu:
      if (!IsContextMenuUsed()) return false;
      Notify(L"menu", event.wParam, event.lParam);
      return true;
    case UiEventType::DragBegin:
      if (!IsDragEnabled()) return false;
      Notify(L"begindrag", event.wParam, event.lParam);
      return true;
    // dragMoving_ is set at the start and cleared at the end of a drag-move, and IsDragMoving
    // reports it in between.
    case UiEventType::DragMoveBegin:
      if (!IsDragMove()) return false;
      dragMoving_ = true;
      Notify(L"dragmovebegin", event.wParam, event.lParam);
      return true;
    case UiEventType::DragMoving:
      if (!IsDragMove()) return false;
      Notify(L"dragmoving", event.wParam, event.lParam);
      return true;
    case UiEventType::DragMoveEnd:
      if (!IsDragMove()) return false;
      dragMoving_ = false;
      Notify(L"dragmoveend", event.wParam, event.lParam);
      return true;
    // Enter and leave repaint the control so hover states can show, but only for enabled controls
    // with respondMouseEnterLeave_ set.
    case UiEventType::MouseEnter:
      if (!IsEnabled() || !IsRespondMouseEnterLeave()) return false;
      Invalidate();
      Notify(L"mouseenter", event.wParam, event.lParam);
      return true;
    case UiEventType::MouseLeave:
      if (!IsEnabled() || !IsRespondMouseEnterLeave()) return false;
      Invalidate();
      Notify(L"mouseleave");
      return true;
    // The parent hears these too.
    case UiEventType::MouseHover:
      Notify(L"mousehover");
      return false;
    case UiEventType::MouseMove:
      Notify(L"mousemove");
      return false;
    case UiEventType::ScrollWheel:
      Notify(L"mousewheel", event.wParam, event.lParam);
      return false;
    case UiEventType::KeyDown:
      Notify(L"keydown", event.wParam, event.lParam);
      return true;
    case UiEventType::Char:
      Notify(L"char", event.key, event.lParam);
      return true;
    case UiEventType::FocusLost:
      focused_ = false;
      Invalidate();
      return true;
    case UiEventType::FocusGained:
      focused_ = true;
      Invalidate();
      return true;
    // A cursor of 0 falls back to id 32512, the same id the table lists for "arrow".
    case UiEventType::CursorRequest:
      ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(GetCursor() != 0 ? GetCursor() : 32512)));
      return true;
    case UiEventType::Timer:
      Notify(L"timer", event.wParam, event.lParam);
      return true;
    default:
      return false;
  }
}

// The base control ignores the available size and answers with its scaled fixed size, which is 0
// by 0 unless set.
SIZE CControlUI::EstimateSize(SIZE) { return GetFixedSize(); }

SIZE CControlUI::GetFixedSize() const { return SIZE{GetFixedWidth(), GetFixedHeight()}; }

// Reaching stopControl returns false, which tells the caller to stop painting. paintRect_ keeps
// the invalid part of pos_ for the layer painters and DrawImage.
bool CControlUI::Paint(HDC dc, const RECT& invalid, CControlUI* stopControl) {
  if (stopControl == this) return false;
  paintRect_ = Intersect(invalid, pos_);
  if (!::IsRectEmpty(&paintRect_) && !PaintContent(dc, paintRect_, stopControl)) return false;
  return true;
}

// Layers are painted in a fixed order, each over the previous one: background colour, background
// image, status image, fore colour, fore image, text, border. A rounded border corner first clips
// the drawing to the rounded shape.
bool CControlUI::PaintContent(HDC dc, const RECT& paint, CControlUI*) {
  const SIZE corner = GetBorderRound();
  CRenderClip clip;
  if (corner.cx > 0 || corner.cy > 0)
    CRenderClip::ClipToRoundRect(dc, paint, pos_, corner.cx, corner.cy, clip);
  PaintBkColor(dc);
  PaintBkImage(dc);
  PaintStatusImage(dc);
  PaintForeColor(dc);
  PaintForeImage(dc);
  PaintText(dc);
  PaintBorder(dc);
  return true;
}

// A background colour of 0 means none, so nothing is drawn.
void CControlUI::PaintBkColor(HDC dc) {
  if (bkColor_ == 0) return;
  // Only "hor" (any case) makes a horizontal gradient; any other value, including empty, gives a
  // vertical one.
  const bool vertical = !EqualsNoCaseAscii(gradient_.View(), L"hor");
  // Two colours make a single gradient over pos_. A third colour splits the control at its
  // vertical middle into two gradients that meet at the second colour.
  if (bkColor2_ != 0 && bkColor3_ == 0) {
    gdidraw::DrawGradient(dc, pos_, AdjustColorByHsl(bkColor_), AdjustColorByHsl(bkColor2_),
                          vertical, 16);
  } else if (bkColor2_ != 0 && bkColor3_ != 0) {
    // Example: top 10 and bottom 31 give mid 20, so the upper part spans 10..20 and the lower part
    // 20..31.
    const int mid = (pos_.top + pos_.bottom) / 2;
    RECT upper = pos_;
    upper.bottom = mid;
    gdidraw::DrawGradient(dc, upper, AdjustColorByHsl(bkColor_), AdjustColorByHsl(bkColor2_),
                          vertical, 8);
    RECT lower = pos_;
    lower.top = mid;
    gdidraw::DrawGradient(dc, lower, AdjustColorByHsl(bkColor2_), AdjustColorByHsl(bkColor3_),
                          vertical, 8);
  } else {
    const SIZE round = GetBkColorRound();
    // A colour whose top byte is 0xFF fills only the part being painted. Any other colour fills
    // all of pos_, with the rounded corners from bkcolorround.
    const RECT& area = bkColor_ >= 0xFF000000 ? paintRect_ : static_cast<const RECT&>(pos_);
    gdidraw::FillColor(dc, area, AdjustColorByHsl(bkColor_), round.cx, round.cy);
  }
}

void CControlUI::PaintBkImage(HDC dc) {
  if (!bkImage_.IsEmpty()) DrawImage(dc, bkImage_.View());
}

void CControlUI::PaintForeColor(HDC dc) {
  gdidraw::FillColor(dc, pos_, AdjustColorByHsl(foreColor_));
}

void CControlUI::PaintForeImage(HDC dc) {
  if (!foreImage_.IsEmpty()) DrawImage(dc, foreImage_.View());
}

// Only one border style is drawn, tried in this order: rounded rectangle, focus rectangle,
// individual sides, plain rectangle.
void CControlUI::PaintBorder(HDC dc) {
  const int size = GetBorderSize();
  const SIZE corner = GetBorderRound();
  const RECT sides = GetSideBorderSizes();
  // With neither a border colour nor a focus border colour there is nothing to draw, even when
  // sizes are set.
  if (borderColor_ == 0 && focusBorderColor_ == 0) return;
  // A rounded border uses the focus colour while focused, if one is set, and the normal colour
  // otherwise.
  if (size >= 1 && (corner.cx >= 1 || corner.cy >= 1)) {
    const DWORD colour = (IsFocused() && focusBorderColor_ != 0) ? focusBorderColor_ : borderColor_;
    gdidraw::DrawRoundRect(dc, pos_, size, corner.cx, corner.cy, AdjustColorByHsl(colour),
                           borderStyle_);
  } else if (IsFocused() && focusBorderColor_ != 0 && size >= 1) {
    gdidraw::DrawRect(dc, pos_, size, AdjustColorByHsl(focusBorderColor_), borderStyle_);
  } else if (sides.left >= 1 || sides.top >= 1 || sides.right >= 1 || sides.bottom >= 1) {
    const DWORD colour = AdjustColorByHsl(borderColor_);
    if (sides.left >= 1)
      gdidraw::DrawLine(dc, RECT{pos_.left, pos_.top, pos_.left, pos_.bottom}, sides.left, colour,
                        borderStyle_);
    if (sides.top >= 1)
      gdidraw::DrawLine(dc, RECT{pos_.left, pos_.top, pos_.right, pos_.top}, sides.top, colour,
                        borderStyle_);
    if (sides.right >= 1)
      gdidraw::DrawLine(dc, RECT{pos_.right - 1, pos_.top, pos_.right - 1, pos_.bottom},
                        sides.right, colour, borderStyle_);
    if (sides.bottom >= 1)
      gdidraw::DrawLine(dc, RECT{pos_.left, pos_.bottom - 1, pos_.right, pos_.bottom - 1},
                        sides.bottom, colour, borderStyle_);
  } else if (size >= 1) {
    gdidraw::DrawRect(dc, pos_, size, AdjustColorByHsl(borderColor_), borderStyle_);
  }
}

// Repaints the whole control; InvalidatePart does the visibility check and the clipping.
void CControlUI::Invalidate() { InvalidatePart(pos_); }

// Hidden controls, empty rectangles and rectangles that no ancestor shows are never sent to the
// manager.
void CControlUI::InvalidatePart(RECT rc) {
  if (!IsVisible() || ::IsRectEmpty(&rc)) return;
  if (!ClipByAncestors(rc)) return;
  if (manager_ != nullptr) manager_->Invalidate(rc);
}

// Marks this control for layout. A hidden control does nothing.
void CControlUI::NeedUpdate() {
  if (!IsVisible()) return;
  needUpdate_ = true;
  Invalidate();
  if (manager_ != nullptr) manager_->NeedUpdate();
}

// Layout of a control belongs to its parent, so the parent is marked and repainted. A control
// without a parent marks itself.
void CControlUI::NeedParentUpdate() {
  if (parent_ != nullptr) {
    if (parent_->IsVisible()) {
      parent_->needUpdate_ = true;
      parent_->Invalidate();
      if (manager_ != nullptr) manager_->NeedUpdate();
    }
    parent_->Invalidate();
  } else {
    NeedUpdate();
  }
  if (manager_ != nullptr) manager_->NeedUpdate();
}

// Timers are kept by the manager, so without one the call fails and returns false.
bool CControlUI::SetTimer(UINT id, UINT elapse) {
  if (manager_ == nullptr) return false;
  return manager_->SetControlTimer(this, id, elapse);
}

void CControlUI::KillTimer(UINT id) {
  if (manager_ != nullptr) manager_->KillControlTimer(this, id);
}

// Besides storing the name, this switches on the manager's virtual-window handling.
void CControlUI::SetVirtualWnd(std::wstring_view name) {
  virtualWnd_ = name;
  if (manager_ != nullptr) manager_->SetUsedVirtualWnd(true);
}

// A control without its own virtual window takes the name of its nearest ancestor that has one.
// The result is empty when none does.
CUIString CControlUI::GetVirtualWnd() const {
  if (!virtualWnd_.IsEmpty()) return virtualWnd_;
  return parent_ != nullptr ? parent_->GetVirtualWnd() : CUIString();
}

// Setting a name again replaces its previous value.
void CControlUI::SetCustomAttribute(std::wstring_view name, std::wstring_view value) {
  customAttributes_[CUIString(name)] = value;
}

CUIString CControlUI::GetCustomAttribute(std::wstring_view name) const {
  const auto it = customAttributes_.find(CUIString(name));
  return it == customAttributes_.end() ? CUIString() : it->second;
}

// If the value names a style known to the manager, the style's attributes are applied instead and
// `name` is ignored.
void CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (manager_ != nullptr) {
    const std::wstring_view style = manager_->GetStyle(value);
    if (!style.empty()) {
      ApplyAttributeList(style);
      return;
    }
  }
  if (name == L"innerstyle") {
    ApplyAttributeList(value);
  } else if (name == L"pos") {
    // Example: "10,20,110,70" gives fixedXY (10,20), width 100 and height 50. A negative left or
    // top takes the x or y from right or bottom, and a negative width or height is ignored by its
    // setter.
    const RECT rc = ParseRectValue(value);
    SetFixedXY(SIZE{rc.left >= 0 ? rc.left : rc.right, rc.top >= 0 ? rc.top : rc.bottom});
    SetFixedWidth(rc.right - rc.left);
    SetFixedHeight(rc.bottom - rc.top);
  } else if (name == L"float") {
    // Without a comma the value is a boolean. With commas it is four fractions, such as
    // "0,0,0.5,1", and the control is made floating.
    if (value.find(L',') == std::wstring_view::npos) {
      SetFloat(ParseBoolWord(value));
    } else {
      CUIString copy(value);
      const wchar_t* p = copy.GetData();
      wchar_t* end = nullptr;
      FloatPercent percent;
      double* slots[] = {&percent.left, &percent.top, &percent.right, &percent.bottom};
      for (int i = 0; i < 4; ++i) {
        *slots[i] = std::wcstod(p, &end);
        p = end;
        // Skips the one separator character after each of the first three numbers.
        if (i < 3 && *p != 0) ++p;
      }
      SetFloatPercent(percent);
      SetFloat(true);
    }
  } else if (name == L"floatalign") {
    // Starts from the current alignment. Bits 0-1 hold horizontal alignment (0 left, 1 center, 2
    // right) and bits 2-3 hold vertical (0 top, 4 vcenter, 8 bottom). Example: "right,bottom" from
    // 0 gives 2, then 10.
    UINT align = GetFloatAlign();
    size_t start = 0;
    // Separators are commas and spaces. Empty words between them match nothing, and the loop ends
    // when start passes the end.
    while (start <= value.size()) {
      size_t end = value.find_first_of(L", ", start);
      if (end == std::wstring_view::npos) end = value.size();
      const std::wstring_view word = value.substr(start, end - start);
      if (word == L"nullptr") {
        align = 0;
      } else if (word == L"left") {
        align &= ~3u;
      } else if (word == L"center") {
        align = (align & ~2u) | 1u;
      } else if (word == L"right") {
        align = (align & ~1u) | 2u;
      } else if (word == L"top") {
        align &= ~12u;
      } else if (word == L"vcenter") {
        align = (align & ~8u) | 4u;
      } else if (word == L"bottom") {
        align = (align & ~4u) | 8u;
      }
      start = end + 1;
    }
    SetFloatAlign(align);
  } else if (name == L"padding") {
    SetPadding(ParseRectValue(value));
  } else if (name == L"gradient") {
    if (gradient_ != value) gradient_ = value;
    Invalidate();
  } else if (name == L"bkcolor" || name == L"bkcolor1") {
    SetBkColor(ParseHexColor(value));
  } else if (name == L"bkcolorround") {
    bkColorRound_ = ParseSizeValue(value);
    Invalidate();
  } else if (name == L"bkcolor2" || name == L"bkcolor3" || name == L"forecolor" ||
             name == L"bordercolor" || name == L"focusbordercolor") {
    // These five colour attributes share the parse and repaint path and differ only in which field
    // they write.
    DWORD* field = name == L"bkcolor2"      ? &bkColor2_
                   : name == L"bkcolor3"    ? &bkColor3_
                   : name == L"forecolor"   ? &foreColor_
                   : name == L"bordercolor" ? &borderColor_
                                            : &focusBorderColor_;
    *field = ParseHexColor(value);
    Invalidate();
  } else if (name == L"colorhsl") {
    colorHsl_ = ParseBoolWord(value);
    Invalidate();
  } else if (name == L"bordersize") {
    // A comma list sets the four side sizes; a single number sets the border size used for the
    // full border.
    if (value.find(L',') != std::wstring_view::npos) {
      sideBorderSizes_ = ParseRectValue(value);
    } else {
      borderSize_ = ParseSignedDecimal(value);
    }
    Invalidate();
  } else if (name == L"leftbordersize") {
    sideBorderSizes_.left = ParseDecimalValue(value);
    Invalidate();
  } else if (name == L"topbordersize") {
    sideBorderSizes_.top = ParseDecimalValue(value);
    Invalidate();
  } else if (name == L"rightbordersize") {
    sideBorderSizes_.right = ParseDecimalValue(value);
    Invalidate();
  } else if (name == L"bottombordersize") {
    sideBorderSizes_.bottom = ParseDecimalValue(value);
    Invalidate();
  } else if (name == L"borderstyle") {
    borderStyle_ = ParseDecimalValue(value);
    Invalidate();
  } else if (name == L"borderround") {
    borderRound_ = ParseSizeValue(value);
    Invalidate();
  } else if (name == L"bkimage") {
    SetBkImage(value);
  } else if (name == L"foreimage") {
    if (foreImage_ != value) {
      foreImage_ = value;
      Invalidate();
    }
  } else if (name == L"width") {
    SetFixedWidth(ParseDecimalValue(value));
  } else if (name == L"height") {
    SetFixedHeight(ParseDecimalValue(value));
  } else if (name == L"minwidth") {
    SetMinWidth(ParseDecimalValue(value));
  } else if (name == L"minheight") {
    SetMinHeight(ParseDecimalValue(value));
  } else if (name == L"maxwidth") {
    SetMaxWidth(ParseDecimalValue(value));
  } else if (name == L"maxheight") {
    SetMaxHeight(ParseDecimalValue(value));
  } else if (name == L"name") {
    SetName(value);
  } else if (name == L"drag") {
    SetDragEnabled(ParseBoolWord(value));
  } else if (name == L"drop") {
    SetDropEnabled(ParseBoolWord(value));
  } else if (name == L"dragmove") {
    SetDragMove(ParseBoolWord(value));
  } else if (name == L"resourcetext") {
    SetResourceText(ParseBoolWord(value));
  } else if (name == L"text") {
    SetText(value);
  } else if (name == L"tooltip") {
    SetToolTip(value);
  } else if (name == L"userdata") {
    SetUserData(value);
  } else if (name == L"enabled") {
    SetEnabled(ParseBoolWord(value));
  } else if (name == L"mouse") {
    SetMouseEnabled(ParseBoolWord(value));
  } else if (name == L"keyboard") {
    SetKeyboardEnabled(ParseBoolWord(value));
  } else if (name == L"visible") {
    SetVisible(ParseBoolWord(value));
  } else if (name == L"shortcut") {
    // Only the first character is kept as the shortcut, and an empty value clears it.
    SetShortcut(value.empty() ? 0 : value[0]);
  } else if (name == L"menu") {
    SetContextMenuUsed(ParseBoolWord(value));
  } else if (name == L"cursor") {
    // An unknown cursor word leaves the cursor unchanged.
    for (const CursorName& c : kCursorNames) {
      if (value == c.name) {
        SetCursor(c.id);
        break;
      }
    }
  } else if (name == L"virtualwnd") {
    SetVirtualWnd(value);
  } else if (name == L"isdynamic") {
    SetDynamic(ParseBoolWord(value));
  } else if (name == L"horzpaddingcenter") {
    // Only the exact word "true" turns centering on, unlike the attributes read with
    // ParseBoolWord. Centering takes effect at the next SetPos.
    horzPaddingCenter_ = value == L"true";
  } else if (name == L"vertpaddingcenter") {
    vertPaddingCenter_ = value == L"true";
  } else if (name == L"BkImageSwitchRes") {
    ParseSwitchResList(value, bkImageSwitchRes_);
  } else if (name == L"ForeImageSwitchRes") {
    ParseSwitchResList(value, foreImageSwitchRes_);
  } else if (name == L"TextColorSwitchRes") {
    ParseSwitchResList(value, textColorSwitchRes_);
  } else if (name == L"BkColorSwitchRes") {
    ParseSwitchResList(value, bkColorSwitchRes_);
  } else if (name == L"TabSuppot") {
    tabSupport_ = ParseBoolWord(value);
  } else if (name == L"Tag") {
    SetTag(ParseSignedDecimal(value));
  } else if (name == L"DPIPadding") {
    SetDpiPadding(ParseBoolWord(value));
  } else if (name == L"DPITextPadding") {
    SetDpiTextPadding(ParseBoolWord(value));
  } else if (name == L"ReponseMouseEnterLeave") {
    SetRespondMouseEnterLeave(ParseBoolWord(value));
  } else {
    // Any name not listed above is kept as a custom attribute, and GetCustomAttribute can read it
    // back.
    SetCustomAttribute(name, value);
  }
}

// A list that is itself a style name is replaced by the style text. Otherwise, &quot; is turned
// into a double quote before the pairs are parsed and applied in order.
void CControlUI::ApplyAttributeList(std::wstring_view list) {
  if (manager_ != nullptr) {
    const std::wstring_view style = manager_->GetStyle(list);
    if (!style.empty()) {
      // Copy: applying the style may change the manager's tables that the view points into.
      const CUIString styleText(style);
      ApplyAttributeList(styleText.View());
      return;
    }
  }
  CUIString copy(list);
  copy.Replace(L"&quot;", L"\"");
  for (const auto& [name, value] : ParseKeyValueList(copy.View())) SetAttribute(name, value);
}

// Only pieces ended by ';' are kept: "a;b;" gives two entries and "a;b" gives one. The list is
// cleared first, so an empty text empties it.
void CControlUI::ParseSwitchResList(std::wstring_view text, std::vector<CUIString>& list) {
  list.clear();
  size_t start = 0;
  for (size_t end = text.find(L';'); end != std::wstring_view::npos; end = text.find(L';', start)) {
    list.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Images draw within pos_ and are limited to paintRect_, so they are meant to be called during
// Paint after it sets that rectangle.
bool CControlUI::DrawImage(HDC dc, std::wstring_view image, std::wstring_view modify) {
  return gdidraw::DrawImageString(dc, manager_, pos_, paintRect_, image, modify, colorHsl_);
}

CControlUI* CControlUI::FindSubControl(std::wstring_view name) {
  if (manager_ == nullptr) return nullptr;
  return manager_->FindSubControlByName(this, name);
}

// Colours pass through the HSL adjustment only when the "colorhsl" attribute was set; otherwise
// they are returned unchanged.
DWORD CControlUI::AdjustColorByHsl(DWORD colour) const {
  if (!colorHsl_) return colour;
  return gdidraw::AdjustColorHsl(colour);
}

void CControlUI::SetBkColor(DWORD colour) {
  if (bkColor_ == colour) return;
  bkColor_ = colour;
  Invalidate();
}

SIZE CControlUI::GetBkColorRound() const {
  return SIZE{ScaleValue(bkColorRound_.cx), ScaleValue(bkColorRound_.cy)};
}

void CControlUI::SetBkImage(std::wstring_view image) {
  if (bkImage_ == image) return;
  bkImage_ = image;
  Invalidate();
}

void CControlUI::SetBorderColor(DWORD colour) {
  if (borderColor_ == colour) return;
  borderColor_ = colour;
  Invalidate();
}

int CControlUI::GetBorderSize() const { return ScaleValue(borderSize_); }

void CControlUI::SetBorderSize(int size) {
  if (borderSize_ == size) return;
  borderSize_ = size;
  Invalidate();
}

SIZE CControlUI::GetBorderRound() const {
  return SIZE{ScaleValue(borderRound_.cx), ScaleValue(borderRound_.cy)};
}

void CControlUI::SetBorderRound(SIZE round) {
  borderRound_ = round;
  Invalidate();
}

RECT CControlUI::GetSideBorderSizes() const {
  return RECT{ScaleValue(sideBorderSizes_.left), ScaleValue(sideBorderSizes_.top),
              ScaleValue(sideBorderSizes_.right), ScaleValue(sideBorderSizes_.bottom)};
}

void CControlUI::SetSideBorderSizes(RECT sides) {
  sideBorderSizes_ = sides;
  Invalidate();
}

}  // namespace SkinUI
