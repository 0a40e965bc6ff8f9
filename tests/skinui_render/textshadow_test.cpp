/*
 * Tests of the text shadow. They cover the cache key, TextShadowCache ownership and budgets, the
 * Gaussian radius, kernel and blur passes, the alpha repair of GDI-drawn pixels, and
 * DrawTextShadow itself. Cache tests build their own caches holding small bitmaps, and check
 * whether each GDI object still exists to see who owns it. Drawing tests go through the
 * process-wide TextShadowCache::Instance, so they compare counts before and after instead of
 * absolute numbers. ShadowDrawFixture registers the sample face at size 40 as font id 0 and shifts
 * the shadow 8 px to the right only.
 */
#include "textshadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "paintmanager.h"
#include "textfx_testutil.h"

using namespace SkinUI;
using namespace SkinUI::textshadow;
using textfx_test::Canvas;
using textfx_test::Hex;

namespace {

// Binds the default tolerance so that EXPECT_PRED2 gets a two-argument predicate.
bool IsNear(uint32_t actual, uint32_t expected) { return textfx_test::Near(actual, expected); }

// The look shared by the key and cache tests, with both blur sigmas 1.5.
const TextShadowLook kLook{0xFF112233, 0xFF000000, 1.5, 1.5};

// A real GDI bitmap, so that its deletion can be observed.
HBITMAP SmallBitmap() { return ::CreateBitmap(2, 2, 1, 32, nullptr); }
// GetObjectType gives 0 for a handle that no longer names an object, that is, one already deleted.
bool IsLiveGdiObject(HBITMAP bitmap) { return ::GetObjectType(bitmap) != 0; }

// --- keys and cache ---

TEST(TextShadowCacheKey, EveryFieldSeparatedAndTheTextLast) {
  struct Case {
    const wchar_t* text;
    int font;
    UINT format;
    int width, height;
    const wchar_t* key;
  };
  // Font and format appear in decimal (0x24 shows as 36), colours as eight hex digits. An empty
  // text still leaves the trailing separator.
  const Case cases[] = {
      {L"OK", 0, 37, 80, 24, L"0|37|80|24|FF112233|FF000000|0x1.8p+0|0x1.8p+0|OK"},
      {L"A", -1, 0x24, 100, 20, L"-1|36|100|20|FF112233|FF000000|0x1.8p+0|0x1.8p+0|A"},
      {L"", 3, 0, 0, 0, L"3|0|0|0|FF112233|FF000000|0x1.8p+0|0x1.8p+0|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key);
    EXPECT_EQ(TextShadowCache::MakeKey(c.text, c.font, c.format, c.width, c.height, kLook), c.key);
  }
  // Changing only the text colour or only the second sigma must change the key.
  TextShadowLook otherColour = kLook;
  otherColour.textColor = 0xFF445566;
  TextShadowLook otherBlur = kLook;
  otherBlur.blurSigma2 = 2.0;
  const std::wstring base = TextShadowCache::MakeKey(L"OK", 0, 37, 80, 24, kLook);
  EXPECT_NE(base, TextShadowCache::MakeKey(L"OK", 0, 37, 80, 24, otherColour));
  EXPECT_NE(base, TextShadowCache::MakeKey(L"OK", 0, 37, 80, 24, otherBlur));
}

TEST(TextShadowCacheKey, RegressionFieldsThatRunTogetherNoLongerMeet) {
  // The text comes last, so the digits of font and width cannot merge with it.
  EXPECT_NE(TextShadowCache::MakeKey(L"A1", 2, 37, 80, 24, kLook),
            TextShadowCache::MakeKey(L"A", 12, 37, 80, 24, kLook));
  // Without separators, width 10 with height 120 and width 101 with height 20 would both read
  // 10120.
  EXPECT_NE(TextShadowCache::MakeKey(L"OK", 0, 37, 10, 120, kLook),
            TextShadowCache::MakeKey(L"OK", 0, 37, 101, 20, kLook));
}

TEST(TextShadowCache, FindReturnsWhatInsertStoredAndOwnsIt) {
  HBITMAP shadow = SmallBitmap(), text = SmallBitmap();
  {
    TextShadowCache cache;
    SDTCache entry;
    // An empty cache finds nothing.
    EXPECT_FALSE(cache.Find(L"OK", 0, 37, 80, 24, kLook, &entry));
    ASSERT_TRUE(cache.Insert(L"OK", 0, 37, SDTCache{shadow, text, 64}, 80, 24, kLook));
    ASSERT_TRUE(cache.Find(L"OK", 0, 37, 80, 24, kLook, &entry));
    EXPECT_EQ(entry.shadowBitmap, shadow);
    EXPECT_EQ(entry.textBitmap, text);
    EXPECT_EQ(entry.bytes, 64u);
    // A different height gives a different key, so this misses.
    EXPECT_FALSE(cache.Find(L"OK", 0, 37, 80, 25, kLook, &entry));
    EXPECT_TRUE(IsLiveGdiObject(shadow));
  }
  // Destroying the cache deletes both bitmaps that Insert stored, so the cache owns them.
  EXPECT_FALSE(IsLiveGdiObject(shadow));
  EXPECT_FALSE(IsLiveGdiObject(text));
}

TEST(TextShadowCache, ReplacingAKeyDeletesTheOldBitmapsOnly) {
  TextShadowCache cache;
  HBITMAP oldShadow = SmallBitmap(), oldText = SmallBitmap();
  HBITMAP newShadow = SmallBitmap(), newText = SmallBitmap();
  ASSERT_TRUE(cache.Insert(L"A", 0, 0, SDTCache{oldShadow, oldText, 10}, 5, 5, kLook));
  // Inserting under the same key deletes the previous pair and keeps the new one.
  ASSERT_TRUE(cache.Insert(L"A", 0, 0, SDTCache{newShadow, newText, 10}, 5, 5, kLook));
  EXPECT_FALSE(IsLiveGdiObject(oldShadow));
  EXPECT_FALSE(IsLiveGdiObject(oldText));
  EXPECT_TRUE(IsLiveGdiObject(newShadow));
  // Offering the same bitmaps again must not free them.
  ASSERT_TRUE(cache.Insert(L"A", 0, 0, SDTCache{newShadow, newText, 10}, 5, 5, kLook));
  EXPECT_TRUE(IsLiveGdiObject(newShadow));
  EXPECT_TRUE(IsLiveGdiObject(newText));
  EXPECT_EQ(cache.Count(), 1u);
}

TEST(TextShadowCache, StopsStoringOnceTheBudgetIsReachedAndKeepsServingStoredKeys) {
  TextShadowCache cache(100);
  // Null bitmaps with byte counts exercise only the size accounting.
  EXPECT_TRUE(cache.Insert(L"a", 0, 0, SDTCache{nullptr, nullptr, 60}, 1, 1, kLook));
  EXPECT_TRUE(cache.Insert(L"b", 0, 0, SDTCache{nullptr, nullptr, 60}, 1, 1, kLook));  // 60 < 100
  EXPECT_EQ(cache.TotalBytes(), 120u);
  // The total is already 120, which is over the budget of 100, so even one byte is refused. The
  // second insert was admitted because the total before it was 60.
  EXPECT_FALSE(cache.Insert(L"c", 0, 0, SDTCache{nullptr, nullptr, 1}, 1, 1, kLook));
  EXPECT_FALSE(cache.Find(L"c", 0, 0, 1, 1, kLook, nullptr));
  EXPECT_TRUE(cache.Find(L"a", 0, 0, 1, 1, kLook, nullptr));
  EXPECT_TRUE(cache.Find(L"b", 0, 0, 1, 1, kLook, nullptr));
  EXPECT_EQ(cache.TotalBytes(), 120u);
  EXPECT_EQ(TextShadowCache::kBudgetBytes, 104857600u);
}

// The entry budget bounds the GDI objects the cache holds, however small the texts: a new key
// beyond it is refused and the caller keeps (and later frees) its bitmaps; a stored key can still
// be replaced, which adds none.
TEST(TextShadowCache, EntryBudgetBoundsTheGdiObjectsItHolds) {
  // A byte budget at the default, but room for only two entries.
  TextShadowCache cache(TextShadowCache::kBudgetBytes, 2);
  HBITMAP kept[6];
  for (HBITMAP& bitmap : kept) bitmap = SmallBitmap();
  EXPECT_TRUE(cache.Insert(L"a", 0, 0, SDTCache{kept[0], kept[1], 8}, 1, 1, kLook));
  EXPECT_TRUE(cache.Insert(L"b", 0, 0, SDTCache{kept[2], kept[3], 8}, 1, 1, kLook));
  // A third new key is refused and its bitmaps stay with the caller.
  EXPECT_FALSE(cache.Insert(L"c", 0, 0, SDTCache{kept[4], kept[5], 8}, 1, 1, kLook));
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_FALSE(cache.Find(L"c", 0, 0, 1, 1, kLook, nullptr));
  EXPECT_TRUE(IsLiveGdiObject(kept[4]));  // still the caller's
  EXPECT_TRUE(IsLiveGdiObject(kept[5]));
  HBITMAP shadow = SmallBitmap(), text = SmallBitmap();
  // Replacing a stored key is allowed at the entry limit, and it deletes the pair stored before.
  EXPECT_TRUE(cache.Insert(L"a", 0, 0, SDTCache{shadow, text, 8}, 1, 1, kLook));
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_FALSE(IsLiveGdiObject(kept[0]));
  ::DeleteObject(kept[4]);
  ::DeleteObject(kept[5]);
  // The refused pair is deleted by the caller just above.
  EXPECT_EQ(TextShadowCache::kBudgetEntries, 1024u);
}

// --- blur and alpha ---

TEST(GaussianBlur, RadiusFromSigma) {
  // The cases show the radius is sigma rounded to nearest, at least 1 and at most 767: 1.49 gives
  // 1, 1.5 gives 2. Zero, negative and NaN sigmas give 1.
  const struct {
    double sigma;
    int radius;
  } cases[] = {{1.5, 2}, {1.49, 1}, {0.3, 1}, {1000, 767}, {0, 1}, {-4, 1},
               {std::numeric_limits<double>::quiet_NaN(), 1}, {766.6, 767}, {3.0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(GaussianRadius(c.sigma), c.radius);
  }
}

TEST(GaussianBlur, KernelIsSymmetricAndSumsToOne) {
  for (double sigma : {0.3, 1.5, 4.0, 1000.0}) {
    SCOPED_TRACE(sigma);
    // 768 entries hold the centre tap plus the largest radius, 767.
    double kernel[768];
    const int radius = GaussianRadius(sigma);
    GaussianKernel(sigma, radius, kernel);
    // The centre tap counts once and every other tap twice, because the kernel is mirrored. The
    // weights must fall off outwards.
    double sum = kernel[0];
    for (int i = 1; i <= radius; ++i) {
      sum += 2 * kernel[i];
      EXPECT_LE(kernel[i], kernel[i - 1]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-9);
  }
}

TEST(GaussianBlur, EdgePixelIsWeightedOnceForEveryTapOutside) {
  // One row: blue bytes 100, 0, 0, 0, 0; radius 2: the taps left of x = 0 all read the edge pixel.
  const uint8_t row[20] = {100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t out[20] = {};
  double kernel[3];
  GaussianKernel(1.5, 2, kernel);
  // Five 4-byte pixels, of which only the blue bytes at offsets 0, 4, 8 and 12 are checked.
  GaussianBlurPass(row, 5, 1, out, 20, 2, kernel, true);
  // At x = 0 the taps at -2 and -1 read the edge pixel, so it weighs k2 + k1 + k0. At x = 1 it
  // weighs k1 + k2, at x = 2 only k2, and at x = 3 nothing.
  EXPECT_EQ(out[0], static_cast<uint8_t>(100 * (kernel[0] + kernel[1] + kernel[2])));
  EXPECT_EQ(out[4], static_cast<uint8_t>(100 * (kernel[1] + kernel[2])));
  EXPECT_EQ(out[8], static_cast<uint8_t>(100 * kernel[2]));
  EXPECT_EQ(out[12], 0);
}

TEST(GaussianBlur, NeverLowersAlphaAndSpreadsColour) {
  // Every pixel has alpha 1 except one opaque blue pixel in the middle.
  std::vector<uint32_t> source(7 * 7, 0x01000000), out(7 * 7, 0);
  source[3 * 7 + 3] = 0xFF0000FF;
  GaussianBlur(source.data(), 7, 7, out.data(), 1.5);
  EXPECT_EQ(out[3 * 7 + 3] >> 24, 0xFFu);
  EXPECT_LT(out[3 * 7 + 3] & 0xFF, 0xFFu);
  // At sigma 1.5 the radius is 2, so colour reaches two pixels away and no further.
  EXPECT_GT(out[3 * 7 + 5] & 0xFF, 0u);   // two pixels away: within the radius
  EXPECT_EQ(out[3 * 7 + 6] & 0xFF, 0u);   // three pixels away: outside it
  EXPECT_GE(out[0] >> 24, 1u);

  std::vector<uint32_t> copy(7 * 7, 0);
  // Sigma 0 must reproduce the source exactly.
  GaussianBlur(source.data(), 7, 7, copy.data(), 0.0);  // no blur
  EXPECT_EQ(copy, source);
}

TEST(RepairTextAlpha, GivesGdiPixelsAnAlphaUnlessTheDrawingMadeOne) {
  struct Case {
    const char* name;
    std::vector<uint32_t> in;
    std::vector<uint32_t> out;
  };
  // When any pixel has an alpha above 1, the buffer is left as is. Otherwise alpha-0 pixels get
  // their brightest channel as alpha, and become opaque once it reaches 12. Pixels with alpha 1
  // keep it.
  const Case cases[] = {
      {"strong colour becomes opaque", {0x000C0300, 0x01000000}, {0xFF0C0300, 0x01000000}},
      {"faint colour keeps its brightest channel", {0x00050A02}, {0x0A050A02}},
      {"colour 10 is still faint", {0x0000000A}, {0x0A00000A}},
      {"already has alpha: unchanged", {0x000C0300, 0x80400000}, {0x000C0300, 0x80400000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels = c.in;
    RepairTextAlpha(pixels.data(), static_cast<int>(pixels.size()), 1);
    EXPECT_EQ(pixels, c.out);
  }
}

// --- drawing ---

class ShadowDrawFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    textfx_test::EnsureGdiplus();
    ASSERT_NE(manager_.AddFont(0, textfx_test::kFace, 40, true, false, false), nullptr);
    params_.enabled = true;
    params_.offsetX = 8;
    params_.offsetY = 0;
  }
  void Draw(Canvas& canvas, const wchar_t* text, DWORD colour, RECT rc = {10, 10, 230, 70}) {
    // The font is id 0 and the text length -1, so the whole string is drawn, centred in the
    // rectangle.
    DrawTextShadow(canvas.dc(), &manager_, rc, text, -1, colour, 0, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                   params_);
    ::GdiFlush();
  }
  // First and last column on the row whose pixel is near the colour.
  static std::pair<int, int> Span(const Canvas& canvas, int row, uint32_t colour) {
    // Colours within 60 per channel count. Both ends stay -1 when no pixel matches.
    int first = -1, last = -1;
    for (int x = 0; x < canvas.width(); ++x)
      if (textfx_test::Near(canvas.At(x, row), colour, 60)) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }

  CPaintManagerUI manager_;
  TextShadowParams params_;
};

TEST_F(ShadowDrawFixture, TextOverABlurredShadowAtTheOffset) {
  Canvas canvas(240, 80);
  Draw(canvas, L"I", 0xFF0000FF);
  const int row = 40;
  const auto [first, last] = Span(canvas, row, 0xFF0000FF);
  // A first column beyond 100 shows that the text is centred in 10..230 and not drawn at the left.
  ASSERT_GT(first, 100);
  ASSERT_GE(last, first + 2);
  EXPECT_PRED2(IsNear, canvas.At((first + last) / 2, row), 0xFF0000FF) << Hex(canvas.At((first + last) / 2, row));
  // Right of the text, inside the shifted shadow: dark.
  const uint32_t shadow = canvas.At(last + 5, row);
  EXPECT_LT((shadow >> 16) & 0xFF, 110u) << Hex(shadow);
  EXPECT_LT(shadow & 0xFF, 110u) << Hex(shadow);
  // Left of the text and far to the right: the background.
  EXPECT_PRED2(IsNear, canvas.At(first - 3, row), 0xFFFFFFFF) << Hex(canvas.At(first - 3, row));
  EXPECT_PRED2(IsNear, canvas.At(last + 30, row), 0xFFFFFFFF);
  EXPECT_PRED2(IsNear, canvas.At(5, 5), 0xFFFFFFFF);
}

TEST_F(ShadowDrawFixture, BackgroundInsideTheRectangleStaysExactlyAsItWas) {
  // Regression: the alpha-1 background marker used to darken the whole rectangle by 1/255 per
  // blend, a faint box around shadowed text.
  Canvas canvas(240, 80, 0xFFF0F0F0);
  Draw(canvas, L"I", 0xFF0000FF);
  // Two points near opposite corners of the rectangle, compared without alpha, must keep the exact
  // grey.
  EXPECT_EQ(canvas.At(15, 15) & 0xFFFFFF, 0xF0F0F0u) << Hex(canvas.At(15, 15));
  EXPECT_EQ(canvas.At(225, 65) & 0xFFFFFF, 0xF0F0F0u) << Hex(canvas.At(225, 65));
}

TEST_F(ShadowDrawFixture, RepaintUsesTheCacheAndAColourChangeGetsItsOwnDrawing) {
  // The shared cache can already hold entries from other tests.
  TextShadowCache& cache = TextShadowCache::Instance();
  const size_t before = cache.Count();
  Canvas first(240, 80), second(240, 80), red(240, 80);
  Draw(first, L"II", 0xFF0000FF);
  // The first drawing stores one new entry, and the same text and colour redrawn adds none.
  EXPECT_EQ(cache.Count(), before + 1);
  Draw(second, L"II", 0xFF0000FF);
  EXPECT_EQ(cache.Count(), before + 1);
  // The cached repaint must match the first drawing pixel for pixel, checked every third column.
  for (int x = 0; x < 240; x += 3) ASSERT_EQ(first.At(x, 40), second.At(x, 40)) << x;

  // A hot or disabled colour must show, not the colour the first drawing fixed.
  Draw(red, L"II", 0xFFFF0000);
  // The text colour is part of the key, so red gets its own entry.
  EXPECT_EQ(cache.Count(), before + 2);
  const auto [rf, rl] = Span(red, 40, 0xFFFF0000);
  EXPECT_GT(rf, 0);
  const auto [bf, bl] = Span(red, 40, 0xFF0000FF);
  // No blue at all shows in the red drawing.
  EXPECT_EQ(bf, -1);
}

TEST_F(ShadowDrawFixture, EmptyOrInvertedRectangleDrawsNothingAndCachesNothing) {
  const size_t before = TextShadowCache::Instance().Count();
  Canvas canvas(240, 80);
  // A zero-width rectangle, and then one whose bottom lies above its top.
  Draw(canvas, L"I", 0xFF0000FF, RECT{50, 50, 50, 70});
  Draw(canvas, L"I", 0xFF0000FF, RECT{50, 70, 100, 10});
  EXPECT_EQ(TextShadowCache::Instance().Count(), before);
  // Every fourth pixel is checked, and each must still be the untouched opaque white.
  for (int y = 0; y < 80; y += 4)
    for (int x = 0; x < 240; x += 4) ASSERT_EQ(canvas.At(x, y), 0xFFFFFFFFu) << x << "," << y;
}

}  // namespace

namespace {

TEST(ShadowDrawWithoutManager, FallsBackToTheDefaultGuiFont) {
  textfx_test::EnsureGdiplus();
  Canvas canvas(120, 40);
  TextShadowParams params;
  params.offsetX = 2;
  params.offsetY = 2;
  // With no manager and font -1, the text still draws. Its length 4 covers all of "WWWW".
  DrawTextShadow(canvas.dc(), nullptr, RECT{0, 0, 120, 40}, L"WWWW", 4, 0xFFFF0000, -1,
                 DT_CENTER | DT_VCENTER | DT_SINGLELINE, params);
  int reddish = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = canvas.At(x, y);
      // Counts pixels with strong red and weak green, which the red text must produce.
      if (((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 100) ++reddish;
    }
  EXPECT_GT(reddish, 10);
  // The corner stays pure white, alpha included.
  EXPECT_EQ(canvas.At(1, 1), 0xFFFFFFFFu);
}

}  // namespace
