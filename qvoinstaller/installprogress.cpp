/*
 * Turns elapsed time and stage events into a bar percentage that never falls. Tick raises target_
 * from the prerequisite curve, measured from Start's clock. In the main install, Tick raises it
 * from a creeping product percent scaled between base_ and 85. After MainInstallDone, Recalculate
 * uses the finalize curve instead, floored at 88. InstallComplete sets target_ to the bar's
 * maximum, and Advance walks displayed_ towards target_ one step per call.
 */
#include "installprogress.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr ProgressCurveRow kPrerequisiteCurve[] = {
    {0, 0},        {5000, 3},     {30000, 7},    {60000, 11},   {90000, 15},   {120000, 18},
    {150000, 21},  {180000, 24},  {240000, 30},  {300000, 32},  {420000, 34},  {600000, 35}};

constexpr ProgressCurveRow kFinalizeCurve[] = {
    {0, 88},      {5000, 89},   {12000, 90},  {20000, 91},  {30000, 92},
    {42000, 93},  {56000, 94},  {75000, 95},  {100000, 96}, {140000, 97}};

// The main install's share of the bar ends here; the finalize curve takes over above it.
constexpr int32_t kMainInstallCeiling = 85;
constexpr int32_t kFinalizeFloor = 88;
constexpr int32_t kProductPercentCap = 90;

}  // namespace

int32_t LookupProgressCurve(const ProgressCurveRow* rows, size_t count, uint64_t elapsed) {
  // The installer's curves start at 0 ms; a table starting later holds its first percent before it
  // rather than interpolating over an underflowed time.
  if (elapsed < rows[0].ms) return rows[0].percent;
  for (size_t i = 1; i < count; ++i) {
    if (rows[i].ms > elapsed) {
      const ProgressCurveRow& prev = rows[i - 1];
      const ProgressCurveRow& next = rows[i];
      // Example: at 45000 ms on the prerequisite curve the rows are 30000/7 and 60000/11, so the
      // product is 4 * 15000 = 60000.
      const int64_t product = static_cast<int64_t>(next.percent - prev.percent) *
                              static_cast<int64_t>(elapsed - prev.ms);
      // Continuing the example: 60000 / 30000 = 2, giving 9; the division truncates, so the
      // percent reaches the next row's value only at that row's time.
      const uint64_t quotient = static_cast<uint64_t>(product) / (next.ms - prev.ms);
      return prev.percent + static_cast<int32_t>(quotient);
    }
  }
  return rows[count - 1].percent;
}

int32_t PrerequisiteCurve(uint64_t elapsed) {
  return LookupProgressCurve(kPrerequisiteCurve, std::size(kPrerequisiteCurve), elapsed);
}

int32_t FinalizeCurve(uint64_t elapsed) {
  return LookupProgressCurve(kFinalizeCurve, std::size(kFinalizeCurve), elapsed);
}

void InstallProgress::Start(uint64_t now) {
  startTick_ = now;
  mainDone_ = false;
  finalizeStarted_ = false;
  completePending_ = false;
  productPercent_ = 0;
  aiToolPercent_ = 0;
  target_ = 0;
  displayed_ = 0;
  base_ = 0;
  ticks_ = 0;
  finalizeStartTick_ = 0;
  nextLogThreshold_ = 5;
}

void InstallProgress::Tick(uint64_t now) {
  if (stage_ == kStageChecking || stage_ == kStagePrerequisite) {
    target_ = std::max(target_, PrerequisiteCurve(now - startTick_));
  } else if (stage_ == kStageMainInstall) {
    ++ticks_;
    // Creeps by 1 every third tick (300 ms) up to 90 while the script works.
    if (!mainDone_ && ticks_ % 3 == 0 && productPercent_ < kProductPercentCap) ++productPercent_;
    Recalculate(now);
  } else {
    ++ticks_;
  }
}

bool InstallProgress::Recalculate(uint64_t now) {
  if (stage_ != kStageMainInstall) return false;
  // Example: with base 20 and product percent 50, the target is 20 + 65 * 50 / 100 = 52.
  int32_t candidate = base_ + (kMainInstallCeiling - base_) * productPercent_ / 100;
  bool startedNow = false;
  if (mainDone_) {
    if (!finalizeStarted_) {
      finalizeStarted_ = true;
      // The finalize clock starts at the first Recalculate after the main install is done, not at
      // the MainInstallDone call itself.
      finalizeStartTick_ = now;
      startedNow = true;
    }
    // The floor keeps the finalize share above the main install's ceiling of 85 from its first
    // tick.
    candidate = std::max(kFinalizeFloor, FinalizeCurve(now - finalizeStartTick_));
  }
  target_ = std::max(target_, candidate);
  return startedNow;
}

InstallProgress::Step InstallProgress::Advance() {
  Step step;
  if (displayed_ < target_) {
    int32_t size = 1;
    // Example: with target 100 and displayed 40, the step is (60 + 9) / 10 = 6, so the bar closes
    // the gap in about ten ticks.
    if (completePending_) size = std::max(1, (target_ - displayed_ + 9) / 10);
    displayed_ += std::min(size, target_ - displayed_);
    step.moved = true;
    // Each step advances the threshold by only one 5 % mark, and no log is asked for past 100.
    if (displayed_ >= nextLogThreshold_ && nextLogThreshold_ <= 100) {
      step.logValue = true;
      nextLogThreshold_ += 5;
    }
  }
  if (completePending_ && displayed_ >= 100) {
    completePending_ = false;
    step.complete = true;
  }
  return step;
}

bool InstallProgress::MainInstallDone(uint64_t now) {
  mainDone_ = true;
  productPercent_ = 100;
  // Outside the main-install stage Recalculate changes nothing, so the finalize curve waits for a
  // later Tick in that stage.
  return Recalculate(now);
}

void InstallProgress::InstallComplete(int32_t barMaximum) {
  completePending_ = true;
  target_ = barMaximum;
}
