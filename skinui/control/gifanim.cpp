/*
 * Two animated image controls share one timer-driven player. CImageAnimUI keeps the path, frame
 * count and current frame: a paint loads the frames if they are not loaded yet, and FinishLoad
 * applies autosize and autoplay. A one-shot timer then advances the frame and rearms itself with
 * that frame's delay. CGifAnimUI keeps a GDI+ image and selects its active frame, while
 * CWebpAnimUI decodes every frame with libwebp into one pixel block and copies the current frame
 * into a reused bitmap. Changing bkimage stops playback and frees the frames until the next paint.
 */
#include "gifanim.h"

#include <objidl.h>
#include <gdiplus.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "attributeparsers.h"
#include "imageloader.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "renderkit_internal.h"

namespace SkinUI {

namespace {

// Read through GetPropertyItem and taken as one 32-bit delay per frame.
constexpr PROPID kFrameDelayTag = 0x5100;

// The decoder's complaints go to the standard error stream only; a GUI process without one
// simply loses them.
void ReportDecodeError(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

}  // namespace

void GdiplusDeleter::operator()(Gdiplus::Image* image) const { delete image; }

// ---------------------------------------------------------------------------------------------
// What both animations share

CImageAnimUI::~CImageAnimUI() { KillTimer(kFrameTimer); }

// Showing starts playback, which Play skips until frames are loaded; hiding stops it and rewinds
// to frame 0.
void CImageAnimUI::SetVisible(bool value) {
  CControlUI::SetVisible(value);
  if (value) Play();
  else Stop();
}

void CImageAnimUI::OnInitialize() { LoadFrames(); }

void CImageAnimUI::Play() {
  // Nothing plays with fewer than two frames. If SetTimer fails, playing_ stays false so a later
  // call can try again.
  if (playing_ || !IsLoaded() || frameCount_ < 2) return;
  if (!SetTimer(kFrameTimer, GetFrameDelayMs(currentFrame_))) return;
  playing_ = true;
}

void CImageAnimUI::Stop() {
  if (!playing_) return;
  KillTimer(kFrameTimer);
  currentFrame_ = 0;
  Invalidate();
  playing_ = false;
}

void CImageAnimUI::FinishLoad(UINT width, UINT height) {
  if (autoSize_) {
    SetFixedWidth(static_cast<int>(width));
    SetFixedHeight(static_cast<int>(height));
  }
  if (autoPlay_) Play();
}

// Only the frame timer is handled, and every other event is dropped here. The timer fires once: it
// is killed, the frame advances, and it is set again with the new frame's delay, so each frame
// keeps its own period. With 3 frames, frame 2 wraps to 0.
void CImageAnimUI::HandleEvent(UiEvent& event) {
  if (event.type != UiEventType::Timer || event.wParam != kFrameTimer) return;
  KillTimer(kFrameTimer);
  Invalidate();
  // The guard keeps the modulo below from dividing by zero after the frames were freed.
  if (frameCount_ == 0) return;
  currentFrame_ = (currentFrame_ + 1) % frameCount_;
  SetTimer(kFrameTimer, GetFrameDelayMs(currentFrame_));
}

void CImageAnimUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"bkimage") {
    // Setting the same path again neither stops nor reloads the animation.
    if (imagePath_.View() == value) return;
    imagePath_ = value;
    Stop();
    // Loaded again by the next paint.
    FreeFrames();
    // With frameCount_ at 0, Play refuses to start until a load counts the frames again.
    frameCount_ = 0;
    currentFrame_ = 0;
    Invalidate();
  } else if (name == L"autoplay") {
    autoPlay_ = ParseBoolWord(value);
  } else if (name == L"autosize") {
    autoSize_ = ParseBoolWord(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

bool CImageAnimUI::PaintContent(HDC dc, const RECT& paint, CControlUI*) {
  RECT overlap{};
  // A paint whose area misses the control's rect neither loads nor draws.
  if (!::IntersectRect(&overlap, &paint, &pos_)) return true;
  if (!IsLoaded()) LoadFrames();
  if (dc != nullptr) DrawFrame(dc);
  return true;
}

void CImageAnimUI::DrawStretched(HDC dc, Gdiplus::Image* image) {
  Gdiplus::Graphics graphics(dc);
  // The frame is stretched to the whole control rect, whatever the image's aspect ratio.
  graphics.DrawImage(image, static_cast<INT>(pos_.left), static_cast<INT>(pos_.top),
                     static_cast<INT>(pos_.GetWidth()), static_cast<INT>(pos_.GetHeight()));
}

// ---------------------------------------------------------------------------------------------
// GIF

std::vector<uint32_t> GifFrameDelays(const void* value, size_t length, UINT frameCount) {
  // One delay per frame whatever the property holds: a list shorter than the frame count (or no
  // list at all) leaves the missing frames at 0, which plays them at the default period.
  std::vector<uint32_t> delays(frameCount, 0);
  if (value != nullptr) {
    // For example, 8 bytes for 3 frames copies 2 delays and leaves the third at 0; 20 bytes for 3
    // frames copies 3 and ignores the rest.
    const size_t given = std::min<size_t>(length / sizeof(uint32_t), frameCount);
    std::memcpy(delays.data(), value, given * sizeof(uint32_t));
  }
  return delays;
}

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() = default;

CControlUI* CGifAnimUI::FactoryCreate() { return new CGifAnimUI(); }

std::wstring_view CGifAnimUI::GetClass() const { return L"GifAnimUI"; }

void* CGifAnimUI::GetInterface(std::wstring_view name) {
  if (name == L"GifAnim") return this;
  return CControlUI::GetInterface(name);
}

// A delay of 5 gives 50 ms. A delay of 0, or an index with no delay (every frame of a single-frame
// image), gives kDefaultDelayMs.
UINT CGifAnimUI::GetFrameDelayMs(UINT index) const {
  const uint32_t delay = index < frameDelays_.size() ? frameDelays_[index] : 0;
  if (delay == 0) return kDefaultDelayMs;
  // Hundredths of a second; a silly large value is capped rather than wrapped.
  return delay > 0xFFFFFFFFu / 10 ? 0xFFFFFFFFu : delay * 10;
}

void CGifAnimUI::InitGifImage() {
  image_.reset(CRenderKit::LoadImageStream(imagePath_.View(), false));
  if (!image_) return;
  frameCount_ = 0;
  currentFrame_ = 0;
  frameDelays_.clear();
  const UINT dimensions = image_->GetFrameDimensionsCount();
  // Frames are counted in the first dimension only. Without dimensions, frameCount_ stays 0 and
  // the image is drawn but never played.
  if (dimensions > 0) {
    std::vector<GUID> ids(dimensions);
    if (image_->GetFrameDimensionsList(ids.data(), dimensions) == Gdiplus::Ok) {
      frameCount_ = image_->GetFrameCount(&ids[0]);
    }
  }
  if (frameCount_ > 1) {
    const UINT size = image_->GetPropertyItemSize(kFrameDelayTag);
    std::vector<BYTE> block;
    const void* value = nullptr;
    size_t length = 0;
    // A size smaller than the PropertyItem header, 0 included, leaves value null, so every frame
    // plays at the default delay.
    if (size >= sizeof(Gdiplus::PropertyItem)) {
      block.resize(size);
      auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(block.data());
      if (image_->GetPropertyItem(kFrameDelayTag, size, item) == Gdiplus::Ok &&
          item->value != nullptr) {
        // The item's value lies inside the block; never read past the block's end.
        const BYTE* start = static_cast<const BYTE*>(item->value);
        // For example, if the value starts 24 bytes into a 36-byte block and the item claims 20
        // bytes, only 12 bytes (3 delays) are read.
        if (start >= block.data() && start <= block.data() + block.size()) {
          value = start;
          length = std::min<size_t>(item->length,
                                    static_cast<size_t>(block.data() + block.size() - start));
        }
      }
    }
    frameDelays_ = GifFrameDelays(value, length, frameCount_);
  }
  FinishLoad(image_->GetWidth(), image_->GetHeight());
}

void CGifAnimUI::FreeFrames() {
  image_.reset();
  frameDelays_.clear();
}

void CGifAnimUI::DrawFrame(HDC dc) {
  if (!image_) return;
  DrawStretched(dc, image_.get());
  // GDI+ draws the active frame: select the one the timer has reached for the next paint.
  if (frameCount_ > 1) {
    image_->SelectActiveFrame(&Gdiplus::FrameDimensionTime, currentFrame_ % frameCount_);
  }
}

// ---------------------------------------------------------------------------------------------
// WebP

bool DecodeWebpAnimation(const BYTE* data, size_t size, AnimatedImage* animation) {
  // Empties the frames, the pixel block, the count and the format, so the caller finds no partial
  // result.
  auto clear = [animation] {
    animation->frames.clear();
    animation->pixelBlock.clear();
    animation->frameCount = 0;
    animation->format = 0;
  };
  int width = 0;
  int height = 0;
  if (data == nullptr || size == 0 || !WebPGetInfo(data, size, &width, &height)) {
    ReportDecodeError("Unknown file type. Supported file types are WebP and GIF\n");
    clear();
    return false;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    ReportDecodeError("Error parsing image\n");
    return false;
  }
  // BGRA bytes match the in-memory layout of the PixelFormat32bppARGB bitmap they are later copied
  // into, so rows need no conversion. Decoding stays on the calling thread.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData webpData{data, size};
  // The decoder is deleted on every return path.
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&webpData, &options), &WebPAnimDecoderDelete);
  if (!decoder) {
    ReportDecodeError("Error parsing image\n");
    return false;
  }
  WebPAnimInfo info{};
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) {
    ReportDecodeError("Error getting global info about the animation\n");
    return false;
  }
  animation->canvasWidth = info.canvas_width;
  animation->canvasHeight = info.canvas_height;
  animation->loopCount = info.loop_count;
  animation->backgroundColour = info.bgcolor;

