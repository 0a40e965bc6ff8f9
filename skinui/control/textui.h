// The text control: a multi-line label whose tagged text may hold links. While painting with
// "showhtml" on, the tagged-text renderer reports up to eight link rectangles; the control shows
// the hand cursor over them, repaints when the hovered link changes and sends "link" (wParam =
// link index) when one is clicked. UI thread only.
#pragma once

#include "label.h"

namespace SkinUI {

class CTextUI : public CLabelUI {
 public:
  static constexpr int kMaxLinks = 8;

  CTextUI();
  ~CTextUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void HandleEvent(UiEvent& event) override;
  void PaintText(HDC dc) override;

  int GetLinkCount() const { return linkCount_; }
  const RECT& GetLinkRect(int index) const { return linkRects_[index]; }
  const CUIString& GetLinkTarget(int index) const { return linkTargets_[index]; }
  int GetHoveredLink() const { return hoveredLink_; }

 private:
  // Index of the first link rectangle holding the point, or -1.
  int LinkAt(POINT point) const;

  int linkCount_ = 0;
  RECT linkRects_[kMaxLinks]{};
  CUIString linkTargets_[kMaxLinks];
  int hoveredLink_ = -1;
};

}  // namespace SkinUI
