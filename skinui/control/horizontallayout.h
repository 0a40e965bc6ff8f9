// CHorizontalLayoutUI: a container that places its children side by side from left to right.
// Children that answer a width keep it, children that answer 0 ("stretch" children) share what
// is left, every size is clamped by the child's own limits, and the required size feeds the
// container's scroll bars. An optional separator grip on the left or right edge lets the user
// drag the layout's own width ("sepwidth", "sepimm"). The pass and the drag are the box layout
// core's along x; this class names the attributes and chooses its rules there.
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "boxlayout.h"

namespace SkinUI {

class CHorizontalLayoutUI : public CBoxLayoutUI {
 public:
  CHorizontalLayoutUI() : CBoxLayoutUI(Axis::Horizontal) {}
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  bool IsAutoCalcWidth() const { return IsAutoCalcSize(); }
  int GetSepWidth() const { return SeparatorSize(); }
  bool IsExpandBalance() const { return IsRemainderSpread(); }
};

}  // namespace SkinUI
