// The drawing this core does on its own while the render engine is not part of the program: solid
// colour fills (opaque, translucent and with rounded corners), stepped gradients, lines, rectangle
// outlines and clip guards, all in plain GDI. Colours are 0xAARRGGBB; an alpha byte of 0 draws
// nothing. Images and text are not drawn here: DrawImageString answers false and the controls'
// text steps paint nothing until the render engine supplies them.
//
// Stateless functions; CRenderClip owns the region it saves. UI thread (the DC's thread).
#pragma once

#include <windows.h>

#include <string_view>

#include "uniquehandle.h"

namespace SkinUI {

class CPaintManagerUI;

namespace gdidraw {

// A fill of `rc`; translucent colours are alpha-blended over what is there. With a corner the
// fill is a rounded rectangle.
void FillColor(HDC dc, const RECT& rc, DWORD argb, int cornerCx = 0, int cornerCy = 0);
// `steps` bands from `first` to `second`, top to bottom when vertical, else left to right.
void DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical, int steps);
// From (left, top) to (right, bottom).
void DrawLine(HDC dc, const RECT& line, int width, DWORD argb, int penStyle);
void DrawRect(HDC dc, const RECT& rc, int width, DWORD argb, int penStyle);
void DrawRoundRect(HDC dc, const RECT& rc, int width, int cornerCx, int cornerCy, DWORD argb,
                   int penStyle);
// Image-attribute strings need the render engine; without one nothing is drawn and the answer is
// false.
bool DrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                     std::wstring_view image, std::wstring_view modify, bool hsl = false);
// The colour shifted by the process-wide hue, saturation and lightness; unchanged without the
// render engine.
DWORD AdjustColorHsl(DWORD argb);
// A 32-bit DIB section of width x height with top-down rows (row 0 first in memory), made for
// `dc` (may be null), and its pixels in *bits. On failure the handle is empty and *bits null.
UniqueBitmap CreateTopDownDib32(HDC dc, int width, int height, void** bits);

}  // namespace gdidraw

struct ImageInfo;

// The render engine lives in a library above this one, so it plugs in at run time: its
// registration call hands this table to the core once at start-up, and the core's image table and
// image drawing go through it from then on. Every entry may be null (that step then behaves as
// without an engine). The table is not copied: it must outlive every window. UI thread only.
struct RenderEngineHooks {
  // A new image record owned by the caller, or null. `resType` empty: `name` is a file name.
  ImageInfo* (*loadImage)(std::wstring_view name, std::wstring_view resType, DWORD mask,
                          HINSTANCE module) = nullptr;
  // Releases what loadImage made, and the record itself.
  void (*freeImage)(ImageInfo* image) = nullptr;
  // Rewrites the image's pixels from its kept copy with the process-wide HSL shift.
  void (*adjustImageHsl)(ImageInfo* image, short h, short s, short l) = nullptr;
  // A colour shifted by hue, saturation and lightness (180, 100, 100: unchanged).
  DWORD (*adjustColorHsl)(DWORD argb, short h, short s, short l) = nullptr;
  // `hsl`: the drawing control's "colorhsl" flag; its images are loaded with a kept copy so the
  // process-wide shift applies to them.
  bool (*drawImageString)(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                          std::wstring_view image, std::wstring_view modify, bool hsl) = nullptr;
};

// Null removes the engine again (tests).
void SetRenderEngineHooks(const RenderEngineHooks* hooks);
const RenderEngineHooks* GetRenderEngineHooks();

// Narrows a DC's clip region for the guard's lifetime and restores the region that was in force.
class CRenderClip {
 public:
  CRenderClip() = default;
  ~CRenderClip();
  CRenderClip(const CRenderClip&) = delete;
  CRenderClip& operator=(const CRenderClip&) = delete;

  // The intersection of the current clip with `rc`.
  static void ClipToRect(HDC dc, const RECT& rc, CRenderClip& clip);
  // The same with the rounded rectangle `item` limited to `rc`.
  static void ClipToRoundRect(HDC dc, const RECT& rc, const RECT& item, int cx, int cy,
                              CRenderClip& clip);
  // The region in force before the clip (floating children may paint outside their parent).
  static void SelectOuterClip(HDC dc, CRenderClip& clip);
  // The clip region again.
  static void SelectInnerClip(HDC dc, CRenderClip& clip);

 private:
  void Save(HDC dc);

  HDC dc_ = nullptr;
  bool hadClip_ = false;
  UniqueRegion old_;   // the region before the clip (valid when hadClip_)
  UniqueRegion clip_;  // the region selected by the clip
};

}  // namespace SkinUI
