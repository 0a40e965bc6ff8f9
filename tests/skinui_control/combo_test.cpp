// Combo and combo box: selection rules, text matching, insertion and removal keeping the
// selection on its item, the drop-down window opened and closed by real window messages (size,
// placement above when there is no room below, Escape restoring the selection, Enter and focus
// loss closing it), keyboard and wheel selection, and the combo box's arrow strip frames.
#include <gtest/gtest.h>

#include <string>

#include "allcontrols.h"
#include "combo.h"
#include "label.h"
#include "layouttestutil.h"
#include "listinterfaces.h"
#include "paintmanager.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// The smallest list item: a label that selects itself through its owner when pressed, as the
// list elements do.
class TestItem : public CLabelUI, public IListItemUI {
 public:
  std::wstring_view GetClass() const override { return L"TestItemUI"; }
  // Asking for "ListItem" yields the IListItemUI side of the object, which the combo uses to
  // number, own and select its children. Any other name goes to the label.
  void* GetInterface(std::wstring_view name) override {
    if (name == L"ListItem") return static_cast<IListItemUI*>(this);
    return CLabelUI::GetInterface(name);
  }
  int GetIndex() const override { return index_; }
  void SetIndex(int index) override { index_ = index; }
  int GetDisplayIndex() const override { return -1; }
  void SetDisplayIndex(int) override {}
  IListOwnerUI* GetOwner() override { return owner_; }
  // The owner is kept only if the control answers "IListOwner". A null owner, or one without that
  // interface, leaves owner_ null, and Select then changes only the item itself.
  void SetOwner(CControlUI* owner) override {
    owner_ = owner != nullptr ? static_cast<IListOwnerUI*>(owner->GetInterface(L"IListOwner")) : nullptr;
  }
  bool IsSelected() const override { return selected_; }
  // selected_ is set before the owner is told. If the owner's SelectItem calls Select(true) back
  // on this item, the unchanged-state exit returns at once instead of recursing.
  bool Select(bool select) override {
    if (select == selected_) return true;
    selected_ = select;
    if (select && owner_ != nullptr) owner_->SelectItem(index_, false);
    Invalidate();
    return true;
  }
  bool SelectMulti(bool select) override { return Select(select); }
  bool IsExpanded() const override { return false; }
  RECT GetExtraRect() const override { return RECT{}; }
  bool Expand(bool) override { return false; }
  void PaintItemText(HDC, const RECT&) override {}
  // A press on an enabled item selects it through Select, which tells the owner, and the press is
  // not passed on. Disabled items fall through to the label and select nothing.
  void HandleEvent(UiEvent& event) override {
    if (event.type == UiEventType::ButtonDown && IsEnabled()) {
      Select(true);
      return;
    }
    CLabelUI::HandleEvent(event);
  }
  // Every item asks for 20 pixels, so four items make the 80-pixel drop-down height checked in the
  // popup tests.
  SIZE EstimateSize(SIZE) override { return SIZE{0, 20}; }

 private:
  int index_ = -1;
  bool selected_ = false;
  IListOwnerUI* owner_ = nullptr;
};

// The new item is handed straight to AddChild or AddChildAt by the callers. Nothing here deletes
// it.
TestItem* MakeItem(const wchar_t* text, bool enabled = true) {
  auto* item = new TestItem();
  item->SetText(text);
  item->SetFixedHeight(20);
  item->SetEnabled(enabled);
  return item;
}

