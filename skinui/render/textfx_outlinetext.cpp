/*
 * Each effect setter builds a strategy through MakeStrategy and stores it as the main strategy.
 * SetShadow builds a transparent-filled glow for the shadow and a white mask strategy. Every draw
 * and measure overload binds its own arguments in a lambda and hands it to one shared template.
 * DrawWithShadow runs that lambda for the shadow at the offset and, with a canvas, composes a
 * canvas shadow from three copies of the canvas before drawing the main strategy.
 * MeasureWithShadow measures the main strategy and the offset shadow and reports one of the two
 * sizes.
 */
#include "textfx_outlinetext.h"

#include <cstdint>

namespace SkinUI {
namespace TextFx {

// --- effects ---

namespace {
// Each strategy is default-constructed and then configured through Init with the forwarded
// arguments. Init's answer is not checked, so the strategy is returned whatever Init answers.
template <typename Strategy, typename... Args>
std::shared_ptr<ITextStrategy> MakeStrategy(Args&&... args) {
  auto strategy = std::make_shared<Strategy>();
  strategy->Init(std::forward<Args>(args)...);
  return strategy;
}
}  // namespace

// Each setter replaces mainStrategy_. The previous strategy is released once no other shared
// owner, such as a copy taken from GetMainStrategy, still holds it.
void OutlineText::TextGlow(BrushPtr brush, Argb glowColor, int thickness) {
  mainStrategy_ = MakeStrategy<TextGlowStrategy>(std::move(brush), glowColor, thickness);
}
void OutlineText::TextGlow(Argb textColor, Argb glowColor, int thickness) {
  mainStrategy_ = MakeStrategy<TextGlowStrategy>(textColor, glowColor, thickness);
}
void OutlineText::TextOutline(BrushPtr brush, Argb outlineColor, int thickness) {
  mainStrategy_ = MakeStrategy<TextOutlineStrategy>(std::move(brush), outlineColor, thickness);
}
void OutlineText::TextOutline(Argb textColor, Argb outlineColor, int thickness) {
  mainStrategy_ = MakeStrategy<TextOutlineStrategy>(textColor, outlineColor, thickness);
}
void OutlineText::TextDblOutline(BrushPtr brush, Argb outlineColor1, Argb outlineColor2, int thickness1,
                                 int thickness2) {
  mainStrategy_ = MakeStrategy<TextDblOutlineStrategy>(std::move(brush), outlineColor1, outlineColor2,
                                                       thickness1, thickness2);
}
void OutlineText::TextDblOutline(Argb textColor, Argb outlineColor1, Argb outlineColor2, int thickness1,
                                 int thickness2) {
  mainStrategy_ =
      MakeStrategy<TextDblOutlineStrategy>(textColor, outlineColor1, outlineColor2, thickness1, thickness2);
}
void OutlineText::TextDblGlow(BrushPtr brush, Argb glowColor1, Argb glowColor2, int thickness1,
                              int thickness2) {
  mainStrategy_ =
      MakeStrategy<TextDblGlowStrategy>(std::move(brush), glowColor1, glowColor2, thickness1, thickness2);
}
void OutlineText::TextDblGlow(Argb textColor, Argb glowColor1, Argb glowColor2, int thickness1,
                              int thickness2) {
  mainStrategy_ = MakeStrategy<TextDblGlowStrategy>(textColor, glowColor1, glowColor2, thickness1, thickness2);
}
void OutlineText::TextGradOutline(BrushPtr brush, Argb gradientColor1, Argb gradientColor2, int thickness,
                                  int gradientMode) {
  mainStrategy_ = MakeStrategy<TextGradOutlineStrategy>(std::move(brush), gradientColor1, gradientColor2,
                                                        thickness, gradientMode);
}
void OutlineText::TextGradOutline(Argb textColor, Argb gradientColor1, Argb gradientColor2, int thickness,
                                  int gradientMode) {
  mainStrategy_ = MakeStrategy<TextGradOutlineStrategy>(textColor, gradientColor1, gradientColor2, thickness,
                                                        gradientMode);
}
void OutlineText::TextGradOutlineLast(BrushPtr brush, Argb gradientColor1, Argb gradientColor2,
                                      int thickness, int gradientMode) {
  mainStrategy_ = MakeStrategy<TextGradOutlineLastStrategy>(std::move(brush), gradientColor1,
                                                            gradientColor2, thickness, gradientMode);
}
void OutlineText::TextGradOutlineLast(Argb textColor, Argb gradientColor1, Argb gradientColor2,
                                      int thickness, int gradientMode) {
  mainStrategy_ = MakeStrategy<TextGradOutlineLastStrategy>(textColor, gradientColor1, gradientColor2,
                                                            thickness, gradientMode);
}
void OutlineText::TextNoOutline(BrushPtr brush) {
  mainStrategy_ = MakeStrategy<TextNoOutlineStrategy>(std::move(brush));
}
void OutlineText::TextNoOutline(Argb textColor) { mainStrategy_ = MakeStrategy<TextNoOutlineStrategy>(textColor); }
void OutlineText::TextOnlyOutline(Argb outlineColor, int thickness, bool roundJoin) {
  mainStrategy_ = MakeStrategy<TextOnlyOutlineStrategy>(outlineColor, thickness, roundJoin);
}

// --- shadow settings ---

bool OutlineText::CreateShadowCanvas(Argb color, int width, int height) {
  // canvas_ takes the new bitmap before its status is checked. A bitmap that failed to be created
  // therefore still replaces the previous canvas while the answer is false. On success the whole
  // canvas is filled with the given ARGB colour.
  auto canvas = std::make_shared<Gdiplus::Bitmap>(width, height, PixelFormat32bppARGB);
  canvas_ = canvas;
  if (canvas->GetLastStatus() != Gdiplus::Ok) return false;
  Gdiplus::Graphics graphics(canvas.get());
  Gdiplus::SolidBrush brush{Gdiplus::Color(color)};
  return graphics.FillRectangle(&brush, 0, 0, width, height) == Gdiplus::Ok;
}

// The canvas is shared, not copied, so later drawing on the caller's bitmap changes what the next
// canvas shadow is composed against.
void OutlineText::SetShadowCanvas(BitmapPtr canvas) { canvas_ = std::move(canvas); }

// Only a flag: nothing about the shadow is drawn until SetShadow has also made shadowStrategy_.
void OutlineText::EnableShadow(bool enable) { shadowEnabled_ = enable; }

void OutlineText::SetShadow(Argb color, int thickness, int offsetX, int offsetY) {
  // Text colour Argb 0 makes the glow's fill transparent, so only the glow ring shows.
  // shadowColor_ keeps the colour for the pixel blend in DrawCanvasShadow.
  shadowStrategy_ = MakeStrategy<TextGlowStrategy>(Argb{0}, color, thickness);
  shadowColor_ = color;
  // The mask paints the text body opaque white with a zero-thickness glow. On the mask's black
  // background this marks which pixels the text covers.
  maskStrategy_ = MakeStrategy<TextGlowStrategy>(Argb{0xFFFFFFFF}, Argb{0}, 0);
  shadowOffsetX_ = offsetX;
  shadowOffsetY_ = offsetY;
}

// --- drawing ---

namespace {

// Gives the mask and shadow bitmaps the same smoothing, text hint and page units as the target, so
// their text lands on the same pixels the target's drawing uses.
void CopyRenderingSettings(Gdiplus::Graphics& from, Gdiplus::Graphics& to) {
  to.SetCompositingMode(from.GetCompositingMode());
  to.SetCompositingQuality(from.GetCompositingQuality());
  to.SetInterpolationMode(from.GetInterpolationMode());
  to.SetSmoothingMode(from.GetSmoothingMode());
  to.SetTextRenderingHint(from.GetTextRenderingHint());
  to.SetPageUnit(from.GetPageUnit());
  to.SetPageScale(from.GetPageScale());
}

// Locked 32-bit ARGB pixels of a whole bitmap, unlocked when the lock ends.
class PixelLock {
 public:
  // The whole bitmap is locked as 32bpp ARGB whatever its stored format. Rows may be read only
  // when ok() reports that LockBits succeeded.
  PixelLock(Gdiplus::Bitmap& bitmap, UINT mode) : bitmap_(bitmap) {
    Gdiplus::Rect all(0, 0, static_cast<INT>(bitmap.GetWidth()), static_cast<INT>(bitmap.GetHeight()));
    locked_ = bitmap.LockBits(&all, mode, PixelFormat32bppARGB, &data_) == Gdiplus::Ok;
  }
  ~PixelLock() {
    if (locked_) bitmap_.UnlockBits(&data_);
  }
  PixelLock(const PixelLock&) = delete;
  PixelLock& operator=(const PixelLock&) = delete;
  bool ok() const { return locked_; }
  uint32_t* Row(UINT y) const {
    // Stride may be negative for bottom-up data, so the offset from Scan0 is computed in signed,
    // pointer-sized arithmetic.
    return reinterpret_cast<uint32_t*>(static_cast<BYTE*>(data_.Scan0) + static_cast<INT_PTR>(y) * data_.Stride);
  }

