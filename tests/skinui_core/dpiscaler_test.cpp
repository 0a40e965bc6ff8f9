/*
 * Checks the DPI scaler: snapping a raw DPI down to a supported step, turning a display-mode ratio
 * into a desktop DPI, integer scaling and unscaling of values, rects, sizes and points at each
 * step, the modes that choose which scale is active, and extreme inputs. Each test builds a
 * CDpiScaler, sets a DPI with SetScaleFromDpi and compares the results against hand-worked tables.
 */
#include "dpiscaler.h"

#include <gtest/gtest.h>

#include <cmath>

using SkinUI::CDpiScaler;
using SkinUI::SnapDpi;

namespace {

// Checks each edge on its own so a failure names the edge that is wrong.
void ExpectRect(const RECT& rc, LONG l, LONG t, LONG r, LONG b) {
  EXPECT_EQ(rc.left, l);
  EXPECT_EQ(rc.top, t);
  EXPECT_EQ(rc.right, r);
  EXPECT_EQ(rc.bottom, b);
}

}  // namespace

// Inputs of 96 and up drop to the largest of 96, 120, 144, 168 or 192 that does not exceed them,
// e.g. 150 -> 144 and 300 -> 192; inputs below 96, including 0 and negatives, come back unchanged.
TEST(DpiScaler, SnapDpiStepsDown) {
  const struct {
    int dpi;
    int snapped;
  } cases[] = {{95, 95},   {0, 0},     {-10, -10}, {96, 96},   {119, 96},  {120, 120}, {143, 120},
               {144, 144}, {150, 144}, {167, 144}, {168, 168}, {191, 168}, {192, 192}, {300, 192}};
  // SCOPED_TRACE tags a failure with its input, since every case shares one EXPECT.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_EQ(SnapDpi(c.dpi), c.snapped);
  }
}

// A ratio of 1 or less, including negatives, gives 0; above 1 it steps down at 1.5, 1.75 and 2.0,
// so 1.0001 and 1.4999 both give 120 and 3.0 gives 192.
TEST(DpiScaler, DisplayModeRatioGivesTheDesktopDpi) {
  const struct {
    double ratio;
    int dpi;
  } cases[] = {{0.5, 0},      {1.0, 0},    {1.0001, 120}, {1.25, 120}, {1.4999, 120}, {1.5, 144},
               {1.7499, 144}, {1.75, 168}, {1.9999, 168}, {2.0, 192},  {3.0, 192},    {-1.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(SkinUI::DpiFromDisplayModeRatio(c.ratio), c.dpi);
  }
  // NaN fails every comparison, so it is checked on its own to show that it also ends at 0.
  EXPECT_EQ(SkinUI::DpiFromDisplayModeRatio(std::nan("")), 0);
}

TEST(DpiScaler, ArithmeticAtTheFourSteps) {
  // Scale and Unscale round halves away from zero (MulDiv).
  struct Case {
    int dpi;
    // The percentage is dpi * 100 / 96, e.g. 144 -> 150.
    int scale;
    int scaled[6];    // Scale of 1, 2, 3, 10, -1, -3
    int unscaled[4];  // Unscale of 1, 3, 5, 15
  };
  const Case cases[] = {
      {96, 100, {1, 2, 3, 10, -1, -3}, {1, 3, 5, 15}},
      {120, 125, {1, 3, 4, 13, -1, -4}, {1, 2, 4, 12}},  // 2.5 -> 3, 3.75 -> 4, 12.5 -> 13
      {144, 150, {2, 3, 5, 15, -2, -5}, {1, 2, 3, 10}},  // 1.5 -> 2, 4.5 -> 5, -1.5 -> -2
      {192, 200, {2, 4, 6, 20, -2, -6}, {1, 2, 3, 8}},   // 0.5 -> 1, 1.5 -> 2, 7.5 -> 8
  };
  const int inputs[6] = {1, 2, 3, 10, -1, -3};
  const int unscaleInputs[4] = {1, 3, 5, 15};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    CDpiScaler scaler;
    scaler.SetScaleFromDpi(c.dpi);
    EXPECT_EQ(scaler.GetScale(), c.scale);
    EXPECT_EQ(scaler.GetDpi(), c.dpi);
    // At 150 %: Scale(3) = 4.5, which rounds to 5, and Scale(-1) = -1.5, which rounds to -2.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(scaler.Scale(inputs[i]), c.scaled[i]) << inputs[i];
    for (int i = 0; i < 4; ++i) {
      // Unscale divides by the percentage: at 150 %, 5 * 100 / 150 = 3.33 -> 3 and 15 -> 10.
      EXPECT_EQ(scaler.Unscale(unscaleInputs[i]), c.unscaled[i]) << unscaleInputs[i];
    }
  }
}

