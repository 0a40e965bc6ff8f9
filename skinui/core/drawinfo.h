// Image description strings. The skin describes an image either by a bare file name or by a list
// of key='value' pairs (file, res, restype, dest, source, corner, mask, fade, hole, xtiled, ytiled,
// hsl, iconsize, iconalign, and dest/source followed by a scale in percent that apply only at that
// scale), optionally completed at draw time by a "modify" string that overrides it.
//
// ParseDrawInfo turns (image text, modify text) into a DrawInfo; with a window context it picks the
// DPI-specific file ("bg@150.png") when one exists and scales the rectangles. CDrawInfoCache keeps
// one parsed record per (image, modify) pair for a window; it owns the records it hands out, which
// stay valid until removed. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>

#include "dpiscaler.h"
#include "stdstringptrmap.h"
#include "uistring.h"

namespace SkinUI {

struct DrawInfo {
  CUIString sourceText;  // the image text as given
  CUIString modifyText;  // the modify text as given
  CUIString name;        // file or resource name (the DPI variant when one was chosen)
  CUIString resType;     // "restype"; empty for files
  RECT dest{};           // inside the control rectangle; scaled to the window's DPI
  RECT source{};         // part of the image; all 0 = the whole image
  RECT corner{};         // nine-grid corner widths
  DWORD mask = 0;        // colour drawn transparent, 0xAARRGGBB
  BYTE fade = 255;       // constant alpha
  bool hole = false;     // leave the nine-grid centre undrawn
  bool xTiled = false;
  bool yTiled = false;
  bool hsl = false;  // apply the window's hue/saturation/lightness
  SIZE iconSize{};
  CUIString iconAlign;
  bool dpiImage = false;  // `name` is the DPI-specific variant (source and corner were scaled)
};

// What the parser needs of a window. Without a context (a null pointer) no DPI handling happens.
struct DrawInfoContext {
  const CDpiScaler* scaler = nullptr;  // not owned; the window's scaler
  // Whether an image of this name exists in the window's skin source: the skin zip when one is in
  // use, else the resource folder. Not consulted for ".svg" names. Null: no variant exists.
  std::function<bool(std::wstring_view name)> imageExists;
};

// The DPI-specific variant of an image name: the first '.' replaced by "@<scale>." (img/bg.png at
// 150 gives img/bg@150.png). A name without '.' is returned unchanged.
CUIString MakeDpiImageName(std::wstring_view name, int scale);

// Fills `info` from the two texts (see the header comment). Missing numbers parse as 0; unknown
// keys are ignored; a missing DPI-specific file leaves the name as it was.
void ParseDrawInfo(DrawInfo& info, std::wstring_view image, std::wstring_view modify,
                   const DrawInfoContext* context);

// The cache key of a (image, modify) pair: the image text followed directly by the modify text.
CUIString MakeDrawInfoKey(std::wstring_view image, std::wstring_view modify);

class CDrawInfoCache {
 public:
  CDrawInfoCache();
  CDrawInfoCache(const CDrawInfoCache&) = delete;
  CDrawInfoCache& operator=(const CDrawInfoCache&) = delete;
  ~CDrawInfoCache();

  // The cached record of the pair, parsed with `context` and cached on the first request; null
  // only when the record cannot be stored.
  DrawInfo* Get(std::wstring_view image, std::wstring_view modify, const DrawInfoContext* context);
  // Deletes the record of the pair; false when none is cached.
  bool Remove(std::wstring_view image, std::wstring_view modify);
  // Deletes every record (a DPI change makes them all stale).
  void RemoveAll();
  int GetCount() const { return records_.GetSize(); }

 private:
  CStdStringPtrMap records_;  // key -> owned DrawInfo*
};

}  // namespace SkinUI
