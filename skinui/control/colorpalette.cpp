/*
 * Implements the colour picker. PaletteHslToRgb converts HSL to RGB. UpdatePalette and UpdateBar
 * write those colours into the DIB section that OnInitialize creates, and PaintPallet stretches
 * the two regions onto the control. HandleEvent turns presses and drags into hue, lightness and
 * saturation, redraws the region that depends on the changed value and reports on release. Until
 * OnInitialize succeeds pixels_ is null, and both updates return at once.
 */
#include "colorpalette.h"

#include <algorithm>

#include "attributeparsers.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "renderkit.h"

namespace SkinUI {

namespace {

constexpr float kThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

// Maps hue position t, wrapped into 0..1, to one channel: it rises from p to q over the first
// sixth, stays at q up to one half, falls back to p by two thirds, then stays at p.
float Channel(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (t * 6.0f < 1.0f) return p + (q - p) * 6.0f * t;
  if (t * 2.0f < 1.0f) return q;
  if (t * 3.0f < 2.0f) return p + (q - p) * (kTwoThirds - t) * 6.0f;
  return p;
}

// Keeps a value within 0..limit (values below 1 become 0).
int Clamp(int value, int limit) { return value < 1 ? 0 : std::min(value, limit); }

}  // namespace

// Grey when s is 0. Example: l 0.5 with s 0 gives 0.5 * 255 = 127.5, truncated to 127 in every
// channel.
COLORREF PaletteHslToRgb(float h, float s, float l) {
  float r = l, g = l, b = l;
  if (s != 0.0f) {
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    r = Channel(p, q, h + kThird);
    g = Channel(p, q, h);
    b = Channel(p, q, h - kThird);
  }
  return RGB(static_cast<BYTE>(static_cast<int>(r * 255.0f)),
             static_cast<BYTE>(static_cast<int>(g * 255.0f)),
             static_cast<BYTE>(static_cast<int>(b * 255.0f)));
}

CColorPaletteUI::CColorPaletteUI() = default;
CColorPaletteUI::~CColorPaletteUI() = default;

CControlUI* CColorPaletteUI::FactoryCreate() { return new CColorPaletteUI(); }

std::wstring_view CColorPaletteUI::GetClass() const { return L"ColorPaletteUI"; }

void* CColorPaletteUI::GetInterface(std::wstring_view name) {
  if (name == L"ColorPalette") return this;
  return CControlUI::GetInterface(name);
}

// Saturation and lightness are held as 0..200 and hue as degrees, hence the divisors. The
// COLORREF's low-byte red moves to bits 16..23, and alpha is forced to 0xFF.
DWORD CColorPaletteUI::GetSelectColor() const {
  const COLORREF c = PaletteHslToRgb(static_cast<float>(hue_) / 360.0f,
                                     static_cast<float>(saturation_) / 200.0f,
                                     static_cast<float>(lightness_) / 200.0f);
  return 0xFF000000u | static_cast<DWORD>(GetRValue(c)) << 16 |
         static_cast<DWORD>(GetGValue(c)) << 8 | GetBValue(c);
}

DWORD CColorPaletteUI::GetBitmapPixel(int x, int y) const {
  if (pixels_ == nullptr || x < 0 || y < 0 || x >= kBitmapWidth || y >= kBitmapHeight) return 0;
  const BYTE* p = pixels_ + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * 4;
  return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
}

void CColorPaletteUI::OnInitialize() {
  if (memDc_) return;
  HDC windowDc = manager_ != nullptr ? manager_->GetHdc() : nullptr;
  // A 32-bit DIB section whatever the screen's depth: the fills write whole 32-bit pixels into
  // memory sized for exactly this bitmap, and GDI converts when stretching onto the window.
  void* bits = nullptr;
  UniqueBitmap bitmap = gdidraw::CreateTopDownDib32(windowDc, kBitmapWidth, kBitmapHeight, &bits);
  UniqueMemoryDC dc(::CreateCompatibleDC(windowDc));
  if (!bitmap || bits == nullptr || !dc) return;
  ::SelectObject(dc.get(), bitmap.get());
  bitmap_ = std::move(bitmap);
  memDc_ = std::move(dc);
  pixels_ = static_cast<BYTE*>(bits);
  stride_ = kBitmapWidth * 4;
  std::fill(pixels_, pixels_ + static_cast<size_t>(stride_) * kBitmapHeight, BYTE{0});
  UpdatePalette();
  UpdateBar();
}

void CColorPaletteUI::WritePixel(int column, int row, COLORREF colour) {
  if (pixels_ == nullptr || column < 0 || row < 0 || column >= kBitmapWidth ||
      row >= kBitmapHeight) {
    return;
  }
  BYTE* p = pixels_ + static_cast<size_t>(row) * stride_ + static_cast<size_t>(column) * 4;
  // Bytes are stored blue, green, red, the order GetBitmapPixel reads. Because written pixels are
  // never all zero, a 0 read back means an unwritten or out-of-range pixel.
  p[0] = GetBValue(colour);
  p[1] = GetGValue(colour);
  p[2] = GetRValue(colour);
  // The bitmap holds no pure black.
  if (p[0] == 0 && p[1] == 0 && p[2] == 0) p[2] = 1;
}

void CColorPaletteUI::UpdatePalette() {
  if (pixels_ == nullptr) return;
  const float s = static_cast<float>(saturation_) / 200.0f;
  // Bitmap row n holds lightness (200 - n)/200, so row 1 is 0.995 (near white) and row 200 is 0
  // (black). Row 0 is never written, and PaintPallet starts its copy at row 1.
  for (int n = 200; n >= 1; --n) {
    const float l = static_cast<float>(200 - n) / 200.0f;
    for (int i = 0; i < 360; ++i) {
      WritePixel(i, n, PaletteHslToRgb(static_cast<float>(i) / 360.0f, s, l));
    }
  }
  ::GdiFlush();
}

void CColorPaletteUI::UpdateBar() {
  if (pixels_ == nullptr) return;
  const float l = static_cast<float>(lightness_) / 200.0f;
  const float h = static_cast<float>(hue_) / 360.0f;
  // Bar rows start at kBarTop, and column j has saturation j/200. With barHeight_ capped at 150
  // the last row is at most 359, inside the 360-row bitmap.
  for (int i = 0; i < barHeight_; ++i) {
    for (int j = 0; j < 200; ++j) {
      WritePixel(j, kBarTop + i, PaletteHslToRgb(h, static_cast<float>(j) / 200.0f, l));
    }
  }
  ::GdiFlush();
}

void CColorPaletteUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // Example: width 360 and hue 180 put the marker at left + 180; lightness 100 with paletteHeight_
  // 200 puts it at top + 100.
  cursor_.x = (pos_.right - pos_.left) * hue_ / 360 + pos_.left;
  cursor_.y = (200 - lightness_) * paletteHeight_ / 200 + pos_.top;
  UpdatePalette();
  UpdateBar();
}

