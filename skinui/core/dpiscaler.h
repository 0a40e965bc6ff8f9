// DPI arithmetic. Skins are authored at 96 DPI; each paint manager owns one CDpiScaler that turns
// authored pixel values into device pixels by a percentage (100 = 96 DPI), with MulDiv rounding
// (halves away from zero). Values are stored unscaled and scaled when read.
//
// Plain value type; UI thread only (its owner lives there).
#pragma once

#include <windows.h>

namespace SkinUI {

class CDpiScaler {
 public:
  // 0: no scaling (100 %, 96 DPI); 1: the scale at construction; anything else: the current scale.
  enum Mode { kModeNone = 0, kModeInitial = 1, kModeCurrent = 2 };

  CDpiScaler() = default;

  // The active scale in percent.
  int GetScale() const;
  // 96 in mode 0, else MulDiv(active scale, 96, 100).
  int GetDpi() const;
  // scale = MulDiv(dpi, 100, 96); the initial scale takes it only while it is 0.
  void SetScaleFromDpi(int dpi);
  int GetMode() const { return mode_; }
  void SetMode(int mode) { mode_ = mode; }

  // MulDiv(n, scale, 100) and MulDiv(n, 100, scale); unchanged in mode 0.
  int Scale(int n) const;
  int Unscale(int n) const;

  SIZE ScaleSize(int cx, int cy) const;
  void ScaleSizeInPlace(SIZE& size) const;
  void ScaleSizeInPlace(POINT& point) const;
  // The origin is scaled and the size scaled and added to it: right' = S(left) + S(right - left).
  RECT ScaleRect(int left, int top, int right, int bottom) const;
  void ScaleRectInPlace(RECT& rc) const;
  RECT UnscaleRect(int left, int top, int right, int bottom) const;
  void UnscaleRectInPlace(RECT& rc) const;

  // The desktop DPI: from the display mode's width against the desktop monitor's rectangle
  // (DpiFromDisplayModeRatio), else the effective DPI of the monitor at (1, 1).
  static int QueryDesktopDpi();

 private:
  int scale_ = 100;
  int initialScale_ = 100;
  int mode_ = kModeCurrent;
};

// The desktop DPI implied by the ratio of the display mode's width to the monitor rectangle's
// width (a scaled desktop reports a smaller monitor rectangle): above 1 up to 1.5 -> 120, up to
// 1.75 -> 144, up to 2 -> 168, 2 and above -> 192. 0 when the ratio implies no scaling (1 or
// less, or not a number): the caller then asks the monitor for its DPI.
int DpiFromDisplayModeRatio(double ratio);

// What a failed monitor query shows; tests replace it.
struct DpiSeams {
  int (*messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
};
DpiSeams& GetDpiSeams();

// The effective DPI of a monitor through Shcore's GetDpiForMonitor (looked up at run time); when
// the call fails the user is told ("GetDpiForMonitor failed") and, as when Shcore or the export
// is missing, the screen's LOGPIXELSX is used.
int QueryMonitorDpi(HMONITOR monitor);

// Snaps a DPI down to the nearest step of 96, 120, 144, 168 or 192; values below 96 unchanged.
int SnapDpi(int dpi);

}  // namespace SkinUI
