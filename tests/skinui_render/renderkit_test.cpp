/*
 * Checks `CRenderKit`'s drawing primitives by painting on a white `rendertest::Canvas` and reading
 * pixels back. Covered are solid, translucent and rounded fills, two-colour gradients and their
 * stepped band form, the software alpha blend, outlines and lines, and the near-black and HSL
 * colour helpers. Also covered are 32-bit DIB creation and `RenderToBitmap`, which paints a
 * manager's controls into a new bitmap. Input colours are 0xAARRGGBB, while expected pixels are
 * 0xRRGGBB compared with `Near` within a tolerance.
 */
#include <gtest/gtest.h>

#include <set>

#include "renderkit.h"
#include "renderkit_internal.h"
#include "rendertestutil.h"

using namespace SkinUI;
using rendertest::Canvas;
using rendertest::Hex;
using rendertest::Near;

namespace {

// `expected` is what the centre pixel shows once `argb` has been blended over the white canvas.
struct FillCase {
  const char* what;
  DWORD argb;
  DWORD expected;  // at the centre, over white
};

TEST(RenderKitFill, SolidAndTranslucentFills) {
  // Alpha 0x80 over white keeps red at 255 and gives green and blue 255 - 255 * 128 / 255 = 127,
  // hence 0xFF7F7F.
  const FillCase cases[] = {
      {"alpha 0 draws nothing", 0x00FF0000, 0xFFFFFF},
      {"opaque", 0xFF2040C0, 0x2040C0},
      {"half-transparent red over white", 0x80FF0000, 0xFF7F7F},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(20, 20);
    CRenderKit::FillColor(canvas.dc(), RECT{5, 5, 15, 15}, c.argb);
    EXPECT_TRUE(Near(canvas.Pixel(10, 10), c.expected)) << Hex(canvas.Pixel(10, 10));
    // Pixel (2,2) lies outside the 5..15 square, which checks that the fill does not spill.
    EXPECT_EQ(canvas.Pixel(2, 2), 0xFFFFFFu) << "outside the rectangle";
  }
}

TEST(RenderKitFill, RoundedFillIsEllipseWhenRadiiExceedBothSides) {
  // 2 x 4 >= 6 in both directions: an ellipse, so the corner pixel stays white and the edge
  // midpoints are filled.
  Canvas small(10, 10);
  CRenderKit::FillColor(small.dc(), RECT{0, 0, 6, 6}, 0xFF0000FF, 4, 4);
  EXPECT_EQ(small.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_TRUE(Near(small.Pixel(2, 2), 0x0000FF, 40)) << Hex(small.Pixel(2, 2));

  // 20 x 6: a rounded rectangle whose straight top edge is filled in the middle.
  Canvas wide(30, 10);
  // Here 2 x 4 = 8 exceeds the height of 6 but not the width of 20, so the ends are round while
  // the top edge at x 10 is straight. The edge row is given a looser tolerance.
  CRenderKit::FillColor(wide.dc(), RECT{0, 0, 20, 6}, 0xFF0000FF, 4, 4);
  EXPECT_EQ(wide.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_TRUE(Near(wide.Pixel(10, 0), 0x0000FF, 60)) << Hex(wide.Pixel(10, 0));
  EXPECT_TRUE(Near(wide.Pixel(10, 3), 0x0000FF)) << Hex(wide.Pixel(10, 3));
  EXPECT_EQ(wide.Pixel(25, 3), 0xFFFFFFu);
}

TEST(RenderKitGradient, OpaqueGradientRunsFromFirstToSecond) {
  Canvas canvas(40, 100);
  // True runs the gradient from top to bottom, from the first colour to the second, with 64 steps;
  // the midpoint lands near grey 0x80.
  CRenderKit::DrawGradient(canvas.dc(), RECT{0, 0, 40, 100}, 0xFF000000, 0xFFFFFFFF, true, 64);
  EXPECT_TRUE(Near(canvas.Pixel(20, 0), 0x000000, 10)) << Hex(canvas.Pixel(20, 0));
  EXPECT_TRUE(Near(canvas.Pixel(20, 99), 0xFFFFFF, 10)) << Hex(canvas.Pixel(20, 99));
  EXPECT_TRUE(Near(canvas.Pixel(20, 50), 0x808080, 12)) << Hex(canvas.Pixel(20, 50));

  Canvas horizontal(100, 10);
  // False runs the gradient from left to right instead.
  CRenderKit::DrawGradient(horizontal.dc(), RECT{0, 0, 100, 10}, 0xFFFF0000, 0xFF0000FF, false,
                           64);
  EXPECT_TRUE(Near(horizontal.Pixel(0, 5), 0xFF0000, 10)) << Hex(horizontal.Pixel(0, 5));
  EXPECT_TRUE(Near(horizontal.Pixel(99, 5), 0x0000FF, 10)) << Hex(horizontal.Pixel(99, 5));
}

TEST(RenderKitGradient, AlphaIsTheAverageOfBothColours) {
  // Alpha 255 and 0 average to 127: red at half strength over white.
  Canvas half(20, 20);
  CRenderKit::DrawGradient(half.dc(), RECT{0, 0, 20, 20}, 0xFFFF0000, 0x00FF0000, true, 8);
  EXPECT_TRUE(Near(half.Pixel(10, 10), 0xFF8080, 8)) << Hex(half.Pixel(10, 10));

  Canvas none(20, 20);
  // Both alphas are 0, which averages to 0, so nothing is drawn.
  CRenderKit::DrawGradient(none.dc(), RECT{0, 0, 20, 20}, 0x00FF0000, 0x000000FF, true, 8);
  EXPECT_EQ(none.Pixel(10, 10), 0xFFFFFFu);
}

TEST(RenderKitGradient, SteppedBandsWithoutGradientFill) {
  struct Case {
    int steps;
    size_t bands;
  } cases[] = {{3, 2}, {5, 4}, {100, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    Canvas canvas(4, 128);
    renderinternal::FillGradientBands(canvas.dc(), RECT{0, 0, 4, 128}, 0xFF000000, 0xFFFCFCFC,
                                      true, c.steps);
    std::set<DWORD> colours;
    // Counts the distinct colours down one column.
    for (int y = 0; y < 128; ++y) colours.insert(canvas.Pixel(1, y));
    EXPECT_EQ(colours.size(), c.bands);
    // Band 0 carries the second colour and lies at the bottom.
    EXPECT_EQ(canvas.Pixel(1, 127), 0xFCFCFCu);
    // A dark top band shows the first colour at the top.
    EXPECT_LT(canvas.Pixel(1, 0) & 0xFF, 0x80u);
  }
}

TEST(RenderKitBlend, FallbackBlendsPremultipliedSourceOverDestination) {
  // The third argument fills the canvas; here it is red 0x80 already multiplied by its alpha 0x80.
  Canvas source(4, 4, 0x80800000);  // premultiplied red at alpha 0x80
  Canvas target(4, 4, 0x0000FF);
  // A constant alpha of 255 with `AC_SRC_ALPHA` leaves the mix to the per-pixel alpha alone.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // 1 is the success result the test requires.
  ASSERT_EQ(CRenderKit::AlphaBlendFallback(target.dc(), 0, 0, 4, 4, source.dc(), 0, 0, 4, 4,
                                           blend),
            1);
  // x = 128/255: red 0x80 * x, blue 0xFF * (1 - x).
  EXPECT_TRUE(Near(target.Pixel(2, 2), 0x40007F, 3)) << Hex(target.Pixel(2, 2));
}

TEST(RenderKitLines, RectOutlineStaysInsideAndLineJoinsItsEnds) {
  Canvas canvas(30, 30);
  // The 2-pixel outline covers 5 and 6 on the near side and reaches 14 on the far side, with x 15
  // outside.
  CRenderKit::DrawRect(canvas.dc(), RECT{5, 5, 15, 15}, 2, 0xFF00FF00);
  EXPECT_EQ(canvas.Pixel(5, 5), 0x00FF00u);
  EXPECT_EQ(canvas.Pixel(6, 6), 0x00FF00u);
  EXPECT_EQ(canvas.Pixel(14, 14), 0x00FF00u);
  EXPECT_EQ(canvas.Pixel(7, 7), 0xFFFFFFu) << "no fill";
  EXPECT_EQ(canvas.Pixel(15, 15), 0xFFFFFFu) << "nothing outside";

  // A rectangle with left == right is a vertical line, painted from y 2 through 24 and nowhere
  // beside it.
  CRenderKit::DrawLine(canvas.dc(), RECT{20, 2, 20, 25}, 1, 0xFF0000FF);
  EXPECT_EQ(canvas.Pixel(20, 2), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(20, 24), 0x0000FFu);
  EXPECT_EQ(canvas.Pixel(21, 10), 0xFFFFFFu);
}

// Only colours whose RGB is exactly 0 change, to blue 1 with alpha kept. Green 1 and red 1 are
// left alone.
TEST(RenderKitColour, NudgeBlack) {
  struct Case {
    DWORD in, out;
  } cases[] = {{0xFF000000, 0xFF000001}, {0x00000000, 0x00000001}, {0xFF010000, 0xFF010000},
               {0x80000100, 0x80000100}};
  for (const Case& c : cases) {
    DWORD colour = c.in;
    CRenderKit::NudgeBlack(colour);
    EXPECT_EQ(colour, c.out) << std::hex << c.in;
  }
}

// h 180, s 100, l 100 is neutral, so the hue offset is h - 180 and 300 adds 120 degrees. s 0
// removes colour, l 50 halves lightness, and alpha passes through unchanged.
TEST(RenderKitColour, HslShift) {
  struct Case {
    const char* what;
    DWORD in;
    short h, s, l;
    DWORD out;
    int tolerance;
  } cases[] = {
      {"neutral keeps every bit", 0x7F123456, 180, 100, 100, 0x7F123456, 0},
      {"red +120 degrees is green", 0xFFFF0000, 300, 100, 100, 0xFF00FF00, 1},
      {"no saturation gives grey of the lightness", 0xFFFF0000, 180, 0, 100, 0xFF7F7F7F, 1},
      {"lightness halved", 0x80FFFFFF, 180, 100, 50, 0x807F7F7F, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DWORD result = CRenderKit::AdjustColorHsl(c.in, c.h, c.s, c.l);
    EXPECT_EQ(result >> 24, c.out >> 24) << "alpha kept";
    EXPECT_TRUE(Near(result & 0xFFFFFF, c.out & 0xFFFFFF, c.tolerance)) << Hex(result);
  }
}

// The shift is computed from the kept copy `srcBits` rather than from the current `bits`, so
// repeated shifts do not accumulate. Switching it off copies `srcBits` back.
TEST(RenderKitColour, ImageHslRecomputesFromKeptCopyAndRestoresIt) {
  DWORD pixels[2] = {0xFFFF0000, 0x800000FF};
  DWORD kept[2] = {0xFFFF0000, 0x800000FF};
  ImageInfo image;
  image.bits = reinterpret_cast<BYTE*>(pixels);
  image.srcBits = reinterpret_cast<BYTE*>(kept);
  image.width = 2;
  image.height = 1;
  image.useHsl = true;
  CRenderKit::AdjustImageHsl(true, &image, 300, 100, 100);
  EXPECT_EQ(pixels[0], 0xFF00FF00u);
  EXPECT_EQ(pixels[1] >> 24, 0x80u);
  // Blue at alpha 0x80 shifts too; only the fact that it changed is checked.
  EXPECT_NE(pixels[1] & 0xFFFFFF, 0x0000FFu);
  CRenderKit::AdjustImageHsl(false, &image, 300, 100, 100);
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(pixels[1], 0x800000FFu);
  image.bits = image.srcBits = nullptr;  // not owned by the record here
}

TEST(RenderKitBitmap, Argb32DibIsBottomUp) {
  BYTE* bits = nullptr;
  UniqueBitmap dib(CRenderKit::CreateArgb32Dib(nullptr, 3, 2, &bits));
  ASSERT_TRUE(dib);
  ASSERT_NE(bits, nullptr);
  // `GetPixel` reports this DWORD at (0,1), the bottom row of a 2-row bitmap.
  reinterpret_cast<DWORD*>(bits)[0] = 0x00123456;  // first row in memory = bottom row
  UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
  SelectObjectGuard select(dc.get(), dib.get());
  EXPECT_EQ(::GetPixel(dc.get(), 0, 1), RGB(0x12, 0x34, 0x56));
  // A zero width yields null and resets the out pointer.
  EXPECT_EQ(CRenderKit::CreateArgb32Dib(nullptr, 0, 5, &bits), nullptr);
  EXPECT_EQ(bits, nullptr);
}

}  // namespace

#include "uicontainer.h"
#include "uitesthelpers.h"

namespace {

TEST(RenderKitBitmap, RenderToBitmapCopiesTheControlsPaintingAndTints) {
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  auto* root = new CContainerUI;
  auto* child = new CControlUI;
  // The root is blue, with a green floating child over window x 100 to 200.
  root->ApplyAttributeList(L"bkcolor=\"#FF0000FF\"");
  child->ApplyAttributeList(L"float=\"true\" pos=\"100,0,200,100\" bkcolor=\"#FF00FF00\"");
  root->AddChild(child);
  manager.AttachRootControl(root);
  root->SetPos(RECT{0, 0, 200, 100});

  // An overlay of 0 leaves the copy untouched. 0x80FFFFFF blends half white over it, taking
  // 0x0000FF to about 0x7F7FFF.
  struct Case {
    const char* what;
    DWORD overlay;
    DWORD left, right;  // 0xRRGGBB at (10, 10) and (150, 10) of the window
  } cases[] = {
      {"plain copy", 0, 0x0000FF, 0x00FF00},
      {"half white tint", 0x80FFFFFF, 0x7F7FFF, 0x7FFF7F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The area (50, 0)-(200, 50): bitmap x = window x - 50.
    UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager, RECT{50, 0, 200, 50}, nullptr,
                                                   c.overlay));
    ASSERT_TRUE(bitmap);
    BITMAP info{};
    ::GetObjectW(bitmap.get(), sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 150);
    EXPECT_EQ(info.bmHeight, 50);
    EXPECT_EQ(info.bmBitsPixel, 32);
    UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
    SelectObjectGuard select(dc.get(), bitmap.get());
    auto rgb = [&](int x, int y) {
      const COLORREF p = ::GetPixel(dc.get(), x, y);
      return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
    };
    EXPECT_TRUE(Near(rgb(10, 10), c.left, 8)) << Hex(rgb(10, 10));
    // Bitmap x 100 is window x 150, inside the green child, while x 10 is window x 60, on the blue
    // root.
    EXPECT_TRUE(Near(rgb(100, 10), c.right, 8)) << Hex(rgb(100, 10));
  }
  // A null manager yields no bitmap.
  EXPECT_EQ(CRenderKit::RenderToBitmap(nullptr, RECT{0, 0, 10, 10}, nullptr, 0), nullptr);
}

}  // namespace