// Logic tests run on a hidden window; the drop-down tests need a shown one (a popup of a hidden
// window loses the focus at once and closes).
template <bool kShown>
class ComboFixture : public testing::Test {
 protected:
  // Registration of all controls happens once per process through the static local, whichever
  // fixture variant runs first.
  void SetUp() override {
    static const bool done = [] {
      RegisterAllControls();
      return true;
    }();
    (void)done;
    // The combo is 150x24 and its padding offsets it from the window's corner. The plain Control
    // below takes the remaining height and is the focus target in the removal test.
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"300,400\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Combo name=\"c\" height=\"24\" width=\"150\" padding=\"10,10,0,0\" bkcolor=\"#FFEEEEEE\"/>"
        L"<Control/>"
        L"</VerticalLayout></Window>");
    manager_.AddNotifier(&notifier_);
    root_->SetPos(RECT{0, 0, 300, 400});
    combo_ = static_cast<CComboUI*>(manager_.FindControl(L"c"));
    ASSERT_NE(combo_, nullptr);
    // Four items are added, and the third ("off", index 2) is disabled. It is the target that
    // selection must refuse and the item that keys and wheel must step over.
    combo_->AddChild(MakeItem(L"one"));
    combo_->AddChild(MakeItem(L"two"));
    combo_->AddChild(MakeItem(L"off", false));
    combo_->AddChild(MakeItem(L"four"));
    uitest::PumpMessages(30);
  }
  // A popup still open is destroyed here, before the fixture's combo, host and manager are torn
  // down with the members.
  void TearDown() override {
    // Close any popup before the window and the combo go.
    if (combo_ != nullptr && combo_->GetDropWindow() != nullptr) {
      ::DestroyWindow(combo_->GetDropWindow()->GetHWND());
    }
    uitest::PumpMessages(10);
  }
  TestItem* Item(int index) { return static_cast<TestItem*>(combo_->GetChildAt(index)); }
  void Key(WORD vk) {
    UiEvent event;
    event.type = UiEventType::KeyDown;
    event.key = vk;
    combo_->HandleEvent(event);
  }
  // event.key carries the wheel direction: 1 for down, 0 for up.
  void Wheel(bool down) {
    UiEvent event;
    event.type = UiEventType::ScrollWheel;
    event.key = down ? 1 : 0;
    combo_->HandleEvent(event);
  }
  HWND PopupHwnd() const {
    return combo_->GetDropWindow() != nullptr ? combo_->GetDropWindow()->GetHWND() : nullptr;
  }
  // A real press and release go through the host window 5 pixels inside the combo's corner, so the
  // manager's routing and the combo's activation run as for a user.
  void ClickCombo() {
    const RECT rc = combo_->GetPos();
    const LPARAM at = MAKELPARAM(rc.left + 5, rc.top + 5);
    ::SendMessageW(host_.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(host_.hwnd(), WM_LBUTTONUP, 0, at);
    uitest::PumpMessages(50);
  }

  CPaintManagerUI manager_;
  // kShown chooses between the hidden host for the logic tests and the shown host for the popup
  // tests.
  uitest::HostWindow host_{manager_, 300, 400, kShown};
  uitest::RecordingNotifier notifier_;
  CControlUI* root_ = nullptr;
  CComboUI* combo_ = nullptr;
};
using ComboTest = ComboFixture<false>;
using ComboPopupTest = ComboFixture<true>;

// Children are numbered 0..3 in insertion order and owned by the combo, and nothing is selected
// until something is chosen.
TEST_F(ComboTest, ItemsAreNumberedAndOwnedByTheCombo) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Item(i)->GetIndex(), i);
    EXPECT_EQ(Item(i)->GetOwner(), static_cast<IListOwnerUI*>(combo_));
  }
  EXPECT_EQ(combo_->GetOwnerKind(), 1);
  EXPECT_EQ(combo_->GetClass(), L"ComboUI");
  EXPECT_EQ(combo_->GetCurrentSelection(), -1);
}

TEST_F(ComboTest, SelectItemFollowsItsRules) {
  struct Case {
    int start;
    int index;
    bool result;
    int selection;
  };
  // A start of -1 means the selection is cleared first. In the past-the-end case, 99 is clamped to
  // the last index, 3.
  const Case cases[] = {
      {-1, 0, true, 0},     // plain selection
      {1, 1, true, 1},      // the current one: nothing changes
      {-1, 99, true, 3},    // past the end: the last item
      {1, 2, false, -1},    // a disabled target leaves no selection
      {1, -1, false, -1},   // negative: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.start << " select " << c.index);
    // Clearing with -1 is not asserted, because a negative index reports false, as the last case
    // shows.
    if (c.start >= 0) ASSERT_TRUE(combo_->SelectItem(c.start, false));
    else combo_->SelectItem(-1, false);
    EXPECT_EQ(combo_->SelectItem(c.index, false), c.result);
    EXPECT_EQ(combo_->GetCurrentSelection(), c.selection);
    // Exactly one item, or none for -1, may report selected after each call.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Item(i)->IsSelected(), i == c.selection) << i;
  }
}

