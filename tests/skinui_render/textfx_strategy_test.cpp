/*
 * Pixel tests of the text strategies. Each test draws a bold "I" or other sample text with GDI+
 * onto a white canvas, then samples colours at set distances from the glyph edge to check that
 * fill, outline, glow and gradient layers land where they should. StemFixture creates the font
 * family and the glyph's path bounds in SetUp, and Outside and Centre read pixels relative to
 * those bounds, so a strategy must have drawn on the canvas before they are read. Further tests
 * cover cloning, the LOGFONT drawing forms, failure on empty text, measuring with outlines and
 * page units, and the gradient colour helper.
 */
#include "textfx_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "textfx_testutil.h"

using namespace SkinUI::TextFx;
using textfx_test::Canvas;
using textfx_test::Hex;
using textfx_test::Near;

// Binds Near's default tolerance so that EXPECT_PRED2 gets a two-argument predicate; Near itself
// takes three parameters.
bool IsNear(uint32_t actual, uint32_t expected) { return Near(actual, expected); }

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr int kSize = 80;
// The origin passed to both GlyphBounds and DrawString, so the measured bounds match the drawn
// stem.
constexpr int kOriginX = 40;
constexpr int kOriginY = 10;

// Draws a big bold "I" (a plain stem) with the strategy and samples across its left edge.
class StemFixture : public ::testing::Test {
 protected:
  // A bounds width above 8 px shows that the face loaded and that the stem is wide enough to
  // sample inside it.
  void SetUp() override {
    textfx_test::EnsureGdiplus();
    family_ = std::make_unique<Gdiplus::FontFamily>(textfx_test::kFace);
    ASSERT_EQ(family_->GetLastStatus(), Gdiplus::Ok);
    bounds_ = textfx_test::GlyphBounds(*family_, kSize, L"I", kOriginX, kOriginY);
    ASSERT_GT(bounds_.Width, 8.0f);
    canvas_ = std::make_unique<Canvas>(200, 120);
  }

  // The Graphics is a local, so it is released when Draw returns and the pixels can be read right
  // after.
  bool Draw(ITextStrategy& strategy) {
    auto graphics = canvas_->Graphics();
    Gdiplus::StringFormat format;
    return strategy.DrawString(graphics.get(), family_.get(), Gdiplus::FontStyleBold, kSize, L"I", kOriginX,
                               kOriginY, &format);
  }
  // The pixel whose centre lies `distance` pixels outside the stem's left edge (negative: inside).
  uint32_t Outside(float distance) const {
    // The column is floor(X - distance), so X = 45.3 and distance 2.0 give column 43. The row is
    // the stem's vertical middle, so every sample crosses the straight edge.
    const int x = static_cast<int>(std::floor(bounds_.X - distance));
    return canvas_->At(x, static_cast<int>(bounds_.Y + bounds_.Height / 2));
  }
  uint32_t Centre() const {
    return canvas_->At(static_cast<int>(bounds_.X + bounds_.Width / 2),
                       static_cast<int>(bounds_.Y + bounds_.Height / 2));
  }

  std::unique_ptr<Gdiplus::FontFamily> family_;
  Gdiplus::RectF bounds_;
  std::unique_ptr<Canvas> canvas_;
};

struct StemCase {
  const char* name;
  std::function<std::unique_ptr<ITextStrategy>()> make;
  uint32_t centre;  // colour at the stem's middle
  float innerEdge;  // a distance just inside the edge (negative)
  uint32_t atInnerEdge;
  float ring;       // a distance outside the edge
  uint32_t atRing;
  float away;       // outside everything
};

