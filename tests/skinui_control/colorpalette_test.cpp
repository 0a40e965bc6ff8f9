// Colour palette: the HSL conversion, the off-screen palette and bar, picking by real mouse
// messages with the reported colour, and the degenerate sizes that must divide by nothing.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "colorpalette.h"

using namespace SkinUI;

namespace {

TEST(ColorPalette, HslToRgb) {
  struct Case {
    float h, s, l;
    COLORREF expected;
  } cases[] = {
      {0.0f, 1.0f, 0.5f, RGB(255, 0, 0)},
      {1.0f / 3.0f, 1.0f, 0.5f, RGB(0, 255, 0)},
      {2.0f / 3.0f, 1.0f, 0.5f, RGB(0, 0, 255)},
      {0.5f, 0.0f, 0.5f, RGB(127, 127, 127)},
      {0.25f, 1.0f, 0.0f, RGB(0, 0, 0)},
      {0.0f, 1.0f, 0.75f, RGB(255, 127, 127)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " " << c.s << " " << c.l);
    EXPECT_EQ(PaletteHslToRgb(c.h, c.s, c.l), c.expected);
  }
}

const wchar_t kPaletteLayout[] =
    L"<Window size=\"360,220\"><VerticalLayout><ColorPalette name=\"p\"/></VerticalLayout>"
    L"</Window>";

TEST(ColorPaletteWindow, PressAndReleaseReportsTheColourUnderTheMouse) {
  advtest::Window window(360, 220, kPaletteLayout);
  auto* palette = window.Find<CColorPaletteUI>(L"p");
  ASSERT_NE(palette, nullptr);
  window.Mouse(WM_LBUTTONDOWN, 0, 100, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 0, 100);
  uitest::PumpMessages(30);
  ASSERT_EQ(window.notifier.Count(L"colorchanged"), 1);
  EXPECT_EQ(window.notifier.log.back().wParam, 0xFFFF0000u);
  EXPECT_EQ(palette->GetHue(), 0);
  EXPECT_EQ(palette->GetLightness(), 100);

  window.Mouse(WM_LBUTTONDOWN, 120, 100, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 120, 100);
  uitest::PumpMessages(30);
  EXPECT_EQ(window.notifier.log.back().wParam, 0xFF00FF00u);
}

TEST(ColorPaletteWindow, PaletteAndBarAreDrawnOnTheWindow) {
  advtest::Window window(360, 220, kPaletteLayout);
  auto* palette = window.Find<CColorPaletteUI>(L"p");
  ASSERT_NE(palette, nullptr);
  struct Probe {
    int x, y;
    COLORREF expected;
  } probes[] = {
      {0, 100, RGB(255, 0, 0)},   {120, 100, RGB(0, 255, 0)}, {240, 100, RGB(0, 0, 255)},
      {180, 2, RGB(252, 255, 255)},  // top rows: nearly white
      {180, 198, RGB(0, 5, 5)},      // bottom rows: nearly black
  };
  for (const Probe& p : probes) {
    const DWORD pixel = window.Pixel(p.x, p.y);
    EXPECT_TRUE(uitest::ColourNear(RGB(pixel >> 16, (pixel >> 8) & 0xFF, pixel & 0xFF), p.expected,
                                   12))
        << p.x << "," << p.y << " " << std::hex << pixel;
  }
  // The bar (rows 210..219): saturation 0 on the left (grey), full on the right (hue 180: cyan).
  const DWORD left = window.Pixel(1, 215);
  const DWORD right = window.Pixel(358, 215);
  EXPECT_TRUE(uitest::ColourNear(RGB(left >> 16, (left >> 8) & 0xFF, left & 0xFF),
                                 RGB(127, 127, 127), 12)) << std::hex << left;
  EXPECT_TRUE(uitest::ColourNear(RGB(right >> 16, (right >> 8) & 0xFF, right & 0xFF),
                                 RGB(0, 255, 255), 12)) << std::hex << right;
  // Black is kept as red 1.
  EXPECT_EQ(palette->GetBitmapPixel(10, 200), 0x010000u);
}

TEST(ColorPaletteWindow, BarPicksSaturationAndPalettePicksHueAndLightness) {
  advtest::Window window(360, 220, kPaletteLayout);
  auto* palette = window.Find<CColorPaletteUI>(L"p");
  ASSERT_NE(palette, nullptr);
  const DWORD paletteRed = palette->GetBitmapPixel(0, 100);
  const DWORD barEnd = palette->GetBitmapPixel(199, 210);
  EXPECT_EQ(paletteRed, 0xFF0000u);

  window.Mouse(WM_LBUTTONDOWN, 90, 215, MK_LBUTTON);  // the bar, a quarter across: saturation 50
  window.Mouse(WM_LBUTTONUP, 90, 215);
  EXPECT_EQ(palette->GetSaturation(), 50);
  EXPECT_EQ(palette->GetHue(), 180);
  EXPECT_EQ(palette->GetLightness(), 100);
  EXPECT_NE(palette->GetBitmapPixel(0, 100), paletteRed);  // the palette was redrawn
  EXPECT_EQ(palette->GetBitmapPixel(199, 210), barEnd);    // the bar was not

  window.Mouse(WM_LBUTTONDOWN, 240, 50, MK_LBUTTON);  // hue 240, lightness 150
  EXPECT_EQ(palette->GetHue(), 240);
  EXPECT_EQ(palette->GetLightness(), 150);
  EXPECT_EQ(palette->GetSaturation(), 50);
  EXPECT_NE(palette->GetBitmapPixel(199, 210), barEnd);  // the bar follows hue and lightness
  // Dragging out of the palette keeps the last pick and the marker inside.
  window.Mouse(WM_MOUSEMOVE, 300, 60, MK_LBUTTON);
  EXPECT_EQ(palette->GetHue(), 300);
  window.Mouse(WM_MOUSEMOVE, 500, 400, MK_LBUTTON);
  EXPECT_EQ(palette->GetHue(), 300);
  EXPECT_LE(palette->GetCursorPoint().x, 360);
  EXPECT_LE(palette->GetCursorPoint().y, 200);
  window.Mouse(WM_LBUTTONUP, 500, 400);
  uitest::PumpMessages(30);
  EXPECT_EQ(window.notifier.log.back().wParam, palette->GetSelectColor());
}

TEST(ColorPalette, AttributesClampTheBar) {
  CColorPaletteUI palette;
  palette.SetAttribute(L"barheight", L"500");
  EXPECT_EQ(palette.GetBarHeight(), 150);
  palette.SetAttribute(L"barheight", L"-3");
  EXPECT_EQ(palette.GetBarHeight(), 0);
  palette.SetAttribute(L"palletheight", L"120");
  EXPECT_EQ(palette.GetPaletteHeight(), 120);
  EXPECT_EQ(palette.GetInterface(L"ColorPalette"), &palette);
}

// Zero width or palette height: the mouse mapping divides by nothing and painting still works.
TEST(ColorPaletteWindow, DegenerateSizesDivideByNothing) {
  struct Case {
    const char* what;
    const wchar_t* attributes;
    RECT pos;
  } cases[] = {
      {"zero width", L"", {10, 0, 10, 100}},
      {"zero palette height", L"palletheight=\"0\"", {0, 0, 100, 100}},
      {"zero size", L"palletheight=\"0\" barheight=\"0\"", {5, 5, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    advtest::Window window(100, 100,
                           std::wstring(L"<Window size=\"100,100\"><VerticalLayout><ColorPalette "
                                        L"name=\"p\" ") +
                               c.attributes + L"/></VerticalLayout></Window>");
    auto* palette = window.Find<CColorPaletteUI>(L"p");
    ASSERT_NE(palette, nullptr);
    palette->SetPos(c.pos);
    // Presses, drags and releases at the control's corner and edges, straight to the control.
    for (const POINT pt : {POINT{c.pos.left, c.pos.top}, POINT{c.pos.right, c.pos.bottom - 1},
                           POINT{c.pos.left, c.pos.bottom - 1}}) {
      for (UiEventType type : {UiEventType::ButtonDown, UiEventType::MouseMove, UiEventType::ButtonUp}) {
        UiEvent event;
        event.type = type;
        event.point = pt;
        palette->HandleEvent(event);
      }
    }
    window.Capture();
    EXPECT_EQ(palette->GetHue(), 180);
  }
}

}  // namespace
