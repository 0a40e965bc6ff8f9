// The base control without a window: geometry, attribute vocabulary, event routing, notifications
// and the paint steps' order of decisions.
#include <gtest/gtest.h>

#include <string>

#include "paintmanager.h"
#include "resourcemanager.h"
#include "uicontainer.h"
#include "uicontrol.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// True only when all four edges match exactly.
bool RectIs(const RECT& rc, LONG l, LONG t, LONG r, LONG b) {
  return rc.left == l && rc.top == t && rc.right == r && rc.bottom == b;
}

}  // namespace

TEST(BaseControl, SetPosNormalisesAndCentresInParent) {
  CControlUI control;
  // A right edge left of the left edge and a bottom above the top collapse onto left and top,
  // giving an empty rectangle at 50,60.
  control.SetPos(RECT{50, 60, 40, 20});
  EXPECT_TRUE(RectIs(control.GetPos(), 50, 60, 50, 60));

  // Centring needs a manager and a parent.
  CPaintManagerUI manager;
  auto* parent = new CContainerUI;
  auto* child = new CControlUI;
  child->SetAttribute(L"horzpaddingcenter", L"true");
  child->SetAttribute(L"vertpaddingcenter", L"1");  // only the exact word "true" counts
  parent->AddChild(child);
  manager.AttachRootControl(parent);
  parent->SetPos(RECT{0, 0, 200, 100});
  child->SetPos(RECT{0, 0, 50, 20});
  // Trace: (200 - 50) / 2 = 75, so the child spans 75 to 125; vertical centring was not switched
  // on, so top stays 0.
  EXPECT_TRUE(RectIs(child->GetPos(), 75, 0, 125, 20));
}

TEST(BaseControl, TextAndTooltipLineBreaks) {
  CControlUI control;
  // The escape {\n} becomes CR LF in the stored text.
  control.SetText(L"a{\\n}b");
  EXPECT_EQ(control.GetText().Str(), L"a\r\nb");
  // Tooltips use <n> as their line-break escape.
  control.SetToolTip(L"x<n>y");
  EXPECT_EQ(control.GetToolTip().Str(), L"x\r\ny");

  // Language texts: the stored text is an id.
  ASSERT_TRUE(CResourceManager::GetInstance().LoadLanguageXml(
      L"<Language><Text id=\"Install\" value=\"Installieren\"/></Language>"));
  control.SetText(L"Install");
  // With resourcetext on, GetText looks the stored id up in the language table loaded above; that
  // table lives in a singleton, so it stays loaded after this test.
  control.SetAttribute(L"resourcetext", L"true");
  EXPECT_EQ(control.GetText().Str(), L"Installieren");
}

TEST(BaseControl, LayoutSettersIgnoreNegativeAndScaleWithManager) {
  CControlUI control;
  control.SetFixedWidth(40);
  // A negative width is ignored and 40 is kept.
  control.SetFixedWidth(-1);
  EXPECT_EQ(control.GetFixedWidth(), 40);
  control.SetAttribute(L"padding", L"2,4,6,8");
  EXPECT_TRUE(RectIs(control.GetPadding(), 2, 4, 6, 8));

  CPaintManagerUI manager;
  manager.GetDpiScaler()->SetScaleFromDpi(144);
  // 144 DPI scales by 1.5: width 40 becomes 60 and padding 2,4,6,8 becomes 3,6,9,12.
  control.SetManager(&manager, nullptr, false);
  EXPECT_EQ(control.GetFixedWidth(), 60);
  EXPECT_TRUE(RectIs(control.GetPadding(), 3, 6, 9, 12));
  control.SetAttribute(L"DPIPadding", L"false");
  EXPECT_TRUE(RectIs(control.GetPadding(), 2, 4, 6, 8));
  // The manager is declared after the control and so is destroyed first; detaching keeps the
  // control from holding a pointer to a destroyed manager.
  control.SetManager(nullptr, nullptr, false);
}

