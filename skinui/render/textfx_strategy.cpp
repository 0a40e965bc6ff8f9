/*
 * Turns a string into a GDI+ outline path and paints or measures it in one of several outline and
 * fill styles. TextStrategyBase builds the path, either through GDI+ AddString from a font family
 * or through the GDI outline helpers from a LOGFONTW. It then hands the path to the subclass's
 * Render, or to Measure, which scales the path's extremes into device pixels and adds the
 * subclass's outline width. Each subclass keeps its colours, thicknesses and optional shared brush
 * from its Init call, and Render reads them on every draw. GradientOutlineColors supplies the
 * per-pen colours for the gradient styles.
 */
#include "textfx_strategy.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <limits>

#include "textfx_gdipath.h"

namespace SkinUI {
namespace TextFx {
namespace {

using PathPtr = std::unique_ptr<Gdiplus::GraphicsPath>;

// A null text pointer becomes an empty string, so wcslen and AddString always receive a valid
// string.
const wchar_t* SafeText(const wchar_t* text) { return text ? text : L""; }

// GDI+ lays the string out; the point forms pass an empty rectangle at the origin.
bool BuildGdiplusPath(const Gdiplus::FontFamily* family, int fontStyle, int fontSize, const wchar_t* text,
                      const Gdiplus::Rect& layout, const Gdiplus::StringFormat* format, PathPtr* path) {
  // The path is created before AddString so that the caller owns it on success; on failure the
  // pointer is reset, and a built path is therefore never left half-filled.
  path->reset(new Gdiplus::GraphicsPath(Gdiplus::FillModeAlternate));
  text = SafeText(text);
  const Gdiplus::Status status =
      (*path)->AddString(text, static_cast<INT>(std::wcslen(text)), family, fontStyle,
                         static_cast<Gdiplus::REAL>(fontSize), layout, format);
  if (status != Gdiplus::Ok) {
    path->reset();
    return false;
  }
  return true;
}

// Forces the alpha byte to 0xFF and keeps the RGB bytes, so a translucent input colour becomes
// fully opaque.
Argb Opaque(Argb color) { return color | 0xFF000000u; }

}  // namespace

// Measure uses these factors to convert path coordinates into pixels. For example, at 96 DPI in
// UnitPoint the scale is 96/72 ≈ 1.333, so a 72-point extent becomes 96 pixels.
bool PageUnitToPixels(Gdiplus::Graphics* graphics, float* scaleX, float* scaleY) {
  if (!graphics) return false;
  const float dpiX = graphics->GetDpiX();
  const float dpiY = graphics->GetDpiY();
  switch (graphics->GetPageUnit()) {
    case Gdiplus::UnitDisplay:
    case Gdiplus::UnitPixel:
      *scaleX = *scaleY = 1.0f;
      return true;
    case Gdiplus::UnitPoint:
      *scaleX = dpiX / 72.0f;
      *scaleY = dpiY / 72.0f;
      return true;
    case Gdiplus::UnitInch:
      *scaleX = dpiX;
      *scaleY = dpiY;
      return true;
    // UnitDocument is 1/300 inch, so at 96 DPI one unit is 0.32 pixels.
    case Gdiplus::UnitDocument:
      *scaleX = dpiX / 300.0f;
      *scaleY = dpiY / 300.0f;
      return true;
    case Gdiplus::UnitMillimeter:
      *scaleX = dpiX / 25.4f;
      *scaleY = dpiY / 25.4f;
      return true;
    // UnitWorld and any other unit give false, and Measure then returns false without writing its
    // outputs.
    default:
      return false;
  }
}

// --- the shared draw and measure forms ---

bool TextStrategyBase::DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                  int fontStyle, int fontSize, const wchar_t* text, int x, int y, int width,
                                  int height, const Gdiplus::StringFormat* format) {
  PathPtr path;
  // The graphics pointer is tested first, so no path is built when there is nothing to draw on.
  if (!graphics || !BuildGdiplusPath(family, fontStyle, fontSize, text, Gdiplus::Rect(x, y, width, height),
                                     format, &path))
    return false;
  return Render(*graphics, *path);
}

bool TextStrategyBase::DrawString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                  int fontStyle, int fontSize, const wchar_t* text, int x, int y,
                                  const Gdiplus::StringFormat* format) {
  // The point form is the rectangle form with a zero-size layout rectangle at (x, y).
  return DrawString(graphics, family, fontStyle, fontSize, text, x, y, 0, 0, format);
}

