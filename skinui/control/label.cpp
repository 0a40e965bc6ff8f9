/*
 * Implements the basic text label that the hot key control derives from. Attributes set DrawText
 * style bits, fonts, colours, padding, shadow and rich-text options. EstimateSize measures the
 * text when auto width or height is on and caches the result in estimated_ until needsEstimate_ is
 * raised or the available size changes. PaintText picks the colour and font for the enabled, hot
 * or disabled state and hands the drawing to DrawLabelText. DrawLabelText chooses HTML, shadow,
 * rich runs or plain text, in that order.
 */
#include "label.h"

#include <cwchar>

#include "attributeparsers.h"
#include "paintmanager.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// Both horizontal bits. Clearing this mask leaves left alignment, because DT_LEFT is zero.
constexpr UINT kHorizontalAlign = DT_CENTER | DT_RIGHT;
// A large measuring bound so that the DT_CALCRECT measurement is not limited by the starting
// rectangle.
constexpr int kMeasureExtent = 9999;

}  // namespace

CLabelUI::CLabelUI() = default;
CLabelUI::~CLabelUI() = default;

CControlUI* CLabelUI::FactoryCreate() { return new CLabelUI(); }

std::wstring_view CLabelUI::GetClass() const { return L"LabelUI"; }

void* CLabelUI::GetInterface(std::wstring_view name) {
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

UINT CLabelUI::GetControlFlags() const { return IsEnabled() ? static_cast<UINT>(kControlFlagSetCursor) : 0u; }

void CLabelUI::SetText(std::wstring_view text) {
  CControlUI::SetText(text);
  // Only an auto-sizing label marks its estimate stale and asks the parent to lay out again when
  // the text changes.
  if (autoCalcWidth_ || autoCalcHeight_) {
    needsEstimate_ = true;
    NeedParentUpdate();
  }
}

void CLabelUI::SetTextColor(DWORD colour) {
  textColor_ = colour;
  Invalidate();
}

// A new font can change the measured size, so the cached estimate is marked stale.
void CLabelUI::SetFont(int id) {
  font_ = id;
  needsEstimate_ = true;
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT padding) {
  textPadding_ = padding;
  needsEstimate_ = true;
  Invalidate();
}

RECT CLabelUI::GetTextPadding() const {
  RECT padding = textPadding_;
  // The padding is stored unscaled and scaled on every read while DPI text padding is on, so the
  // stored value is never scaled twice.
  if (IsDpiTextPadding() && manager_ != nullptr) {
    manager_->GetDpiScaler()->ScaleRectInPlace(padding);
  }
  return padding;
}

void CLabelUI::SetAutoCalcWidth(bool value) { autoCalcWidth_ = value; }
void CLabelUI::SetAutoCalcHeight(bool value) { autoCalcHeight_ = value; }

void CLabelUI::ApplySwitchRes(int index) {
  CControlUI::ApplySwitchRes(index);
  // An index outside the disabled-colour switch list leaves the disabled colour as it was. The
  // base switch is applied either way.
  if (index >= 0 && static_cast<size_t>(index) < disabledColourSwitchRes_.size()) {
    disabledTextColor_ =
        CResourceManager::GetInstance().GetColorResource(disabledColourSwitchRes_[index].View());
    Invalidate();
  }
}

void CLabelUI::HandleEvent(UiEvent& event) {
  switch (event.type) {
    case UiEventType::MouseLeave:
      // The hot bit is cleared only when it is set, which avoids a repaint on every leave.
      if (labelState_ & kStateHot) {
        labelState_ &= ~kStateHot;
        Invalidate();
      }
      return;
    case UiEventType::MouseEnter:
      // A disabled label never becomes hot, so the hot colour and hot font are never used on it.
      if (IsEnabled()) {
        labelState_ |= kStateHot;
        Invalidate();
      }
      return;
    // Focus changes only update focused_. Like enter and leave, they are not passed on to the base
    // handler.
    case UiEventType::FocusLost:
      focused_ = false;
      return;
    case UiEventType::FocusGained:
      focused_ = true;
      return;
    default:
      CControlUI::HandleEvent(event);
  }
}

void CLabelUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"align") {
    // Each word clears both horizontal bits first, and the words are checked as left, center,
    // right. So the last of these present wins: "left right" ends right-aligned.
    if (ContainsWord(value, L"left")) textStyle_ &= ~kHorizontalAlign;
    if (ContainsWord(value, L"center")) {
      textStyle_ &= ~kHorizontalAlign;
      textStyle_ |= DT_CENTER;
    }
    if (ContainsWord(value, L"right")) {
      textStyle_ &= ~kHorizontalAlign;
      textStyle_ |= DT_RIGHT;
    }
  } else if (name == L"valign") {
    // Each vertical choice forces single-line and drops word breaking. As with align, the last one
    // checked wins: "top bottom" ends bottom-aligned.
    if (ContainsWord(value, L"top")) {
      textStyle_ &= ~(DT_VCENTER | DT_BOTTOM | DT_WORDBREAK);
      textStyle_ |= DT_SINGLELINE;
    }
    if (ContainsWord(value, L"vcenter")) {
      textStyle_ &= ~(DT_BOTTOM | DT_WORDBREAK);
      textStyle_ |= DT_VCENTER | DT_SINGLELINE;
    }
    if (ContainsWord(value, L"bottom")) {
      textStyle_ &= ~(DT_VCENTER | DT_WORDBREAK);
      textStyle_ |= DT_BOTTOM | DT_SINGLELINE;
    }
  } else if (name == L"endellipsis") {
    if (ParseBoolWord(value)) textStyle_ |= DT_END_ELLIPSIS;
    else textStyle_ &= ~DT_END_ELLIPSIS;
  } else if (name == L"midellipsis") {
    if (ParseBoolWord(value)) textStyle_ |= kMidEllipsis;
    else textStyle_ &= ~kMidEllipsis;
  } else if (name == L"wordbreak") {
    // Word breaking and single-line are kept mutually exclusive: setting either one clears the
    // other.
    if (ParseBoolWord(value)) {
      textStyle_ |= DT_WORDBREAK | DT_EDITCONTROL;
      textStyle_ &= ~DT_SINGLELINE;
    } else {
      textStyle_ &= ~(DT_WORDBREAK | DT_EDITCONTROL);
      textStyle_ |= DT_SINGLELINE;
    }
  } else if (name == L"noprefix") {
    if (ParseBoolWord(value)) textStyle_ |= DT_NOPREFIX;
    else textStyle_ &= ~DT_NOPREFIX;
  } else if (name == L"font") {
    SetFont(ParseSignedDecimal(value));
  } else if (name == L"textcolor") {
    SetTextColor(ParseHexColor(value));
  } else if (name == L"disabledtextcolor") {
    disabledTextColor_ = ParseHexColor(value);
    Invalidate();
  } else if (name == L"textpadding") {
    SetTextPadding(ParseRectValue(value));
  } else if (name == L"showhtml") {
    const bool show = ParseBoolWord(value);
    // The estimate is marked stale only on a real change, because HTML text is measured on its own
    // path.
    if (show != showHtml_) {
      showHtml_ = show;
      needsEstimate_ = true;
      Invalidate();
    }
  } else if (name == L"autocalcwidth") {
    SetAutoCalcWidth(ParseBoolWord(value));
  } else if (name == L"autocalcheight") {
    SetAutoCalcHeight(ParseBoolWord(value));
  } else if (name == L"shdowtext") {
    // Shadow settings neither mark the estimate stale nor repaint; they take effect at the next
    // paint.
    shadow_.enabled = ParseBoolWord(value);
  } else if (name == L"shdowtextcolor") {
    shadow_.shadowColor = ParseHexColor(value);
  } else if (name == L"shdowtextr") {
    shadow_.blurSigma1 = std::wcstod(std::wstring(value).c_str(), nullptr);
  } else if (name == L"shdowtextr2") {
    shadow_.blurSigma2 = std::wcstod(std::wstring(value).c_str(), nullptr);
  } else if (name == L"shdowtextoffset") {
    // The first number becomes the x offset and the second the y offset.
    const std::vector<int64_t> offset = SplitNumberList(value, 2);
    shadow_.offsetX = static_cast<int>(offset[0]);
    shadow_.offsetY = static_cast<int>(offset[1]);
  } else if (name == L"DisabledTextColorSwitchRes") {
    ParseSwitchResList(value, disabledColourSwitchRes_);
  } else if (name == L"RichText") {
    const bool rich = ParseBoolWord(value);
    if (rich != richText_) {
      richText_ = rich;
      Invalidate();
    }
  } else if (name == L"RichTextLineLimit") {
    // A different line limit can change the rich text's height, so the parent is asked to lay out
    // again.
    const int limit = ParseSignedDecimal(value);
    if (limit != richTextLineLimit_) {
      richTextLineLimit_ = limit;
      NeedParentUpdate();
    }
  } else if (name == L"ShowDeleteLine") {
    showDeleteLine_ = ParseBoolWord(value);
  } else if (name == L"hottextcolor") {
    hotTextColor_ = ParseHexColor(value);
  } else if (name == L"hotfont") {
    hotFont_ = ParseSignedDecimal(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

SIZE CLabelUI::EstimateSize(SIZE available) {
  // Both fixed sizes are set, so no measuring is done.
  if (fixedWidth_ > 0 && fixedHeight_ > 0) return SIZE{GetFixedWidth(), GetFixedHeight()};
  // A different available size makes the cache stale even when the text is unchanged.
  if (available.cx != lastAvailable_.cx || available.cy != lastAvailable_.cy) needsEstimate_ = true;
  // The hot font is used for measuring only while the label is hot and a hot font is set (not -1).
  const int font = (IsHot() && hotFont_ != -1) ? hotFont_ : font_;
  if (needsEstimate_) {
    const CUIString text = GetText();
    lastAvailable_ = available;
    needsEstimate_ = false;
    // A fixed size always wins; only a side that is 0 with its auto-calc flag on gets measured.
    int width = GetFixedWidth();
    int height = GetFixedHeight();
    const RECT padding = GetTextPadding();
    HDC dc = manager_ != nullptr ? manager_->GetHdc() : nullptr;
    // Multi-line text: the width is measured against the available width, then the height against
    // that final width, so both use the same wrapping.
    if ((textStyle_ & DT_SINGLELINE) == 0) {
      const UINT style = (textStyle_ & ~kHorizontalAlign) | DT_CALCRECT;
      auto measure = [&](int right) {
        RECT rc{0, 0, right, kMeasureExtent};
        if (showHtml_) {
          int links = 0;
          CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), 0, nullptr, nullptr, &links, font,
                                   style);
          // HTML measurement adds 4 to the measured width.
          rc.right += 4;
        } else if (richText_) {
          CRenderKit::DrawTextRuns(dc, manager_, rc, style, runs_, richTextLineLimit_, nullptr);
        } else {
          CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), 0, font, style);
        }
        return rc;
      };
      if (width == 0 && autoCalcWidth_) {
        const RECT rc = measure(available.cx);
        width = (rc.right - rc.left) + padding.left + padding.right;
      }
      // The height is measured only once a width is known, so a label with width 0 and auto width
      // off keeps height 0.
      if (height == 0 && autoCalcHeight_ && width > 0) {
        const RECT rc = measure(width);
        height = (rc.bottom - rc.top) + padding.top + padding.bottom;
      }
    } else if ((height == 0 && autoCalcHeight_) || (width == 0 && autoCalcWidth_)) {
      int lineHeight = 0;
      if (manager_ != nullptr) lineHeight = manager_->GetFontInfo(font)->tm.tmHeight;
      // Single-line measuring starts very wide and one font line plus 8 high, e.g. a tmHeight of
      // 16 gives a start height of 24.
      RECT rc{0, 0, kMeasureExtent, lineHeight + 8};
      if (richText_) {
        CRenderKit::DrawTextRuns(dc, manager_, rc, textStyle_ | DT_CALCRECT, runs_,
                                 richTextLineLimit_, nullptr);
      } else {
        CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), 0, font,
                                  (textStyle_ & ~kHorizontalAlign) | DT_CALCRECT);
      }
      if (height == 0 && autoCalcHeight_) height = (rc.bottom - rc.top) + padding.top + padding.bottom;
      if (width == 0 && autoCalcWidth_) width = (rc.right - rc.left) + padding.left + padding.right;
    }
    estimated_ = SIZE{width, height};
  }
  return estimated_;
}