// itemselect carries the new index in wParam and the previous one in lParam. The first selection
// reports -1 as previous, the second reports 0, and the combo's text follows the selected item.
TEST_F(ComboTest, ItemSelectCarriesTheNewAndThePreviousIndex) {
  combo_->SelectItem(0, false);
  combo_->SelectItem(3, false);
  std::vector<std::pair<WPARAM, LPARAM>> seen;
  for (const uitest::Recorded& r : notifier_.log) {
    if (r.type == L"itemselect") seen.emplace_back(r.wParam, r.lParam);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 0u);
  // lParam holds -1 as a signed value, so it is cast to int before comparing.
  EXPECT_EQ(static_cast<int>(seen[0].second), -1);
  EXPECT_EQ(seen[1].first, 3u);
  EXPECT_EQ(seen[1].second, 0);
  EXPECT_EQ(combo_->GetText().View(), L"four");
}

// SetText selects an enabled item whose whole text equals the new text. Otherwise it clears the
// selection but keeps the text, as "off" and the prefix "tw" show.
TEST_F(ComboTest, SetTextSelectsTheMatchingEnabledItemOrClearsTheSelection) {
  combo_->SetText(L"two");
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  EXPECT_TRUE(Item(1)->IsSelected());
  combo_->SetText(L"off");  // carried only by a disabled item
  EXPECT_LT(combo_->GetCurrentSelection(), 0);
  EXPECT_FALSE(Item(1)->IsSelected());
  EXPECT_EQ(combo_->GetText().View(), L"off");
  combo_->SetText(L"tw");  // a prefix is no match
  EXPECT_LT(combo_->GetCurrentSelection(), 0);
}

// Inserting "zero" at 0 shifts "two" from index 1 to 2, and the selection follows it. Removing
// index 0 brings it back to 1, and every index is renumbered after each change.
TEST_F(ComboTest, InsertAndRemoveKeepTheSelectionOnItsItem) {
  ASSERT_TRUE(combo_->SelectItem(1, false));
  ASSERT_TRUE(combo_->AddChildAt(MakeItem(L"zero"), 0));
  EXPECT_EQ(combo_->GetCurrentSelection(), 2);
  EXPECT_EQ(combo_->GetText().View(), L"two");
  for (int i = 0; i < combo_->GetChildCount(); ++i) EXPECT_EQ(Item(i)->GetIndex(), i);

  ASSERT_TRUE(combo_->RemoveChildAt(0));
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  EXPECT_EQ(combo_->GetText().View(), L"two");

  // Removing the selected item selects the nearest selectable one before it.
  ASSERT_TRUE(combo_->RemoveChildAt(1));
  EXPECT_EQ(combo_->GetCurrentSelection(), 0);
  EXPECT_EQ(combo_->GetText().View(), L"one");
  for (int i = 0; i < combo_->GetChildCount(); ++i) EXPECT_EQ(Item(i)->GetIndex(), i);

  // A label that was never added is no child, so both calls refuse it and leave the combo as it
  // was.
  CLabelUI stranger;
  EXPECT_FALSE(combo_->RemoveChild(&stranger));
  EXPECT_FALSE(combo_->SetChildIndex(&stranger, 0));
}

// Moving the selected item from 0 to 3 renumbers every child, and the selection moves with it to
// 3.
TEST_F(ComboTest, MovingAnItemRenumbersAndTheSelectionFollowsIt) {
  ASSERT_TRUE(combo_->SelectItem(0, false));
  ASSERT_TRUE(combo_->SetChildIndex(Item(0), 3));
  EXPECT_EQ(combo_->GetCurrentSelection(), 3);
  EXPECT_EQ(combo_->GetText().View(), L"one");
  for (int i = 0; i < combo_->GetChildCount(); ++i) EXPECT_EQ(Item(i)->GetIndex(), i);
}