bool TextStrategyBase::GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                     const wchar_t* text, int x, int y, int width, int height) {
  PathPtr path;
  if (!graphics || !OutlineTextGdiStringPathRect(graphics, &path, text, logFont, x, y, width, height))
    return false;
  return Render(*graphics, *path);
}

bool TextStrategyBase::GdiDrawString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                     const wchar_t* text, int x, int y) {
  PathPtr path;
  if (!graphics || !OutlineTextGdiStringPath(graphics, &path, text, logFont, x, y)) return false;
  return Render(*graphics, *path);
}

// Takes ownership of the path, which is freed on return. Both the draw and measure forms route
// through here, with built carrying whether path construction succeeded.
bool TextStrategyBase::Measure(Gdiplus::Graphics* graphics, PathPtr path, bool built, bool boundingBox,
                               int x, int y, float* startX, float* startY, float* outWidth,
                               float* outHeight) {
  if (!built || !path || !graphics) return false;
  const INT count = path->GetPointCount();
  // An empty path, for example from an empty string, has no extent, so the measure fails rather
  // than reporting the infinities set below.
  if (count <= 0) return false;
  std::vector<Gdiplus::PointF> points(static_cast<size_t>(count));
  if (path->GetPathPoints(points.data(), count) != Gdiplus::Ok) return false;

  // The extremes start at opposite limits so that the first point sets both min and max.
  float minX = std::numeric_limits<float>::max(), minY = std::numeric_limits<float>::max();
  float maxX = std::numeric_limits<float>::lowest(), maxY = std::numeric_limits<float>::lowest();
  for (const Gdiplus::PointF& p : points) {
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
  }
  float width, height;
  if (boundingBox) {
    width = (maxX - minX) - static_cast<float>(x);
    height = (maxY - minY) - static_cast<float>(y);
  } else {
    // In this branch a positive minimum is treated as 0, so the extent runs from the origin. For
    // example, with minX=12, maxX=112 and x=10, the width is 112-0-10=102.
    width = maxX - std::min(minX, 0.0f) - static_cast<float>(x);
    height = maxY - std::min(minY, 0.0f) - static_cast<float>(y);
  }
  float scaleX = 1.0f, scaleY = 1.0f;
  if (!PageUnitToPixels(graphics, &scaleX, &scaleY)) return false;
  // The outline is scaled by scaleX for both width and height, and it is added once, not once per
  // side.
  const float outline = static_cast<float>(OutlineWidth()) * scaleX;
  // Every output pointer is optional; a null one is skipped.
  if (startX) *startX = minX * scaleX;
  if (startY) *startY = minY * scaleY;
  if (outWidth) *outWidth = width * scaleX + outline;
  if (outHeight) *outHeight = height * scaleY + outline;
  return true;
}

bool TextStrategyBase::MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                     int fontStyle, int fontSize, const wchar_t* text, int x, int y,
                                     int width, int height, const Gdiplus::StringFormat* format,
                                     float* startX, float* startY, float* outWidth, float* outHeight) {
  PathPtr path;
  // The path is built even when graphics is null; Measure then rejects it, so the result is still
  // false.
  const bool built = BuildGdiplusPath(family, fontStyle, fontSize, text, Gdiplus::Rect(x, y, width, height),
                                      format, &path);
  return Measure(graphics, std::move(path), built, false, x, y, startX, startY, outWidth, outHeight);
}

bool TextStrategyBase::MeasureString(Gdiplus::Graphics* graphics, const Gdiplus::FontFamily* family,
                                     int fontStyle, int fontSize, const wchar_t* text, int x, int y,
                                     const Gdiplus::StringFormat* format, float* startX, float* startY,
                                     float* outWidth, float* outHeight) {
  return MeasureString(graphics, family, fontStyle, fontSize, text, x, y, 0, 0, format, startX, startY,
                       outWidth, outHeight);
}