TEST_F(StemFixture, EachStrategyPaintsFillAndOutlinesWhereItShould) {
  // Each case gives the expected colour at the centre, just inside the edge, on the outline ring
  // and well outside. White means the background shows there, as for the zero-thickness glow and
  // the plain fill.
  const std::vector<StemCase> cases = {
      {"outline", [] { auto s = std::make_unique<TextOutlineStrategy>(); s->Init(kBlue, kRed, 8); return s; },
       kBlue, -2.5f, kBlue, 2.0f, kRed, 9.0f},
      {"glow", [] { auto s = std::make_unique<TextGlowStrategy>(); s->Init(kBlue, kRed, 8); return s; },
       kBlue, -2.5f, kBlue, 2.0f, kRed, 9.0f},
      {"glow of thickness 0 is the fill alone",
       [] { auto s = std::make_unique<TextGlowStrategy>(); s->Init(kBlue, kRed, 0); return s; },
       kBlue, -2.5f, kBlue, 2.0f, kWhite, 9.0f},
      {"double outline: inner colour near the glyph",
       [] { auto s = std::make_unique<TextDblOutlineStrategy>(); s->Init(kBlue, kRed, kGreen, 4, 8); return s; },
       kBlue, -2.5f, kBlue, 4.5f, kGreen, 12.0f},
      {"double glow: outer colour further out",
       [] { auto s = std::make_unique<TextDblGlowStrategy>(); s->Init(kBlue, kRed, kGreen, 4, 8); return s; },
       kBlue, -2.5f, kBlue, 4.5f, kGreen, 12.0f},
      {"gradient outline under the fill",
       [] { auto s = std::make_unique<TextGradOutlineStrategy>(); s->Init(kBlue, kRed, kRed, 8, 1); return s; },
       kBlue, -2.5f, kBlue, 2.0f, kRed, 9.0f},
      {"gradient outline over the fill",
       [] { auto s = std::make_unique<TextGradOutlineLastStrategy>(); s->Init(kBlue, kRed, kRed, 8, 1); return s; },
       kBlue, -2.0f, kRed, 2.0f, kRed, 9.0f},
      {"outline only leaves the body empty",
       [] { auto s = std::make_unique<TextOnlyOutlineStrategy>(); s->Init(kRed, 6, true); return s; },
       kWhite, -1.5f, kRed, 1.5f, kRed, 9.0f},
      {"no outline",
       [] { auto s = std::make_unique<TextNoOutlineStrategy>(); s->Init(kBlue); return s; },
       kBlue, -2.5f, kBlue, 2.0f, kWhite, 9.0f},
  };
  for (const StemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh canvas for every case, so that no earlier drawing shows through the samples.
    canvas_ = std::make_unique<Canvas>(200, 120);
    auto strategy = c.make();
    EXPECT_TRUE(Draw(*strategy));
    EXPECT_PRED2(IsNear, Centre(), c.centre) << Hex(Centre());
    EXPECT_PRED2(IsNear, Outside(c.innerEdge), c.atInnerEdge) << Hex(Outside(c.innerEdge));
    EXPECT_PRED2(IsNear, Outside(c.ring), c.atRing) << Hex(Outside(c.ring));
    EXPECT_PRED2(IsNear, Outside(c.away), kWhite) << Hex(Outside(c.away));
  }
}

TEST_F(StemFixture, TranslucentGlowBuildsUpTowardsTheGlyph) {
  TextGlowStrategy glow;
  // The glow colour has alpha 0x40, so each stacked pen adds only part of the red over the white.
  glow.Init(kBlue, 0x40FF0000, 8);
  ASSERT_TRUE(Draw(glow));
  // Every pen of width 1..8 covers the edge; only the widest reach 3.5 px out.
  const uint32_t nearEdge = Outside(0.5f);
  const uint32_t further = Outside(3.0f);
  const int greenNear = (nearEdge >> 8) & 0xFF;
  const int greenFurther = (further >> 8) & 0xFF;
  // More layers overlap near the edge, so less of the white background's green remains there. The
  // sample further out must still be tinted (green below 250).
  EXPECT_LT(greenNear + 30, greenFurther) << Hex(nearEdge) << " " << Hex(further);
  EXPECT_LT(greenFurther, 250) << Hex(further);
}

