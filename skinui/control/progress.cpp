/*
 * Stores the progress bar's range and value, formats its optional percentage text and paints the
 * filled part. SetValue rejects values outside the current range, while the range itself is only
 * repaired by NormaliseRange at paint time. Both paint methods normalise first and then scale the
 * filled fraction of pos_ to pixels. The fore image path also converts those pixels back to
 * unscaled units for the draw-image modifier and keeps that text in foreModifier_.
 */
#include "progress.h"

#include <algorithm>

#include "attributeparsers.h"
#include "paintmanager.h"

namespace SkinUI {

// The optional percentage text is centred on a single line.
CProgressUI::CProgressUI() {
  textStyle_ = DT_CENTER | DT_SINGLELINE;
  fixedHeight_ = 12;
}

CProgressUI::~CProgressUI() = default;

CControlUI* CProgressUI::FactoryCreate() { return new CProgressUI(); }

std::wstring_view CProgressUI::GetClass() const { return L"ProgressUI"; }

void* CProgressUI::GetInterface(std::wstring_view name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int value) {
  // Because min_ and max_ are not normalised here, a value can be rejected if its attribute comes
  // before its range: with the default range 0..100, value=150 is dropped even when max=200
  // follows.
  if (value == value_ || value < min_ || value > max_) return;
  value_ = value;
  Invalidate();
  UpdateText();
}

void CProgressUI::UpdateText() {
  if (!showText_) return;
  // Guarded: "min" and "max" are stored unchecked and may be equal until the next paint.
  const int span = max_ > min_ ? max_ - min_ : 1;
  // Example: min 0, max 200 and value 50 give 50 * 100 / 200 = 25, shown as "25%".
  const float percent = static_cast<float>(value_ - min_) * 100.0f / static_cast<float>(span);
  SetText(FormatWideString(L"%.0f%%", static_cast<double>(percent)).View());
}

void CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"hor") {
    const bool horizontal = ParseBoolWord(value);
    if (horizontal != horizontal_) {
      horizontal_ = horizontal;
      Invalidate();
    }
  } else if (name == L"min") {
    // No check against max_ or value_ happens here; NormaliseRange repairs an inverted range and
    // clamps the value at the next paint.
    min_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"max") {
    max_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"value") {
    SetValue(ParseSignedDecimal(value));
  } else if (name == L"isstretchfore") {
    const bool stretch = ParseBoolWord(value);
    if (stretch != stretchFore_) {
      stretchFore_ = stretch;
      Invalidate();
    }
  } else if (name == L"min_width") {
    // Lower bound for the right edge of the fore image's destination, in unscaled units; see
    // PaintForeImage.
    minForeWidth_ = ParseSignedDecimal(value);
  } else {
    CLabelUI::SetAttribute(name, value);
  }
}

void CProgressUI::NormaliseRange() {
  // Example: min 10 and max 5 become max 11, and a value of 20 is clamped to 11. This keeps the
  // span used as a divisor at least 1.
  if (max_ <= min_) max_ = min_ + 1;
  value_ = std::clamp(value_, min_, max_);
}

void CProgressUI::PaintForeColor(HDC dc) {
  if (foreColor_ == 0) return;
  NormaliseRange();
  RECT rc = pos_;
  const int span = max_ - min_;
  if (horizontal_) {
    // Fills from the left: width 200, range 0..100 and value 30 give right = left + 60.
    rc.right = rc.left + (rc.right - rc.left) * (value_ - min_) / span;
  } else {
    // Fills from the bottom: the top moves down by the unfilled share, so height 100 with value 30
    // of 0..100 starts 70 pixels down.
    rc.top = rc.top + (rc.bottom - rc.top) * (max_ - value_) / span;
  }
  CRenderKit::FillColor(dc, rc, AdjustColorByHsl(foreColor_));
}

void CProgressUI::PaintForeImage(HDC dc) {
  if (foreImage_.View().empty()) return;
  NormaliseRange();
  const int span = max_ - min_;
  const int w = pos_.right - pos_.left;
  const int h = pos_.bottom - pos_.top;
  int filledWidth = w;
  int topOffset = 0;
  if (horizontal_) {
    filledWidth = w * (value_ - min_) / span;
  } else {
    topOffset = (max_ - value_) * h / span;
  }
  // The modifier's coordinates are in unscaled units, so pixel extents are divided by the DPI
  // scale percentage; a missing manager or a non-positive scale counts as 100. At 150, a filled
  // width of 150 pixels becomes 100.
  int scale = 100;
  if (manager_ != nullptr && manager_->GetDpiScaler()->GetScale() > 0) {
    scale = manager_->GetDpiScaler()->GetScale();
  }
  const int left = 0;
  const int top = ::MulDiv(topOffset, 100, scale);
  // min_width keeps at least that much of the image drawn, even at the minimum value.
  const int right = std::max(::MulDiv(filledWidth, 100, scale), minForeWidth_);
  const int bottom = ::MulDiv(h - topOffset, 100, scale) + top;
  // When stretched, only dest is given, so the whole image is squeezed into the filled part.
  // Otherwise source equals dest, so the matching part of the image is drawn uncut and
  // unstretched.
  if (stretchFore_) {
    foreModifier_ = FormatWideString(L"dest='%d,%d,%d,%d'", left, top, right, bottom);
  } else {
    foreModifier_ = FormatWideString(L"dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", left, top, right,
                                     bottom, left, top, right, bottom);
  }
  DrawImage(dc, foreImage_.View(), foreModifier_.View());
}

}  // namespace SkinUI
