/*
 * Draws with plain GDI when no render engine is present: fills, gradients, lines and outlines,
 * plus clip guards that narrow a DC's clip region and later restore it. Colours arrive as
 * 0xAARRGGBB and are split into a COLORREF plus an alpha byte; translucent fills go through a
 * one-pixel premultiplied DIB and AlphaBlend. Image drawing and HSL adjustment are forwarded to
 * the process-wide RenderEngineHooks table, which may be unset. CRenderClip records the previous
 * clip in Save before narrowing it, and its destructor puts that clip back.
 */
#include "gdidraw.h"

#include "paintmanager.h"

#include <algorithm>

namespace SkinUI {
namespace gdidraw {
namespace {

BYTE Alpha(DWORD argb) { return static_cast<BYTE>(argb >> 24); }
// The alpha byte is dropped; COLORREF stores the channels as red, green, blue.
COLORREF ToColorRef(DWORD argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

// Blends a one-pixel premultiplied bitmap over `rc`; GDI has no translucent brush.
void BlendFill(HDC dc, const RECT& rc, DWORD argb) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = 1;
  bi.bmiHeader.biHeight = 1;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP raw = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  // If the bitmap was made but has no pixels, it is deleted here.
  if (raw == nullptr || bits == nullptr) {
    if (raw) ::DeleteObject(raw);
    return;
  }
  UniqueBitmap bitmap(raw);
  // AC_SRC_ALPHA needs premultiplied pixels: 0x80FF0000 gives a=128 and r=255*128/255=128, so the
  // pixel is 0x80800000.
  const DWORD a = Alpha(argb);
  const DWORD r = ((argb >> 16) & 0xFF) * a / 255;
  const DWORD g = ((argb >> 8) & 0xFF) * a / 255;
  const DWORD b = (argb & 0xFF) * a / 255;
  *static_cast<DWORD*>(bits) = (a << 24) | (r << 16) | (g << 8) | b;
  UniqueMemoryDC mem(::CreateCompatibleDC(dc));
  if (!mem) return;
  SelectObjectGuard select(mem.get(), bitmap.get());
  // A constant alpha of 255 leaves the pixel's own alpha to decide the blend; AlphaBlend stretches
  // the single pixel over rc.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ::AlphaBlend(dc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, mem.get(), 0, 0, 1, 1,
               blend);
}

UniquePen MakePen(int width, DWORD argb, int penStyle) {
  LOGBRUSH lb{BS_SOLID, ToColorRef(argb), 0};
  // The width is clamped to at least 1, and only the style bits of penStyle are kept.
  return UniquePen(::ExtCreatePen(PS_GEOMETRIC | (penStyle & PS_STYLE_MASK) | PS_ENDCAP_SQUARE,
                                  std::max(width, 1), &lb, 0, nullptr));
}

}  // namespace

UniqueBitmap CreateTopDownDib32(HDC dc, int width, int height, void** bits) {
  *bits = nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // a negative height makes the rows top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  UniqueBitmap bitmap(::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0));
  // *bits was nulled at the start, so it stays null on failure.
  if (!bitmap || pixels == nullptr) return UniqueBitmap();
  *bits = pixels;
  return bitmap;
}

void FillColor(HDC dc, const RECT& rc, DWORD argb, int cornerCx, int cornerCy) {
  // Below 0x01000000 the alpha byte is 0, which draws nothing.
  if (argb < 0x01000000 || dc == nullptr || ::IsRectEmpty(&rc)) return;
  if (cornerCx > 0 || cornerCy > 0) {
    // A rounded fill: clip to the round shape, then fill the rectangle through it.
    CRenderClip clip;
    CRenderClip::ClipToRoundRect(dc, rc, rc, cornerCx, cornerCy, clip);
    // The recursive call has no corners. The clip guard restores the DC's clip when this branch
    // returns.
    FillColor(dc, rc, argb);
    return;
  }
  if (Alpha(argb) == 0xFF) {
    UniqueBrush brush(::CreateSolidBrush(ToColorRef(argb)));
    if (brush) ::FillRect(dc, &rc, brush.get());
    return;
  }
  BlendFill(dc, rc, argb);
}

void DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical, int steps) {
  if (dc == nullptr || ::IsRectEmpty(&rc)) return;
  steps = std::max(steps, 1);
  const int span = vertical ? rc.bottom - rc.top : rc.right - rc.left;
  for (int i = 0; i < steps; ++i) {
    // With a span of 100 and 3 steps, the bands cover 0-33, 33-66 and 66-100.
    const int from = span * i / steps;
    const int to = span * (i + 1) / steps;
    // When steps exceed the span, some bands are empty and are skipped.
    if (to <= from) continue;
    auto channel = [&](int shift) {
      const int a = (first >> shift) & 0xFF;
      const int b = (second >> shift) & 0xFF;
      // Each channel, alpha included, is interpolated over i/(steps-1), so the first band is
      // exactly `first` and the last exactly `second`; the max keeps a single step from dividing
      // by zero.
      return static_cast<DWORD>(a + (b - a) * i / std::max(steps - 1, 1)) << shift;
    };
    const DWORD colour = channel(24) | channel(16) | channel(8) | channel(0);
    RECT band = rc;
    if (vertical) {
      band.top = rc.top + from;
      band.bottom = rc.top + to;
    } else {
      band.left = rc.left + from;
      band.right = rc.left + to;
    }
    FillColor(dc, band, colour);
  }
}