  // The canvas size and frame count come from the file: the whole decoded animation must fit in
  // 32 bits and stay within the image loader's pixel budget before anything is allocated.
  const uint64_t frameBytes = uint64_t{info.canvas_width} * info.canvas_height * 4;
  const uint64_t totalBytes = frameBytes * info.frame_count;
  if (info.frame_count > 0x15555555u || totalBytes > 0xFFFFFFFFull ||
      totalBytes / 4 > imageloader::kMaxImagePixels || frameBytes == 0) {
    clear();
    return false;
  }
  try {
    // One zero-filled block holds all frames, and each frame points into it at i * frameBytes.
    // Moving the AnimatedImage moves the vector's buffer with it, so these pointers stay valid.
    animation->pixelBlock.assign(static_cast<size_t>(totalBytes), 0);
    animation->frames.assign(info.frame_count, DecodedFrame{});
  } catch (const std::bad_alloc&) {
    clear();
    return false;
  }
  for (uint32_t i = 0; i < info.frame_count; ++i) {
    animation->frames[i].pixels = animation->pixelBlock.data() + i * frameBytes;
  }
  animation->frameCount = info.frame_count;
  // An animation with no frames fails with empty frame slots.
  if (info.frame_count == 0) return false;

  uint32_t decoded = 0;
  int previous = 0;
  while (decoded < info.frame_count && WebPAnimDecoderHasMoreFrames(decoder.get())) {
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp) || pixels == nullptr) {
      char line[64];
      std::snprintf(line, sizeof(line), "Error decoding frame #%u\n", decoded);
      ReportDecodeError(line);
      break;
    }
    DecodedFrame& frame = animation->frames[decoded];
    // Timestamps accumulate, so each duration is the gap to the previous one: timestamps 100 and
    // 250 give durations of 100 and 150.
    frame.duration = timestamp - previous;
    frame.keyFrame = 0;
    // The returned pixels belong to the decoder, so each frame is copied into its own slice of the
    // block.
    std::memcpy(frame.pixels, pixels, static_cast<size_t>(frameBytes));
    previous = timestamp;
    ++decoded;
  }
  // format becomes 1 only when every frame decoded.
  if (decoded == info.frame_count) animation->format = 1;
  // A frame that failed ends the animation: only the frames before it are played.
  animation->frames.resize(decoded);
  animation->frameCount = decoded;
  return decoded > 0;
}