 private:
  Gdiplus::Bitmap& bitmap_;
  Gdiplus::BitmapData data_{};
  bool locked_ = false;
};

}  // namespace

template <typename DrawForm>
void OutlineText::DrawCanvasShadow(Gdiplus::Graphics* graphics, int x, int y, DrawForm draw) {
  // Needs canvas_, maskStrategy_ and shadowStrategy_; DrawWithShadow checks them before calling.
  const UINT width = canvas_->GetWidth();
  const UINT height = canvas_->GetHeight();
  auto copy = [&] {
    return std::unique_ptr<Gdiplus::Bitmap>(
        canvas_->Clone(0, 0, static_cast<INT>(width), static_cast<INT>(height), PixelFormat32bppARGB));
  };
  // Three copies of the canvas. mask records where the text body lies, plain stays as the
  // untouched background, and shadow receives the glow and then the blend. canvas_ itself is never
  // drawn on.
  std::unique_ptr<Gdiplus::Bitmap> mask = copy(), plain = copy(), shadow = copy();
  if (!mask || !plain || !shadow) return;
  {
    Gdiplus::Graphics maskGraphics(mask.get());
    // On this black background, the mask's low byte (blue) is non-zero only where the mask
    // strategy painted.
    maskGraphics.Clear(Gdiplus::Color(0xFF000000));
    Gdiplus::Graphics shadowGraphics(shadow.get());
    CopyRenderingSettings(*graphics, maskGraphics);
    CopyRenderingSettings(*graphics, shadowGraphics);
    draw(*maskStrategy_, &maskGraphics, x, y);
    draw(*shadowStrategy_, &shadowGraphics, x, y);
  }
  {
    PixelLock maskPixels(*mask, Gdiplus::ImageLockModeRead);
    PixelLock plainPixels(*plain, Gdiplus::ImageLockModeRead);
    PixelLock shadowPixels(*shadow, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite);
    if (maskPixels.ok() && plainPixels.ok() && shadowPixels.ok()) {
      // Inside the text body, the shadow colour's alpha chooses the result. An alpha of 0 restores
      // the plain canvas, 255 writes the solid shadow colour, and any value between mixes the two.
      // Outside the body the glow drawn on shadow stays.
      const uint32_t alpha = shadowColor_ >> 24;
      for (UINT row = 0; row < height; ++row) {
        const uint32_t* maskRow = maskPixels.Row(row);
        const uint32_t* plainRow = plainPixels.Row(row);
        uint32_t* shadowRow = shadowPixels.Row(row);
        for (UINT col = 0; col < width; ++col) {
          if ((maskRow[col] & 0xFF) == 0) continue;  // outside the white text body
          const uint32_t p = plainRow[col];
          if (alpha == 0) {
            shadowRow[col] = p;
          } else if (alpha == 0xFF) {
            shadowRow[col] = shadowColor_;
          } else {
            // Channels at shifts 16, 8 and 0 are red, green and blue. Each is mixed by alpha and
            // divided by 256. Example: plain red 200, shadow red 0, alpha 128 gives (200 * 127 + 0
            // * 128) >> 8 = 99. The pixel is made opaque.
            uint32_t out = 0xFF000000;
            for (int shift : {16, 8, 0}) {
              const uint32_t pc = (p >> shift) & 0xFF;
              const uint32_t sc = (shadowColor_ >> shift) & 0xFF;
              out |= (((pc * (255 - alpha) + sc * alpha) >> 8) & 0xFF) << shift;
            }
            shadowRow[col] = out;
          }
        }
      }
    }
  }
  // The composed bitmap is drawn at the graphics' origin at canvas size, covering that area with
  // the canvas background as well as the shadow. x and y have already placed the text inside the
  // canvas.
  graphics->DrawImage(shadow.get(), 0, 0, static_cast<INT>(width), static_cast<INT>(height));
}

template <typename DrawForm>
bool OutlineText::DrawWithShadow(Gdiplus::Graphics* graphics, int x, int y, DrawForm draw) {
  // The plain shadow is drawn straight onto the target at the offset whenever it is enabled, and
  // its answer is ignored.
  if (shadowEnabled_ && shadowStrategy_)
    draw(*shadowStrategy_, graphics, x + shadowOffsetX_, y + shadowOffsetY_);
  // With a canvas set, the canvas shadow is drawn as well, after and over the plain one.
  if (shadowEnabled_ && canvas_ && maskStrategy_ && shadowStrategy_ && graphics)
    DrawCanvasShadow(graphics, x + shadowOffsetX_, y + shadowOffsetY_, draw);
  // The shadows are drawn before this check, so without a main strategy a shadow can still appear
  // while the answer is false.
  if (!mainStrategy_) return false;
  return draw(*mainStrategy_, graphics, x, y);
}

bool OutlineText::DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y, int width, int height,
                             const Gdiplus::StringFormat* format) {
  // The lambda captures this overload's own arguments by reference. Only the strategy, target and
  // position change between the shadow and main passes.
  return DrawWithShadow(graphics, x, y, [&](ITextStrategy& s, Gdiplus::Graphics* g, int px, int py) {
    return s.DrawString(g, family, fontStyle, fontSize, text, px, py, width, height, format);
  });
}

bool OutlineText::DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y,
                             const Gdiplus::StringFormat* format) {
  return DrawWithShadow(graphics, x, y, [&](ITextStrategy& s, Gdiplus::Graphics* g, int px, int py) {
    return s.DrawString(g, family, fontStyle, fontSize, text, px, py, format);
  });
}