// Starting at 1, Down skips the disabled 2 and lands on 3, and Up skips it back to 1. End and Home
// reach 3 and 0, and a wheel step down goes to 1. With scrollselect off, the wheel changes
// nothing.
TEST_F(ComboTest, KeysAndWheelStepOverDisabledItems) {
  ASSERT_TRUE(combo_->SelectItem(1, false));
  Key(VK_DOWN);
  EXPECT_EQ(combo_->GetCurrentSelection(), 3);
  Key(VK_UP);
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  Key(VK_END);
  EXPECT_EQ(combo_->GetCurrentSelection(), 3);
  Key(VK_HOME);
  EXPECT_EQ(combo_->GetCurrentSelection(), 0);
  Wheel(true);
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  combo_->SetAttribute(L"scrollselect", L"false");
  Wheel(true);
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
}

// One click sends predropdown and dropdown once each and opens a ComboWnd popup. The popup shares
// the combo's left and right screen edges, starts at its bottom and is four 20-pixel items high.
TEST_F(ComboPopupTest, ClickOpensAPopupAsWideAsTheComboAndAsHighAsItsItems) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(::IsWindowVisible(popup));
  EXPECT_EQ(notifier_.Count(L"predropdown"), 1);
  EXPECT_EQ(notifier_.Count(L"dropdown"), 1);
  wchar_t cls[32] = {};
  ::GetClassNameW(popup, cls, 32);
  EXPECT_STREQ(cls, L"ComboWnd");
  RECT window;
  ::GetWindowRect(popup, &window);
  // GetPos is in the host's client coordinates, so it is mapped to the screen before comparing
  // with the popup's window rect.
  RECT combo = combo_->GetPos();
  ::MapWindowPoints(host_.hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&combo), 2);
  EXPECT_EQ(window.left, combo.left);
  EXPECT_EQ(window.right, combo.right);
  EXPECT_EQ(window.top, combo.bottom);
  EXPECT_EQ(window.bottom - window.top, 4 * 20);
  // The items live in the popup while it is open.
  EXPECT_EQ(Item(0)->GetManager(), &combo_->GetDropWindow()->GetManager());
}

TEST_F(ComboPopupTest, ClickingAnItemInThePopupSelectsItAndCloses) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  // The second item spans 20..40 in the popup's client area, so (5,25) presses it.
  const LPARAM second = MAKELPARAM(5, 20 + 5);
  ::SendMessageW(popup, WM_LBUTTONDOWN, MK_LBUTTON, second);
  ::SendMessageW(popup, WM_LBUTTONUP, 0, second);
  uitest::PumpMessages(80);
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  EXPECT_EQ(PopupHwnd(), nullptr);
  EXPECT_FALSE(::IsWindow(popup));
  // The items are back in the combo's window, without a place.
  EXPECT_EQ(Item(1)->GetManager(), &manager_);
  EXPECT_EQ(Item(1)->GetParent(), combo_);
  // Back in the combo, the items are given no position, so their rect is empty until the popup
  // lays them out again.
  EXPECT_TRUE(::IsRectEmpty(&Item(1)->GetPos()));
  EXPECT_EQ(combo_->GetButtonState() & CComboUI::kPushed, 0u);
}