TEST_F(StemFixture, GradientColoursAreForcedOpaqueButTheTextColourIsNot) {
  TextGradOutlineStrategy gradient;
  // Text and gradient colours all carry alpha 0x80, yet the ring must read as opaque red.
  gradient.Init(0x80000000 | 0x0000FF, 0x80FF0000, 0x80FF0000, 8, 1);
  ASSERT_TRUE(Draw(gradient));
  EXPECT_PRED2(IsNear, Outside(2.0f), kRed) << Hex(Outside(2.0f));
  // Half-transparent blue over white.
  EXPECT_PRED3(Near, Centre(), 0xFF7F7FFF, 12) << Hex(Centre());
}

TEST_F(StemFixture, CloneSharesTheTextBrushSafely) {
  auto brush = std::make_shared<Gdiplus::SolidBrush>(Gdiplus::Color(kGreen));
  auto original = std::make_unique<TextOutlineStrategy>();
  // The brush is shared: the strategy holds a reference, so resetting the local pointer does not
  // end the brush.
  original->Init(brush, kRed, 4);
  brush.reset();
  std::unique_ptr<ITextStrategy> copy = original->Clone();
  original.reset();  // the clone keeps the brush alive
  ASSERT_TRUE(Draw(*copy));
  EXPECT_PRED2(IsNear, Centre(), kGreen) << Hex(Centre());
  // The thickness here is 4, so the ring is sampled 1 px out.
  EXPECT_PRED2(IsNear, Outside(1.0f), kRed) << Hex(Outside(1.0f));
}

TEST_F(StemFixture, GdiFormsDrawTheLogFontsGlyphs) {
  TextOutlineStrategy outline;
  outline.Init(kBlue, kRed, 4);
  auto graphics = canvas_->Graphics();
  const LOGFONTW font = textfx_test::SampleLogFont(60);
  // The glyph is drawn from a LOGFONT 60 px tall at origin (60, 10), so row 45 crosses the stem.
  ASSERT_TRUE(outline.GdiDrawString(graphics.get(), font, L"I", 60, 10));
  // Releasing the Graphics finishes its drawing before the scan reads the pixels.
  graphics.reset();
  // Find the blue stem along a row through the glyph and check its red rim.
  const int row = 45;
  int firstBlue = -1;
  for (int x = 0; x < canvas_->width(); ++x)
    if (Near(canvas_->At(x, row), kBlue, 30)) {
      firstBlue = x;
      break;
    }
  // The first blue column must lie right of the origin, which also proves that blue was found (it
  // stays -1 otherwise).
  ASSERT_GT(firstBlue, 60);
  // The red rim sits 2 px left of the blue stem, and by 8 px the background shows again.
  EXPECT_PRED2(IsNear, canvas_->At(firstBlue - 2, row), kRed) << Hex(canvas_->At(firstBlue - 2, row));
  EXPECT_PRED2(IsNear, canvas_->At(firstBlue - 8, row), kWhite);
}

TEST(TextStrategyFailures, DrawAndMeasureAnswerFalseWithoutAPath) {
  Canvas canvas(50, 50);
  auto graphics = canvas.Graphics();
  Gdiplus::FontFamily family(textfx_test::kFace);
  Gdiplus::StringFormat format;
  TextOnlyOutlineStrategy onlyOutline;
  onlyOutline.Init(kRed, 2, false);
  // An empty string builds a path without points: drawing it succeeds, measuring it cannot.
  EXPECT_TRUE(onlyOutline.DrawString(graphics.get(), &family, 0, 20, L"", 0, 0, &format));
  float x, y, w, h;
  EXPECT_FALSE(onlyOutline.MeasureString(graphics.get(), &family, 0, 20, L"", 0, 0, &format, &x, &y, &w, &h));
  const LOGFONTW font = textfx_test::SampleLogFont(20);
  // The GDI forms report false for an empty string, unlike DrawString.
  EXPECT_FALSE(onlyOutline.GdiDrawString(graphics.get(), font, L"", 0, 0));
  EXPECT_FALSE(onlyOutline.GdiMeasureString(graphics.get(), font, L"", 0, 0, &x, &y, &w, &h));
}

