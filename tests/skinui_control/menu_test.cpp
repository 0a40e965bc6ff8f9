// Menu: separator rows, check states with and without groups, placement on the monitor and to
// the left of the anchor, and a chain of two sub-menu levels driven by real window messages:
// hovering opens the levels, Left closes only the deepest, a click reports one 1027 to the host
// and every closing window one 1029; a host that closes the menus while it hears the click; a
// layout read from the program's resources; a row's own scroll bars.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "freedmemorytrap.h"
#include "menu.h"
#include "paintmanager.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

void EnsureControls() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

// The table of check states a host keeps; it owns its entries.
class CheckTable {
 public:
  ~CheckTable() {
    map.ForEach([](CStdStringPtrMap::Item& item) { delete static_cast<MenuCheckEntry*>(item.data); });
  }
  MenuCheckEntry* Entry(const wchar_t* name) { return static_cast<MenuCheckEntry*>(map.Find(name)); }
  CStdStringPtrMap map;
};

void Click(CMenuElementUI& row) {
  UiEvent up;
  up.type = UiEventType::ButtonUp;
  row.HandleEvent(up);
}

TEST(MenuElement, ASeparatorRowIsSixHighDisabledAndDeafToTheMouse) {
  CMenuElementUI line;
  line.SetAttribute(L"linetype", L"true");
  EXPECT_TRUE(line.IsLine());
  EXPECT_EQ(line.GetFixedHeight(), 6);
  EXPECT_FALSE(line.IsEnabled());
  EXPECT_FALSE(line.IsMouseEnabled());
  CMenuElementUI tall;
  tall.SetAttribute(L"height", L"40");
  tall.SetAttribute(L"linetype", L"true");
  EXPECT_EQ(tall.GetFixedHeight(), 40);
  CMenuElementUI plain;
  EXPECT_EQ(plain.GetFixedHeight(), 30);
  EXPECT_EQ(plain.GetFixedWidth(), 150);
  EXPECT_TRUE(plain.IsClickClose());
  EXPECT_EQ(plain.GetLineColor(), 0xFFBCBFC4u);
}

TEST(MenuElement, ClicksCheckGroupMembersExclusivelyAndToggleLoneItems) {
  CheckTable table;
  GetSharedMenuObserver().SetCheckStates(&table.map);
  CMenuElementUI a, b, lone;
  a.SetName(L"a");
  a.SetAttribute(L"groupitem", L"g");
  b.SetName(L"b");
  b.SetAttribute(L"groupitem", L"g");
  lone.SetName(L"lone");
  Click(a);
  ASSERT_NE(table.Entry(L"a"), nullptr);
  EXPECT_TRUE(table.Entry(L"a")->checked);
  EXPECT_EQ(table.Entry(L"a")->group.View(), L"g");
  Click(b);
  EXPECT_TRUE(table.Entry(L"b")->checked);
  EXPECT_FALSE(table.Entry(L"a")->checked);
  EXPECT_TRUE(b.GetCheckState());
  EXPECT_FALSE(a.GetCheckState());
  Click(lone);
  EXPECT_TRUE(lone.GetCheckState());
  Click(lone);
  EXPECT_FALSE(lone.GetCheckState());
  GetSharedMenuObserver().SetCheckStates(nullptr);
}

TEST(MenuElement, IsCheckLeavesAnExistingEntryAlone) {
  CheckTable table;
  table.map.Insert(L"kept", new MenuCheckEntry{CUIString(L"kept"), CUIString(), false});
  GetSharedMenuObserver().SetCheckStates(&table.map);
  CMenuElementUI kept;
  kept.SetName(L"kept");
  kept.SetAttribute(L"ischeck", L"true");
  EXPECT_FALSE(table.Entry(L"kept")->checked);
  CMenuElementUI fresh;
  fresh.SetName(L"fresh");
  fresh.SetAttribute(L"ischeck", L"true");
  ASSERT_NE(table.Entry(L"fresh"), nullptr);
  EXPECT_TRUE(table.Entry(L"fresh")->checked);
  GetSharedMenuObserver().SetCheckStates(nullptr);
}

