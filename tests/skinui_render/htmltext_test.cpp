/*
 * Checks the tagged-text renderer CRenderKit::DrawHtmlText: tag forms and escapes, colour, links,
 * wrapping, inline images, centring, malformed markup and link hover colour. Each test either
 * draws into a rendertest Canvas or measures through Measure with DT_CALCRECT. It then compares
 * the result with plain MeasureText widths or with the bounding box of pixels of a given colour
 * found by InkBox. The link arrays travel with a count that goes in as capacity and comes back as
 * the number filled, so count is reset before every draw.
 */
#include <gtest/gtest.h>

#include "renderkit.h"
#include "rendertestutil.h"
#include "skinsources.h"
#include "testutil.h"

using namespace SkinUI;
using rendertest::Canvas;

namespace {

// Under DT_CALCRECT the rectangle is returned as DrawHtmlText leaves it, so right and bottom give
// the laid-out extent from the origin; the default 1000 by 1000 box leaves room for unwrapped
// text.
RECT Measure(CPaintManagerUI& manager, HDC dc, std::wstring_view text, UINT style = 0,
             RECT rc = RECT{0, 0, 1000, 1000}) {
  CRenderKit::DrawHtmlText(dc, &manager, rc, text, 0xFF000000, nullptr, nullptr, nullptr, -1,
                           style | DT_CALCRECT);
  return rc;
}

// The bounding box of the pixels near `rgb`; empty when there are none.
RECT InkBox(const Canvas& canvas, RECT area, DWORD rgb, int tolerance = 90) {
  // The box starts inverted so the first matching pixel sets every side; right and bottom are
  // exclusive, so a single pixel at (3, 4) gives {3, 4, 4, 5}. No match returns all zeros, which
  // callers test through right being 0.
  RECT box{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (rendertest::Near(canvas.Pixel(x, y), rgb, tolerance)) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1);
        box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  if (box.left == LONG_MAX) return RECT{};
  return box;
}

TEST(TaggedText, BoldInAngleAndBraceFormsAndEscapedBrackets) {
  CPaintManagerUI manager;
  Canvas canvas(10, 10);
  // The same words in angle and brace tag forms must lay out identically, and untagged text must
  // match MeasureText exactly.
  const RECT plain = Measure(manager, canvas.dc(), L"Hello world");
  const RECT angle = Measure(manager, canvas.dc(), L"Hello <b>world</b>");
  const RECT brace = Measure(manager, canvas.dc(), L"Hello {b}world{/b}");
  EXPECT_GT(angle.right, plain.right) << "bold is wider";
  EXPECT_EQ(angle.right, brace.right);
  EXPECT_EQ(angle.bottom, brace.bottom);
  EXPECT_EQ(plain.right, CRenderKit::MeasureText(canvas.dc(), &manager, L"Hello world", -1).cx);
  // <{> is a literal brace; {<} a literal angle bracket.
  EXPECT_EQ(Measure(manager, canvas.dc(), L"a<{>b").right,
            CRenderKit::MeasureText(canvas.dc(), &manager, L"a{b", -1).cx);
  EXPECT_EQ(Measure(manager, canvas.dc(), L"a{<}b").right,
            CRenderKit::MeasureText(canvas.dc(), &manager, L"a<b", -1).cx);
  // Raw text keeps its tags as text.
  EXPECT_EQ(Measure(manager, canvas.dc(), L"<r><b>x</r>").right,
            CRenderKit::MeasureText(canvas.dc(), &manager, L"<b>x", -1).cx);
}

TEST(TaggedText, ColourTagThenTheGivenColour) {
  CPaintManagerUI manager;
  manager.SetDefaultFont(L"Tahoma", 20, true, false, false);
  Canvas canvas(300, 40);
  RECT rc{0, 0, 300, 40};
  const std::wstring text = L"<c #FF0000>WWW</c> WWW";
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, text, 0xFF0000FF, nullptr, nullptr, nullptr,
                           -1, DT_SINGLELINE);
  // split is the width of the run in the tag's colour; the rest must take the colour passed in,
  // 0xFF0000FF, found as 0x0000FF in pixels, with two pixels of slack at the boundary.
  const LONG split = CRenderKit::MeasureText(canvas.dc(), &manager, L"WWW", -1).cx;
  const RECT red = InkBox(canvas, RECT{0, 0, 300, 40}, 0xFF0000);
  const RECT blue = InkBox(canvas, RECT{0, 0, 300, 40}, 0x0000FF);
  EXPECT_LT(red.left, 5);
  EXPECT_LE(red.right, split + 2);
  EXPECT_GT(red.right, 0);
  EXPECT_GE(blue.left, split);
  EXPECT_GT(blue.right, split + 10);
}