CWebpAnimUI::CWebpAnimUI() = default;

CWebpAnimUI::~CWebpAnimUI() = default;

CControlUI* CWebpAnimUI::FactoryCreate() { return new CWebpAnimUI(); }

std::wstring_view CWebpAnimUI::GetClass() const { return L"WebpAnimUI"; }

void* CWebpAnimUI::GetInterface(std::wstring_view name) {
  if (name == L"WebpAnim") return this;
  return CControlUI::GetInterface(name);
}

void CWebpAnimUI::FreeFrames() {
  frameBitmap_.reset();
  animation_ = AnimatedImage{};
}

void CWebpAnimUI::InitWebpImage() {
  // An empty path, an unreadable file or a failed decode returns before FinishLoad, so neither
  // autosize nor autoplay runs.
  if (imagePath_.View().empty()) return;
  const std::vector<BYTE> bytes = imageloader::ReadImageBytes(imagePath_.View());
  if (bytes.empty()) return;
  AnimatedImage decoded;
  if (!DecodeWebpAnimation(bytes.data(), bytes.size(), &decoded)) return;
  // The move keeps the frame pointers into pixelBlock valid.
  animation_ = std::move(decoded);
  frameCount_ = animation_.frameCount;
  currentFrame_ = 0;
  // Building frame 0 also creates the shared bitmap; if that fails, the load is not finished.
  Gdiplus::Bitmap* bitmap = GetFrameBitmap(0);
  if (bitmap == nullptr) return;
  FinishLoad(bitmap->GetWidth(), bitmap->GetHeight());
}

