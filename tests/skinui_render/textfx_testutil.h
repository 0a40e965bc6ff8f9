// Shared fixtures of the text-effect tests: GDI+ started once per program, a top-down 32-bit DIB
// canvas with pixel access, colour comparison with a tolerance, and a glyph's outline bounds.
#pragma once

#include <windows.h>
#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves out PROPID
#include <gdiplus.h>

#include <cstdint>
#include <memory>
#include <string>

#include "uniquehandle.h"

namespace textfx_test {

// Starts GDI+ for the program (the product does it at start-up).
void EnsureGdiplus();

// A white top-down 32-bit DIB selected into its own memory DC.
class Canvas {
 public:
  Canvas(int width, int height, uint32_t fill = 0xFFFFFFFF);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC dc() const { return dc_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t At(int x, int y) const;  // 0xAARRGGBB as stored
  uint32_t* pixels() const { return pixels_; }
  std::unique_ptr<Gdiplus::Graphics> Graphics() const;
  bool SavePng(const std::string& path) const;

 private:
  int width_, height_;
  uint32_t* pixels_ = nullptr;
  UniqueMemoryDC dc_;
  UniqueBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
};

// True when red, green and blue each lie within `tolerance` of the expected colour's.
bool Near(uint32_t actual, uint32_t expected, int tolerance = 40);
std::string Hex(uint32_t value);

// The font every pixel test uses (installed under Wine by fonts-liberation).
inline const wchar_t* const kFace = L"Liberation Sans";
LOGFONTW SampleLogFont(int height);

// Bounds of the path GDI+ makes for the text in the family at the size and origin.
Gdiplus::RectF GlyphBounds(const Gdiplus::FontFamily& family, int size, const wchar_t* text, int x, int y);

}  // namespace textfx_test
