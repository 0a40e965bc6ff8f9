/*
 * Adds a draggable thumb to the progress bar. GetThumbRect maps value_ from min_..max_ onto the
 * track left over after the DPI-scaled thumb, and ValueFromPoint maps a point back. HandleEvent
 * uses ValueFromPoint for press, drag and release. buttonState_ carries the captured and hot bits
 * that PaintForeImage reads to pick the thumb image. A vertical slider counts from the bottom, so
 * min_ sits at the bottom edge.
 */
#include "slider.h"

#include <cstdint>

#include "attributeparsers.h"
#include "paintmanager.h"

namespace SkinUI {

CSliderUI::CSliderUI() = default;
CSliderUI::~CSliderUI() = default;

CControlUI* CSliderUI::FactoryCreate() { return new CSliderUI(); }

std::wstring_view CSliderUI::GetClass() const { return L"SliderUI"; }

void* CSliderUI::GetInterface(std::wstring_view name) {
  if (name == L"Slider") return this;
  return CProgressUI::GetInterface(name);
}

void CSliderUI::SetEnabled(bool value) {
  CProgressUI::SetEnabled(value);
  // Disabling drops hover and capture, so a drag in progress ends without a release.
  if (!IsEnabled()) buttonState_ = 0;
}

SIZE CSliderUI::ScaledThumbSize() const {
  SIZE size = thumbSize_;
  // thumbSize_ is kept as authored and scaled on each use.
  if (manager_ != nullptr) manager_->GetDpiScaler()->ScaleSizeInPlace(size);
  return size;
}

RECT CSliderUI::GetThumbRect() const {
  const SIZE thumb = ScaledThumbSize();
  const RECT& r = pos_;
  // "min" and "max" are stored unchecked: an empty (or inverted) range puts the thumb at its start
  // instead of dividing by zero.
  const int64_t span = static_cast<int64_t>(max_) - min_;
  const int64_t offset = static_cast<int64_t>(value_) - min_;
  RECT thumbRect{};
  // Example: a bar 200 wide, a thumb 10 wide, range 0..100 and value 50 give track 190, so the
  // left edge is 95 past r.left. The thumb is centred across the bar. The 64-bit products keep
  // offset * track from overflowing.
  if (horizontal_) {
    const int64_t track = static_cast<int64_t>(r.right) - r.left - thumb.cx;
    thumbRect.left = r.left + (span > 0 ? static_cast<LONG>(offset * track / span) : 0);
    thumbRect.right = thumbRect.left + thumb.cx;
    thumbRect.top = (r.top + r.bottom - thumb.cy) / 2;
    thumbRect.bottom = thumbRect.top + thumb.cy;
  } else {
    const int64_t track = static_cast<int64_t>(r.bottom) - r.top - thumb.cy;
    thumbRect.left = (r.left + r.right - thumb.cx) / 2;
    thumbRect.right = thumbRect.left + thumb.cx;
    // On a vertical slider the distance is measured up from the bottom edge.
    thumbRect.bottom = r.bottom - (span > 0 ? static_cast<LONG>(track * offset / span) : 0);
    thumbRect.top = thumbRect.bottom - thumb.cy;
  }
  return thumbRect;
}

int CSliderUI::ValueFromPoint(POINT pt, bool exact) const {
  const SIZE thumb = ScaledThumbSize();
  const RECT& r = pos_;
  const int64_t span = static_cast<int64_t>(max_) - min_;
  int64_t along = 0;
  int64_t track = 0;
  if (horizontal_) {
    const int half = thumb.cx / 2;
    // A point within half a thumb of either end snaps to that end's value: right or top gives
    // max_, and left or bottom gives min_.
    if (pt.x >= r.right - half) return max_;
    if (pt.x <= r.left + half) return min_;
    // along is where the left edge of a thumb centred on the point would be. Example: r 0..200,
    // thumb 10 and x 100 give along 95 and track 190, so range 0..100 gives 50.
    along = static_cast<int64_t>(pt.x) - half - r.left;
    track = static_cast<int64_t>(r.right) - r.left - thumb.cx;
  } else {
    const int half = thumb.cy / 2;
    if (pt.y >= r.bottom - half) return min_;
    if (pt.y <= r.top + half) return max_;
    along = static_cast<int64_t>(r.bottom) - half - pt.y;
    track = static_cast<int64_t>(r.bottom) - r.top - thumb.cy;
  }
  // Between the two ends the track is longer than the thumb; kept as a guard all the same. An
  // empty or inverted range has no values between its ends.
  if (track <= 0 || span <= 0) return min_;
  // Both paths truncate the result toward zero.
  if (exact) {
    const float value = static_cast<float>(min_) +
                        static_cast<float>(span) * static_cast<float>(along) /
                            static_cast<float>(track);
    return static_cast<int>(value);
  }
  return static_cast<int>(min_ + span * along / track);
}

void CSliderUI::HandleEvent(UiEvent& event) {
  // With mouse input off, mouse events go to the parent, or to the label's handler when there is
  // no parent.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    else CLabelUI::HandleEvent(event);
    return;
  }
  switch (event.type) {
    case UiEventType::ButtonDown:
    case UiEventType::DblClick: {
      if (!IsEnabled()) return;
      // A press captures the thumb and jumps the value to the point, with no notification until
      // release.
      buttonState_ |= kCaptured;
      const int value = ValueFromPoint(event.point, true);
      if (value != value_ && value >= min_ && value <= max_) {
        value_ = value;
        Invalidate();
      }
      UpdateText();
      return;
    }
    case UiEventType::ButtonUp:
    case UiEventType::RButtonUp: {
      // A release of either button ends the capture and sends valuechanged whenever the point's
      // value is in range, even if it is unchanged.
      if (!IsEnabled()) break;
      buttonState_ &= ~static_cast<UINT>(kCaptured);
      const int value = ValueFromPoint(event.point, true);
      if (value >= min_ && value <= max_) {
        value_ = value;
        Notify(L"valuechanged");
        Invalidate();
      }
      UpdateText();
      return;
    }
    case UiEventType::ContextMenu:
      return;
    case UiEventType::ScrollWheel:
      // Wheel key 0 steps up by step_ and key 1 steps down. During a drag the value is left alone,
      // but valuechanged is still sent.
      if (IsEnabled() && (event.key == 0 || event.key == 1)) {
        const int value = event.key == 0 ? value_ + step_ : value_ - step_;
        if ((buttonState_ & kCaptured) == 0) SetValue(value);
        Notify(L"valuechanged");
        return;
      }
      break;
    case UiEventType::MouseMove: {
      if (buttonState_ & kCaptured) {
        // While captured, the value follows the pointer in integer arithmetic. Text updates and
        // movevaluechanged are sent only when sendmove is on.
        value_ = ValueFromPoint(event.point, false);
        if (sendMove_) {
          UpdateText();
          Notify(L"movevaluechanged");
        }
        Invalidate();
      }
      // Hot is recomputed on every move, and every move repaints.
      const RECT thumb = GetThumbRect();
      if (IsEnabled() && ::PtInRect(&thumb, event.point)) buttonState_ |= kHot;
      else buttonState_ &= ~static_cast<UINT>(kHot);
      Invalidate();
      return;
    }
    case UiEventType::CursorRequest:
      if (IsEnabled()) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        return;
      }
      break;
    case UiEventType::MouseLeave:
      if (IsEnabled()) {
        buttonState_ &= ~static_cast<UINT>(kHot);
        Invalidate();
        return;
      }
      break;
    default:
      break;
  }
  // Events not handled above go straight to CControlUI, not to the progress or label handlers.
  CControlUI::HandleEvent(event);
}

void CSliderUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"thumbimage") {
    thumbImage_ = value;
    Invalidate();
  } else if (name == L"thumbhotimage") {
    thumbHotImage_ = value;
    Invalidate();
  } else if (name == L"thumbpushedimage") {
    thumbPushedImage_ = value;
    Invalidate();
  } else if (name == L"thumbsize") {
    // Stored unscaled; ScaledThumbSize scales it at use.
    thumbSize_ = ParseSizeValue(value);
  } else if (name == L"step") {
    step_ = ParseSignedDecimal(value);
  } else if (name == L"sendmove") {
    sendMove_ = ParseBoolWord(value);
  } else {
    CProgressUI::SetAttribute(name, value);
  }
}

void CSliderUI::PaintForeImage(HDC dc) {
  // The fill is drawn first, so the thumb lies on top of it.
  CProgressUI::PaintForeImage(dc);
  RECT thumb = GetThumbRect();
  ::OffsetRect(&thumb, -pos_.left, -pos_.top);
  // The dest modifier is relative to the bar and in authored units, so the window rectangle is
  // offset and then unscaled.
  if (manager_ != nullptr) manager_->GetDpiScaler()->UnscaleRectInPlace(thumb);
  imageModify_ = FormatWideString(L"dest='%d,%d,%d,%d'", static_cast<int>(thumb.left),
                                  static_cast<int>(thumb.top), static_cast<int>(thumb.right),
                                  static_cast<int>(thumb.bottom));
  // The pushed image is used while captured, else the hot image while hovered, each only if it is
  // set. If neither applies or drawing fails, the normal thumb image is drawn.
  if ((buttonState_ & kCaptured) && !thumbPushedImage_.View().empty()) {
    if (DrawImage(dc, thumbPushedImage_.View(), imageModify_.View())) return;
  } else if ((buttonState_ & kHot) && !thumbHotImage_.View().empty()) {
    if (DrawImage(dc, thumbHotImage_.View(), imageModify_.View())) return;
  }
  if (!thumbImage_.View().empty()) DrawImage(dc, thumbImage_.View(), imageModify_.View());
}

}  // namespace SkinUI
