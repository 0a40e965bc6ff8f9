/*
 * Turns a skin image name, resource id or byte buffer into an ImageInfo record holding a
 * premultiplied top-down 32-bit DIB section. LoadImageData and LoadSkinImage fetch bytes from the
 * skin zip, the resource folder, a plain path or a module resource, then hand them to DecodeImage.
 * DecodeImage picks one decoder (SVG when the name says so, WebP by its RIFF header, stb_image for
 * the rest), which fills an Rgba buffer that is then converted to BGRA with the colour key
 * applied. Each decoder first checks dimensions through SizeAllowed, and JPEG tables and SVG
 * geometry are vetted before the third-party code touches them. FreeImage undoes a record,
 * ImageExists only probes the skin zip, and LoadImageStream hands the same bytes to GDI+ instead.
 */
#include "imageloader.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#define STBI_NO_STDIO
// Caps width and height inside stb_image itself; the static_assert below ties this to
// kMaxImageSide.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#define NANOSVG_IMPLEMENTATION
#include <nanosvg.h>
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvgrast.h>

#include <webp/decode.h>
#include <webp/demux.h>

#include "drawinfo.h"
#include "gdidraw.h"
#include "renderkit.h"
#include "renderkit_internal.h"
#include "skinsources.h"
#include "uniquehandle.h"

