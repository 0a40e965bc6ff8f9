/*
 * Tests image decoding and loading. `imageloader::DecodeImage` is given in-memory PNG, GIF, JPEG,
 * BMP, WebP and SVG bytes, including broken and hostile ones. `ParseSvgName` is tested on names
 * with and without a scale marker. `CRenderKit`'s loaders are tested as they find images in a skin
 * zip, the resource folder, an absolute path or the executable's resources. Each decoded
 * `ImageInfo` is owned by `ImagePtr` and freed through `CRenderKit::FreeImage`. Tests that set the
 * process-wide resource path or zip call `ResetSkinSources` so later tests start without them.
 */
#include <gtest/gtest.h>

#include <objidl.h>
#include <gdiplus.h>

#include <memory>

#include "imageloader.h"
#include "renderkit.h"
#include "rendertestutil.h"
#include "skinsources.h"
#include "testutil.h"
#include "zipwriter.h"

using namespace SkinUI;
using rendertest::Hex;
using rendertest::Near;

namespace {

// Passes true, the flag under which `FreeImage` releases the record itself; with false it only
// clears the record's fields, as `FreeImageClearsTheRecordItKeeps` shows.
struct ImageDeleter {
  void operator()(ImageInfo* image) const { CRenderKit::FreeImage(image, true); }
};
using ImagePtr = std::unique_ptr<ImageInfo, ImageDeleter>;

// Wraps `DecodeImage` for byte strings. The defaults decode a raster image at scale 1 with mask 0,
// as the tests that use no mask colour need.
ImagePtr Decode(const std::string& bytes, bool svg = false, float scale = 1.0f, DWORD mask = 0) {
  return ImagePtr(imageloader::DecodeImage(reinterpret_cast<const BYTE*>(bytes.data()),
                                           bytes.size(), svg, scale, mask));
}

// 0xAARRGGBB of a loaded (premultiplied, top-down) pixel.
DWORD PixelOf(const ImageInfo& image, int x, int y) {
  // Indexes the 32-bit buffer with width as the row stride, so it relies on rows having no padding
  // and on row 0 being the top.
  return reinterpret_cast<const DWORD*>(image.bits)[y * image.width + x];
}

TEST(ImageDecode, OpaquePngKeepsColoursWithoutAlphaFlag) {
  ImagePtr image = Decode(rendertest::SolidPng(3, 2, 0xFF336699));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  // An image in which every pixel has alpha 255 reports no alpha, so drawing can take the opaque
  // path.
  EXPECT_FALSE(image->alpha);
  EXPECT_EQ(PixelOf(*image, 2, 1), 0xFF336699u);
  EXPECT_NE(image->bitmap, nullptr);
}

TEST(ImageDecode, TranslucentPixelIsPremultiplied) {
  // One pixel of red 200 at alpha 128 beside an opaque one.
  const std::vector<BYTE> rgba = {200, 0, 0, 128, 10, 20, 30, 255};
  ImagePtr image = Decode(rendertest::EncodePng(2, 1, rgba));
  ASSERT_TRUE(image);
  // A single translucent pixel is enough to mark the whole image as needing blending.
  EXPECT_TRUE(image->alpha);
  EXPECT_EQ(PixelOf(*image, 0, 0), 0x80640000u);  // 200 * 128 / 255 = 100
  EXPECT_EQ(PixelOf(*image, 1, 0), 0xFF0A141Eu);
}

TEST(ImageDecode, MaskColourBecomesTransparent) {
  const std::vector<BYTE> rgba = {255, 0, 255, 255, 0, 255, 0, 255};
  // The mask 0xFFFF00FF matches the first pixel's magenta, which is cleared to 0, alpha included.
  // The image is then flagged as translucent even though the PNG itself is fully opaque.
  ImagePtr image = Decode(rendertest::EncodePng(2, 1, rgba), false, 1.0f, 0xFFFF00FF);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->alpha);
  EXPECT_EQ(PixelOf(*image, 0, 0), 0u);
  EXPECT_EQ(PixelOf(*image, 1, 0), 0xFF00FF00u);
}