// Setting a known grouped entry leaves the rest of its group unchecked, even when it is set
// unchecked itself; a new entry set unchecked leaves its group alone.
TEST(MenuElement, SettingAKnownGroupedEntryUnchecksItsGroupAndANewUncheckedOneDoesNot) {
  CheckTable table;
  for (const wchar_t* name : {L"a", L"b", L"c"})
    table.map.Insert(name, new MenuCheckEntry{CUIString(name), CUIString(L"g"), true});
  table.map.Insert(L"x", new MenuCheckEntry{CUIString(L"x"), CUIString(L"other"), true});
  GetSharedMenuObserver().SetCheckStates(&table.map);
  CMenuElementUI row;
  row.SetAttribute(L"groupitem", L"g");

  row.SetCheckState(L"fresh", false);
  ASSERT_NE(table.Entry(L"fresh"), nullptr);
  EXPECT_FALSE(table.Entry(L"fresh")->checked);
  EXPECT_EQ(table.Entry(L"fresh")->group.View(), L"g");
  for (const wchar_t* name : {L"a", L"b", L"c"}) EXPECT_TRUE(table.Entry(name)->checked) << name;

  row.SetCheckState(L"a", false);
  EXPECT_FALSE(table.Entry(L"a")->checked);
  EXPECT_FALSE(table.Entry(L"b")->checked);
  EXPECT_FALSE(table.Entry(L"c")->checked);
  EXPECT_TRUE(table.Entry(L"x")->checked);  // another group
  GetSharedMenuObserver().SetCheckStates(nullptr);
}

TEST(MenuElement, AttributesAreTaken) {
  CMenuElementUI row;
  row.SetAttribute(L"icon", L"file='i.png'");
  row.SetAttribute(L"icon", L"");  // an empty icon is ignored
  row.SetAttribute(L"iconsize", L"20,18");
  row.SetAttribute(L"checkitem", L"true");
  row.SetAttribute(L"expland", L"true");
  row.SetAttribute(L"linecolor", L"#FF123456");
  row.SetAttribute(L"textpadding", L"4,0,2,0");
  row.SetAttribute(L"linepadding", L"10,0,5,0");
  row.SetAttribute(L"font", L"3");
  row.SetAttribute(L"ClickClose", L"false");
  EXPECT_EQ(row.GetIcon(), L"file='i.png'");
  EXPECT_EQ(row.GetIconSize().cx, 20);
  EXPECT_EQ(row.GetIconSize().cy, 18);
  EXPECT_TRUE(row.IsCheckItem());
  EXPECT_TRUE(row.IsShowExpandArrow());
  EXPECT_EQ(row.GetLineColor(), 0xFF123456u);
  EXPECT_EQ(row.GetRowTextPadding().left, 4);
  EXPECT_EQ(row.GetLinePadding().left, 10);
  EXPECT_EQ(row.GetFont(), 3);
  EXPECT_FALSE(row.IsClickClose());
}

TEST(MenuList, OnlyMenuElementsAreRows) {
  CMenuUI menu;
  auto* label = new CControlUI();
  EXPECT_FALSE(menu.AddChild(label));
  delete label;
  auto* row = new CMenuElementUI();
  auto* sub = new CMenuElementUI();
  row->CContainerUI::AddChild(sub);
  ASSERT_TRUE(menu.AddChild(row));
  EXPECT_FALSE(sub->IsVisible());  // the sub-menu's rows wait for their window
  EXPECT_EQ(menu.GetChildIndex(row), 0);
  EXPECT_EQ(menu.GetOwnerKind(), 3);
  EXPECT_EQ(menu.GetClass(), L"MenuUI");
}

