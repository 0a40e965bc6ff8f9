/*
 * Drives the rolling text. BeginRoll resets the offset and the extent, then starts the tick timer
 * and, for a nonzero duration, the end timer. A tick only invalidates; PaintText draws at the
 * current offset and then advances it by step_, so any repaint moves the text. A textExtent_ of 0
 * means the next paint measures instead of drawing; SetText, a resized SetPos and BeginRoll all
 * clear it.
 */
#include "rolltext.h"

#include "paintmanager.h"
#include "renderkit.h"

namespace SkinUI {

CRollTextUI::CRollTextUI() = default;

CRollTextUI::~CRollTextUI() {
  KillTimer(kEndTimer);
  KillTimer(kTickTimer);
}

CControlUI* CRollTextUI::FactoryCreate() { return new CRollTextUI(); }

std::wstring_view CRollTextUI::GetClass() const { return L"RollTextUI"; }

void* CRollTextUI::GetInterface(std::wstring_view name) {
  if (name == L"RollText") return this;
  return CLabelUI::GetInterface(name);
}

void CRollTextUI::SetText(std::wstring_view text) {
  CLabelUI::SetText(text);
  // The new text must be measured again before it can roll.
  textExtent_ = 0;
}

void CRollTextUI::SetPos(RECT rc, bool) {
  const bool resized = rc.right - rc.left != pos_.GetWidth() || rc.bottom - rc.top != pos_.GetHeight();
  CLabelUI::SetPos(rc, true);
  // Layout passes place the control again and again; only a new size changes the measurement.
  if (resized) textExtent_ = 0;
}

bool CRollTextUI::BeginRoll(Direction direction, UINT tickMs, UINT durationMs) {
  if (manager_ == nullptr) return false;
  direction_ = direction;
  scrollPos_ = 0;
  textExtent_ = 0;
  // On failure direction_ and the offsets are already reset, though no timer runs.
  if (!SetTimer(kTickTimer, tickMs)) return false;
  if (durationMs > 0 && !SetTimer(kEndTimer, durationMs)) {
    KillTimer(kTickTimer);
    return false;
  }
  Invalidate();
  return true;
}

void CRollTextUI::EndRoll() {
  KillTimer(kTickTimer);
  KillTimer(kEndTimer);
  scrollPos_ = 0;
  Invalidate();
}

void CRollTextUI::HandleEvent(UiEvent& event) {
  if (event.type == UiEventType::Timer) {
    if (event.wParam == kTickTimer) {
      Invalidate();
      return;
    }
    if (event.wParam == kEndTimer) {
      // The roll ends here: both timers stop before the listener hears of it, so a listener that
      // starts the next roll keeps it.
      EndRoll();
      Notify(L"textrollend");
    }
  }
  CLabelUI::HandleEvent(event);
}

void CRollTextUI::PaintText(HDC dc) {
  ResolveDefaultColours();
  const DWORD colour = IsEnabled() ? textColor_ : disabledTextColor_;
  const CUIString text = GetText();
  if (text.View().empty()) return;
  RECT r = pos_;
  const RECT padding = GetTextPadding();
  r.left += padding.left;
  r.top += padding.top;
  r.right -= padding.right;
  r.bottom -= padding.bottom;

  const bool horizontal = direction_ == kLeft || direction_ == kRight;
  // An extent of 0 or less means this paint only measures.
  const bool measuring = textExtent_ <= 0;
  if (!measuring) {
    int range = 0;
    if (horizontal) {
      const int width = r.right - r.left;
      range = textExtent_ + width;
      // Enters from the far edge: the right one when rolling left, the left one when rolling right.
      ::OffsetRect(&r, direction_ == kLeft ? width : -width, 0);
      ::OffsetRect(&r, direction_ == kLeft ? -scrollPos_ : scrollPos_, 0);
      r.right = r.left + textExtent_;
    } else {
      const int height = r.bottom - r.top;
      range = textExtent_ + height;
      ::OffsetRect(&r, 0, direction_ == kUp ? height : -height);
      ::OffsetRect(&r, 0, direction_ == kUp ? -scrollPos_ : scrollPos_);
      r.bottom = r.top + textExtent_;
    }
    scrollPos_ += step_;
    if (scrollPos_ > range) scrollPos_ = 0;
  }

  UINT style = DT_WORDBREAK | DT_EDITCONTROL;
  if (measuring) {
    // Widening the rectangle by 10000 in the rolling direction keeps the measurement from being
    // limited by the control's own size; DT_CALCRECT asks for the text's rectangle back in r.
    if (horizontal) r.right += 10000;
    else r.bottom += 10000;
    style |= DT_CALCRECT;
  }
  if (showHtml_) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, r, text.View(), colour, nullptr, nullptr, &links, font_,
                             style);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, r, text.View(), colour, font_, style);
  }
  // The measured width or height becomes the extent the next paints roll by.
  if (measuring) textExtent_ = horizontal ? r.right - r.left : r.bottom - r.top;
}

}  // namespace SkinUI
