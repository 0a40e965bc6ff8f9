// The text of the label family by pixels: which colour and which font each control hands to the
// shadow renderer in each state (or that it draws no shadow at all), and which text padding each
// one scales with the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "label.h"

using namespace SkinUI;

namespace {

constexpr DWORD kText = 0xFF0000;      // "textcolor"
constexpr DWORD kDisabled = 0x00FF00;  // "disabledtextcolor"
constexpr DWORD kState = 0xFF00FF;     // the hot or selected text colour
constexpr DWORD kShadow = 0x0000FF;    // "shdowtextcolor"

bool Near(DWORD a, DWORD b, int tolerance = 60) {
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// One painting of the window, with what the tests ask of the text in it.
struct Painting {
  std::vector<DWORD> pixels;
  int width;
  int Count(DWORD rgb) const {
    return static_cast<int>(
        std::count_if(pixels.begin(), pixels.end(), [rgb](DWORD p) { return Near(p, rgb); }));
  }
  // The rows from the first to the last that hold `rgb`; 0 when none does.
  int Height(DWORD rgb) const {
    int first = -1, last = -1;
    for (size_t i = 0; i < pixels.size(); ++i) {
      if (!Near(pixels[i], rgb)) continue;
      const int row = static_cast<int>(i) / width;
      if (first < 0) first = row;
      last = row;
    }
    return first < 0 ? 0 : last - first + 1;
  }
  // The first column that holds `rgb`; -1 when none does.
  int Left(DWORD rgb) const {
    int left = -1;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const int column = static_cast<int>(i) % width;
      if (Near(pixels[i], rgb) && (left < 0 || column < left)) left = column;
    }
    return left;
  }
};

const wchar_t kFonts[] =
    L"<Font id=\"1\" name=\"Tahoma\" size=\"10\"/><Font id=\"2\" name=\"Tahoma\" size=\"32\"/>";

// Every control of the family, whichever group registers it.
void RegisterOnce() {
  static const bool done = RegisterAllControls();
  (void)done;
}

// 96 DPI: font 1 draws "WWW" well under 16 rows, font 2 well over.
constexpr int kBigFont = 16;

enum class State { Normal, Hot, Disabled };

TEST(LabelFamilyPainting, ShadowColourAndFontFollowEachControlsRule) {
  RegisterOnce();
  const std::wstring common =
      L" name=\"c\" text=\"WWW\" font=\"1\" textcolor=\"#FFFF0000\" "
      L"disabledtextcolor=\"#FF00FF00\" shdowtext=\"true\" shdowtextcolor=\"#FF0000FF\" "
      L"shdowtextoffset=\"4,4\" shdowtextr=\"0\" shdowtextr2=\"0\" ";
  struct Case {
    const char* what;
    const wchar_t* tag;
    const wchar_t* extra;
    State state;
    DWORD colour;  // the colour the text shows in
    bool big;      // drawn in font 2
    bool shadow;
  };
  const Case cases[] = {
      {"label disabled: the shadow keeps the text colour", L"Label", L"", State::Disabled, kText,
       false, true},
      {"label hot: the hot font, the text colour", L"Label",
       L"hottextcolor=\"#FFFF00FF\" hotfont=\"2\"", State::Hot, kText, true, true},
      {"button hot: the hot colour, the label's font", L"Button",
       L"hottextcolor=\"#FFFF00FF\" hotfont=\"2\"", State::Hot, kState, false, true},
      {"button disabled: the disabled colour", L"Button", L"", State::Disabled, kDisabled, false,
       true},
      {"selected option: the selected colour and font", L"Option",
       L"selected=\"true\" selectedtextcolor=\"#FFFF00FF\" selectedfont=\"2\"", State::Normal,
       kState, true, true},
      {"selected option disabled: the disabled colour", L"Option",
       L"selected=\"true\" selectedtextcolor=\"#FFFF00FF\"", State::Disabled, kDisabled, false,
       true},
      // A hot key is as high as its font unless told otherwise: room for the big one.
      {"hot key hot: no shadow, the label's font", L"HotKey",
       L"height=\"50\" hottextcolor=\"#FFFF00FF\" hotfont=\"2\"", State::Hot, kState, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    advtest::Window window(300, 60,
                           std::wstring(L"<Window size=\"300,60\">") + kFonts +
                               L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><" + c.tag + common +
                               c.extra + L"/></VerticalLayout></Window>");
    CControlUI* control = window.Find<CControlUI>(L"c");
    ASSERT_NE(control, nullptr);
    if (c.state == State::Disabled) control->SetEnabled(false);
    if (c.state == State::Hot) {
      UiEvent enter;
      enter.type = UiEventType::MouseEnter;
      enter.point = POINT{10, 10};
      control->HandleEvent(enter);
    }
    const Painting painting{window.Capture(), 300};
    ASSERT_FALSE(painting.pixels.empty());
    for (DWORD other : {kText, kDisabled, kState}) {
      if (other == c.colour) {
        EXPECT_GT(painting.Count(other), 10) << std::hex << other;
      } else {
        EXPECT_EQ(painting.Count(other), 0) << std::hex << other;
      }
    }
    const int height = painting.Height(c.colour);
    if (c.big) {
      EXPECT_GT(height, kBigFont);
    } else {
      EXPECT_LT(height, kBigFont);
    }
    if (c.shadow) {
      EXPECT_GT(painting.Count(kShadow), 10);
    } else {
      EXPECT_EQ(painting.Count(kShadow), 0);
    }
  }
}

// At 150 % with "DPITextPadding" off the label keeps its padding as written; the button scales
// its own whatever that says, and a selected option draws as the label does.
TEST(LabelFamilyPainting, OnlyTheButtonScalesItsTextPaddingAlways) {
  RegisterOnce();
  struct Case {
    const wchar_t* tag;
    const wchar_t* extra;
    int left;  // where the text begins
  } cases[] = {
      {L"Label", L"", 40},
      {L"Button", L"", 60},
      {L"Option", L"", 60},
      {L"Option", L"selected=\"true\"", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.tag) + L" " + c.extra));
    advtest::Window window(
        300, 60,
        std::wstring(L"<Window size=\"300,60\">") + kFonts +
            L"<VerticalLayout bkcolor=\"#FFFFFFFF\"><" + c.tag +
            L" name=\"c\" text=\"|||\" font=\"1\" align=\"left\" textcolor=\"#FFFF0000\" "
            L"textpadding=\"40,0,0,0\" DPITextPadding=\"false\" " +
            c.extra + L"/></VerticalLayout></Window>");
    window.manager().SetDpi(144);
    window.root()->SetPos(RECT{0, 0, 300, 60});
    const Painting painting{window.Capture(), 300};
    const int left = painting.Left(kText);
    // The first stroke of "|" sits a pixel or two inside the text rectangle.
    EXPECT_GE(left, c.left);
    EXPECT_LE(left, c.left + 4);
  }
}

}  // namespace
