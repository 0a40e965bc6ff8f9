// The slider: a progress bar with a draggable thumb. The filled part is the bar's fore image; the
// thumb image (normal, hot while the cursor is over it, pushed while the button is held) sits at
// the position of the value. Pressing, dragging, releasing and the wheel set the value; releases
// and wheel notches send "valuechanged", drags send "movevaluechanged" when "sendmove" is on.
// UI thread only.
#pragma once

#include "progress.h"

namespace SkinUI {

class CSliderUI : public CProgressUI {
 public:
  enum : UINT {
    kHot = 0x08,
    kCaptured = 0x40,
  };

  CSliderUI();
  ~CSliderUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintForeImage(HDC dc) override;

  // In window coordinates, with the DPI-scaled thumb size.
  RECT GetThumbRect() const;
  // The value under a window point; `exact` computes the middle of the track in floating point
  // (presses and releases), otherwise in integers (drags).
  int ValueFromPoint(POINT pt, bool exact) const;

  SIZE GetThumbSize() const { return thumbSize_; }
  int GetChangeStep() const { return step_; }
  bool IsSendMove() const { return sendMove_; }
  UINT GetButtonState() const { return buttonState_; }
  // The dest text of the last thumb painting.
  const CUIString& GetThumbModifier() const { return imageModify_; }

 private:
  SIZE ScaledThumbSize() const;

  SIZE thumbSize_{10, 10};
  UINT buttonState_ = 0;
  int step_ = 1;
  CUIString thumbImage_;
  CUIString thumbHotImage_;
  CUIString thumbPushedImage_;
  CUIString imageModify_;
  bool sendMove_ = false;
};

}  // namespace SkinUI
