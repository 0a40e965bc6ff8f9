/*
 * Tests OutlineText, whose main strategy is chosen by calls such as TextNoOutline, TextGlow and
 * TextOutline. It also tests the shadow configured by SetShadow and switched on by EnableShadow,
 * drawn either as a rim at an offset or on a canvas from CreateShadowCanvas. The fixture draws a
 * bold "I" of size 80 at (30,10) on a 200x120 canvas. It samples the stem's middle row at
 * distances from the stem centre, using bounds taken from GlyphBounds before any drawing. Measure
 * checks how a shadow's offset and thickness change the reported size.
 */
#include "textfx_outlinetext.h"

#include <gtest/gtest.h>

#include <cmath>

#include "textfx_testutil.h"

using namespace SkinUI::TextFx;
using textfx_test::Canvas;
using textfx_test::Hex;

namespace {

// This wrapper lets EXPECT_PRED2 print both ARGB values when a check fails.
bool IsNear(uint32_t actual, uint32_t expected) { return textfx_test::Near(actual, expected); }

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr int kSize = 80;
constexpr int kX = 30;
constexpr int kY = 10;

class OutlineTextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    textfx_test::EnsureGdiplus();
    family_ = std::make_unique<Gdiplus::FontFamily>(textfx_test::kFace);
    // The stem must be wider than 8 pixels so that probes half a stem beyond its edges mean
    // something.
    bounds_ = textfx_test::GlyphBounds(*family_, kSize, L"I", kX, kY);
    ASSERT_GT(bounds_.Width, 8.0f);
    canvas_ = std::make_unique<Canvas>(200, 120);
    graphics_ = canvas_->Graphics();
  }
  bool Draw(OutlineText& text) {
    return text.DrawString(graphics_.get(), family_.get(), Gdiplus::FontStyleBold, kSize, L"I", kX, kY,
                           &format_);
  }
  bool Measure(OutlineText& text, float* w, float* h) {
    // MeasureString also returns a start point, which these tests never check.
    float sx, sy;
    return text.MeasureString(graphics_.get(), family_.get(), Gdiplus::FontStyleBold, kSize, L"I", kX, kY,
                              &format_, &sx, &sy, w, h);
  }
  // The pixel at `dx` from the stem's middle, on its middle row.
  uint32_t AtStem(float dx) {
    // Flushing synchronously makes GDI+ output reach the canvas before the pixel is read.
    graphics_->Flush(Gdiplus::FlushIntentionSync);
    // floor rounds negative offsets consistently to the left. The row is the middle of the glyph
    // bounds.
    return canvas_->At(static_cast<int>(std::floor(bounds_.X + bounds_.Width / 2 + dx)),
                       static_cast<int>(bounds_.Y + bounds_.Height / 2));
  }
  float HalfStem() const { return bounds_.Width / 2; }

  std::unique_ptr<Gdiplus::FontFamily> family_;
  Gdiplus::StringFormat format_;
  Gdiplus::RectF bounds_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<Gdiplus::Graphics> graphics_;
};

TEST_F(OutlineTextFixture, WithoutAStrategyNothingIsDrawnAndTheAnswerIsFalse) {
  OutlineText text;
  // With no strategy, Draw returns false and draws nothing, while Measure still succeeds and
  // reports 0x0.
  EXPECT_FALSE(Draw(text));
  EXPECT_PRED2(IsNear, AtStem(0), kWhite);
  float w = -1, h = -1;
  EXPECT_TRUE(Measure(text, &w, &h));
  EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(h, 0.0f);
}

TEST_F(OutlineTextFixture, ShadowEnabledBeforeItIsSetDrawsAndMeasuresOnlyTheText) {
  OutlineText text;
  text.TextNoOutline(kBlue);
  text.EnableShadow(true);
  ASSERT_TRUE(Draw(text));
  EXPECT_PRED2(IsNear, AtStem(0), kBlue);
  // The point 30 pixels right of the stem stays white because no shadow was ever set.
  EXPECT_PRED2(IsNear, AtStem(30), kWhite);

  float w, h, plainW, plainH;
  ASSERT_TRUE(Measure(text, &w, &h));
  OutlineText plain;
  plain.TextNoOutline(kBlue);
  ASSERT_TRUE(Measure(plain, &plainW, &plainH));
  // Exact equality shows that a shadow enabled but never set adds nothing to the size.
  EXPECT_EQ(w, plainW);
  EXPECT_EQ(h, plainH);
}

