// Shadowed text: a label (and the controls built on it) can draw its text over a soft, blurred
// drop shadow. The text is drawn twice into two 32-bit bitmaps (shadow colour and text colour),
// the shadow bitmap is blurred by two Gaussian passes, and both are alpha-blended onto the target:
// the shadow shifted by the offset, then the text. The bitmaps are kept in a process-wide cache
// so that repainting the same text costs two blends and no blur.
//
// TextShadowCache owns the bitmaps it stores (entries live for the whole run, within a byte budget
// and a budget of entries, each entry holding two GDI bitmaps of the process's limited GDI objects);
// the renderer owns the bitmaps of a drawing the cache refused. UI thread only: the cache
// and the resolved AlphaBlend pointer are unguarded statics.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "uniquehandle.h"

namespace SkinUI {

class CPaintManagerUI;

// A label's shadow settings ("shdowtext", "shdowtextoffset", "shdowtextcolor", "shdowtextr",
// "shdowtextr2"). Offsets are device pixels.
struct TextShadowParams {
  bool enabled = false;
  int offsetX = 0;
  int offsetY = 0;
  DWORD shadowColor = 0xFF000000;
  double blurSigma1 = 1.5;
  double blurSigma2 = 1.5;
};

// One cached shadow: a plain record that lends the bitmaps; the cache owns what it stores.
struct SDTCache {
  HBITMAP shadowBitmap = nullptr;
  HBITMAP textBitmap = nullptr;
  uint32_t bytes = 0;  // 2 x width x height x 4
};

// What a cached drawing looks like besides its text and layout. It is part of the key, so that a
// label that changes its colour (hot, pushed, disabled) gets a drawing in the new colour.
struct TextShadowLook {
  DWORD textColor = 0;
  DWORD shadowColor = 0;
  double blurSigma1 = 0;
  double blurSigma2 = 0;
};

class TextShadowCache {
 public:
  static constexpr uint64_t kBudgetBytes = 104857600;  // 100 MiB
  // Many small texts stay far below the byte budget but each costs two GDI objects; a process has
  // 10000 by default, and the windows need theirs. 1024 entries hold at most 2048 bitmaps.
  static constexpr size_t kBudgetEntries = 1024;

  explicit TextShadowCache(uint64_t budgetBytes = kBudgetBytes, size_t budgetEntries = kBudgetEntries)
      : budgetBytes_(budgetBytes), budgetEntries_(budgetEntries) {}
  ~TextShadowCache();
  TextShadowCache(const TextShadowCache&) = delete;
  TextShadowCache& operator=(const TextShadowCache&) = delete;

  // The process-wide cache used by DrawTextShadow.
  static TextShadowCache& Instance();

  // Font id, format flags, width and height in decimal, the colours and sigmas in hexadecimal,
  // each followed by "|", then the text: "OK", font 0, format 37, 80 x 24, text colour 0xFF112233,
  // black shadow, sigmas 1.5 give "0|37|80|24|FF112233|FF000000|0x1.8p+0|0x1.8p+0|OK".
  static std::wstring MakeKey(std::wstring_view text, int font, UINT format, int width, int height,
                              const TextShadowLook& look);

  // Copies the entry out (the bitmaps stay the cache's) when the key is present.
  bool Find(std::wstring_view text, int font, UINT format, int width, int height, const TextShadowLook& look,
            SDTCache* entry) const;
  // False when the byte budget is used up, or when the key is new and the entry budget is used up:
  // the caller keeps the bitmaps. True: the cache owns them (an entry already stored under the key
  // is replaced and its bitmaps deleted, which adds no GDI objects).
  bool Insert(std::wstring_view text, int font, UINT format, const SDTCache& entry, int width, int height,
              const TextShadowLook& look);

  uint64_t TotalBytes() const { return totalBytes_; }
  size_t Count() const { return map_.size(); }

 private:
  struct OwnedEntry {
    UniqueBitmap shadow;
    UniqueBitmap text;
    uint32_t bytes = 0;
  };
  std::unordered_map<std::wstring, OwnedEntry> map_;
  uint64_t totalBytes_ = 0;  // only ever grows
  uint64_t budgetBytes_;
  size_t budgetEntries_;
};

namespace textshadow {

// Draws the text with its blurred shadow into the DC. Nothing is drawn when AlphaBlend cannot be
// found, the rectangle is empty or a bitmap cannot be made. `length` -1 means up to the terminator.
// The manager (may be null: the default GUI font) resolves the font id.
void DrawTextShadow(HDC dc, CPaintManagerUI* manager, const RECT& rc, const wchar_t* text, int length,
                    DWORD textColor, int font, UINT format, const TextShadowParams& params);

// The steps, exposed for the tests.
bool BuildTextShadowBitmaps(HDC dc, HDC memoryDC, CPaintManagerUI* manager, const RECT& rc,
                            std::wstring_view text, DWORD textColor, int font, UINT format,
                            const TextShadowParams& params, SDTCache* entry);
// Gives GDI-drawn pixels (alpha 0) an alpha from their colour, unless the drawing made alpha.
void RepairTextAlpha(uint32_t* pixels, int width, int height);
void FillPixels(uint32_t* pixels, int width, int height, uint32_t value);
// Kernel radius for a sigma: sigma + 0.5 truncated, kept within 1..767.
int GaussianRadius(double sigma);
// radius + 1 weights, normalised so the symmetric kernel sums to 1.
void GaussianKernel(double sigma, int radius, double* kernel);
void GaussianBlurPass(const uint8_t* source, int width, int height, uint8_t* destination, int stride,
                      int radius, const double* kernel, bool horizontal);
// Horizontal then vertical pass; a sigma of 0 or not a number copies the pixels unblurred.
void GaussianBlur(const uint32_t* source, int width, int height, uint32_t* destination, double sigma);

// A 32-bit BI_RGB DIB section (bottom-up) made on the DC, with its pixel pointer.
HBITMAP CreateArgb32Dib(HDC dc, int width, int height, uint32_t** pixels);
// Draws the text through GDI+ into the DC within the rectangle, with DT_ format flags.
void DrawTextGdiplus(HDC dc, CPaintManagerUI* manager, const RECT& rc, std::wstring_view text, DWORD argb,
                     int font, UINT format);

}  // namespace textshadow
}  // namespace SkinUI
