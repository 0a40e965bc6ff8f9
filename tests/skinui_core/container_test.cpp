// The container: child list, ownership and deferred destruction, layout of plain and floating
// children, hit testing, attributes and the scrolling entry points without scroll bars.
#include <gtest/gtest.h>

#include <algorithm>

#include "controlhooks.h"
#include "paintmanager.h"
#include "uicontainer.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Counts destructions so tests can see when a child is really deleted.
struct Tracked : CControlUI {
  // Keeps only the pointer to the caller's counter, so that counter has to outlive every Tracked
  // that uses it because the destructor writes through it.
  explicit Tracked(int* deaths) : deaths_(deaths) {}
  // Each real deletion adds exactly one, so the counter tells a deleted child apart from one that
  // was only detached.
  ~Tracked() override { ++*deaths_; }
  int* deaths_;
};

// True only when all four edges match exactly, so one call checks a whole rectangle.
bool RectIs(const RECT& rc, LONG l, LONG t, LONG r, LONG b) {
  return rc.left == l && rc.top == t && rc.right == r && rc.bottom == b;
}

// FindControl callback that accepts the first control it is offered, so the result is whichever
// control the search visits first under the given flags; the data pointer is ignored.
CControlUI* FirstHit(CControlUI* control, void*) { return control; }

}  // namespace

TEST(Container, ChildList) {
  CContainerUI box;
  auto* a = new CControlUI;
  auto* b = new CControlUI;
  auto* c = new CControlUI;
  // A null child is refused, so a becomes index 0.
  EXPECT_FALSE(box.AddChild(nullptr));
  EXPECT_TRUE(box.AddChild(a));
  EXPECT_TRUE(box.AddChildAt(b, 1));   // index == count appends
  EXPECT_TRUE(box.AddChildAt(c, -1));  // -1 appends
  // After the three appends the order is a, b, c.
  EXPECT_EQ(box.GetChildAt(2), c);
  // A negative index is out of range and yields null rather than counting from the end.
  EXPECT_EQ(box.GetChildAt(-1), nullptr);
  EXPECT_EQ(box.GetChildIndex(b), 1);
  // Never added to any container, so every lookup of it must fail.
  CControlUI stranger;
  EXPECT_EQ(box.GetChildIndex(&stranger), -1);
  EXPECT_FALSE(box.RemoveChild(&stranger));
  // Moving c from index 2 to 0 shifts the others right: the order becomes c, a, b.
  EXPECT_TRUE(box.SetChildIndex(c, 0));
  EXPECT_EQ(box.GetChildAt(0), c);
  EXPECT_EQ(box.GetChildAt(1), a);
  EXPECT_TRUE(box.HasDescendant(a));
  EXPECT_FALSE(box.HasDescendant(&stranger));
}

TEST(Container, RemovalDestroysAtOnceOrOnDeferredWork) {
  CPaintManagerUI manager;
  // The host window gives the manager a message queue, which the deferred destruction needs before
  // it can run.
  uitest::HostWindow host(manager, 100, 100, false);
  int deaths = 0;
  auto* root = new CContainerUI;
  auto* delayed = new Tracked(&deaths);
  auto* immediate = new Tracked(&deaths);
  root->AddChild(delayed);
  root->AddChild(immediate);
  manager.AttachRootControl(root);

  // Delayed destroy is the container's setting here, so removal succeeds but the child is only
  // queued.
  EXPECT_TRUE(root->RemoveChild(delayed));
  EXPECT_EQ(deaths, 0);  // queued until the deferred-work message
  // With delayed destroy off, the next removal deletes the child inside RemoveChild.
  root->SetDelayedDestroy(false);
  EXPECT_TRUE(root->RemoveChild(immediate));
  EXPECT_EQ(deaths, 1);
  // Pumping the window's messages delivers the deferred work, which deletes the queued child and
  // brings the count to 2.
  uitest::PumpMessages(30);
  EXPECT_EQ(deaths, 2);

  // Without autoDestroy the children stay alive and attached.
  auto* kept = new Tracked(&deaths);
  root->AddChild(kept);
  // With autoDestroy off, RemoveAllChildren no longer owns the children's lifetime.
  root->SetAutoDestroy(false);
  root->RemoveAllChildren();
  EXPECT_EQ(deaths, 2);
  // kept still points at the manager, so removal did not detach it.
  EXPECT_EQ(kept->GetManager(), &manager);
  // The container does not delete kept, so the test does.
  delete kept;
}

