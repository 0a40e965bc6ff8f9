// The fade button: a button whose normal and hot images cross-fade when the mouse enters
// (animation 8, normal to hot) or leaves (animation 9, hot to normal), 30 frames of 10 ms each on
// the control's own timeline. Disabled, pushed and focused states show their images without a
// fade. UI thread only.
#pragma once

#include "button.h"
#include "uianimation.h"

namespace SkinUI {

class CFadeButtonUI : public CButtonUI, public CUIAnimation {
 public:
  static constexpr int kFadeIn = 8;
  static constexpr int kFadeOut = 9;
  static constexpr int kFadePeriodMs = 10;
  static constexpr int kFadeFrames = 30;

  CFadeButtonUI();
  ~CFadeButtonUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void PaintStatusImage(HDC dc) override;
  void SetNormalImage(std::wstring_view image) override;

  void OnAnimationStep(int totalFrames, int frame, int id) override;

  BYTE GetFadeAlpha() const { return fadeAlpha_; }
  const CUIString& GetLastImage() const { return lastImage_; }

 private:
  CUIString oldImage_;
  CUIString newImage_;
  CUIString lastImage_;
  BYTE fadeAlpha_ = 0;
  bool mouseHover_ = false;
  bool mouseLeave_ = false;
};

}  // namespace SkinUI