bool OutlineText::GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y, int width, int height) {
  return DrawWithShadow(graphics, x, y, [&](ITextStrategy& s, Gdiplus::Graphics* g, int px, int py) {
    return s.GdiDrawString(g, logFont, text, px, py, width, height);
  });
}

bool OutlineText::GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y) {
  return DrawWithShadow(graphics, x, y, [&](ITextStrategy& s, Gdiplus::Graphics* g, int px, int py) {
    return s.GdiDrawString(g, logFont, text, px, py);
  });
}

// --- measuring ---

template <typename MeasureForm>
bool OutlineText::MeasureWithShadow(Gdiplus::Graphics* graphics, float* startX, float* startY,
                                    float* outWidth, float* outHeight, MeasureForm measure) {
  // Without a main strategy the main size stays 0 by 0 and the start outputs are not written.
  float mainWidth = 0, mainHeight = 0;
  if (mainStrategy_ && !measure(*mainStrategy_, startX, startY, &mainWidth, &mainHeight)) return false;

  float candidateWidth = 0, candidateHeight = 0;
  if (shadowEnabled_ && shadowStrategy_) {
    float shadowWidth = 0, shadowHeight = 0;
    // nullptr skips the shadow's own start. A failing shadow measure fails the whole call.
    if (!measure(*shadowStrategy_, nullptr, nullptr, &shadowWidth, &shadowHeight)) return false;
    float scaleX = 0, scaleY = 0;
    if (!PageUnitToPixels(graphics, &scaleX, &scaleY)) scaleX = scaleY = 0;  // offsets count as 0
    // The offset is scaled by the factors PageUnitToPixels reports and added to the shadow size.
    // For example, offset 4 at scale 1 with shadow width 100 gives 104.
    candidateWidth = static_cast<float>(shadowOffsetX_) * scaleX + shadowWidth;
    candidateHeight = static_cast<float>(shadowOffsetY_) * scaleY + shadowHeight;
  }
  // Width and height are compared together: a shadow wins only where it is at least as large on
  // both axes.
  const bool mainWins = candidateWidth < mainWidth || candidateHeight < mainHeight;
  // Example: main 100 by 20 and candidate 104 by 18 make mainWins true (18 < 20), so 100 by 20 is
  // reported although the shadow is wider. With the shadow off the candidate is 0 by 0, so the
  // main size is reported.
  if (outWidth) *outWidth = mainWins ? mainWidth : candidateWidth;
  if (outHeight) *outHeight = mainWins ? mainHeight : candidateHeight;
  return true;
}