bool TextStrategyBase::GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                        const wchar_t* text, int x, int y, int width, int height,
                                        float* startX, float* startY, float* outWidth, float* outHeight) {
  PathPtr path;
  // The && short-circuits, so with a null graphics no GDI path is built and built stays false.
  const bool built =
      graphics && OutlineTextGdiStringPathRect(graphics, &path, text, logFont, x, y, width, height);
  return Measure(graphics, std::move(path), built, false, x, y, startX, startY, outWidth, outHeight);
}

bool TextStrategyBase::GdiMeasureString(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                        const wchar_t* text, int x, int y, float* startX, float* startY,
                                        float* outWidth, float* outHeight) {
  PathPtr path;
  const bool built = graphics && OutlineTextGdiStringPath(graphics, &path, text, logFont, x, y);
  return Measure(graphics, std::move(path), built, false, x, y, startX, startY, outWidth, outHeight);
}

bool TextStrategyBase::GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                         const wchar_t* text, int x, int y, int width, int height,
                                         float* startX, float* startY, float* outWidth, float* outHeight) {
  PathPtr path;
  const bool built =
      graphics && OutlineTextGdiStringPathRect(graphics, &path, text, logFont, x, y, width, height);
  // Passing true selects the max-minus-min extent instead of extending it to the origin.
  return Measure(graphics, std::move(path), built, true, x, y, startX, startY, outWidth, outHeight);
}

bool TextStrategyBase::GdiMeasureStringF(Gdiplus::Graphics* graphics, const LOGFONTW& logFont,
                                         const wchar_t* text, int x, int y, float* startX, float* startY,
                                         float* outWidth, float* outHeight) {
  PathPtr path;
  const bool built = graphics && OutlineTextGdiStringPath(graphics, &path, text, logFont, x, y);
  return Measure(graphics, std::move(path), built, true, x, y, startX, startY, outWidth, outHeight);
}

Gdiplus::Status TextStrategyBase::FillText(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path,
                                           bool useColor, Argb textColor, const BrushPtr& brush) {
  // The shared brush is used only when the strategy was set up with a brush and that brush is
  // non-null. A null brush falls back to textColor, which is opaque black unless a colour Init set
  // it.
  if (useColor || !brush) {
    Gdiplus::SolidBrush solid{Gdiplus::Color(textColor)};
    return graphics.FillPath(&solid, &path);
  }
  return graphics.FillPath(brush.get(), &path);
}

Gdiplus::Status TextStrategyBase::StrokePath(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path,
                                             Argb color, int width, bool roundJoin) {
  Gdiplus::Pen pen(Gdiplus::Color(color), static_cast<Gdiplus::REAL>(width));
  // When roundJoin is false, the pen keeps GDI+'s default line join.
  if (roundJoin) pen.SetLineJoin(Gdiplus::LineJoinRound);
  return graphics.DrawPath(&pen, &path);
}

// --- outline and glow ---

void TextOutlineStrategy::Init(Argb textColor, Argb outlineColor, int thickness) {
  // The colour form of Init leaves any previously set brush in place, but useColor_ = true makes
  // FillText ignore it.
  textColor_ = textColor;
  outlineColor_ = outlineColor;
  thickness_ = thickness;
  useColor_ = true;
}

void TextOutlineStrategy::Init(BrushPtr brush, Argb outlineColor, int thickness) {
  textBrush_ = std::move(brush);
  outlineColor_ = outlineColor;
  thickness_ = thickness;
  useColor_ = false;
}

std::unique_ptr<ITextStrategy> TextOutlineStrategy::Clone() const {
  return std::make_unique<TextOutlineStrategy>(*this);
}

// The stroke's status is dropped, so only the fill decides whether the draw succeeds. The stroke
// is drawn first so that the fill covers the inner half of the pen.
bool TextOutlineStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  StrokePath(graphics, path, outlineColor_, thickness_);
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

std::unique_ptr<ITextStrategy> TextGlowStrategy::Clone() const {
  return std::make_unique<TextGlowStrategy>(*this);
}

bool TextGlowStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  // Each pass widens the pen by one, so with thickness 3 the strokes are widths 1, 2 and 3, and a
  // translucent colour stacks up near the glyph. A thickness of 0 or less draws no glow.
  for (int width = 1; width <= thickness_; ++width) StrokePath(graphics, path, outlineColor_, width);
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

