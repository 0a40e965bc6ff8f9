// Colour conversions between ARGB and HSL, and the HSL shift of colours and images.
#include <algorithm>
#include <cstring>

#include "renderkit.h"

namespace SkinUI {
namespace {

// Returns one colour channel of an HSL colour for hue offset t (in turns), after wrapping t into
// 0..1. The result ramps from p up to q, holds at q, then ramps back to p. For example, p 0, q 1,
// t 1/12 gives 6t = 0.5, so 0.5.
float HueChannel(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0f / 3.0f - t) * 6;
  return p;
}

// Clamps before the cast so that values outside 0..1 saturate instead of wrapping; fractions
// truncate.
DWORD ToByte(float value) {
  return static_cast<DWORD>(std::clamp(value * 255.0f, 0.0f, 255.0f));
}

bool IsNeutral(short h, short s, short l) { return h == 180 && s == 100 && l == 100; }

}  // namespace

// Alpha is ignored, and a grey gives hue and saturation 0. For 0xFFFF0000: max 1, min 0, lightness
// 0.5, saturation 1, hue 0.
void CRenderKit::RgbToHsl(DWORD argb, float* h, float* s, float* l) {
  const float r = ((argb >> 16) & 0xFF) / 255.0f;
  const float g = ((argb >> 8) & 0xFF) / 255.0f;
  const float b = (argb & 0xFF) / 255.0f;
  const float mx = std::max({r, g, b});
  const float mn = std::min({r, g, b});
  const float lightness = (mx + mn) / 2;
  float hue = 0, saturation = 0;
  if (mx != mn) {
    const float d = mx - mn;
    saturation = (2 * lightness <= 1) ? d / (mx + mn) : d / (2 - mx - mn);
    // The +6 keeps the red-sector hue non-negative when blue exceeds green.
    if (mx == r) hue = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g) hue = (b - r) / d + 2;
    else hue = (r - g) / d + 4;
    hue *= 60;
    if (hue >= 360) hue -= 360;
  }
  if (h) *h = hue;
  if (s) *s = saturation;
  if (l) *l = lightness;
}

// Keeps the alpha byte already in *argb and replaces only red, green and blue.
void CRenderKit::HslToRgb(DWORD* argb, float h, float s, float l) {
  if (argb == nullptr) return;
  const float q = (2 * l < 1) ? l * (1 + s) : l + s - l * s;
  const float p = 2 * l - q;
  const float hh = h / 360.0f;
  const DWORD r = ToByte(HueChannel(p, q, hh + 1.0f / 3.0f));
  const DWORD g = ToByte(HueChannel(p, q, hh));
  const DWORD b = ToByte(HueChannel(p, q, hh - 1.0f / 3.0f));
  *argb = (*argb & 0xFF000000) | (r << 16) | (g << 8) | b;
}

DWORD CRenderKit::AdjustColorHsl(DWORD argb, short h, short s, short l) {
  if (IsNeutral(h, s, l)) return argb;
  float hue, saturation, lightness;
  RgbToHsl(argb, &hue, &saturation, &lightness);
  // For example, h 240 adds 60 degrees and s 50 halves the saturation. Results are capped at 1,
  // but nothing caps them below 0.
  hue += h - 180;
  if (hue <= 0) hue += 360;
  if (hue >= 360) hue -= 360;
  saturation = std::min(saturation * s / 100.0f, 1.0f);
  lightness = std::min(lightness * l / 100.0f, 1.0f);
  DWORD result = argb;
  HslToRgb(&result, hue, saturation, lightness);
  return result;
}

void CRenderKit::AdjustImageHsl(bool use, ImageInfo* image, short h, short s, short l) {
  // Works only on images that keep an HSL source copy.
  if (image == nullptr || !image->useHsl || image->bits == nullptr || image->srcBits == nullptr)
    return;
  const size_t count = static_cast<size_t>(image->width) * image->height;
  if (use && !IsNeutral(h, s, l)) {
    auto* out = reinterpret_cast<DWORD*>(image->bits);
    const auto* kept = reinterpret_cast<const DWORD*>(image->srcBits);
    for (size_t i = 0; i < count; ++i) {
      const DWORD shifted = AdjustColorHsl(kept[i], h, s, l);
      // Takes the colour from the kept copy but the alpha byte from the current pixels.
      out[i] = (out[i] & 0xFF000000) | (shifted & 0x00FFFFFF);
    }
  } else {
    // Assumes 4 bytes per pixel and width x height pixels in both buffers.
    std::memcpy(image->bits, image->srcBits, count * 4);
  }
}

}  // namespace SkinUI