TEST(TaggedText, LinksFillRectanglesAndTexts) {
  CPaintManagerUI manager;
  Canvas canvas(400, 100);
  RECT links[4] = {};
  CUIString texts[4];
  int count = 4;
  RECT rc{0, 0, 400, 100};
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, L"Press <a app:notepad>open</a> now",
                           0xFF000000, links, texts, &count, -1, DT_SINGLELINE);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(texts[0].View(), L"app:notepad");
  const LONG before = CRenderKit::MeasureText(canvas.dc(), &manager, L"Press ", -1).cx;
  // The link rectangle starts right after the measured width of the text before it, and its top is
  // the line's top.
  EXPECT_EQ(links[0].left, before);
  EXPECT_GT(links[0].right, before + 5);
  EXPECT_EQ(links[0].top, 0);
  EXPECT_GT(links[0].bottom, 5);

  // More links than room: drawn, but only the room is filled.
  count = 1;
  RECT wide{0, 0, 400, 100};
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, wide, L"<a one>1</a> <a two>2</a>", 0xFF000000,
                           links, texts, &count, -1, DT_SINGLELINE);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(texts[0].View(), L"one");

  // A link that wraps gets one rectangle per line with the same text.
  count = 4;
  RECT narrow{0, 0, 60, 200};
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, narrow,
                           L"<a far>aaaa bbbb cccc dddd eeee</a>", 0xFF000000, links, texts,
                           &count, -1, DT_WORDBREAK);
  ASSERT_GE(count, 2);
  EXPECT_EQ(texts[1].View(), L"far");
  EXPECT_GT(links[1].top, links[0].top);
  EXPECT_EQ(links[1].left, 0);
}

TEST(TaggedText, WordBreakWrapsIntoLinesInsideTheWidth) {
  CPaintManagerUI manager;
  Canvas canvas(10, 10);
  const RECT one = Measure(manager, canvas.dc(), L"word");
  const LONG pair = Measure(manager, canvas.dc(), L"word word").right;
  // Room for two words a line (not for the space after the second): three lines of six words.
  const LONG width = pair + 2;
  const RECT wrapped = Measure(manager, canvas.dc(), L"word word word word word word",
                               DT_WORDBREAK, RECT{0, 0, width, 1000});
  EXPECT_LE(wrapped.right, width);
  EXPECT_EQ(wrapped.bottom, 3 * one.bottom);
  // Both <n> and a newline break lines here, giving three lines; with DT_SINGLELINE the <n> breaks
  // nothing and the height stays one line.
  const RECT lines = Measure(manager, canvas.dc(), L"a<n>b\nc");
  EXPECT_EQ(lines.bottom, 3 * one.bottom);
  const RECT single = Measure(manager, canvas.dc(), L"a<n>b", DT_SINGLELINE);
  EXPECT_EQ(single.bottom, one.bottom);
}

TEST(TaggedText, InlineImageRaisesTheLine) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\logo.png", rendertest::SolidPng(12, 30, 0xFF00A000));
  // SetResourcePath is a static call, so the path is not tied to this manager; the image is found
  // under it by file name.
  CPaintManagerUI::SetResourcePath(dir.Path());
  RegisterRenderEngine();
  CPaintManagerUI manager;
  Canvas canvas(200, 60);
  const RECT text = Measure(manager, canvas.dc(), L"ab");
  // The image is 30 pixels tall, taller than a text line, so the line holding it must grow to
  // exactly 30.
  ASSERT_LT(text.bottom, 30);
  const RECT withImage = Measure(manager, canvas.dc(), L"ab<i logo.png>cd");
  EXPECT_EQ(withImage.bottom, 30);
  RECT rc{0, 0, 200, 60};
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, L"ab<i logo.png>cd", 0xFF000000, nullptr,
                           nullptr, nullptr, -1, 0);
  // A tolerance of 10 matches only the solid image colour; the image must fill rows 0 to 30 and be
  // 12 pixels wide.
  const RECT green = InkBox(canvas, RECT{0, 0, 200, 60}, 0x00A000, 10);
  EXPECT_EQ(green.top, 0);
  EXPECT_EQ(green.bottom, 30);
  EXPECT_EQ(green.right - green.left, 12);
  // The text sits on the line's bottom.
  const RECT ink = InkBox(canvas, RECT{0, 0, green.left, 60}, 0x000000);
  // If a text line measures 13 pixels, black ink left of the image must start at row 17 or lower.
  EXPECT_GT(ink.top, 30 - text.bottom - 1);
  EXPECT_LE(ink.bottom, 30);
  manager.RemoveAllImages();
  ResetSkinSources();
}

