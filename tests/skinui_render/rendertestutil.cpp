/*
 * Implements the render-test helpers. Canvas builds a top-down 32-bit DIB section, selects it into
 * a memory DC and fills it with the background colour. Its pixels are then read straight from the
 * DIB bits after GDI is flushed. EncodePng streams stb_image_write's output into a string through
 * a callback, and SolidPng uses it for a single colour. FixturePath turns the build's fixture
 * directory into a Windows path on drive Z.
 */
#include "rendertestutil.h"

#include <cstdio>
#include <cstdlib>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include "testutil.h"

namespace rendertest {

Canvas::Canvas(int width, int height, DWORD background) : width_(width), height_(height) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = width;
  // A negative height makes the DIB top-down, so row y starts at bits_[y * width].
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  bitmap_.reset(::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0));
  bits_ = static_cast<DWORD*>(bits);
  dc_.reset(::CreateCompatibleDC(nullptr));
  // The previous object is kept so the destructor can select it back into the DC.
  old_ = ::SelectObject(dc_.get(), bitmap_.get());
  for (int i = 0; i < width * height; ++i) bits_[i] = background;
}

DWORD Canvas::Pixel(int x, int y) const {
  ::GdiFlush();
  return bits_[y * width_ + x] & 0xFFFFFF;
}

BYTE Canvas::AlphaAt(int x, int y) const {
  ::GdiFlush();
  return static_cast<BYTE>(bits_[y * width_ + x] >> 24);
}

bool Near(DWORD a, DWORD b, int tolerance) {
  // Shifts 0, 8 and 16 compare blue, green and red; the alpha byte is never compared. For example,
  // 0xD00000 and 0xCA0503 differ by 6, 5 and 3, which is near at the default tolerance of 6.
  for (int shift = 0; shift <= 16; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(d) > tolerance) return false;
  }
  return true;
}

std::string Hex(DWORD colour) {
  char text[16];
  // %06lX pads to six hex digits, so a value with an alpha byte prints eight.
  std::snprintf(text, sizeof(text), "%06lX", static_cast<unsigned long>(colour));
  return text;
}

namespace {
// The callback for stb_image_write appends each chunk of encoded bytes to the std::string passed
// as context.
void Append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
}
}  // namespace

std::string EncodePng(int width, int height, const std::vector<BYTE>& rgba) {
  std::string out;
  stbi_write_png_to_func(&Append, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

std::string SolidPng(int width, int height, DWORD argb) {
  std::vector<BYTE> rgba;
  for (int i = 0; i < width * height; ++i) {
    // Reorders 0xAARRGGBB into R, G, B, A bytes per pixel, which is the layout EncodePng takes.
    rgba.push_back(static_cast<BYTE>(argb >> 16));
    rgba.push_back(static_cast<BYTE>(argb >> 8));
    rgba.push_back(static_cast<BYTE>(argb));
    rgba.push_back(static_cast<BYTE>(argb >> 24));
  }
  return EncodePng(width, height, rgba);
}

std::wstring FixturePath(const char* name) {
  // RENDER_FIXTURES is widened one char at a time with '/' turned into '\'. For example,
  // "/build/fx" and "a.png" give L"Z:\build\fx\a.png".
  std::wstring path = L"Z:";
  for (const char* p = RENDER_FIXTURES; *p; ++p)
    path += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  path += L'\\';
  for (const char* p = name; *p; ++p) path += static_cast<wchar_t>(*p);
  return path;
}

std::string ReadFixture(const char* name) { return ReadFileBytes(FixturePath(name)); }

}  // namespace rendertest