namespace SkinUI {
namespace imageloader {
namespace {

// The other decoders check size only through SizeAllowed, so both limits must agree.
static_assert(kMaxImageSide == STBI_MAX_DIMENSIONS, "one size limit for every decoder");

// Called before any pixel memory exists. Example: 8192 x 4096 is 33,554,432 pixels, exactly
// kMaxImagePixels, and passes; 16384 x 16384 passes the side limit but fails the pixel limit.
// Sides are checked first, so the product of two values of at most 16384 cannot overflow.
bool SizeAllowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         static_cast<size_t>(width * height) <= kMaxImagePixels;
}

// RGBA rows (non-premultiplied) of one decoder, freed by that decoder's own function.
struct Rgba {
  BYTE* pixels = nullptr;
  int width = 0;
  int height = 0;
  // Set to the allocator's own free function (stbi_image_free, WebPFree or FreeWithDelete), so one
  // Rgba can carry the output of any decoder.
  void (*release)(void*) = nullptr;
  ~Rgba() {
    // The destructor frees only when both are set, so a decoder that assigns release and then
    // fails with null pixels leaves nothing to free.
    if (pixels && release) release(pixels);
  }
};

// Matches the new[] used for the copies made by DecodeWebp and DecodeSvg.
void FreeWithDelete(void* p) { delete[] static_cast<BYTE*>(p); }

bool IsWebp(const BYTE* bytes, size_t size) {
  // A RIFF header whose form type at offset 8 is "WEBP"; shorter input never matches and goes to
  // stb_image.
  return size >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

// stb_image decodes a JPEG scan with the Huffman tables its header names without checking that a
// DHT segment defined them; an undefined table is uninitialised memory, and decoding with it reads
// far outside the table. So every table a scan needs must have been defined before the scan. The
// marker walk follows the decoder's own: bytes between segments are skipped, and the entropy-coded
// data after a scan header runs to the next marker that is not a restart or a stuffed zero.
bool JpegScansUseDefinedTables(const BYTE* bytes, size_t size) {
  bool defined[2][4] = {};  // [0 = DC, 1 = AC][table id]
  bool progressive = false;
  // Starts after the two-byte start-of-image marker that DecodeRaster has already matched.
  size_t i = 2;
  while (i < size) {
    if (bytes[i] != 0xFF) {
      ++i;
      continue;
    }
    while (i < size && bytes[i] == 0xFF) ++i;
    if (i >= size) break;
    const BYTE marker = bytes[i++];
    // Stuffed zero, TEM, SOI and restart markers carry no length field and are stepped over.
    if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
      continue;
    if (marker == 0xD9 || i + 2 > size) break;
    // The big-endian length counts its own two bytes, so a value below 2 cannot be valid and ends
    // the walk.
    const size_t length = (static_cast<size_t>(bytes[i]) << 8) | bytes[i + 1];
    if (length < 2) break;
    const BYTE* segment = bytes + i + 2;
    // Clamped to the bytes actually present, so a length that runs past the end of the file never
    // causes a read out of range.
    const size_t available = std::min(length - 2, size - (i + 2));
    // Only a progressive frame splits scans into DC-only and AC-only passes, which changes which
    // tables a scan needs below.
    if (marker == 0xC2) progressive = true;
    if (marker == 0xC4) {
      // Each DHT entry is one class/id byte, 16 code-length counts and then `count` symbol bytes;
      // ids above 3 or classes above 1 are ignored rather than recorded.
      for (size_t j = 0; j + 17 <= available;) {
        const int tableClass = segment[j] >> 4, id = segment[j] & 15;
        size_t count = 0;
        for (int k = 1; k <= 16; ++k) count += segment[j + static_cast<size_t>(k)];
        if (tableClass <= 1 && id <= 3) defined[tableClass][id] = true;
        j += 17 + count;
      }
    } else if (marker == 0xDA && available >= 1) {
      const size_t components = segment[0];
      // A scan header needs the component count, two bytes per component and three
      // spectral/approximation bytes; 1 + 2n + 2 ensures the spectral-start byte read next exists.
      if (available < 1 + 2 * components + 2) break;  // the decoder stops on the short header
      const BYTE spectralStart = segment[1 + 2 * components];
      // Example: in a progressive file a scan with spectral start 0 is a DC pass and only its DC
      // tables must exist; start 1 is an AC pass and only its AC tables matter. Baseline scans
      // need both.
      const bool usesDc = !progressive || spectralStart == 0;
      const bool usesAc = !progressive || spectralStart != 0;
      for (size_t k = 0; k < components; ++k) {
        const int dc = segment[2 + 2 * k] >> 4, ac = segment[2 + 2 * k] & 15;
        // A scan naming DC table 1 when only DC table 0 was defined rejects the whole file here.
        if (usesDc && (dc > 3 || !defined[0][dc])) return false;
        if (usesAc && (ac > 3 || !defined[1][ac])) return false;
      }
      i += length;
      // Skips entropy-coded data: 0xFF 0x00 is a stuffed byte and 0xFF 0xD0..0xD7 a restart, so
      // the walk resumes at the first real marker.
      while (i + 1 < size && !(bytes[i] == 0xFF && bytes[i + 1] != 0x00 &&
                               !(bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7)))
        ++i;
      continue;
    }
    i += length;
  }
  return true;
}

bool DecodeRaster(const BYTE* bytes, size_t size, Rgba* out) {
  // stb_image takes its length as an int, so larger buffers are refused before the cast below.
  if (size > 0x7FFFFFFF) return false;
  // Only data starting with a JPEG start-of-image marker gets the Huffman table check; every other
  // format goes straight to stb_image.
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8 && !JpegScansUseDefinedTables(bytes, size))
    return false;
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so an oversized image is refused by SizeAllowed before any pixels are
  // decoded.
  if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &comp)) return false;
  if (!SizeAllowed(w, h)) return false;
  // The final 4 forces RGBA output whatever the source channel count, which is the layout
  // DecodeImage expects.
  out->pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &comp, 4);
  out->release = &stbi_image_free;
  out->width = w;
  out->height = h;
  return out->pixels != nullptr;
}

