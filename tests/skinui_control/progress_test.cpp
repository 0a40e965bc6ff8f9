// Progress bar: value limits, the normalised range, the fill by colour and the fore image text.
#include <gtest/gtest.h>

#include <memory>

#include "basiccontrols.h"
#include "paintmanager.h"
#include "progress.h"
#include "renderkit.h"
#include "uitesthelpers.h"
#include "uniquehandle.h"

using namespace SkinUI;

namespace {

// The second value goes through the "value" attribute, so out-of-range input is dropped there; for
// example, with 0..100, 40 then 150 keeps 40.
TEST(Progress, SetValueIgnoresValuesOutsideTheRange) {
  struct Case {
    const char* what;
    int min, max, first, second, expected;
  } cases[] = {
      {"inside", 0, 100, 40, 60, 60},
      {"above the maximum keeps the old value", 0, 100, 40, 150, 40},
      {"below the minimum keeps the old value", 10, 100, 40, 5, 40},
      {"the limits themselves are accepted", 10, 20, 20, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CProgressUI bar;
    bar.SetAttribute(L"min", std::to_wstring(c.min));
    bar.SetAttribute(L"max", std::to_wstring(c.max));
    bar.SetValue(c.first);
    bar.SetAttribute(L"value", std::to_wstring(c.second));
    EXPECT_EQ(bar.GetValue(), c.expected);
  }
}

TEST(Progress, ShowTextWritesThePercentageEvenWithAnEmptyRange) {
  CProgressUI bar;
  bar.SetShowText(true);
  bar.SetValue(50);
  EXPECT_EQ(bar.GetText().View(), L"50%");
  bar.SetAttribute(L"min", L"30");
  bar.SetAttribute(L"max", L"30");
  // Min and max are both 30, so the span is zero; the text still comes out as 0%.
  bar.SetValue(30);  // an empty range must not divide by zero
  EXPECT_EQ(bar.GetText().View(), L"0%");
}

TEST(Progress, DefaultsAndInterfaces) {
  CProgressUI bar;
  EXPECT_EQ(bar.GetTextStyle(), 0x21u);
  EXPECT_EQ(bar.GetFixedHeight(), 12);
  EXPECT_EQ(bar.GetClass(), L"ProgressUI");
  EXPECT_EQ(bar.GetInterface(L"Progress"), &bar);
  EXPECT_EQ(bar.GetInterface(L"Label"), &bar);
}

class ProgressWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The static lambda runs only on the first SetUp, so the render engine and controls are
    // registered once for every fixture instance.
    static const bool done = [] {
      RegisterRenderEngine();
      RegisterBasicControls();
      return true;
    }();
    (void)done;
    bar_ = new CProgressUI;
    manager_.AttachRootControl(bar_);
  }
  // 0xRRGGBB at (x, y) of the window's painting.
  DWORD Pixel(int x, int y) {
    // Each call renders the manager's 100x40 area into a new bitmap, so a pixel read always shows
    // the current attributes; 0xDEADBEEF matches none of the expected colours.
    UniqueBitmap bitmap(CRenderKit::RenderToBitmap(&manager_, RECT{0, 0, 100, 40}, nullptr, 0));
    if (!bitmap) return 0xDEADBEEF;
    UniqueMemoryDC dc(::CreateCompatibleDC(nullptr));
    SelectObjectGuard select(dc.get(), bitmap.get());
    const COLORREF p = ::GetPixel(dc.get(), x, y);
    // GetPixel returns 0x00BBGGRR, and the channels are reordered to 0xRRGGBB, so forecolor
    // #FF0000FF reads back as 0x0000FF.
    return static_cast<DWORD>(GetRValue(p)) << 16 | GetGValue(p) << 8 | GetBValue(p);
  }
  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 100, 40, false};
  CProgressUI* bar_ = nullptr;
};

TEST_F(ProgressWindow, ForeColourFillsFromTheLeftOrFromTheBottom) {
  bar_->ApplyAttributeList(L"bkcolor=\"#FFFFFFFF\" forecolor=\"#FF0000FF\"");
  bar_->SetPos(RECT{0, 0, 100, 40});
  bar_->SetValue(25);
  // A value of 25 out of 0..100 fills 25 of the 100 pixels from the left, so x 20 is inside the
  // fill and x 30 is outside it.
  EXPECT_EQ(Pixel(20, 20), 0x0000FFu);
  EXPECT_EQ(Pixel(30, 20), 0xFFFFFFu);

  bar_->SetAttribute(L"hor", L"false");
  // When vertical, the same quarter is 10 of the 40 rows, filled from the bottom.
  EXPECT_EQ(Pixel(90, 35), 0x0000FFu);  // lowest quarter: y 30..39
  EXPECT_EQ(Pixel(90, 25), 0xFFFFFFu);
}

TEST_F(ProgressWindow, EqualLimitsAreWidenedWhenPainting) {
  bar_->ApplyAttributeList(L"bkcolor=\"#FFFFFFFF\" forecolor=\"#FF0000FF\"");
  bar_->SetPos(RECT{0, 0, 100, 40});
  bar_->SetAttribute(L"min", L"50");
  bar_->SetAttribute(L"max", L"50");
  EXPECT_EQ(Pixel(50, 20), 0xFFFFFFu);  // value 0 is brought up to 50 of 50..51: empty bar
  EXPECT_EQ(bar_->GetMaxValue(), 51);
  EXPECT_EQ(bar_->GetValue(), 50);
}

TEST_F(ProgressWindow, ForeImageModifierStretchesOrCrops) {
  struct Case {
    const wchar_t* attributes;
    int value;
    const wchar_t* modifier;
  } cases[] = {
      {L"isstretchfore=\"true\"", 50, L"dest='0,0,50,40'"},
      {L"isstretchfore=\"false\"", 50, L"dest='0,0,50,40' source='0,0,50,40'"},
      {L"min_width=\"6\"", 0, L"dest='0,0,6,40'"},
      {L"hor=\"false\"", 25, L"dest='0,30,100,40'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.attributes)));
    // Each case attaches a new bar as the root, so no attribute carries over from the case before.
    auto* bar = new CProgressUI;
    manager_.AttachRootControl(bar);
    // The image file does not exist; the test only checks the modifier built while painting, e.g.
    // hor false at 25 gives the bottom ten rows 30..40.
    bar->ApplyAttributeList(L"foreimage=\"missing.png\"");
    bar->ApplyAttributeList(c.attributes);
    bar->SetPos(RECT{0, 0, 100, 40});
    bar->SetValue(c.value);
    // The result is thrown away; the call is made only so that painting builds the modifier.
    Pixel(0, 0);  // paints
    EXPECT_EQ(bar->GetForeImageModifier().View(), c.modifier);
  }
}

}  // namespace
