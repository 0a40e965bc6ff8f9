/*
 * Drawing primitives of CRenderKit built on GDI, GDI+ and msimg32, plus the hook table that
 * connects them to the UI core. RegisterRenderEngine starts GDI+ and installs kHooks, whose
 * entries forward to CRenderKit and turn a std::exception into a null or false result. Shared
 * process-wide state is created lazily once: the GDI+ startup and the msimg32 entry points, with
 * AlphaBlendFallback and FillGradientBands standing in when those entry points are not found.
 * Fills and outlines select temporary GDI objects through guards that restore the DC on exit, and
 * the bitmap helpers create 32-bit DIB sections and flush GDI before their pixel memory is read or
 * returned.
 */
#include "renderkit.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "kzbaselog.h"
#include "renderkit_internal.h"
#include "uicontrol.h"
#include "uniquehandle.h"

namespace SkinUI {
using renderinternal::EnsureGdiplus;

namespace {

using renderinternal::Height;
using renderinternal::ToColorRef;
using renderinternal::Width;

// The top byte of an 0xAARRGGBB colour, e.g. 0x80FF0000 gives 128.
BYTE Alpha(DWORD argb) { return static_cast<BYTE>(argb >> 24); }

// The engine's entries as the core calls them: no exception may leave a paint.
ImageInfo* HookLoadImage(std::wstring_view name, std::wstring_view resType, DWORD mask,
                         HINSTANCE module) {
  try {
    // Same leading-digit id parsing as LoadImageData, so a numeric resource goes straight to
    // LoadSkinImage.
    if (!resType.empty()) {
      UINT id = 0;
      for (wchar_t c : name) {
        if (c < L'0' || c > L'9') break;
        id = id * 10 + (c - L'0');
      }
      return CRenderKit::LoadSkinImage(id, resType, mask, module);
    }
    return CRenderKit::LoadImageData(name, resType, mask, module);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The core's free always destroys the record as well as its bitmap.
void HookFreeImage(ImageInfo* image) { CRenderKit::FreeImage(image, true); }

void HookAdjustImageHsl(ImageInfo* image, short h, short s, short l) {
  CRenderKit::AdjustImageHsl(true, image, h, s, l);
}

DWORD HookAdjustColorHsl(DWORD argb, short h, short s, short l) {
  return CRenderKit::AdjustColorHsl(argb, h, s, l);
}

bool HookDrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                         std::wstring_view image, std::wstring_view modify, bool hsl) {
  try {
    return CRenderKit::DrawImageString(dc, manager, item, paint, image, modify, hsl);
  } catch (const std::exception&) {
    return false;
  }
}

// Built once at static initialisation; the pointer handed to SetRenderEngineHooks stays valid for
// the life of the program.
const RenderEngineHooks kHooks = [] {
  RenderEngineHooks hooks;
  hooks.loadImage = &HookLoadImage;
  hooks.freeImage = &HookFreeImage;
  hooks.adjustImageHsl = &HookAdjustImageHsl;
  hooks.adjustColorHsl = &HookAdjustColorHsl;
  hooks.drawImageString = &HookDrawImageString;
  return hooks;
}();

}  // namespace

void RegisterRenderEngine() {
  EnsureGdiplus();
  SetRenderEngineHooks(&kHooks);
}

namespace renderinternal {

void EnsureGdiplus() {
  // A function-local static, so GDI+ startup runs once even with concurrent first calls; the token
  // is not kept and the result is not reported to callers.
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  (void)started;
}

const Msimg32& GetMsimg32() {
  static const Msimg32 entries = [] {
    Msimg32 e;
    // GetModuleHandleW only finds msimg32 when it is already loaded in the process; it does not
    // load it.
    if (HMODULE module = ::GetModuleHandleW(L"msimg32.dll")) {
      e.alphaBlend = reinterpret_cast<AlphaBlendFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "AlphaBlend")));
      e.gradientFill = reinterpret_cast<GradientFillFn>(
          reinterpret_cast<void*>(::GetProcAddress(module, "GradientFill")));
    }
    // AlphaBlend always has a callable entry; a missing GradientFill is handled by its caller.
    if (e.alphaBlend == nullptr) e.alphaBlend = &CRenderKit::AlphaBlendFallback;
    return e;
  }();
  return entries;
}

