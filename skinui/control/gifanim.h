// Animated images stretched over the control's rectangle. CGifAnimUI keeps the compressed GIF in a
// GDI+ image and lets GDI+ select its frames, each shown for its own frame delay; CWebpAnimUI
// decodes an animated WebP completely at load time (libwebp's animation decoder) and copies one
// frame at a time into a reused GDI+ bitmap, every frame shown for 100 ms. Both load at
// initialisation or at the first paint, play on control timer 100 when "autoplay" is on and the
// picture has more than one frame, stop and rewind when hidden, and ignore every other event:
// that common part is CImageAnimUI's.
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

// What the GIF and WebP controls share: the "bkimage", "autoplay" and "autosize" attributes,
// loading at initialisation or at the first paint that finds nothing loaded, the frame timer that
// steps through the frames (each frame shown for its own period), play and stop with the
// visibility, and drawing the current frame stretched over the control. A derived control loads,
// frees and draws its frames and gives each frame's period.
class CImageAnimUI : public CControlUI {
 public:
  static constexpr UINT kFrameTimer = 100;

  ~CImageAnimUI() override;

  void SetVisible(bool value = true) override;
  void OnInitialize() override;
  // Only the frame timer is handled; every other event is dropped without reaching the base.
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  UINT GetFrameCount() const { return frameCount_; }
  UINT GetCurrentFrame() const { return currentFrame_; }
  bool IsPlaying() const { return playing_; }
  virtual bool IsLoaded() const = 0;
  // The period the frame at `index` is shown for, in milliseconds.
  virtual UINT GetFrameDelayMs(UINT index) const = 0;

 protected:
  CImageAnimUI() = default;

  // Starts the frame timer: not while playing, with nothing loaded or with fewer than two frames.
  void Play();
  // Stops a running timer and rewinds to the first frame.
  void Stop();
  // The end of a successful load: "autosize" takes the picture's size, "autoplay" starts it.
  void FinishLoad(UINT width, UINT height);
  // Draws `image` stretched over the control.
  void DrawStretched(HDC dc, Gdiplus::Image* image);

  // Loads the picture named by "bkimage" (the derived control's public Init... operation).
  virtual void LoadFrames() = 0;
  // Frees what the load made; the frame count and position are reset by the caller.
  virtual void FreeFrames() = 0;
  // Draws the current frame; the DC is valid and the rectangles meet.
  virtual void DrawFrame(HDC dc) = 0;

  UINT frameCount_ = 0;
  UINT currentFrame_ = 0;
  CUIString imagePath_;
  bool autoPlay_ = true;
  bool autoSize_ = false;
  bool playing_ = false;
};

class CGifAnimUI : public CImageAnimUI {
 public:
  // A frame whose delay is 0 (or missing) is shown this long.
  static constexpr UINT kDefaultDelayMs = 100;

  CGifAnimUI();
  ~CGifAnimUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;

  // Loads the image (when not loaded) and starts playing when "autoplay" is on.
  virtual void InitGifImage();
  void PlayGif() { Play(); }
  void StopGif() { Stop(); }

  bool IsLoaded() const override { return image_ != nullptr; }
  UINT GetFrameDelayMs(UINT index) const override;

 protected:
  void LoadFrames() override { InitGifImage(); }
  void FreeFrames() override;
  void DrawFrame(HDC dc) override;

 private:
  std::unique_ptr<Gdiplus::Image, GdiplusDeleter> image_;  // owned
  // One delay per frame in hundredths of a second; frames the file gives no delay for get 0.
  std::vector<uint32_t> frameDelays_;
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

class CWebpAnimUI : public CImageAnimUI {
 public:
  // Every frame is shown this long, whatever duration the file gives it.
  static constexpr UINT kFramePeriodMs = 100;

  CWebpAnimUI();
  ~CWebpAnimUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;

  virtual void InitWebpImage();
  // The bitmap holding frame `index` (the previous one when the index is out of range); the
  // frame's duration in *duration when given.
  Gdiplus::Bitmap* GetFrameBitmap(UINT index, int32_t* duration = nullptr);

  bool IsLoaded() const override { return frameBitmap_ != nullptr; }
  UINT GetFrameDelayMs(UINT) const override { return kFramePeriodMs; }
  const AnimatedImage& GetAnimation() const { return animation_; }

 protected:
  void LoadFrames() override { InitWebpImage(); }
  void FreeFrames() override;
  void DrawFrame(HDC dc) override;

 private:
  std::unique_ptr<Gdiplus::Image, GdiplusDeleter> frameBitmap_;  // owned; a Gdiplus::Bitmap
  AnimatedImage animation_;
};

}  // namespace SkinUI
