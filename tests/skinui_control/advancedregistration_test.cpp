// The program's one registration makes every advanced control by its factory row and by its
// layout tag.
#include <gtest/gtest.h>

#include <memory>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "controlfactory.h"

using namespace SkinUI;

namespace {

TEST(AdvancedControls, EveryRowMakesItsClass) {
  RegisterAllControls();
  struct Case {
    const wchar_t* row;
    const wchar_t* className;
    const wchar_t* interfaceName;
  } cases[] = {
      {L"CSliderUI", L"SliderUI", L"Slider"},
      {L"CGroupBoxUI", L"GroupBoxUI", L"GroupBox"},
      {L"CRollTextUI", L"RollTextUI", L"RollText"},
      {L"CRingUI", L"RingUI", L"Ring"},
      {L"CFadeButtonUI", L"FadeButtonUI", L"FadeButton"},
      {L"CGifAnimUI", L"GifAnimUI", L"GifAnim"},
      {L"CWebpAnimUI", L"WebpAnimUI", L"WebpAnim"},
      {L"CColorPaletteUI", L"ColorPaletteUI", L"ColorPalette"},
      {L"CHotKeyUI", L"HotKeyUI", L"HotKey"},
      {L"CDateTimeUI", L"DateTimeUI", L"DateTime"},
      {L"CIPAddressUI", L"IPAddressUI", L"IPAddress"},
      {L"CIPAddressExUI", L"IPAddressExUI", L"IPAddress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.row)));
    std::unique_ptr<CControlUI> control(CControlFactory::Instance().CreateByClassName(c.row));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.className);
    EXPECT_NE(control->GetInterface(c.interfaceName), nullptr);
    EXPECT_NE(control->GetInterface(L"Control"), nullptr);
  }
}

}  // namespace