bool DecodeWebp(const BYTE* bytes, size_t size, Rgba* out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) return false;
  // The first check uses the bitstream's own size; an animated file's canvas size is checked again
  // below.
  if (!SizeAllowed(features.width, features.height)) return false;
  if (!features.has_animation) {
    int w = 0, h = 0;
    out->pixels = WebPDecodeRGBA(bytes, size, &w, &h);
    out->release = &WebPFree;
    out->width = w;
    out->height = h;
    return out->pixels != nullptr;
  }
  // An animated WebP shows its first frame (the animation control plays the rest).
  WebPData data{bytes, size};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (decoder == nullptr) return false;
  WebPAnimInfo info;
  uint8_t* frame = nullptr;
  int timestamp = 0;
  bool ok = WebPAnimDecoderGetInfo(decoder, &info) &&
            SizeAllowed(info.canvas_width, info.canvas_height) &&
            WebPAnimDecoderGetNext(decoder, &frame, &timestamp) && frame != nullptr;
  if (ok) {
    // The frame buffer belongs to the decoder and dies with WebPAnimDecoderDelete, so it is copied
    // out at canvas size before the delete at the end.
    const size_t length = static_cast<size_t>(info.canvas_width) * info.canvas_height * 4;
    out->pixels = new (std::nothrow) BYTE[length];
    ok = out->pixels != nullptr;
    if (ok) {
      std::memcpy(out->pixels, frame, length);
      out->release = &FreeWithDelete;
      out->width = static_cast<int>(info.canvas_width);
      out->height = static_cast<int>(info.canvas_height);
    }
  }
  WebPAnimDecoderDelete(decoder);
  return ok;
}

// nanosvg parses coordinates such as "1e39" to infinity and rasterises what it gets: an infinite
// gradient end makes the gradient's transform NaN, and the rasteriser then indexes its colour table
// with (int)NaN. Shapes whose geometry or stroke is not finite are hidden, and a gradient paint
// whose transform is not finite or so large that the per-pixel arithmetic could overflow becomes
// no paint. Everything else in the document still draws.
bool IsSafeNumber(float value) { return std::isfinite(value) && std::fabs(value) <= 1e12f; }

bool IsSafePaint(const NSVGpaint& paint) {
  if (paint.type != NSVG_PAINT_LINEAR_GRADIENT && paint.type != NSVG_PAINT_RADIAL_GRADIENT)
    return true;
  // A gradient paint with no gradient data cannot be drawn and is treated like an unusable
  // transform.
  if (paint.gradient == nullptr) return false;
  for (float value : paint.gradient->xform)
    if (!IsSafeNumber(value)) return false;
  // fx and fy are the radial focal point; both must pass the same bound as the transform.
  return IsSafeNumber(paint.gradient->fx) && IsSafeNumber(paint.gradient->fy);
}

void HideUnsafeShapes(NSVGimage* image) {
  for (NSVGshape* shape = image->shapes; shape != nullptr; shape = shape->next) {
    // Any non-finite or huge value in stroke width, opacity, bounds or a path point hides the
    // whole shape while leaving it in the list.
    bool safe = IsSafeNumber(shape->strokeWidth) && IsSafeNumber(shape->opacity);
    for (float bound : shape->bounds) safe = safe && IsSafeNumber(bound);
    for (NSVGpath* path = shape->paths; safe && path != nullptr; path = path->next)
      for (int k = 0; safe && k < path->npts * 2; ++k) safe = IsSafeNumber(path->pts[k]);
    if (!safe) {
      shape->flags &= ~NSVG_FLAGS_VISIBLE;
      continue;
    }
    for (NSVGpaint* paint : {&shape->fill, &shape->stroke}) {
      if (IsSafePaint(*paint)) continue;
      // The gradient belongs to the paint while its type says gradient (nanosvg frees it by type).
      if (paint->type != NSVG_PAINT_NONE && paint->type != NSVG_PAINT_COLOR) free(paint->gradient);
      paint->type = NSVG_PAINT_NONE;
    }
  }
}

