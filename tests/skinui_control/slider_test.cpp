// Slider: the value under the mouse, the thumb position, dragging, the wheel and the thumb images,
// through real window messages where the manager's routing matters.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "slider.h"

using namespace SkinUI;

namespace {

// The track is 110 pixels wide and the default thumb is 10, so 100 pixels of travel map to 0..100.
// The value is the thumb-centre offset (x - 15) * 100 / 100. For example, x 65 gives 50 and x 16
// gives 1. Points before 15 or past 115 are clamped to the limits. Both values of the second
// argument give the same result for these points.
TEST(Slider, ValueFromPointAlongBothDirections) {
  CSliderUI slider;  // 0..100, thumb 10 x 10
  slider.SetPos(RECT{10, 0, 120, 20});  // 110 pixels wide
  struct Case {
    int x;
    int expected;
  } horizontal[] = {{15, 0}, {3, 0}, {115, 100}, {200, 100}, {65, 50}, {16, 1}, {114, 99}};
  for (const Case& c : horizontal) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(slider.ValueFromPoint(POINT{c.x, 10}, true), c.expected);
    EXPECT_EQ(slider.ValueFromPoint(POINT{c.x, 10}, false), c.expected);
  }

  // A vertical slider counts from the bottom: y 55 is 50 pixels above the lowest thumb centre
  // (105), which is half the range above -50, so 0.
  CSliderUI vertical;
  vertical.SetAttribute(L"hor", L"false");
  vertical.SetAttribute(L"min", L"-50");
  vertical.SetAttribute(L"max", L"50");
  vertical.SetPos(RECT{0, 0, 20, 110});
  EXPECT_EQ(vertical.ValueFromPoint(POINT{10, 0}, true), 50);     // top: maximum
  EXPECT_EQ(vertical.ValueFromPoint(POINT{10, 109}, true), -50);  // bottom: minimum
  EXPECT_EQ(vertical.ValueFromPoint(POINT{10, 55}, true), 0);
}

// The thumb's left edge is left + value * (width - thumb) / range, here 10 + 50 * 100 / 100 = 60.
// It is centred across the track: (20 - 10) / 2 = 5.
TEST(Slider, ThumbFollowsTheValue) {
  CSliderUI slider;
  slider.SetPos(RECT{10, 0, 120, 20});
  slider.SetValue(50);
  RECT thumb = slider.GetThumbRect();
  EXPECT_EQ(thumb.left, 60);
  EXPECT_EQ(thumb.right, 70);
  EXPECT_EQ(thumb.top, 5);
  EXPECT_EQ(thumb.bottom, 15);

  CSliderUI vertical;
  vertical.SetAttribute(L"hor", L"false");
  vertical.SetPos(RECT{0, 0, 20, 110});
  vertical.SetValue(100);
  thumb = vertical.GetThumbRect();
  EXPECT_EQ(thumb.top, 0);
  EXPECT_EQ(thumb.bottom, 10);
  vertical.SetValue(0);
  EXPECT_EQ(vertical.GetThumbRect().bottom, 110);
}

