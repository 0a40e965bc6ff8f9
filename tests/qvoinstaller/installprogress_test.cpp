// The install window's progress arithmetic without a window: the two time curves, the creep of the
// main install, the finalize curve and the quick run to 100 % after the install-complete message.
#include <gtest/gtest.h>

#include <vector>

#include "installprogress.h"

namespace {

TEST(ProgressCurve, InterpolatesTruncatesAndHoldsTheLastRow) {
  struct Case {
    uint64_t elapsed;
    int32_t prerequisite;
    int32_t finalize;
  };
  const Case cases[] = {
      {0, 0, 88},
      {2500, 1, 88},       // 3 * 2500 / 5000 = 1.5, truncated
      {4000, 2, 88},       // finalize: 1 * 4000 / 5000 truncates to 0
      {5000, 3, 89},       // exactly on a row: that row's percent
      {13000, 4, 90},      // finalize: 90 + 1 * 1000 / 8000 truncates to 90
      {29999, 6, 91},
      {140000, 20, 97},    // the finalize curve's last row; 18 + 3 * 20000 / 30000
      {599999, 34, 97},
      {600000, 35, 97},    // the prerequisite curve's last row
      {3600000, 35, 97},   // long after: the last percent
      {UINT64_MAX, 35, 97},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed);
    EXPECT_EQ(c.prerequisite, PrerequisiteCurve(c.elapsed));
    EXPECT_EQ(c.finalize, FinalizeCurve(c.elapsed));
  }
}

TEST(ProgressCurve, ATwoRowTableInterpolatesBetweenItsRows) {
  const ProgressCurveRow rows[] = {{1000, 10}, {2000, 20}};
  EXPECT_EQ(10, LookupProgressCurve(rows, 2, 0));  // before the first row: its percent
  EXPECT_EQ(15, LookupProgressCurve(rows, 2, 1500));
  EXPECT_EQ(20, LookupProgressCurve(rows, 2, 2500));
}

// Ticks the engine `count` times, 100 ms apart, and returns the shown values.
std::vector<int> TickAndAdvance(InstallProgress& p, uint64_t& now, int count) {
  std::vector<int> shown;
  for (int i = 0; i < count; ++i) {
    now += 100;
    p.Tick(now);
    p.Advance();
    shown.push_back(p.displayed());
  }
  return shown;
}

TEST(InstallProgress, PrerequisiteStagesFollowCurveAOneStepPerTick) {
  InstallProgress p;
  uint64_t now = 1000000;
  p.Start(now);
  p.SetStage(kStageChecking);
  TickAndAdvance(p, now, 99);  // 9.9 s
  EXPECT_EQ(3, p.target());    // 3 + 4 * 4900 / 25000, truncated
  EXPECT_EQ(p.target(), p.displayed());
  EXPECT_EQ(0u, p.ticks());  // ticks count only in the main install and later
}

TEST(InstallProgress, MainInstallCreepsEveryThirdTickUpToNinety) {
  InstallProgress p;
  uint64_t now = 0;
  p.Start(now);
  p.SetStage(kStageMainInstall);
  TickAndAdvance(p, now, 2);
  EXPECT_EQ(0, p.productPercent());
  TickAndAdvance(p, now, 1);
  EXPECT_EQ(1, p.productPercent());
  TickAndAdvance(p, now, 297);  // 300 ticks = 30 s
  EXPECT_EQ(90, p.productPercent());
  EXPECT_EQ(76, p.target());  // 0 + 85 * 90 / 100, truncated
  TickAndAdvance(p, now, 30);
  EXPECT_EQ(90, p.productPercent());
}

TEST(InstallProgress, BaseFromThePrerequisiteScalesTheMainInstallShare) {
  InstallProgress p;
  uint64_t now = 0;
  p.Start(now);
  p.SetForTest(7, 7);
  p.PrerequisiteReady();
  p.SetStage(kStageMainInstall);
  TickAndAdvance(p, now, 300);
  EXPECT_EQ(7, p.base());
  EXPECT_EQ(77, p.target());  // 7 + 78 * 90 / 100
}

