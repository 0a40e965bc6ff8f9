/*
 * Paints a group box by drawing its frame into an off-screen top-down 32-bit bitmap and blending
 * that bitmap over the window with per-pixel alpha. Pixels the frame drawing touched become
 * opaque, all others become transparent, and a rectangle at the caption's place is cleared so the
 * frame line is broken there. The caption is painted afterwards, filled with the control's
 * background colour. Children are laid out by the vertical layout base inside the inset set by the
 * constructor.
 */
#include "groupbox.h"

#include <algorithm>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "renderkit_internal.h"
#include "uniquehandle.h"

namespace SkinUI {

namespace {

// The caption sits 15 pixels right of the frame's left edge; the frame is inset 5 pixels.
constexpr int kFrameInset = 5;
constexpr int kCaptionIndent = 15;

}  // namespace

// Children are laid out inside this inset, with 25 pixels at the top where the caption sits.
CGroupBoxUI::CGroupBoxUI() { SetInset(RECT{20, 25, 20, 20}); }
CGroupBoxUI::~CGroupBoxUI() = default;

CControlUI* CGroupBoxUI::FactoryCreate() { return new CGroupBoxUI(); }

std::wstring_view CGroupBoxUI::GetClass() const { return L"GroupBoxUI"; }

void* CGroupBoxUI::GetInterface(std::wstring_view name) {
  if (name == L"GroupBox") return this;
  return CVerticalLayoutUI::GetInterface(name);
}

void CGroupBoxUI::SetTextColor(DWORD colour) {
  textColor_ = colour;
  Invalidate();
}

// Each recognised attribute is still forwarded to the vertical layout afterwards, so the base sees
// every name as well.
void CGroupBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"textcolor") {
    SetTextColor(ParseHexColor(value));
  } else if (name == L"disabledtextcolor") {
    disabledTextColor_ = ParseHexColor(value);
    Invalidate();
  } else if (name == L"font") {
    // The font is an index into the manager's fonts; the header's default is -1.
    font_ = ParseSignedDecimal(value);
    Invalidate();
  }
  CVerticalLayoutUI::SetAttribute(name, value);
}

// With no manager the size is zero. Otherwise the text is measured with DT_CALCRECT in a rectangle
// 20 pixels high and at least as wide as the fixed width, and the size is read back from `rc`.
SIZE CGroupBoxUI::CalcTextSize(int width) {
  if (manager_ == nullptr) return SIZE{};
  RECT rc{0, 0, std::max(static_cast<int>(GetFixedXY().cx), width), 20};
  CRenderKit::DrawPlainText(manager_->GetHdc(), manager_, rc, GetText().View(), textColor_, font_,
                            textStyle_ | DT_CALCRECT);
  return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

void CGroupBoxUI::PaintBorder(HDC dc) {
  const int borderWidth = GetBorderSize();
  const SIZE corner = GetBorderRound();
  const int width = pos_.GetWidth();
  const int height = pos_.GetHeight();
  // Nothing is drawn for the frame when the border width is 0 or the control has no area, but the
  // caption is still painted.
  if (borderWidth > 0 && width > 0 && height > 0) {
    // A top-down 32-bit DIB preset to alpha 1: GDI writes its pixels with alpha 0, which tells the
    // frame's pixels from the untouched ones afterwards.
    void* raw = nullptr;
    UniqueBitmap bitmap = gdidraw::CreateTopDownDib32(nullptr, width, height, &raw);
    UniqueMemoryDC memDc(::CreateCompatibleDC(dc));
    if (bitmap && raw != nullptr && memDc) {
      auto* pixels = static_cast<DWORD*>(raw);
      const size_t count = static_cast<size_t>(width) * height;
      std::fill(pixels, pixels + count, 0x01000000u);
      SelectObjectGuard select(memDc.get(), bitmap.get());
      const RECT r{kFrameInset, kFrameInset, width - kFrameInset, height - kFrameInset};
      DWORD colour = borderColor_;
      // The focus colour replaces the border colour only while focused and only when it is
      // non-zero; either colour then goes through the HSL adjustment.
      if (IsFocused() && focusBorderColor_ != 0) colour = focusBorderColor_;
      colour = AdjustColorByHsl(colour);
      if (corner.cx > 0 || corner.cy > 0) {
        CRenderKit::DrawRoundRect(memDc.get(), r, borderWidth, corner.cx, corner.cy, colour);
      } else {
        CRenderKit::DrawRect(memDc.get(), r, borderWidth, colour);
      }
      ::GdiFlush();
      // Alpha 0 marks a pixel the frame drew: it keeps its colour and becomes opaque. Alpha 1
      // marks an untouched pixel: it becomes fully transparent. For example, 0x01000000 becomes 0
      // and 0x00FF0000 becomes 0xFFFF0000.
      for (size_t i = 0; i < count; ++i) {
        pixels[i] = (pixels[i] >> 24) == 0 ? (pixels[i] | 0xFF000000u) : 0u;
      }
      // The caption's gap: both ends included.
      const SIZE text = CalcTextSize(r.right - r.left);
      // Worked example: width 200 and a caption measuring 40x16 give x from 20 to 60 and y from 0
      // to 16, clamped to the bitmap.
      const int x0 = std::max(0, static_cast<int>(r.left) + kCaptionIndent);
      const int x1 = std::min(width - 1, static_cast<int>(r.left + kCaptionIndent + text.cx));
      const int y0 = std::max(0, static_cast<int>(r.top) - kFrameInset);
      const int y1 = std::min(height - 1, static_cast<int>(r.top - kFrameInset + text.cy));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) pixels[static_cast<size_t>(y) * width + x] = 0;
      }
      // The blend uses each pixel's own alpha. Opaque pixels and zeroed pixels read the same
      // whether or not they count as premultiplied. The bitmap is placed kFrameInset pixels below
      // the control's top.
      BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
      renderinternal::GetMsimg32().alphaBlend(dc, pos_.left, pos_.top + kFrameInset, width, height,
                                              memDc.get(), 0, 0, width, height, blend);
    }
  }
  PaintText(dc);
}

// Empty text draws nothing. A text colour of 0 is replaced by the manager's default and stored, so
// later paints reuse it.
void CGroupBoxUI::PaintText(HDC dc) {
  const CUIString text = GetText();
  if (text.View().empty()) return;
  if (manager_ != nullptr) {
    if (textColor_ == 0) textColor_ = manager_->GetDefaultFontColor();
    if (disabledTextColor_ == 0) disabledTextColor_ = manager_->GetDefaultDisabledColor();
  }
  RECT r = pos_;
  ::InflateRect(&r, -kFrameInset, -kFrameInset);
  const SIZE size = CalcTextSize(r.right - r.left);
  RECT caption{};
  caption.left = r.left + kCaptionIndent;
  caption.right = caption.left + size.cx;
  // Worked example: pos (0,0,200,100) gives r (5,5,195,95), so the caption starts at x 20 on the
  // control's top edge.
  caption.top = r.top - kFrameInset;
  caption.bottom = caption.top + size.cy;
  const DWORD colour = IsEnabled() ? textColor_ : disabledTextColor_;
  CRenderKit::FillAndDrawText(dc, manager_, caption, text.View(), colour, font_, textStyle_,
                              AdjustColorByHsl(bkColor_));
}

}  // namespace SkinUI