// Decodes prebuilt fixture files. The `ASSERT_NE` below treats the text "<missing>" as an absent
// fixture, so that case fails clearly instead of as a decode error.
TEST(ImageDecode, FormatsMadeByTheBuild) {
  struct Case {
    const char* file;
    int width, height;
    DWORD rgb;
  } cases[] = {
      {"red.gif", 6, 4, 0xFF0000},   {"blue.jpg", 8, 8, 0x0000FF}, {"green.bmp", 5, 3, 0x00FF00},
      {"red.webp", 4, 4, 0xFF0000},  {"anim.webp", 4, 4, 0xFF0000},  // first frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = rendertest::ReadFixture(c.file);
    ASSERT_NE(bytes, "<missing>");
    ImagePtr image = Decode(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_FALSE(image->alpha);
    // Only the colour channels are compared, within 8, because JPEG and WebP are lossy. Pixel
    // (1,1) lies inside even the smallest image, which is 5 x 3.
    EXPECT_TRUE(Near(PixelOf(*image, 1, 1) & 0xFFFFFF, c.rgb, 8)) << Hex(PixelOf(*image, 1, 1));
  }
}

// A 20 x 10 document with a blue square over its left half and nothing on its right, shared with
// the skin-zip fixture.
const char kSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
    R"(<rect x="0" y="0" width="10" height="10" fill="#0000FF"/></svg>)";

// The scale multiplies the declared size, so 1.5 turns 20 x 10 into 30 x 15. Point (2,2) is inside
// the blue square at both scales, and width - 2 lies in the empty right half, which must stay
// all-zero rather than white.
TEST(ImageDecode, SvgRendersAtItsScaleWithTransparentBackground) {
  struct Case {
    float scale;
    int width, height;
  } cases[] = {{1.0f, 20, 10}, {1.5f, 30, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    ImagePtr image = Decode(kSvg, true, c.scale);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_TRUE(image->alpha);
    EXPECT_EQ(PixelOf(*image, 2, 2), 0xFF0000FFu);
    EXPECT_EQ(PixelOf(*image, c.width - 2, 2), 0u);
  }
}

TEST(ImageDecode, BrokenAndOversizedImagesGiveNull) {
  // A PNG header that claims 100000 x 100000 pixels must be refused before any pixel memory.
  std::string huge = rendertest::SolidPng(1, 1, 0xFFFFFFFF);
  // Bytes 16 to 23 of a PNG are the IHDR width and height as big-endian 32-bit values, and both
  // are overwritten with these four bytes.
  const unsigned char side[4] = {0x00, 0x01, 0x86, 0xA0};
  huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
  huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
  struct Case {
    const char* what;
    std::string bytes;
    bool svg;
  } cases[] = {
      {"garbage", "not an image at all", false},
      {"empty", "", false},
      {"truncated png", rendertest::SolidPng(8, 8, 0xFF000000).substr(0, 40), false},
      {"png claiming 100000 x 100000", huge, false},
      {"svg claiming 1e9 pixels wide",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000000000" height="1000000000"/>)", true},
      {"svg without size", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", true},
      {"truncated webp", rendertest::ReadFixture("red.webp").substr(0, 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case must yield an empty `ImagePtr` and must not crash.
    EXPECT_FALSE(Decode(c.bytes, c.svg));
  }
}

// Regression cases from the fuzz runs (their smallest forms).

// A JPEG whose scan names a Huffman table that no DHT segment defined: the decoder would read the
// table from uninitialised memory and far beyond it (a crash found by fuzzing). Refused instead;
// the same file with its tables decodes.
TEST(ImageDecode, FuzzJpegScanWithUndefinedHuffmanTableIsRefused) {
  const std::string jpeg = rendertest::ReadFixture("blue.jpg");
  ASSERT_NE(jpeg, "<missing>");
  ASSERT_TRUE(Decode(jpeg));
  std::string withoutTables = jpeg;
  int removed = 0;
  // Each pass searches from the start again because erasing shifts the later bytes. The bound
  // keeps the two length bytes after the DHT marker inside the string.
  for (size_t at = withoutTables.find("\xFF\xC4"); at != std::string::npos && at + 4 <= withoutTables.size();
       at = withoutTables.find("\xFF\xC4")) {
    // The big-endian segment length counts its own two bytes but not the marker, so erasing 2 +
    // length removes the whole segment.
    const size_t length = (static_cast<unsigned char>(withoutTables[at + 2]) << 8) |
                          static_cast<unsigned char>(withoutTables[at + 3]);
    withoutTables.erase(at, 2 + length);
    ++removed;
  }
  ASSERT_GT(removed, 0);
  // With every DHT segment gone, the scan refers only to tables that were never defined.
  EXPECT_FALSE(Decode(withoutTables));
  // One AC table of two renamed: the scan's second table is now undefined.
  std::string renamed = jpeg;
  const size_t sos = renamed.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  // After the SOS marker come the length, the component count and the first component's id, so
  // byte 6 is that component's table selector. Its DC table id in the high nibble is kept and its
  // AC table id in the low nibble is set to 3.
  renamed[sos + 6] = static_cast<char>((static_cast<unsigned char>(renamed[sos + 6]) & 0xF0) | 0x03);
  EXPECT_FALSE(Decode(renamed));
}

// An SVG gradient whose end is "1e39" (infinite): the rasteriser would index its colour table with
// (int)NaN (a crash found by fuzzing). The gradient paints nothing; the rest of the image draws.
TEST(ImageDecode, FuzzSvgGradientWithInfiniteEndPaintsNothing) {
  const char svg[] =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)svg"
      R"svg(<defs><linearGradient id="g" x1="0" y1="0" x2="1e39" y2="0">)svg"
      R"svg(<stop offset="0" stop-color="#f00"/><stop offset="1" stop-color="#00f"/></linearGradient></defs>)svg"
      R"svg(<rect x="0" y="0" width="10" height="10" fill="url(#g)"/>)svg"
      R"svg(<rect x="10" y="0" width="10" height="10" fill="#00FF00"/>)svg"
      R"svg(<path d="M0 0 L1e39 5 L0 10 Z" fill="#000"/></svg>)svg";
  ImagePtr image = Decode(svg, true);
  ASSERT_TRUE(image);
  // The gradient square stays fully transparent. The black path, whose far point is 1e39 and which
  // would otherwise cover (5,5), must paint nothing there either, while the green square still
  // draws.
  EXPECT_EQ(PixelOf(*image, 5, 5), 0u);
  EXPECT_EQ(PixelOf(*image, 15, 5), 0xFF00FF00u);
}

// `ParseSvgName` returns whether the name is an SVG. For "@NNN" before the extension it gives
// NNN/100 as the scale and the name without the marker. A .png keeps its marker and gets scale 1,
// and the last case shows that ".svg" is recognised even when another extension follows it.
TEST(ImageName, SvgScaleMarker) {
  struct Case {
    const wchar_t* name;
    bool svg;
    const wchar_t* file;
    float scale;
  } cases[] = {
      {L"Image/CheckLicence@125.svg", true, L"Image/CheckLicence.svg", 1.25f},
      {L"Image/BtnInstall.svg", true, L"Image/BtnInstall.svg", 1.0f},
      {L"Image/logo@150.png", false, L"Image/logo@150.png", 1.0f},
      {L"Image/a@200.svg.bak", true, L"Image/a.svg.bak", 2.0f},
  };
  for (const Case& c : cases) {
    std::wstring file;
    float scale = 0;
    EXPECT_EQ(imageloader::ParseSvgName(c.name, &file, &scale), c.svg);
    EXPECT_EQ(file, c.file);
    EXPECT_FLOAT_EQ(scale, c.scale);
  }
}

// A skin zip with a PNG and an SVG in the temporary resource folder, used for one test.
class SkinZipImages : public testing::Test {
 protected:
  // Writes the zip into the temporary folder and makes it the process-wide skin source.
  // Image/empty.png is an entry with no bytes.
  void SetUp() override {
    WriteFileBytes(dir_.Path() + L"\\skin.zip",
                   ziptest::BuildZip({{"Image/logo.png", rendertest::SolidPng(2, 2, 0xFF00FF00), true},
                                      {"Image/BtnInstall.svg", kSvg, true},
                                      {"Image/empty.png", "", false}}));
    CPaintManagerUI::SetResourcePath(dir_.Path());
    SetResourceZip(L"skin.zip", L"", nullptr);
  }
  // Clears the global resource path and zip so later tests do not read this fixture's folder.
  void TearDown() override { ResetSkinSources(); }
  TempDir dir_;
};

TEST_F(SkinZipImages, NamesAreFoundWithEitherSlashAndAnyCase) {
  // A forward slash, a backslash and a change of case must all resolve to the same zip entry.
  for (const wchar_t* name : {L"Image/logo.png", L"Image\\logo.png", L"image/LOGO.PNG"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    ImagePtr image(CRenderKit::LoadImageData(name, L"", 0, nullptr));
    ASSERT_TRUE(image);
    EXPECT_EQ(PixelOf(*image, 1, 1), 0xFF00FF00u);
  }
  EXPECT_TRUE(CRenderKit::ImageExists(L"Image\\logo.png"));
  EXPECT_FALSE(CRenderKit::ImageExists(L"Image/missing.png"));
  EXPECT_FALSE(CRenderKit::ImageExists(L"Image/empty.png")) << "an empty item is no image";
  EXPECT_FALSE(CRenderKit::LoadImageData(L"Image/missing.png", L"", 0, nullptr));
  EXPECT_FALSE(CRenderKit::LoadImageData(L"Image/empty.png", L"", 0, nullptr));
}

TEST_F(SkinZipImages, SvgScaleMarkerPicksTheScaleNotAnotherItem) {
  ImagePtr plain(CRenderKit::LoadImageData(L"Image/BtnInstall.svg", L"", 0, nullptr));
  // The "@150" marker is stripped and BtnInstall.svg is rendered at 1.5, giving 30 x 15, instead
  // of looking up an entry literally named with the marker.
  ImagePtr scaled(CRenderKit::LoadImageData(L"Image/BtnInstall@150.svg", L"", 0, nullptr));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(plain->width, 20);
  EXPECT_EQ(scaled->width, 30);
  EXPECT_EQ(scaled->height, 15);
}

TEST_F(SkinZipImages, NameMissingFromZipIsReadAsAPath) {
  const std::wstring path = dir_.Path() + L"\\outside.png";
  WriteFileBytes(path, rendertest::SolidPng(1, 1, 0xFF0000FF));
  // The absolute path is no zip entry, so the loader falls back to reading the file from disk.
  ImagePtr image(CRenderKit::LoadImageData(path, L"", 0, nullptr));
  ASSERT_TRUE(image);
  EXPECT_EQ(PixelOf(*image, 0, 0), 0xFF0000FFu);
}

TEST(ImageLoad, ResourceFolderWithoutZip) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\bg.png", rendertest::SolidPng(3, 3, 0xFF102030));
  CPaintManagerUI::SetResourcePath(dir.Path());
  // With no zip set, the name is resolved against the resource folder.
  ImagePtr image(CRenderKit::LoadImageData(L"bg.png", L"", 0, nullptr));
  EXPECT_FALSE(CRenderKit::ImageExists(L"bg.png")) << "only a skin zip is asked";
  // Resetting before the ASSERT matters because a failing assertion returns early and would
  // otherwise leave the resource path set for other tests.
  ResetSkinSources();
  ASSERT_TRUE(image);
  EXPECT_EQ(PixelOf(*image, 2, 2), 0xFF102030u);
}

TEST(ImageLoad, ResourceImagesByIdAndType) {
  HINSTANCE self = ::GetModuleHandleW(nullptr);
  // Resource 101 of type PNG is expected in the test executable: 4 pixels wide with a red first
  // pixel. Id 102 must be absent.
  ImagePtr image(CRenderKit::LoadSkinImage(101, L"PNG", 0, self));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(PixelOf(*image, 0, 0), 0xFFFF0000u);
  EXPECT_FALSE(CRenderKit::LoadSkinImage(102, L"PNG", 0, self));
  // The name form with a resource type reads the decimal id.
  ImagePtr byName(CRenderKit::LoadImageData(L"101", L"PNG", 0, self));
  EXPECT_TRUE(byName);
}

TEST(ImageLoad, FreeImageClearsTheRecordItKeeps) {
  ImagePtr decoded = Decode(rendertest::SolidPng(2, 2, 0xFF000000));
  ASSERT_TRUE(decoded);
  // `release` takes the record out of the `unique_ptr` so it survives the first `FreeImage` call
  // and can be inspected. `srcBits` is given a buffer to show that it is freed as well.
  ImageInfo* image = decoded.release();
  image->srcBits = new BYTE[16];
  // False frees the bitmap and both pixel buffers and nulls their pointers but keeps the record.
  // True then frees the record, and a null record is accepted.
  CRenderKit::FreeImage(image, false);
  EXPECT_EQ(image->bitmap, nullptr);
  EXPECT_EQ(image->srcBits, nullptr);
  EXPECT_EQ(image->bits, nullptr);
  CRenderKit::FreeImage(image, true);
  CRenderKit::FreeImage(nullptr, true);
}

TEST(ImageLoad, GdiplusImageFromAttributeString) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\pic.png", rendertest::SolidPng(5, 4, 0xFF00FF00));
  CPaintManagerUI::SetResourcePath(dir.Path());
  RegisterRenderEngine();
  std::unique_ptr<Gdiplus::Image> image(
      CRenderKit::LoadImageStream(L"file='pic.png' fade='100'", false));
  std::unique_ptr<Gdiplus::Image> missing(CRenderKit::LoadImageStream(L"nothing.png", true));
  ResetSkinSources();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetWidth(), 5u);
  EXPECT_FALSE(missing);
}

}  // namespace

namespace {

TEST(ImageLoad, GdiplusImageDrawsPlainAndDisabled) {
  TempDir dir;
  WriteFileBytes(dir.Path() + L"\\pic.png", rendertest::SolidPng(4, 4, 0xFF0000FF));
  CPaintManagerUI::SetResourcePath(dir.Path());
  RegisterRenderEngine();
  std::unique_ptr<Gdiplus::Image> image(CRenderKit::LoadImageStream(L"pic.png", true));
  ResetSkinSources();
  ASSERT_TRUE(image);
  rendertest::Canvas plain(40, 20);
  // False draws at full strength, stretched over the 20 x 20 rectangle, and the canvas's right
  // half stays white.
  CRenderKit::DrawImageGdiplus(plain.dc(), image.get(), RECT{0, 0, 20, 20}, false);
  EXPECT_TRUE(Near(plain.Pixel(10, 10), 0x0000FF, 10)) << Hex(plain.Pixel(10, 10));
  EXPECT_EQ(plain.Pixel(30, 10), 0xFFFFFFu);
  // Disabled: alpha x 0.4 over white leaves a pale blue.
  rendertest::Canvas disabled(40, 20);
  CRenderKit::DrawImageGdiplus(disabled.dc(), image.get(), RECT{0, 0, 20, 20}, true);
  const DWORD pale = disabled.Pixel(10, 10);
  // Red above 0x80 and blue near full show the faded blue blended with white.
  EXPECT_GT((pale >> 16) & 0xFF, 0x80u) << Hex(pale);
  EXPECT_GT(pale & 0xFF, 0xE0u) << Hex(pale);
  // A null image draws nothing and must not crash.
  CRenderKit::DrawImageGdiplus(disabled.dc(), nullptr, RECT{0, 0, 20, 20}, false);
}

}  // namespace
