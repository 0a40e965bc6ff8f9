// The program's one registration makes every advanced control by its factory row and by its
// layout tag.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "controlfactory.h"
#include "dialogbuilder.h"

using namespace SkinUI;

namespace {

// Creates each advanced control by its factory row name. It checks the class string, the control's
// own interface name and the base "Control" interface. CIPAddressExUI is listed with the plain
// "IPAddress" interface.
TEST(AdvancedControls, EveryRowMakesItsClass) {
  // The result is not asserted here; a missing row shows up as a null control below.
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
    // Adds the row name to every failure reported in this iteration.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.row)));
    // The unique_ptr owns the created control and deletes it at the end of each iteration.
    std::unique_ptr<CControlUI> control(CControlFactory::Instance().CreateByClassName(c.row));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.className);
    EXPECT_NE(control->GetInterface(c.interfaceName), nullptr);
    EXPECT_NE(control->GetInterface(L"Control"), nullptr);
  }
}

// The program's one registration fills every row of the factory, and a layout naming any of the
// classes builds a control that answers its class string.
TEST(ControlRegistration, EveryFactoryRowBuildsFromItsLayoutTag) {
  ASSERT_TRUE(RegisterAllControls());
  // Rows are listed in the factory's own order. Some class strings don't follow the row name:
  // CFlashUI answers "Flash", CRichEditUI "RichEdit" and CListExUI "XListUI".
  struct Case {
    const wchar_t* row;
    const wchar_t* className;
  } cases[] = {
      {L"CControlUI", L"ControlUI"},
      {L"CContainerUI", L"ContainerUI"},
      {L"CButtonUI", L"ButtonUI"},
      {L"CComboUI", L"ComboUI"},
      {L"CComboBoxUI", L"ComboBoxUI"},
      {L"CDateTimeUI", L"DateTimeUI"},
      {L"CEditUI", L"EditUI"},
      {L"CActiveXUI", L"ActiveXUI"},
      {L"CFlashUI", L"Flash"},
      {L"CGifAnimUI", L"GifAnimUI"},
      {L"CWebpAnimUI", L"WebpAnimUI"},
      {L"CGroupBoxUI", L"GroupBoxUI"},
      {L"CIPAddressUI", L"IPAddressUI"},
      {L"CIPAddressExUI", L"IPAddressExUI"},
      {L"CLabelUI", L"LabelUI"},
      {L"CListUI", L"ListUI"},
      {L"CListHeaderUI", L"ListHeaderUI"},
      {L"CListHeaderItemUI", L"ListHeaderItemUI"},
      {L"CListLabelElementUI", L"ListLabelElementUI"},
      {L"CListTextElementUI", L"ListTextElementUI"},
      {L"CListContainerElementUI", L"ListContainerElementUI"},
      {L"CMenuUI", L"MenuUI"},
      {L"CMenuElementUI", L"MenuElementUI"},
      {L"COptionUI", L"OptionUI"},
      {L"CCheckBoxUI", L"CheckBoxUI"},
      {L"CProgressUI", L"ProgressUI"},
      {L"CRichEditUI", L"RichEdit"},
      {L"CScrollBarUI", L"ScrollBarUI"},
      {L"CSliderUI", L"SliderUI"},
      {L"CTextUI", L"TextUI"},
      {L"CTreeNodeUI", L"TreeNodeUI"},
      {L"CTreeViewUI", L"TreeViewUI"},
      {L"CWebBrowserUI", L"WebBrowserUI"},
      {L"CAnimationTabLayoutUI", L"AnimationTabLayoutUI"},
      {L"CChildLayoutUI", L"ChildLayoutUI"},
      {L"CHorizontalLayoutUI", L"HorizontalLayoutUI"},
      {L"CTabLayoutUI", L"TabLayoutUI"},
      {L"CTileLayoutUI", L"TileLayoutUI"},
      {L"CVerticalLayoutUI", L"VerticalLayoutUI"},
      {L"CRollTextUI", L"RollTextUI"},
      {L"CColorPaletteUI", L"ColorPaletteUI"},
      {L"CListExUI", L"XListUI"},
      {L"CListContainerHeaderItemUI", L"ListContainerHeaderItem"},
      {L"CListTextExtElementUI", L"ListTextExElementUI"},
      {L"CHotKeyUI", L"HotKeyUI"},
      {L"CFadeButtonUI", L"FadeButtonUI"},
      {L"CRingUI", L"RingUI"},
  };
  // The table is the factory: every row, in order, and nothing else.
  std::vector<std::wstring> rows;
  // Rows are collected in the order Rows() yields them, so comparing the two vectors checks order
  // as well as membership.
  for (const CControlFactory::Row& row : CControlFactory::Rows()) rows.push_back(row.className);
  std::vector<std::wstring> tabled;
  for (const Case& c : cases) tabled.push_back(c.row);
  // Fails when a factory row has no table entry, when the table names a row the factory lacks, or
  // when the two orders differ.
  EXPECT_EQ(tabled, rows);
  // Stops the test unless the factory holds exactly 47 rows, which is the size of the table above.
  ASSERT_EQ(rows.size(), 47u);

  for (const Case& c : cases) {
    const std::wstring row(c.row);
    SCOPED_TRACE(testing::PrintToString(row));
    // The layout's tag is the class name without its "C" and "UI".
    const std::wstring tag = row.substr(1, row.size() - 3);
    CDialogBuilder builder;
    // Each layout wraps a single tag in a Window element. The name attribute lets GetName confirm
    // that attributes were applied to the built control.
    std::unique_ptr<CControlUI> control(
        builder.BuildLayout(L"<Window><" + tag + L" name=\"c\"/></Window>", {}, nullptr, nullptr));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.className);
    // A control built from a tag that was not recognised would fail the null check above.
    EXPECT_EQ(control->GetName(), L"c");
  }
}

}  // namespace
