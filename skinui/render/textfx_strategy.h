// Text strategies: each draws one string as a GDI+ path in one style (filled, outlined, glowing,
// double outline, double glow, gradient outline under or over the fill, outline only, plain fill)
// and measures what it would cover. Outline text holds one as its current strategy; the render
// engine's outlined text uses a glow strategy directly.
//
// A strategy holds plain values between calls, plus a caller-supplied text brush that it shares
// (std::shared_ptr), so a clone never uses a brush that another strategy freed. Every GDI+ failure
// is kept as the graphics' last status; only the steps named on each class decide a draw's result.
// UI thread (the graphics' thread).
#pragma once

#include <windows.h>
#include <objidl.h>  // before gdiplus.h: WIN32_LEAN_AND_MEAN leaves out PROPID
#include <gdiplus.h>

#include <memory>
#include <vector>

namespace SkinUI {
namespace TextFx {

using Argb = Gdiplus::ARGB;
using BrushPtr = std::shared_ptr<Gdiplus::Brush>;

class ITextStrategy {
 public:
  virtual ~ITextStrategy() = default;
  virtual std::unique_ptr<ITextStrategy> Clone() const = 0;

  // GDI+ forms: the string is laid out by GDI+ from a font family, style bits and an em size in
  // the graphics' units. The point forms lay it out from an origin.
  virtual bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                          int fontSize, const wchar_t* text, int x, int y, int width, int height,
                          const Gdiplus::StringFormat* format) = 0;
  virtual bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                          int fontSize, const wchar_t* text, int x, int y,
                          const Gdiplus::StringFormat* format) = 0;
  // GDI forms: the string is laid out by GDI from a LOGFONTW.
  virtual bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                             int x, int y, int width, int height) = 0;
  virtual bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                             int x, int y) = 0;

  // Measures give the path's start and extent in device pixels, the outline width included.
  virtual bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y, int width, int height,
                             const Gdiplus::StringFormat* format, float* startX, float* startY,
                             float* outWidth, float* outHeight) = 0;
  virtual bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                             int fontSize, const wchar_t* text, int x, int y,
                             const Gdiplus::StringFormat* format, float* startX, float* startY,
                             float* outWidth, float* outHeight) = 0;
  virtual bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y, int width, int height, float* startX, float* startY,
                                float* outWidth, float* outHeight) = 0;
  virtual bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                int x, int y, float* startX, float* startY, float* outWidth,
                                float* outHeight) = 0;
  // As GdiMeasureString, but the extent is the path's own bounding box (max - min).
  virtual bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                 int x, int y, int width, int height, float* startX, float* startY,
                                 float* outWidth, float* outHeight) = 0;
  virtual bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text,
                                 int x, int y, float* startX, float* startY, float* outWidth,
                                 float* outHeight) = 0;
};

// Implements the twelve operations once: builds the string path for each form, lets the class
// paint it (Render) and measures it plus the class's outline width.
class TextStrategyBase : public ITextStrategy {
 public:
  bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                  int fontSize, const wchar_t* text, int x, int y, int width, int height,
                  const Gdiplus::StringFormat* format) override;
  bool DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                  int fontSize, const wchar_t* text, int x, int y,
                  const Gdiplus::StringFormat* format) override;
  bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                     int y, int width, int height) override;
  bool GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                     int y) override;
  bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                     int fontSize, const wchar_t* text, int x, int y, int width, int height,
                     const Gdiplus::StringFormat* format, float* startX, float* startY, float* outWidth,
                     float* outHeight) override;
  bool MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family, int fontStyle,
                     int fontSize, const wchar_t* text, int x, int y, const Gdiplus::StringFormat* format,
                     float* startX, float* startY, float* outWidth, float* outHeight) override;
  bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                        int y, int width, int height, float* startX, float* startY, float* outWidth,
                        float* outHeight) override;
  bool GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                        int y, float* startX, float* startY, float* outWidth, float* outHeight) override;
  bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                         int y, int width, int height, float* startX, float* startY, float* outWidth,
                         float* outHeight) override;
  bool GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont, const wchar_t* text, int x,
                         int y, float* startX, float* startY, float* outWidth, float* outHeight) override;

 protected:
  // Paints the built path; the answer is the draw's result.
  virtual bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) = 0;
  // The width (world units) that measuring adds to the path's extent.
  virtual int OutlineWidth() const = 0;

  // Fills the path with the text colour or the shared brush.
  static Gdiplus::Status FillText(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path, bool useColor,
                                  Argb textColor, const BrushPtr& brush);
  // Strokes the path with a solid pen of the colour and width, round joins unless told otherwise.
  static Gdiplus::Status StrokePath(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path, Argb color,
                                    int width, bool roundJoin = true);

 private:
  bool Measure(Gdiplus::Graphics* graphics, std::unique_ptr<Gdiplus::GraphicsPath> path, bool built,
               bool boundingBox, int x, int y, float* startX, float* startY, float* outWidth,
               float* outHeight);
};