// The host of the menus: a window with a paint manager that records the menu messages.
class MenuHost {
 public:
  MenuHost() {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &Proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"MenuTestHost";
      return ::RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    hwnd = ::CreateWindowExW(0, L"MenuTestHost", L"host", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200,
                             nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    manager.Init(hwnd);
    manager.AddNotifier(&itemClicks);
  }
  ~MenuHost() { ::DestroyWindow(hwnd); }

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<MenuHost*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == kMenuClickMessage) {
        self->clicks.push_back(reinterpret_cast<MenuClickInfo*>(wParam)->name.Str());
        if (self->onClick) self->onClick();
        return 0;
      }
      if (message == kMenuClosingMessage) {
        ++self->closings;
        return 0;
      }
      LRESULT result = 0;
      if (self->manager.GetHwnd() == hwnd && self->manager.HandleMessage(message, wParam, lParam, result))
        return result;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }

  HWND hwnd = nullptr;
  CPaintManagerUI manager;
  std::vector<std::wstring> clicks;
  int closings = 0;
  // What the host does while it hears a click (1027).
  std::function<void()> onClick;
  // The "itemclick" notifications the menus pass on through the host manager, and what the host
  // does while it hears one.
  struct ItemClicks : INotifyUI {
    void Notify(NotifyMsg& msg) override {
      if (msg.type.View() != L"itemclick") return;
      ++count;
      if (onItemClick) onItemClick();
    }
    int count = 0;
    std::function<void()> onItemClick;
  } itemClicks;
};

std::vector<CMenuWnd*> OpenMenus() {
  std::vector<CMenuWnd*> windows;
  MenuObserverImpl& observer = GetSharedMenuObserver();
  for (int i = 0; i < observer.GetReceiverCount(); ++i) {
    if (auto* window = dynamic_cast<CMenuWnd*>(observer.GetReceiver(i))) windows.push_back(window);
  }
  return windows;
}

void CloseAllMenus() {
  GetSharedMenuObserver().Broadcast(kMenuCloseAll, nullptr);
  for (int i = 0; i < 40 && !OpenMenus().empty(); ++i) uitest::PumpMessages(25);
}

// The centre of a row in its window, as a mouse message's lParam.
LPARAM CentreOf(CControlUI* row) {
  const RECT& rc = row->GetPos();
  return MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

const wchar_t kMenuLayout[] =
    L"<Window><Default name=\"Menu\" value=\"bkcolor=&quot;#FFFFFFFF&quot; itemtextpadding=&quot;30,0,0,0&quot;\"/>"
    L"<Menu name=\"m\" bkcolor=\"#FFFFFFFF\" itemtextpadding=\"30,0,0,0\">"
    L"<MenuElement name=\"open\" text=\"Open\"/>"
    L"<MenuElement name=\"more\" text=\"More\" expland=\"true\">"
    L"  <MenuElement name=\"sub1\" text=\"Sub one\"/>"
    L"  <MenuElement name=\"deeper\" text=\"Deeper\">"
    L"    <MenuElement name=\"leaf\" text=\"Leaf\"/>"
    L"  </MenuElement>"
    L"</MenuElement>"
    L"<MenuElement linetype=\"true\"/>"
    L"<MenuElement name=\"quit\" text=\"Quit\"/>"
    L"</Menu></Window>";

class MenuWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureControls();
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromWindow(host_.hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
    screen_ = info.rcMonitor;
  }
  void TearDown() override { CloseAllMenus(); }
  CMenuWnd* OpenAt(POINT anchor, UINT alignment = 6) {
    auto* menu = new CMenuWnd();
    menu->Open(host_.hwnd, nullptr, kMenuLayout, anchor, &host_.manager, nullptr, alignment);
    uitest::PumpMessages(50);
    return menu;
  }
  MenuHost host_;
  RECT screen_{};  // the whole monitor: a menu may cover the task bar
};