bool DecodeSvg(const BYTE* bytes, size_t size, float scale, Rgba* out) {
  // nanosvg parses in place and wants a terminated text.
  std::vector<char> text(bytes, bytes + size);
  text.push_back('\0');
  NSVGimage* image = nsvgParse(text.data(), "px", 96.0f);
  if (image == nullptr) return false;
  HideUnsafeShapes(image);
  // Example: a 24 x 24 document at scale 1.5 gives 36 x 36 pixels; fractional results are
  // truncated, so a size that truncates to 0 fails SizeAllowed.
  const long long w = static_cast<long long>(static_cast<long long>(image->width) * scale);
  const long long h = static_cast<long long>(static_cast<long long>(image->height) * scale);
  bool ok = SizeAllowed(w, h);
  NSVGrasterizer* rasterizer = ok ? nsvgCreateRasterizer() : nullptr;
  if (rasterizer != nullptr) {
    const size_t length = static_cast<size_t>(w) * h * 4;
    out->pixels = new (std::nothrow) BYTE[length];
    if (out->pixels != nullptr) {
      // The rasteriser draws onto this buffer, so it starts fully transparent.
      std::memset(out->pixels, 0, length);
      out->release = &FreeWithDelete;
      out->width = static_cast<int>(w);
      out->height = static_cast<int>(h);
      // The stride is width * 4 because the buffer is tightly packed RGBA.
      nsvgRasterize(rasterizer, image, 0, 0, scale, out->pixels, out->width, out->height,
                    out->width * 4);
    }
    nsvgDeleteRasterizer(rasterizer);
  }
  nsvgDelete(image);
  // `ok` keeps a refused size from passing, and a failed allocation leaves pixels null.
  return ok && out->pixels != nullptr;
}

// Reads a whole file (at most kMaxImageBytes); empty when missing, empty or unreadable.
std::vector<BYTE> ReadWholeFile(const std::wstring& path) {
  std::vector<BYTE> bytes;
  HANDLE raw = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return bytes;
  UniqueFileHandle file(raw);
  LARGE_INTEGER size{};
  // Zero-length and oversized files are refused before allocating; the 64 MiB cap also keeps the
  // size within a single DWORD read.
  if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > kMaxImageBytes)
    return bytes;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
    read = 0;
  // A short read keeps only the bytes received; a failed read yields an empty vector.
  bytes.resize(read);
  return bytes;
}

std::vector<BYTE> ReadResourceBytes(UINT id, std::wstring_view type, HINSTANCE module) {
  std::vector<BYTE> bytes;
  const std::wstring typeText(type);
  // The numeric id becomes an integer resource name; the type string is copied so it is
  // terminated.
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), typeText.c_str());
  if (found == nullptr) return bytes;
  HGLOBAL loaded = ::LoadResource(module, found);
  const DWORD size = ::SizeofResource(module, found);
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) return bytes;
  const auto* begin = static_cast<const BYTE*>(data);
  // Copies the resource data so the caller owns a buffer independent of the module's mapped image.
  bytes.assign(begin, begin + size);
  return bytes;
}

// The bytes of a skin image by name: the skin zip when one is configured, else the resource
// folder; then the name as a path of its own.
std::vector<BYTE> ReadNamedImage(std::wstring_view name) {
  std::vector<BYTE> bytes;
  if (!GetResourceZipName().IsEmpty()) {
    // Any zip read result other than Ok, including an oversized item, counts as no data, so the
    // plain-path fallback below still runs.
    if (ReadSkinZipItem(name, kMaxImageBytes, &bytes) != SkinZipRead::Ok) bytes.clear();
  } else {
    bytes = ReadWholeFile(std::wstring(GetSkinResourcePath().GetData()) + std::wstring(name));
  }
  // Reached when the zip or folder gave nothing; the name is tried as a path of its own, absolute
  // or relative to the working directory.
  if (bytes.empty()) bytes = ReadWholeFile(std::wstring(name));
  return bytes;
}

}  // namespace

// Public entry to the same lookup the loaders use.
std::vector<BYTE> ReadImageBytes(std::wstring_view name) { return ReadNamedImage(name); }

