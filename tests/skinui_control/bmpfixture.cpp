/*
 * Fills a pixel buffer with equal-width solid colour frames, wraps it in BMP file and info
 * headers, and writes it to the temporary folder.
 */
#include "bmpfixture.h"

#include <cstdio>

namespace bmpfixture {

std::wstring WriteFramesBmp(const wchar_t* name, int frameWidth, int height,
                            const std::vector<DWORD>& colours) {
  const int width = static_cast<int>(colours.size()) * frameWidth;
  // Each BMP row is padded to a multiple of 4 bytes: width 5 gives 15 bytes, so stride 16.
  const int stride = (width * 3 + 3) & ~3;
  std::vector<BYTE> pixels(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Column x belongs to frame x / frameWidth, and its bytes are stored blue, green, red.
      const DWORD c = colours[x / frameWidth];
      BYTE* p = &pixels[static_cast<size_t>(y) * stride + x * 3];
      p[0] = c & 0xFF;
      p[1] = (c >> 8) & 0xFF;
      p[2] = (c >> 16) & 0xFF;
    }
  }
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = width;
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  BITMAPFILEHEADER file{};
  // The standard BMP file signature.
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  wchar_t dir[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  const std::wstring path = std::wstring(dir) + name;
  FILE* out = _wfopen(path.c_str(), L"wb");
  // The path is returned even when the file could not be opened.
  if (out == nullptr) return path;
  fwrite(&file, sizeof(file), 1, out);
  fwrite(&info, sizeof(info), 1, out);
  fwrite(pixels.data(), 1, pixels.size(), out);
  fclose(out);
  return path;
}

}  // namespace bmpfixture