TEST(InstallProgress, MainInstallDoneStartsTheFinalizeCurveOnce) {
  InstallProgress p;
  uint64_t now = 0;
  p.Start(now);
  p.SetStage(kStageMainInstall);
  EXPECT_TRUE(p.MainInstallDone(now));
  EXPECT_EQ(100, p.productPercent());
  EXPECT_EQ(88, p.target());  // jumps at once
  EXPECT_FALSE(p.Recalculate(now + 100));
  now += 13000;
  EXPECT_FALSE(p.Recalculate(now));
  EXPECT_EQ(90, p.target());
  now += 200000;
  p.Recalculate(now);
  EXPECT_EQ(97, p.target());
}

TEST(InstallProgress, TargetNeverDecreases) {
  InstallProgress p;
  uint64_t now = 0;
  p.Start(now);
  p.SetForTest(50, 10);
  p.SetStage(kStageChecking);
  p.Tick(now + 100);  // curve A says 0
  EXPECT_EQ(50, p.target());
  p.SetStage(kStageMainInstall);
  p.Recalculate(now + 200);  // 0 + 85 * 0 / 100
  EXPECT_EQ(50, p.target());
  p.MainInstallDone(now + 300);  // finalize 88 is above: it rises
  EXPECT_EQ(88, p.target());
}

TEST(InstallProgress, CompletePendingRunsATenthOfTheGapAndCompletesAtOneHundred) {
  InstallProgress p;
  p.Start(0);
  p.SetStage(kStageMainInstall);
  p.SetForTest(60, 60);
  p.InstallComplete(100);
  std::vector<int> shown;
  bool completed = false;
  int stepsToComplete = 0;
  while (!completed && stepsToComplete < 100) {
    const InstallProgress::Step step = p.Advance();
    shown.push_back(p.displayed());
    completed = step.complete;
    ++stepsToComplete;
  }
  // 60 -> 64 -> 68 -> 72 -> 75 ...: (gap + 9) / 10 each time, at least 1.
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(64, shown[0]);
  EXPECT_EQ(68, shown[1]);
  EXPECT_EQ(72, shown[2]);
  EXPECT_EQ(75, shown[3]);
  EXPECT_TRUE(completed);
  EXPECT_EQ(100, p.displayed());
  EXPECT_FALSE(p.completePending());
  EXPECT_FALSE(p.Advance().complete);  // the completion starts once
}

TEST(InstallProgress, LogsOneValueLinePerStepAtFivePercentThresholds) {
  // A pending completion moves 3 -> 13 in one step, past the thresholds 5 and 10.
  InstallProgress q;
  q.Start(0);
  q.SetForTest(100, 3);
  q.InstallComplete(100);  // step (97 + 9) / 10 = 10, limited to the gap
  InstallProgress::Step first = q.Advance();
  EXPECT_EQ(13, q.displayed());
  EXPECT_TRUE(first.logValue);             // threshold 5 passed
  EXPECT_EQ(10, q.nextLogThreshold());     // only one threshold per step, though 10 was passed too
  InstallProgress::Step second = q.Advance();
  EXPECT_TRUE(second.logValue);            // 10 logged with the next step
  EXPECT_EQ(15, q.nextLogThreshold());
}

TEST(InstallProgress, AbortedStageOnlyCountsTicks) {
  InstallProgress p;
  p.Start(0);
  p.SetForTest(20, 20);
  p.SetStage(kStageAborted);
  p.Tick(100000);
  p.Tick(200000);
  EXPECT_EQ(2u, p.ticks());
  EXPECT_EQ(20, p.target());
  EXPECT_FALSE(p.Advance().moved);
}

TEST(InstallProgress, StartResetsEverything) {
  InstallProgress p;
  p.Start(0);
  p.SetStage(kStageMainInstall);
  p.MainInstallDone(0);
  p.InstallComplete(100);
  p.Advance();
  p.Start(5000);
  EXPECT_EQ(0, p.target());
  EXPECT_EQ(0, p.displayed());
  EXPECT_FALSE(p.mainDone());
  EXPECT_FALSE(p.completePending());
  EXPECT_FALSE(p.finalizeStarted());
  EXPECT_EQ(0, p.productPercent());
  EXPECT_EQ(5, p.nextLogThreshold());
}

}  // namespace
