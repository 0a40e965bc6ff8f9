// CScrollBarUI: the skinned scroll bar of a container (or standing alone): two arrow buttons, a
// rail, a thumb and a grip mark on the thumb, each drawn from its normal, hot, pushed or disabled
// image. A bar bound to an owner container drives the owner's scrolling operations and gets its
// range and position from the owner's layout; without an owner it keeps its own position. The
// arrows and the rail repeat while held (timer 10, every 50 ms after about 300 ms); dragging the
// thumb applies the accumulated offset on each tick.
//
// Ownership: the owner container owns the bar (deleted as a control); the bar's owner reference
// is not owned. UI thread only.
#pragma once

#include <vector>

#include "uicontrol.h"
#include "uiscrollbar.h"

namespace SkinUI {

class CContainerUI;

class CScrollBarUI : public CControlUI, public IScrollBarUI {
 public:
  CScrollBarUI();
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void SetVisible(bool value = true) override;
  void SetEnabled(bool value = true) override;
  void SetFocus() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  // IScrollBarUI
  CControlUI* GetControl() override { return this; }
  void SetOwner(CContainerUI* owner) override { owner_ = owner; }
  void SetHorizontal(bool horizontal) override;
  int GetScrollPos() const override { return position_; }
  void SetScrollPos(int pos) override;
  int GetScrollRange() const override { return range_; }
  void SetScrollRange(int range) override;
  int GetLineSize() const override { return lineSize_; }

  CContainerUI* GetOwner() const { return owner_; }
  bool IsHorizontal() const { return horizontal_; }
  int GetThumbMinSize() const { return thumbMinSize_; }
  const RECT& GetButton1Rect() const { return button1_.rect; }
  const RECT& GetButton2Rect() const { return button2_.rect; }
  const RECT& GetThumbRect() const { return thumb_.rect; }
  UINT GetThumbState() const { return thumb_.state; }
  UINT GetButton1State() const { return button1_.state; }
  UINT GetButton2State() const { return button2_.state; }

  static constexpr UINT kRepeatTimer = 10;

 private:
  // One drawn part: its rectangle, state bits and the images by state.
  struct Part {
    RECT rect{};
    UINT state = 0;
    CUIString normal, hot, pushed, disabled;
  };
  static constexpr UINT kFocused = 0x01;
  static constexpr UINT kDisabled = 0x04;
  static constexpr UINT kHot = 0x08;
  static constexpr UINT kPushed = 0x10;
  static constexpr UINT kCaptured = 0x40;

  void LineBack();
  void LineForward();
  void PageBack();
  void PageForward();
  void SendScroll();
  // Before (-1) or after (1) the thumb along the bar's axis, else 0.
  int SideOfThumb(POINT pt) const;
  // The part's rectangle relative to the bar, in authored units, as a "dest" modifier.
  CUIString DestModifier(const RECT& rc) const;
  // Draws the image for the state; false when none was drawn.
  bool DrawPartImage(HDC dc, const Part& part, UINT state, const CUIString& modifier);
  void PaintButton(HDC dc, Part& part);
  void PaintThumb(HDC dc);
  void PaintRail(HDC dc);
  void PaintBkState(HDC dc);

  bool horizontal_ = false;
  int range_ = 0;
  int position_ = 0;
  int lineSize_ = 8;
  CContainerUI* owner_ = nullptr;  // not owned
  POINT lastMouse_{};
  int dragStartPos_ = 0;
  int dragOffset_ = 0;
  int repeatCount_ = 0;
  CUIString bkNormal_, bkHot_, bkPushed_, bkDisabled_;
  bool showButton1_ = true;
  Part button1_;
  bool showButton2_ = true;
  Part button2_;
  Part thumb_;
  std::vector<CUIString> thumbNormalSwitchRes_, thumbHotSwitchRes_, thumbPushedSwitchRes_;
  Part rail_;  // images of the grip mark; its rectangle is derived from the thumb's
  CUIString imageModifier_;
  int thumbMinSize_ = 16;
};

}  // namespace SkinUI
