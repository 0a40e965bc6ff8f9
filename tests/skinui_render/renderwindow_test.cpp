// A skinned window end to end with the render engine registered: a layout whose root and a child
// carry background images from the skin zip (a stretched PNG, a nine-grid PNG with a source part
// and an SVG), painted on the screen and sampled there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "paintmanager.h"
#include "renderkit.h"
#include "rendertestutil.h"
#include "skinsources.h"
#include "testutil.h"
#include "uitesthelpers.h"
#include "windowimplbase.h"
#include "zipwriter.h"

using namespace SkinUI;

namespace {

// The 320x200 window stretches the 2x2 Back.png over the root. The 4-pixel corners scale the 16x16
// frame to 120x80 and keep its 4-pixel rim. "part" draws Back.png's left column into 60x50 at the
// control's origin (180..240, 130..180).
const char kLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="320,200">
  <Container name="root" bkimage="Image/Back.png">
    <Control name="framed" float="true" pos="20,20,140,100"
             bkimage="file='Image/Frame.png' corner='4,4,4,4'"/>
    <Control name="logo" float="true" pos="180,20,300,80" bkimage="Image/Logo.svg"/>
    <Control name="part" float="true" pos="180,130,300,180"
             bkimage="file='Image/Back.png' source='0,0,1,2' dest='0,0,60,50'"/>
  </Container>
</Window>
)";

// The 120x60 SVG matches the logo control (180..300, 20..80). The circle centre (30,30) lands at
// screen (210,50), and the square x 70..110 lands at 250..290. The corner (2,2) is transparent.
const char kLogo[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60">)"
    R"(<circle cx="30" cy="30" r="25" fill="#E03030"/>)"
    R"(<rect x="70" y="10" width="40" height="40" fill="#3030E0"/></svg>)";

// Left half dark grey, right half light yellow; stretched over the whole window.
std::string BackPng() {
  std::vector<BYTE> rgba;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      rgba.insert(rgba.end(), x == 0 ? std::initializer_list<BYTE>{0x40, 0x40, 0x40, 255}
                                     : std::initializer_list<BYTE>{0xF0, 0xF0, 0xA0, 255});
  return rendertest::EncodePng(2, 2, rgba);
}

// 16 x 16: a 4-pixel green frame around white, translucent nowhere.
std::string FramePng() {
  // Each row has two pixels, a dark left one and a yellow right one. Stretched to 320 wide, x<160
  // is dark and x>=160 is yellow.
  std::vector<BYTE> rgba;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The frame is the outer four pixels on each side: x or y in 0..3 or 12..15.
      const bool frame = x < 4 || x >= 12 || y < 4 || y >= 12;
      rgba.insert(rgba.end(), frame ? std::initializer_list<BYTE>{0x20, 0xA0, 0x20, 255}
                                    : std::initializer_list<BYTE>{0xFF, 0xFF, 0xFF, 255});
    }
  return rendertest::EncodePng(16, 16, rgba);
}

class ImageWindow : public WindowImplBase {
 public:
  std::wstring_view GetWindowClass() const override { return L"SkinUIRenderTestWindow"; }
  std::wstring_view GetSkinFile() const override { return L"Layout.xml"; }
};

TEST(RenderWindow, BackgroundImagesDrawInASkinnedWindow) {
  // The render engine is registered before any skin is loaded or drawn.
  RegisterRenderEngine();
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\skin.zip",
                 ziptest::BuildZip({{"Layout.xml", kLayout, true},
                                    {"Image/Back.png", BackPng(), true},
                                    {"Image/Frame.png", FramePng(), true},
                                    {"Image/Logo.svg", kLogo, true}}));
  // The resource path and zip are set globally; ResetSkinSources at the end of the test undoes
  // this.
  CPaintManagerUI::SetResourcePath(dir.Path());
  SetResourceZip(L"skin.zip", L"", nullptr);

  {
    ImageWindow window;
    // The samples reach x=310, so they depend on the layout's 320x200 size taking the place of the
    // 10x10 passed here.
    ASSERT_NE(window.Create(nullptr, L"Render test", WS_POPUP | WS_VISIBLE, 0, 40, 40, 10, 10),
              nullptr);
    // Pumping for 400 ms lets the window paint before the screen is sampled.
    uitest::PumpMessages(400);
    const HWND hwnd = window.GetHWND();
    struct Sample {
      const char* what;
      int x, y;
      COLORREF colour;
    } samples[] = {
        {"background, left half", 10, 110, RGB(0x40, 0x40, 0x40)},
        {"background, right half", 310, 110, RGB(0xF0, 0xF0, 0xA0)},
        {"nine-grid frame corner", 21, 21, RGB(0x20, 0xA0, 0x20)},
        {"nine-grid frame edge", 80, 22, RGB(0x20, 0xA0, 0x20)},
        {"nine-grid middle", 80, 60, RGB(0xFF, 0xFF, 0xFF)},
        {"svg circle", 210, 50, RGB(0xE0, 0x30, 0x30)},
        {"svg square", 270, 50, RGB(0x30, 0x30, 0xE0)},
        {"svg transparent corner shows the background", 182, 22, RGB(0xF0, 0xF0, 0xA0)},
        {"source part (left column) in its destination", 200, 150, RGB(0x40, 0x40, 0x40)},
        {"beside that destination", 260, 150, RGB(0xF0, 0xF0, 0xA0)},
    };
    for (const Sample& s : samples) {
      SCOPED_TRACE(s.what);
      const COLORREF seen = uitest::ReadPixel(hwnd, s.x, s.y);
      // A per-channel tolerance of 12 allows for blending where images are scaled.
      EXPECT_TRUE(uitest::ColourNear(seen, s.colour, 12)) << std::hex << seen;
    }
    // RENDER_TEST_HOLD_MS keeps the window on screen for that many milliseconds so it can be
    // looked at.
    if (const char* hold = std::getenv("RENDER_TEST_HOLD_MS")) uitest::PumpMessages(std::atoi(hold));
    window.Close(0);
    // Messages are pumped after Close so the window is gone before the skin sources are reset.
    uitest::PumpMessages(100);
  }
  ResetSkinSources();
}

}  // namespace