void FillGradientBands(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical,
                       int steps) {
  // More steps give more bands, capped at 64: e.g. steps 10 gives shift 3 and 8 bands.
  int shift = 6;
  if (steps < 4) shift = 1;
  else if (steps < 8) shift = 2;
  else if (steps < 16) shift = 3;
  else if (steps < 32) shift = 4;
  else if (steps < 64) shift = 5;
  const int bands = 1 << shift;
  for (int i = 0; i < bands; ++i) {
    auto channel = [&](int bit) {
      const int c1 = (first >> bit) & 0xFF;
      const int c2 = (second >> bit) & 0xFF;
      // Band 0 is pure `second`, and band i mixes i/bands of `first`; with 8 bands, band 7 is 7/8
      // first and 1/8 second.
      return ((c1 * i + c2 * (bands - i)) >> shift) & 0xFF;
    };
    RECT band = rc;
    if (vertical) {
      // Bands are laid out from the bottom edge up; with a height of 80 and 8 bands, band 0 covers
      // rows 70 to 80 of the rectangle.
      band.top = rc.bottom - (((i + 1) * Height(rc)) >> shift);
      band.bottom = rc.bottom - ((i * Height(rc)) >> shift);
    } else {
      band.left = rc.right - (((i + 1) * Width(rc)) >> shift);
      band.right = rc.right - ((i * Width(rc)) >> shift);
    }
    // With more bands than pixels some bands round to zero size and are skipped.
    if (band.bottom <= band.top || band.right <= band.left) continue;
    UniqueBrush brush(::CreateSolidBrush(RGB(channel(16), channel(8), channel(0))));
    if (brush) ::FillRect(dc, &band, brush.get());
  }
}

}  // namespace renderinternal

// ---------------------------------------------------------------------------------------------
// Fills

void CRenderKit::FillColor(HDC dc, const RECT& rc, DWORD argb, int radiusX, int radiusY) {
  // Any colour with alpha 0 is below 0x01000000 and draws nothing.
  if (argb < 0x01000000 || dc == nullptr) return;
  EnsureGdiplus();
  Gdiplus::Graphics graphics(dc);
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  if (radiusX == 0 && radiusY == 0) {
    graphics.FillRectangle(&brush, static_cast<INT>(rc.left), static_cast<INT>(rc.top), Width(rc),
                           Height(rc));
    return;
  }
  // Right and bottom become inclusive edges so the path stays inside the rectangle.
  const int right = rc.right - 1;
  const int bottom = rc.bottom - 1;
  const int rx = radiusX, ry = radiusY;
  Gdiplus::GraphicsPath path;
  // The rounded outline is used when either radius leaves room on its axis; only when both
  // diameters reach the full size does the shape become an ellipse.
  if (2 * rx < Width(rc) || 2 * ry < Height(rc)) {
    path.AddLine(rc.left + rx, rc.top, right - rx, rc.top);
    path.AddArc(right - 2 * rx, rc.top, 2 * rx, 2 * ry, 270, 90);
    path.AddLine(right, rc.top + ry, right, bottom - ry);
    path.AddArc(right - 2 * rx, bottom - 2 * ry, 2 * rx, 2 * ry, 0, 90);
    path.AddLine(right - rx, bottom, rc.left + rx, bottom);
    path.AddArc(rc.left, bottom - 2 * ry, 2 * rx, 2 * ry, 90, 90);
    path.AddLine(rc.left, bottom - ry, rc.left, rc.top + ry);
    path.AddArc(rc.left, rc.top, 2 * rx, 2 * ry, 180, 90);
    path.CloseFigure();
  } else {
    path.AddEllipse(static_cast<INT>(rc.left), static_cast<INT>(rc.top),
                    static_cast<INT>(right - rc.left), static_cast<INT>(bottom - rc.top));
  }
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  Gdiplus::Pen pen(Gdiplus::Color(argb), 1.0f);
  // Stroking the outline in the same colour before filling covers the edge pixels the fill alone
  // would leave partly blank.
  graphics.DrawPath(&pen, &path);
  graphics.FillPath(&brush, &path);
}