TEST_F(OutlineTextFixture, ShadowIsATransparentGlowAtTheOffsetUnderTheText) {
  OutlineText text;
  // The text is blue with glow colour 0 and thickness 1. The shadow is red with thickness 4 at
  // offset (30,0).
  text.TextGlow(kBlue, 0, 1);
  text.SetShadow(kRed, 4, 30, 0);
  text.EnableShadow(true);
  ASSERT_TRUE(Draw(text));
  EXPECT_PRED2(IsNear, AtStem(0), kBlue) << Hex(AtStem(0));
  // The shadow's body is not filled; its rim carries the glow colour.
  EXPECT_PRED2(IsNear, AtStem(30), kWhite) << Hex(AtStem(30));
  // Half a pixel past either edge of the shifted stem lies on the red rim. Six pixels past it lies
  // beyond the rim and stays white.
  EXPECT_PRED2(IsNear, AtStem(30 + HalfStem() + 0.5f), kRed) << Hex(AtStem(30 + HalfStem() + 0.5f));
  EXPECT_PRED2(IsNear, AtStem(30 - HalfStem() - 0.5f), kRed);
  EXPECT_PRED2(IsNear, AtStem(30 + HalfStem() + 6), kWhite);
}

TEST_F(OutlineTextFixture, CanvasShadowFillsTheShiftedBodyWithTheShadowColour) {
  OutlineText text;
  text.TextNoOutline(kBlue);
  // The canvas matches the 200x120 target.
  ASSERT_TRUE(text.CreateShadowCanvas(0xFFFFFF00, 200, 120));  // yellow background
  text.SetShadow(kGreen, 2, 40, 0);
  text.EnableShadow(true);
  ASSERT_TRUE(Draw(text));
  EXPECT_PRED2(IsNear, AtStem(0), kBlue) << Hex(AtStem(0));
  // At offset 40 the green shadow body lies clear of the blue stem.
  EXPECT_PRED2(IsNear, AtStem(40), kGreen) << Hex(AtStem(40));
  // The composed canvas covers the target, so the background becomes the canvas colour.
  EXPECT_PRED2(IsNear, AtStem(80), 0xFFFFFF00) << Hex(AtStem(80));
}

TEST_F(OutlineTextFixture, TranslucentCanvasShadowBlendsWithTheCanvas) {
  OutlineText text;
  text.TextNoOutline(kBlue);
  ASSERT_TRUE(text.CreateShadowCanvas(kWhite, 200, 120));
  // Black at alpha 0x80 over white blends to about 0x7F in each channel.
  text.SetShadow(0x80000000, 2, 40, 0);  // half black over white
  text.EnableShadow(true);
  ASSERT_TRUE(Draw(text));
  EXPECT_PRED2(IsNear, AtStem(40), 0xFF7F7F7F) << Hex(AtStem(40));
}

TEST_F(OutlineTextFixture, MeasureComparesWidthAndHeightTogether) {
  OutlineText plain;
  plain.TextNoOutline(kBlue);
  float mainW, mainH;
  ASSERT_TRUE(Measure(plain, &mainW, &mainH));

  struct Case {
    const char* name;
    int offsetX, offsetY;
    bool shadowWins;
  };
  // The shadow size only wins when both offsets enlarge the box. For offset (5,5) and thickness 3
  // that is mainW+8 and mainH+8; otherwise the text's own size is kept.
  const Case cases[] = {
      {"shadow larger on both axes", 5, 5, true},
      {"shadow narrower but taller: the text's size", -20, 10, false},
      {"shadow wider but lower: the text's size", 10, -20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutlineText text;
    text.TextNoOutline(kBlue);
    text.SetShadow(kRed, 3, c.offsetX, c.offsetY);
    text.EnableShadow(true);
    float w, h;
    ASSERT_TRUE(Measure(text, &w, &h));
    if (c.shadowWins) {
      EXPECT_FLOAT_EQ(w, mainW + c.offsetX + 3);
      EXPECT_FLOAT_EQ(h, mainH + c.offsetY + 3);
    } else {
      EXPECT_FLOAT_EQ(w, mainW);
      EXPECT_FLOAT_EQ(h, mainH);
    }
  }
}

TEST(OutlineText, SwitchingEffectsDropsThePreviousStrategyAtOnce) {
  textfx_test::EnsureGdiplus();
  OutlineText text;
  text.TextOutline(kBlue, kRed, 2);
  // The weak_ptr expiring right after TextGlow shows that nothing outside OutlineText keeps the
  // old strategy alive.
  std::weak_ptr<ITextStrategy> outline = text.GetMainStrategy();
  ASSERT_NE(dynamic_cast<TextOutlineStrategy*>(text.GetMainStrategy().get()), nullptr);
  text.TextGlow(kBlue, kRed, 2);
  EXPECT_TRUE(outline.expired());
  EXPECT_NE(dynamic_cast<TextGlowStrategy*>(text.GetMainStrategy().get()), nullptr);
  text.TextOnlyOutline(kRed, 2, true);
  EXPECT_NE(dynamic_cast<TextOnlyOutlineStrategy*>(text.GetMainStrategy().get()), nullptr);
}

}  // namespace