void DrawLine(HDC dc, const RECT& line, int width, DWORD argb, int penStyle) {
  if (dc == nullptr || argb < 0x01000000) return;
  UniquePen pen = MakePen(width, argb, penStyle);
  if (!pen) return;
  SelectObjectGuard select(dc, pen.get());
  // The DC's current position is saved and restored after the line is drawn.
  POINT old{};
  ::MoveToEx(dc, line.left, line.top, &old);
  ::LineTo(dc, line.right, line.bottom);
  ::MoveToEx(dc, old.x, old.y, nullptr);
}

void DrawRect(HDC dc, const RECT& rc, int width, DWORD argb, int penStyle) {
  DrawRoundRect(dc, rc, width, 0, 0, argb, penStyle);
}

void DrawRoundRect(HDC dc, const RECT& rc, int width, int cornerCx, int cornerCy, DWORD argb,
                   int penStyle) {
  if (dc == nullptr || argb < 0x01000000 || ::IsRectEmpty(&rc)) return;
  // Inset by half the pen so a wide border stays inside the rectangle.
  const int w = std::max(width, 1);
  // The pen is centred on the outline. For w=3 all sides move in by 1; for w=4, left and top move
  // by 2 and right and bottom by 1.
  RECT inner{rc.left + w / 2, rc.top + w / 2, rc.right - (w - 1) / 2, rc.bottom - (w - 1) / 2};
  LOGBRUSH lb{BS_SOLID, ToColorRef(argb), 0};
  UniquePen pen(::ExtCreatePen(PS_GEOMETRIC | (penStyle & PS_STYLE_MASK) | PS_JOIN_MITER, w, &lb, 0,
                               nullptr));
  if (!pen) return;
  SelectObjectGuard selectPen(dc, pen.get());
  // With the null brush only the outline is drawn, and the interior is left as it was.
  SelectObjectGuard selectBrush(dc, ::GetStockObject(NULL_BRUSH));
  if (cornerCx > 0 || cornerCy > 0)
    ::RoundRect(dc, inner.left, inner.top, inner.right, inner.bottom, cornerCx, cornerCy);
  else
    ::Rectangle(dc, inner.left, inner.top, inner.right, inner.bottom);
}

bool DrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                     std::wstring_view image, std::wstring_view modify, bool hsl) {
  const RenderEngineHooks* hooks = GetRenderEngineHooks();
  // Without an engine or its entry, nothing is drawn and the answer is false.
  if (hooks == nullptr || hooks->drawImageString == nullptr) return false;
  return hooks->drawImageString(dc, manager, item, paint, image, modify, hsl);
}

DWORD AdjustColorHsl(DWORD argb) {
  const RenderEngineHooks* hooks = GetRenderEngineHooks();
  if (hooks == nullptr || hooks->adjustColorHsl == nullptr) return argb;
  short h = 180, s = 100, l = 100;
  CPaintManagerUI::GetHSL(&h, &s, &l);
  return hooks->adjustColorHsl(argb, h, s, l);
}

}  // namespace gdidraw

namespace {
// The table is not owned; it is only stored and handed out.
const RenderEngineHooks* g_renderHooks = nullptr;
}

void SetRenderEngineHooks(const RenderEngineHooks* hooks) { g_renderHooks = hooks; }
const RenderEngineHooks* GetRenderEngineHooks() { return g_renderHooks; }

CRenderClip::~CRenderClip() {
  // A guard whose Save never ran does nothing. Otherwise the earlier region is reselected, or the
  // clip is removed when there was none.
  if (dc_ == nullptr) return;
  ::SelectClipRgn(dc_, hadClip_ ? old_.get() : nullptr);
}

void CRenderClip::Save(HDC dc) {
  dc_ = dc;
  old_.reset(::CreateRectRgn(0, 0, 0, 0));
  // GetClipRgn answers 1 only when a clip region exists, so a failed region creation also counts
  // as no earlier clip.
  hadClip_ = old_ && ::GetClipRgn(dc, old_.get()) == 1;
}

void CRenderClip::ClipToRect(HDC dc, const RECT& rc, CRenderClip& clip) {
  clip.Save(dc);
  clip.clip_.reset(::CreateRectRgnIndirect(&rc));
  if (!clip.clip_) return;
  // Intersecting with the earlier clip means the new clip never widens it.
  if (clip.hadClip_) ::CombineRgn(clip.clip_.get(), clip.clip_.get(), clip.old_.get(), RGN_AND);
  ::SelectClipRgn(dc, clip.clip_.get());
}

void CRenderClip::ClipToRoundRect(HDC dc, const RECT& rc, const RECT& item, int cx, int cy,
                                  CRenderClip& clip) {
  clip.Save(dc);
  clip.clip_.reset(::CreateRectRgnIndirect(&rc));
  // The round region is one pixel larger on the right and bottom than item.
  UniqueRegion round(
      ::CreateRoundRectRgn(item.left, item.top, item.right + 1, item.bottom + 1, cx, cy));
  // Save has already run, so even when nothing is selected here, the destructor still restores the
  // clip.
  if (!clip.clip_ || !round) return;
  ::CombineRgn(clip.clip_.get(), clip.clip_.get(), round.get(), RGN_AND);
  if (clip.hadClip_) ::CombineRgn(clip.clip_.get(), clip.clip_.get(), clip.old_.get(), RGN_AND);
  ::SelectClipRgn(dc, clip.clip_.get());
}

// SelectClipRgn selects a copy of the region, so the guard keeps both regions and can switch
// between them.
void CRenderClip::SelectOuterClip(HDC dc, CRenderClip& clip) {
  ::SelectClipRgn(dc, clip.hadClip_ ? clip.old_.get() : nullptr);
}

void CRenderClip::SelectInnerClip(HDC dc, CRenderClip& clip) {
  if (clip.clip_) ::SelectClipRgn(dc, clip.clip_.get());
}

}  // namespace SkinUI