TEST(Container, LayoutFillsClientAreaWithinLimits) {
  CPaintManagerUI manager;
  auto* root = new CContainerUI;
  auto* limited = new CControlUI;
  auto* hidden = new CControlUI;
  // On a 300 x 100 root the inset leaves a client area of 10,5 to 290,95.
  root->SetAttribute(L"inset", L"10,5,10,5");
  limited->SetAttribute(L"maxwidth", L"50");
  limited->SetAttribute(L"minheight", L"200");
  hidden->SetVisible(false);
  root->AddChild(limited);
  root->AddChild(hidden);
  manager.AttachRootControl(root);
  root->SetPos(RECT{0, 0, 300, 100});
  // Trace: left is 10 and width is min(280, 50) = 50, so right is 60; top is 5 and minheight 200
  // beats the 90 pixels available, so bottom is 205 and passes the client area.
  EXPECT_TRUE(RectIs(limited->GetPos(), 10, 5, 60, 205));
  // A hidden child is not laid out and keeps an empty rectangle.
  EXPECT_TRUE(RectIs(hidden->GetPos(), 0, 0, 0, 0));
  EXPECT_TRUE(RectIs(root->GetClientPos(), 10, 5, 290, 95));

  // DPI-scaled inset.
  manager.GetDpiScaler()->SetScaleFromDpi(192);
  // 192 DPI doubles the stored inset: 10,5,10,5 reads back as 20,10,20,10.
  EXPECT_TRUE(RectIs(root->GetInset(), 20, 10, 20, 10));
  root->SetAttribute(L"DPIInset", L"false");
  // With DPIInset off the raw inset is returned even though the scale is still 2.
  EXPECT_TRUE(RectIs(root->GetInset(), 10, 5, 10, 5));
}

TEST(Container, FloatingChildren) {
  CPaintManagerUI manager;
  auto* root = new CContainerUI;
  auto* aligned = new CControlUI;
  auto* percent = new CControlUI;
  aligned->ApplyAttributeList(
      L"float=\"true\" floatalign=\"right,vcenter\" width=\"50\" height=\"20\"");
  // Four float values are fractions of the parent's size, and pos adds a pixel offset on top of
  // them.
  percent->ApplyAttributeList(L"float=\"0.5,0.5,0.5,0.5\" pos=\"2,3,12,8\"");
  root->AddChild(aligned);
  root->AddChild(percent);
  manager.AttachRootControl(root);
  root->SetAttribute(L"inset", L"7,7,7,7");  // not applied to floating children
  root->SetPos(RECT{100, 100, 300, 200});
  // Trace: the root is 200 x 100; right alignment gives right 300 and left 300 - 50 = 250; vcenter
  // gives top 100 + (100 - 20) / 2 = 140 and bottom 160.
  EXPECT_TRUE(RectIs(aligned->GetPos(), 250, 140, 300, 160));
  // left = 100 + 200*0.5 + 2, top = 100 + 100*0.5 + 3, size 10 x 5.
  EXPECT_TRUE(RectIs(percent->GetPos(), 202, 153, 212, 158));
}

