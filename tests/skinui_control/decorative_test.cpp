// Group box, rolling text and ring: the frame with its caption gap, the roll across the control
// and the turning ring, checked on the painted pixels and through the controls' timers.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "groupbox.h"
#include "ring.h"
#include "rolltext.h"

using namespace SkinUI;

namespace {

constexpr DWORD kRed = 0xFF0000, kWhite = 0xFFFFFF, kBlue = 0x0000FF;

const wchar_t kGroupLayout[] =
    L"<Window size=\"200,100\"><GroupBox name=\"g\" text=\"Options\" bkcolor=\"#FFFFFFFF\" "
    L"bordercolor=\"#FFFF0000\" bordersize=\"2\"/></Window>";

// The frame: rectangle (5,5)-(195,95) of an off-screen bitmap drawn 5 pixels lower, so its top edge
// is window rows 10 and 11; the caption's gap starts 20 pixels from the left.
TEST(GroupBoxWindow, FrameHasAGapExactlyAsWideAsTheCaption) {
  advtest::Window window(200, 100, kGroupLayout);
  auto* box = window.Find<CGroupBoxUI>(L"g");
  ASSERT_NE(box, nullptr);
  const SIZE caption = box->CalcTextSize(190);
  ASSERT_GT(caption.cx, 10);
  ASSERT_LT(caption.cx, 150);

  EXPECT_EQ(window.Pixel(19, 10), kRed);
  EXPECT_EQ(window.Pixel(20, 10), kWhite);
  EXPECT_EQ(window.Pixel(20 + caption.cx, 10), kWhite);
  EXPECT_EQ(window.Pixel(21 + caption.cx, 10), kRed);
  EXPECT_EQ(window.Pixel(150, 11), kRed);
  EXPECT_EQ(window.Pixel(5, 50), kRed);   // left edge
  EXPECT_EQ(window.Pixel(194, 50), kRed);  // right edge
  EXPECT_EQ(window.Pixel(100, 50), kWhite);
  EXPECT_EQ(window.Pixel(2, 50), kWhite);  // outside the frame: the background
  // The caption is drawn in the gap: some pixel of it is dark.
  bool dark = false;
  for (int x = 20; x < 20 + caption.cx && !dark; ++x)
    for (int y = 0; y < caption.cy && !dark; ++y) dark = window.Pixel(x, y) != kWhite;
  EXPECT_TRUE(dark);
}

TEST(GroupBoxWindow, NoBorderSizeDrawsOnlyTheCaption) {
  advtest::Window window(200, 100,
                         L"<Window size=\"200,100\"><GroupBox name=\"g\" text=\"Options\" "
                         L"bkcolor=\"#FFFFFFFF\" bordercolor=\"#FFFF0000\" textcolor=\"#FF0000FF\"/>"
                         L"</Window>");
  auto* box = window.Find<CGroupBoxUI>(L"g");
  ASSERT_NE(box, nullptr);
  for (const POINT pt : {POINT{150, 10}, POINT{5, 50}, POINT{194, 50}}) {
    EXPECT_EQ(window.Pixel(pt.x, pt.y), kWhite) << pt.x << "," << pt.y;
  }
  const SIZE caption = box->CalcTextSize(190);
  bool blue = false;
  for (int x = 20; x < 20 + caption.cx && !blue; ++x)
    for (int y = 0; y < caption.cy && !blue; ++y) blue = (window.Pixel(x, y) & 0xFFFF00) == 0;
  EXPECT_TRUE(blue);
}

TEST(GroupBox, AttributesReachTheLayoutToo) {
  CGroupBoxUI box;
  box.SetAttribute(L"textcolor", L"#FF112233");
  box.SetAttribute(L"disabledtextcolor", L"#FF445566");
  box.SetAttribute(L"font", L"-1");
  box.SetAttribute(L"font", L"3");
  box.SetAttribute(L"inset", L"1,2,3,4");
  EXPECT_EQ(box.GetTextColor(), 0xFF112233u);
  EXPECT_EQ(box.GetDisabledTextColor(), 0xFF445566u);
  EXPECT_EQ(box.GetFont(), 3);
  EXPECT_EQ(box.GetTextStyle(), 37u);
  EXPECT_EQ(box.GetInset().left, 1);
  EXPECT_EQ(box.GetInset().bottom, 4);
  CGroupBoxUI fresh;
  EXPECT_EQ(fresh.GetInset().top, 25);
  EXPECT_EQ(fresh.GetInterface(L"GroupBox"), &fresh);
  EXPECT_EQ(fresh.GetInterface(L"VerticalLayout"), &fresh);
}

// The leftmost and rightmost columns holding text pixels in one painting, or -1.
std::pair<int, int> TextColumns(advtest::Window& window, int width) {
  const std::vector<DWORD> pixels = window.Capture();
  int first = -1, last = -1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (pixels[i] == kWhite) continue;
    const int x = static_cast<int>(i % width);
    if (first < 0 || x < first) first = x;
    last = std::max(last, x);
  }
  return {first, last};
}