// Escape restores the selection held when the popup opened (0), even though Down had already moved
// it to 1. Enter closes the popup and keeps the new selection.
TEST_F(ComboPopupTest, EscapeRestoresTheSelectionOfTheOpeningAndEnterKeepsTheNewOne) {
  ASSERT_TRUE(combo_->SelectItem(0, false));
  ClickCombo();
  ASSERT_NE(PopupHwnd(), nullptr);
  ::SendMessageW(PopupHwnd(), WM_KEYDOWN, VK_DOWN, 0);
  // Down sent to the popup changes the combo's selection at once, while the popup is still open.
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
  ::SendMessageW(PopupHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
  uitest::PumpMessages(80);
  EXPECT_EQ(PopupHwnd(), nullptr);
  EXPECT_EQ(combo_->GetCurrentSelection(), 0);

  ClickCombo();
  ASSERT_NE(PopupHwnd(), nullptr);
  ::SendMessageW(PopupHwnd(), WM_KEYDOWN, VK_DOWN, 0);
  ::SendMessageW(PopupHwnd(), WM_KEYDOWN, VK_RETURN, 0);
  uitest::PumpMessages(80);
  EXPECT_EQ(PopupHwnd(), nullptr);
  EXPECT_EQ(combo_->GetCurrentSelection(), 1);
}

// WM_KILLFOCUS, naming the host as the window that gets the focus, closes the popup. The combo,
// not the popup, sends the killfocus notification.
TEST_F(ComboPopupTest, FocusLeavingThePopupClosesItAndTellsKillFocus) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  ::SendMessageW(popup, WM_KILLFOCUS, reinterpret_cast<WPARAM>(host_.hwnd()), 0);
  uitest::PumpMessages(80);
  EXPECT_FALSE(::IsWindow(popup));
  bool fromCombo = false;
  for (const uitest::Recorded& r : notifier_.log) {
    if (r.type == L"killfocus" && r.sender == combo_) fromCombo = true;
  }
  EXPECT_TRUE(fromCombo);
}

// With only 40 pixels below the combo and an 80-pixel popup, the popup opens above with the same
// height and ends at the combo's top edge.
TEST_F(ComboPopupTest, APopupWithoutRoomBelowOpensAboveWithTheSameHeight) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(host_.hwnd(), MONITOR_DEFAULTTOPRIMARY), &monitor);
  // Put the window so that the combo sits 40 pixels above the work area's bottom.
  const RECT combo = combo_->GetPos();
  ::SetWindowPos(host_.hwnd(), nullptr, 100, monitor.rcWork.bottom - combo.bottom - 40, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  // Nonzero paddings are set so the test can show they are ignored when the popup opens above.
  combo_->SetAttribute(L"DropBoxTopPadding", L"7");
  combo_->SetAttribute(L"DropBoxLeftPadding", L"9");
  ClickCombo();
  ASSERT_NE(PopupHwnd(), nullptr);
  RECT window;
  ::GetWindowRect(PopupHwnd(), &window);
  RECT screenCombo = combo_->GetPos();
  ::MapWindowPoints(host_.hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&screenCombo), 2);
  EXPECT_EQ(window.bottom, screenCombo.top);
  EXPECT_EQ(window.bottom - window.top, 80);
  EXPECT_EQ(window.left, screenCombo.left);  // the paddings do not apply above
  EXPECT_LE(window.bottom, monitor.rcWork.bottom);
}

// dropboxsize replaces the combo's width and the items' height with 200x50. The left padding
// shifts the popup right by 4 and the top padding shifts it down by 3 below the combo.
TEST_F(ComboPopupTest, DropBoxSizeLimitsThePopupAndPaddingsShiftIt) {
  combo_->SetAttribute(L"dropboxsize", L"200,50");
  combo_->SetAttribute(L"DropBoxTopPadding", L"3");
  combo_->SetAttribute(L"DropBoxLeftPadding", L"4");
  ClickCombo();
  ASSERT_NE(PopupHwnd(), nullptr);
  RECT window;
  ::GetWindowRect(PopupHwnd(), &window);
  RECT screenCombo = combo_->GetPos();
  ::MapWindowPoints(host_.hwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&screenCombo), 2);
  EXPECT_EQ(window.left, screenCombo.left + 4);
  EXPECT_EQ(window.top, screenCombo.bottom + 3);
  EXPECT_EQ(window.right - window.left, 200);
  EXPECT_EQ(window.bottom - window.top, 50);
}

// Giving the combo a new position while open destroys the popup window and clears the combo's drop
// window pointer.
TEST_F(ComboPopupTest, ANewPositionClosesTheOpenPopup) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  combo_->SetPos(RECT{0, 0, 120, 24});
  uitest::PumpMessages(50);
  EXPECT_FALSE(::IsWindow(popup));
  EXPECT_EQ(combo_->GetDropWindow(), nullptr);
}

