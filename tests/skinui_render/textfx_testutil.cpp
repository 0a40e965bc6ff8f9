/*
 * Helpers shared by the text-effect tests: a once-only GDI+ start, a canvas, a per-channel colour
 * comparison, hex formatting, a bold sample LOGFONT and the bounds of a text path. The canvas is a
 * top-down 32-bit DIB in a memory DC, and its pixels can be read directly or written out as PNG.
 * Canvas selects its bitmap into its DC when constructed and restores the previous object when
 * destroyed. Drawing goes through Graphics() or dc(), and At and SavePng flush GDI before they
 * read memory.
 */
#include "textfx_testutil.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

// Static so that a library of the program that also carries the writer does not clash.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace textfx_test {

void EnsureGdiplus() {
  // The function-local static runs the startup lambda only once per process, however many tests
  // call this. The token is kept but never passed to a shutdown.
  static ULONG_PTR token = [] {
    ULONG_PTR t = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&t, &input, nullptr);
    return t;
  }();
  (void)token;
}

Canvas::Canvas(int width, int height, uint32_t fill) : width_(width), height_(height) {
  EnsureGdiplus();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row 0 is the top and pixel (x, y) sits at y *
  // width + x.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  dc_.reset(::CreateCompatibleDC(nullptr));
  bitmap_.reset(::CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  pixels_ = static_cast<uint32_t*>(bits);
  // The previous object is saved so that the destructor can select it back.
  old_ = ::SelectObject(dc_.get(), bitmap_.get());
  // Fills the memory directly, without going through GDI.
  for (int i = 0; i < width * height; ++i) pixels_[i] = fill;
}

// Restores the previous object so the bitmap is no longer selected when the member handles delete
// the bitmap and then the DC.
Canvas::~Canvas() { ::SelectObject(dc_.get(), old_); }

// No bounds check: x and y must lie inside the canvas.
uint32_t Canvas::At(int x, int y) const {
  ::GdiFlush();
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

std::unique_ptr<Gdiplus::Graphics> Canvas::Graphics() const {
  auto graphics = std::make_unique<Gdiplus::Graphics>(dc_.get());
  graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  return graphics;
}

bool Canvas::SavePng(const std::string& path) const {
  ::GdiFlush();
  std::vector<unsigned char> rgba(static_cast<size_t>(width_) * height_ * 4);
  for (int i = 0; i < width_ * height_; ++i) {
    const uint32_t p = pixels_[i];
    // Each 0xAARRGGBB word is split into R, G and B bytes in that order.
    rgba[i * 4 + 0] = static_cast<unsigned char>(p >> 16);
    rgba[i * 4 + 1] = static_cast<unsigned char>(p >> 8);
    rgba[i * 4 + 2] = static_cast<unsigned char>(p);
    // Alpha is written as 255, so the PNG is opaque whatever alpha the drawing left.
    rgba[i * 4 + 3] = 255;
  }
  return stbi_write_png(path.c_str(), width_, height_, 4, rgba.data(), width_ * 4) != 0;
}

bool Near(uint32_t actual, uint32_t expected, int tolerance) {
  // Alpha is not compared, only the three colour channels.
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((actual >> shift) & 0xFF);
    const int e = static_cast<int>((expected >> shift) & 0xFF);
    if (std::abs(a - e) > tolerance) return false;
  }
  return true;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

LOGFONTW SampleLogFont(int height) {
  LOGFONTW font{};
  // A negative lfHeight asks GDI for the character height instead of the cell height.
  font.lfHeight = -height;
  font.lfWeight = FW_BOLD;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = ANTIALIASED_QUALITY;
  wcscpy_s(font.lfFaceName, kFace);
  return font;
}

Gdiplus::RectF GlyphBounds(const Gdiplus::FontFamily& family, int size, const wchar_t* text, int x, int y) {
  Gdiplus::GraphicsPath path(Gdiplus::FillModeAlternate);
  Gdiplus::StringFormat format;
  // Uses the bold style and the same origin as the strategy tests, so the bounds match the drawn
  // glyph outline.
  path.AddString(text, -1, &family, Gdiplus::FontStyleBold, static_cast<Gdiplus::REAL>(size),
                 Gdiplus::Rect(x, y, 0, 0), &format);
  Gdiplus::RectF bounds;
  path.GetBounds(&bounds);
  return bounds;
}

}  // namespace textfx_test
