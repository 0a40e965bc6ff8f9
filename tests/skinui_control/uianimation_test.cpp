// Animation timeline: which hooks run on which tick for looping and one-shot animations, the
// refusals of StartAnimation, frame setting and stopping; the animated tab layout moving itself
// towards its target frame by frame. Ticks are delivered by calling the timer entry directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layouttestutil.h"
#include "paintmanager.h"
#include "uianimation.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

// Records each hook call (the frame of every step, the first-run flag of every start, the number
// of stops), so tests can compare the exact sequence of ticks.
struct RecordingAnimation : CUIAnimation {
  explicit RecordingAnimation(CControlUI* owner) : CUIAnimation(owner) {}
  void OnAnimationStep(int, int frame, int) override { steps.push_back(frame); }
  void OnAnimationStart(int, bool first) override { starts.push_back(first); }
  void OnAnimationStop(int) override { ++stops; }
  std::vector<int> steps;
  std::vector<bool> starts;
  int stops = 0;
};

struct AnimationFixture : testing::Test {
  // StartAnimation needs the owner to belong to a paint manager to set its timer. Attaching the
  // owner as root gives it one.
  void SetUp() override { manager.AttachRootControl(owner); }
  CPaintManagerUI manager;
  CControlUI* owner = new CControlUI;  // owned by the manager as its root
};

}  // namespace

TEST_F(AnimationFixture, OneShotAnimationStepsEveryFrameThenEnds) {
  RecordingAnimation timeline(owner);
  // The second argument is the frame count and the third is the id later handed to the timer
  // entry.
  ASSERT_TRUE(timeline.StartAnimation(10, 3, 5, false));
  EXPECT_FALSE(timeline.StartAnimation(10, 3, 5, false));  // the id runs already
  // A 3-frame one-shot run steps frames 0 to 3, which takes four ticks, and the fourth tick also
  // stops it. A further tick for that id returns false.
  for (int tick = 0; tick < 4; ++tick) EXPECT_TRUE(timeline.OnAnimationTimer(5));
  EXPECT_EQ(timeline.steps, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(timeline.starts, (std::vector<bool>{true}));
  EXPECT_EQ(timeline.stops, 1);
  EXPECT_FALSE(timeline.IsAnimationRunning(5));
  EXPECT_FALSE(timeline.OnAnimationTimer(5));
}

TEST_F(AnimationFixture, LoopingAnimationRestartsAtFrameOne) {
  RecordingAnimation timeline(owner);
  ASSERT_TRUE(timeline.StartAnimation(10, 2, 8, true));
  // With 2 frames and looping, the first pass steps 0, 1, 2 and each later pass restarts at 1.
  // Each wrap counts as a stop: 7 ticks give three wraps but only one start.
  for (int tick = 0; tick < 7; ++tick) timeline.OnAnimationTimer(8);
  EXPECT_EQ(timeline.steps, (std::vector<int>{0, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(timeline.starts.size(), 1u);
  EXPECT_EQ(timeline.stops, 3);
  EXPECT_TRUE(timeline.IsAnimationRunning(8));
  EXPECT_EQ(timeline.GetCurrentFrame(8), 1);
}

TEST_F(AnimationFixture, RefusalsFramesAndStopping) {
  RecordingAnimation timeline(owner);
  // A zero first argument or a zero frame count is refused.
  EXPECT_FALSE(timeline.StartAnimation(0, 3, 1, false));
  EXPECT_FALSE(timeline.StartAnimation(10, 0, 1, false));
  CControlUI detached;
  RecordingAnimation orphan(&detached);  // no paint manager: no timer
  EXPECT_FALSE(orphan.StartAnimation(10, 3, 1, false));
  RecordingAnimation ownerless(nullptr);
  EXPECT_FALSE(ownerless.StartAnimation(10, 3, 1, false));
  EXPECT_EQ(ownerless.StopAnimation(0), 0);

  ASSERT_TRUE(timeline.StartAnimation(10, 3, 1, false));
  // Frames are valid from 0 up to the frame count, 3 here. An unknown id reads as -1.
  EXPECT_FALSE(timeline.SetCurrentFrame(4, 1));
  EXPECT_FALSE(timeline.SetCurrentFrame(-1, 1));
  EXPECT_TRUE(timeline.SetCurrentFrame(3, 1));
  EXPECT_EQ(timeline.GetCurrentFrame(1), 3);
  EXPECT_EQ(timeline.GetCurrentFrame(99), -1);
  ASSERT_TRUE(timeline.StartAnimation(10, 3, 2, false));
  ASSERT_TRUE(timeline.StartAnimation(10, 3, 3, false));
  EXPECT_NE(timeline.StopAnimation(2), 0);
  EXPECT_EQ(timeline.StopAnimation(2), 0);
  // StopAnimation(0) stops every running animation and returns how many it stopped. Ids 1 and 3
  // are still running after 2 was stopped, so it returns 2.
  EXPECT_EQ(timeline.StopAnimation(0), 2);
  EXPECT_FALSE(timeline.IsAnimationRunning(1));
}

TEST(AnimationTabLayout, SlidesTowardsItsTargetAndEndsThere) {
  CPaintManagerUI manager;
  auto* tab = static_cast<CAnimationTabLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><AnimationTabLayout animation_direction=\"vertical\"><Control/>"
      L"<Control/></AnimationTabLayout></Window>"));
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->IsVerticalDirection());
  EXPECT_EQ(tab->GetClass(), L"AnimationTabLayoutUI");
  EXPECT_NE(tab->GetInterface(L"TabLayout"), nullptr);
  tab->SetPos(RECT{0, 0, 100, 80}, false);

  CControlUI* page = tab->GetChildAt(1);
  tab->SetAnimatedPage(page, RECT{0, 0, 100, 80}, RECT{0, -80, 100, 0});
  ASSERT_TRUE(tab->StartAnimation(10, 4, 7, false));
  UiEvent tick;
  tick.type = UiEventType::Timer;
  tick.wParam = 7;
  // A timer event carrying the animation id reaches the tab's own handler, which drives the step.
  // The page is shown from the first step on.
  tab->HandleEvent(tick);
  EXPECT_TRUE(page->IsVisible());
  EXPECT_EQ(Of(tab->GetPos()), (Rect{0, -60, 100, 20}));  // 80 / 4 per frame, downwards
  // Four more ticks finish the 4-frame run: the tab ends at its laid-out rect, and the id is no
  // longer running.
  for (int i = 0; i < 4; ++i) tab->HandleEvent(tick);
  EXPECT_EQ(Of(tab->GetPos()), (Rect{0, 0, 100, 80}));
  EXPECT_FALSE(tab->IsAnimationRunning(7));
}
