// The render engine: the stateless drawing operations that controls call from their paint slots
// with the window's device context. Colours are 0xAARRGGBB; GDI pens and brushes get the colour
// without its alpha, GDI+ brushes take it unchanged. Images are loaded into ImageInfo records that
// the caller owns (in practice the paint manager's image table) and releases with FreeImage;
// bitmaps handed to the drawing operations stay the caller's.
//
// RegisterRenderEngine plugs these operations into the framework core (which cannot link this
// library); the program's start-up calls it once before the first window opens. Clipping uses the
// core's CRenderClip (gdidraw.h).
//
// UI thread only (the DC's thread); the one-time look-ups of msimg32 entry points and the GDI+
// start-up are thread-safe static initialisations.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "gdidraw.h"
#include "paintmanager.h"
#include "uirect.h"
#include "uistring.h"

namespace Gdiplus {
class GraphicsPath;
class Image;
}  // namespace Gdiplus

namespace SkinUI {

class CControlUI;
struct DrawInfo;

// One run of styled text: input text, font id and colour; the layout fills the placed rectangle
// and the line index.
struct TextRun {
  CUIString text;
  int fontId = -1;
  DWORD color = 0;  // ARGB
  CUIRect rect;
  int line = 0;
};

// Hands the render engine to the framework core (image table and image drawing). Idempotent.
void RegisterRenderEngine();

class CRenderKit {
 public:
  // --- colours, fills, lines -----------------------------------------------------------------
  // Solid fill through GDI+; rounded (anti-aliased) when a radius is not 0. Alpha 0 draws nothing.
  static void FillColor(HDC dc, const RECT& rc, DWORD argb, int radiusX = 0, int radiusY = 0);
  // Appends a rounded-rectangle outline inset by one pixel, with arc boxes of 2 x radius.
  static void AddRoundRectPath(const RECT& rc, SIZE radius, Gdiplus::GraphicsPath& path);
  // Linear gradient, top to bottom when vertical, else left to right, at the average alpha of
  // the two colours. `steps` only matters where GradientFill is missing (stepped bands).
  static void DrawGradient(HDC dc, const RECT& rc, DWORD first, DWORD second, bool vertical,
                           int steps);
  // A software AlphaBlend: 1 on success, 0 when its DC or bitmaps cannot be made.
  static BOOL WINAPI AlphaBlendFallback(HDC dest, int dx, int dy, int dw, int dh, HDC src, int sx, int sy,
                                 int sw, int sh, BLENDFUNCTION blend);
  // From (left, top) to (right, bottom).
  static void DrawLine(HDC dc, const RECT& line, int width, DWORD argb, int penStyle = PS_SOLID);
  // Outline inside the rectangle.
  static void DrawRect(HDC dc, const RECT& rc, int width, DWORD argb, int penStyle = PS_SOLID);
  static void DrawRoundRect(HDC dc, const RECT& rc, int width, int cornerCx, int cornerCy,
                            DWORD argb, int penStyle = PS_SOLID);
  // A colour whose red, green and blue are all 0 becomes blue 1 (alpha kept): pure black is the
  // transparent key of some surfaces.
  static void NudgeBlack(DWORD& argb);

  // --- HSL (hue 0..360 degrees, saturation and lightness 0..1) -------------------------------
  // Shift parameters: hue 0..360 with 180 = none, saturation and lightness in percent.
  static DWORD AdjustColorHsl(DWORD argb, short h, short s, short l);
  // Recomputes the bitmap's pixels from the kept copy; with `use` false or the neutral shift the
  // kept copy is restored.
  static void AdjustImageHsl(bool use, ImageInfo* image, short h, short s, short l);
  static void RgbToHsl(DWORD argb, float* h, float* s, float* l);
  static void HslToRgb(DWORD* argb, float h, float s, float l);

  // --- bitmaps ---------------------------------------------------------------------------------
  // A 32-bit bottom-up DIB section; null (and null bits) on failure. The caller owns it.
  static HBITMAP CreateArgb32Dib(HDC dc, int width, int height, BYTE** bits);
  // The painting of `control` (null: the root) inside `rc`, optionally tinted; a new 32-bit
  // bitmap owned by the caller, or null.
  static HBITMAP RenderToBitmap(CPaintManagerUI* manager, const RECT& rc, CControlUI* control,
                                DWORD overlay);

  // --- image loading ---------------------------------------------------------------------------
  // `name` is a file name (skin zip, resource folder, then the bare path) when `resType` is
  // empty, else a decimal resource id read from `module` (null: the framework's resource
  // instance). A name holding ".svg" is an SVG; "@150" before its first '.' renders it at 1.5x.
  static ImageInfo* LoadImageData(std::wstring_view name, std::wstring_view resType, DWORD mask,
                                  HINSTANCE module);
  static ImageInfo* LoadSkinImage(UINT id, std::wstring_view resType, DWORD mask,
                                  HINSTANCE module);
  // Releases the bitmap and the kept pixel copy; with `destroy` also the record.
  static void FreeImage(ImageInfo* image, bool destroy);
  // Whether the skin zip in use holds a non-empty item of that name; false without a zip.
  static bool ImageExists(std::wstring_view name);
  // A GDI+ image of the named image's bytes (`plain` false: `text` is an image-attribute string
  // whose file name is used), owned by the caller (delete it), or null.
  static Gdiplus::Image* LoadImageStream(std::wstring_view text, bool plain);

