/*
 * Turns a string into a GDI+ path by letting GDI lay it out. The builder borrows the HDC of a GDI+
 * graphics and selects a font made from the LOGFONTW. It records TextOutW or DrawTextW inside a
 * BeginPath/EndPath bracket, reads the points and types back with GetPath and replays them into a
 * new winding-fill GraphicsPath. A guard object restores the borrowed DC, its font and its
 * background mode on every return, so the graphics can be drawn on again once the builder answers.
 */
#include "textfx_gdipath.h"

#include <cwchar>
#include <new>

#include "uniquehandle.h"

namespace SkinUI {
namespace TextFx {
namespace {

// Everything a builder changes on the graphics' device context, undone in reverse order on every
// return: the selected font (deselected before it is deleted), the background mode, the DC itself.
class BorrowedGraphicsDC {
 public:
  // GetHDC hands the DC out until ReleaseHDC in the destructor. SetBkMode answers 0 on failure,
  // and then the destructor leaves the mode as it is.
  explicit BorrowedGraphicsDC(Gdiplus::Graphics* graphics) : graphics_(graphics), dc_(graphics->GetHDC()) {
    if (dc_) oldBkMode_ = ::SetBkMode(dc_, TRANSPARENT);
  }
  ~BorrowedGraphicsDC() {
    if (!dc_) return;
    if (oldFont_) ::SelectObject(dc_, oldFont_);
    font_.reset();
    if (oldBkMode_) ::SetBkMode(dc_, oldBkMode_);
    graphics_->ReleaseHDC(dc_);
  }
  BorrowedGraphicsDC(const BorrowedGraphicsDC&) = delete;
  BorrowedGraphicsDC& operator=(const BorrowedGraphicsDC&) = delete;

  HDC get() const { return dc_; }
  // font_ owns the new font, and it stays selected until the destructor puts the displaced object
  // back.
  bool SelectFont(const LOGFONTW& logFont) {
    HFONT font = ::CreateFontIndirectW(&logFont);
    if (!font) return false;
    font_.reset(font);
    oldFont_ = ::SelectObject(dc_, font);
    return true;
  }