TEST(RollTextWindow, TextEntersFromTheRightAndLeavesOnTheLeft) {
  advtest::Window window(100, 20,
                         L"<Window size=\"100,20\"><RollText name=\"r\" text=\"IIII\" "
                         L"bkcolor=\"#FFFFFFFF\" textcolor=\"#FF000000\"/></Window>");
  auto* roll = window.Find<CRollTextUI>(L"r");
  ASSERT_NE(roll, nullptr);
  // The window's own paints while it opened may already have moved the text; start from the edge.
  roll->EndRoll();
  roll->SetStep(20);
  roll->SetText(L"IIII");
  // The first paint after a text change only measures: nothing is drawn.
  EXPECT_EQ(TextColumns(window, 100).first, -1);
  const int extent = roll->GetTextExtent();
  ASSERT_GT(extent, 5);
  ASSERT_LT(extent, 60);
  EXPECT_EQ(roll->GetScrollPos(), 0);

  // Each paint moves the text by the step: it starts just beyond the right edge and moves left.
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 8; ++i) seen.push_back(TextColumns(window, 100));
  EXPECT_EQ(seen[0].first, -1);  // scroll position 0: entirely right of the control
  ASSERT_NE(seen[1].first, -1);
  EXPECT_GE(seen[1].first, 80);  // position 20: the text's left edge at 80
  EXPECT_LT(seen[1].first, 90);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(seen[i].first, seen[i - 1].first - 20) << i;
  // Past range = extent + width the position starts again at 0.
  int guard = 0;
  while (roll->GetScrollPos() != 0 && guard++ < 50) window.Capture();
  EXPECT_EQ(roll->GetScrollPos(), 0);
  EXPECT_LE(guard, (extent + 100) / 20 + 1);
  EXPECT_EQ(TextColumns(window, 100).first, -1);  // back beyond the right edge

  // A longer text is measured again.
  roll->SetText(L"IIIIIIII");
  EXPECT_EQ(roll->GetTextExtent(), 0);
  EXPECT_EQ(TextColumns(window, 100).first, -1);
  EXPECT_GT(roll->GetTextExtent(), extent);
}

TEST(RollTextWindow, TimersTickAndEndTheRoll) {
  advtest::Window window(100, 20,
                         L"<Window size=\"100,20\"><RollText name=\"r\" text=\"Hello\"/></Window>");
  auto* roll = window.Find<CRollTextUI>(L"r");
  ASSERT_NE(roll, nullptr);
  EXPECT_FALSE(CRollTextUI().BeginRoll(CRollTextUI::kUp, 10, 0));  // no manager
  ASSERT_TRUE(roll->BeginRoll(CRollTextUI::kLeft, 10, 0));
  uitest::PumpMessages(150);
  EXPECT_GT(roll->GetScrollPos(), 0);  // the tick timer invalidated and the paints moved it
  roll->EndRoll();
  EXPECT_EQ(roll->GetScrollPos(), 0);
  EXPECT_FALSE(window.manager().KillControlTimer(roll, CRollTextUI::kTickTimer));

  // The end timer ends the roll: neither timer runs after "textrollend".
  ASSERT_TRUE(roll->BeginRoll(CRollTextUI::kLeft, 10, 150));
  uitest::PumpMessages(400);
  EXPECT_EQ(window.notifier.Count(L"textrollend"), 1);
  EXPECT_FALSE(window.manager().KillControlTimer(roll, CRollTextUI::kTickTimer));
  EXPECT_FALSE(window.manager().KillControlTimer(roll, CRollTextUI::kEndTimer));
}

