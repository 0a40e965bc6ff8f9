// Helpers of the render tests: a 32-bit DIB canvas with a memory DC whose pixels are read back
// directly, PNG bytes made from RGBA pixels, and the host paths of the build's image fixtures.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

namespace rendertest {

// A top-down 32-bit canvas filled with `background` (0xRRGGBB).
class Canvas {
 public:
  Canvas(int width, int height, DWORD background = 0xFFFFFF);
  ~Canvas() { ::SelectObject(dc_.get(), old_); }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  HDC dc() const { return dc_.get(); }
  // 0xRRGGBB of the pixel.
  DWORD Pixel(int x, int y) const;
  BYTE AlphaAt(int x, int y) const;
  RECT Rect() const { return RECT{0, 0, width_, height_}; }

 private:
  int width_;
  int height_;
  DWORD* bits_ = nullptr;
  UniqueMemoryDC dc_;
  UniqueBitmap bitmap_;
  HGDIOBJ old_ = nullptr;
};

// Each channel of the two 0xRRGGBB values within `tolerance`.
bool Near(DWORD a, DWORD b, int tolerance = 6);
std::string Hex(DWORD colour);

// PNG bytes of `width` x `height` RGBA pixels (row-major, 4 bytes each).
std::string EncodePng(int width, int height, const std::vector<BYTE>& rgba);
// A PNG of one colour (0xAARRGGBB).
std::string SolidPng(int width, int height, DWORD argb);
// The host path of a fixture made by the build.
std::wstring FixturePath(const char* name);
std::string ReadFixture(const char* name);

}  // namespace rendertest
