/*
 * Draws text over a blurred drop shadow and keeps the finished bitmaps in a process-wide cache
 * keyed by text, layout and colours. DrawTextShadow first tries the cache. On a miss,
 * BuildTextShadowBitmaps draws the text twice through GDI+ into 32-bit DIB sections, repairs their
 * alpha, clears the background marker and blurs the shadow bitmap twice. The new bitmaps are then
 * offered to Insert, which either takes ownership or leaves them with the caller's handles.
 * Finally the shadow is alpha-blended at the offset and the text on top of it.
 */
#include "textshadow.h"

#include <utility>

#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves out PROPID
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <exception>
#include <vector>

#include "paintmanager.h"

namespace SkinUI {

// --- cache ---

TextShadowCache::~TextShadowCache() = default;

// A function-local static is built with the default budgets on first use and destroyed at exit,
// and its UniqueBitmap members then delete every stored bitmap.
TextShadowCache& TextShadowCache::Instance() {
  static TextShadowCache cache;
  return cache;
}

std::wstring TextShadowCache::MakeKey(std::wstring_view text, int font, UINT format, int width, int height,
                                      const TextShadowLook& look) {
  // Numbers first, each closed by a separator, and the text last: joined without separators,
  // "A1" with font 2 and "A" with font 12 (or a 10 x 120 and a 101 x 20 rectangle) would meet.
  wchar_t fields[160];
  // %a prints each sigma exactly in hexadecimal, so sigmas that differ only in their last bit
  // still give different keys; the colours are widened to unsigned long to match %lX.
  std::swprintf(fields, sizeof(fields) / sizeof(fields[0]), L"%d|%u|%d|%d|%08lX|%08lX|%a|%a|", font, format,
                width, height, static_cast<unsigned long>(look.textColor),
                static_cast<unsigned long>(look.shadowColor), look.blurSigma1, look.blurSigma2);
  std::wstring key(fields);
  key.append(text);
  return key;
}

bool TextShadowCache::Find(std::wstring_view text, int font, UINT format, int width, int height,
                           const TextShadowLook& look, SDTCache* entry) const {
  // Each lookup builds a whole key string, so it allocates and can throw; DrawTextShadow catches
  // that.
  auto it = map_.find(MakeKey(text, font, format, width, height, look));
  if (it == map_.end()) return false;
  if (entry) *entry = SDTCache{it->second.shadow.get(), it->second.text.get(), it->second.bytes};
  return true;
}

bool TextShadowCache::Insert(std::wstring_view text, int font, UINT format, const SDTCache& entry, int width,
                             int height, const TextShadowLook& look) {
  // The byte check looks at the total before this entry is added, so the last accepted entry may
  // pass the budget: with a budget of 100, a total of 90 and an entry of 40, the entry is stored,
  // the total becomes 130 and later inserts are refused.
  if (totalBytes_ >= budgetBytes_) return false;
  std::wstring key = MakeKey(text, font, format, width, height, look);
  // The entry budget only blocks new keys; a key already present may still be replaced, since that
  // adds no map node.
  if (map_.size() >= budgetEntries_ && map_.find(key) == map_.end()) return false;
  OwnedEntry& slot = map_[std::move(key)];
  // Re-inserting the same bitmaps must not delete them.
  if (slot.shadow.get() == entry.shadowBitmap) slot.shadow.release();
  if (slot.text.get() == entry.textBitmap) slot.text.release();
  // reset deletes a different bitmap that was stored earlier under this key and takes ownership of
  // the new one.
  slot.shadow.reset(entry.shadowBitmap);
  slot.text.reset(entry.textBitmap);
  slot.bytes = entry.bytes;
  totalBytes_ += entry.bytes;
  return true;
}

namespace textshadow {
namespace {

using AlphaBlendFn = BOOL(WINAPI*)(HDC, int, int, int, int, HDC, int, int, int, int, BLENDFUNCTION);

AlphaBlendFn ResolveAlphaBlend() {
  // Only a found pointer is kept; after a failed lookup the search is retried on the next call.
  static AlphaBlendFn alphaBlend = nullptr;
  if (alphaBlend) return alphaBlend;
  HMODULE module = ::GetModuleHandleW(L"msimg32.dll");
  // Without a static import nothing may have loaded msimg32 yet; then the text would silently not
  // appear. Load it from the system folder only.
  if (!module) module = ::LoadLibraryExW(L"msimg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module)
    alphaBlend = reinterpret_cast<AlphaBlendFn>(reinterpret_cast<void*>(::GetProcAddress(module, "AlphaBlend")));
  return alphaBlend;
}

HFONT ResolveFont(CPaintManagerUI* manager, int font) {
  HFONT hfont = manager ? manager->GetFont(font) : nullptr;
  // A stock font needs no DeleteObject; it is used when there is no manager or GetFont returns
  // null.
  return hfont ? hfont : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace

HBITMAP CreateArgb32Dib(HDC dc, int width, int height, uint32_t** pixels) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A positive height makes a bottom-up DIB; at 32 bits per pixel each row is exactly width * 4
  // bytes with no padding.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) ::DeleteObject(bitmap);
    return nullptr;
  }
  // The pixel memory belongs to the DIB section and is valid until the bitmap is deleted.
  if (pixels) *pixels = static_cast<uint32_t*>(bits);
  return bitmap;
}

void DrawTextGdiplus(HDC dc, CPaintManagerUI* manager, const RECT& rc, std::wstring_view text, DWORD argb,
                     int font, UINT format) {
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Font gdiplusFont(dc, ResolveFont(manager, font));
  if (gdiplusFont.GetLastStatus() != Gdiplus::Ok) return;
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);

