/*
 * Lays out and drives a skinned scroll bar. SetPos splits the bar's rectangle along its axis into
 * two arrow buttons and a thumb. The thumb's length follows range_ and its offset follows
 * position_, and SetScrollRange and SetScrollPos re-run the layout on each change. HandleEvent
 * turns presses into line, page or drag scrolling. That scrolling goes to the owner container when
 * one is set, and otherwise moves position_ directly. A 50 ms repeat timer, started on each press,
 * keeps the scrolling going while the button is held. Each part keeps hot, pushed and captured
 * bits that the paint methods read to pick its image, so each state change is followed by
 * Invalidate.
 */
#include "scrollbar.h"

#include <algorithm>
#include <cstdint>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "resourcemanager.h"
#include "uicontainer.h"

namespace SkinUI {

namespace {

// Drawn around a part that has no image, so a bar without a skin still shows its pieces.
constexpr DWORD kFallbackOutline = 0xFF85E4FF;

// True only for the all-zero rectangle that SetPos stores when there is no thumb; PaintThumb,
// PaintRail and SideOfThumb use it to skip the thumb.
bool IsZero(const RECT& rc) {
  return rc.left == 0 && rc.top == 0 && rc.right == 0 && rc.bottom == 0;
}

}  // namespace

// Starts as a vertical bar, 16 wide across its axis.
CScrollBarUI::CScrollBarUI() { fixedWidth_ = 16; }

CControlUI* CScrollBarUI::FactoryCreate() { return new CScrollBarUI(); }

std::wstring_view CScrollBarUI::GetClass() const { return L"ScrollBarUI"; }

void* CScrollBarUI::GetInterface(std::wstring_view name) {
  if (name == L"ScrollBar") return static_cast<CScrollBarUI*>(this);
  return CControlUI::GetInterface(name);
}

// The default thickness is swapped only when the new cross dimension is unset: a vertical bar at
// 16x0 becomes 0x16, while a bar whose height was already fixed keeps its sizes. With an owner,
// the owner's NeedUpdate re-lays out the container that places its bars; otherwise the parent is
// asked.
void CScrollBarUI::SetHorizontal(bool horizontal) {
  if (horizontal_ == horizontal) return;
  horizontal_ = horizontal;
  if (horizontal_) {
    if (fixedHeight_ == 0) {
      fixedWidth_ = 0;
      fixedHeight_ = 16;
    }
  } else if (fixedWidth_ == 0) {
    fixedWidth_ = 16;
    fixedHeight_ = 0;
  }
  if (owner_ != nullptr) {
    owner_->NeedUpdate();
  } else {
    NeedParentUpdate();
  }
}

void CScrollBarUI::SetScrollRange(int range) {
  if (range_ == range) return;
  // Negative ranges become 0, and position_ is pulled back into the new range before the parts are
  // laid out again.
  range_ = std::max(range, 0);
  if (position_ > range_) position_ = range_;
  SetPos(pos_, true);
}

void CScrollBarUI::SetScrollPos(int pos) {
  if (position_ == pos) return;
  // Clamps into 0..range_ (range 100 and pos 130 give 100), then recomputes the thumb from the
  // current rectangle.
  position_ = std::min(std::max(pos, 0), range_);
  SetPos(pos_, true);
}

void CScrollBarUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  const CUIRect rc = pos_;
  // Along the bar: x for a horizontal bar, y for a vertical one. Across it the parts are b wide.
  const int b = horizontal_ ? GetFixedHeight() : GetFixedWidth();
  const int start = horizontal_ ? rc.left : rc.top;
  const int end = horizontal_ ? rc.right : rc.bottom;
  const int across = horizontal_ ? rc.top : rc.left;
  const int len = end - start;
  // rail is the length left for the thumb after the buttons that are shown.
  int rail = len;
  if (showButton1_) rail -= b;
  if (showButton2_) rail -= b;