// Base of the strategies whose measured size grows by one thickness.
class TextImplGetHeight : public TextStrategyBase {
 protected:
  int OutlineWidth() const override { return thickness_; }
  int thickness_ = 2;
};

// Outline pen first, then the fill on top.
class TextOutlineStrategy : public TextImplGetHeight {
 public:
  void Init(Argb textColor, Argb outlineColor, int thickness);
  void Init(BrushPtr brush, Argb outlineColor, int thickness);
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
  Argb textColor_ = 0xFF000000;
  Argb outlineColor_ = 0xFF000000;
  BrushPtr textBrush_;
  bool useColor_ = true;
};

// Pens of width 1 up to the thickness in the glow colour (a translucent colour builds up towards
// the glyph), then the fill.
class TextGlowStrategy : public TextOutlineStrategy {
 public:
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
};

// Two outlines: the outer colour at thickness1 + thickness2, the inner at thickness1, then the fill.
class TextDblOutlineStrategy : public TextStrategyBase {
 public:
  void Init(Argb textColor, Argb outlineColor1, Argb outlineColor2, int thickness1, int thickness2);
  void Init(BrushPtr brush, Argb outlineColor1, Argb outlineColor2, int thickness1, int thickness2);
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
  int OutlineWidth() const override { return thickness1_ + thickness2_; }
  Argb textColor_ = 0xFF000000;
  Argb outlineColor1_ = 0xFF000000;
  Argb outlineColor2_ = 0xFF000000;
  int thickness1_ = 2;
  int thickness2_ = 2;
  BrushPtr textBrush_;
  bool useColor_ = true;
};

// Outer glow of widths thickness1 .. thickness1 + thickness2, inner pen at thickness1, fill.
class TextDblGlowStrategy : public TextDblOutlineStrategy {
 public:
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
};

// Pens from the thickness down to 1 in gradient colours (gradientColor2 outermost), then the fill.
class TextGradOutlineStrategy : public TextImplGetHeight {
 public:
  void Init(Argb textColor, Argb gradientColor1, Argb gradientColor2, int thickness, int gradientMode);
  void Init(BrushPtr brush, Argb gradientColor1, Argb gradientColor2, int thickness, int gradientMode);
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
  void StrokeGradient(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path);
  Argb textColor_ = 0xFF000000;
  Argb gradientColor1_ = 0xFF000000;
  Argb gradientColor2_ = 0xFF000000;
  BrushPtr textBrush_;
  bool useColor_ = true;
  int gradientMode_ = 0;
};

// As the gradient outline, but the fill first and the gradient pens over it.
class TextGradOutlineLastStrategy : public TextGradOutlineStrategy {
 public:
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
};

// The outline alone, mitred unless round joins are asked for; true whenever the path was built.
class TextOnlyOutlineStrategy : public TextImplGetHeight {
 public:
  void Init(Argb outlineColor, int thickness, bool roundJoin);
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
  Argb textColor_ = 0xFF000000;  // kept for symmetry with the others; never drawn
  Argb outlineColor_ = 0xFF000000;
  bool roundJoin_ = false;
};

// The fill alone.
class TextNoOutlineStrategy : public TextStrategyBase {
 public:
  void Init(Argb textColor);
  void Init(BrushPtr brush);
  std::unique_ptr<ITextStrategy> Clone() const override;

 protected:
  bool Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) override;
  int OutlineWidth() const override { return 0; }
  Argb textColor_ = 0xFF000000;
  BrushPtr textBrush_;
  bool useColor_ = true;
};

// The colours of a gradient outline of `count` pens, c[0] at gradientColor1's end. Mode 1 eases
// along a quarter sine; any other mode samples a GDI+ linear gradient. Every colour is opaque.
std::vector<Argb> GradientOutlineColors(Argb color1, Argb color2, int count, int gradientMode);

// The factors that turn lengths in the graphics' page unit into device pixels (horizontal and
// vertical DPI); false for the World unit, an unknown unit or no graphics.
bool PageUnitToPixels(Gdiplus::Graphics* graphics, float* scaleX, float* scaleY);

}  // namespace TextFx
}  // namespace SkinUI