// The drop-down is a layered popup: it answers the frame messages itself, where the system's
// procedure would answer an activation with TRUE and compute a frame.
TEST_F(ComboPopupTest, ThePopupAnswersTheFrameMessagesItself) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  // Layered is asserted first, because the frame answers checked below belong to the layered
  // popup.
  ASSERT_TRUE(combo_->GetDropWindow()->GetManager().IsLayered());
  EXPECT_EQ(::SendMessageW(popup, WM_NCACTIVATE, TRUE, 0), 0);
  EXPECT_EQ(::SendMessageW(popup, WM_NCACTIVATE, FALSE, 0), 1);
  EXPECT_EQ(::SendMessageW(popup, WM_NCPAINT, 1, 0), 0);
  RECT window;
  ::GetWindowRect(popup, &window);
  // The proposed rect is the whole window. Getting it back unchanged means the popup keeps no
  // frame and its client area covers the window.
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = window;
  EXPECT_EQ(::SendMessageW(popup, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)), 0);
  EXPECT_TRUE(::EqualRect(&params.rgrc[0], &window));
  // None of the frame messages may close the popup.
  EXPECT_TRUE(::IsWindow(popup));
}

// A combo removed while its drop-down is open takes its items back and closes the popup, but
// leaves the window's focus where it was: a control on its way out never becomes the focus.
TEST_F(ComboPopupTest, RemovingTheComboWithItsPopupOpenLeavesTheFocusAlone) {
  ClickCombo();
  HWND popup = PopupHwnd();
  ASSERT_NE(popup, nullptr);
  // The root is reached through its "Container" interface to get at the layout that holds the
  // combo.
  auto* layout = static_cast<CContainerUI*>(root_->GetInterface(L"Container"));
  ASSERT_NE(layout, nullptr);
  // Child 1 is the plain Control below the combo, and it takes the focus before the removal.
  CControlUI* other = layout->GetChildAt(1);
  other->SetFocus();
  ASSERT_EQ(manager_.GetFocus(), other);
  // The log is cleared, so only notifications caused by the removal are counted.
  notifier_.log.clear();
  layout->SetDelayedDestroy(false);  // deleted inside the removal, still in the window
  ASSERT_TRUE(layout->RemoveChild(combo_));
  // The combo was deleted by the removal. Clearing the pointer keeps TearDown from touching it.
  combo_ = nullptr;
  uitest::PumpMessages(50);
  EXPECT_FALSE(::IsWindow(popup));
  EXPECT_EQ(manager_.GetFocus(), other);
  EXPECT_EQ(notifier_.Count(L"setfocus"), 0);
  EXPECT_EQ(notifier_.Count(L"killfocus"), 0);
}

// Disabling leaves only the disabled bit, and Activate then refuses and opens no popup.
TEST_F(ComboTest, DisablingClearsTheButtonStateAndBlocksActivation) {
  combo_->SetEnabled(false);
  EXPECT_EQ(combo_->GetButtonState() & ~CComboUI::kDisabled, 0u);
  EXPECT_FALSE(combo_->Activate());
  EXPECT_EQ(PopupHwnd(), nullptr);
}

// The 100-pixel source with 20-pixel frames gives five frames, 0..4. Frame 1 is cut at 20..40 and
// frame 4 at 80..100, with the destination appended. Without a source, or with an unquoted one,
// nothing is produced.
TEST(ComboBoxArrow, FramesAreCutFromTheStripByState) {
  CComboBoxUI box;
  box.SetAttribute(L"arrowimage", L"file='arrow.png' source='0,0,100,20'");
  const RECT dest{70, 1, 90, 23};
  const CUIString hot = box.ArrowModifyText(1, dest);
  EXPECT_EQ(box.GetArrowWidth(), 20);
  EXPECT_EQ(hot.View(), L"file='arrow.png' source='20,0,40,20' dest='70,1,90,23'");
  const CUIString disabled = box.ArrowModifyText(4, dest);
  EXPECT_NE(disabled.View().find(L"source='80,0,100,20'"), std::wstring_view::npos);

  CComboBoxUI noSource;
  noSource.SetAttribute(L"arrowimage", L"file='arrow.png'");
  EXPECT_TRUE(noSource.ArrowModifyText(0, dest).View().empty());
  CComboBoxUI unquoted;
  unquoted.SetAttribute(L"arrowimage", L"file='arrow.png' source=0,0,100,20");
  EXPECT_TRUE(unquoted.ArrowModifyText(0, dest).View().empty());
}