  // Spans along the axis, turned into rectangles at the end.
  int b1Start = start, b1End = start, b2Start = end, b2End = end;
  int thumbStart = 0, thumbEnd = 0;
  bool hasThumb = false;
  // A thumb is laid out only when the rail is longer than one thickness; otherwise the buttons
  // share the bar between them.
  if (rail > b) {
    if (showButton1_) b1End = start + b;
    if (showButton2_) b2Start = end - b;
    hasThumb = true;
    // With nothing to scroll, the thumb fills the whole rail between the buttons.
    if (range_ < 1) {
      thumbStart = b1End;
      thumbEnd = b2Start;
    } else {
      // The thumb takes the rail's share len / (len + range_), computed in 64 bits against
      // overflow. Example: len 200, b 16 and both buttons give rail 168; range 100 then gives
      // 200*168/300 = 112.
      int thumbLen = static_cast<int>(static_cast<int64_t>(len) * rail / (len + range_));
      thumbLen = std::max(thumbLen, b);
      // Only vertical bars apply thumbMinSize_, and then take the larger of it and fixedHeight_.
      if (!horizontal_ && thumbLen < thumbMinSize_)
        thumbLen = std::max(thumbMinSize_, fixedHeight_);
      // A minimum longer than the rail would push the thumb over the first button.
      thumbLen = std::min(thumbLen, rail);
      // The free travel rail - thumbLen is scaled by position_/range_ and counted from the end of
      // the first button. With the numbers above and position 50: 56*50/100 = 28, so the thumb
      // starts 16 + 28 = 44 past start.
      thumbStart =
          static_cast<int>(static_cast<int64_t>(rail - thumbLen) * position_ / range_) + b1End;
      thumbEnd = thumbStart + thumbLen;
      // Keeps the thumb off the second button by sliding it back while keeping its length.
      if (thumbEnd > b2Start) {
        thumbEnd = b2Start;
        thumbStart = thumbEnd - thumbLen;
      }
    }
  } else {
    // Too short for a thumb: each shown button gets the thickness or half the bar, whichever is
    // less. For example, len 20 with b 16 gives two 10-long buttons.
    const int h = std::min(b, len / 2);
    if (showButton1_) b1End = start + h;
    if (showButton2_) b2Start = end - h;
  }
  // Hidden buttons get zero thickness and an empty span, so PtInRect never hits them.
  auto toRect = [&](int from, int to, bool shown) {
    const int thick = shown ? b : 0;
    return horizontal_ ? RECT{from, across, to, across + thick}
                       : RECT{across, from, across + thick, to};
  };
  button1_.rect = toRect(b1Start, b1End, showButton1_);
  button2_.rect = toRect(b2Start, b2End, showButton2_);
  thumb_.rect = hasThumb ? toRect(thumbStart, thumbEnd, true) : RECT{};
}

// After the base switch, each thumb image list with an entry at index replaces that state's image
// with the resource manager's image for it. Lists that are too short leave their image as is, and
// a negative index changes only what the base does.
void CScrollBarUI::ApplySwitchRes(int index) {
  CControlUI::ApplySwitchRes(index);
  if (index < 0) return;
  const size_t i = static_cast<size_t>(index);
  CResourceManager& resources = CResourceManager::GetInstance();
  struct Slot {
    const std::vector<CUIString>& list;
    CUIString& image;
  } slots[] = {{thumbNormalSwitchRes_, thumb_.normal},
               {thumbHotSwitchRes_, thumb_.hot},
               {thumbPushedSwitchRes_, thumb_.pushed}};
  for (Slot& slot : slots) {
    if (i >= slot.list.size()) continue;
    slot.image = resources.GetImageResource(slot.list[i]);
    Invalidate();
  }
}

void CScrollBarUI::SetVisible(bool value) {
  // The owner lays its bars out itself: no re-layout and no invalidation here.
  if (visible_ == value) return;
  visible_ = value;
  // Cleared on every visibility change, whether the bar is shown or hidden.
  focused_ = false;
}

void CScrollBarUI::SetEnabled(bool value) {
  CControlUI::SetEnabled(value);
  // Disabling drops every hot, pushed and captured bit, so no part stays highlighted or captured.
  if (!IsEnabled()) {
    button1_.state = 0;
    button2_.state = 0;
    thumb_.state = 0;
  }
}

