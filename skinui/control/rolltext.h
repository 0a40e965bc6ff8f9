// Rolling text: a label whose text scrolls through its rectangle. BeginRoll starts two control
// timers: the tick timer (20) moves the text by `step` pixels per tick, the end timer (21) ends
// the roll after its duration (as EndRoll does) and then sends "textrollend". The text's extent is measured by the first
// paint after a text or position change (that paint draws nothing). UI thread only.
#pragma once

#include "label.h"

namespace SkinUI {

class CRollTextUI : public CLabelUI {
 public:
  enum Direction { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
  static constexpr UINT kTickTimer = 20;
  static constexpr UINT kEndTimer = 21;

  CRollTextUI();
  ~CRollTextUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetText(std::wstring_view text) override;
  void HandleEvent(UiEvent& event) override;
  void PaintText(HDC dc) override;
  // The base SetPos, always invalidating; a new size is measured again at the next paint.
  void SetPos(RECT rc, bool needInvalidate = true) override;

  // Starts rolling in `direction`, one step every `tickMs`; `durationMs` 0 rolls until EndRoll.
  // False without a manager (no timers can run).
  bool BeginRoll(Direction direction, UINT tickMs, UINT durationMs);
  // Stops the timers and rewinds; sends nothing.
  void EndRoll();

  int GetStep() const { return step_; }
  void SetStep(int step) { step_ = step; }
  int GetScrollPos() const { return scrollPos_; }
  int GetDirection() const { return direction_; }
  int GetTextExtent() const { return textExtent_; }

 private:
  int step_ = 5;
  int scrollPos_ = 0;
  int direction_ = kLeft;
  int textExtent_ = 0;
};

}  // namespace SkinUI