TEST(BaseControl, AttributeTable) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    void (*check)(CControlUI& c);
  };
  const Case cases[] = {
      {L"pos", L"10,20,110,70",
       [](CControlUI& c) {
         EXPECT_EQ(c.GetFixedXY().cx, 10);
         EXPECT_EQ(c.GetFixedXY().cy, 20);
         EXPECT_EQ(c.GetFixedWidth(), 100);
         EXPECT_EQ(c.GetFixedHeight(), 50);
       }},
      {L"pos", L"-1,20,30,40",
       [](CControlUI& c) {
         EXPECT_EQ(c.GetFixedXY().cx, 30);
         EXPECT_EQ(c.GetFixedXY().cy, 20);
         EXPECT_EQ(c.GetFixedWidth(), 31);
         EXPECT_EQ(c.GetFixedHeight(), 20);
       }},
      {L"float", L"true", [](CControlUI& c) { EXPECT_TRUE(c.IsFloat()); }},
      {L"float", L"0,0,0.5,0",
       [](CControlUI& c) {
         EXPECT_TRUE(c.IsFloat());
         EXPECT_DOUBLE_EQ(c.GetFloatPercent().right, 0.5);
         EXPECT_DOUBLE_EQ(c.GetFloatPercent().left, 0.0);
       }},
      {L"floatalign", L"right,vcenter", [](CControlUI& c) { EXPECT_EQ(c.GetFloatAlign(), 6u); }},
      {L"floatalign", L"center nullptr", [](CControlUI& c) { EXPECT_EQ(c.GetFloatAlign(), 0u); }},
      {L"bordersize", L"2",
       [](CControlUI& c) {
         EXPECT_EQ(c.GetBorderSize(), 2);
         EXPECT_TRUE(RectIs(c.GetSideBorderSizes(), 0, 0, 0, 0));
       }},
      {L"bordersize", L"1,0,1,0",
       [](CControlUI& c) {
         EXPECT_EQ(c.GetBorderSize(), 0);
         EXPECT_TRUE(RectIs(c.GetSideBorderSizes(), 1, 0, 1, 0));
       }},
      {L"bkcolor", L"#FF1D2129", [](CControlUI& c) { EXPECT_EQ(c.GetBkColor(), 0xFF1D2129u); }},
      {L"horzpaddingcenter", L"1", [](CControlUI& c) { EXPECT_FALSE(c.IsHorzPaddingCenter()); }},
      {L"cursor", L"hand", [](CControlUI& c) { EXPECT_EQ(c.GetCursor(), 32649); }},
      {L"cursor", L"pointer", [](CControlUI& c) { EXPECT_EQ(c.GetCursor(), 0); }},
      {L"Tag", L"-12x", [](CControlUI& c) { EXPECT_EQ(c.GetTag(), -12); }},
      {L"shortcut", L"alpha", [](CControlUI& c) { EXPECT_EQ(c.GetShortcut(), L'a'); }},
      {L"visible", L"no", [](CControlUI& c) { EXPECT_FALSE(c.IsVisible()); }},
      {L"mouse", L"false", [](CControlUI& c) { EXPECT_FALSE(c.IsMouseEnabled()); }},
      {L"TabSuppot", L"true", [](CControlUI& c) { EXPECT_TRUE(c.IsTabSupport()); }},
      {L"tabsuppot", L"true",
       [](CControlUI& c) {
         EXPECT_FALSE(c.IsTabSupport());
         EXPECT_EQ(c.GetCustomAttribute(L"tabsuppot").Str(), L"true");
       }},
      {L"unknownattr", L"42",
       [](CControlUI& c) { EXPECT_EQ(c.GetCustomAttribute(L"unknownattr").Str(), L"42"); }},
  };
  // Each case uses a fresh control, so no attribute carries over from an earlier case.
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::wstring(tc.name) + L"=" + tc.value);
    CControlUI control;
    control.SetAttribute(tc.name, tc.value);
    tc.check(control);
  }
}

TEST(BaseControl, AttributeListsStylesAndSwitchLists) {
  CControlUI control;
  // Applied in name order: "width" is written first but "pos" sorts before it.
  control.ApplyAttributeList(L"width=\"77\" pos=\"0,0,10,10\" text=&quot;hi there&quot;");
  // "width" is applied after "pos", so 77 replaces the 10 that pos set; the height of 10 comes
  // from pos.
  EXPECT_EQ(control.GetFixedWidth(), 77);
  EXPECT_EQ(control.GetFixedHeight(), 10);
  EXPECT_EQ(control.GetText().Str(), L"hi there");

  CPaintManagerUI manager;
  // A style is a named attribute list that the manager stores.
  manager.AddStyle(L"red", L"bkcolor=\"#FFFF0000\" name=\"styled\"");
  CControlUI styled;
  styled.SetManager(&manager, nullptr, false);
  styled.SetAttribute(L"text", L"red");  // the value names a style: the name "text" is unused
  EXPECT_EQ(styled.GetBkColor(), 0xFFFF0000u);
  EXPECT_EQ(styled.GetName().Str(), L"styled");
  // Applying the style replaced the text assignment, so the text stays empty.
  EXPECT_TRUE(styled.GetText().IsEmpty());
  styled.SetManager(nullptr, nullptr, false);

  std::vector<CUIString> list;
  // "a;b;" yields two entries.
  CControlUI::ParseSwitchResList(L"a;b;", list);
  EXPECT_EQ(list.size(), 2u);
  // The list is cleared before parsing, and "b" is dropped because no ';' closes it.
  CControlUI::ParseSwitchResList(L"a;b", list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Str(), L"a");
  // A leading ';' yields an empty first entry, so ";x;" gives an empty entry and "x".
  CControlUI::ParseSwitchResList(L";x;", list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].IsEmpty());
}