// Focus goes to the owner container when there is one, so the bar itself does not take it.
void CScrollBarUI::SetFocus() {
  if (owner_ != nullptr) {
    owner_->SetFocus();
  } else {
    CControlUI::SetFocus();
  }
}

void CScrollBarUI::LineBack() {
  // Without an owner, the bar moves its own position by lineSize_, clamped by SetScrollPos.
  if (owner_ == nullptr) return SetScrollPos(position_ - lineSize_);
  horizontal_ ? owner_->LineLeft() : owner_->LineUp();
}

void CScrollBarUI::LineForward() {
  if (owner_ == nullptr) return SetScrollPos(position_ + lineSize_);
  horizontal_ ? owner_->LineRight() : owner_->LineDown();
}

void CScrollBarUI::PageBack() {
  // Without an owner, a page is the bar's own length along its axis.
  if (owner_ == nullptr) return SetScrollPos(position_ - (horizontal_ ? GetWidth() : GetHeight()));
  horizontal_ ? owner_->PageLeft() : owner_->PageUp();
}

void CScrollBarUI::PageForward() {
  if (owner_ == nullptr) return SetScrollPos(position_ + (horizontal_ ? GetWidth() : GetHeight()));
  horizontal_ ? owner_->PageRight() : owner_->PageDown();
}

void CScrollBarUI::SendScroll() {
  if (manager_ != nullptr) manager_->SendNotification(this, L"scroll", 0, 0, false);
}

int CScrollBarUI::SideOfThumb(POINT pt) const {
  // Only the coordinate along the axis is compared, so points beside the bar still count. With no
  // thumb, every point gives 0 and rail clicks do not page.
  if (IsZero(thumb_.rect)) return 0;
  const int at = horizontal_ ? pt.x : pt.y;
  const int from = horizontal_ ? thumb_.rect.left : thumb_.rect.top;
  const int to = horizontal_ ? thumb_.rect.right : thumb_.rect.bottom;
  if (at < from) return -1;
  if (at >= to) return 1;
  return 0;
}