void CLabelUI::ResolveDefaultColours() {
  if (manager_ == nullptr) return;
  // 0 counts as unset, so a configured colour of 0 is replaced too. The defaults are written into
  // the fields and stay there.
  if (textColor_ == 0) textColor_ = manager_->GetDefaultFontColor();
  if (disabledTextColor_ == 0) disabledTextColor_ = manager_->GetDefaultDisabledColor();
}

// Brings the focused and disabled bits of a state word in line with the control and leaves its
// other bits alone.
void CLabelUI::RefreshFocusAndEnabledBits(UINT& state) const {
  if (IsFocused()) state |= kStateFocused;
  else state &= ~kStateFocused;
  if (!IsEnabled()) state |= kStateDisabled;
  else state &= ~kStateDisabled;
}

void CLabelUI::DrawStateImage(HDC dc, const CUIString* chosen, const CUIString& fallback) {
  // Falls back to `fallback` when the chosen image is null, empty or fails to draw.
  if (chosen != nullptr && !chosen->View().empty() && DrawImage(dc, chosen->View())) return;
  if (!fallback.View().empty()) DrawImage(dc, fallback.View());
}

RECT CLabelUI::TextRect(const RECT& padding) const {
  return RECT{pos_.left + padding.left, pos_.top + padding.top, pos_.right - padding.right,
              pos_.bottom - padding.bottom};
}