TEST(BaseControl, EventRoutingAndNotifications) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* parent = new CContainerUI;
  auto* child = new uitest::EventProbe;
  parent->AddChild(child);
  manager.AttachRootControl(parent);

  UiEvent move;
  move.type = UiEventType::MouseMove;
  // A mouse move is handled by the child and then passed to its parent.
  child->DispatchEvent(move);
  // The control notifies, the parent container notifies once more and stops.
  ASSERT_EQ(notes.log.size(), 2u);
  EXPECT_EQ(notes.log[0].sender, child);
  EXPECT_EQ(notes.log[1].sender, parent);

  // Mouse enter without "ReponseMouseEnterLeave" goes to the parent (which notifies).
  notes.log.clear();
  UiEvent enter;
  enter.type = UiEventType::MouseEnter;
  child->DispatchEvent(enter);
  ASSERT_EQ(notes.log.size(), 1u);
  EXPECT_EQ(notes.log[0].sender, parent);
  EXPECT_EQ(notes.log[0].type, L"mouseenter");

  notes.log.clear();
  // Once the child responds to enter and leave itself, the event stops at the child.
  child->SetRespondMouseEnterLeave(true);
  child->DispatchEvent(enter);
  ASSERT_EQ(notes.log.size(), 1u);
  EXPECT_EQ(notes.log[0].sender, child);
  // Disabled: passed up again.
  notes.log.clear();
  // A disabled child passes the event to its parent again.
  child->SetEnabled(false);
  child->DispatchEvent(enter);
  ASSERT_EQ(notes.log.size(), 1u);
  EXPECT_EQ(notes.log[0].sender, parent);
  child->SetEnabled(true);

  // Key down and timer notify and stop; char carries the key.
  notes.log.clear();
  UiEvent ch;
  ch.type = UiEventType::Char;
  ch.key = L'q';
  child->DispatchEvent(ch);
  UiEvent timer;
  timer.type = UiEventType::Timer;
  timer.wParam = 7;
  child->DispatchEvent(timer);
  ASSERT_EQ(notes.log.size(), 2u);
  EXPECT_EQ(notes.log[0].type, L"char");
  EXPECT_EQ(notes.log[0].wParam, static_cast<WPARAM>(L'q'));
  EXPECT_EQ(notes.log[1].type, L"timer");
  EXPECT_EQ(notes.log[1].wParam, 7u);
  manager.RemoveNotifier(&notes);
}

namespace {

struct Veto {
  // Returning false is the veto: the control skips its own handling.
  bool Refuse(void*) { return false; }
};

}  // namespace

TEST(BaseControl, EventDelegateVetoStopsOwnHandlingOnly) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* parent = new CContainerUI;
  auto* child = new uitest::EventProbe;
  parent->AddChild(child);
  manager.AttachRootControl(parent);
  Veto veto;
  child->OnEvent += MakeDelegate(&veto, &Veto::Refuse);
  UiEvent move;
  move.type = UiEventType::MouseMove;
  child->DispatchEvent(move);
  // The veto also keeps the event from going up, so neither the child nor the parent notifies.
  EXPECT_TRUE(child->events.empty());
  EXPECT_TRUE(notes.log.empty());

  // A vetoing parent still handles what its child passes up.
  auto* grandChild = new uitest::EventProbe;
  auto* inner = new CContainerUI;
  // inner vetoes only events sent to it; events passed up from its children are still handled.
  inner->OnEvent += MakeDelegate(&veto, &Veto::Refuse);
  inner->AddChild(grandChild);
  parent->AddChild(inner);
  grandChild->DispatchEvent(move);
  EXPECT_EQ(notes.Count(L"mousemove"), 2);  // the grandchild, then the inner container
  manager.RemoveNotifier(&notes);
}

