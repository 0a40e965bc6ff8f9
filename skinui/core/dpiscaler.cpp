/*
 * Implements the scaling arithmetic and the desktop and monitor DPI queries. A scaler's mode
 * decides which stored percentage GetScale returns. Scale, Unscale and the rectangle forms all go
 * through GetScale with MulDiv. The desktop query first infers a DPI from the display mode's width
 * against the monitor rectangle. Failing that, it asks the monitor for its effective DPI, and then
 * the screen device context.
 */
#include "dpiscaler.h"

namespace SkinUI {

namespace {

// Rectangle sides come from skin text and may be absurd; wrap like the 32-bit hardware does
// instead of overflowing a signed int.
int WrapSub(int a, int b) {
  // The unsigned round trip wraps instead of overflowing, e.g. INT_MIN minus 1 becomes INT_MAX.
  return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b));
}
int WrapAdd(int a, int b) {
  return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}

}  // namespace

int CDpiScaler::GetScale() const {
  switch (mode_) {
    case kModeNone:
      return 100;
    case kModeInitial:
      return initialScale_;
    default:
      return scale_;
  }
}

int CDpiScaler::GetDpi() const {
  if (mode_ == kModeNone) return 96;
  // A scale of 150 gives MulDiv(150, 96, 100) = 144, and a scale of 125 gives 120.
  return ::MulDiv(GetScale(), 96, 100);
}

void CDpiScaler::SetScaleFromDpi(int dpi) {
  // A dpi of 120 gives MulDiv(120, 100, 96) = 125, and 144 gives 150.
  scale_ = ::MulDiv(dpi, 100, 96);
  if (initialScale_ == 0) initialScale_ = scale_;
}

int CDpiScaler::Scale(int n) const {
  if (mode_ == kModeNone) return n;
  return ::MulDiv(n, GetScale(), 100);
}

int CDpiScaler::Unscale(int n) const {
  if (mode_ == kModeNone) return n;
  // Dividing by the active percentage means a round trip can be off by one. At 150, 3 scales to 5
  // and 5 unscales to 3, but 1 scales to 2 and 2 unscales to 1.
  return ::MulDiv(n, 100, GetScale());
}

SIZE CDpiScaler::ScaleSize(int cx, int cy) const { return SIZE{Scale(cx), Scale(cy)}; }

void CDpiScaler::ScaleSizeInPlace(SIZE& size) const {
  size.cx = Scale(size.cx);
  size.cy = Scale(size.cy);
}

void CDpiScaler::ScaleSizeInPlace(POINT& point) const {
  point.x = Scale(point.x);
  point.y = Scale(point.y);
}

RECT CDpiScaler::ScaleRect(int left, int top, int right, int bottom) const {
  const int l = Scale(left);
  const int t = Scale(top);
  // Scaling the width rather than the right edge keeps the scaled size free of the origin's
  // rounding. At 150, (1,1,4,4) gives left 2 and width MulDiv(3,150,100) = 5, so right is 7;
  // Scale(4) would have given 6 and a width of 4.
  return RECT{l, t, WrapAdd(l, Scale(WrapSub(right, left))),
              WrapAdd(t, Scale(WrapSub(bottom, top)))};
}

void CDpiScaler::ScaleRectInPlace(RECT& rc) const {
  rc = ScaleRect(rc.left, rc.top, rc.right, rc.bottom);
}

RECT CDpiScaler::UnscaleRect(int left, int top, int right, int bottom) const {
  const int l = Unscale(left);
  const int t = Unscale(top);
  return RECT{l, t, WrapAdd(l, Unscale(WrapSub(right, left))),
              WrapAdd(t, Unscale(WrapSub(bottom, top)))};
}

void CDpiScaler::UnscaleRectInPlace(RECT& rc) const {
  rc = UnscaleRect(rc.left, rc.top, rc.right, rc.bottom);
}

int DpiFromDisplayModeRatio(double ratio) {
  // Thresholds are tested from the top, so 1.5 maps to 144 and 1.25 to 120. A 3840-pixel mode over
  // a 1920-pixel rectangle is 2.0, hence 192.
  if (ratio >= 2.0) return 192;
  if (ratio >= 1.75) return 168;
  if (ratio >= 1.5) return 144;
  if (ratio > 1.0) return 120;
  return 0;  // also for NaN, which fails every comparison
}

int SnapDpi(int dpi) {
  // 100 snaps to 96, 150 to 144 and 300 to 192; 72 stays 72.
  if (dpi < 96) return dpi;
  if (dpi < 120) return 96;
  if (dpi < 144) return 120;
  if (dpi < 168) return 144;
  if (dpi < 192) return 168;
  return 192;
}

}  // namespace SkinUI

namespace SkinUI {

namespace {

int DefaultDpiMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ::MessageBoxW(owner, text, caption, type);
}

int ScreenDpi() {
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return 96;
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  return dpi != 0 ? dpi : 96;
}

}  // namespace

DpiSeams& GetDpiSeams() {
  // A function-local static built on first use, so a replaced messageBox stays in effect for the
  // rest of the process.
  static DpiSeams seams{&DefaultDpiMessageBox};
  return seams;
}

int QueryMonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Loaded only from System32 and looked up at run time, so a system without Shcore falls back to
  // the screen DPI.
  HMODULE shcore = ::LoadLibraryExW(L"Shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shcore != nullptr) {
    auto fn = reinterpret_cast<GetDpiForMonitorFn>(::GetProcAddress(shcore, "GetDpiForMonitor"));
    if (fn != nullptr) {
      UINT x = 0;
      UINT y = 0;
      // 0: MDT_EFFECTIVE_DPI. On success the library stays loaded for later queries.
      if (SUCCEEDED(fn(monitor, 0, &x, &y))) return static_cast<int>(x);
      // Reached only when the export exists but the call fails; the library is then freed and the
      // screen DPI is used.
      GetDpiSeams().messageBox(nullptr, L"GetDpiForMonitor failed", L"Notification", MB_OK);
    }
    ::FreeLibrary(shcore);
  }
  // This is the screen's LOGPIXELSX, or 96 when there is no screen DC or the value is zero.
  return ScreenDpi();
}

int CDpiScaler::QueryDesktopDpi() {
  HMONITOR monitor = ::MonitorFromWindow(::GetDesktopWindow(), MONITOR_DEFAULTTONEAREST);
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (monitor != nullptr && ::GetMonitorInfoW(monitor, &info)) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    const LONG width = info.rcMonitor.right - info.rcMonitor.left;
    // A zero-width rectangle would divide by zero, so it skips the ratio and goes to the monitor
    // query.
    if (width > 0 && ::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode)) {
      const int dpi = DpiFromDisplayModeRatio(static_cast<double>(mode.dmPelsWidth) / width);
      if (dpi != 0) return dpi;
    }
  }
  // Reached when the ratio implies no scaling or any lookup failed.
  return QueryMonitorDpi(::MonitorFromPoint(POINT{1, 1}, MONITOR_DEFAULTTONEAREST));
}

}  // namespace SkinUI