bool ParseSvgName(std::wstring_view name, std::wstring* fileName, float* scale) {
  std::wstring result(name);
  float value = 1.0f;
  // The ".svg" test looks anywhere in the name, not only at its end.
  const bool svg = name.find(L".svg") != std::wstring_view::npos;
  if (svg) {
    const size_t at = result.find(L'@');
    const size_t dot = result.find(L'.');
    if (at != std::wstring::npos && dot != std::wstring::npos && at < dot) {
      const std::wstring marker = result.substr(at, dot - at);
      int percent = 0;
      // Digits are read until the first non-digit; "@x2" gives percent 0, keeping scale 1.0 while
      // the marker text is still removed.
      for (size_t i = 1; i < marker.size() && marker[i] >= L'0' && marker[i] <= L'9'; ++i)
        percent = percent * 10 + (marker[i] - L'0');
      if (percent > 0) value = percent / 100.0f;
      for (size_t pos = result.find(marker); pos != std::wstring::npos; pos = result.find(marker))
        result.erase(pos, marker.size());
    }
  }
  if (fileName) *fileName = result;
  if (scale) *scale = value;
  return svg;
}

// `svg` selects the decoder by name, because SVG text has no fixed header to test.
ImageInfo* DecodeImage(const BYTE* bytes, size_t size, bool svg, float scale, DWORD mask) {
  if (bytes == nullptr || size == 0) return nullptr;
  Rgba rgba;
  bool ok = false;
  if (svg) ok = DecodeSvg(bytes, size, scale, &rgba);
  else if (IsWebp(bytes, size)) ok = DecodeWebp(bytes, size, &rgba);
  else ok = DecodeRaster(bytes, size, &rgba);
  if (!ok) return nullptr;

  void* pixels = nullptr;
  // Creates the DIB section whose memory becomes the record's bits; the Rgba buffer is freed when
  // `rgba` leaves scope.
  UniqueBitmap bitmap = gdidraw::CreateTopDownDib32(nullptr, rgba.width, rgba.height, &pixels);
  if (!bitmap) return nullptr;

  bool alpha = false;
  auto* out = static_cast<BYTE*>(pixels);
  const size_t count = static_cast<size_t>(rgba.width) * rgba.height;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* s = rgba.pixels + i * 4;
    BYTE* d = out + i * 4;
    const BYTE a = s[3];
    // Converts RGBA to the DIB's BGRA order. Opaque pixels copy straight; others are
    // premultiplied, e.g. R 200, G 100, B 50, A 128 becomes B 25, G 50, R 100.
    if (a == 255) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    } else {
      d[0] = static_cast<BYTE>(s[2] * a / 255);
      d[1] = static_cast<BYTE>(s[1] * a / 255);
      d[2] = static_cast<BYTE>(s[0] * a / 255);
      // Any pixel below full opacity marks the image as needing alpha blending.
      alpha = true;
    }
    d[3] = a;
    DWORD value;
    std::memcpy(&value, d, 4);
    // The comparison uses the little-endian DWORD 0xAARRGGBB after premultiplication, so the key
    // must be given in premultiplied form.
    if (mask != 0 && value == mask) {
      std::memset(d, 0, 4);
      alpha = true;
    }
  }

  // The bitmap handle passes to the record here, and bits points into that bitmap, so FreeImage's
  // DeleteObject frees both.
  auto* image = new ImageInfo;
  image->bitmap = bitmap.release();
  image->bits = out;
  image->width = rgba.width;
  image->height = rgba.height;
  image->alpha = alpha;
  return image;
}

}  // namespace imageloader

ImageInfo* CRenderKit::LoadImageData(std::wstring_view name, std::wstring_view resType, DWORD mask,
                                     HINSTANCE module) {
  // A resource type means `name` is a numeric id: leading digits are read and the rest ignored, so
  // "12ab" is id 12 and "ab" is id 0.
  if (!resType.empty()) {
    UINT id = 0;
    for (wchar_t c : name) {
      if (c < L'0' || c > L'9') break;
      id = id * 10 + (c - L'0');
    }
    return LoadSkinImage(id, resType, mask, module);
  }
  std::wstring fileName;
  float scale = 1.0f;
  // fileName has any "@NNN" scale marker removed, so the bare name is what gets read.
  const bool svg = imageloader::ParseSvgName(name, &fileName, &scale);
  const std::vector<BYTE> bytes = imageloader::ReadNamedImage(fileName);
  if (bytes.empty()) return nullptr;
  return imageloader::DecodeImage(bytes.data(), bytes.size(), svg, scale, mask);
}