void CScrollBarUI::HandleEvent(UiEvent& event) {
  // pass hands the event to the owner container when one is set, else to the base control. Mouse
  // events while mouse input is off go straight there.
  auto pass = [&]() {
    if (owner_ != nullptr) {
      owner_->HandleEvent(event);
    } else {
      CControlUI::HandleEvent(event);
    }
  };
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) return pass();

  switch (event.type) {
    case UiEventType::MouseMove:
      // While the thumb is captured, a move only records the offset; the Timer case applies it.
      if ((thumb_.state & kCaptured) != 0) {
        // The travel of the thumb: the bar less the thumb and the buttons actually shown.
        const int len = horizontal_ ? GetWidth() : GetHeight();
        const int thumbLen = horizontal_ ? thumb_.rect.right - thumb_.rect.left
                                         : thumb_.rect.bottom - thumb_.rect.top;
        const int buttons = horizontal_ ? (button1_.rect.right - button1_.rect.left) +
                                              (button2_.rect.right - button2_.rect.left)
                                        : (button1_.rect.bottom - button1_.rect.top) +
                                              (button2_.rect.bottom - button2_.rect.top);
        // d is the thumb's travel. The mouse distance from the press point (lastMouse_ is not
        // updated while dragging) is scaled by range_/d. Example: travel 56, range 100 and a 14 px
        // move give an offset of 25. A zero travel leaves the previous offset.
        const int d = len - thumbLen - buttons;
        if (d != 0) {
          const int moved =
              horizontal_ ? event.point.x - lastMouse_.x : event.point.y - lastMouse_.y;
          dragOffset_ = static_cast<int>(static_cast<int64_t>(moved) * range_ / std::abs(d));
        }
      } else {
        // Hover tracking for the thumb: leaving drops the hot bit, and entering sets it only while
        // enabled. Invalidate runs only on a change.
        if ((thumb_.state & kHot) != 0 && !::PtInRect(&thumb_.rect, event.point)) {
          thumb_.state &= ~kHot;
          Invalidate();
        }
        if (IsEnabled() && (thumb_.state & kHot) == 0 && ::PtInRect(&thumb_.rect, event.point)) {
          thumb_.state |= kHot;
          Invalidate();
        }
      }
      return;
    case UiEventType::ContextMenu:
    case UiEventType::FocusLost:
    case UiEventType::FocusGained:
      return;
    case UiEventType::MouseEnter:
      if (IsEnabled()) {
        // Entering the bar marks both arrows hot wherever the pointer is, but marks the thumb only
        // when the pointer is on it.
        button1_.state |= kHot;
        button2_.state |= kHot;
        if (::PtInRect(&thumb_.rect, event.point)) thumb_.state |= kHot;
        Invalidate();
      }
      return pass();
    case UiEventType::ButtonDown:
    case UiEventType::DblClick: {
      if (!IsEnabled()) return;
      // Every press resets the drag and repeat state and starts the repeat timer, whichever part
      // was hit.
      dragOffset_ = 0;
      repeatCount_ = 0;
      SetTimer(kRepeatTimer, 50);
      // Hit order is first arrow, second arrow, thumb, then the rail on either side of the thumb,
      // which pages once right away. SendScroll fires for every press, including a thumb press
      // that has not moved anything yet.
      if (::PtInRect(&button1_.rect, event.point)) {
        button1_.state |= kPushed;
        LineBack();
      } else if (::PtInRect(&button2_.rect, event.point)) {
        button2_.state |= kPushed;
        LineForward();
      } else if (::PtInRect(&thumb_.rect, event.point)) {
        thumb_.state |= kCaptured | kPushed;
        lastMouse_ = event.point;
        dragStartPos_ = position_;
      } else {
        const int side = SideOfThumb(event.point);
        if (side < 0) {
          PageBack();
        } else if (side > 0) {
          PageForward();
        }
      }
      SendScroll();
      return;
    }
    case UiEventType::ButtonUp: {
      repeatCount_ = 0;
      dragOffset_ = 0;
      KillTimer(kRepeatTimer);
      // Clears the pushed state of just one part, checked as captured thumb, then first arrow,
      // then second arrow.
      bool changed = false;
      if ((thumb_.state & kCaptured) != 0) {
        thumb_.state &= ~(kCaptured | kPushed);
        changed = true;
      } else if ((button1_.state & kPushed) != 0) {
        button1_.state &= ~kPushed;
        changed = true;
      } else if ((button2_.state & kPushed) != 0) {
        button2_.state &= ~kPushed;
        changed = true;
      }
      if (changed) Invalidate();
      return;
    }
    case UiEventType::Timer:
      // Other timer ids fall through to pass().
      if (event.wParam != kRepeatTimer) break;
      ++repeatCount_;
      // A captured thumb applies dragStartPos_ + dragOffset_ on every tick, from the first one.
      // With an owner, only the coordinate on this bar's axis changes.
      if ((thumb_.state & kCaptured) != 0) {
        const int target = dragStartPos_ + dragOffset_;
        if (owner_ != nullptr) {
          const SIZE current = owner_->GetScrollPos();
          owner_->SetScrollPos(horizontal_ ? SIZE{target, current.cy} : SIZE{current.cx, target},
                               true);
        } else {
          SetScrollPos(target);
        }
        Invalidate();
        SendScroll();
      } else if ((button1_.state & kPushed) != 0) {
        // Arrows and rail start repeating on the sixth tick, about 300 ms at 50 ms a tick.
        if (repeatCount_ > 5) {
          LineBack();
          SendScroll();
        }
      } else if (repeatCount_ > 5) {
        if ((button2_.state & kPushed) != 0) {
          LineForward();
        } else {
          // The rail repeat pages toward the current cursor. The cursor is read in client
          // coordinates from the window, or from the manager's last mouse position when there is
          // no window. Once the thumb lies under the cursor, SideOfThumb gives 0 and paging stops.
          POINT cursor{};
          if (manager_ != nullptr && manager_->GetHwnd() != nullptr) {
            ::GetCursorPos(&cursor);
            ::ScreenToClient(manager_->GetHwnd(), &cursor);
          } else if (manager_ != nullptr) {
            cursor = manager_->GetMousePos();
          }
          const int side = SideOfThumb(cursor);
          if (side < 0) {
            PageBack();
          } else if (side > 0) {
            PageForward();
          }
        }
        SendScroll();
      }
      return;
    case UiEventType::MouseLeave:
      if (IsEnabled()) {
        // Leaving drops the hot bit of every part, including the thumb's, even during a drag.
        button1_.state &= ~kHot;
        button2_.state &= ~kHot;
        thumb_.state &= ~kHot;
        Invalidate();
      }
      return pass();
    default:
      break;
  }
  // Events not handled above end here.
  pass();
}

void CScrollBarUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  struct ImageSlot {
    const wchar_t* name;
    CUIString* image;
  } const images[] = {
      {L"bknormalimage", &bkNormal_},
      {L"bkhotimage", &bkHot_},
      {L"bkpushedimage", &bkPushed_},
      {L"bkdisabledimage", &bkDisabled_},
      {L"button1normalimage", &button1_.normal},
      {L"button1hotimage", &button1_.hot},
      {L"button1pushedimage", &button1_.pushed},
      {L"button1disabledimage", &button1_.disabled},
      {L"button2normalimage", &button2_.normal},
      {L"button2hotimage", &button2_.hot},
      {L"button2pushedimage", &button2_.pushed},
      {L"button2disabledimage", &button2_.disabled},
      {L"thumbnormalimage", &thumb_.normal},
      {L"thumbhotimage", &thumb_.hot},
      {L"thumbpushedimage", &thumb_.pushed},
      {L"thumbdisabledimage", &thumb_.disabled},
      {L"railnormalimage", &rail_.normal},
      {L"railhotimage", &rail_.hot},
      {L"railpushedimage", &rail_.pushed},
      {L"raildisabledimage", &rail_.disabled},
  };
  // Image attributes store the value as written and repaint.
  for (const ImageSlot& slot : images) {
    if (name == slot.name) {
      *slot.image = value;
      Invalidate();
      return;
    }
  }
  // Names are compared case-sensitively exactly as spelled, including the capitalised Thumb ones.
  if (name == L"hor") {
    SetHorizontal(ParseBoolWord(value));
  } else if (name == L"linesize") {
    lineSize_ = ParseSignedDecimal(value);
  } else if (name == L"range") {
    SetScrollRange(ParseSignedDecimal(value));
  } else if (name == L"value") {
    SetScrollPos(ParseSignedDecimal(value));
  } else if (name == L"showbutton1") {
    // showbutton1 and showbutton2 take effect at the next SetPos.
    showButton1_ = ParseBoolWord(value);
  } else if (name == L"showbutton2") {
    showButton2_ = ParseBoolWord(value);
  } else if (name == L"Thumbminsize") {
    thumbMinSize_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"ThumbNormalImageSwitchRes") {
    // Each switch-res list is parsed into the vector that ApplySwitchRes indexes.
    ParseSwitchResList(value, thumbNormalSwitchRes_);
  } else if (name == L"ThumbHotImageSwitchRes") {
    ParseSwitchResList(value, thumbHotSwitchRes_);
  } else if (name == L"ThumbPushedImageSwitchRes") {
    ParseSwitchResList(value, thumbPushedSwitchRes_);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

CUIString CScrollBarUI::DestModifier(const RECT& rc) const {
  // Image destinations are authored at 96 DPI and scaled by the paint manager.
  const int scale = manager_ != nullptr ? manager_->GetDpiScaler()->GetScale() : 100;
  // scale is a percentage, and 0 is guarded. Example: at 150, a part 24 px from the bar's left
  // edge writes 16.
  auto unscale = [scale](int v) { return scale != 0 ? v * 100 / scale : v; };
  return FormatWideString(L"dest='%d,%d,%d,%d'", unscale(rc.left - pos_.left),
                          unscale(rc.top - pos_.top), unscale(rc.right - pos_.left),
                          unscale(rc.bottom - pos_.top));
}

// Picks disabled, then pushed, then hot by the state bits. It falls back to the normal image when
// the chosen one is empty or fails to draw.
bool CScrollBarUI::DrawPartImage(HDC dc, const Part& part, UINT state, const CUIString& modifier) {
  const CUIString* image = nullptr;
  if ((state & kDisabled) != 0) {
    image = &part.disabled;
  } else if ((state & kPushed) != 0) {
    image = &part.pushed;
  } else if ((state & kHot) != 0) {
    image = &part.hot;
  }
  if (image != nullptr && !image->IsEmpty() && DrawImage(dc, image->View(), modifier.View()))
    return true;
  return !part.normal.IsEmpty() && DrawImage(dc, part.normal.View(), modifier.View());
}

void CScrollBarUI::PaintButton(HDC dc, Part& part) {
  if (IsEnabled()) {
    // The disabled bit is set or cleared from IsEnabled on each paint.
    part.state &= ~kDisabled;
  } else {
    part.state |= kDisabled;
  }
  imageModifier_ = DestModifier(part.rect);
  // A part with no image drawn gets a 2 px outline in kFallbackOutline.
  if (!DrawPartImage(dc, part, part.state, imageModifier_))
    gdidraw::DrawRect(dc, part.rect, 2, kFallbackOutline, PS_SOLID);
}

void CScrollBarUI::PaintThumb(HDC dc) {
  if (IsZero(thumb_.rect)) return;
  PaintButton(dc, thumb_);
}

void CScrollBarUI::PaintRail(HDC dc) {
  if (IsZero(thumb_.rect)) return;
  // The grip mark: a square of the bar's thickness across the thumb's middle.
  RECT mark = thumb_.rect;
  // Example: a thumb from 100 to 212 on a 16-wide vertical bar has its middle at 156, so the mark
  // spans 148..164.
  if (horizontal_) {
    const int thick = GetFixedHeight();
    mark.left = (thumb_.rect.left + thumb_.rect.right) / 2 - thick / 2;
    mark.right = mark.left + thick;
  } else {
    const int thick = GetFixedWidth();
    mark.top = (thumb_.rect.top + thumb_.rect.bottom) / 2 - thick / 2;
    mark.bottom = mark.top + thick;
  }
  imageModifier_ = DestModifier(mark);
  // The grip uses the thumb's state, whose disabled bit PaintThumb has just refreshed, so it
  // follows the thumb's hover and press. No outline is drawn when it has no image.
  DrawPartImage(dc, rail_, thumb_.state, imageModifier_);
}

void CScrollBarUI::PaintBkState(HDC dc) {
  const CUIString* image = nullptr;
  // The state background follows the thumb: disabled, pushed while dragged, hot while hovered.
  // Otherwise, or when that image fails, the normal background is drawn.
  if (!IsEnabled()) {
    image = &bkDisabled_;
  } else if ((thumb_.state & kPushed) != 0) {
    image = &bkPushed_;
  } else if ((thumb_.state & kHot) != 0) {
    image = &bkHot_;
  }
  if (image != nullptr && !image->IsEmpty() && DrawImage(dc, image->View())) return;
  if (!bkNormal_.IsEmpty()) DrawImage(dc, bkNormal_.View());
}

bool CScrollBarUI::PaintContent(HDC dc, const RECT&, CControlUI*) {
  // Later steps paint over earlier ones, so the grip lies on the thumb and the border on top of
  // everything.
  PaintBkColor(dc);
  PaintBkImage(dc);
  PaintBkState(dc);
  if (showButton1_) PaintButton(dc, button1_);
  if (showButton2_) PaintButton(dc, button2_);
  PaintThumb(dc);
  PaintRail(dc);
  PaintBorder(dc);
  return true;
}

}  // namespace SkinUI