TEST_F(MenuWindowTest, AMenuNearTheRightEdgeMovesInAndBitEightOpensItLeftOfTheAnchor) {
  CMenuWnd* menu = OpenAt(POINT{screen_.right - 10, screen_.top + 50});
  ASSERT_NE(menu->GetHWND(), nullptr);
  wchar_t cls[32] = {};
  ::GetClassNameW(menu->GetHWND(), cls, 32);
  EXPECT_STREQ(cls, L"DuiMenuWnd");
  RECT rc;
  ::GetWindowRect(menu->GetHWND(), &rc);
  EXPECT_EQ(rc.right, screen_.right);
  EXPECT_GT(rc.right - rc.left, 100);
  EXPECT_EQ(rc.top, screen_.top + 50);
  CloseAllMenus();

  menu = OpenAt(POINT{600, 300}, 6 | kMenuAlignRight);
  ::GetWindowRect(menu->GetHWND(), &rc);
  EXPECT_EQ(rc.right, 600);
  EXPECT_EQ(rc.top, 300);
  CloseAllMenus();

  menu = OpenAt(POINT{600, screen_.bottom - 5});  // no room below: moved up onto the monitor
  ::GetWindowRect(menu->GetHWND(), &rc);
  EXPECT_EQ(rc.bottom, screen_.bottom);
}

// The window region is set whatever the corners: square corners give the window's own rectangle.
TEST_F(MenuWindowTest, AMenuWithSquareCornersStillGetsAWindowRegion) {
  CMenuWnd* menu = OpenAt(POINT{200, 200});
  ASSERT_NE(menu->GetHWND(), nullptr);
  ASSERT_EQ(menu->GetManager().GetRoundCorner().cx, 0);
  UniqueRegion region(::CreateRectRgn(0, 0, 0, 0));
  EXPECT_NE(::GetWindowRgn(menu->GetHWND(), region.get()), ERROR);
  RECT box{}, window{};
  ::GetRgnBox(region.get(), &box);
  ::GetWindowRect(menu->GetHWND(), &window);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_GE(box.right, window.right - window.left);
  EXPECT_GE(box.bottom, window.bottom - window.top);
}

TEST_F(MenuWindowTest, HoverOpensTwoSubMenuLevelsLeftClosesOneAndAClickReportsOnce) {
  CMenuWnd* top = OpenAt(POINT{200, 200});
  ASSERT_NE(top->GetHWND(), nullptr);
  CMenuUI* root = top->GetMenuRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 4);
  EXPECT_EQ(root->GetChildAt(2)->GetFixedHeight(), 6);  // the separator

  // Hover "More": its sub-menu opens to the right of the menu.
  CControlUI* more = root->GetChildAt(1);
  ::SendMessageW(top->GetHWND(), WM_MOUSEMOVE, 0, CentreOf(more));
  uitest::PumpMessages(80);
  std::vector<CMenuWnd*> open = OpenMenus();
  ASSERT_EQ(open.size(), 2u);
  CMenuWnd* second = open[1];
  ASSERT_NE(second->GetMenuRoot(), nullptr);
  ASSERT_EQ(second->GetMenuRoot()->GetChildCount(), 2);
  RECT topRect, secondRect;
  ::GetWindowRect(top->GetHWND(), &topRect);
  ::GetWindowRect(second->GetHWND(), &secondRect);
  EXPECT_GE(secondRect.left, topRect.right - 2);

  // Hover "Deeper": a third level.
  CControlUI* deeper = second->GetMenuRoot()->GetChildAt(1);
  ::SendMessageW(second->GetHWND(), WM_MOUSEMOVE, 0, CentreOf(deeper));
  uitest::PumpMessages(80);
  open = OpenMenus();
  ASSERT_EQ(open.size(), 3u);

  // Left in the deepest level closes only that level.
  const int closingsBefore = host_.closings;
  ::SendMessageW(open[2]->GetHWND(), WM_KEYDOWN, VK_LEFT, 0);
  uitest::PumpMessages(100);
  open = OpenMenus();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(host_.closings - closingsBefore, 1);

  // A click on "Sub one": one 1027 with its name, then every window closes, each with one 1029.
  CControlUI* sub1 = second->GetMenuRoot()->GetChildAt(0);
  ::SendMessageW(second->GetHWND(), WM_MOUSEMOVE, 0, CentreOf(sub1));
  ::SendMessageW(second->GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, CentreOf(sub1));
  ::SendMessageW(second->GetHWND(), WM_LBUTTONUP, 0, CentreOf(sub1));
  for (int i = 0; i < 40 && !OpenMenus().empty(); ++i) uitest::PumpMessages(25);
  ASSERT_EQ(host_.clicks.size(), 1u);
  EXPECT_EQ(host_.clicks[0], L"sub1");
  EXPECT_TRUE(OpenMenus().empty());
  EXPECT_EQ(host_.closings - closingsBefore, 1 + 2);
}

