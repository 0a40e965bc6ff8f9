// CShadowUI: a soft drop shadow behind a top-level skinned window. The shadow is a separate
// layered, click-through popup owned by the host and fed a per-pixel-alpha bitmap through
// UpdateLayeredWindow; the bitmap is a blurred outline of the host's shape (size, sharpness,
// darkness, colour, offset). The host's window procedure is subclassed so the shadow follows its
// moves, sizes, showing, hiding, activation and destruction. In image mode ("shadowimage") the
// bitmap is the skin image stretched over the shadow's rectangle with fixed corners instead.
//
// Ownership: one shadow per paint manager; it owns its shadow window. The process-wide table of
// subclassed hosts keeps, per host, the procedure it replaced, so hosts with different procedures
// each get their own back. UI thread only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "uistring.h"

namespace SkinUI {

class CPaintManagerUI;

struct ShadowParams {
  int size = 0;        // -35..35
  int sharpness = 5;   // 0..35
  int darkness = 150;  // 0..255
  int offsetX = 0;     // -35..35
  int offsetY = 0;
  DWORD color = 0;  // 0xRRGGBB; the top byte is not used
};

// The shadow bitmap of a host of `width` x `height` whose shape is `region` (null: the whole
// rectangle): (width + 2 size) x (height + 2 size) premultiplied 0xAARRGGBB pixels, top row first;
// empty when a negative size leaves no pixel. Pixels under the host (its shape placed at
// (size - offsetX, size - offsetY)) are transparent. A negative size makes the bitmap smaller
// than the host, whose shape then reaches past the bitmap's edges.
std::vector<DWORD> ComputeShadowBitmap(int width, int height, HRGN region,
                                       const ShadowParams& params);
// The same into `bits`, which holds `count` pixels: writes exactly the bitmap's pixels and
// nothing else; false (nothing written) when the bitmap is empty or `count` is too small.
bool DrawShadowBitmap(int width, int height, HRGN region, const ShadowParams& params, DWORD* bits,
                      size_t count);

// The image mode's bitmap: the skin image `image` (an image-attribute string, usually a file
// name) stretched over width x height with `corner` kept unstretched, at full opacity, drawn by the
// render engine; top-down premultiplied pixels, transparent where the image is. Empty when a bitmap
// cannot be made; all transparent when the image cannot be drawn.
std::vector<DWORD> DrawShadowImage(CPaintManagerUI* manager, std::wstring_view image,
                                   const RECT& corner, int width, int height);

class CShadowUI {
 public:
  CShadowUI() = default;
  CShadowUI(const CShadowUI&) = delete;
  CShadowUI& operator=(const CShadowUI&) = delete;
  virtual ~CShadowUI();

  void ShowShadow(bool show) { showShadow_ = show; }
  bool IsShowShadow() const { return showShadow_; }
  bool SetSize(int size);
  bool SetSharpness(unsigned sharpness);
  bool SetDarkness(unsigned darkness);
  bool SetPosition(int x, int y);
  bool SetColor(DWORD color);
  bool SetImage(std::wstring_view image);
  bool SetShadowCorner(RECT corner);
  bool CopyShadow(CShadowUI* target) const;
  const ShadowParams& GetParams() const { return params_; }

  // Registers "DuskyShadowWnd" once per process; false when it already is or cannot be.
  static bool RegisterShadowClass(HINSTANCE instance);
  // Creates the shadow window for the manager's window; nothing while ShowShadow is off.
  void Create(CPaintManagerUI* manager);
  // Redraws and places the shadow behind `host`.
  void Update(HWND host);
  HWND GetShadowWindow() const { return shadowWnd_; }
  bool IsShadowShown() const { return (status_ & kShadowShown) != 0; }

 private:
  enum : UINT { kEnabled = 1, kShadowShown = 2, kHostShown = 4 };

  static LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnHostMessage(HWND host, UINT message, WPARAM wParam, LPARAM lParam);
  POINT Placement(HWND host) const;
  void MoveBehind(HWND host);
  void Unhook();

  CPaintManagerUI* manager_ = nullptr;  // not owned
  HWND host_ = nullptr;
  HWND shadowWnd_ = nullptr;  // owned
  UINT status_ = 0;
  bool showShadow_ = false;
  ShadowParams params_;
  SIZE lastHostSize_{};
  bool updatePending_ = false;
  bool imageMode_ = false;
  CUIString image_;
  RECT corner_{};
};

}  // namespace SkinUI
