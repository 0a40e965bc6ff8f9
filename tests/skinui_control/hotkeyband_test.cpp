// The hot key's select-all band in controls too low for both of its 4-pixel insets: each inset is
// taken on its own whenever it leaves the band some height, the top one first.
#include <gtest/gtest.h>

#include <string>

#include "advancedtestutil.h"
#include "hotkey.h"

using namespace SkinUI;

namespace {

TEST(HotKeyBand, EachInsetIsTakenWhenItLeavesTheBandSomeHeight) {
  struct Case {
    int height;  // of the control; the text area is 3 shorter at top and bottom
    int firstRow, lastRow;
  } cases[] = {
      {18, 7, 10},  // area 3..15: both insets
      {14, 7, 10},  // area 3..11: the top inset only, the bottom one would empty it
      {12, 7, 8},   // area 3..9: the top inset only
      {7, 3, 3},    // area 3..4: neither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    const std::wstring h = std::to_wstring(c.height);
    advtest::Window window(200, 40,
                           L"<Window size=\"200,40\"><VerticalLayout><HotKey name=\"h\" height=\"" +
                               h +
                               L"\" autoselall=\"true\" textcolor=\"#FF000000\"/>"
                               L"<Control name=\"other\"/></VerticalLayout></Window>",
                           true);
    auto* hotkey = window.Find<CHotKeyUI>(L"h");
    ASSERT_NE(hotkey, nullptr);
    hotkey->SetHotKey('K', HOTKEYF_CONTROL);
    hotkey->SetFocus();
    ASSERT_TRUE(hotkey->IsFocused());
    const std::vector<DWORD> pixels = window.Capture();
    ASSERT_EQ(pixels.size(), 200u * 40u);
    int first = -1, last = -1;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (pixels[static_cast<size_t>(y) * 200 + x] != 0x0078D7u) continue;
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
    EXPECT_EQ(first, c.firstRow);
    EXPECT_EQ(last, c.lastRow);
    window.Find<CControlUI>(L"other")->SetFocus();
  }
}

}  // namespace