TEST(Container, HitTesting) {
  CPaintManagerUI manager;
  auto* root = new CContainerUI;
  auto* inside = new CControlUI;
  auto* floating = new CControlUI;
  // The floating child's pos is relative to the root, so it sits at 0,0 to 10,10, inside the
  // inset.
  floating->ApplyAttributeList(L"float=\"true\" pos=\"0,0,10,10\"");
  // The client area is 20,20 to 80,80, so inside fills it and floating lies outside it.
  root->SetAttribute(L"inset", L"20,20,20,20");
  root->AddChild(inside);
  root->AddChild(floating);
  manager.AttachRootControl(root);
  root->SetPos(RECT{0, 0, 100, 100});

  struct Case {
    POINT pt;
    CControlUI* expected;
  };
  // Top-first makes the child drawn last, here floating, answer before earlier children and before
  // the root itself.
  const UINT flags = kFindVisible | kFindHitTest | kFindTopFirst;
  const Case cases[] = {
      {{50, 50}, inside},
      {{5, 5}, floating},  // outside the client area but floating
      {{15, 50}, root},    // in the inset
      {{150, 50}, nullptr},
  };
  // Each point goes through the container's own search and the manager's point lookup, and both
  // must agree.
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.pt.x << "," << tc.pt.y);
    // A copy is made because FindControl takes a non-const pointer to the point.
    POINT pt = tc.pt;
    EXPECT_EQ(root->FindControl(&FirstHit, &pt, flags), tc.expected);
    EXPECT_EQ(manager.FindControlAtPoint(tc.pt), tc.expected);
  }
  // With mousechild off the container answers for itself at every point inside it, even over a
  // floating child.
  root->SetAttribute(L"mousechild", L"false");
  POINT pt{50, 50};
  EXPECT_EQ(root->FindControl(&FirstHit, &pt, flags), root);
  pt = POINT{5, 5};
  EXPECT_EQ(root->FindControl(&FirstHit, &pt, flags), root);
}

TEST(Container, AttributesAndSwap) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* root = new CContainerUI;
  manager.AttachRootControl(root);
  // A single value sets both the horizontal and the vertical padding.
  root->SetAttribute(L"childpadding", L"6");
  EXPECT_EQ(root->GetChildPadding(), 6);
  EXPECT_EQ(root->GetChildVPadding(), 6);
  // Two values set the axes separately: 4 horizontal, 9 vertical.
  root->SetAttribute(L"childpadding", L"4,9");
  EXPECT_EQ(root->GetChildVPadding(), 9);
  // Both words are applied in turn; only the value left by the last one is read back.
  root->SetAttribute(L"childalign", L"center");
  root->SetAttribute(L"childalign", L"middle");
  EXPECT_EQ(root->GetChildAlign(), 1u);
  root->SetAttribute(L"childvalign", L"bottom");
  EXPECT_EQ(root->GetChildVAlign(), 8u);
  root->SetAttribute(L"bkcolor", L"#FF00FF00");  // falls through to the base vocabulary
  EXPECT_EQ(root->GetBkColor(), 0xFF00FF00u);
  // No scroll bar creator is registered in this test, so enabling the vertical bar creates
  // nothing.
  root->SetAttribute(L"vscrollbar", L"true");
  EXPECT_EQ(root->GetVerticalScrollBar(), nullptr);  // no scroll bar class in this build

  auto* a = new CControlUI;
  auto* b = new CControlUI;
  root->AddChild(a);
  root->AddChild(b);
  // Swapping an index with itself, or with one past the end, changes nothing and sends no
  // notification.
  root->SwapChildren(0, 0, true);
  root->SwapChildren(0, 5, true);
  EXPECT_EQ(notes.Count(L"ctrlswaped"), 0);
  // A valid swap sends one notification whose wParam is the control now at the first index and
  // whose lParam is the other.
  root->SwapChildren(0, 1, true);
  EXPECT_EQ(root->GetChildAt(0), b);
  ASSERT_EQ(notes.Count(L"ctrlswaped"), 1);
  EXPECT_EQ(notes.log.back().wParam, reinterpret_cast<WPARAM>(b));
  EXPECT_EQ(notes.log.back().lParam, reinterpret_cast<LPARAM>(a));

  // Without scroll bars the scroll operations move nothing and say nothing.
  root->LineDown();
  root->PageDown();
  EXPECT_EQ(root->GetScrollPos().cy, 0);
  EXPECT_EQ(notes.Count(L"scroll"), 0);
  manager.RemoveNotifier(&notes);
}