  Gdiplus::StringFormat stringFormat;
  // DT_LEFT is zero, so near alignment is the default; if DT_CENTER and DT_RIGHT are both set,
  // DT_CENTER wins.
  if (format & DT_CENTER)
    stringFormat.SetAlignment(Gdiplus::StringAlignmentCenter);
  else if (format & DT_RIGHT)
    stringFormat.SetAlignment(Gdiplus::StringAlignmentFar);
  if (format & DT_VCENTER)
    stringFormat.SetLineAlignment(Gdiplus::StringAlignmentCenter);
  else if (format & DT_BOTTOM)
    stringFormat.SetLineAlignment(Gdiplus::StringAlignmentFar);
  INT flags = 0;
  // Text wraps only with DT_WORDBREAK and without DT_SINGLELINE; every other combination is drawn
  // on one line.
  if ((format & DT_SINGLELINE) || !(format & DT_WORDBREAK)) flags |= Gdiplus::StringFormatFlagsNoWrap;
  stringFormat.SetFormatFlags(flags);
  if (format & DT_END_ELLIPSIS) stringFormat.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
  // With HotkeyPrefixShow, "&Open" draws "Open" with the O underlined, as DrawText does without
  // DT_NOPREFIX.
  stringFormat.SetHotkeyPrefix((format & DT_NOPREFIX) ? Gdiplus::HotkeyPrefixNone : Gdiplus::HotkeyPrefixShow);

  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                              static_cast<Gdiplus::REAL>(rc.right - rc.left),
                              static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
  graphics.DrawString(text.data(), static_cast<INT>(text.size()), &gdiplusFont, layout, &stringFormat, &brush);
}

void FillPixels(uint32_t* pixels, int width, int height, uint32_t value) {
  std::fill(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height), value);
}

void RepairTextAlpha(uint32_t* pixels, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  // The background marker 0x01000000 has no colour, so it never triggers this exit; any coloured
  // pixel that already has alpha, as GDI+ anti-aliasing produces, leaves all pixels as drawn.
  for (size_t i = 0; i < count; ++i)
    if ((pixels[i] & 0x00FFFFFF) && (pixels[i] >> 24)) return;  // the drawing made its own alpha
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    if (!(p & 0x00FFFFFF)) continue;
    const uint32_t m = std::max({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
    // Faint pixels keep their brightness as alpha and the rest become opaque: a maximum channel of
    // 7 gives alpha 7, one of 200 gives alpha 255.
    const uint32_t alpha = m <= 10 ? m : 0xFF;
    pixels[i] = (p & 0x00FFFFFF) | (alpha << 24);
  }
}

int GaussianRadius(double sigma) {
  const double r = sigma + 0.5;
  // Example: sigma 1.5 gives r 2.0 and radius 2; sigma 0.3 gives 0.8, so radius 1.
  if (!(r > 1.0)) return 1;  // also catches not-a-number
  // Huge or infinite values are caught before the cast, which could not represent them; 767 keeps
  // radius + 1 weights within the 768-entry kernel.
  if (r >= 768.0) return 767;
  return std::clamp(static_cast<int>(r), 1, 767);
}

void GaussianKernel(double sigma, int radius, double* kernel) {
  const double factor = -0.5 / (sigma * sigma);
  double sum = 0;
  for (int i = 0; i <= radius; ++i) {
    kernel[i] = std::exp(static_cast<double>(i) * i * factor);
    // Every weight except the centre one appears on both sides of the kernel. For sigma 1.5 and
    // radius 2, the raw weights 1, 0.8007 and 0.4111 sum to 3.4236, giving normalised weights of
    // about 0.292, 0.234 and 0.120.
    sum += i == 0 ? kernel[i] : 2 * kernel[i];
  }
  for (int i = 0; i <= radius; ++i) kernel[i] *= 1.0 / sum;
}

void GaussianBlurPass(const uint8_t* source, int width, int height, uint8_t* destination, int stride,
                      int radius, const double* kernel, bool horizontal) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sums[4] = {0, 0, 0, 0};
      for (int i = -radius; i <= radius; ++i) {
        // Clamping repeats the edge pixel, so the weights near the border still sum to 1.
        const int sx = horizontal ? std::clamp(x + i, 0, width - 1) : x;
        const int sy = horizontal ? y : std::clamp(y + i, 0, height - 1);
        const uint8_t* sample = source + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 4;
        const double weight = kernel[i < 0 ? -i : i];
        // The four bytes are blue, green, red and alpha, each blurred on its own.
        for (int c = 0; c < 4; ++c) sums[c] += weight * sample[c];
      }
      uint8_t* out = destination + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      const uint8_t* own = source + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      // The colour sums are truncated to whole values, not rounded.
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min(255.0, sums[c]));
      // A pass never lowers a pixel's alpha.
      out[3] = std::max(static_cast<uint8_t>(std::min(255.0, sums[3])), own[3]);
    }
  }
}