TEST(TaggedText, SingleLineCentredBothWays) {
  CPaintManagerUI manager;
  Canvas canvas(200, 100);
  RECT rc{0, 0, 200, 100};
  CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, L"<b>Hi</b>", 0xFF000000, nullptr, nullptr,
                           nullptr, -1, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  const RECT ink = InkBox(canvas, RECT{0, 0, 200, 100}, 0x000000);
  ASSERT_GT(ink.right, ink.left);
  // The ink centre may be off by 4 pixels across and 5 down from the rectangle's centre.
  EXPECT_NEAR((ink.left + ink.right) / 2, 100, 4);
  EXPECT_NEAR((ink.top + ink.bottom) / 2, 50, 5);
}

// Malformed markup is consumed up to the next bracket (or the end) and the rest still draws: the
// measured box stays one or two lines high and inside the rectangle, and the text that follows a
// broken tag is drawn (or, where a tag swallows it, not).
TEST(TaggedText, MalformedMarkupEndsQuietly) {
  CPaintManagerUI manager;
  Canvas probe(100, 40);
  // Height of one line in the default font, the unit for the size bounds checked below.
  const LONG line = Measure(manager, probe.dc(), L"x").bottom;
  ASSERT_GT(line, 0);
  // kEither skips the ink check, leaving only the size bounds for inputs whose drawing is not
  // pinned down.
  enum Ink { kNone, kSome, kEither };
  struct Case {
    const wchar_t* text;
    Ink ink;
  } cases[] = {
      {L"<b", kNone},               // no closing bracket: the rest is the tag
      {L"{", kEither},  {L"<", kEither}, {L"</", kEither},
      {L"</b>x</b></b>", kSome},    // closing more than was opened
      {L"<c >x", kSome},  {L"<i >", kNone},  {L"<f 99>x</f>", kSome},
      {L"<r>unterminated", kSome},  {L"<p 5><p>x</p>", kSome},  {L"<a>x", kSome},
      {L"<x -500>y", kNone},        // moved out of the rectangle
      {L"<i missing.png>x", kSome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    Canvas canvas(100, 40);
    RECT rc{0, 0, 100, 40};
    CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, c.text, 0xFF000000, nullptr, nullptr,
                             nullptr, -1, 0);
    const RECT ink = InkBox(canvas, RECT{0, 0, 100, 40}, 0x000000);
    if (c.ink == kSome) {
      EXPECT_GT(ink.right, ink.left);
    } else if (c.ink == kNone) {
      EXPECT_LE(ink.right, ink.left);
    }
    // Whatever the markup, measuring must give at least one line, at most two lines plus 5 pixels,
    // and no more than the 100-pixel width.
    const RECT size = Measure(manager, canvas.dc(), c.text, 0, RECT{0, 0, 100, 40});
    EXPECT_GE(size.bottom, line);
    EXPECT_LE(size.bottom, 2 * line + 5);
    EXPECT_LE(size.right, 100);
  }
}

}  // namespace

#include "uitesthelpers.h"

namespace {

TEST(TaggedText, HoveredLinkTakesTheHoverColour) {
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 60, false);
  manager.SetDefaultFont(L"Tahoma", 24, true, false, false);
  Canvas canvas(300, 60);
  RECT links[2] = {};
  CUIString texts[2];
  int count = 2;
  const std::wstring text = L"<a go>WWWW</a>";
  auto paint = [&] {
    RECT rc{0, 0, 300, 60};
    count = 2;
    // Colour 0 is passed, so the ink checked below comes from the manager's default link colours;
    // the lambda resets count because the call overwrites it.
    CRenderKit::DrawHtmlText(canvas.dc(), &manager, rc, text, 0, links, texts, &count, -1,
                             DT_SINGLELINE);
  };
  paint();
  ASSERT_EQ(count, 1);
  // Alpha is masked off so the colours compare with the RGB values InkBox looks for.
  const DWORD link = manager.GetDefaultLinkFontColor() & 0xFFFFFF;
  const DWORD hover = manager.GetDefaultLinkHoverFontColor() & 0xFFFFFF;
  ASSERT_NE(link, hover);
  EXPECT_NE(InkBox(canvas, RECT{0, 0, 300, 60}, link, 30).right, 0);
  // The mouse moves into the link: the next paint uses the hover colour.
  LRESULT result = 0;
  // The point is 3 pixels inside the link rectangle filled by the first paint.
  manager.HandleMessage(WM_MOUSEMOVE, 0, MAKELPARAM(links[0].left + 3, links[0].top + 3), result);
  // A fresh canvas keeps pixels from the first paint out of the second check, so finding no link
  // colour means the hover colour took its place.
  Canvas hovered(300, 60);
  RECT rc{0, 0, 300, 60};
  count = 2;
  CRenderKit::DrawHtmlText(hovered.dc(), &manager, rc, text, 0, links, texts, &count, -1,
                           DT_SINGLELINE);
  EXPECT_NE(InkBox(hovered, RECT{0, 0, 300, 60}, hover, 30).right, 0);
  EXPECT_EQ(InkBox(hovered, RECT{0, 0, 300, 60}, link, 30).right, 0);
}

}  // namespace
