// Fade button: the cross-fade between normal and hot image on mouse enter and leave, driven by
// real mouse messages and the control's animation timers, checked on the painted pixels.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "fadebutton.h"

using namespace SkinUI;

namespace {

constexpr DWORD kRed = 0xFF0000, kGreen = 0x00FF00, kGrey = 0x808080;

class FadeWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The desktop's real pointer, left over a spot where the window opens, would start a fade
    // before the case moves the mouse: it waits in the screen's far corner.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    normal_ = advtest::WriteSolidBmp(L"fade_normal.bmp", 20, 20, kRed);
    hot_ = advtest::WriteSolidBmp(L"fade_hot.bmp", 20, 20, kGreen);
    disabled_ = advtest::WriteSolidBmp(L"fade_disabled.bmp", 20, 20, kGrey);
    window_ = std::make_unique<advtest::Window>(
        100, 60,
        L"<Window size=\"100,60\"><VerticalLayout><FadeButton name=\"f\" height=\"40\" "
        L"normalimage=\"" + normal_ + L"\" hotimage=\"" + hot_ + L"\" disabledimage=\"" +
            disabled_ + L"\"/><Control/></VerticalLayout></Window>");
    button_ = window_->Find<CFadeButtonUI>(L"f");
    ASSERT_NE(button_, nullptr);
  }
  // Runs the window's messages until the fade `id` has ended, for at most ten seconds.
  void PumpWhileFading(int id) {
    for (const ULONGLONG end = GetTickCount64() + 10000;
         button_->IsAnimationRunning(id) && GetTickCount64() < end;)
      uitest::PumpMessages(20);
  }
  std::wstring normal_, hot_, disabled_;
  std::unique_ptr<advtest::Window> window_;
  CFadeButtonUI* button_ = nullptr;
};

TEST_F(FadeWindow, EnterFadesToTheHotImageAndLeaveFadesBack) {
  EXPECT_EQ(window_->Pixel(50, 20), kRed);
  window_->Mouse(WM_MOUSEMOVE, 50, 20);
  EXPECT_TRUE(button_->IsAnimationRunning(CFadeButtonUI::kFadeIn));
  // The first paint of the fade shows the plain normal image.
  EXPECT_EQ(window_->Pixel(50, 20), kRed);
  EXPECT_EQ(button_->GetLastImage().View(), hot_);

  // Halfway: the normal image at 255 - 127 = 128, then the hot one at 127 over it.
  button_->OnAnimationStep(30, 15, CFadeButtonUI::kFadeIn);
  EXPECT_EQ(button_->GetFadeAlpha(), 127);
  const DWORD mixed = window_->Pixel(50, 20);
  EXPECT_TRUE(uitest::ColourNear(RGB(mixed >> 16, (mixed >> 8) & 0xFF, mixed & 0xFF),
                                 RGB(64, 127, 0), 12))
      << std::hex << mixed;

  // 30 frames of 10 ms, which a busy machine's timers stretch well past 700 ms.
  PumpWhileFading(CFadeButtonUI::kFadeIn);
  EXPECT_FALSE(button_->IsAnimationRunning(CFadeButtonUI::kFadeIn));
  EXPECT_EQ(button_->GetFadeAlpha(), 255);
  EXPECT_EQ(window_->Pixel(50, 20), kGreen);

  window_->Mouse(WM_MOUSEMOVE, 50, 50);  // onto the plain control below: leave
  EXPECT_TRUE(button_->IsAnimationRunning(CFadeButtonUI::kFadeOut));
  EXPECT_EQ(window_->Pixel(50, 20), kGreen);  // first paint of the fade-out: the hot image
  PumpWhileFading(CFadeButtonUI::kFadeOut);
  EXPECT_FALSE(button_->IsAnimationRunning(CFadeButtonUI::kFadeOut));
  EXPECT_EQ(window_->Pixel(50, 20), kRed);
  // Enter and leave that start a fade are not the button's: no notifications.
  for (const uitest::Recorded& r : window_->notifier.log) {
    if (r.sender != button_) continue;
    EXPECT_NE(r.type, L"mouseenter");
    EXPECT_NE(r.type, L"mouseleave");
  }
}

TEST_F(FadeWindow, LeavingDuringAFadeInReversesFromTheStart) {
  window_->Mouse(WM_MOUSEMOVE, 50, 20);
  window_->Pixel(50, 20);
  button_->OnAnimationStep(30, 20, CFadeButtonUI::kFadeIn);
  EXPECT_EQ(button_->GetFadeAlpha(), 170);
  window_->Mouse(WM_MOUSEMOVE, 50, 50);
  EXPECT_FALSE(button_->IsAnimationRunning(CFadeButtonUI::kFadeIn));
  EXPECT_TRUE(button_->IsAnimationRunning(CFadeButtonUI::kFadeOut));
  EXPECT_EQ(button_->GetFadeAlpha(), 0);
  EXPECT_EQ(window_->Pixel(50, 20), kGreen);  // starts from fully showing the hot image
}

TEST_F(FadeWindow, StepAlphaRunsFromTenTo255) {
  struct Case {
    int frame;
    int alpha;
  } cases[] = {{0, 10}, {1, 8}, {15, 127}, {29, 246}, {30, 255}};
  for (const Case& c : cases) {
    button_->OnAnimationStep(30, c.frame, CFadeButtonUI::kFadeIn);
    EXPECT_EQ(button_->GetFadeAlpha(), c.alpha) << c.frame;
  }
}

TEST_F(FadeWindow, DisabledButtonShowsItsImageWithoutAFade) {
  button_->SetEnabled(false);
  window_->Mouse(WM_MOUSEMOVE, 50, 20);
  EXPECT_EQ(window_->Pixel(50, 20), kGrey);
  button_->OnAnimationStep(30, 15, CFadeButtonUI::kFadeIn);
  EXPECT_EQ(window_->Pixel(50, 20), kGrey);
}

}  // namespace
