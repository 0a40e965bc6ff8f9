/*
 * Draws plain text in one of three ways, chosen per call from the window's settings. The outline
 * engine is used when the window uses outline text and the call is not measuring. GDI+ is used
 * when the window is layered or prefers GDI+ text. Otherwise DrawTextW draws it. MakeFormat turns
 * DrawText flags into a GDI+ string format, and ShortenMiddle serves both the GDI+ and the outline
 * paths for kMiddleEllipsis. With DT_CALCRECT, every path writes the measured size into rc's right
 * and bottom instead of drawing.
 */
#include "rendertext.h"

#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
#include <memory>

#include "renderkit.h"
#include "renderkit_internal.h"
#include "textfx_outlinetext.h"
#include "uicontrol.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace rendertext {

// Cuts 2j+1 characters around the middle and puts "..." in their place, growing j until `fits`
// accepts. For example, "abcdefgh" (half 4, j 1) gives "abc" + "..." + "gh". If no candidate fits
// before either end is reached, the text comes back unchanged.
std::wstring ShortenMiddle(std::wstring_view text,
                           const std::function<bool(std::wstring_view)>& fits) {
  const int length = static_cast<int>(text.size());
  const int half = length / 2;
  for (int j = 1; half - j >= 0 && half + j < length; ++j) {
    std::wstring candidate(text.substr(0, half - j));
    candidate += L"...";
    candidate += text.substr(half + j + 1);
    if (fits(candidate)) return candidate;
  }
  return std::wstring(text);
}

// Finds the first "&#x" and reads up to four characters after it. One trailing space and then one
// ';' are dropped, and hex digits are parsed until the first non-digit. For example, "&#x41;"
// gives 0x41. It returns 0 when there is no reference or no digit follows.
wchar_t CharacterReference(std::wstring_view text) {
  const size_t at = text.find(L"&#x");
  if (at == std::wstring_view::npos) return 0;
  std::wstring_view code = text.substr(at + 3, 4);
  if (!code.empty() && code.back() == L' ') code.remove_suffix(1);
  if (!code.empty() && code.back() == L';') code.remove_suffix(1);
  unsigned value = 0;
  bool digit = false;
  for (wchar_t c : code) {
    unsigned d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else break;
    value = value * 16 + d;
    digit = true;
  }
  return digit ? static_cast<wchar_t>(value) : 0;
}

}  // namespace rendertext

// Clones the typographic format so that the shared generic instance is never changed. A failed
// clone returns the empty pointer.
std::unique_ptr<Gdiplus::StringFormat> renderinternal::MakeFormat(UINT style,
                                                                const GdiplusTextMode& mode) {
  std::unique_ptr<Gdiplus::StringFormat> format(
      Gdiplus::StringFormat::GenericTypographic()->Clone());
  if (!format) return format;
  if (style & DT_END_ELLIPSIS) format->SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  INT flags = 0;
  if (style & DT_NOCLIP) flags |= Gdiplus::StringFormatFlagsNoClip;
  flags |= (style & DT_SINGLELINE) ? mode.singleLineFlags : mode.multiLineFlags;
  format->SetFormatFlags(flags);
  format->SetAlignment((style & DT_CENTER)  ? Gdiplus::StringAlignmentCenter
                       : (style & DT_RIGHT) ? Gdiplus::StringAlignmentFar
                                            : Gdiplus::StringAlignmentNear);
  format->SetLineAlignment((style & DT_VCENTER)  ? Gdiplus::StringAlignmentCenter
                           : (style & DT_BOTTOM) ? Gdiplus::StringAlignmentFar
                                                 : Gdiplus::StringAlignmentNear);
  return format;
}