bool OutlineText::MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                int fontStyle, int fontSize, const wchar_t* text, int x, int y, int width,
                                int height, const Gdiplus::StringFormat* format, float* startX,
                                float* startY, float* outWidth, float* outHeight) {
  // Each measure form uses the outer graphics, not a lambda parameter. The shadow and main passes
  // measure the same text at the same x and y, and the offset is added only afterwards.
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.MeasureString(graphics, family, fontStyle, fontSize, text, x, y, width,
                                                    height, format, sx, sy, w, h);
                           });
}

bool OutlineText::MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                int fontStyle, int fontSize, const wchar_t* text, int x, int y,
                                const Gdiplus::StringFormat* format, float* startX, float* startY,
                                float* outWidth, float* outHeight) {
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.MeasureString(graphics, family, fontStyle, fontSize, text, x, y, format,
                                                    sx, sy, w, h);
                           });
}

bool OutlineText::GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                   int x, int y, int width, int height, float* startX, float* startY,
                                   float* outWidth, float* outHeight) {
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.GdiMeasureString(graphics, logFont, text, x, y, width, height, sx, sy,
                                                       w, h);
                           });
}

bool OutlineText::GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                   int x, int y, float* startX, float* startY, float* outWidth,
                                   float* outHeight) {
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.GdiMeasureString(graphics, logFont, text, x, y, sx, sy, w, h);
                           });
}

bool OutlineText::GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                    const wchar_t* text, int x, int y, int width, int height, float* startX,
                                    float* startY, float* outWidth, float* outHeight) {
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.GdiMeasureStringF(graphics, logFont, text, x, y, width, height, sx, sy,
                                                        w, h);
                           });
}

bool OutlineText::GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                    const wchar_t* text, int x, int y, float* startX, float* startY,
                                    float* outWidth, float* outHeight) {
  return MeasureWithShadow(graphics, startX, startY, outWidth, outHeight,
                           [&](ITextStrategy& s, float* sx, float* sy, float* w, float* h) {
                             return s.GdiMeasureStringF(graphics, logFont, text, x, y, sx, sy, w, h);
                           });
}

}  // namespace TextFx
}  // namespace SkinUI