// A listener that starts the next roll when one ends keeps it running.
TEST(RollTextWindow, ANewRollStartedAtTheEndKeepsRunning) {
  advtest::Window window(100, 20,
                         L"<Window size=\"100,20\"><RollText name=\"r\" text=\"Hello\"/></Window>");
  auto* roll = window.Find<CRollTextUI>(L"r");
  ASSERT_NE(roll, nullptr);
  struct Restarter : INotifyUI {
    virtual ~Restarter() = default;
    void Notify(NotifyMsg& msg) override {
      if (msg.type == L"textrollend" && restarts++ == 0)
        static_cast<CRollTextUI*>(msg.sender)->BeginRoll(CRollTextUI::kUp, 10, 0);
    }
    int restarts = 0;
  } restarter;
  window.manager().AddNotifier(&restarter);
  ASSERT_TRUE(roll->BeginRoll(CRollTextUI::kLeft, 10, 5000));
  UiEvent end;
  end.type = UiEventType::Timer;
  end.wParam = CRollTextUI::kEndTimer;
  roll->HandleEvent(end);
  EXPECT_EQ(restarter.restarts, 1);
  EXPECT_EQ(roll->GetDirection(), CRollTextUI::kUp);
  EXPECT_TRUE(window.manager().KillControlTimer(roll, CRollTextUI::kTickTimer));
  EXPECT_FALSE(window.manager().KillControlTimer(roll, CRollTextUI::kEndTimer));
  window.manager().RemoveNotifier(&restarter);
}

TEST(Ring, AngleStepsBy36AndNeverExceeds360) {
  CRingUI ring;
  UiEvent tick;
  tick.type = UiEventType::Timer;
  tick.wParam = CRingUI::kTurnTimer;
  float highest = 0;
  for (int i = 1; i <= 25; ++i) {
    ring.HandleEvent(tick);
    highest = std::max(highest, ring.GetAngle());
    const int expected = (i - 1) % 10 * 36 + 36;
    EXPECT_EQ(static_cast<int>(ring.GetAngle()), expected) << i;
  }
  EXPECT_EQ(highest, 360.0f);
}

TEST(RingWindow, TurnsTheImageAboutItsCentre) {
  const std::wstring image = advtest::WriteBmp(
      L"ring_halves.bmp", 40, 40, [](int x, int) { return x < 20 ? kRed : kBlue; });
  advtest::Window window(40, 40, L"<Window size=\"40,40\"><Ring name=\"r\"/></Window>");
  auto* ring = window.Find<CRingUI>(L"r");
  ASSERT_NE(ring, nullptr);
  ring->SetAttribute(L"bkimage", image);
  EXPECT_EQ(window.Pixel(8, 20), kRed);
  EXPECT_EQ(window.Pixel(32, 20), kBlue);
  EXPECT_TRUE(ring->IsImageLoaded());

  UiEvent tick;
  tick.type = UiEventType::Timer;
  tick.wParam = CRingUI::kTurnTimer;
  for (int i = 0; i < 5; ++i) ring->HandleEvent(tick);  // 180 degrees
  EXPECT_EQ(window.Pixel(8, 20), kBlue);
  EXPECT_EQ(window.Pixel(32, 20), kRed);

  // The same text keeps the image; a new one drops it until the next paint.
  ring->SetAttribute(L"bkimage", image);
  EXPECT_TRUE(ring->IsImageLoaded());
  ring->SetAttribute(L"bkimage", L"missing.png");
  EXPECT_FALSE(ring->IsImageLoaded());
  ring->SetAttribute(L"bkimage", image);

  // Painting started the turning timer.
  const float before = ring->GetAngle();
  window.Pixel(0, 0);
  uitest::PumpMessages(400);
  EXPECT_NE(ring->GetAngle(), before);
}

}  // namespace