// --- double outline and double glow ---

void TextDblOutlineStrategy::Init(Argb textColor, Argb outlineColor1, Argb outlineColor2, int thickness1,
                                  int thickness2) {
  textColor_ = textColor;
  outlineColor1_ = outlineColor1;
  outlineColor2_ = outlineColor2;
  thickness1_ = thickness1;
  thickness2_ = thickness2;
  useColor_ = true;
}

void TextDblOutlineStrategy::Init(BrushPtr brush, Argb outlineColor1, Argb outlineColor2, int thickness1,
                                  int thickness2) {
  // This delegates to the colour form first and only then sets the brush and clears useColor_.
  // Reversing the order would leave useColor_ true, and the brush would be ignored.
  Init(Argb{0xFF000000}, outlineColor1, outlineColor2, thickness1, thickness2);
  textBrush_ = std::move(brush);
  useColor_ = false;
}

std::unique_ptr<ITextStrategy> TextDblOutlineStrategy::Clone() const {
  return std::make_unique<TextDblOutlineStrategy>(*this);
}

bool TextDblOutlineStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  // The wide outer pen goes down first so that the narrower inner pen lands on top of it. With
  // thickness1 = 2 and thickness2 = 3, the pens are 5 wide and then 2 wide.
  StrokePath(graphics, path, outlineColor2_, thickness1_ + thickness2_);
  StrokePath(graphics, path, outlineColor1_, thickness1_);
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

std::unique_ptr<ITextStrategy> TextDblGlowStrategy::Clone() const {
  return std::make_unique<TextDblGlowStrategy>(*this);
}

bool TextDblGlowStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  // For thickness1 = 2 and thickness2 = 3, the glow pens are widths 2, 3, 4 and 5 in
  // outlineColor2, followed by the inner pen at 2.
  for (int width = thickness1_; width <= thickness1_ + thickness2_; ++width)
    StrokePath(graphics, path, outlineColor2_, width);
  StrokePath(graphics, path, outlineColor1_, thickness1_);
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

// --- gradient outlines ---

std::vector<Argb> GradientOutlineColors(Argb color1, Argb color2, int count, int gradientMode) {
  std::vector<Argb> colors;
  // A count of zero or less gives no colours, so StrokeGradient draws no pens.
  if (count <= 0) return colors;
  auto channel = [](Argb c, int shift) { return static_cast<double>((c >> shift) & 0xFF); };
  // Blends each RGB channel as color1·(1-s) + color2·s and truncates it to 0..255. The result
  // always has alpha 0xFF.
  auto blend = [&](double s) {
    Argb out = 0xFF000000;
    for (int shift : {16, 8, 0}) {
      const double v = channel(color2, shift) * s + channel(color1, shift) * (1.0 - s);
      const int byte = std::clamp(static_cast<int>(v), 0, 255);
      out |= static_cast<Argb>(byte) << shift;
    }
    return out;
  };
  if (gradientMode == 1) {
    const double quarterTurn = std::acos(-1.0) / 2.0;
    for (int i = 0; i < count; ++i)
      colors.push_back(blend(std::sin(static_cast<double>(i) / count * quarterTurn)));
    return colors;
  }

  // A count×1 bitmap is filled with a horizontal linear gradient, and pixel i is read back as
  // colour i.
  Gdiplus::Bitmap strip(count, 1, PixelFormat32bppARGB);
  if (strip.GetLastStatus() == Gdiplus::Ok) {
    Gdiplus::Graphics graphics(&strip);
    Gdiplus::LinearGradientBrush brush(Gdiplus::Rect(0, 0, count, 1), Gdiplus::Color(color1),
                                       Gdiplus::Color(color2), Gdiplus::LinearGradientModeHorizontal);
    brush.SetWrapMode(Gdiplus::WrapModeTile);
    if (graphics.FillRectangle(&brush, 0, 0, count, 1) == Gdiplus::Ok) {
      for (int i = 0; i < count; ++i) {
        Gdiplus::Color pixel;
        if (strip.GetPixel(i, 0, &pixel) != Gdiplus::Ok) break;
        colors.push_back(Opaque(pixel.GetValue()));
      }
    }
  }
  // The pen loop needs one colour per width: when the strip could not be drawn or read back,
  // the colours come from a straight blend instead.
  if (static_cast<int>(colors.size()) != count) {
    // The fallback weights are i/(count-1), so for count = 3 they are 0, 0.5 and 1. When count is
    // 1, the single colour is color1.
    colors.clear();
    for (int i = 0; i < count; ++i)
      colors.push_back(blend(count > 1 ? static_cast<double>(i) / (count - 1) : 0.0));
  }
  return colors;
}