TEST(Container, HiddenContainerHidesLaterChildren) {
  CContainerUI box;
  box.SetVisible(false);
  auto* child = new CControlUI;
  // Adding to a hidden container keeps the child's own flag true, but its effective visibility
  // follows the parent.
  box.AddChild(child);
  EXPECT_TRUE(child->IsOwnVisible());
  EXPECT_FALSE(child->IsVisible());
  // Showing the parent makes the child visible without touching the child's own flag.
  box.SetVisible(true);
  EXPECT_TRUE(child->IsVisible());
}

TEST(Container, FindSelectableItemWithoutListItems) {
  CContainerUI box;
  // With no children there is nothing to find, so the answer is -1.
  EXPECT_EQ(box.FindSelectableItem(0), -1);
  box.AddChild(new CControlUI);
  // A plain control does not answer the list-item interface, so it is never selectable.
  EXPECT_EQ(box.FindSelectableItem(5, false), -1);
}

namespace {

// A stand-in for the controls library's scroll bar: clamps like the real one.
struct FakeBar : CControlUI, IScrollBarUI {
  // Width 16 is the bar's thickness, and the container keeps that much room free for a vertical
  // bar.
  FakeBar() { SetFixedWidth(16); }
  CControlUI* GetControl() override { return this; }
  void SetOwner(CContainerUI* container) override { owner = container; }
  // A horizontal bar trades its fixed width for a fixed height of 16.
  void SetHorizontal(bool horizontal) override {
    if (horizontal) {
      SetFixedWidth(0);
      SetFixedHeight(16);
    }
  }
  int GetScrollPos() const override { return position; }
  // The position is kept in the range 0 to range; for example 5000 with range 200 stores 200.
  void SetScrollPos(int value) override { position = std::min(std::max(value, 0), range); }
  int GetScrollRange() const override { return range; }
  // A negative range becomes 0, and the position is pulled down so it never exceeds the new range.
  void SetScrollRange(int value) override {
    range = std::max(value, 0);
    position = std::min(position, range);
  }
  // The line size of 8 is the divisor in the scroll notification's wParam.
  int GetLineSize() const override { return 8; }
  CContainerUI* owner = nullptr;
  int position = 0;
  int range = 0;
};

// Each call returns a new bar, which the container then owns as its scroll bar.
IScrollBarUI* MakeFakeBar() { return new FakeBar; }

// Installs the creator for one test and clears it afterwards, so later tests again get no bars.
struct ScrollBarCreatorScope {
  ScrollBarCreatorScope() { SetScrollBarCreator(&MakeFakeBar); }
  ~ScrollBarCreatorScope() { SetScrollBarCreator(nullptr); }
};

}  // namespace

