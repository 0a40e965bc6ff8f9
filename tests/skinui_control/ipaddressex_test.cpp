// Extended IP address edit: typing, arrows, the wheel and clicks through real window messages,
// and the highlighted part on the painted pixels.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "ipaddressex.h"

using namespace SkinUI;

namespace {

const wchar_t kLayout[] =
    L"<Window size=\"200,60\"><VerticalLayout><IPAddressEx name=\"ip\" height=\"30\" "
    L"bkcolor=\"#FFFFFFFF\"/><Control/></VerticalLayout></Window>";

class IPAddressExWindow : public testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<advtest::Window>(200, 60, kLayout);
    ip_ = window_->Find<CIPAddressExUI>(L"ip");
    ASSERT_NE(ip_, nullptr);
  }
  // A click in the control at x (quarters of 200: parts end at 50, 100, 150).
  void Click(int x) {
    window_->Mouse(WM_LBUTTONDOWN, x, 15, MK_LBUTTON);
    window_->Mouse(WM_LBUTTONUP, x, 15);
  }
  void Keys(const std::vector<WORD>& keys) {
    for (WORD key : keys) {
      ::SendMessageW(window_->hwnd(), WM_KEYDOWN, key, 1);
      ::SendMessageW(window_->hwnd(), WM_KEYUP, key, 0xC0000001);
    }
  }
  std::unique_ptr<advtest::Window> window_;
  CIPAddressExUI* ip_ = nullptr;
};

TEST_F(IPAddressExWindow, TypingFillsThePartsAndMovesOnAfterThreeDigits) {
  EXPECT_EQ(ip_->GetText().Str(), L"0.0.0.0");
  EXPECT_TRUE(ip_->IsReadOnly());
  Click(10);
  EXPECT_EQ(ip_->GetCurrentPart(), 1);
  Keys({'3', '0', '0'});  // 300 is kept at 255, then part 2
  EXPECT_EQ(ip_->GetPart(1), 255);
  EXPECT_EQ(ip_->GetCurrentPart(), 2);
  Keys({VK_NUMPAD1, VK_NUMPAD0, VK_DECIMAL, '7', VK_OEM_PERIOD, '1', '2', '3', '4'});
  EXPECT_EQ(ip_->GetText().Str(), L"255.10.7.255");  // part 4 does not move on: 1234 ends at 255
  EXPECT_EQ(ip_->GetCurrentPart(), 4);
  Keys({VK_BACK});
  EXPECT_EQ(ip_->GetText().Str(), L"255.10.7.0");
  Keys({VK_LEFT, VK_UP, VK_UP, VK_DOWN});
  EXPECT_EQ(ip_->GetText().Str(), L"255.10.8.0");
}

TEST_F(IPAddressExWindow, ArrowsStopAtTheEnds) {
  struct Case {
    const char* what;
    int click;  // -1: no click
    std::vector<WORD> keys;
    int part;
  } cases[] = {
      {"left in part 1", 10, {VK_LEFT}, 1},
      {"right in part 4", 190, {VK_RIGHT}, 4},
      {"right without a part selects part 1", -1, {VK_RIGHT}, 1},
      {"right three times from part 1", 10, {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.click >= 0) {
      Click(c.click);
    } else {
      ip_->SetFocus();
    }
    Keys(c.keys);
    EXPECT_EQ(ip_->GetCurrentPart(), c.part);
  }
}

TEST_F(IPAddressExWindow, ClicksPickThePartByQuarters) {
  struct Case {
    int x;
    int part;
  } cases[] = {{0, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}, {150, 3}, {151, 4}, {199, 4}};
  for (const Case& c : cases) {
    Click(c.x);
    EXPECT_EQ(ip_->GetCurrentPart(), c.part) << c.x;
  }
}

TEST_F(IPAddressExWindow, WheelStaysWithinTheRange) {
  Click(10);
  Keys({'2', '5', '4'});
  Click(10);
  window_->Wheel(10, 15, true);
  window_->Wheel(10, 15, true);  // 256 is not a part value
  EXPECT_EQ(ip_->GetPart(1), 255);
  Click(60);
  window_->Wheel(60, 15, false);
  EXPECT_EQ(ip_->GetPart(2), 0);
}

TEST_F(IPAddressExWindow, DisabledControlIgnoresKeysClicksAndTheWheel) {
  Click(10);
  ip_->SetEnabled(false);
  Keys({'9'});
  window_->Wheel(10, 15, true);
  EXPECT_EQ(ip_->GetText().Str(), L"0.0.0.0");
  EXPECT_EQ(ip_->GetControlFlags(), 0u);
}

// The current part is drawn on blue; a fresh control shows only dots; losing focus clears it.
TEST_F(IPAddressExWindow, CurrentPartIsHighlighted) {
  auto blueAround = [&](int left, int right) {
    const std::vector<DWORD> pixels = window_->Capture();
    for (int y = 0; y < 30; ++y)
      for (int x = left; x < right; ++x)
        if (pixels[static_cast<size_t>(y) * 200 + x] == 0x3399FFu) return true;
    return false;
  };
  EXPECT_FALSE(blueAround(0, 200));
  Click(60);  // part 2: digits drawn from 75
  EXPECT_TRUE(blueAround(70, 100));
  EXPECT_FALSE(blueAround(0, 70));
  window_->manager().SetFocusControl(nullptr);
  EXPECT_EQ(ip_->GetCurrentPart(), 0);
  EXPECT_FALSE(blueAround(0, 200));
}

}  // namespace
