// The input controls built from layout XML through the program's one registration: every
// attribute of the option, the check box and the edit is taken by the control itself (none is
// left over as a custom attribute), no element is dropped, and the class and interface names are
// the ones the framework core asks for.
#include <gtest/gtest.h>

#include <string>

#include "allcontrols.h"
#include "controlfactory.h"
#include "controlhooks.h"
#include "edit.h"
#include "layouttestutil.h"
#include "option.h"
#include "paintmanager.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Every option attribute the test sets, each preceded by a space so the string can be appended
// straight after the element's name attribute. The option and the check box share it, which puts
// both in group "g". The tooltip's `&lt;n&gt;` is XML-escaped and is checked below as a line
// break.
constexpr wchar_t kOptionAttributes[] =
    L" group=\"g\" selected=\"true\" selectedimage=\"s.png\" selectedhotimage=\"sh.png\""
    L" selectedpushedimage=\"sp.png\" selecteddisabledimage=\"sd.png\" selectedforeimage=\"sf.png\""
    L" selectedstateimage=\"strip.png\" selectedstatecount=\"4\" selectedbkcolor=\"#FF112233\""
    L" selectedtextcolor=\"#FF445566\" selectedfont=\"2\" selectedtooltip=\"a&lt;n&gt;b\""
    L" SelNormalImageSwitchRes=\"n1;n2\" SelHotImageSwitchRes=\"h1;h2\""
    L" SelPushedImageSwitchRes=\"p1;p2\" SelForeImageSwitchRes=\"f1;f2\""
    L" SelTextColorSwitchRes=\"t1;t2\" SelBkColorSwitchRes=\"b1;b2\"";

// Every edit attribute the test sets. Some values are deliberately odd: "12abc" for maxchar is
// expected to give 12. The "...SwitchRes" pairs are listed only so the test can check that the
// edit takes them and leaves none over.
constexpr wchar_t kEditAttributes[] =
    L" readonly=\"true\" numberonly=\"true\" autoselall=\"true\" password=\"true\""
    L" passwordchar=\"#\" maxchar=\"12abc\" normalimage=\"n.png\" hotimage=\"h.png\""
    L" focusedimage=\"f.png\" disabledimage=\"d.png\" tipvalue=\"tip\" tipvaluecolor=\"#FF010203\""
    L" nativetextcolor=\"#FF040506\" nativebkcolor=\"#FF070809\" adaptivehsize=\"true\""
    L" adaptivevsize=\"false\" FileNameInputLimit=\"true\" wantreturn=\"false\""
    L" EditWndUseCtrlBk=\"true\" DesktopEdit=\"false\" ActiveHideTipValue=\"false\""
    L" TabActive=\"false\" NormalImageSwitchRes=\"a;b\" HotImageSwitchRes=\"a;b\""
    L" FocusImageSwitchRes=\"a;b\" HotTextColorSwitchRes=\"a;b\" NativeBkColorSwitchRes=\"a;b\""
    L" NativeTextColorSwitchRes=\"a;b\" TipTextColorSwitchRes=\"a;b\"";