void GaussianBlur(const uint32_t* source, int width, int height, uint32_t* destination, double sigma) {
  if (width <= 0 || height <= 0) return;
  if (!(sigma > 0)) {  // 0 or not a number: no blur
    // memmove is used so that the copy also works when source and destination are the same buffer.
    std::memmove(destination, source, static_cast<size_t>(width) * height * 4);
    return;
  }
  const int radius = GaussianRadius(sigma);
  double kernel[768];
  GaussianKernel(sigma, radius, kernel);
  // For 4-byte pixels the rounding changes nothing, and this stride matches the DIB rows.
  const int stride = (width * 4 + 3) & ~3;
  std::vector<uint8_t> temp(static_cast<size_t>(height) * stride, 0);
  // The horizontal pass reads only source and the vertical pass reads only temp, so source and
  // destination may be the same buffer.
  GaussianBlurPass(reinterpret_cast<const uint8_t*>(source), width, height, temp.data(), stride, radius,
                   kernel, true);
  GaussianBlurPass(temp.data(), width, height, reinterpret_cast<uint8_t*>(destination), stride, radius,
                   kernel, false);
}

namespace {
// The alpha-1 marker only tells RepairTextAlpha the untouched background from the drawing. Left
// in place it would darken the whole rectangle by 1/255 on every blend; untouched pixels become
// fully transparent instead.
void ClearBackgroundMarker(uint32_t* pixels, int width, int height) {
  uint32_t* end = pixels + static_cast<size_t>(width) * static_cast<size_t>(height);
  // Only pixels still exactly equal to the marker change; a drawn pixel has colour bits or a
  // different alpha.
  std::replace(pixels, end, uint32_t{0x01000000}, uint32_t{0});
}
}  // namespace

