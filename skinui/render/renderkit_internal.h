// Pieces of the render engine that tests and the controls reach directly: the resolved msimg32
// entry points (the platform may lack them, and the fallbacks must then draw the same), the stepped
// gradient used without GradientFill and the GDI+ string format of the text renderers. UI thread
// only.
#pragma once

#include <windows.h>

#include <memory>

namespace Gdiplus {
class StringFormat;
}  // namespace Gdiplus

namespace SkinUI {
namespace renderinternal {

// The GDI colour of a 0xAARRGGBB colour (its alpha byte dropped).
inline COLORREF ToColorRef(DWORD argb) {
  return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}
inline int Width(const RECT& rc) { return rc.right - rc.left; }
inline int Height(const RECT& rc) { return rc.bottom - rc.top; }

using AlphaBlendFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);
using GradientFillFn = BOOL(WINAPI*)(HDC, PTRIVERTEX, ULONG, PVOID, ULONG, ULONG);

struct Msimg32 {
  AlphaBlendFn alphaBlend = nullptr;      // never null: the fallback when msimg32 lacks it
  GradientFillFn gradientFill = nullptr;  // null when msimg32 lacks it
};
// Starts GDI+ once for the process (never shut down: GDI+ objects may live in static caches).
void EnsureGdiplus();

// Looked up once per process in the already loaded msimg32.dll (not loaded here).
const Msimg32& GetMsimg32();

// 2^shift bands from `first` (top or left) to `second` (bottom or right); shift grows with
// `steps` (1 below 4 steps ... 6 from 64 on). Alpha bytes are ignored.
void FillGradientBands(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical, int steps);

// The GDI+ text variants differ in the rendering hint and the single-line format flags.
struct GdiplusTextMode {
  int hint;             // TextRenderingHint
  INT singleLineFlags;  // with DT_SINGLELINE
  INT multiLineFlags;   // without
};
// A typographic string format for DrawText flags: end-ellipsis trimming, no clipping, the mode's
// wrapping flags, and the horizontal and vertical alignment. Null when GDI+ cannot make one.
std::unique_ptr<Gdiplus::StringFormat> MakeFormat(UINT style, const GdiplusTextMode& mode);

}  // namespace renderinternal
}  // namespace SkinUI