void CColorPaletteUI::PickInPalette(POINT pt) {
  // Callers make sure width and palette height are positive.
  hue_ = Clamp((pt.x - pos_.left) * 360 / (pos_.right - pos_.left), 360);
  // v counts rows down from the top, so lightness is its mirror: 50 rows down in a 200-high
  // palette gives lightness 150.
  const int v = Clamp((pt.y - pos_.top) * 200 / paletteHeight_, 200);
  cursor_.x = std::clamp(static_cast<int>(pt.x), static_cast<int>(pos_.left),
                         static_cast<int>(pos_.right));
  cursor_.y = std::clamp(static_cast<int>(pt.y), static_cast<int>(pos_.top),
                         static_cast<int>(pos_.top) + paletteHeight_);
  lightness_ = 200 - v;
}

void CColorPaletteUI::HandleEvent(UiEvent& event) {
  CControlUI::HandleEvent(event);
  const POINT pt = event.point;
  const int width = pos_.right - pos_.left;
  switch (event.type) {
    // The palette and bar tests run independently. Where a press falls in both (a palette taller
    // than the space above the bar), the bar test runs second and wins.
    case UiEventType::ButtonDown: {
      if (width > 0 && paletteHeight_ > 0 && pt.x >= pos_.left && pt.x < pos_.right &&
          pt.y >= pos_.top && pt.y < pos_.top + paletteHeight_) {
        PickInPalette(pt);
        buttonState_ |= kPushed;
        inPalette_ = true;
        inBar_ = false;
        UpdateBar();
      }
      if (width > 0 && pt.x >= pos_.left && pt.x < pos_.right &&
          pt.y >= pos_.bottom - barHeight_ && pt.y < pos_.bottom) {
        inBar_ = true;
        inPalette_ = false;
        buttonState_ |= kPushed;
        saturation_ = (pt.x - pos_.left) * 200 / width;
        UpdatePalette();
      }
      Invalidate();
      break;
    }
    case UiEventType::ButtonUp:
      // Sent on every release while enabled, whether or not a press began in either area.
      if (IsEnabled()) Notify(L"colorchanged", GetSelectColor(), 0);
      buttonState_ &= ~kPushed;
      inPalette_ = false;
      inBar_ = false;
      Invalidate();
      break;
    case UiEventType::MouseMove: {
      if ((buttonState_ & kPushed) == 0) {
        inPalette_ = false;
        inBar_ = false;
      }
      if (inPalette_) {
        const int dx = pt.x - pos_.left;
        const int dy = pt.y - pos_.top;
        // A drag that leaves the palette stops updating instead of clamping at the edge; the edges
        // themselves still count.
        if (width > 0 && paletteHeight_ > 0 && dx >= 0 && dx <= width && dy >= 0 &&
            dy <= paletteHeight_) {
          PickInPalette(pt);
          UpdateBar();
          Invalidate();
        }
      } else if (inBar_) {
        if (width > 0) {
          saturation_ = Clamp((pt.x - pos_.left) * 200 / width, 200);
          UpdatePalette();
        }
        Invalidate();
      } else {
        Invalidate();
      }
      break;
    }
    default:
      break;
  }
}

void CColorPaletteUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"palletheight") {
    // Taken as given, unclamped; PaintPallet stretches the 200 palette rows into this height.
    paletteHeight_ = ParseSignedDecimal(value);
  } else if (name == L"barheight") {
    // Negative heights would mirror the bar; more than 150 rows do not fit in the bitmap.
    barHeight_ = std::clamp(static_cast<int>(ParseSignedDecimal(value)), 0, kMaxBarHeight);
  } else if (name == L"thumbimage") {
    if (thumbImage_.View() != value) {
      thumbImage_ = value;
      NeedUpdate();
    }
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CColorPaletteUI::PaintBkColor(HDC dc) { PaintPallet(dc); }

void CColorPaletteUI::PaintPallet(HDC dc) {
  if (dc == nullptr) return;
  // A palette that is the window's root control is never initialised by a parent: make the
  // bitmap here then.
  if (!memDc_) OnInitialize();
  const int saved = ::SaveDC(dc);
  ::SetStretchBltMode(dc, HALFTONE);
  const int width = pos_.right - pos_.left;
  if (memDc_) {
    ::StretchBlt(dc, pos_.left, pos_.top, width, paletteHeight_, memDc_.get(), 0, 1, 360, 200,
                 SRCCOPY);
    if (barHeight_ > 0) {
      ::StretchBlt(dc, pos_.left, pos_.bottom - barHeight_, width, barHeight_, memDc_.get(), 0,
                   kBarTop, 200, barHeight_, SRCCOPY);
    }
  }
  if (!thumbImage_.View().empty()) {
    const RECT marker{cursor_.x - 4, cursor_.y - 4, cursor_.x + 4, cursor_.y + 4};
    CRenderKit::DrawImageString(dc, manager_, marker, paintRect_, thumbImage_.View(), {});
    // Example: width 400 and saturation 100 put the bar marker at left + 200, centred vertically
    // in the bar.
    const int barX = pos_.left + width * saturation_ / 200;
    const int barY = pos_.bottom - barHeight_ / 2;
    const RECT barMarker{barX - 4, barY - 4, barX + 4, barY + 4};
    CRenderKit::DrawImageString(dc, manager_, barMarker, paintRect_, thumbImage_.View(), {});
  }
  ::RestoreDC(dc, saved);
}

}  // namespace SkinUI