TEST(TextStrategyMeasure, AddsTheOutlineAndConvertsPageUnits) {
  Canvas canvas(50, 50);
  auto graphics = canvas.Graphics();
  Gdiplus::FontFamily family(textfx_test::kFace);
  Gdiplus::StringFormat format;
  TextNoOutlineStrategy plain;
  plain.Init(kBlue);
  TextOutlineStrategy outlined;
  outlined.Init(kBlue, kRed, 6);
  TextDblOutlineStrategy doubled;
  doubled.Init(kBlue, kRed, kGreen, 3, 4);

  auto measure = [&](ITextStrategy& s, float* w, float* h) {
    float sx = 0, sy = 0;
    return s.MeasureString(graphics.get(), &family, 0, 40, L"Wg", 0, 0, &format, &sx, &sy, w, h);
  };
  float pw, ph, ow, oh, dw, dh;
  ASSERT_TRUE(measure(plain, &pw, &ph));
  ASSERT_TRUE(measure(outlined, &ow, &oh));
  ASSERT_TRUE(measure(doubled, &dw, &dh));
  EXPECT_GT(pw, 30.0f);
  // The outline thickness 6 is added once to both width and height.
  EXPECT_FLOAT_EQ(ow - pw, 6.0f);
  EXPECT_FLOAT_EQ(oh - ph, 6.0f);
  // For the double outline both thicknesses count: 3 + 4 = 7.
  EXPECT_FLOAT_EQ(dw - pw, 7.0f);

  // The bounding-box form leaves out the space between the origin and the glyphs.
  const LOGFONTW font = textfx_test::SampleLogFont(40);
  float sx, sy, gw, gh, fw, fh;
  ASSERT_TRUE(plain.GdiMeasureString(graphics.get(), font, L"Wg", 0, 0, &sx, &sy, &gw, &gh));
  ASSERT_TRUE(plain.GdiMeasureStringF(graphics.get(), font, L"Wg", 0, 0, &sx, &sy, &fw, &fh));
  EXPECT_GT(sy, 0.0f);
  EXPECT_NEAR(gh - fh, sy, 0.01f);

  // With points as the page unit, the same measurement scales by dpi/72. At 96 dpi, a width of 40
  // becomes about 53.3.
  graphics->SetPageUnit(Gdiplus::UnitPoint);
  float tw, th;
  ASSERT_TRUE(measure(plain, &tw, &th));
  EXPECT_NEAR(tw, pw * graphics->GetDpiX() / 72.0f, 0.5f);
  EXPECT_NEAR(th, ph * graphics->GetDpiY() / 72.0f, 0.5f);
}

TEST(GradientOutlineColors, EasedAndSampledGradients) {
  textfx_test::EnsureGdiplus();
  // A count of zero gives no colours.
  EXPECT_TRUE(GradientOutlineColors(kRed, kBlue, 0, 1).empty());
  // A single colour is the first one, made opaque: 0x80FF0000 becomes pure red.
  EXPECT_EQ(GradientOutlineColors(0x80FF0000, kBlue, 1, 1), std::vector<Argb>{kRed});
  // Easing from black to white over two steps gives black and then 0xB4, not the linear midpoint.
  EXPECT_EQ(GradientOutlineColors(0xFF000000, kWhite, 2, 1), (std::vector<Argb>{0xFF000000, 0xFFB4B4B4}));

  // A last argument of 0 samples six colours from red towards blue. Each must be opaque, and red
  // must never rise from one colour to the next.
  const std::vector<Argb> sampled = GradientOutlineColors(kRed, kBlue, 6, 0);
  ASSERT_EQ(sampled.size(), 6u);
  EXPECT_PRED2(IsNear, sampled.front(), kRed) << Hex(sampled.front());
  EXPECT_GT(sampled.back() & 0xFF, (sampled.back() >> 16) & 0xFF) << Hex(sampled.back());
  for (size_t i = 0; i < sampled.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sampled[i] >> 24, 0xFFu);
    if (i > 0) {
      EXPECT_LE((sampled[i] >> 16) & 0xFF, (sampled[i - 1] >> 16) & 0xFF);
    }
  }
}

}  // namespace