TEST(ContainerScrolling, BarsRangesPositionsAndNotifications) {
  ScrollBarCreatorScope scope;
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* root = new CContainerUI;
  auto* child = new CControlUI;
  root->AddChild(child);
  manager.AttachRootControl(root);
  root->SetAttribute(L"vscrollbar", L"true");
  // The cast holds because the only registered creator makes FakeBars.
  auto* bar = static_cast<FakeBar*>(root->GetVerticalScrollBar());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->owner, root);
  // 100 pixels wide minus the 16 kept for the bar leaves the child 84.
  root->SetPos(RECT{0, 0, 100, 100});
  EXPECT_TRUE(RectIs(child->GetPos(), 0, 0, 84, 100));  // the bar's width is kept free

  // A layout that needs 300 pixels of height: the bar gets the range and its place.
  root->UpdateScrollBars(RECT{0, 0, 84, 100}, 84, 300);
  EXPECT_EQ(bar->range, 200);
  EXPECT_TRUE(RectIs(bar->GetPos(), 84, 0, 100, 100));

  // The content moves opposite to the scroll position, so the child's top becomes -16.
  root->SetScrollPos(SIZE{0, 16});
  EXPECT_EQ(child->GetPos().top, -16);
  ASSERT_EQ(notes.Count(L"scroll"), 1);
  EXPECT_EQ(notes.log.back().wParam, 3u);  // (16 + 8) / 8
  root->SetScrollPos(SIZE{0, 16});
  EXPECT_EQ(notes.Count(L"scroll"), 1);  // no change: no notification
  root->SetScrollPos(SIZE{0, 5000});
  EXPECT_EQ(root->GetScrollPos().cy, 200);  // the bar clamps
  // ScrollToTop sets the position back to 0 and the child returns to its laid-out top.
  root->ScrollToTop();
  EXPECT_EQ(child->GetPos().top, 0);

  // Keys and wheel scroll through the visible bar and end there.
  notes.log.clear();
  UiEvent key;
  key.type = UiEventType::KeyDown;
  // Page Down moves the position by one page, from 0 to 100.
  key.key = VK_NEXT;
  root->HandleEvent(key);
  EXPECT_EQ(root->GetScrollPos().cy, 100);  // a page: the height without insets
  // The container uses the key for scrolling, so it sends no keydown notification.
  EXPECT_EQ(notes.Count(L"keydown"), 0);
  UiEvent wheel;
  wheel.type = UiEventType::ScrollWheel;
  // Key 0 scrolls up by one step: 100 - 60 = 40.
  wheel.key = 0;
  root->HandleEvent(wheel);
  EXPECT_EQ(root->GetScrollPos().cy, 40);  // one line up: the step size 60
  EXPECT_EQ(notes.Count(L"mousewheel"), 1);

  // Enough room again: the bar hides and the content returns to the top.
  root->UpdateScrollBars(RECT{0, 0, 84, 100}, 84, 100);
  EXPECT_FALSE(bar->IsVisible());
  EXPECT_EQ(root->GetScrollPos().cy, 0);
  EXPECT_EQ(child->GetPos().top, 0);
  manager.RemoveNotifier(&notes);
}

TEST(ContainerScrolling, WheelFallsBackToTheHorizontalBar) {
  ScrollBarCreatorScope scope;
  CContainerUI box;
  // Both bars are created, and the horizontal one is told it is horizontal, which gives it height
  // 16.
  box.EnableScrollBars(true, true);
  auto* vertical = static_cast<FakeBar*>(box.GetVerticalScrollBar());
  auto* horizontal = static_cast<FakeBar*>(box.GetHorizontalScrollBar());
  ASSERT_NE(horizontal, nullptr);
  EXPECT_EQ(horizontal->GetFixedHeight(), 16);
  // With the vertical bar hidden, the wheel moves the horizontal bar instead.
  vertical->SetVisible(false);
  horizontal->SetScrollRange(100);
  box.SetPos(RECT{0, 0, 100, 100});
  UiEvent wheel;
  wheel.type = UiEventType::ScrollWheel;
  // Key 1 scrolls forward by one step: from 0 to 60, within the range of 100.
  wheel.key = 1;
  box.HandleEvent(wheel);
  EXPECT_EQ(box.GetScrollPos().cx, 60);
  // Disabling both bars destroys them, and their getters return null again.
  box.EnableScrollBars(false, false);
  EXPECT_EQ(box.GetVerticalScrollBar(), nullptr);
  EXPECT_EQ(box.GetHorizontalScrollBar(), nullptr);
}

namespace {

struct FakeListItem : CControlUI {
  void* GetInterface(std::wstring_view name) override {
    // Answering the "ListItem" interface is what makes the container treat this control as a
    // selectable item.
    return name == L"ListItem" ? this : CControlUI::GetInterface(name);
  }
  // Read and written only through the hooks installed below.
  bool selected = false;
};

// Saves the library hooks, points the two selection hooks at the selected flag, and restores the
// saved hooks on destruction; the casts rely on every item in these tests being a FakeListItem.
struct ListItemHooksScope {
  ListItemHooksScope() : saved(GetControlLibraryHooks()) {
    GetControlLibraryHooks().listItemIsSelected = [](CControlUI* c) {
      return static_cast<FakeListItem*>(c)->selected;
    };
    GetControlLibraryHooks().listItemSelect = [](CControlUI* c, bool select) {
      static_cast<FakeListItem*>(c)->selected = select;
    };
  }
  ~ListItemHooksScope() { GetControlLibraryHooks() = saved; }
  ControlLibraryHooks saved;
};

}  // namespace

