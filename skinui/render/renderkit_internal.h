// Pieces of the render engine that tests reach directly: the resolved msimg32 entry points (the
// platform may lack them, and the fallbacks must then draw the same) and the stepped gradient used
// without GradientFill. UI thread only.
#pragma once

#include <windows.h>

namespace SkinUI {
namespace renderinternal {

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

}  // namespace renderinternal
}  // namespace SkinUI
