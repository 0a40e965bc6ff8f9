#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "imageloader.h"
#include "renderkit.h"
#include "rendertestutil.h"
#include "skinsources.h"
#include "shadowui.h"
#include "uicontrol.h"
#include "testutil.h"
#include "zipwriter.h"

using namespace SkinUI;
using rendertest::Canvas;
using rendertest::Hex;
using rendertest::Near;

namespace {

struct ImageDeleter {
  void operator()(ImageInfo* image) const { CRenderKit::FreeImage(image, true); }
};
using ImagePtr = std::unique_ptr<ImageInfo, ImageDeleter>;

// An opaque image whose pixel colour (0xRRGGBB) is given per position.
ImagePtr MakeImage(int width, int height, const std::function<DWORD(int, int)>& colour) {
  std::vector<BYTE> rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const DWORD c = colour(x, y);
      rgba.insert(rgba.end(), {static_cast<BYTE>(c >> 16), static_cast<BYTE>(c >> 8),
                               static_cast<BYTE>(c), 255});
    }
  }
  const std::string png = rendertest::EncodePng(width, height, rgba);
  return ImagePtr(imageloader::DecodeImage(reinterpret_cast<const BYTE*>(png.data()), png.size(),
                                           false, 0, 0));
}

// 20 x 20 nine-grid: 4-pixel red corners, green edges, blue middle.
ImagePtr NineGrid() {
  return MakeImage(20, 20, [](int x, int y) -> DWORD {
    const bool edgeX = x < 4 || x >= 16;
    const bool edgeY = y < 4 || y >= 16;
    if (edgeX && edgeY) return 0xFF0000;
    if (edgeX || edgeY) return 0x00FF00;
    return 0x0000FF;
  });
}

TEST(ImageDestination, RelativeAndFromTheFarEdge) {
  struct Case {
    const char* what;
    RECT dest;
    RECT expected;
  } cases[] = {
      {"all zero is the whole item", {0, 0, 0, 0}, {100, 50, 300, 80}},
      {"offsets from the top-left", {0, 1, 14, 15}, {100, 51, 114, 65}},
      {"negative right counts from the right edge", {-20, 0, -4, 16}, {280, 50, 296, 66}},
      {"limited to the item", {10, 10, 500, 500}, {110, 60, 300, 80}},
      {"negative bottom counts from the bottom edge", {0, -10, 10, -2}, {100, 70, 110, 78}},
  };
  const RECT item{100, 50, 300, 80};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RECT rc = CRenderKit::ResolveDestination(item, c.dest);
    EXPECT_EQ(rc.left, c.expected.left);
    EXPECT_EQ(rc.top, c.expected.top);
    EXPECT_EQ(rc.right, c.expected.right);
    EXPECT_EQ(rc.bottom, c.expected.bottom);
  }
}

struct Probe {
  int x, y;
  DWORD rgb;
};

void ExpectPixels(const Canvas& canvas, std::initializer_list<Probe> probes) {
  for (const Probe& p : probes) {
    EXPECT_TRUE(Near(canvas.Pixel(p.x, p.y), p.rgb))
        << "at " << p.x << "," << p.y << ": " << Hex(canvas.Pixel(p.x, p.y));
  }
}

TEST(ImageCore, NineGridKeepsCornersAndStretchesTheRest) {
  ImagePtr image = NineGrid();
  ASSERT_TRUE(image);
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "blended path" : "opaque path");
    Canvas canvas(120, 60);
    const RECT dest{10, 10, 110, 50};
    CRenderKit::DrawImageCore(canvas.dc(), image->bitmap, dest, canvas.Rect(), RECT{0, 0, 20, 20},
                              RECT{4, 4, 4, 4}, alpha, 255, false, false, false);
    ExpectPixels(canvas, {{10, 10, 0xFF0000}, {13, 13, 0xFF0000}, {14, 14, 0x0000FF},
                          {109, 49, 0xFF0000}, {106, 46, 0xFF0000}, {105, 45, 0x0000FF},
                          {60, 11, 0x00FF00}, {60, 14, 0x0000FF}, {11, 30, 0x00FF00},
                          {60, 30, 0x0000FF}, {9, 9, 0xFFFFFF}, {110, 50, 0xFFFFFF}});
  }
}

