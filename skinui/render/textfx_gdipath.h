// GDI string paths for the outline-text strategies: a string laid out by GDI (from a LOGFONTW) is
// recorded in a GDI path bracket on the device context of a GDI+ graphics, read back and replayed
// into a new GDI+ path, so that the strategies can stroke and fill it like any GDI+ path.
//
// Stateless functions. The caller owns the returned path in every case in which one was created,
// also when the builder answers false. UI thread (the graphics' thread).
#pragma once

#include <windows.h>
#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves out PROPID
#include <gdiplus.h>

#include <memory>

namespace SkinUI {
namespace TextFx {

// The string at (x, y), drawn with TextOutW. False when the font cannot be made, the text gives
// no path points or the point arrays cannot be allocated.
bool OutlineTextGdiStringPath(Gdiplus::Graphics* graphics, std::unique_ptr<Gdiplus::GraphicsPath>* path,
                              const wchar_t* text, const LOGFONTW& logFont, int x, int y);

// The string in the rectangle, drawn with DrawTextW and DT_CENTER only (centred horizontally,
// top-aligned, broken only at the text's own line breaks).
bool OutlineTextGdiStringPathRect(Gdiplus::Graphics* graphics,
                                  std::unique_ptr<Gdiplus::GraphicsPath>* path, const wchar_t* text,
                                  const LOGFONTW& logFont, int x, int y, int width, int height);

// Replays GDI path data (GetPath's points and PT_ types) into a GDI+ path: figures opened by
// PT_MOVETO, closed by PT_CLOSEFIGURE, and a figure left open is closed by a line back to its start.
void AppendGdiPathData(Gdiplus::GraphicsPath* path, const POINT* points, const BYTE* types, int count);

}  // namespace TextFx
}  // namespace SkinUI