void CLabelUI::DrawLabelText(HDC dc, RECT rc, std::wstring_view text, DWORD colour,
                             int font, DWORD shadowColour, int shadowFont, bool allowRuns) {
  // Only one mode draws: HTML first, then shadow, then rich runs (when allowed), else plain text.
  // A label with shadow on never draws its rich runs.
  if (showHtml_) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text, colour, nullptr, nullptr, &links, font,
                             textStyle_);
  } else if (shadow_.enabled) {
    // The shadow path draws with shadowColour and shadowFont; `colour` and `font` are not used
    // here.
    textshadow::DrawTextShadow(dc, manager_, rc, text.data(), static_cast<int>(text.size()),
                               shadowColour, shadowFont, textStyle_, shadow_);
  } else if (allowRuns && richText_) {
    CRenderKit::DrawTextRuns(dc, manager_, rc, textStyle_, runs_, richTextLineLimit_, nullptr);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, text, colour, font, textStyle_, this);
  }
}

void CLabelUI::PaintText(HDC dc) {
  ResolveDefaultColours();
  const RECT rc = TextRect(GetTextPadding());
  const CUIString text = GetText();
  // Rich text still draws with empty text, because it comes from runs_.
  if (text.View().empty() && !richText_) return;

  DWORD colour = textColor_;
  int font = font_;
  // The hot colour (unless 0) and hot font (unless -1) apply only while enabled. A disabled label
  // uses the disabled colour with the normal font.
  if (IsEnabled()) {
    if (IsHot()) {
      if (hotTextColor_ != 0) colour = hotTextColor_;
      if (hotFont_ != -1) font = hotFont_;
    }
  } else {
    colour = disabledTextColor_;
  }
  // The shadow keeps the normal text colour even on a disabled label.
  DrawLabelText(dc, rc, text.View(), colour, font, textColor_, font, true);

  // Draws a strike line across the full control width just below the middle, e.g. top 0 and bottom
  // 20 give the line rectangle 11..12. It always uses an adjusted normal text colour, even when
  // the label is disabled.
  if (showDeleteLine_) {
    const int middle = pos_.top + (pos_.bottom - pos_.top) / 2;
    const RECT line{pos_.left, middle + 1, pos_.right, middle + 2};
    CRenderKit::DrawLine(dc, line, 1, AdjustColorByHsl(textColor_), GetBorderStyle());
  }
}

}  // namespace SkinUI