  // --- image drawing ---------------------------------------------------------------------------
  static bool DrawImageString(HDC dc, CPaintManagerUI* manager, const RECT& item,
                              const RECT& paint, std::wstring_view image,
                              std::wstring_view modify, bool hsl = false);
  static bool DrawImageByDrawInfo(HDC dc, CPaintManagerUI* manager, const RECT& item,
                                  const RECT& paint, const DrawInfo* info, bool hsl = false);
  static bool DrawImageFile(HDC dc, CPaintManagerUI* manager, const RECT& item, const RECT& paint,
                            std::wstring_view name, std::wstring_view resType, const RECT& dest,
                            const RECT& source, const RECT& corners, DWORD mask, BYTE fade,
                            bool hole, bool xTiled, bool yTiled, bool hsl = false);
  // Draws part `source` of `bitmap` into `dest` (only where it meets `paint`) as a nine-grid with
  // fixed `corners`, stretched or tiled in the middle; blended when `alpha` or fade < 255.
  static void DrawImageCore(HDC dc, HBITMAP bitmap, const RECT& dest, const RECT& paint,
                            const RECT& source, const RECT& corners, bool alpha, BYTE fade,
                            bool hole, bool xTiled, bool yTiled);
  // The whole image into `rc`; `disabled` draws it faded (alpha x 0.4, gamma 1.5).
  static void DrawImageGdiplus(HDC dc, Gdiplus::Image* image, const RECT& rc, bool disabled);

  // --- plain text (rendertext.h for the style bits) -----------------------------------------
  // Draws `text` in `rc` with font `fontId` of the window; with DT_CALCRECT sets rc's right and
  // bottom to the text size instead. `control` (may be null) keeps an "Edit" measuring on GDI.
  // `exactRounding` rounds GDI+ measurements to the nearest pixel instead of adding one.
  static void DrawPlainText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                            DWORD argb, int fontId, UINT style, CControlUI* control = nullptr,
                            bool exactRounding = false);
  // A background fill (alpha 0: none) and the text on it.
  static void FillAndDrawText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                              DWORD textArgb, int fontId, UINT style, DWORD backgroundArgb);
  // The GDI+ variant used for text shadows: ClearType hint, no trailing-space measuring.
  static void DrawTextGdiplus(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                              DWORD argb, int fontId, UINT style);
  // Outlined text of "outlinetext" windows: the text opaque in its colour inside a soft dark glow
  // of three pixels, drawn through the outline text engine.
  static void DrawTextOutlined(HDC dc, CPaintManagerUI* manager, const RECT& rc,
                               std::wstring_view text, DWORD argb, int fontId, UINT style);
  // Tagged text (<b>, <i>, <u>, <c #RRGGBB>, <f id>, <a link>, <i image>, <n>, <p>, <r>, <s>,
  // <x n>, and the same with braces) laid out line by line; with DT_CALCRECT only measured (rc's
  // right and bottom). `links`/`linkTexts` have room for *linkCount entries; on return
  // *linkCount is the number of link rectangles filled. Null arrays are fine with a count of 0.
  static void DrawHtmlText(HDC dc, CPaintManagerUI* manager, RECT& rc, std::wstring_view text,
                           DWORD argb, RECT* links, CUIString* linkTexts, int* linkCount,
                           int fontId, UINT style);
  // Runs of differently styled text flowing through `rc` line by line (a run that reaches the
  // right edge continues on the next line); DT_CENTER / DT_RIGHT align each line. `maxLines` -1:
  // no limit; text left over ends the last line in "...". With DT_CALCRECT nothing is drawn:
  // `placed` (may be null) receives the placed runs and rc the extent of the text.
  static void DrawTextRuns(HDC dc, CPaintManagerUI* manager, RECT& rc, UINT style,
                           const std::vector<TextRun>& runs, int maxLines,
                           std::vector<TextRun>* placed);
  // GetTextExtentPoint32W of the text in the font; (0, 0) for empty text or no manager.
  static SIZE MeasureText(HDC dc, CPaintManagerUI* manager, std::wstring_view text, int fontId);

  // Where an image's destination lies inside the control rectangle `item` (see the skin's
  // "dest" attribute: all 0 = the whole item, negative right/bottom count from the far edge).
  static RECT ResolveDestination(const RECT& item, const RECT& dest);
};

}  // namespace SkinUI
