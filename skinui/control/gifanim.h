// Animated images stretched over the control's rectangle. CGifAnimUI keeps the compressed GIF in a
// GDI+ image and lets GDI+ select its frames, each shown for its own frame delay; CWebpAnimUI
// decodes an animated WebP completely at load time (libwebp's animation decoder) and copies one
// frame at a time into a reused GDI+ bitmap, every frame shown for 100 ms. Both load at
// initialisation or at the first paint, play on control timer 100 when "autoplay" is on and the
// picture has more than one frame, stop and rewind when hidden, and ignore every other event.
//
// Ownership: each control owns its image, frame delays, bitmap and pixel block. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "uicontrol.h"

namespace Gdiplus {
class Image;
class Bitmap;
}  // namespace Gdiplus

namespace SkinUI {

struct GdiplusDeleter {
  void operator()(Gdiplus::Image* image) const;
};

// The per-frame delays (hundredths of a second) of a GIF's frame-delay property value of `length`
// bytes: exactly `frameCount` entries, 0 for frames the value gives no delay for.
std::vector<uint32_t> GifFrameDelays(const void* value, size_t length, UINT frameCount);

class CGifAnimUI : public CControlUI {
 public:
  static constexpr UINT kFrameTimer = 100;
  // A frame whose delay is 0 (or missing) is shown this long.
  static constexpr UINT kDefaultDelayMs = 100;

  CGifAnimUI();
  ~CGifAnimUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetVisible(bool value = true) override;
  void OnInitialize() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  // Loads the image (when not loaded) and starts playing when "autoplay" is on.
  virtual void InitGifImage();
  void PlayGif();
  void StopGif();

  UINT GetFrameCount() const { return frameCount_; }
  UINT GetCurrentFrame() const { return currentFrame_; }
  bool IsPlaying() const { return playing_; }
  bool IsLoaded() const { return image_ != nullptr; }
  // The period the frame at `index` is shown for, in milliseconds.
  UINT GetFrameDelayMs(UINT index) const;

 private:
  void FreeImage();

  std::unique_ptr<Gdiplus::Image, GdiplusDeleter> image_;  // owned
  UINT frameCount_ = 0;
  UINT currentFrame_ = 0;
  // One delay per frame in hundredths of a second; frames the file gives no delay for get 0.
  std::vector<uint32_t> frameDelays_;
  CUIString imagePath_;
  bool autoPlay_ = true;
  bool autoSize_ = false;
  bool playing_ = false;
};

// One decoded animation: every frame's BGRA pixels (not premultiplied) back to back.
struct DecodedFrame {
  BYTE* pixels = nullptr;  // not owned: points into AnimatedImage::pixelBlock
  int32_t duration = 0;    // milliseconds
  int32_t keyFrame = 0;
};

struct AnimatedImage {
  uint32_t format = 0;  // 1 once every frame is decoded
  uint32_t canvasWidth = 0;
  uint32_t canvasHeight = 0;
  uint32_t backgroundColour = 0;
  uint32_t loopCount = 0;
  std::vector<DecodedFrame> frames;
  uint32_t frameCount = 0;
  std::vector<BYTE> pixelBlock;
};

// Decodes an animated (or still) WebP into `animation`; false, with a line on the standard error
// stream, when the bytes are not WebP or cannot be decoded. A frame failing in the middle ends
// decoding and keeps the frames before it (true when at least one was decoded).
bool DecodeWebpAnimation(const BYTE* data, size_t size, AnimatedImage* animation);

class CWebpAnimUI : public CControlUI {
 public:
  static constexpr UINT kFrameTimer = 100;
  static constexpr UINT kFramePeriodMs = 100;

  CWebpAnimUI();
  ~CWebpAnimUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetVisible(bool value = true) override;
  void OnInitialize() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  virtual void InitWebpImage();
  // The bitmap holding frame `index` (the previous one when the index is out of range); the
  // frame's duration in *duration when given.
  Gdiplus::Bitmap* GetFrameBitmap(UINT index, int32_t* duration = nullptr);

  UINT GetFrameCount() const { return frameCount_; }
  UINT GetCurrentFrame() const { return currentFrame_; }
  bool IsPlaying() const { return playing_; }
  bool IsLoaded() const { return frameBitmap_ != nullptr; }
  const AnimatedImage& GetAnimation() const { return animation_; }

 private:
  void Stop();
  void FreeFrames();

  std::unique_ptr<Gdiplus::Image, GdiplusDeleter> frameBitmap_;  // owned; a Gdiplus::Bitmap
  UINT frameCount_ = 0;
  UINT currentFrame_ = 0;
  AnimatedImage animation_;
  CUIString imagePath_;
  bool autoPlay_ = true;
  bool autoSize_ = false;
  bool playing_ = false;
};

}  // namespace SkinUI