TEST(BaseControl, VisibilityFocusAndInvalidation) {
  CPaintManagerUI manager;
  auto* root = new CContainerUI;
  auto* child = new CControlUI;
  root->AddChild(child);
  manager.AttachRootControl(root);
  child->SetFocus();
  EXPECT_EQ(manager.GetFocus(), child);
  // Hiding the focused control takes focus away from it.
  child->SetVisible(false);
  EXPECT_EQ(manager.GetFocus(), nullptr);
  child->SetVisible(true);
  EXPECT_EQ(manager.GetFocus(), nullptr);  // showing never gives focus

  // Hidden parent: the child's own visibility change requests no parent layout.
  root->SetPos(RECT{0, 0, 100, 100});
  // Hiding the root makes the child's effective visibility false as well.
  root->SetVisible(false);
  EXPECT_FALSE(child->IsVisible());
  root->SetPos(RECT{0, 0, 100, 100});
  // SetPos performs the layout, so nothing is left pending.
  EXPECT_FALSE(root->NeedsLayout());
  child->SetVisible(false);
  // While the parent is hidden, the child's own visibility change requests no parent layout.
  EXPECT_FALSE(root->NeedsLayout());

  // Without a manager there is no window to own a timer, so SetTimer fails.
  EXPECT_FALSE(CControlUI().SetTimer(1, 10));
}

TEST(BaseControl, VirtualWndFromNearestAncestor) {
  CContainerUI outer;
  auto* middle = new CContainerUI;
  auto* leaf = new CControlUI;
  outer.SetVirtualWnd(L"page");
  middle->AddChild(leaf);
  outer.AddChild(middle);
  // Without a manager the parents are not linked; link them as the manager would.
  outer.SetManager(nullptr, nullptr, false);
  // The leaf has no virtual window name of its own, so it takes the one from the nearest ancestor
  // that has one.
  EXPECT_EQ(leaf->GetVirtualWnd().Str(), L"page");
  leaf->SetVirtualWnd(L"own");
  // A name set on the leaf takes precedence over the inherited one.
  EXPECT_EQ(leaf->GetVirtualWnd().Str(), L"own");
}

TEST(BaseControl, PaintStopsAtStopControl) {
  struct Counting : CControlUI {
    int steps = 0;
    // Counts only the background-colour step, as a marker of whether painting reached the drawing
    // steps.
    void PaintBkColor(HDC) override { ++steps; }
  } control;
  control.SetPos(RECT{0, 0, 10, 10});
  // When the control is the stop control, Paint returns false before drawing anything.
  EXPECT_FALSE(control.Paint(nullptr, RECT{0, 0, 10, 10}, &control));
  EXPECT_EQ(control.steps, 0);
  EXPECT_TRUE(control.Paint(nullptr, RECT{20, 20, 30, 30}, nullptr));
  EXPECT_EQ(control.steps, 0);  // nothing of pos in the invalid rectangle
  // The overlap is 5,5 to 10,10, so the background is drawn once and the paint rectangle records
  // the intersection.
  EXPECT_TRUE(control.Paint(nullptr, RECT{5, 5, 30, 30}, nullptr));
  EXPECT_EQ(control.steps, 1);
  EXPECT_TRUE(RectIs(control.GetPaintRect(), 5, 5, 10, 10));
}

TEST(BaseControl, DropHooksGoToTheNearestDropTarget) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* root = new CContainerUI;
  auto* child = new CControlUI;
  root->AddChild(child);
  manager.AttachRootControl(root);
  // With no drop-enabled ancestor OnDrop still returns true, but no one notifies.
  EXPECT_TRUE(child->OnDrop(1, 2));
  EXPECT_TRUE(notes.log.empty());
  root->SetDropEnabled(true);
  // The drag-enter goes up to the nearest drop-enabled ancestor, which notifies with the first
  // argument as wParam.
  child->OnDragEnter(3, 4);
  ASSERT_EQ(notes.log.size(), 1u);
  EXPECT_EQ(notes.log[0].type, L"dragenter");
  EXPECT_EQ(notes.log[0].sender, root);
  EXPECT_EQ(notes.log[0].wParam, 3u);
  manager.RemoveNotifier(&notes);
}