TEST(ImageCore, HoleDrawsOnlyTheFrame) {
  ImagePtr image = NineGrid();
  ASSERT_TRUE(image);
  Canvas canvas(60, 60);
  CRenderKit::DrawImageCore(canvas.dc(), image->bitmap, RECT{0, 0, 60, 60}, canvas.Rect(),
                            RECT{0, 0, 20, 20}, RECT{4, 4, 4, 4}, false, 255, true, false, false);
  ExpectPixels(canvas, {{1, 1, 0xFF0000}, {30, 1, 0x00FF00}, {30, 30, 0xFFFFFF}});
}

TEST(ImageCore, TilesAreUnscaledAndCutAtTheEdge) {
  // 10 x 10 tile whose first column and row are red, the rest blue.
  ImagePtr image =
      MakeImage(10, 10, [](int x, int y) -> DWORD { return x == 0 || y == 0 ? 0xFF0000 : 0x0000FF; });
  ASSERT_TRUE(image);
  struct Case {
    const char* what;
    bool xTiled, yTiled;
    std::initializer_list<Probe> probes;
  } cases[] = {
      {"both directions: 3 x 2 tiles",
       true,
       true,
       {{0, 5, 0xFF0000}, {10, 5, 0xFF0000}, {20, 5, 0xFF0000}, {21, 5, 0x0000FF},
        {24, 14, 0x0000FF}, {5, 10, 0xFF0000}, {5, 9, 0x0000FF}, {25, 5, 0xFFFFFF}}},
      {"horizontal only: columns repeat, rows stretched",
       true,
       false,
       {{10, 7, 0xFF0000}, {20, 7, 0xFF0000}, {11, 7, 0x0000FF}, {21, 7, 0x0000FF},
        {15, 0, 0xFF0000}, {15, 10, 0x0000FF}, {15, 14, 0x0000FF}, {24, 7, 0x0000FF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(40, 30);
    CRenderKit::DrawImageCore(canvas.dc(), image->bitmap, RECT{0, 0, 25, 15}, canvas.Rect(),
                              RECT{0, 0, 10, 10}, RECT{0, 0, 0, 0}, false, 255, false, c.xTiled,
                              c.yTiled);
    for (const Probe& p : c.probes) {
      EXPECT_TRUE(Near(canvas.Pixel(p.x, p.y), p.rgb))
          << "at " << p.x << "," << p.y << ": " << Hex(canvas.Pixel(p.x, p.y));
    }
  }
}

TEST(ImageCore, FadeBlendsAndPaintRectangleLimitsTheOpaqueCopy) {
  ImagePtr red = MakeImage(10, 10, [](int, int) -> DWORD { return 0xFF0000; });
  ASSERT_TRUE(red);
  Canvas faded(10, 10);
  CRenderKit::DrawImageCore(faded.dc(), red->bitmap, RECT{0, 0, 10, 10}, faded.Rect(),
                            RECT{0, 0, 10, 10}, RECT{}, false, 128, false, false, false);
  ExpectPixels(faded, {{5, 5, 0xFF7F7F}});

  // One-to-one copy of a source part, only inside the paint rectangle.
  ImagePtr halves =
      MakeImage(20, 10, [](int x, int) -> DWORD { return x < 10 ? 0xFF0000 : 0x00FF00; });
  Canvas canvas(30, 10);
  CRenderKit::DrawImageCore(canvas.dc(), halves->bitmap, RECT{0, 0, 10, 10}, RECT{0, 0, 5, 10},
                            RECT{10, 0, 20, 10}, RECT{}, false, 255, false, false, false);
  ExpectPixels(canvas, {{2, 2, 0x00FF00}, {4, 9, 0x00FF00}, {6, 2, 0xFFFFFF}});
}

TEST(ImageCore, PerPixelAlphaBlendsOverTheBackground) {
  const std::vector<BYTE> rgba = {0, 0, 255, 128};
  const std::string png = rendertest::EncodePng(1, 1, rgba);
  ImagePtr image(imageloader::DecodeImage(reinterpret_cast<const BYTE*>(png.data()), png.size(),
                                          false, 0, 0));
  ASSERT_TRUE(image);
  Canvas canvas(8, 8);
  CRenderKit::DrawImageCore(canvas.dc(), image->bitmap, RECT{0, 0, 8, 8}, canvas.Rect(),
                            RECT{0, 0, 1, 1}, RECT{}, image->alpha, 255, false, false, false);
  ExpectPixels(canvas, {{4, 4, 0x7F7FFF}});
}

// Image strings through a paint manager's caches, reading a skin zip.
class ImageStrings : public testing::Test {
 protected:
  void SetUp() override {
    RegisterRenderEngine();
    std::vector<BYTE> rgba;
    for (int y = 0; y < 34; ++y)
      for (int x = 0; x < 500; ++x) {
        const bool left = x < 250;
        rgba.insert(rgba.end(), {static_cast<BYTE>(left ? 255 : 0), 0,
                                 static_cast<BYTE>(left ? 0 : 255), 255});
      }
    WriteFileBytes(dir_.Path() + L"\\skin.zip",
                   ziptest::BuildZip({{"Image/Bar.png", rendertest::EncodePng(500, 34, rgba), true}}));
    CPaintManagerUI::SetResourcePath(dir_.Path());
    SetResourceZip(L"skin.zip", L"", nullptr);
  }
  void TearDown() override {
    manager_.RemoveAllImages();
    ResetSkinSources();
  }
  TempDir dir_;
  CPaintManagerUI manager_;
};

TEST_F(ImageStrings, SourcePartStretchedIntoTheControl) {
  Canvas canvas(300, 40);
  const RECT item{0, 0, 250, 17};
  ASSERT_TRUE(CRenderKit::DrawImageString(canvas.dc(), &manager_, item, canvas.Rect(),
                                          L"file='Image/Bar.png' source='0,0,500,34'", L""));
  ExpectPixels(canvas, {{10, 8, 0xFF0000}, {240, 8, 0x0000FF}, {10, 20, 0xFFFFFF},
                        {260, 8, 0xFFFFFF}});
  // The core's image hook now reaches the engine: the same string through the seam.
  Canvas viaCore(300, 40);
  EXPECT_TRUE(gdidraw::DrawImageString(viaCore.dc(), &manager_, item, viaCore.Rect(),
                                       L"file='Image/Bar.png' dest='0,0,10,10'", L""));
  ExpectPixels(viaCore, {{2, 5, 0xFF0000}, {8, 5, 0x0000FF}, {12, 5, 0xFFFFFF}});
}

// "colorhsl": a control with the flag draws its colours and its images shifted by the process-wide
// hue, saturation and lightness; one without draws them as authored. A hue of 300 turns red
// (0 degrees) into green (120) and blue (240) into red (360).
TEST_F(ImageStrings, ColorHslShiftsTheControlsColoursAndImages) {
  // A window makes the manager one of the process's managers, whose images a new shift reaches.
  HWND window = ::CreateWindowW(L"STATIC", L"", WS_POPUP, 0, 0, 40, 20, nullptr, nullptr, nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  manager_.Init(window, L"hsl");
  CControlUI shifted, plain;
  for (CControlUI* control : {&shifted, &plain}) {
    control->SetManager(&manager_, nullptr, false);
    control->SetPos(RECT{0, 0, 20, 10}, false);
  }
  shifted.SetAttribute(L"colorhsl", L"true");
  CPaintManagerUI::SetHSL(true, 300, 100, 100);
  EXPECT_EQ(shifted.AdjustColorByHsl(0xFFFF0000), 0xFF00FF00u);
  EXPECT_EQ(plain.AdjustColorByHsl(0xFFFF0000), 0xFFFF0000u);
  // Painted for real: the background image goes through the control's image drawing.
  for (CControlUI* control : {&shifted, &plain})
    control->SetAttribute(L"bkimage", L"file='Image/Bar.png' dest='0,0,10,10'");
  Canvas canvas(40, 20);
  shifted.Paint(canvas.dc(), canvas.Rect(), nullptr);
  ExpectPixels(canvas, {{2, 5, 0x00FF00}, {8, 5, 0xFF0000}});
  // Switching the shift off restores the kept pixels of images already loaded.
  CPaintManagerUI::SetHSL(false, 180, 100, 100);
  Canvas restored(40, 20);
  shifted.Paint(restored.dc(), restored.Rect(), nullptr);
  ExpectPixels(restored, {{2, 5, 0xFF0000}, {8, 5, 0x0000FF}});
  EXPECT_EQ(shifted.AdjustColorByHsl(0xFFFF0000), 0xFFFF0000u);
  // An image loaded for a control without the flag keeps no copy and takes no shift.
  manager_.RemoveAllImages();
  CPaintManagerUI::SetHSL(true, 300, 100, 100);
  Canvas unshifted(40, 20);
  plain.Paint(unshifted.dc(), unshifted.Rect(), nullptr);
  ExpectPixels(unshifted, {{2, 5, 0xFF0000}, {8, 5, 0x0000FF}});
  CPaintManagerUI::SetHSL(false, 180, 100, 100);
  manager_.RemoveAllImages();
  ::DestroyWindow(window);
}

// The drop shadow's image mode ("shadowimage", "shadowcorner"): the skin image stretched over the
// whole shadow bitmap with fixed corners, opaque where the image is; a missing image leaves the
// bitmap transparent.
TEST_F(ImageStrings, ShadowImageFillsTheShadowBitmap) {
  const std::vector<DWORD> stretched =
      DrawShadowImage(&manager_, L"Image/Bar.png", RECT{0, 0, 0, 0}, 60, 20);
  ASSERT_EQ(stretched.size(), 60u * 20u);
  EXPECT_EQ(stretched[10 * 60 + 5], 0xFFFF0000u);
  EXPECT_EQ(stretched[10 * 60 + 55], 0xFF0000FFu);
  // Corners keep the image's ends unstretched: in a 300-pixel bitmap with corners 200 and 40, x 190
  // still shows image column 190 (red); stretched alone it would show column 316 (blue).
  const std::vector<DWORD> cornered =
      DrawShadowImage(&manager_, L"Image/Bar.png", RECT{200, 0, 40, 0}, 300, 20);
  ASSERT_EQ(cornered.size(), 300u * 20u);
  EXPECT_EQ(cornered[10 * 300 + 190], 0xFFFF0000u);  // inside the unstretched left corner
  EXPECT_EQ(cornered[10 * 300 + 280], 0xFF0000FFu);  // inside the right corner
  const std::vector<DWORD> missing =
      DrawShadowImage(&manager_, L"Image/None.png", RECT{0, 0, 0, 0}, 10, 10);
  ASSERT_EQ(missing.size(), 100u);
  EXPECT_EQ(std::count(missing.begin(), missing.end(), 0u), 100);
}

TEST_F(ImageStrings, MissingImagesAndInvisibleDestinations) {
  Canvas canvas(100, 40);
  EXPECT_FALSE(CRenderKit::DrawImageString(canvas.dc(), &manager_, canvas.Rect(), canvas.Rect(),
                                           L"file='Image/None.png'", L""));
  EXPECT_FALSE(CRenderKit::DrawImageString(canvas.dc(), &manager_, canvas.Rect(), canvas.Rect(),
                                           L"", L""));
  // Outside the paint rectangle: true, nothing drawn.
  EXPECT_TRUE(CRenderKit::DrawImageString(canvas.dc(), &manager_, canvas.Rect(),
                                          RECT{50, 0, 100, 40}, L"file='Image/Bar.png' dest='0,0,20,20'",
                                          L""));
  ExpectPixels(canvas, {{5, 5, 0xFFFFFF}});
  // The image table keeps one record per name.
  EXPECT_EQ(manager_.GetImageEx(L"Image/Bar.png"), manager_.GetImageEx(L"Image/Bar.png"));
}

}  // namespace
