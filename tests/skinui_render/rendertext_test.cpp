/*
 * Tests the text rules (middle ellipsis and character references) and CRenderKit's plain-text
 * drawing. DrawPlainText, FillAndDrawText and MeasureText are run under GDI, GDI+ and the outline
 * text engine. Each test makes its own CPaintManagerUI and a fresh white Canvas, so no setting or
 * drawing carries over between tests. Results are judged by CountNear, which counts pixels within
 * a per-channel tolerance of a colour inside a rectangle. The counts show both where ink landed
 * and where it must not.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "renderkit.h"
#include "rendertestutil.h"
#include "rendertext.h"

using namespace SkinUI;
using rendertest::Canvas;

namespace {

TEST(TextRules, MiddleEllipsisKeepsStartAndEnd) {
  const std::wstring path = L"C:\\Program Files\\Varnholt\\bin\\tool.exe";
  // A fake font of 7 pixels per character in a 140-pixel box: at most 20 characters fit.
  auto fits = [](std::wstring_view s) { return s.size() * 7 <= 140; };
  // Only the bounds of the result are checked: at most 20 characters, the first six and last four
  // characters kept, and "..." somewhere between.
  const std::wstring shown = rendertext::ShortenMiddle(path, fits);
  EXPECT_LE(shown.size(), 20u);
  EXPECT_EQ(shown.substr(0, 6), L"C:\\Pro");
  EXPECT_EQ(shown.substr(shown.size() - 4), L".exe");
  EXPECT_NE(shown.find(L"..."), std::wstring::npos);
  // Nothing fits: the full text.
  EXPECT_EQ(rendertext::ShortenMiddle(L"abcdef", [](std::wstring_view) { return false; }),
            L"abcdef");
  // Empty input stays empty.
  EXPECT_EQ(rendertext::ShortenMiddle(L"", fits), L"");
}

TEST(TextRules, CharacterReference) {
  // The cases cover a reference ended by ';', by the end of the text or by a space, and one after
  // other text. They also cover lower-case hex digits, text with no reference, and "&#x;" with no
  // digits, which both give 0.
  struct Case {
    const wchar_t* text;
    wchar_t code;
  } cases[] = {{L"&#xE60A;", 0xE60A}, {L"abc&#xE60A", 0xE60A}, {L"&#x41 ", L'A'},
               {L"&#x4a;", 0x4A},     {L"plain", 0},           {L"&#x;", 0}};
  // The case's text is streamed into the failure message so the failing input is named.
  for (const Case& c : cases) EXPECT_EQ(rendertext::CharacterReference(c.text), c.code) << c.text;
}

// Counts pixels near `rgb` inside `rc`.
int CountNear(const Canvas& canvas, RECT rc, DWORD rgb, int tolerance = 60) {
  // Scans the half-open rectangle, calling Pixel for each point, which flushes GDI every time. The
  // default tolerance of 60 also counts antialiased edge pixels.
  int count = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x)
      if (rendertest::Near(canvas.Pixel(x, y), rgb, tolerance)) ++count;
  return count;
}

TEST(PlainText, GdiAndGdiplusDrawInTheColourInsideTheRectangle) {
  // Both text back ends must pass the same checks, and SCOPED_TRACE names the one that failed.
  for (bool gdiplus : {false, true}) {
    SCOPED_TRACE(gdiplus ? "GDI+" : "GDI");
    CPaintManagerUI manager;
    manager.SetUseGdiplusText(gdiplus);
    Canvas canvas(200, 40);
    RECT rc{10, 5, 190, 35};
    CRenderKit::DrawPlainText(canvas.dc(), &manager, rc, L"Install Varnholt", 0xFFD00000, -1,
                              DT_SINGLELINE | DT_VCENTER);
    // More than 10 reddish pixels must lie inside the box, and none in the strips above y=5 or
    // left of x=10.
    EXPECT_GT(CountNear(canvas, RECT{10, 5, 190, 35}, 0xD00000), 10);
    EXPECT_EQ(CountNear(canvas, RECT{0, 0, 200, 5}, 0xD00000), 0) << "nothing above the box";
    EXPECT_EQ(CountNear(canvas, RECT{0, 0, 10, 40}, 0xD00000), 0) << "nothing left of the box";
  }
}

TEST(PlainText, CalcRectMeasuresWithoutDrawing) {
  for (bool gdiplus : {false, true}) {
    SCOPED_TRACE(gdiplus ? "GDI+" : "GDI");
    CPaintManagerUI manager;
    manager.SetUseGdiplusText(gdiplus);
    Canvas canvas(300, 40);
    // Large rectangles leave room for DT_CALCRECT to pull right and bottom in to the measured
    // extent.
    RECT shortText{0, 0, 1000, 1000};
    RECT longText{0, 0, 1000, 1000};
    CRenderKit::DrawPlainText(canvas.dc(), &manager, shortText, L"Setup", 0xFF000000, -1,
                              DT_SINGLELINE | DT_CALCRECT);
    CRenderKit::DrawPlainText(canvas.dc(), &manager, longText, L"Setup Setup Setup", 0xFF000000,
                              -1, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_GT(shortText.right, 10);
    EXPECT_LT(shortText.right, 200);
    // Three words with two spaces must measure more than twice one word's width.
    EXPECT_GT(longText.right, 2 * shortText.right);
    EXPECT_GT(shortText.bottom, 5);
    EXPECT_LT(shortText.bottom, 40);
    // DT_CALCRECT only measures, so no near-black pixel may appear on the white canvas.
    EXPECT_EQ(CountNear(canvas, RECT{0, 0, 300, 40}, 0x000000), 0);
    const SIZE measured = CRenderKit::MeasureText(canvas.dc(), &manager, L"Setup", -1);
    // MeasureText and the DT_CALCRECT width must agree within 4 pixels.
    EXPECT_NEAR(measured.cx, shortText.right, 4);
  }
}

// "outlinetext": the text goes through the outline text engine, which draws it opaque in its
// colour inside a dark glow of three pixels. White text on white shows only through its glow, a
// dark rim that GDI+ text of the same colour does not have, and the rim reaches past the glyphs.
TEST(PlainText, OutlineTextDrawsTheGlowAroundTheText) {
  struct Result {
    int dark = 0;
    RECT ink{};
  };
  // Draws white text on the white canvas and records the pixels whose blue byte falls below 0xF0,
  // together with their horizontal span.
  auto draw = [](bool outline) {
    CPaintManagerUI manager;
    manager.SetUseGdiplusText(!outline);
    manager.SetUseOutlineText(outline);
    Canvas canvas(200, 40);
    RECT rc{10, 5, 190, 35};
    CRenderKit::DrawPlainText(canvas.dc(), &manager, rc, L"Install Varnholt", 0xFFFFFFFF, -1,
                              DT_SINGLELINE | DT_VCENTER);
    Result result;
    // The span starts inverted (left 200, right 0) so that the first dark pixel sets both edges.
    result.ink = RECT{200, 40, 0, 0};
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 200; ++x)
        if ((canvas.Pixel(x, y) & 0xFF) < 0xF0) {
          ++result.dark;
          result.ink.left = std::min<LONG>(result.ink.left, x);
          result.ink.right = std::max<LONG>(result.ink.right, x + 1);
        }
    return result;
  };
  const Result plain = draw(false);
  const Result outlined = draw(true);
  // White GDI+ text leaves no dark pixel. The outline engine must leave more than 50, and the
  // leftmost must be at x>=7, at most 3 pixels left of the box edge at 10.
  EXPECT_EQ(plain.dark, 0);
  ASSERT_GT(outlined.dark, 50);
  EXPECT_GE(outlined.ink.left, 7) << "the glow stays near the rectangle";
  // A text colour with alpha is drawn opaque: the same picture as the opaque colour.
  CPaintManagerUI manager;
  manager.SetUseOutlineText(true);
  Canvas opaque(200, 40), translucent(200, 40);
  RECT a{10, 5, 190, 35}, b{10, 5, 190, 35};
  CRenderKit::DrawPlainText(opaque.dc(), &manager, a, L"Setup", 0xFFD00000, -1, DT_SINGLELINE);
  CRenderKit::DrawPlainText(translucent.dc(), &manager, b, L"Setup", 0x20D00000, -1, DT_SINGLELINE);
  EXPECT_GT(CountNear(opaque, RECT{0, 0, 200, 40}, 0xD00000), 5);
  // Alpha 0x20 and alpha 0xFF must give exactly the same count of red pixels.
  EXPECT_EQ(CountNear(opaque, RECT{0, 0, 200, 40}, 0xD00000),
            CountNear(translucent, RECT{0, 0, 200, 40}, 0xD00000));
  // Measuring never draws.
  Canvas measured(200, 40);
  RECT calc{0, 0, 1000, 1000};
  CRenderKit::DrawPlainText(measured.dc(), &manager, calc, L"Setup", 0xFF000000, -1,
                            DT_SINGLELINE | DT_CALCRECT);
  EXPECT_GT(calc.right, 10);
  // With tolerance 200, any pixel whose channels are all at or below 200 counts, so even faint
  // marks would fail this check.
  EXPECT_EQ(CountNear(measured, RECT{0, 0, 200, 40}, 0x000000, 200), 0);
}

TEST(PlainText, EmptyTextAndBackgroundFill) {
  CPaintManagerUI manager;
  Canvas canvas(60, 20);
  RECT rc{0, 0, 60, 20};
  // The fill is 0xFF00FF00. With empty text the centre stays white, and with "." a point far from
  // the glyph turns green.
  CRenderKit::FillAndDrawText(canvas.dc(), &manager, rc, L"", 0xFF000000, -1, 0, 0xFF00FF00);
  EXPECT_EQ(canvas.Pixel(30, 10), 0xFFFFFFu) << "empty text: no fill either";
  CRenderKit::FillAndDrawText(canvas.dc(), &manager, rc, L".", 0xFF000000, -1, 0, 0xFF00FF00);
  EXPECT_EQ(canvas.Pixel(50, 15), 0x00FF00u);
  EXPECT_EQ(CRenderKit::MeasureText(canvas.dc(), &manager, L"", -1).cx, 0);
  // A null manager measures as zero width.
  EXPECT_EQ(CRenderKit::MeasureText(canvas.dc(), nullptr, L"x", -1).cx, 0);
}

}  // namespace