namespace {

using renderinternal::GdiplusTextMode;
using renderinternal::MakeFormat;
using renderinternal::ToColorRef;

// Unknown ids fall back to the default font. Callers still check for null and then use the stock
// GUI font.
FontInfo* FontOf(CPaintManagerUI* manager, int fontId) {
  FontInfo* info = manager->GetFontInfo(fontId);
  return info != nullptr ? info : manager->GetDefaultFontInfo();
}

void GdiplusText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text, DWORD argb,
                 HFONT font, UINT style, const GdiplusTextMode& mode, bool exactRounding) {
  renderinternal::EnsureGdiplus();
  SelectObjectGuard selectFont(dc, font);
  // The font stays selected in the DC while the Graphics and the Font are built from it.
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Font gdipFont(dc, font);
  graphics.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(mode.hint));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  const std::unique_ptr<Gdiplus::StringFormat> format = MakeFormat(style, mode);
  const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left),
                              static_cast<Gdiplus::REAL>(rc.top),
                              static_cast<Gdiplus::REAL>(rc.right - rc.left),
                              static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
  auto measure = [&](std::wstring_view s) {
    Gdiplus::RectF bounds;
    graphics.MeasureString(s.data(), static_cast<INT>(s.size()), &gdipFont, layout, format.get(),
                           &bounds);
    return bounds;
  };
  // Rounding example for a measured width of 40.3: by default int(40.8) + 1 = 41; with
  // exactRounding, lround gives 40.
  if (style & DT_CALCRECT) {
    const Gdiplus::RectF bounds = measure(text);
    if (exactRounding) {
      rc.bottom = rc.top + static_cast<LONG>(std::lround(bounds.Height));
      rc.right = rc.left + static_cast<LONG>(std::lround(bounds.Width));
    } else {
      rc.bottom = rc.top + static_cast<LONG>(bounds.Height + 0.5f) + 1;
      rc.right = rc.left + static_cast<LONG>(bounds.Width + 0.5f) + 1;
    }
    return;
  }
  std::wstring shown(text);
  if (style & kMiddleEllipsis) {
    const LONG width = rc.right - rc.left;
    // Uses the same rounding plus one pixel as the default measuring, so a shortened string fits
    // the width the caller measured.
    auto fits = [&](std::wstring_view s) {
      return static_cast<LONG>(measure(s).Width + 0.5f) + 1 <= width;
    };
    if (!fits(text)) shown = rendertext::ShortenMiddle(text, fits);
  }
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  // With IsTextRenderDouble, the same string is drawn a second time over the first.
  const int passes = manager->IsTextRenderDouble() ? 2 : 1;
  for (int i = 0; i < passes; ++i)
    graphics.DrawString(shown.c_str(), static_cast<INT>(shown.size()), &gdipFont, layout,
                        format.get(), &brush);
}

// The background mode and text colour are restored after drawing. The colour's alpha byte is
// dropped.
void GdiText(HDC dc, RECT& rc, std::wstring_view text, DWORD argb, HFONT font, UINT style) {
  const int oldMode = ::SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = ::SetTextColor(dc, ToColorRef(argb));
  SelectObjectGuard selectFont(dc, font);
  std::wstring shown(text);
  // A text holding a "&#x" reference is drawn as that single character alone.
  if (const wchar_t code = rendertext::CharacterReference(text)) shown.assign(1, code);
  // The middle-ellipsis bit means nothing to DrawTextW.
  ::DrawTextW(dc, shown.c_str(), -1, &rc, style & ~kMiddleEllipsis);
  ::SetTextColor(dc, oldColour);
  ::SetBkMode(dc, oldMode);
}

}  // namespace

void CRenderKit::DrawPlainText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                               DWORD argb, int fontId, UINT style, CControlUI* control,
                               bool exactRounding) {
  if (dc == nullptr || manager == nullptr) return;
  // Empty text is still measured, so a DT_CALCRECT call gets a size back.
  if (text.empty() && !(style & DT_CALCRECT)) return;
  FontInfo* info = FontOf(manager, fontId);
  HFONT font = info != nullptr ? info->font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  // The outline engine only draws, so measuring falls through to GDI+ or GDI.
  if (manager->IsUseOutlineText() && !(style & DT_CALCRECT)) {
    SelectObjectGuard selectFont(dc, font);
    DrawTextOutlined(dc, manager, rc, text, argb, fontId, style);
    return;
  }
  // Layered windows always use GDI+. Otherwise the GDI+ text setting decides, except that
  // measuring for a control with the "Edit" interface stays on GDI.
  bool gdiplus = manager->IsLayered();
  if (!gdiplus && manager->IsUseGdiplusText()) {
    const bool editMeasure =
        control != nullptr && control->GetInterface(L"Edit") != nullptr && (style & DT_CALCRECT);
    gdiplus = !editMeasure;
  }
  if (gdiplus) {
    const int hint = manager->GetTextRenderingHint();
    // A rendering hint outside 1..5 becomes 0. Single-line text does not wrap, and both layouts
    // measure trailing spaces.
    const GdiplusTextMode mode{hint >= 1 && hint <= 5 ? hint : 0,
                               Gdiplus::StringFormatFlagsNoWrap |
                                   Gdiplus::StringFormatFlagsMeasureTrailingSpaces,
                               Gdiplus::StringFormatFlagsMeasureTrailingSpaces};
    GdiplusText(dc, manager, rc, text, argb, font, style, mode, exactRounding);
    return;
  }
  GdiText(dc, rc, text, argb, font, style);
}

void CRenderKit::FillAndDrawText(HDC dc, CPaintManagerUI* manager, RECT& rc,
                                 std::wstring_view text, DWORD textArgb, int fontId, UINT style,
                                 DWORD backgroundArgb) {
  // With empty text not even the background is filled.
  if (text.empty() || manager == nullptr) return;
  FillColor(dc, rc, backgroundArgb);
  DrawPlainText(dc, manager, rc, text, textArgb, fontId, style, nullptr, false);
}

