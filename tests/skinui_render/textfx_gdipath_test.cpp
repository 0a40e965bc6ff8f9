/*
 * Tests how GDI path data becomes a Gdiplus::GraphicsPath through AppendGdiPathData. It also tests
 * the string-path helpers that outline text for a LOGFONTW, either at a point or laid out in a
 * rectangle. Inspect reads back the replayed points and types, counting figure starts and close
 * flags, and the contour tests compare those counts. The string tests check the glyph bounds and
 * that the Graphics stays usable afterwards.
 */
#include "textfx_gdipath.h"

#include <gtest/gtest.h>

#include <vector>

#include "textfx_testutil.h"

using namespace SkinUI::TextFx;
using textfx_test::Canvas;

namespace {

// Holds the number of figure starts, the number of points flagged as closing a figure, the last
// point, and the start point of the last figure.
struct Figures {
  int figures = 0;
  int closed = 0;
  Gdiplus::PointF last{};
  Gdiplus::PointF firstOfLast{};
};

Figures Inspect(Gdiplus::GraphicsPath& path) {
  Figures result;
  const INT count = path.GetPointCount();
  // An empty path leaves the counts at zero and the points at (0,0).
  if (count <= 0) return result;
  std::vector<Gdiplus::PointF> points(count);
  std::vector<BYTE> types(count);
  path.GetPathPoints(points.data(), count);
  path.GetPathTypes(types.data(), count);
  for (INT i = 0; i < count; ++i) {
    // The low bits give the point type. Each start point begins a figure and becomes firstOfLast.
    if ((types[i] & Gdiplus::PathPointTypePathTypeMask) == Gdiplus::PathPointTypeStart) {
      ++result.figures;
      result.firstOfLast = points[i];
    }
    // The close flag is a separate bit on a figure's last point, so it is tested apart from the
    // type.
    if (types[i] & Gdiplus::PathPointTypeCloseSubpath) ++result.closed;
  }
  result.last = points[count - 1];
  return result;
}

TEST(GdiPathReplay, ClosesEachContourOnceAndLeftOpenOnesByALine) {
  textfx_test::EnsureGdiplus();
  struct Case {
    const char* name;
    std::vector<POINT> points;
    std::vector<BYTE> types;
    int figures;
    int closed;
  };
  // An open triangle alone gets no close flag, but "open then closed" expects two flagged figures.
  // A Bezier with fewer than three control points leaves an unflagged figure, and the 0x40 point
  // is dropped without starting a figure.
  const std::vector<Case> cases = {
      {"closed by GDI", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {PT_MOVETO, PT_LINETO, PT_LINETO, PT_LINETO | PT_CLOSEFIGURE}, 1, 1},
      {"left open", {{0, 0}, {10, 0}, {10, 10}}, {PT_MOVETO, PT_LINETO, PT_LINETO}, 1, 0},
      {"open then closed", {{0, 0}, {10, 0}, {20, 20}, {30, 20}, {30, 30}},
       {PT_MOVETO, PT_LINETO, PT_MOVETO, PT_LINETO, PT_LINETO | PT_CLOSEFIGURE}, 2, 2},
      {"bezier closed on its last point", {{0, 0}, {5, 10}, {10, 10}, {10, 0}},
       {PT_MOVETO, PT_BEZIERTO, PT_BEZIERTO, PT_BEZIERTO | PT_CLOSEFIGURE}, 1, 1},
      {"bezier cut short", {{0, 0}, {5, 10}}, {PT_MOVETO, PT_BEZIERTO}, 1, 0},
      {"unknown types skipped", {{0, 0}, {1, 1}, {10, 0}, {10, 10}},
       {PT_MOVETO, 0x40, PT_LINETO, PT_LINETO | PT_CLOSEFIGURE}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gdiplus::GraphicsPath path(Gdiplus::FillModeWinding);
    AppendGdiPathData(&path, c.points.data(), c.types.data(), static_cast<int>(c.points.size()));
    const Figures f = Inspect(path);
    EXPECT_EQ(f.figures, c.figures);
    EXPECT_EQ(f.closed, c.closed);
  }
}

TEST(GdiPathReplay, OpenContourEndsBackAtItsStart) {
  textfx_test::EnsureGdiplus();
  // The replayed open triangle must end at its start (2,3). This is a line back to the start,
  // since the table expects no close flag for this shape.
  const POINT points[] = {{2, 3}, {10, 3}, {10, 10}};
  const BYTE types[] = {PT_MOVETO, PT_LINETO, PT_LINETO};
  Gdiplus::GraphicsPath path(Gdiplus::FillModeWinding);
  AppendGdiPathData(&path, points, types, 3);
  const Figures f = Inspect(path);
  EXPECT_FLOAT_EQ(f.last.X, 2.0f);
  EXPECT_FLOAT_EQ(f.last.Y, 3.0f);
}

TEST(GdiStringPath, EmptyTextGivesFalseButStillHandsOverThePath) {
  Canvas canvas(64, 64);
  auto graphics = canvas.Graphics();
  const LOGFONTW font = textfx_test::SampleLogFont(30);
  std::unique_ptr<Gdiplus::GraphicsPath> path;
  // Empty text returns false, yet the path must still be set and hold no points. The rectangle
  // variant must set it too.
  EXPECT_FALSE(OutlineTextGdiStringPath(graphics.get(), &path, L"", font, 0, 0));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->GetPointCount(), 0);
  path.reset();
  EXPECT_FALSE(OutlineTextGdiStringPathRect(graphics.get(), &path, L"", font, 0, 0, 50, 50));
  EXPECT_NE(path, nullptr);
}

TEST(GdiStringPath, GlyphOutlineLiesAtThePointAndCentredInTheRectangle) {
  Canvas canvas(300, 100);
  auto graphics = canvas.Graphics();
  const LOGFONTW font = textfx_test::SampleLogFont(40);

  std::unique_ptr<Gdiplus::GraphicsPath> atPoint;
  // For "H" at (20,10) the bounds must start within 10 pixels right of x=20, lie between y=10 and
  // y=55, and be wider than 15.
  ASSERT_TRUE(OutlineTextGdiStringPath(graphics.get(), &atPoint, L"H", font, 20, 10));
  Gdiplus::RectF bounds;
  atPoint->GetBounds(&bounds);
  EXPECT_GE(bounds.X, 20.0f);
  EXPECT_LT(bounds.X, 30.0f);
  EXPECT_GE(bounds.Y, 10.0f);
  EXPECT_LT(bounds.GetBottom(), 55.0f);
  EXPECT_GT(bounds.Width, 15.0f);

  std::unique_ptr<Gdiplus::GraphicsPath> inRect;
  // The rectangle spans x 0..300, so the glyph's centre must sit within 4 of x=150.
  ASSERT_TRUE(OutlineTextGdiStringPathRect(graphics.get(), &inRect, L"H", font, 0, 5, 300, 60));
  inRect->GetBounds(&bounds);
  const float centre = bounds.X + bounds.Width / 2;
  EXPECT_NEAR(centre, 150.0f, 4.0f);
  EXPECT_LT(bounds.Y, 30.0f);  // top-aligned, not centred vertically

  // The graphics got its DC back: drawing through it still works.
  Gdiplus::SolidBrush red{Gdiplus::Color(0xFFFF0000)};
  // An Ok result from FillRectangle shows the Graphics still works after both helpers.
  EXPECT_EQ(graphics->FillRectangle(&red, 0, 0, 4, 4), Gdiplus::Ok);
}

}  // namespace
