// CHorizontalLayoutUI: a container that places its children side by side from left to right.
// Children that answer a width keep it, children that answer 0 ("stretch" children) share what
// is left, every size is clamped by the child's own limits, and the required size feeds the
// container's scroll bars. An optional separator grip on the left or right edge lets the user
// drag the layout's own width ("sepwidth", "sepimm").
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "uicontainer.h"

namespace SkinUI {

class CHorizontalLayoutUI : public CContainerUI {
 public:
  CHorizontalLayoutUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  bool IsDynamic(POINT pt) const override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PostPaint(HDC dc, const RECT& paint) override;

  // The separator grip; with useNewPosition the rectangle of a running drag.
  RECT GetThumbRect(bool useNewPosition) const;
  bool IsAutoCalcWidth() const { return autoCalcWidth_; }
  int GetSepWidth() const { return sepWidth_; }
  bool IsSepImmMode() const { return immediate_; }
  bool IsExpandBalance() const { return expandBalance_; }

 private:
  static constexpr UINT kDragging = 0x40;

  int sepWidth_ = 0;  // >= 0 grip on the right edge, < 0 on the left; pixels, not DPI-scaled
  UINT buttonState_ = 0;
  POINT lastMouse_{};
  RECT newPos_{};
  bool immediate_ = false;
  bool autoCalcWidth_ = false;
  bool expandBalance_ = false;
};

}  // namespace SkinUI