ImageInfo* CRenderKit::LoadSkinImage(UINT id, std::wstring_view resType, DWORD mask,
                                     HINSTANCE module) {
  if (resType.empty()) return nullptr;
  // With no module given, resources come from the paint manager's resource instance.
  if (module == nullptr) module = CPaintManagerUI::GetResourceInstance();
  // Integer resource ids occupy only the low 16 bits, so higher bits are dropped.
  const std::vector<BYTE> bytes = imageloader::ReadResourceBytes(id & 0xFFFF, resType, module);
  if (bytes.empty()) return nullptr;
  // Resources always decode as raster or WebP at scale 1.
  return imageloader::DecodeImage(bytes.data(), bytes.size(), false, 1.0f, mask);
}

void CRenderKit::FreeImage(ImageInfo* image, bool destroy) {
  if (image == nullptr) return;
  // bits points into this bitmap and needs no separate free.
  if (image->bitmap) ::DeleteObject(image->bitmap);
  image->bitmap = nullptr;
  image->bits = nullptr;
  // altImage is only cleared here, not freed.
  image->altImage = nullptr;
  delete[] image->srcBits;
  image->srcBits = nullptr;
  // With destroy false the emptied record stays allocated for the caller to reuse.
  if (destroy) delete image;
}

bool CRenderKit::ImageExists(std::wstring_view name) {
  // Only a configured skin zip is checked; without one this returns false even when the resource
  // folder holds the file.
  if (GetResourceZipName().IsEmpty()) return false;
  HZIP zip = IsResourceZipCached() ? GetResourceZipHandle() : nullptr;
  // A cached handle is borrowed and must not be closed; only an archive opened here is closed
  // below.
  HZIP opened = nullptr;  // owned: an archive opened for this test only
  if (zip == nullptr) {
    const CUIString path = GetSkinResourcePath() + GetResourceZipName();
    opened = ZipOpenFile(path.GetData(),
                         CUIString::WideToAnsi(GetResourceZipPassword().GetData()).c_str());
    zip = opened;
  }
  if (zip == nullptr) return false;
  std::wstring entryName(name);
  // Zip entries use forward slashes, so Windows-style separators in the name are converted first.
  std::replace(entryName.begin(), entryName.end(), L'\\', L'/');
  int index = -1;
  ZIPENTRY entry;
  // An entry with zero uncompressed size counts as absent.
  const bool found = ZipFindItem(zip, entryName.c_str(), true, &index, &entry) == ZR_OK &&
                     entry.unc_size > 0;
  if (opened) ZipClose(opened);
  return found;
}

Gdiplus::Image* CRenderKit::LoadImageStream(std::wstring_view text, bool plain) {
  std::wstring name(text);
  // Without `plain`, the text is a draw-info string and only its image name is used.
  if (!plain) {
    DrawInfo info;
    ParseDrawInfo(info, text, {}, nullptr);
    name = info.name.GetData();
  }
  if (name.empty()) return nullptr;
  const std::vector<BYTE> bytes = imageloader::ReadNamedImage(name);
  if (bytes.empty()) return nullptr;
  HGLOBAL memory = ::GlobalAlloc(0, bytes.size());
  if (memory == nullptr) return nullptr;
  std::memcpy(memory, bytes.data(), bytes.size());  // GMEM_FIXED: the handle is the pointer
  IStream* stream = nullptr;
  // With the second argument TRUE the stream frees the memory on its final release, so only a
  // failed creation frees it here.
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    ::GlobalFree(memory);
    return nullptr;
  }
  // GDI+ must be started before any Image is created.
  renderinternal::EnsureGdiplus();
  Gdiplus::Image* image = Gdiplus::Image::FromStream(stream);
  stream->Release();  // the image holds its own reference
  // FromStream can return an object whose status reports failure; such an object is deleted and
  // null is returned instead.
  if (image != nullptr && image->GetLastStatus() != Gdiplus::Ok) {
    delete image;
    image = nullptr;
  }
  return image;
}

}  // namespace SkinUI