// A host may close the menus while it hears the click, either the 1027 message or the
// "itemclick" notification that comes first: a message box pumps the menus' WM_CLOSE, or the
// host destroys the menu window. The clicked row (in the top menu, or in a sub-menu whose rows die
// with the top menu) and the window handling the click must not run on in freed memory: under the
// trap, any read of them faults and ends the program. One case each, so that each stays well
// within its time on a busy machine.
struct ClosingHostCase {
  const wchar_t* row;  // clicked row
  bool inSubMenu;
  bool clickClose;
  bool destroy;    // destroy the top menu at once, else close every menu and pump
  bool itemClick;  // the host acts on "itemclick", else on 1027
};

std::string NameOf(const ClosingHostCase& c) {
  std::string name;
  for (const wchar_t* ch = c.row; *ch; ++ch) name += static_cast<char>(*ch);
  return name + (c.inSubMenu ? "_in_the_sub_menu" : "") + (c.clickClose ? "_ClickClose" : "") +
         (c.destroy ? "_destroyed" : "_closed") + (c.itemClick ? "_on_itemclick" : "_on_1027");
}

void PrintTo(const ClosingHostCase& c, std::ostream* os) { *os << NameOf(c); }

class MenuHostClosingOnTheClick : public MenuWindowTest,
                                  public testing::WithParamInterface<ClosingHostCase> {};

TEST_P(MenuHostClosingOnTheClick, LeavesNothingRunningInFreedMemory) {
  const ClosingHostCase& c = GetParam();
  host_.clicks.clear();
  host_.itemClicks.count = 0;
  {
    advtest::FreedMemoryTrap trap;
    const long blocksBefore = advtest::FreedMemoryTrap::Blocks();
    CMenuWnd* top = OpenAt(POINT{200, 200});
    ASSERT_NE(top->GetHWND(), nullptr);
    EXPECT_GT(advtest::FreedMemoryTrap::Blocks(), blocksBefore);  // the menu sits in the trap
    const HWND topHwnd = top->GetHWND();
    CMenuWnd* window = top;
    if (c.inSubMenu) {
      ::SendMessageW(topHwnd, WM_MOUSEMOVE, 0, CentreOf(top->GetMenuRoot()->GetChildAt(1)));
      uitest::PumpMessages(80);
      ASSERT_EQ(OpenMenus().size(), 2u);
      window = OpenMenus()[1];
    }
    CControlUI* row = window->GetManager().FindControl(c.row);
    ASSERT_NE(row, nullptr);
    row->SetAttribute(L"ClickClose", c.clickClose ? L"true" : L"false");
    const std::function<void()> close = [&c, topHwnd] {
      if (c.destroy) {
        ::DestroyWindow(topHwnd);
      } else {
        GetSharedMenuObserver().Broadcast(kMenuCloseAll, nullptr);
        uitest::PumpMessages(50);
      }
    };
    (c.itemClick ? host_.itemClicks.onItemClick : host_.onClick) = close;
    const HWND clicked = window->GetHWND();
    const LPARAM at = CentreOf(row);
    ::SendMessageW(clicked, WM_MOUSEMOVE, 0, at);
    ::SendMessageW(clicked, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(clicked, WM_LBUTTONUP, 0, at);
    host_.onClick = nullptr;
    host_.itemClicks.onItemClick = nullptr;
    EXPECT_EQ(host_.itemClicks.count, 1);
    for (int i = 0; i < 40 && !OpenMenus().empty(); ++i) uitest::PumpMessages(25);
    EXPECT_FALSE(::IsWindow(topHwnd));
    EXPECT_FALSE(::IsWindow(clicked));
  }
  EXPECT_TRUE(OpenMenus().empty());
  // A menu the host closed on "itemclick" is closing by the time 1027 would follow.
  if (c.itemClick) {
    EXPECT_TRUE(host_.clicks.empty());
    return;
  }
  ASSERT_EQ(host_.clicks.size(), 1u);
  EXPECT_EQ(host_.clicks[0], c.row);
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuHostClosingOnTheClick,
                         testing::Values(ClosingHostCase{L"open", false, true, true, false},
                                         ClosingHostCase{L"quit", false, false, true, false},
                                         ClosingHostCase{L"sub1", true, true, true, false},
                                         ClosingHostCase{L"sub1", true, false, true, false},
                                         ClosingHostCase{L"open", false, true, false, false},
                                         ClosingHostCase{L"sub1", true, false, false, false},
                                         ClosingHostCase{L"open", false, true, true, true},
                                         ClosingHostCase{L"quit", false, false, true, true},
                                         ClosingHostCase{L"sub1", true, true, true, true},
                                         ClosingHostCase{L"sub1", true, false, true, true},
                                         ClosingHostCase{L"open", false, true, false, true},
                                         ClosingHostCase{L"sub1", true, false, false, true}),
                         [](const testing::TestParamInfo<ClosingHostCase>& info) {
                           return NameOf(info.param);
                         });

// A top menu's layout given by resource id: the program's "XML" resource 301 (a resource of the
// test program), and nothing built for an id that names no resource.
TEST_F(MenuWindowTest, ALayoutGivenByResourceIdIsReadFromTheProgramsResources) {
  auto* menu = new CMenuWnd();
  menu->Open(host_.hwnd, nullptr, MenuLayoutSource(301), POINT{150, 150}, &host_.manager);
  uitest::PumpMessages(50);
  ASSERT_NE(menu->GetHWND(), nullptr);
  CMenuUI* root = menu->GetMenuRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->GetChildAt(0)->GetName().Str(), L"fromresource");
  EXPECT_EQ(root->GetChildAt(1)->GetText().Str(), L"Second");
  RECT rc;
  ::GetWindowRect(menu->GetHWND(), &rc);
  EXPECT_EQ(rc.left, 150);
  EXPECT_EQ(rc.bottom - rc.top, 2 * 30);
  CloseAllMenus();

  for (const MenuLayoutSource& missing :
       {MenuLayoutSource(302), MenuLayoutSource(301, L"NOSUCHTYPE")}) {
    auto* none = new CMenuWnd();
    none->Open(host_.hwnd, nullptr, missing, POINT{150, 150}, &host_.manager);
    uitest::PumpMessages(30);
    EXPECT_EQ(none->GetMenuRoot(), nullptr);
    CloseAllMenus();
  }
}