// MouseEnter on the enabled box makes it hot and gives frame 1. After disabling, the same enter
// still gives frame 4.
TEST(ComboBoxArrow, ADisabledBoxShowsFrameFourEvenWhenHot) {
  CComboBoxUI box;
  UiEvent enter;
  enter.type = UiEventType::MouseEnter;
  box.SetPos(RECT{0, 0, 100, 20});
  enter.point = POINT{5, 5};
  box.HandleEvent(enter);
  EXPECT_EQ(box.ArrowFrameIndex(), 1);
  box.SetEnabled(false);
  box.HandleEvent(enter);
  EXPECT_EQ(box.ArrowFrameIndex(), 4);
}

// Every attribute in the layout is parsed. The &quot; entities in the dropbox and scroll bar
// styles come back as plain quotes in the stored strings.
TEST(ComboLayout, EveryAttributeIsTakenAndTheClassesAreBuiltByName) {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 200, false);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window size=\"300,200\"><VerticalLayout>"
      L"<Combo name=\"c\" align=\"right\" valign=\"top\" endellipsis=\"true\" font=\"2\" "
      L"textcolor=\"#FF112233\" hottextcolor=\"#FF223344\" disabledtextcolor=\"#FF334455\" "
      L"textpadding=\"1,2,3,4\" showhtml=\"true\" showshadow=\"true\" normalimage=\"n.png\" "
      L"hotimage=\"h.png\" pushedimage=\"p.png\" focusedimage=\"f.png\" disabledimage=\"d.png\" "
      L"scrollselect=\"false\" dropbox=\"bkcolor=&quot;#FFFFFFFF&quot;\" dropboxsize=\"120,90\" "
      L"dropboxinset=\"1,1,1,1\" vscrollbarstyle=\"width=&quot;8&quot;\" DropBoxTopPadding=\"2\" "
      L"DropBoxLeftPadding=\"3\" enabledrawtext=\"false\" itemfont=\"1\" itemhotfont=\"3\" "
      L"itemalign=\"center\" itemvalign=\"bottom\" itemendellipsis=\"true\" itemtextpadding=\"4,0,4,0\" "
      L"itemtextcolor=\"#FF000001\" itembkcolor=\"#FF000002\" itemselectedtextcolor=\"#FF000003\" "
      L"itemselectedbkcolor=\"#FF000004\" itemhottextcolor=\"#FF000005\" itemhotbkcolor=\"#FF000006\" "
      L"itemdisabledtextcolor=\"#FF000007\" itemdisabledbkcolor=\"#FF000008\" itemlinecolor=\"#FF000009\" "
      L"itembkimage=\"ib.png\" itemselectedimage=\"is.png\" itemhotimage=\"ih.png\" "
      L"itemdisabledimage=\"id.png\" itemaltbk=\"true\" itemshowhtml=\"true\" "
      L"NormalImageSwitchRes=\"a;b\" ItemTextColorSwitchRes=\"x;y\"/>"
      L"<ComboBox name=\"b\" arrowimage=\"file='a.png' source='0,0,50,10'\"/>"
      L"</VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  auto* combo = static_cast<CComboUI*>(manager.FindControl(L"c"));
  auto* box = static_cast<CComboBoxUI*>(manager.FindControl(L"b"));
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->GetClass(), L"ComboBoxUI");
  EXPECT_NE(box->GetInterface(L"Combo"), nullptr);
  EXPECT_EQ(box->GetArrowImage(), L"file='a.png' source='0,0,50,10'");
  // DT_SINGLELINE is not named in the layout. It comes from the combo's default text style, which
  // the default test checks, and the attributes add to it.
  EXPECT_EQ(combo->GetTextStyle() & (DT_RIGHT | DT_TOP | DT_END_ELLIPSIS | DT_SINGLELINE),
            static_cast<UINT>(DT_RIGHT | DT_TOP | DT_END_ELLIPSIS | DT_SINGLELINE));
  EXPECT_EQ(combo->GetFont(), 2);
  EXPECT_EQ(combo->GetTextColor(), 0xFF112233u);
  EXPECT_EQ(combo->GetHotTextColor(), 0xFF223344u);
  EXPECT_EQ(combo->GetDisabledTextColor(), 0xFF334455u);
  EXPECT_EQ(combo->GetTextPadding().bottom, 4);
  EXPECT_TRUE(combo->IsShowHtml());
  EXPECT_TRUE(combo->IsShowShadow());
  EXPECT_FALSE(combo->IsScrollSelect());
  EXPECT_EQ(combo->GetDropBoxAttributes(), L"bkcolor=\"#FFFFFFFF\"");
  EXPECT_EQ(combo->GetDropBoxSize().cx, 120);
  EXPECT_EQ(combo->GetDropBoxSize().cy, 90);
  EXPECT_EQ(combo->GetDropBoxInset().left, 1);
  EXPECT_EQ(combo->GetVScrollBarStyleOfList(), L"width=\"8\"");
  EXPECT_EQ(combo->GetDropBoxTopPadding(), 2);
  EXPECT_EQ(combo->GetDropBoxLeftPadding(), 3);
  EXPECT_FALSE(combo->IsDrawText());
  const ListItemStyle* style = combo->GetItemStyle();
  EXPECT_EQ(style->font, 1);
  EXPECT_EQ(style->hotFont, 3);
  EXPECT_EQ(style->textStyle & (DT_CENTER | DT_BOTTOM | DT_END_ELLIPSIS),
            static_cast<UINT>(DT_CENTER | DT_BOTTOM | DT_END_ELLIPSIS));
  EXPECT_EQ(style->textPadding.left, 4);
  EXPECT_EQ(style->textColor, 0xFF000001u);
  EXPECT_EQ(style->bkColor, 0xFF000002u);
  EXPECT_EQ(style->selectedTextColor, 0xFF000003u);
  EXPECT_EQ(style->selectedBkColor, 0xFF000004u);
  EXPECT_EQ(style->hotTextColor, 0xFF000005u);
  EXPECT_EQ(style->hotBkColor, 0xFF000006u);
  EXPECT_EQ(style->disabledTextColor, 0xFF000007u);
  EXPECT_EQ(style->disabledBkColor, 0xFF000008u);
  EXPECT_EQ(style->lineColor, 0xFF000009u);
  EXPECT_EQ(style->bkImage.View(), L"ib.png");
  EXPECT_EQ(style->selectedImage.View(), L"is.png");
  EXPECT_EQ(style->hotImage.View(), L"ih.png");
  EXPECT_EQ(style->disabledImage.View(), L"id.png");
  EXPECT_TRUE(style->alternateBk);
  EXPECT_TRUE(style->showHtml);
}

// A bare combo, with no window or attributes, starts with these item colours, text styles and
// wheel selection turned on.
TEST(ComboDefaults, ItemStyleDefaultsOfTheCombo) {
  CComboUI combo;
  const ListItemStyle* style = combo.GetItemStyle();
  EXPECT_EQ(style->textStyle, static_cast<UINT>(DT_VCENTER));
  EXPECT_EQ(style->selectedBkColor, 0xFFC1E3FFu);
  EXPECT_EQ(style->hotBkColor, 0xFFE9F5FFu);
  EXPECT_EQ(style->disabledTextColor, 0xFFCCCCCCu);
  EXPECT_EQ(combo.GetTextStyle(), static_cast<UINT>(DT_VCENTER | DT_SINGLELINE));
  EXPECT_TRUE(combo.IsScrollSelect());
  EXPECT_EQ(combo.GetControlFlags(), 3u);
}

}  // namespace
