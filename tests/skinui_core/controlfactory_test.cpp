/*
 * Tests the control factory, a table of rows that maps control class names to optional creator
 * functions. The shared Instance holds every class name in a fixed order, answers lookups while
 * ignoring ASCII case only, and creates only the core rows itself, leaving control libraries to
 * fill the other rows through SetCreator or SetCreators. Local factories built from short row
 * lists, together with CreateFake, check creation, refusal and folding without real controls.
 * CreateFake counts its calls in g_created, which a test must reset before relying on it.
 */
#include "controlfactory.h"

#include "uicontrol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SkinUI::CControlFactory;
using SkinUI::CControlUI;

namespace {

// Stand-in creators: controls are never dereferenced here, only told apart.
char g_slots[8];
// Counts every CreateFake call, so a test can tell that a failed lookup created nothing.
int g_created = 0;
// Returns slot g_created mod 8, so after a reset the first three calls give slots 0, 1 and 2,
// three distinct pointers.
CControlUI* CreateFake() { return reinterpret_cast<CControlUI*>(&g_slots[g_created++ % 8]); }

}  // namespace

TEST(ControlFactory, HoldsTheLayoutClassNamesInRegistrationOrder) {
  // clang-format off
  const std::vector<std::wstring> expected = {
      L"CControlUI", L"CContainerUI", L"CButtonUI", L"CComboUI", L"CComboBoxUI", L"CDateTimeUI",
      L"CEditUI", L"CActiveXUI", L"CFlashUI", L"CGifAnimUI", L"CWebpAnimUI", L"CGroupBoxUI",
      L"CIPAddressUI", L"CIPAddressExUI", L"CLabelUI", L"CListUI", L"CListHeaderUI",
      L"CListHeaderItemUI", L"CListLabelElementUI", L"CListTextElementUI",
      L"CListContainerElementUI", L"CMenuUI", L"CMenuElementUI", L"COptionUI", L"CCheckBoxUI",
      L"CProgressUI", L"CRichEditUI", L"CScrollBarUI", L"CSliderUI", L"CTextUI", L"CTreeNodeUI",
      L"CTreeViewUI", L"CWebBrowserUI", L"CAnimationTabLayoutUI", L"CChildLayoutUI",
      L"CHorizontalLayoutUI", L"CTabLayoutUI", L"CTileLayoutUI", L"CVerticalLayoutUI",
      L"CRollTextUI", L"CColorPaletteUI", L"CListExUI", L"CListContainerHeaderItemUI",
      L"CListTextExtElementUI", L"CHotKeyUI", L"CFadeButtonUI", L"CRingUI"};
  // clang-format on
  std::vector<std::wstring> names;
  // Rows keeps registration order, so comparing it with the list checks both the names and their
  // order.
  for (const CControlFactory::Row& row : CControlFactory::Rows()) names.push_back(row.className);
  EXPECT_EQ(names, expected);

  const CControlFactory& factory = CControlFactory::Instance();
  // Instance returns the same object on every call.
  EXPECT_EQ(&factory, &CControlFactory::Instance());
  for (const std::wstring& name : expected) {
    SCOPED_TRACE(testing::Message() << "class " << name);
    std::wstring lower = name;
    std::wstring upper = name;
    // These loops fold ASCII letters only, giving the all-lower and all-upper spellings of each
    // name.
    for (wchar_t& ch : lower) ch = (ch >= L'A' && ch <= L'Z') ? ch + 32 : ch;
    for (wchar_t& ch : upper) ch = (ch >= L'a' && ch <= L'z') ? ch - 32 : ch;
    EXPECT_TRUE(factory.HasRow(name));
    EXPECT_TRUE(factory.HasRow(lower));
    EXPECT_TRUE(factory.HasRow(upper));
  }
  EXPECT_FALSE(factory.HasRow(L"CFooUI"));
  EXPECT_FALSE(factory.HasRow(L""));
  EXPECT_FALSE(factory.HasRow(L"Button"));  // the class name, not the tag or interface name
}