// A row that scrolls its own children paints its scroll bar over them, clipped to the row.
TEST(MenuElementPainting, ARowPaintsItsOwnScrollBar) {
  EnsureControls();
  advtest::Window window(200, 120,
                         L"<Window><Menu name=\"m\" bkcolor=\"#FFFFFFFF\">"
                         L"<MenuElement name=\"row\" height=\"40\" vscrollbar=\"true\" "
                         L"vscrollbarstyle=\"width=&quot;10&quot; bkcolor=&quot;#FFFF0000&quot; "
                         L"showbutton1=&quot;false&quot; showbutton2=&quot;false&quot;\">"
                         L"<Control height=\"100\" bkcolor=\"#FF0000FF\"/></MenuElement>"
                         L"</Menu></Window>");
  auto* row = window.Find<CMenuElementUI>(L"row");
  ASSERT_NE(row, nullptr);
  uitest::PumpMessages(50);
  IScrollBarUI* bar = row->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  const RECT barRect = bar->GetControl()->GetPos();
  const RECT rowRect = row->GetPos();
  EXPECT_EQ(barRect.right, rowRect.right);
  EXPECT_EQ(barRect.bottom, rowRect.bottom);
  // Below the thumb (at the bar's top), the bar's own colour; left of the bar, the child.
  const int x = (barRect.left + barRect.right) / 2;
  EXPECT_EQ(window.Pixel(x, barRect.bottom - 3), 0xFF0000u);
  EXPECT_EQ(window.Pixel(barRect.left - 5, barRect.bottom - 3), 0x0000FFu);
}

}  // namespace
