// The install window's progress arithmetic, kept apart from any window so it can be checked by
// tables. Nothing here can measure how far the WebView2 prerequisite or the install script has
// come, so the shown percentage is driven by time and by the workers' stage messages: two fixed
// time curves, a slow creep during the main install and a quick run to the bar's end once the work
// is done. The shown value moves one step per 100 ms tick towards a target that only grows, so the
// bar never goes backwards.
//
// Plain value type owned by the install window; UI thread only. Times are GetTickCount64
// milliseconds handed in by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProgressCurveRow {
  uint64_t ms;
  int32_t percent;
};

// Linear interpolation between the rows around `elapsed`; the last row's percent at and after its
// time. `rows` holds at least two rows with growing times.
int32_t LookupProgressCurve(const ProgressCurveRow* rows, size_t count, uint64_t elapsed);
// The prerequisite stages' curve (0 % at the start to 35 % after ten minutes).
int32_t PrerequisiteCurve(uint64_t elapsed);
// The finalize curve (88 % at its start to 97 % after 140 s).
int32_t FinalizeCurve(uint64_t elapsed);

enum InstallStage : int32_t {
  kStageChecking = 0,
  kStagePrerequisite = 1,
  kStageMainInstall = 2,
  kStageAborted = 3,
};

class InstallProgress {
 public:
  // Everything back to the start of an install; the clock starts at `now`.
  void Start(uint64_t now);

  // One tick of the 100 ms timer, apart from the step of the shown value (Advance).
  void Tick(uint64_t now);
  // The target of the main-install stage from the product percent, or from the finalize curve once
  // the main install is done; other stages leave everything. True when this call started the
  // finalize curve.
  bool Recalculate(uint64_t now);

  struct Step {
    bool moved = false;     // the shown value changed
    bool logValue = false;  // the shown value passed the next 5 % log threshold
    bool complete = false;  // the completion step starts now
  };
  // Moves the shown value towards the target: 1 % a step, or a tenth of the gap (rounded up) once
  // the install-complete message has come.
  Step Advance();

  // The prerequisite is ready: the main install's share starts from the value shown now.
  void PrerequisiteReady() { base_ = displayed_; }
  // Worker B finished the main install event; true when the finalize curve started.
  bool MainInstallDone(uint64_t now);
  // The install-complete message: the target becomes the bar's maximum.
  void InstallComplete(int32_t barMaximum);

  void SetStage(int32_t stage) { stage_ = stage; }
  int32_t stage() const { return stage_; }
  int32_t target() const { return target_; }
  int32_t displayed() const { return displayed_; }
  int32_t base() const { return base_; }
  int32_t productPercent() const { return productPercent_; }
  int32_t aiToolPercent() const { return aiToolPercent_; }
  bool mainDone() const { return mainDone_; }
  bool completePending() const { return completePending_; }
  bool finalizeStarted() const { return finalizeStarted_; }
  uint32_t ticks() const { return ticks_; }
  // The threshold passed by the last Advance that asked for a log line is threshold() - 5.
  int32_t nextLogThreshold() const { return nextLogThreshold_; }

  // For tests: place the engine in a state without playing the ticks that lead there.
  void SetForTest(int32_t target, int32_t displayed) {
    target_ = target;
    displayed_ = displayed;
  }

 private:
  int32_t stage_ = kStageChecking;
  bool mainDone_ = false;
  uint64_t startTick_ = 0;
  int32_t productPercent_ = 0;
  int32_t aiToolPercent_ = 0;  // no source reports it; it stays 0 and is only logged
  bool finalizeStarted_ = false;
  bool completePending_ = false;
  int32_t target_ = 0;
  int32_t displayed_ = 0;
  int32_t base_ = 0;
  uint32_t ticks_ = 0;
  int32_t nextLogThreshold_ = 5;
  uint64_t finalizeStartTick_ = 0;
};
