// Process-wide state shared by every paint manager: skin instance handles, the list of managers,
// the default font and colours, the shared resource tables, the HSL setting and the last DPI
// applied to all windows. Built on first use, freed by CPaintManagerUI::ReleaseSharedResources and
// at exit. UI thread only.
#pragma once

#include <windows.h>

#include "paintmanager.h"
#include "stdptrarray.h"
#include "stdstringptrmap.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace internal {

struct SharedState {
  HINSTANCE instance = nullptr;
  HINSTANCE resourceInstance = nullptr;
  CStdPtrArray managers;  // CPaintManagerUI*, not owned
  DWORD defaultColors[5] = {};
  FontInfo defaultFont;
  CStdStringPtrMap fonts{83};           // owned FontInfo*
  CStdStringPtrMap images{83};          // owned ImageInfo*
  CStdStringPtrMap attributeLists{83};  // owned CUIString*
  CStdStringPtrMap styles{83};          // owned CUIString*
  bool useHsl = false;
  short hue = 180;
  short saturation = 100;
  short lightness = 100;
  UniquePen redPen;  // the dirty-area outline of "showdirty"
  int processDpi = 0;
  // Edge docking slides one window at a time: its timer id (-1 when none) and visible width.
  int dockTimerId = -1;
  int dockStep = 0;
};

SharedState& Shared();

// Layered windows: GDI leaves the alpha byte of what it draws at 0, so every pixel of `paint`
// in the bottom-up 32-bit buffer whose alpha is 0 and whose colour is not black becomes opaque.
// Pixels nothing drew (all zero) stay fully transparent.
void MakePaintedPixelsOpaque(DWORD* pixels, int width, int height, const RECT& paint);
// Layered windows with a layered image: every pixel of `paint` in the bottom-up buffer takes the
// alpha a of the background pixel at the same place, its colour channels scaled by a / 255
// (premultiplied), so the image's shape and translucency become the window's.
void WeightByBackgroundAlpha(DWORD* pixels, const DWORD* background, int width, int height,
                             const RECT& paint);

}  // namespace internal
}  // namespace SkinUI
