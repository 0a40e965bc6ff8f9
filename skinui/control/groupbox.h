// The group box: a vertical layout framed by a border whose top edge is interrupted by a caption.
// The frame is drawn into an off-screen 32-bit bitmap, the caption's gap is cut out of it as
// transparent pixels, and the bitmap is blended over the window; the caption is then drawn on the
// control's background colour in the gap. UI thread only.
#pragma once

#include "verticallayout.h"

namespace SkinUI {

class CGroupBoxUI : public CVerticalLayoutUI {
 public:
  CGroupBoxUI();
  ~CGroupBoxUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetTextColor(DWORD colour) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintText(HDC dc) override;
  void PaintBorder(HDC dc) override;

  // The caption's measured size when `width` pixels are available.
  SIZE CalcTextSize(int width);

  DWORD GetTextColor() const { return textColor_; }
  DWORD GetDisabledTextColor() const { return disabledTextColor_; }
  int GetFont() const { return font_; }
  UINT GetTextStyle() const { return textStyle_; }

 private:
  DWORD textColor_ = 0;
  DWORD disabledTextColor_ = 0;
  int font_ = -1;
  UINT textStyle_ = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
};

}  // namespace SkinUI