Gdiplus::Bitmap* CWebpAnimUI::GetFrameBitmap(UINT index, int32_t* duration) {
  auto* current = static_cast<Gdiplus::Bitmap*>(frameBitmap_.get());
  // An index out of range, or a frame without pixels, returns the current bitmap (possibly null)
  // unchanged and leaves currentFrame_ alone.
  if (index >= animation_.frameCount || index >= animation_.frames.size() ||
      animation_.frames[index].pixels == nullptr) {
    return current;
  }
  const int width = static_cast<int>(animation_.canvasWidth);
  const int height = static_cast<int>(animation_.canvasHeight);
  // The bitmap is created once at canvas size and reused for every frame.
  if (!frameBitmap_) {
    renderinternal::EnsureGdiplus();
    auto* bitmap = new Gdiplus::Bitmap(width, height, PixelFormat32bppARGB);
    frameBitmap_.reset(bitmap);
    if (bitmap->GetLastStatus() != Gdiplus::Ok) {
      frameBitmap_.reset();
      return nullptr;
    }
    current = bitmap;
  }
  Gdiplus::Rect whole(0, 0, width, height);
  Gdiplus::BitmapData locked{};
  // Rows are copied one at a time because the locked stride may exceed width * 4. For example, at
  // width 100 each 400-byte row lands at y * Stride. If locking fails, the bitmap keeps its
  // previous pixels.
  if (current->LockBits(&whole, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                        PixelFormat32bppARGB, &locked) == Gdiplus::Ok) {
    const BYTE* source = animation_.frames[index].pixels;
    auto* target = static_cast<BYTE*>(locked.Scan0);
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      std::memcpy(target + static_cast<ptrdiff_t>(y) * locked.Stride, source + y * row, row);
    }
    current->UnlockBits(&locked);
  }
  // The index is recorded even when locking failed.
  currentFrame_ = index;
  if (duration != nullptr) *duration = animation_.frames[index].duration;
  return current;
}

void CWebpAnimUI::DrawFrame(HDC dc) {
  // The current frame's pixels are copied into the bitmap on every paint.
  Gdiplus::Bitmap* bitmap = GetFrameBitmap(currentFrame_);
  if (bitmap != nullptr) DrawStretched(dc, bitmap);
}

}  // namespace SkinUI