// Empty ranges and tracks no longer than the thumb: no division by zero, a thumb at the start.
TEST(Slider, DegenerateGeometryDividesByNothing) {
  struct Case {
    const char* what;
    bool horizontal;
    int min, max;
    RECT pos;
  } cases[] = {
      {"equal limits", true, 40, 40, {0, 0, 100, 20}},
      {"inverted limits", true, 50, 10, {0, 0, 100, 20}},
      {"track as long as the thumb", true, 0, 100, {0, 0, 10, 20}},
      {"zero width", true, 0, 100, {5, 0, 5, 20}},
      {"vertical, equal limits", false, 7, 7, {0, 0, 20, 100}},
      {"vertical, zero height", false, 0, 100, {0, 5, 20, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSliderUI slider;
    slider.SetAttribute(L"hor", c.horizontal ? L"true" : L"false");
    slider.SetAttribute(L"min", std::to_wstring(c.min));
    slider.SetAttribute(L"max", std::to_wstring(c.max));
    slider.SetPos(c.pos);
    const RECT thumb = slider.GetThumbRect();
    // The start of the track is the left edge when horizontal and the bottom edge when vertical,
    // where the minimum lies.
    if (c.horizontal) EXPECT_EQ(thumb.left, c.pos.left);
    else EXPECT_EQ(thumb.bottom, c.pos.bottom);
    // The point {x, x} sweeps both axes at once, so vertical cases also cross their track from
    // before its start to past its end.
    for (int x = c.pos.left - 2; x <= c.pos.right + 2; ++x) {
      const int value = slider.ValueFromPoint(POINT{x, x}, false);
      EXPECT_TRUE(value == c.min || value == c.max) << value;
    }
  }
}

// "-3x" yields -3 from its leading number. The slider also answers for the "Progress" interface
// with itself.
TEST(Slider, AttributesAndInterfaces) {
  CSliderUI slider;
  slider.SetAttribute(L"thumbsize", L"14,8");
  slider.SetAttribute(L"step", L"-3x");
  slider.SetAttribute(L"sendmove", L"true");
  EXPECT_EQ(slider.GetThumbSize().cx, 14);
  EXPECT_EQ(slider.GetThumbSize().cy, 8);
  EXPECT_EQ(slider.GetChangeStep(), -3);
  EXPECT_TRUE(slider.IsSendMove());
  EXPECT_EQ(slider.GetClass(), L"SliderUI");
  EXPECT_EQ(slider.GetInterface(L"Slider"), &slider);
  EXPECT_EQ(slider.GetInterface(L"Progress"), &slider);
}

// White background so the thumb-image test can tell an empty track pixel from a thumb pixel.
const wchar_t kSliderLayout[] =
    L"<Window size=\"130,40\"><VerticalLayout>"
    L"<Slider name=\"s\" height=\"20\" min=\"0\" max=\"100\" bkcolor=\"#FFFFFFFF\"/>"
    L"<Control/></VerticalLayout></Window>";

// Slider at (0,0)-(130,20): track 120 pixels, value = (x - 5) * 100 / 120.
TEST(SliderWindow, DragSendsMoveNotificationsAndOneChangeAtRelease) {
  // Press at 35 gives (35 - 5) * 100 / 120 = 25, and the button state gains the capture bit. Moves
  // to 65 and 95 give 50 and 75. The second is tracked even at y 30, outside the control. Release
  // at 125 gives 100. Each of the two moves sends "movevaluechanged", while "valuechanged" comes
  // once, counted after messages are pumped.
  advtest::Window window(130, 40, kSliderLayout);
  auto* slider = window.Find<CSliderUI>(L"s");
  ASSERT_NE(slider, nullptr);
  slider->SetAttribute(L"sendmove", L"true");

  window.Mouse(WM_LBUTTONDOWN, 35, 10, MK_LBUTTON);
  EXPECT_EQ(slider->GetValue(), 25);
  EXPECT_NE(slider->GetButtonState() & CSliderUI::kCaptured, 0u);
  window.Mouse(WM_MOUSEMOVE, 65, 10, MK_LBUTTON);
  EXPECT_EQ(slider->GetValue(), 50);
  window.Mouse(WM_MOUSEMOVE, 95, 30, MK_LBUTTON);  // below the control, still captured
  EXPECT_EQ(slider->GetValue(), 75);
  window.Mouse(WM_LBUTTONUP, 125, 10);
  uitest::PumpMessages(30);
  EXPECT_EQ(slider->GetValue(), 100);
  EXPECT_EQ(slider->GetButtonState() & CSliderUI::kCaptured, 0u);
  EXPECT_EQ(window.notifier.Count(L"movevaluechanged"), 2);
  EXPECT_EQ(window.notifier.Count(L"valuechanged"), 1);

  // Without "sendmove" a drag is silent until the release.
  slider->SetAttribute(L"sendmove", L"false");
  // Moving to 45 gives 40 * 100 / 120 = 33 with integer division. The release adds the second
  // "valuechanged", and the move count stays at 2.
  window.Mouse(WM_LBUTTONDOWN, 35, 10, MK_LBUTTON);
  window.Mouse(WM_MOUSEMOVE, 45, 10, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 45, 10);
  uitest::PumpMessages(30);
  EXPECT_EQ(window.notifier.Count(L"movevaluechanged"), 2);
  EXPECT_EQ(window.notifier.Count(L"valuechanged"), 2);
  EXPECT_EQ(slider->GetValue(), 33);
}

// A wheel notch moves by the step, 7, up or down. A step that would pass the maximum leaves the
// value where it is rather than clamping it to 100. Such a notch is still counted among the three
// "valuechanged" notifications.
TEST(SliderWindow, WheelStepsAndNotifiesEvenAtTheEnd) {
  advtest::Window window(130, 40, kSliderLayout);
  auto* slider = window.Find<CSliderUI>(L"s");
  ASSERT_NE(slider, nullptr);
  slider->SetAttribute(L"step", L"7");
  slider->SetValue(90);
  window.Wheel(60, 10, true);
  EXPECT_EQ(slider->GetValue(), 97);
  window.Wheel(60, 10, true);  // 104 is beyond the maximum: the value stays
  EXPECT_EQ(slider->GetValue(), 97);
  window.Wheel(60, 10, false);
  EXPECT_EQ(slider->GetValue(), 90);
  uitest::PumpMessages(30);
  EXPECT_EQ(window.notifier.Count(L"valuechanged"), 3);
}

// Press, drag, release and wheel on a disabled slider change neither the value nor the button
// state, and send nothing.
TEST(SliderWindow, DisabledSliderIgnoresTheMouse) {
  advtest::Window window(130, 40, kSliderLayout);
  auto* slider = window.Find<CSliderUI>(L"s");
  ASSERT_NE(slider, nullptr);
  slider->SetValue(10);
  slider->SetEnabled(false);
  window.Mouse(WM_LBUTTONDOWN, 100, 10, MK_LBUTTON);
  window.Mouse(WM_MOUSEMOVE, 110, 10, MK_LBUTTON);
  window.Mouse(WM_LBUTTONUP, 110, 10);
  window.Wheel(60, 10, true);
  uitest::PumpMessages(30);
  EXPECT_EQ(slider->GetValue(), 10);
  EXPECT_EQ(slider->GetButtonState(), 0u);
  EXPECT_EQ(window.notifier.Count(L"valuechanged"), 0);
}

// The thumb is drawn where the value puts it, in the image of its state.
TEST(SliderWindow, ThumbImagesFollowHotAndPushed) {
  // Each thumb state gets a solid colour, so one pixel read shows which image was drawn.
  const std::wstring normal = advtest::WriteSolidBmp(L"slider_thumb_normal.bmp", 10, 10, 0xFF0000);
  const std::wstring hot = advtest::WriteSolidBmp(L"slider_thumb_hot.bmp", 10, 10, 0x00FF00);
  const std::wstring pushed = advtest::WriteSolidBmp(L"slider_thumb_pushed.bmp", 10, 10, 0x0000FF);
  advtest::Window window(130, 40, kSliderLayout);
  auto* slider = window.Find<CSliderUI>(L"s");
  ASSERT_NE(slider, nullptr);
  slider->SetAttribute(L"thumbimage", normal);
  slider->SetAttribute(L"thumbhotimage", hot);
  slider->SetAttribute(L"thumbpushedimage", pushed);
  slider->SetValue(50);  // thumb at x 60..69, y 5..14

  // At value 50 the thumb's left is 50 * 120 / 100 = 60. Pixel 64 shows the normal image and pixel
  // 40 the white track.
  EXPECT_EQ(window.Pixel(64, 10), 0xFF0000u);
  EXPECT_EQ(window.Pixel(40, 10), 0xFFFFFFu);
  EXPECT_EQ(slider->GetThumbModifier().View(), L"dest='60,5,70,15'");

  window.Mouse(WM_MOUSEMOVE, 64, 10);
  EXPECT_EQ(window.Pixel(64, 10), 0x00FF00u);
  window.Mouse(WM_MOUSEMOVE, 20, 10);  // off the thumb: not hot
  EXPECT_EQ(window.Pixel(64, 10), 0xFF0000u);

  // The press moves the value to 25, so the thumb is drawn at 25 * 120 / 100 = 30, in the pushed
  // image. Its old place at 64 is now white track.
  window.Mouse(WM_LBUTTONDOWN, 35, 10, MK_LBUTTON);  // value 25: thumb at 30..39
  EXPECT_EQ(window.Pixel(34, 10), 0x0000FFu);
  EXPECT_EQ(window.Pixel(64, 10), 0xFFFFFFu);
  window.Mouse(WM_LBUTTONUP, 35, 10);
  EXPECT_EQ(window.Pixel(34, 10), 0xFF0000u);  // released: normal (hot only follows moves)
}

}  // namespace