TEST(ControlFactory, RowsWithoutACreatorAndUnknownNamesGiveNull) {
  const CControlFactory& factory = CControlFactory::Instance();
  // Rows whose control class is not part of the program yet answer null, never a stand-in.
  for (const CControlFactory::Row& row : CControlFactory::Rows()) {
    // Only rows without a creator are checked here.
    if (row.create != nullptr) continue;
    EXPECT_EQ(factory.CreateByClassName(row.className), nullptr) << row.className;
  }
  EXPECT_EQ(factory.CreateByClassName(L"CFooUI"), nullptr);
  EXPECT_EQ(factory.CreateByClassName(L""), nullptr);
}

TEST(ControlFactory, CreatesByNameIgnoringAsciiCaseOnly) {
  // A local factory with one row that has a creator and one that has none.
  const CControlFactory factory({{L"CButtonUI", &CreateFake}, {L"CLabelUI", nullptr}});
  g_created = 0;
  CControlUI* first = factory.CreateByClassName(L"CButtonUI");
  CControlUI* second = factory.CreateByClassName(L"cbuttonui");
  CControlUI* third = factory.CreateByClassName(L"CBUTTONUI");
  EXPECT_EQ(g_created, 3);  // every call creates a new control
  EXPECT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  // Only 'A'..'Z' fold: a name that differs by a non-ASCII letter is another name.
  EXPECT_EQ(factory.CreateByClassName(L"CBUTTONU\u0130"), nullptr);
  EXPECT_EQ(factory.CreateByClassName(L"CLabelUI"), nullptr);
  // A trailing space makes a different name; no trimming is done.
  EXPECT_EQ(factory.CreateByClassName(L"CButtonUI "), nullptr);
  // None of the failed lookups called the creator.
  EXPECT_EQ(g_created, 3);
}

TEST(ControlFactory, CoreRowsCreateAndLibrariesFillTheirRows) {
  CControlFactory& factory = CControlFactory::Instance();
  struct Case {
    const wchar_t* name;
    std::wstring_view expectedClass;
  };
  // The core rows create real controls, whose class name is given without the leading C.
  for (const Case tc : {Case{L"CControlUI", L"ControlUI"}, Case{L"ccontainerui", L"ContainerUI"}}) {
    CControlUI* control = factory.CreateByClassName(tc.name);
    ASSERT_NE(control, nullptr) << tc.name;
    EXPECT_EQ(control->GetClass(), tc.expectedClass);
    // The caller owns the created control and must delete it.
    delete control;
  }

  // A control library registers its own creators into existing rows only.
  CControlFactory local({{L"CButtonUI", nullptr}});
  // SetCreator refuses a name that has no row and adds none.
  EXPECT_FALSE(local.SetCreator(L"CFooUI", &CreateFake));
  EXPECT_EQ(local.CreateByClassName(L"CFooUI"), nullptr);
  // The name given to SetCreator is folded like any lookup, so it reaches the CButtonUI row.
  EXPECT_TRUE(local.SetCreator(L"cbuttonui", &CreateFake));
  EXPECT_NE(local.CreateByClassName(L"CButtonUI"), nullptr);
}

// A group registration learns of a class without a row (a misspelt name): the others are still
// set.
TEST(ControlFactory, SetCreatorsReportsARefusedRowAndSetsTheRest) {
  CControlFactory factory({{L"CButtonUI", nullptr}, {L"CLabelUI", nullptr}});
  // The result is false because one name has no row, but the rows that do exist still receive
  // their creators.
  EXPECT_FALSE(factory.SetCreators(
      {{L"CButtonUI", &CreateFake}, {L"CButonUI", &CreateFake}, {L"CLabelUI", &CreateFake}}));
  EXPECT_NE(factory.CreateByClassName(L"CButtonUI"), nullptr);
  EXPECT_NE(factory.CreateByClassName(L"CLabelUI"), nullptr);
  EXPECT_FALSE(factory.HasRow(L"CButonUI"));
  // True when every name in the group has a row.
  EXPECT_TRUE(factory.SetCreators({{L"clabelui", &CreateFake}}));
}