void CRenderKit::AddRoundRectPath(const RECT& rc, SIZE radius, Gdiplus::GraphicsPath& path) {
  // Inset by one pixel on every side, so a pen drawn along this path stays inside rc.
  const int l = rc.left + 1, t = rc.top + 1, r = rc.right - 1, b = rc.bottom - 1;
  const int rx = radius.cx, ry = radius.cy;
  path.AddLine(l + rx, t, r - rx, t);
  path.AddArc(r - 2 * rx, t, 2 * rx, 2 * ry, 270, 90);
  path.AddLine(r, t + ry, r, b - ry);
  path.AddArc(r - 2 * rx, b - 2 * ry, 2 * rx, 2 * ry, 0, 90);
  path.AddLine(r - rx, b, l + rx, b);
  path.AddArc(l, b - 2 * ry, 2 * rx, 2 * ry, 90, 90);
  path.AddLine(l, b - ry, l, t + ry);
  path.AddArc(l, t, 2 * rx, 2 * ry, 180, 90);
  path.CloseFigure();
}

void CRenderKit::DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical,
                              int steps) {
  if (dc == nullptr || Width(rc) <= 0 || Height(rc) <= 0) return;
  const renderinternal::Msimg32& msimg = renderinternal::GetMsimg32();
  // The two alphas are averaged, e.g. 0x80 and 0xFF give 191; 0 skips drawing, and anything below
  // 255 goes through an offscreen layer blended at that constant.
  const int alpha = (Alpha(first) + Alpha(second)) / 2;
  if (alpha == 0) return;

  HDC target = dc;
  RECT area = rc;
  UniqueMemoryDC memDc;
  UniqueBitmap bitmap;
  BYTE* bits = nullptr;
  std::unique_ptr<SelectObjectGuard> select;
  if (alpha < 255) {
    memDc.reset(::CreateCompatibleDC(dc));
    if (!memDc) return;
    bitmap.reset(CreateArgb32Dib(dc, Width(rc), Height(rc), &bits));
    if (!bitmap || bits == nullptr) return;
    select = std::make_unique<SelectObjectGuard>(memDc.get(), bitmap.get());
    target = memDc.get();
    area = RECT{0, 0, Width(rc), Height(rc)};
  }

  if (msimg.gradientFill != nullptr) {
    TRIVERTEX vertices[2] = {};
    const DWORD colours[2] = {first, second};
    const LONG xs[2] = {area.left, area.right};
    const LONG ys[2] = {area.top, area.bottom};
    for (int i = 0; i < 2; ++i) {
      vertices[i].x = xs[i];
      vertices[i].y = ys[i];
      // GradientFill takes 16-bit channels, so each 8-bit value moves to the high byte, e.g. 0xAB
      // becomes 0xAB00.
      vertices[i].Red = static_cast<COLOR16>(((colours[i] >> 16) & 0xFF) << 8);
      vertices[i].Green = static_cast<COLOR16>(((colours[i] >> 8) & 0xFF) << 8);
      vertices[i].Blue = static_cast<COLOR16>((colours[i] & 0xFF) << 8);
      vertices[i].Alpha = 0xFF00;
    }
    GRADIENT_RECT gradient{0, 1};
    msimg.gradientFill(target, vertices, 2, &gradient, 1,
                       vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
  } else {
    renderinternal::FillGradientBands(target, area, first, second, vertical, steps);
  }

  if (alpha < 255) {
    // GDI fills leave the alpha bytes of a DIB undefined (0 for FillRect); make the layer opaque
    // so the blend below is a plain constant-alpha blend of the gradient.
    ::GdiFlush();
    // Width * Height covers exactly the DIB, which was created at the rectangle's size.
    const size_t count = static_cast<size_t>(Width(rc)) * Height(rc);
    for (size_t i = 0; i < count; ++i) bits[i * 4 + 3] = 0xFF;
    // AC_SRC_ALPHA with opaque layer alpha makes the blend weight equal to the averaged alpha
    // alone.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), AC_SRC_ALPHA};
    msimg.alphaBlend(dc, rc.left, rc.top, Width(rc), Height(rc), memDc.get(), 0, 0, Width(rc),
                     Height(rc), blend);
  }
}

BOOL WINAPI CRenderKit::AlphaBlendFallback(HDC dest, int dx, int dy, int dw, int dh, HDC src, int sx,
                                    int sy, int sw, int sh, BLENDFUNCTION blend) {
  if (dw <= 0 || dh <= 0) return 0;
  UniqueMemoryDC mem(::CreateCompatibleDC(dest));
  if (!mem) return 0;
  BYTE* srcBits = nullptr;
  BYTE* dstBits = nullptr;
  // Both source and destination are staged in 32-bit DIBs of the destination size, so the stretch
  // happens before the per-pixel blend.
  UniqueBitmap srcDib(CreateArgb32Dib(dest, dw, dh, &srcBits));
  UniqueBitmap dstDib(CreateArgb32Dib(dest, dw, dh, &dstBits));
  if (!srcDib || !dstDib || srcBits == nullptr || dstBits == nullptr) return 0;
  {
    SelectObjectGuard select(mem.get(), srcDib.get());
    ::SetStretchBltMode(mem.get(), COLORONCOLOR);
    ::StretchBlt(mem.get(), 0, 0, dw, dh, src, sx, sy, sw, sh, SRCCOPY);
  }
  SelectObjectGuard select(mem.get(), dstDib.get());
  ::BitBlt(mem.get(), 0, 0, dw, dh, dest, dx, dy, SRCCOPY);
  ::GdiFlush();
  // GdiFlush above ensures the BitBlt has landed in dstBits before the pixels are read.
  const size_t count = static_cast<size_t>(dw) * dh;
  for (size_t i = 0; i < count; ++i) {
    BYTE* s = srcBits + i * 4;
    BYTE* d = dstBits + i * 4;
    // Weight is constant alpha times source alpha, e.g. 191 and 255 give about 0.749 of source;
    // source colour is mixed with this weight too, whatever its premultiplication.
    double x = blend.SourceConstantAlpha * s[3] / 255.0 / 255.0;
    if (x < 0) x = 0;
    for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(d[c] * (1.0 - x) + s[c] * x);
    d[3] = 0;
  }
  ::BitBlt(dest, dx, dy, dw, dh, mem.get(), 0, 0, SRCCOPY);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Lines and outlines

void CRenderKit::DrawLine(HDC dc, const RECT& line, int width, DWORD argb, int penStyle) {
  if (dc == nullptr) return;
  // LOGPEN carries the pen width in the x member of its POINT.
  LOGPEN lp{static_cast<UINT>(penStyle), POINT{width, 0}, ToColorRef(argb)};
  UniquePen pen(::CreatePenIndirect(&lp));
  if (!pen) return;
  SelectObjectGuard select(dc, pen.get());
  ::MoveToEx(dc, line.left, line.top, nullptr);
  ::LineTo(dc, line.right, line.bottom);
}

void CRenderKit::DrawRect(HDC dc, const RECT& rc, int width, DWORD argb, int penStyle) {
  if (dc == nullptr) return;
  (void)penStyle;  // an outline inside the rectangle needs PS_INSIDEFRAME
  // PS_INSIDEFRAME keeps wide outlines within rc; the null brush selected below leaves the
  // interior unpainted.
  UniquePen pen(::CreatePen(PS_INSIDEFRAME, width, ToColorRef(argb)));
  if (!pen) return;
  SelectObjectGuard selectPen(dc, pen.get());
  SelectObjectGuard selectBrush(dc, ::GetStockObject(NULL_BRUSH));
  ::Rectangle(dc, rc.left, rc.top, rc.right, rc.bottom);
}

void CRenderKit::DrawRoundRect(HDC dc, const RECT& rc, int width, int cornerCx, int cornerCy,
                               DWORD argb, int penStyle) {
  if (dc == nullptr) return;
  UniquePen pen(::CreatePen(penStyle, width, ToColorRef(argb)));
  if (!pen) return;
  SelectObjectGuard selectPen(dc, pen.get());
  SelectObjectGuard selectBrush(dc, ::GetStockObject(NULL_BRUSH));
  ::RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, cornerCx, cornerCy);
}

void CRenderKit::NudgeBlack(DWORD& argb) {
  // Only a colour whose RGB is exactly zero changes, and alpha is kept: 0xFF000000 becomes
  // 0xFF000001.
  if ((argb & 0x00FFFFFF) == 0) argb |= 0x00000001;
}

// ---------------------------------------------------------------------------------------------
// Bitmaps

HBITMAP CRenderKit::CreateArgb32Dib(HDC dc, int width, int height, BYTE** bits) {
  if (bits) *bits = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  // A positive height makes the DIB bottom-up, unlike the top-down DIBs of image loading.
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  bi.bmiHeader.biSizeImage = static_cast<DWORD>(width) * height * 4;
  void* pixels = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &pixels, nullptr, 0);
  // A bitmap without pixel memory is discarded, so callers see a null handle or valid bits, never
  // a handle with null bits.
  if (bitmap != nullptr && pixels == nullptr) {
    ::DeleteObject(bitmap);
    return nullptr;
  }
  if (bits) *bits = static_cast<BYTE*>(pixels);
  return bitmap;
}

