// The button: a clickable label with a state (focused, disabled, hot, pushed, captured), an image
// per state or one strip cut into state frames, background and text colours and fonts per state,
// mouse capture between button-down and button-up, keyboard activation and the "click"
// notification; an activation can also switch a named tab layout to a page. UI thread only.
#pragma once

#include "label.h"

namespace SkinUI {

class CButtonUI : public CLabelUI {
 public:
  enum : UINT {
    kFocused = 1,
    kDisabled = 4,
    kHot = 8,
    kPushed = 0x10,
    kCaptured = 0x40,
  };

  CButtonUI();
  ~CButtonUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  bool Activate() override;
  void ApplySwitchRes(int index) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintBkColor(HDC dc) override;
  void PaintStatusImage(HDC dc) override;
  void PaintForeImage(HDC dc) override;
  void PaintText(HDC dc) override;

  // Right: sends "rclick" instead of "click". Virtual so that a mouse click and a keyboard
  // activation reach the same override (the option selects itself here).
  virtual bool ActivateButton(bool right);

  virtual std::wstring_view GetNormalImage() const { return normalImage_.View(); }
  virtual void SetNormalImage(std::wstring_view image);
  virtual std::wstring_view GetHotImage() const { return hotImage_.View(); }
  virtual void SetHotImage(std::wstring_view image);
  virtual std::wstring_view GetPushedImage() const { return pushedImage_.View(); }
  virtual void SetPushedImage(std::wstring_view image);
  virtual std::wstring_view GetFocusedImage() const { return focusedImage_.View(); }
  virtual void SetFocusedImage(std::wstring_view image);
  virtual std::wstring_view GetDisabledImage() const { return disabledImage_.View(); }
  virtual void SetDisabledImage(std::wstring_view image);
  virtual std::wstring_view GetHotForeImage() const { return hotForeImage_.View(); }
  virtual void SetHotForeImage(std::wstring_view image);
  virtual std::wstring_view GetPushedForeImage() const { return pushedForeImage_.View(); }
  virtual void SetPushedForeImage(std::wstring_view image);
  virtual std::wstring_view GetStateImage() const { return stateImage_.View(); }
  virtual void SetStateImage(std::wstring_view image);

  UINT GetButtonState() const { return state_; }

 protected:
  // Cuts the state strip into the state images when the normal image is empty.
  void CutStateStrip();
  // Cuts `strip`, `count` equal frames side by side, into the four state images (with two frames
  // the second serves hot and pushed). Nothing happens once `normal` is set (by the skin or an
  // earlier cut) or while the strip cannot be loaded.
  void CutStrip(const CUIString& strip, int count, CUIString& normal, CUIString& hot,
                CUIString& pushed, CUIString& disabled);
  void RefreshStateBits();

  UINT state_ = 0;
  bool keyboardActive_ = true;
  int pushedFont_ = -1;
  int focusedFont_ = -1;
  DWORD hotBkColor_ = 0;
  DWORD pushedBkColor_ = 0;
  DWORD disabledBkColor_ = 0;
  DWORD pushedTextColor_ = 0;
  DWORD focusedTextColor_ = 0;
  CUIString normalImage_;
  CUIString hotImage_;
  CUIString hotForeImage_;
  CUIString pushedImage_;
  CUIString pushedForeImage_;
  CUIString focusedImage_;
  CUIString disabledImage_;
  int stateCount_ = 0;
  CUIString stateImage_;
  std::vector<CUIString> switchLists_[8];
  int bindTabIndex_ = -1;
  CUIString bindTabLayoutName_;
};

}  // namespace SkinUI
