// CVerticalLayoutUI: a container that places its children one under the other. The twin of the
// horizontal layout along the other axis: children that answer a height keep it, those that
// answer 0 share what is left (the last one takes the rest), sizes are clamped by each child's
// limits and the required size feeds the scroll bars. The horizontal alignment of each child
// comes from its "floatalign" or the container's "childalign". An optional separator grip on
// the top or bottom edge lets the user drag the layout's height ("sepheight", "sepimm").
// It is the base of the tile layout.
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "uicontainer.h"

namespace SkinUI {

class CVerticalLayoutUI : public CContainerUI {
 public:
  CVerticalLayoutUI() = default;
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

  // The separator grip, clamped to the layout; with useNewPosition that of a running drag.
  RECT GetThumbRect(bool useNewPosition) const;
  bool IsAutoCalcHeight() const { return autoCalcHeight_; }
  int GetSepHeight() const { return sepHeight_; }

 protected:
  // The plain vertical arrangement inside `rc` (the inner rectangle less the bars' room).
  void ArrangeChildren(CUIRect rc);

 private:
  static constexpr UINT kDragging = 0x40;

  int sepHeight_ = 0;  // >= 0 grip on the bottom edge, < 0 on the top; pixels, not DPI-scaled
  UINT buttonState_ = 0;
  POINT lastMouse_{};
  RECT newPos_{};
  bool immediate_ = false;
  bool autoCalcHeight_ = false;
};

}  // namespace SkinUI