void TextGradOutlineStrategy::Init(Argb textColor, Argb gradientColor1, Argb gradientColor2, int thickness,
                                   int gradientMode) {
  textColor_ = textColor;
  // The gradient ends are stored opaque. The default mode samples the gradient from them, and mode
  // 1 sets alpha itself.
  gradientColor1_ = Opaque(gradientColor1);
  gradientColor2_ = Opaque(gradientColor2);
  thickness_ = thickness;
  gradientMode_ = gradientMode;
  useColor_ = true;
}

void TextGradOutlineStrategy::Init(BrushPtr brush, Argb gradientColor1, Argb gradientColor2, int thickness,
                                   int gradientMode) {
  // As with the double outline, the colour form runs first, and useColor_ is cleared afterwards so
  // that the brush is the one actually used.
  Init(Argb{0xFF000000}, gradientColor1, gradientColor2, thickness, gradientMode);
  textBrush_ = std::move(brush);
  useColor_ = false;
}

std::unique_ptr<ITextStrategy> TextGradOutlineStrategy::Clone() const {
  return std::make_unique<TextGradOutlineStrategy>(*this);
}

void TextGradOutlineStrategy::StrokeGradient(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  const std::vector<Argb> colors =
      GradientOutlineColors(gradientColor1_, gradientColor2_, thickness_, gradientMode_);
  // The widest pen is drawn first with the last colour, then each narrower pen with an earlier
  // colour on top. colors[width-1] belongs to the pen of that width, so colors[0] is the
  // innermost.
  for (int width = static_cast<int>(colors.size()); width >= 1; --width)
    StrokePath(graphics, path, colors[static_cast<size_t>(width - 1)], width);
}

bool TextGradOutlineStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  StrokeGradient(graphics, path);
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

std::unique_ptr<ITextStrategy> TextGradOutlineLastStrategy::Clone() const {
  return std::make_unique<TextGradOutlineLastStrategy>(*this);
}

bool TextGradOutlineLastStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  // The fill status is captured before the gradient pens are stroked over the glyph, so a stroke
  // failure cannot change the result.
  const bool filled = FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
  StrokeGradient(graphics, path);
  return filled;
}

// --- outline only, fill only ---

void TextOnlyOutlineStrategy::Init(Argb outlineColor, int thickness, bool roundJoin) {
  outlineColor_ = outlineColor;
  thickness_ = thickness;
  roundJoin_ = roundJoin;
}

std::unique_ptr<ITextStrategy> TextOnlyOutlineStrategy::Clone() const {
  // The copy is rebuilt through Init from the three drawn fields; it does not copy the whole
  // object.
  auto copy = std::make_unique<TextOnlyOutlineStrategy>();
  copy->Init(outlineColor_, thickness_, roundJoin_);
  return copy;
}

bool TextOnlyOutlineStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  // The stroke status is ignored, so a built path always draws as success.
  StrokePath(graphics, path, outlineColor_, thickness_, roundJoin_);
  return true;
}

void TextNoOutlineStrategy::Init(Argb textColor) {
  textColor_ = textColor;
  useColor_ = true;
}

void TextNoOutlineStrategy::Init(BrushPtr brush) {
  // The brush form leaves textColor_ as it was, and FillText falls back to it if the brush is
  // null.
  textBrush_ = std::move(brush);
  useColor_ = false;
}

std::unique_ptr<ITextStrategy> TextNoOutlineStrategy::Clone() const {
  return std::make_unique<TextNoOutlineStrategy>(*this);
}

bool TextNoOutlineStrategy::Render(Gdiplus::Graphics& graphics, Gdiplus::GraphicsPath& path) {
  return FillText(graphics, path, useColor_, textColor_, textBrush_) == Gdiplus::Ok;
}

}  // namespace TextFx
}  // namespace SkinUI
