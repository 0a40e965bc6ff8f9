// The decoding half of image loading, reachable by tests without a skin: bytes in, a premultiplied
// top-down 32-bit DIB section out. PNG, JPEG, BMP, GIF (first frame) and the other formats of
// stb_image; WebP through libwebp; SVG through nanosvg at a scale. Images larger than
// kMaxImagePixels (or wider or higher than kMaxImageSide) are refused before any pixel memory is
// allocated, so a header that claims a huge size costs nothing. Stateless; any thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "paintmanager.h"

namespace SkinUI {
namespace imageloader {

constexpr int kMaxImageSide = 16384;
constexpr size_t kMaxImagePixels = size_t{32} * 1024 * 1024;  // 128 MiB of pixels
// Files and zip items above this are not read (no skin image comes near it).
constexpr DWORD kMaxImageBytes = 64 * 1024 * 1024;

// An SVG name: true when it holds ".svg"; `scale` is the "@NNN" before the first '.' divided by
// 100 (1.0 without one), and `fileName` the name with every "@NNN" text removed.
bool ParseSvgName(std::wstring_view name, std::wstring* fileName, float* scale);

// The bytes of a skin image by name, read the way every skin image is: the skin zip when one is
// configured (through the bounded item reader, at most kMaxImageBytes), else the resource folder;
// then the name as a path of its own. Empty when none of them gives data.
std::vector<BYTE> ReadImageBytes(std::wstring_view name);

// Decodes `bytes` into a new record (bitmap, bits, width, height, alpha flag), or null. Pixels
// equal to `mask` (0: none) after premultiplication become fully transparent.
ImageInfo* DecodeImage(const BYTE* bytes, size_t size, bool svg, float scale, DWORD mask);

}  // namespace imageloader
}  // namespace SkinUI