TEST(ContainerSelection, RangeDragSelectsTheItemsItMeets) {
  ListItemHooksScope hooks;
  CPaintManagerUI manager;
  // A real window is needed because dragTo converts client points to screen points and moves the
  // system cursor.
  uitest::HostWindow host(manager, 100, 100, false);
  auto* root = new CContainerUI;
  FakeListItem* items[4];
  // Four floating items stacked 20 pixels apart cover y 0 to 80.
  for (int i = 0; i < 4; ++i) {
    items[i] = new FakeListItem;
    items[i]->ApplyAttributeList(
        FormatWideString(L"float=\"true\" pos=\"0,%d,100,%d\"", i * 20, i * 20 + 20).View());
    root->AddChild(items[i]);
  }
  manager.AttachRootControl(root);
  root->SetPos(RECT{0, 0, 100, 100});
  // Moves the system cursor and sends a MouseMove, so the cursor position and the event carry the
  // same point.
  auto dragTo = [&](int x, int y) {
    POINT screen{x, y};
    ::ClientToScreen(host.hwnd(), &screen);
    ::SetCursorPos(screen.x, screen.y);
    UiEvent move;
    move.type = UiEventType::MouseMove;
    move.point = POINT{x, y};
    root->HandleEvent(move);
  };
  UiEvent down;
  down.type = UiEventType::ButtonDown;
  // The press starts inside item 0.
  down.point = POINT{5, 5};

  // Without a range image nothing is selected.
  root->HandleEvent(down);
  dragTo(5, 45);
  EXPECT_EQ(root->GetSelectedItemCount(), 0);
  UiEvent up;
  up.type = UiEventType::ButtonUp;
  root->HandleEvent(up);

  // Setting a range image turns range selection on for the next press.
  root->SetAttribute(L"selrangeimage", L"range.png");
  root->HandleEvent(down);
  EXPECT_TRUE(root->IsRangeSelecting());
  // A drag from y 5 to y 45 meets items 0 to 2 (y 0 to 60) but not item 3 (y 60 to 80).
  dragTo(5, 45);
  EXPECT_TRUE(items[0]->selected);
  EXPECT_TRUE(items[1]->selected);
  EXPECT_TRUE(items[2]->selected);
  EXPECT_FALSE(items[3]->selected);
  // Returning to y 15 leaves only item 0 inside the dragged range.
  dragTo(5, 15);  // back up: the items left behind are unselected again
  EXPECT_TRUE(items[0]->selected);
  EXPECT_FALSE(items[1]->selected);
  root->HandleEvent(up);
  EXPECT_FALSE(root->IsRangeSelecting());

  UiEvent selectAll;
  selectAll.type = UiEventType::KeyDown;
  selectAll.key = 'A';
  // Ctrl+A selects every item.
  selectAll.keyState = kKeyStateControl;
  root->HandleEvent(selectAll);
  EXPECT_EQ(root->GetSelectedItemCount(), 4);
  // SelectItemRange replaces the selection with items 1 and 2, which clears item 0.
  root->SelectItemRange(1, 2);
  EXPECT_EQ(root->GetSelectedItemCount(), 2);
  EXPECT_FALSE(items[0]->selected);

  // A disabled item is skipped: the search from 2 goes forward to 3, or backward to 1.
  items[2]->SetEnabled(false);
  EXPECT_EQ(root->FindSelectableItem(2, true), 3);
  EXPECT_EQ(root->FindSelectableItem(2, false), 1);
}