void CRenderKit::DrawTextGdiplus(HDC dc, CPaintManagerUI* manager, RECT& rc,
                                 std::wstring_view text, DWORD argb, int fontId, UINT style) {
  if (dc == nullptr || manager == nullptr) return;
  if (text.empty() && !(style & DT_CALCRECT)) return;
  FontInfo* info = FontOf(manager, fontId);
  HFONT font = info != nullptr ? info->font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  if (manager->IsUseOutlineText() && !(style & DT_CALCRECT)) {
    SelectObjectGuard selectFont(dc, font);
    DrawTextOutlined(dc, manager, rc, text, argb, fontId, style);
    return;
  }
  // Unlike DrawPlainText, this keeps GDI+ for edit measuring, always uses the ClearType grid-fit
  // hint, measures without trailing spaces and uses the default rounding.
  if (manager->IsLayered() || manager->IsUseGdiplusText()) {
    const GdiplusTextMode mode{Gdiplus::TextRenderingHintClearTypeGridFit,
                               Gdiplus::StringFormatFlagsNoWrap, 0};
    GdiplusText(dc, manager, rc, text, argb, font, style, mode, false);
    return;
  }
  GdiText(dc, rc, text, argb, font, style);
}

void CRenderKit::DrawTextOutlined(HDC dc, CPaintManagerUI* manager, const RECT& rc,
                                  std::wstring_view text, DWORD argb, int fontId, UINT style) {
  if (dc == nullptr || manager == nullptr || text.empty()) return;
  renderinternal::EnsureGdiplus();
  FontInfo* info = FontOf(manager, fontId);
  // With no font for the id, the DC's selected font is used. Both callers select the window font
  // first, so this is normally that font.
  HFONT font = info != nullptr && info->font != nullptr
                   ? info->font
                   : static_cast<HFONT>(::GetCurrentObject(dc, OBJ_FONT));
  Gdiplus::Graphics graphics(dc);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);

  // The em size comes from the GDI font as GDI+ reads it (the DC's font when that fails).
  LOGFONTA logFont{};
  // Builds the GDI+ font from the font's LOGFONTA. If that fails, it builds from the DC's font,
  // and it gives up if neither works.
  std::unique_ptr<Gdiplus::Font> gdipFont;
  if (::GetObjectA(font, sizeof logFont, &logFont) != 0)
    gdipFont = std::make_unique<Gdiplus::Font>(dc, &logFont);
  if (!gdipFont || gdipFont->GetLastStatus() != Gdiplus::Ok)
    gdipFont = std::make_unique<Gdiplus::Font>(dc);
  if (gdipFont->GetLastStatus() != Gdiplus::Ok) return;
  // The family of the window's face name; a face GDI+ does not know (under Wine only installed
  // fonts have families) falls back to the family the font itself resolved to.
  std::unique_ptr<Gdiplus::FontFamily> family;
  if (info != nullptr && !info->face.IsEmpty())
    family = std::make_unique<Gdiplus::FontFamily>(info->face.GetData());
  if (!family || family->GetLastStatus() != Gdiplus::Ok) {
    family = std::make_unique<Gdiplus::FontFamily>();
    if (gdipFont->GetFamily(family.get()) != Gdiplus::Ok) return;
  }
  const int fontStyle = info != nullptr && info->bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
  // The outline engine takes a whole size, so the em size is truncated; for example, 10.5 becomes
  // 10.
  const int fontSize = static_cast<int>(gdipFont->GetSize());

  // Trimming with DT_END_ELLIPSIS, no clipping with DT_NOCLIP, no wrapping with DT_SINGLELINE.
  const GdiplusTextMode mode{0, Gdiplus::StringFormatFlagsNoWrap, 0};
  const std::unique_ptr<Gdiplus::StringFormat> format = MakeFormat(style, mode);

  std::wstring shown(text);
  if (style & kMiddleEllipsis) {
    const LONG width = rc.right - rc.left;
    // Measures each candidate with DrawPlainText and DT_CALCRECT, which never takes the outline
    // path, so this cannot recurse.
    auto fits = [&](std::wstring_view s) {
      RECT measured = rc;
      DrawPlainText(dc, manager, measured, s, argb, fontId, (style & ~kMiddleEllipsis) | DT_CALCRECT);
      return measured.right - measured.left <= width;
    };
    if (!fits(text)) shown = rendertext::ShortenMiddle(text, fits);
  }

  TextFx::OutlineText outline;
  // The text colour is forced opaque, and the glow colour and width are fixed.
  outline.TextGlow(static_cast<TextFx::Argb>(argb | 0xFF000000), 0x64000000, 3);
  outline.DrawString(&graphics, family.get(), fontStyle, fontSize, shown.c_str(), rc.left, rc.top,
                     rc.right - rc.left, rc.bottom - rc.top, format.get());
}

SIZE CRenderKit::MeasureText(HDC dc, CPaintManagerUI* manager, std::wstring_view text,
                             int fontId) {
  SIZE size{0, 0};
  // Zero size for empty text or a missing DC or manager.
  if (dc == nullptr || manager == nullptr || text.empty()) return size;
  FontInfo* info = FontOf(manager, fontId);
  HFONT font = info != nullptr ? info->font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  SelectObjectGuard selectFont(dc, font);
  ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  return size;
}

}  // namespace SkinUI
