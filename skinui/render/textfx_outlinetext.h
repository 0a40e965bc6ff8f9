// Outline text: the front object of the outline-text effects. It holds the current text strategy
// (which decides how a string is drawn) and an optional shadow, drawn first at the shadow offset.
// Choosing an effect replaces the current strategy with a new one of the matching class.
//
// Owns its strategies and its shadow canvas through shared pointers (a canvas given by
// SetShadowCanvas is shared with the caller). UI thread (the graphics' thread).
#pragma once

#include <windows.h>
#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves out PROPID
#include <gdiplus.h>

#include <memory>

#include "textfx_strategy.h"

namespace SkinUI {
namespace TextFx {

class IOutlineText {
 public:
  virtual ~IOutlineText() = default;
};

class OutlineText : public IOutlineText {
 public:
  using StrategyPtr = std::shared_ptr<ITextStrategy>;
  using BitmapPtr = std::shared_ptr<Gdiplus::Bitmap>;

  // Effects: each makes a new strategy of the named class and makes it current.
  virtual void TextGlow(BrushPtr brush, Argb glowColor, int thickness);
  virtual void TextGlow(Argb textColor, Argb glowColor, int thickness);
  virtual void TextOutline(BrushPtr brush, Argb outlineColor, int thickness);
  virtual void TextOutline(Argb textColor, Argb outlineColor, int thickness);
  virtual void TextDblOutline(BrushPtr brush, Argb outlineColor1, Argb outlineColor2, int thickness1,
                              int thickness2);
  virtual void TextDblOutline(Argb textColor, Argb outlineColor1, Argb outlineColor2, int thickness1,
                              int thickness2);
  virtual void TextDblGlow(BrushPtr brush, Argb glowColor1, Argb glowColor2, int thickness1, int thickness2);
  virtual void TextDblGlow(Argb textColor, Argb glowColor1, Argb glowColor2, int thickness1, int thickness2);
  virtual void TextGradOutline(BrushPtr brush, Argb gradientColor1, Argb gradientColor2, int thickness,
                               int gradientMode);
  virtual void TextGradOutline(Argb textColor, Argb gradientColor1, Argb gradientColor2, int thickness,
                               int gradientMode);
  virtual void TextGradOutlineLast(BrushPtr brush, Argb gradientColor1, Argb gradientColor2, int thickness,
                                   int gradientMode);
  virtual void TextGradOutlineLast(Argb textColor, Argb gradientColor1, Argb gradientColor2, int thickness,
                                   int gradientMode);
  virtual void TextNoOutline(BrushPtr brush);
  virtual void TextNoOutline(Argb textColor);
  virtual void TextOnlyOutline(Argb outlineColor, int thickness, bool roundJoin);

  // Shadow: a canvas is the background the canvas shadow is composed against.
  virtual bool CreateShadowCanvas(Argb color, int width, int height);
  virtual void SetShadowCanvas(BitmapPtr canvas);
  virtual void EnableShadow(bool enable);
  // A transparent-filled glow of the colour and thickness at the offset; EnableShadow turns it on.
  virtual void SetShadow(Argb color, int thickness, int offsetX, int offsetY);

  // Draws (shadow first when enabled); false without a current strategy.
  virtual bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                          int fontSize, const wchar_t* text, int x, int y, int width, int height,
                          const Gdiplus::StringFormat* format);
  virtual bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                          int fontSize, const wchar_t* text, int x, int y, const Gdiplus::StringFormat* format);
  virtual bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                             int y, int width, int height);
  virtual bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                             int y);

  // Measures: the larger of the text's size and the shadow's offset plus size.
  virtual bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y, int width, int height,
                             const Gdiplus::StringFormat* format, float* startX, float* startY,
                             float* outWidth, float* outHeight);
  virtual bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y,
                             const Gdiplus::StringFormat* format, float* startX, float* startY,
                             float* outWidth, float* outHeight);
  virtual bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y, int width, int height, float* startX, float* startY,
                                float* outWidth, float* outHeight);
  virtual bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y, float* startX, float* startY, float* outWidth,
                                float* outHeight);
  virtual bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                 int x, int y, int width, int height, float* startX, float* startY,
                                 float* outWidth, float* outHeight);
  virtual bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                 int x, int y, float* startX, float* startY, float* outWidth,
                                 float* outHeight);

  // The current strategy (the render engine's outlined text sets a glow strategy directly).
  const StrategyPtr& GetMainStrategy() const { return mainStrategy_; }
  void SetMainStrategy(StrategyPtr strategy) { mainStrategy_ = std::move(strategy); }
  const BitmapPtr& GetShadowCanvas() const { return canvas_; }

 private:
  // Draws one form of the string with a strategy at a position: the callers bind the form.
  template <typename DrawForm>
  bool DrawWithShadow(Gdiplus::Graphics* graphics, int x, int y, DrawForm draw);
  template <typename DrawForm>
  void DrawCanvasShadow(Gdiplus::Graphics* graphics, int x, int y, DrawForm draw);
  template <typename MeasureForm>
  bool MeasureWithShadow(Gdiplus::Graphics* graphics, float* startX, float* startY, float* outWidth,
                         float* outHeight, MeasureForm measure);

  StrategyPtr mainStrategy_;
  StrategyPtr shadowStrategy_;
  StrategyPtr maskStrategy_;
  int shadowOffsetX_ = 0;
  int shadowOffsetY_ = 0;
  Argb shadowColor_ = 0xFF000000;
  BitmapPtr canvas_;
  bool shadowEnabled_ = false;
};

}  // namespace TextFx
}  // namespace SkinUI