bool BuildTextShadowBitmaps(HDC dc, HDC memoryDC, CPaintManagerUI* manager, const RECT& rc,
                            std::wstring_view text, DWORD textColor, int font, UINT format,
                            const TextShadowParams& params, SDTCache* entry) {
  // DrawTextShadow has already rejected empty and inverted rectangles; CreateDIBSection fails on a
  // zero size.
  const int w = rc.right - rc.left;
  const int h = rc.bottom - rc.top;
  uint32_t* shadowPixels = nullptr;
  uint32_t* textPixels = nullptr;
  UniqueBitmap shadow(CreateArgb32Dib(dc, w, h, &shadowPixels));
  if (!shadow) return false;
  UniqueBitmap textBitmap(CreateArgb32Dib(dc, w, h, &textPixels));
  // If this return is taken, the UniqueBitmap for the shadow deletes the first bitmap.
  if (!textBitmap) return false;

  // Alpha 1 on black marks the background, so that RepairTextAlpha can tell it from the drawing.
  FillPixels(textPixels, w, h, 0x01000000);
  FillPixels(shadowPixels, w, h, 0x01000000);
  // Both drawings use the bitmap origin; the target position and the offset are applied only when
  // blending.
  const RECT local{0, 0, w, h};
  {
    SelectObjectGuard select(memoryDC, shadow.get());
    DrawTextGdiplus(memoryDC, manager, local, text, params.shadowColor, font, format);
    ::GdiFlush();
    RepairTextAlpha(shadowPixels, w, h);
    ClearBackgroundMarker(shadowPixels, w, h);
  }
  {
    SelectObjectGuard select(memoryDC, textBitmap.get());
    DrawTextGdiplus(memoryDC, manager, local, text, textColor, font, format);
    ::GdiFlush();
    RepairTextAlpha(textPixels, w, h);
    ClearBackgroundMarker(textPixels, w, h);
  }
  std::vector<uint32_t> scratch(static_cast<size_t>(w) * h);
  // The shadow goes through scratch with the first sigma and back with the second, so the result
  // ends up in the shadow bitmap.
  GaussianBlur(shadowPixels, w, h, scratch.data(), params.blurSigma1);
  GaussianBlur(scratch.data(), w, h, shadowPixels, params.blurSigma2);

  // Two bitmaps at 4 bytes per pixel: 80 x 24 gives 15360 bytes. The 64-bit product is clamped so
  // that it fits the 32-bit field.
  entry->bytes = static_cast<uint32_t>(std::min<uint64_t>(2ull * w * h * 4, UINT32_MAX));
  // From here on the caller is responsible for both bitmaps, through entry.
  entry->shadowBitmap = shadow.release();
  entry->textBitmap = textBitmap.release();
  return true;
}

void DrawTextShadow(HDC dc, CPaintManagerUI* manager, const RECT& rc, const wchar_t* text, int length,
                    DWORD textColor, int font, UINT format, const TextShadowParams& params) {
  const AlphaBlendFn alphaBlend = ResolveAlphaBlend();
  if (!alphaBlend || !dc) return;
  const int w = rc.right - rc.left;
  const int h = rc.bottom - rc.top;
  // An empty or inverted rectangle has nothing to show (and a negative height would make a
  // top-down bitmap whose byte count wraps).
  if (w <= 0 || h <= 0) return;
  // A negative length means the text runs to its terminator; null text gives an empty view, which
  // still builds blank bitmaps.
  const std::wstring_view view =
      text ? std::wstring_view(text, length < 0 ? std::wcslen(text) : static_cast<size_t>(length))
           : std::wstring_view();
  // AC_SRC_ALPHA with a constant alpha of 255 makes AlphaBlend use each pixel's own alpha.
  const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};

  UniqueMemoryDC memoryDC(::CreateCompatibleDC(dc));
  if (!memoryDC) return;
  const TextShadowLook look{textColor, params.shadowColor, params.blurSigma1, params.blurSigma2};
  TextShadowCache& cache = TextShadowCache::Instance();
  SDTCache entry;
  UniqueBitmap ownedShadow, ownedText;  // hold the new bitmaps until the cache takes them
  // Painting runs inside a window procedure: an allocation failure (key, scratch block, map node)
  // draws nothing instead of escaping.
  try {
    // On a hit, entry receives the cache's handles only as a loan.
    if (!cache.Find(view, font, format, w, h, look, &entry)) {
      if (!BuildTextShadowBitmaps(dc, memoryDC.get(), manager, rc, view, textColor, font, format, params,
                                  &entry))
        return;
      // Holding the new bitmaps here means a failed Insert or a throw still deletes them.
      ownedShadow.reset(entry.shadowBitmap);
      ownedText.reset(entry.textBitmap);
      // When the cache refuses, the handles in entry stay valid for the blends below, because
      // ownedShadow and ownedText delete them only when the function returns.
      if (cache.Insert(view, font, format, entry, w, h, look)) {
        ownedShadow.release();
        ownedText.release();
      }
    }
  } catch (const std::exception&) {
    return;
  }
  {
    SelectObjectGuard select(memoryDC.get(), entry.shadowBitmap);
    // The shadow is blended first at the offset, so the text is drawn over it.
    alphaBlend(dc, rc.left + params.offsetX, rc.top + params.offsetY, w, h, memoryDC.get(), 0, 0, w, h, blend);
  }
  {
    SelectObjectGuard select(memoryDC.get(), entry.textBitmap);
    alphaBlend(dc, rc.left, rc.top, w, h, memoryDC.get(), 0, 0, w, h, blend);
  }
}

}  // namespace textshadow
}  // namespace SkinUI