 private:
  Gdiplus::Graphics* graphics_;  // not owned
  HDC dc_;
  int oldBkMode_ = 0;
  UniqueFont font_;
  HGDIOBJ oldFont_ = nullptr;
};

template <typename DrawText>
bool BuildPath(Gdiplus::Graphics* graphics, std::unique_ptr<Gdiplus::GraphicsPath>* path,
               const LOGFONTW& logFont, DrawText drawText) {
  if (!graphics || !path) return false;
  BorrowedGraphicsDC dc(graphics);
  // The path is created before any check that can fail, so the caller holds an empty path even
  // when the builder answers false.
  path->reset(new Gdiplus::GraphicsPath(Gdiplus::FillModeWinding));
  if (!*path || !dc.get()) return false;
  if (!dc.SelectFont(logFont)) return false;

  ::BeginPath(dc.get());
  drawText(dc.get());
  ::EndPath(dc.get());

  // This first call passes no buffers and only counts the recorded points. The check also rejects
  // GetPath's -1 failure answer.
  const int count = ::GetPath(dc.get(), nullptr, nullptr, 0);
  if (count <= 0) return false;
  std::unique_ptr<POINT[]> points(new (std::nothrow) POINT[count]);
  std::unique_ptr<BYTE[]> types(new (std::nothrow) BYTE[count]);
  if (!points || !types) return false;
  // A failed second read leaves the path empty but still answers true.
  if (::GetPath(dc.get(), points.get(), types.get(), count) != -1)
    AppendGdiPathData(path->get(), points.get(), types.get(), count);
  return true;
}

}  // namespace

bool OutlineTextGdiStringPath(Gdiplus::Graphics* graphics, std::unique_ptr<Gdiplus::GraphicsPath>* path,
                              const wchar_t* text, const LOGFONTW& logFont, int x, int y) {
  const wchar_t* safeText = text ? text : L"";
  return BuildPath(graphics, path, logFont, [&](HDC dc) {
    ::TextOutW(dc, x, y, safeText, static_cast<int>(std::wcslen(safeText)));
  });
}

bool OutlineTextGdiStringPathRect(Gdiplus::Graphics* graphics,
                                  std::unique_ptr<Gdiplus::GraphicsPath>* path, const wchar_t* text,
                                  const LOGFONTW& logFont, int x, int y, int width, int height) {
  const wchar_t* safeText = text ? text : L"";
  return BuildPath(graphics, path, logFont, [&](HDC dc) {
    RECT rc{x, y, x + width, y + height};
    ::DrawTextW(dc, safeText, static_cast<int>(std::wcslen(safeText)), &rc, DT_CENTER);
  });
}

// current is the pen position each segment starts from. closeFigure ends the figure in GDI+ and
// moves the pen back to the figure's start, so a later segment continues from there.
void AppendGdiPathData(Gdiplus::GraphicsPath* path, const POINT* points, const BYTE* types, int count) {
  if (!path || !points || !types) return;
  bool figureOpen = false;
  POINT current{0, 0};
  POINT figureStart{0, 0};
  auto closeFigure = [&] {
    if (figureOpen) {
      path->CloseFigure();
      current = figureStart;
    }
    figureOpen = false;
  };
  for (int i = 0; i < count; ++i) {
    const BYTE type = types[i];
    switch (type) {
      case PT_MOVETO:
        // An open figure is closed on the next PT_MOVETO only with CloseFigure, with no explicit
        // line back to its start.
        if (figureOpen && i > 0) path->CloseFigure();
        current = figureStart = points[i];
        figureOpen = true;
        break;
      case PT_LINETO:
      case PT_LINETO | PT_CLOSEFIGURE:
        path->AddLine(static_cast<INT>(current.x), static_cast<INT>(current.y),
                      static_cast<INT>(points[i].x), static_cast<INT>(points[i].y));
        current = points[i];
        // For example, MOVETO (0,0), LINETO (10,0) and LINETO|CLOSEFIGURE (10,10) add the lines
        // (0,0)-(10,0) and (10,0)-(10,10). The figure is then closed and the pen goes back to
        // (0,0), so no final line is added after the loop.
        if (type & PT_CLOSEFIGURE) closeFigure();
        break;
      case PT_BEZIERTO:
      case PT_BEZIERTO | PT_CLOSEFIGURE:
        // A Bezier needs this point and the next two; a truncated record ends the walk.
        if (i + 2 >= count) {
          // Setting i to count ends the loop once this break leaves the switch, which drops the
          // incomplete curve.
          i = count;
          break;
        }
        path->AddBezier(static_cast<INT>(current.x), static_cast<INT>(current.y),
                        static_cast<INT>(points[i].x), static_cast<INT>(points[i].y),
                        static_cast<INT>(points[i + 1].x), static_cast<INT>(points[i + 1].y),
                        static_cast<INT>(points[i + 2].x), static_cast<INT>(points[i + 2].y));
        current = points[i + 2];
        i += 2;
        // After the skip, types[i] belongs to the curve's end point, and its PT_CLOSEFIGURE flag
        // closes the figure too.
        if ((type & PT_CLOSEFIGURE) || (types[i] & PT_CLOSEFIGURE)) closeFigure();
        break;
      default:
        break;
    }
  }
  // A last figure without a close flag gets a line back to its start but no CloseFigure, so it
  // stays an open figure in the GDI+ path.
  if (figureOpen && count > 1)
    path->AddLine(static_cast<INT>(current.x), static_cast<INT>(current.y),
                  static_cast<INT>(figureStart.x), static_cast<INT>(figureStart.y));
}

}  // namespace TextFx
}  // namespace SkinUI
