/*
 * Layout and drawing tests of CRenderKit::DrawTextRuns, with two Tahoma fonts registered as ids 1
 * and 2. Layout calls it with DT_CALCRECT and collects the placed runs, each with its line,
 * rectangle and text, while the rectangle passed in is updated to the extent used. Width measures
 * one line through DrawPlainText for comparison. The tests check side-by-side placement, wrapping
 * inside a run, alignment of a line as one block, the line limit with trailing dots, termination
 * when nothing fits, and the colour of each drawn run.
 */
#include <gtest/gtest.h>

#include "renderkit.h"
#include "rendertestutil.h"

using namespace SkinUI;
using rendertest::Canvas;

namespace {

// Builds an input run. Line and rect are left for the layout to fill.
TextRun MakeRun(const wchar_t* text, int font, DWORD colour = 0xFF000000) {
  TextRun run;
  run.text = CUIString(text);
  run.fontId = font;
  run.color = colour;
  return run;
}

class TextRuns : public testing::Test {
 protected:
  void SetUp() override {
    manager_.AddFont(1, L"Tahoma", 12, false, false, false);
    manager_.AddFont(2, L"Tahoma", 16, true, false, false);
  }
  std::vector<TextRun> Layout(RECT& rc, UINT style, const std::vector<TextRun>& runs,
                              int maxLines = -1) {
    std::vector<TextRun> placed;
    // DT_CALCRECT is always added, so this only lays out; rc is changed in place to the extent
    // used.
    CRenderKit::DrawTextRuns(canvas_.dc(), &manager_, rc, style | DT_CALCRECT, runs, maxLines,
                             &placed);
    return placed;
  }
  LONG Width(const wchar_t* text, int font) {
    // Measures from x = 0 in a large rectangle, so the resulting right edge is the text's width.
    RECT rc{0, 0, 9999, 9999};
    CRenderKit::DrawPlainText(canvas_.dc(), &manager_, rc, text, 0, font,
                              DT_CALCRECT | DT_SINGLELINE);
    return rc.right;
  }
  CPaintManagerUI manager_;
  Canvas canvas_{400, 100};
};

TEST_F(TextRuns, RunsSitSideBySideOnOneLine) {
  RECT rc{10, 5, 400, 100};
  const auto placed = Layout(rc, 0, {MakeRun(L"Hello ", 1), MakeRun(L"world", 2, 0xFFFF0000)});
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].line, 0);
  EXPECT_EQ(placed[1].line, 0);
  EXPECT_EQ(placed[0].rect.left, 10);
  // Runs on one line touch: the second run starts exactly where the first ends.
  EXPECT_EQ(placed[1].rect.left, placed[0].rect.right);
  EXPECT_EQ(placed[1].color, 0xFFFF0000u);
  EXPECT_EQ(rc.left, 10);
  EXPECT_EQ(rc.top, 5);
  EXPECT_EQ(rc.right, placed[1].rect.right);
  // The rectangle keeps its top-left corner and grows to the rightmost run and the lowest bottom.
  EXPECT_EQ(rc.bottom, std::max(placed[0].rect.bottom, placed[1].rect.bottom));
}

TEST_F(TextRuns, LongRunSplitsAfterTheLastCharacterThatFits) {
  const std::wstring text = L"abcdefghijklmnopqrstuvwxyz";
  RECT rc{0, 0, 60, 100};
  const auto placed = Layout(rc, 0, {MakeRun(text.c_str(), 1)});
  ASSERT_GE(placed.size(), 2u);
  EXPECT_EQ(placed[1].line, 1);
  EXPECT_EQ(placed[1].rect.left, 0);
  EXPECT_EQ(placed[1].rect.top, placed[0].rect.bottom);
  std::wstring joined;
  // Splitting must keep every character exactly once and in order.
  for (const TextRun& run : placed) joined += run.text.Str();
  EXPECT_EQ(joined, text);
  const std::wstring first = placed[0].text.Str();
  // The first line may be at most one pixel wider than the 60 px rectangle, and adding the next
  // character must exceed it.
  EXPECT_LE(Width(first.c_str(), 1), 60 + 1);
  EXPECT_GT(Width((first + text[first.size()]).c_str(), 1), 60);
}

TEST_F(TextRuns, LinesAlignAsAWhole) {
  RECT centred{0, 0, 400, 100};
  auto placed = Layout(centred, DT_CENTER, {MakeRun(L"ab ", 1), MakeRun(L"cd", 2)});
  ASSERT_EQ(placed.size(), 2u);
  // The two runs are centred as one block: the midpoint of their combined span lies within 2 px of
  // 200.
  EXPECT_NEAR((placed[0].rect.left + placed[1].rect.right) / 2, 200, 2);
  EXPECT_EQ(placed[1].rect.left, placed[0].rect.right);

  RECT right{0, 0, 400, 100};
  placed = Layout(right, DT_RIGHT, {MakeRun(L"ab ", 1), MakeRun(L"cd", 2)});
  ASSERT_EQ(placed.size(), 2u);
  // With right alignment the last run ends at the rectangle's right edge. The first run keeps its
  // text and sits directly before it.
  EXPECT_EQ(placed[1].rect.right, 400);
  EXPECT_EQ(placed[0].rect.right, placed[1].rect.left);
  EXPECT_EQ(placed[0].text.View(), L"ab ");
}

TEST_F(TextRuns, LineLimitEndsTheLastLineInDots) {
  RECT rc{0, 0, 80, 100};
  const auto placed =
      Layout(rc, 0, {MakeRun(L"one two three four five six seven eight nine ten", 1)}, 1);
  ASSERT_FALSE(placed.empty());
  for (const TextRun& run : placed) EXPECT_EQ(run.line, 0);
  const std::wstring last = placed.back().text.Str();
  ASSERT_GE(last.size(), 3u);
  // The last placed run ends in three dots and still fits within the 80 px width.
  EXPECT_EQ(last.substr(last.size() - 3), L"...");
  EXPECT_LE(placed.back().rect.right, 80);
}

TEST_F(TextRuns, GlyphWiderThanTheRectangleStillEnds) {
  // A rectangle 2 px wide cannot fit even one "W", yet the layout must return and place something.
  RECT rc{0, 0, 2, 20};
  const auto placed = Layout(rc, 0, {MakeRun(L"WWW", 2)});
  EXPECT_FALSE(placed.empty());
}

TEST_F(TextRuns, DrawsEachRunInItsColour) {
  RECT rc{0, 0, 400, 40};
  // Without DT_CALCRECT the runs are drawn. No output vector is passed because only the pixels are
  // checked.
  CRenderKit::DrawTextRuns(canvas_.dc(), &manager_, rc, DT_SINGLELINE,
                           {MakeRun(L"WWWW ", 2, 0xFF000000), MakeRun(L"WWWW", 2, 0xFFFF0000)}, -1,
                           nullptr);
  // The first run's own width marks the column where the second run begins.
  const LONG split = Width(L"WWWW ", 2);
  int black = 0, red = 0, misplaced = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 400; ++x) {
      const DWORD p = canvas_.Pixel(x, y);
      // Any black pixel right of the split, or red pixel left of it, counts as misplaced.
      if (rendertest::Near(p, 0x000000, 60)) (x < split ? black : misplaced)++;
      if (rendertest::Near(p, 0xFF0000, 60)) (x >= split ? red : misplaced)++;
    }
  EXPECT_GT(black, 10);
  EXPECT_GT(red, 10);
  EXPECT_EQ(misplaced, 0);
}

}  // namespace