// Builds one layout holding an option, a check box and an edit, then checks each control's class,
// interfaces, leftover attributes and parsed values.
TEST(InputLayout, EveryAttributeIsTakenAndNoElementIsDropped) {
  // Must run before the layout is built so the builder can create the Option, CheckBox and Edit
  // elements.
  RegisterAllControls();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 200, false);
  const std::wstring xml = std::wstring(L"<Window size=\"300,200\"><VerticalLayout>") +
                           L"<Option name=\"o\"" + kOptionAttributes + L"/>" +
                           L"<CheckBox name=\"c\" EnableAutoCheck=\"true\"" + kOptionAttributes +
                           L"/>" + L"<Edit name=\"e\"" + kEditAttributes + L"/>" +
                           L"</VerticalLayout></Window>";
  CControlUI* root = layouttest::BuildAndAttach(manager, xml);
  ASSERT_NE(root, nullptr);
  // The root is the vertical layout. Three children means none of the three elements was dropped
  // while building.
  auto* layout = static_cast<CContainerUI*>(root->GetInterface(L"Container"));
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->GetChildCount(), 3);

  // One row per control: its name in the layout, the class name it reports and the interface it
  // must answer with itself.
  struct Case {
    const wchar_t* name;
    const wchar_t* className;
    const wchar_t* interfaceName;
  } cases[] = {{L"o", L"OptionUI", L"Option"},
               {L"c", L"CheckBoxUI", L"CheckBox"},
               {L"e", L"EditUI", L"Edit"}};
  for (const Case& c : cases) {
    // Widens the trace text char by char, which is enough for these ASCII names.
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)));
    CControlUI* control = manager.FindControl(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->GetClass(), c.className);
    EXPECT_EQ(control->GetInterface(c.interfaceName), control);
    // All three controls also answer the Label interface with themselves.
    EXPECT_EQ(control->GetInterface(L"Label"), control);
    std::wstring leftOver;
    // Any attribute the control did not consume would remain as a custom attribute. Joining the
    // keys gives an empty string when everything was taken.
    for (const auto& [key, value] : control->GetCustomAttributes()) leftOver += key.Str() + L" ";
    // The check box reads its own flag and then, as every name, hands it on to the option.
    EXPECT_TRUE(leftOver.empty() || leftOver == L"EnableAutoCheck ")
        << std::string(leftOver.begin(), leftOver.end());
  }

  auto* option = static_cast<COptionUI*>(manager.FindControl(L"o"));
  auto* check = static_cast<CCheckBoxUI*>(manager.FindControl(L"c"));
  // The check box is an option as well, which is how its selected* attributes and group are
  // handled.
  EXPECT_EQ(check->GetInterface(L"Option"), check);
  EXPECT_TRUE(check->IsAutoCheck());
  EXPECT_EQ(option->GetGroup(), L"g");
  EXPECT_EQ(option->GetSelectedBkColor(), 0xFF112233u);
  EXPECT_EQ(option->GetSelectedTextColor(), 0xFF445566u);
  EXPECT_EQ(option->GetSelectedFont(), 2);
  EXPECT_EQ(option->GetSelectedStateImage(), L"strip.png");
  // "selected" from the layout sets the state without group exclusivity.
  EXPECT_TRUE(option->IsSelected());
  EXPECT_TRUE(check->IsSelected());
  // The option and the check box both joined group "g", so the group holds 2 members.
  ASSERT_NE(manager.GetOptionGroup(L"g"), nullptr);
  EXPECT_EQ(manager.GetOptionGroup(L"g")->GetSize(), 2);
  option->Selected(true, false);
  // Once selected, the option's tooltip is expected to come from selectedtooltip, with the `<n>`
  // written in the XML turned into a CR LF pair.
  EXPECT_EQ(option->GetToolTip().Str(), L"a\r\nb");

  auto* edit = static_cast<CEditUI*>(manager.FindControl(L"e"));
  EXPECT_TRUE(edit->IsReadOnly());
  EXPECT_TRUE(edit->IsPassword());
  EXPECT_EQ(edit->GetPasswordChar(), L'#');
  // Only the leading digits of "12abc" count, giving 12.
  EXPECT_EQ(edit->GetMaxChar(), 12);
  // numberonly turns into ES_NUMBER, and that is the only extra native style expected even though
  // readonly and password are also set.
  EXPECT_EQ(edit->GetExtraNativeStyle(), static_cast<DWORD>(ES_NUMBER));
  EXPECT_EQ(edit->GetTipValue(), L"tip");
  EXPECT_EQ(edit->GetTipValueColor(), 0xFF010203u);
  EXPECT_EQ(edit->GetNativeTextColor(), 0xFF040506u);
  EXPECT_EQ(edit->GetNativeBkColor(), 0xFF070809u);
  EXPECT_TRUE(edit->IsFileNameInputLimit());
  EXPECT_FALSE(edit->IsWantReturn());
  // "TabActive" false: a set-cursor control that is no tab stop.
  EXPECT_EQ(edit->GetControlFlags(), static_cast<UINT>(kControlFlagSetCursor));
}

// A second path through the same registration: the factory knows each control by its C-prefixed
// class name, and the framework core's edit hook is filled in.
TEST(InputLayout, FactoryRowsAndTheCoreHookAreFilledByTheOneRegistration) {
  RegisterAllControls();
  const CControlFactory& factory = CControlFactory::Instance();
  for (const wchar_t* name : {L"COptionUI", L"CCheckBoxUI", L"CEditUI"}) {
    SCOPED_TRACE(testing::Message() << std::string(name, name + wcslen(name)));
    CControlUI* control = factory.CreateByClassName(name);
    ASSERT_NE(control, nullptr);
    // The control is created alone, outside any layout or manager, so the test deletes it itself.
    delete control;
  }
  EXPECT_NE(GetControlLibraryHooks().editKillFocusWindow, nullptr);
}

}  // namespace
