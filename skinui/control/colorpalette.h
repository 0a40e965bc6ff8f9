// The colour palette: a colour picker. The upper palette shows every hue (left to right) against
// lightness (top to bottom) at the current saturation; the bar along the bottom shows every
// saturation at the current hue and lightness. Pressing or dragging in the palette picks hue and
// lightness, in the bar saturation; the release sends "colorchanged" with the colour as opaque
// ARGB in wParam. Both areas are computed with the HSL model into an off-screen 32-bit bitmap
// (360 columns of palette rows 1..200, 200 columns of bar rows from 210) and stretched onto the
// control.
//
// Ownership: the control owns its memory DC and the bitmap selected into it, from OnInitialize to
// destruction. UI thread only.
#pragma once

#include "uicontrol.h"
#include "uniquehandle.h"

namespace SkinUI {

// h, s and l from 0 to 1; red in the low byte.
COLORREF PaletteHslToRgb(float h, float s, float l);

class CColorPaletteUI : public CControlUI {
 public:
  static constexpr int kBitmapWidth = 400;
  static constexpr int kBitmapHeight = 360;
  static constexpr int kBarTop = 210;
  static constexpr int kMaxBarHeight = 150;
  static constexpr UINT kPushed = 0x10;

  CColorPaletteUI();
  ~CColorPaletteUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void OnInitialize() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintBkColor(HDC dc) override;

  void PaintPallet(HDC dc);

  int GetHue() const { return hue_; }
  int GetSaturation() const { return saturation_; }
  int GetLightness() const { return lightness_; }
  int GetPaletteHeight() const { return paletteHeight_; }
  int GetBarHeight() const { return barHeight_; }
  POINT GetCursorPoint() const { return cursor_; }
  // The current colour as opaque ARGB, as "colorchanged" reports it.
  DWORD GetSelectColor() const;
  // The off-screen pixel (0xRRGGBB) at bitmap column `x`, row `y`; 0 before OnInitialize.
  DWORD GetBitmapPixel(int x, int y) const;

 private:
  void UpdatePalette();
  void UpdateBar();
  void WritePixel(int column, int row, COLORREF colour);
  // Hue and lightness from a point of the palette; the marker follows, kept inside the palette.
  void PickInPalette(POINT pt);

  UniqueBitmap bitmap_;    // owned; a top-down 32-bit DIB section of kBitmapWidth x kBitmapHeight
  UniqueMemoryDC memDc_;   // owned; holds bitmap_ (deleted first, which releases the selection)
  BYTE* pixels_ = nullptr;  // not owned: the DIB section's bits
  int stride_ = 0;
  UINT buttonState_ = 0;
  bool inBar_ = false;
  bool inPalette_ = false;
  int hue_ = 180;
  int saturation_ = 200;
  int lightness_ = 100;
  int paletteHeight_ = 200;
  int barHeight_ = 10;
  POINT cursor_{};
  CUIString thumbImage_;
};

}  // namespace SkinUI