TEST(DpiScaler, RectsScaleOriginAndSize) {
  CDpiScaler scaler;
  scaler.SetScaleFromDpi(144);
  // S(1) = 2 and S(4 - 1) = S(3) = 5: the far side is the scaled origin plus the scaled size.
  ExpectRect(scaler.ScaleRect(1, 1, 4, 4), 2, 2, 7, 7);
  RECT rc{1, 1, 4, 4};
  scaler.ScaleRectInPlace(rc);
  ExpectRect(rc, 2, 2, 7, 7);
  scaler.UnscaleRectInPlace(rc);  // U(2) = 1, U(5) = 3
  ExpectRect(rc, 1, 1, 4, 4);
  // The size 15 unscales to 10, so the far side is 0 + 10.
  ExpectRect(scaler.UnscaleRect(0, 0, 15, 15), 0, 0, 10, 10);

  // Each component scales on its own with the same rounding: 10 -> 15 and -3 -> -4.5 -> -5.
  const SIZE sz = scaler.ScaleSize(10, -3);
  EXPECT_EQ(sz.cx, 15);
  EXPECT_EQ(sz.cy, -5);
  SIZE size{2, 3};
  scaler.ScaleSizeInPlace(size);
  EXPECT_EQ(size.cx, 3);
  EXPECT_EQ(size.cy, 5);
  POINT pt{-2, 7};
  // A POINT goes through the same call, with x and y treated as a width and a height: -2 -> -3.
  scaler.ScaleSizeInPlace(pt);
  EXPECT_EQ(pt.x, -3);
  EXPECT_EQ(pt.y, 11);  // 10.5 -> 11

  scaler.SetScaleFromDpi(120);
  // Right is 13 + S(100) = 13 + 125 = 138 and bottom is 25 + 63 = 88.
  ExpectRect(scaler.ScaleRect(10, 20, 110, 70), 13, 25, 138, 88);  // 12.5 -> 13, 62.5 -> 63
}

TEST(DpiScaler, ModesChooseTheActiveScale) {
  CDpiScaler scaler;
  EXPECT_EQ(scaler.GetScale(), 100);
  EXPECT_EQ(scaler.GetDpi(), 96);
  EXPECT_EQ(scaler.GetMode(), CDpiScaler::kModeCurrent);
  scaler.SetScaleFromDpi(192);
  EXPECT_EQ(scaler.GetScale(), 200);

  // Mode 1: the scale at construction, which a later DPI does not change (it was not 0).
  scaler.SetMode(CDpiScaler::kModeInitial);
  // The scale from construction, 100, comes back even though 192 is now set.
  EXPECT_EQ(scaler.GetScale(), 100);
  EXPECT_EQ(scaler.Scale(10), 10);

  // Mode 0: no scaling at all.
  scaler.SetMode(CDpiScaler::kModeNone);
  EXPECT_EQ(scaler.GetScale(), 100);
  EXPECT_EQ(scaler.GetDpi(), 96);
  EXPECT_EQ(scaler.Scale(7), 7);
  EXPECT_EQ(scaler.Unscale(7), 7);
  ExpectRect(scaler.ScaleRect(1, 1, 4, 4), 1, 1, 4, 4);
  ExpectRect(scaler.UnscaleRect(1, 1, 4, 4), 1, 1, 4, 4);
  const SIZE sz = scaler.ScaleSize(3, 5);
  EXPECT_EQ(sz.cx, 3);
  EXPECT_EQ(sz.cy, 5);

  // Any other mode value uses the current scale.
  scaler.SetMode(7);
  // The 192 DPI set earlier still holds: a mode only chooses which scale is reported and does not
  // reset the stored one.
  EXPECT_EQ(scaler.GetScale(), 200);
}

TEST(DpiScaler, AbsurdValuesStayDefined) {
  CDpiScaler scaler;
  scaler.SetScaleFromDpi(192);
  // MulDiv answers -1 when the result does not fit in 32 bits.
  EXPECT_EQ(scaler.Scale(2000000000), -1);
  // Sides far apart: the width wraps instead of overflowing.
  const RECT rc = scaler.ScaleRect(-2147483647 - 1, 0, 2147483647, 0);
  // Only top and bottom are checked, because the horizontal sides come from wrapped arithmetic.
  EXPECT_EQ(rc.top, 0);
  EXPECT_EQ(rc.bottom, 0);
}
