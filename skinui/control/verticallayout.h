// CVerticalLayoutUI: a container that places its children one under the other. The twin of the
// horizontal layout along the other axis: children that answer a height keep it, those that
// answer 0 share what is left (the last one takes the rest), sizes are clamped by each child's
// limits and the required size feeds the scroll bars. The horizontal alignment of each child
// comes from its "floatalign" or the container's "childalign". An optional separator grip on
// the top or bottom edge lets the user drag the layout's height ("sepheight", "sepimm"). The
// pass and the drag are the box layout core's along y. It is the base of the tile layout.
//
// Ownership: children as CContainerUI. UI thread only.
#pragma once

#include "boxlayout.h"

namespace SkinUI {

class CVerticalLayoutUI : public CBoxLayoutUI {
 public:
  CVerticalLayoutUI() : CBoxLayoutUI(Axis::Vertical) {}
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  bool IsAutoCalcHeight() const { return IsAutoCalcSize(); }
  int GetSepHeight() const { return SeparatorSize(); }
};

}  // namespace SkinUI