HBITMAP CRenderKit::RenderToBitmap(CPaintManagerUI* manager, const RECT& rc, CControlUI* control,
                                   DWORD overlay) {
  if (manager == nullptr || rc.right <= 0 || rc.bottom <= 0) return nullptr;
  if (control == nullptr) control = manager->GetRootControl();
  HDC windowDc = manager->GetHdc();
  UniqueMemoryDC paintDc(::CreateCompatibleDC(windowDc));
  // The canvas spans from the origin to rc.right by rc.bottom, so rc is in canvas coordinates; a
  // null window DC falls back to the memory DC for the format.
  UniqueBitmap canvas(::CreateCompatibleBitmap(windowDc ? windowDc : paintDc.get(), rc.right,
                                               rc.bottom));
  if (!paintDc || !canvas) return nullptr;
  SelectObjectGuard selectCanvas(paintDc.get(), canvas.get());
  // The control paints the whole canvas; only rc is copied out below.
  if (control != nullptr) control->Paint(paintDc.get(), rc, nullptr);

  BYTE* bits = nullptr;
  UniqueBitmap dib(CreateArgb32Dib(windowDc, Width(rc), Height(rc), &bits));
  UniqueMemoryDC copyDc(::CreateCompatibleDC(windowDc));
  if (!dib || !copyDc) return nullptr;
  {
    SelectObjectGuard selectDib(copyDc.get(), dib.get());
    ::BitBlt(copyDc.get(), 0, 0, Width(rc), Height(rc), paintDc.get(), rc.left, rc.top, SRCCOPY);
    // The overlay colour is painted over the copied pixels when its alpha is non-zero.
    if (Alpha(overlay) > 0) FillColor(copyDc.get(), RECT{0, 0, Width(rc), Height(rc)}, overlay);
  }
  ::GdiFlush();
  // The caller owns the returned bitmap; GdiFlush above makes sure all drawing into it has
  // completed.
  return dib.release();
}

// ---------------------------------------------------------------------------------------------
// GDI+ images

void CRenderKit::DrawImageGdiplus(HDC dc, Gdiplus::Image* image, const RECT& rc, bool disabled) {
  if (dc == nullptr || image == nullptr) return;
  EnsureGdiplus();
  Gdiplus::Graphics graphics(dc);
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
  graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
  const Gdiplus::Rect target(rc.left, rc.top, Width(rc), Height(rc));
  if (!disabled) {
    graphics.DrawImage(image, target);
    return;
  }
  // The disabled look scales alpha to 0.4 and applies gamma 1.5, drawing from the image's full
  // pixel rectangle.
  Gdiplus::ImageAttributes attributes;
  attributes.SetGamma(1.5f);
  Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0},
                                  {0, 1, 0, 0, 0},
                                  {0, 0, 1, 0, 0},
                                  {0, 0, 0, 0.4f, 0},
                                  {0, 0, 0, 0, 1}}};
  attributes.SetColorMatrix(&matrix);
  graphics.DrawImage(image, target, 0, 0, static_cast<INT>(image->GetWidth()),
                     static_cast<INT>(image->GetHeight()), Gdiplus::UnitPixel, &attributes);
}

}  // namespace SkinUI
