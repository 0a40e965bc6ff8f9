// The list, its header and its rows in real windows: a long list scrolls and selects by mouse,
// keyboard and wheel; the header's separator resizes columns by dragging; Ctrl and Shift extend
// the selection; the selection follows rows that are inserted, removed and moved; the item styles
// show by pixels; layouts using the whole vocabulary build.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogbuilder.h"
#include "layouttestutil.h"
#include "list.h"
#include "listcontrols.h"
#include "listelements.h"
#include "listheader.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "uitesthelpers.h"
#include "verticallayout.h"

using namespace SkinUI;

namespace {

void RegisterOnce() {
  static const bool done = [] {
    RegisterRenderEngine();
    RegisterListControls();
    return true;
  }();
  (void)done;
}

// Puts the real pointer on the client point first (other windows on the display must not make
// Wine report it elsewhere), then sends the message.
void Mouse(HWND hwnd, UINT message, WPARAM keys, int x, int y) {
  POINT screen{x, y};
  ::ClientToScreen(hwnd, &screen);
  ::SetCursorPos(screen.x, screen.y);
  ::SendMessageW(hwnd, message, keys, MAKELPARAM(x, y));
}

// One wheel notch at client (x, y), up when `up`; the message carries screen coordinates.
void Wheel(HWND hwnd, int x, int y, bool up) {
  POINT screen{x, y};
  ::ClientToScreen(hwnd, &screen);
  ::SendMessageW(hwnd, WM_MOUSEWHEEL,
                 MAKEWPARAM(0, static_cast<WORD>(up ? WHEEL_DELTA : -WHEEL_DELTA)),
                 MAKELPARAM(screen.x, screen.y));
}

void Click(HWND hwnd, int x, int y, WPARAM keys = 0) {
  Mouse(hwnd, WM_MOUSEMOVE, keys, x, y);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON | keys, x, y);
  Mouse(hwnd, WM_LBUTTONUP, keys, x, y);
}

constexpr int kRowHeight = 20;
constexpr int kHeaderHeight = 24;

// A 400 x 300 window holding one list with a three-column header; rows are added by the test.
class ListWindow : public testing::Test {
 protected:
  void Build(const std::wstring& listAttributes, int rows, bool containerRows = false) {
    RegisterOnce();
    const std::wstring xml =
        L"<Window size=\"400,300\"><VerticalLayout><List name=\"list\" vscrollbar=\"true\" " +
        listAttributes +
        L"><ListHeader height=\"24\"><ListHeaderItem name=\"h0\" width=\"100\" text=\"A\"/>"
        L"<ListHeaderItem name=\"h1\" width=\"120\" text=\"B\"/>"
        L"<ListHeaderItem name=\"h2\" text=\"C\"/></ListHeader></List></VerticalLayout></Window>";
    root_ = layouttest::BuildAndAttach(manager_, xml);
    ASSERT_NE(root_, nullptr);
    manager_.AddNotifier(&notes_);
    list_ = static_cast<CListUI*>(manager_.FindControl(L"list"));
    ASSERT_NE(list_, nullptr);
    for (int i = 0; i < rows; ++i) {
      if (containerRows) {
        auto* row = new CListContainerElementUI();
        row->SetFixedHeight(kRowHeight);
        row->AddChild(new CControlUI());
        row->AddChild(new CControlUI());
        list_->AddChild(row);
      } else {
        auto* row = new CListTextElementUI();
        row->SetFixedHeight(kRowHeight);
        row->SetText(0, L"row " + std::to_wstring(i));
        row->SetText(1, L"b");
        list_->AddChild(row);
      }
    }
    uitest::PumpMessages(100);
  }
  HWND hwnd() const { return host_.hwnd(); }
  // How far one notch down given to the list itself scrolls it; the list is scrolled back.
  LONG WheelStep() {
    UiEvent notch;
    notch.type = UiEventType::ScrollWheel;
    notch.key = 1;
    list_->HandleEvent(notch);
    const LONG step = list_->GetScrollPos().cy;
    list_->SetScrollPos(SIZE{0, 0});
    return step;
  }
  // Client y of the middle of the row shown at visible position `slot` (scroll position 0).
  static int RowY(int slot) { return kHeaderHeight + slot * kRowHeight + kRowHeight / 2; }
  IListItemUI* Item(int index) {
    return static_cast<IListItemUI*>(list_->GetChildAt(index)->GetInterface(L"ListItem"));
  }
  std::vector<int> Selection() const {
    std::vector<int> out;
    for (int i = list_->GetNextSelected(-1); i != -1; i = list_->GetNextSelected(i))
      out.push_back(i);
    return out;
  }
  std::vector<int> ShownSelected() {
    std::vector<int> out;
    for (int i = 0; i < list_->GetChildCount(); ++i) {
      if (Item(i)->IsSelected()) out.push_back(i);
    }
    return out;
  }
  std::vector<WPARAM> ItemSelects() const {
    std::vector<WPARAM> out;
    for (const auto& r : notes_.log) {
      if (r.type == L"itemselect") out.push_back(r.wParam);
    }
    return out;
  }

  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 400, 300, true};
  uitest::RecordingNotifier notes_;
  CControlUI* root_ = nullptr;
  CListUI* list_ = nullptr;
};

TEST_F(ListWindow, TenThousandRowsLayOutScrollAndSelectByMouseAndKeyboard) {
  Build(L"", 10000);
  ASSERT_EQ(list_->GetChildCount(), 10000);
  EXPECT_EQ(Item(9999)->GetIndex(), 9999);
  IScrollBarUI* bar = list_->GetVerticalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  const int bodyHeight = 300 - kHeaderHeight;
  EXPECT_EQ(list_->GetScrollRange().cy, 10000 * kRowHeight - bodyHeight);
  // Columns follow the header items.
  const ListItemStyle& style = *list_->GetItemStyle();
  ASSERT_EQ(style.columnCount, 3);
  EXPECT_EQ(style.columns[0].left, 0);
  EXPECT_EQ(style.columns[0].right, 100);
  EXPECT_EQ(style.columns[1].right, 220);

  // A click on the third visible row selects row 2.
  Click(hwnd(), 50, RowY(2));
  EXPECT_EQ(list_->GetCurrentSelection(), 2);
  EXPECT_EQ(ItemSelects(), std::vector<WPARAM>{2});
  EXPECT_EQ(notes_.Count(L"itemclick"), 1);

  // Keys reach the focused row and move the selection through the list.
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(list_->GetCurrentSelection(), 3);
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_UP, 0);
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(list_->GetCurrentSelection(), 1);
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(list_->GetCurrentSelection(), 9999);
  // The last row was scrolled into view: the bar is at its end and the row sits at the bottom.
  EXPECT_EQ(list_->GetScrollPos().cy, list_->GetScrollRange().cy);
  EXPECT_EQ(list_->GetChildAt(9999)->GetPos().bottom, 300);
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(list_->GetCurrentSelection(), 0);
  EXPECT_EQ(list_->GetScrollPos().cy, 0);
  EXPECT_EQ(ShownSelected(), std::vector<int>{0});

  // The wheel scrolls by the step size and reports "scroll"; rows move with the body.
  const int before = notes_.Count(L"scroll");
  POINT screen{50, RowY(3)};
  ::ClientToScreen(hwnd(), &screen);
  Mouse(hwnd(), WM_MOUSEMOVE, 0, 50, RowY(3));
  ::SendMessageW(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)),
                 MAKELPARAM(screen.x, screen.y));
  const int step = list_->GetScrollPos().cy;
  EXPECT_GT(step, 0);
  EXPECT_EQ(list_->GetChildAt(0)->GetPos().top, kHeaderHeight - step);
  EXPECT_GT(notes_.Count(L"scroll"), before);
  // Page down moves one page of the body.
  ::SendMessageW(hwnd(), WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(list_->GetScrollPos().cy, step + bodyHeight);
}

TEST_F(ListWindow, CtrlAndShiftClicksExtendTheSelection) {
  Build(L"multiselect=\"true\"", 8, true);
  Click(hwnd(), 250, RowY(1));
  Click(hwnd(), 250, RowY(3), MK_CONTROL);
  Click(hwnd(), 250, RowY(5), MK_CONTROL);
  EXPECT_EQ(ShownSelected(), (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(Selection(), (std::vector<int>{1, 3, 5}));
  // The oldest entry is the current selection.
  EXPECT_EQ(list_->GetCurrentSelection(), 1);
  EXPECT_EQ(list_->GetCurrentSelectionIndex(), 5);
  // Ctrl+click on a selected row drops it, from the list's selection too.
  Click(hwnd(), 250, RowY(3), MK_CONTROL);
  EXPECT_EQ(ShownSelected(), (std::vector<int>{1, 5}));
  EXPECT_EQ(Selection(), (std::vector<int>{1, 5}));
  // Shift+click selects from the current selection (row 1) to the clicked row.
  Click(hwnd(), 250, RowY(4), MK_SHIFT);
  EXPECT_EQ(ShownSelected(), (std::vector<int>{1, 2, 3, 4}));
  // A plain click inside the selection leaves that row alone selected on release.
  Click(hwnd(), 250, RowY(2));
  EXPECT_EQ(ShownSelected(), std::vector<int>{2});
  EXPECT_EQ(Selection(), std::vector<int>{2});
  // Ctrl+A selects every row.
  UiEvent ctrlA;
  ctrlA.type = UiEventType::KeyDown;
  ctrlA.key = 'A';
  ctrlA.keyState = kKeyStateControl;
  list_->HandleEvent(ctrlA);
  EXPECT_EQ(list_->GetSelectedCount(), 8);
}

TEST_F(ListWindow, DraggingTheHeaderSeparatorResizesTheColumnOfEveryRow) {
  Build(L"", 20, true);
  auto* h0 = static_cast<CListHeaderItemUI*>(manager_.FindControl(L"h0"));
  ASSERT_NE(h0, nullptr);
  const int y = kHeaderHeight / 2;
  Mouse(hwnd(), WM_MOUSEMOVE, 0, 98, y);
  Mouse(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 98, y);
  Mouse(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 120, y);
  Mouse(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 140, y);
  Mouse(hwnd(), WM_LBUTTONUP, 0, 140, y);
  uitest::PumpMessages(100);
  EXPECT_EQ(h0->GetFixedWidth(), 140);
  const ListItemStyle& style = *list_->GetItemStyle();
  EXPECT_EQ(style.columns[0].right, 140);
  EXPECT_EQ(style.columns[1].left, 140);
  EXPECT_EQ(style.columns[1].right, 260);
  // Container rows line their children up with the new columns.
  auto* row = static_cast<CContainerUI*>(list_->GetChildAt(4)->GetInterface(L"Container"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetChildAt(0)->GetPos().right, 140);
  EXPECT_EQ(row->GetChildAt(1)->GetPos().left, 140);
  EXPECT_EQ(notes_.Count(L"headerclick"), 0);

  // A column hidden by code: the header lays itself out and the column table follows.
  manager_.FindControl(L"h1")->SetVisible(false);
  uitest::PumpMessages(100);
  EXPECT_EQ(style.columns[2].left, 140);
  EXPECT_EQ(style.columns[2].right, 400);  // the header spans the list, bar included
  manager_.FindControl(L"h1")->SetVisible(true);
  uitest::PumpMessages(100);
  EXPECT_EQ(style.columns[2].left, 260);

  // Below the minimum width nothing changes; a press away from the separator is a click.
  Mouse(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 138, y);
  Mouse(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, 10, y);
  Mouse(hwnd(), WM_LBUTTONUP, 0, 10, y);
  EXPECT_EQ(h0->GetFixedWidth(), 140);
  Click(hwnd(), 50, y);
  EXPECT_EQ(notes_.Count(L"headerclick"), 1);
}

// A header wider than the body brings the horizontal bar; scrolling sideways moves the header
// and the column table with the rows; narrowing the header again takes the bar away.
TEST_F(ListWindow, AWideHeaderScrollsSidewaysWithTheRows) {
  Build(L"hscrollbar=\"true\"", 40, true);
  auto* h0 = manager_.FindControl(L"h0");
  h0->SetFixedWidth(500);
  list_->NeedUpdate();
  uitest::PumpMessages(100);
  IScrollBarUI* bar = list_->GetHorizontalScrollBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->GetControl()->IsVisible());
  const int visibleWidth = 400 - list_->GetVerticalScrollBar()->GetControl()->GetFixedWidth();
  EXPECT_EQ(list_->GetScrollRange().cx, 620 - visibleWidth);
  list_->SetScrollPos(SIZE{100, 0});
  uitest::PumpMessages(50);
  EXPECT_EQ(h0->GetPos().left, -100);
  EXPECT_EQ(list_->GetItemStyle()->columns[1].left, 400);
  auto* row = static_cast<CContainerUI*>(list_->GetChildAt(0)->GetInterface(L"Container"));
  EXPECT_EQ(row->GetPos().left, -100);
  EXPECT_EQ(row->GetChildAt(1)->GetPos().left, 400);
  h0->SetFixedWidth(100);
  list_->NeedUpdate();
  uitest::PumpMessages(100);
  EXPECT_FALSE(bar->GetControl()->IsVisible());
  EXPECT_EQ(h0->GetPos().left, 0);
  EXPECT_EQ(list_->GetItemStyle()->columns[1].left, 100);
}

// A row repaints only where its list shows it. Scrolled, and wider than the view, rows lie under
// the list's scroll bars, which paint after the rows: a row's repaint (a hover, or its own
// invalidation) must not reach them. Text rows and container rows alike.
class ListRowRepaint : public ListWindow, public testing::WithParamInterface<bool> {};

TEST_P(ListRowRepaint, StaysInsideTheViewOffTheScrollBars) {
  const bool containerRows = GetParam();
  Build(L"hscrollbar=\"true\"", 40, containerRows);
  manager_.FindControl(L"h0")->SetFixedWidth(500);
  list_->NeedUpdate();
  uitest::PumpMessages(100);
  IScrollBarUI* vBar = list_->GetVerticalScrollBar();
  IScrollBarUI* hBar = list_->GetHorizontalScrollBar();
  ASSERT_TRUE(vBar != nullptr && vBar->GetControl()->IsVisible());
  ASSERT_TRUE(hBar != nullptr && hBar->GetControl()->IsVisible());
  list_->SetScrollPos(SIZE{30, 7});  // the first row half under the header, the columns shifted
  uitest::PumpMessages(50);
  const RECT view = list_->GetListBody()->ChildArea();
  EXPECT_EQ(view.right, vBar->GetControl()->GetPos().left);
  EXPECT_EQ(view.bottom, hBar->GetControl()->GetPos().top);

  // The first row (cut at the top) and the row the horizontal bar cuts at the bottom.
  int cutByBar = -1;
  for (int i = 0; i < list_->GetChildCount(); ++i) {
    const RECT& rc = list_->GetChildAt(i)->GetPos();
    if (rc.top < view.bottom && rc.bottom > view.bottom) cutByBar = i;
  }
  ASSERT_GE(cutByBar, 0);
  for (const int index : {0, cutByBar}) {
    SCOPED_TRACE(index);
    CControlUI* row = list_->GetChildAt(index);
    ASSERT_GT(row->GetPos().right, view.right);  // it reaches under the vertical bar
    RECT shown{};
    ::IntersectRect(&shown, &row->GetPos(), &view);
    ASSERT_FALSE(::IsRectEmpty(&shown));
    if (containerRows) {
      ::ValidateRect(hwnd(), nullptr);
      row->Invalidate();
    } else {
      // The pointer first rests on another row in the view, so the move brings a fresh hover.
      Mouse(hwnd(), WM_MOUSEMOVE, 0, 50, (view.top + view.bottom) / 2 + 3);
      uitest::PumpMessages(30);
      ::ValidateRect(hwnd(), nullptr);
      Mouse(hwnd(), WM_MOUSEMOVE, 0, 50, (shown.top + shown.bottom) / 2);
      ASSERT_NE(static_cast<CListTextElementUI*>(row)->GetButtonState() & kItemHot, 0u);
    }
    RECT update{};
    ASSERT_TRUE(::GetUpdateRect(hwnd(), &update, FALSE));
    EXPECT_GE(update.left, view.left);
    EXPECT_GE(update.top, view.top);
    EXPECT_EQ(update.right, view.right);
    EXPECT_LE(update.bottom, view.bottom);
  }
  // Scrolled out of the view entirely, a row repaints nothing.
  CControlUI* below = list_->GetChildAt(list_->GetChildCount() - 1);
  ASSERT_GE(below->GetPos().top, view.bottom);
  ::ValidateRect(hwnd(), nullptr);
  below->Invalidate();
  RECT update{};
  EXPECT_FALSE(::GetUpdateRect(hwnd(), &update, FALSE));
}

INSTANTIATE_TEST_SUITE_P(TextAndContainerRows, ListRowRepaint, testing::Bool());

// Inserting and removing rows keeps every selected entry on the row it named.
TEST_F(ListWindow, SelectionFollowsInsertedRemovedAndMovedRows) {
  Build(L"multiselect=\"true\"", 8);
  ASSERT_TRUE(list_->SelectItemMulti(2, false));
  ASSERT_TRUE(list_->SelectItemMulti(5, false));
  CControlUI* two = list_->GetChildAt(2);
  CControlUI* five = list_->GetChildAt(5);

  auto* fresh = new CListTextElementUI();
  fresh->SetFixedHeight(kRowHeight);
  ASSERT_TRUE(list_->AddChildAt(fresh, 0));
  EXPECT_EQ(Item(0)->GetIndex(), 0);
  EXPECT_EQ(Item(3)->GetIndex(), 3);
  EXPECT_EQ(Selection(), (std::vector<int>{3, 6}));
  EXPECT_EQ(list_->GetChildAt(3), two);
  EXPECT_EQ(list_->GetChildAt(6), five);
  EXPECT_EQ(list_->GetCurrentSelectionIndex(), 6);

  // Removing an unselected row before them shifts them back.
  ASSERT_TRUE(list_->RemoveChildAt(1));
  EXPECT_EQ(Selection(), (std::vector<int>{2, 5}));
  EXPECT_EQ(ShownSelected(), (std::vector<int>{2, 5}));

  // Moving a selected row carries its entry along.
  ASSERT_TRUE(list_->SetChildIndex(five, 0));
  EXPECT_EQ(Selection(), (std::vector<int>{3, 0}));
  EXPECT_EQ(ShownSelected(), (std::vector<int>{0, 3}));
  for (int i = 0; i < list_->GetChildCount(); ++i) EXPECT_EQ(Item(i)->GetIndex(), i);

  // A single selection afterwards leaves exactly that row selected (no stale entry survives).
  ASSERT_TRUE(list_->SelectItem(6, false));
  EXPECT_EQ(ShownSelected(), std::vector<int>{6});

  // Removing the selected row moves the selection to the nearest row at or before it.
  ASSERT_TRUE(list_->RemoveChild(list_->GetChildAt(6)));
  EXPECT_EQ(list_->GetCurrentSelection(), 6);
  EXPECT_EQ(ShownSelected(), std::vector<int>{6});
}

TEST_F(ListWindow, SelectionRules) {
  Build(L"", 6);
  // Selecting the only selected item again sends nothing; another item sends its index.
  ASSERT_TRUE(list_->SelectItem(1, false));
  ASSERT_TRUE(list_->SelectItem(1, false));
  ASSERT_TRUE(list_->SelectItem(4, false));
  EXPECT_EQ(ItemSelects(), (std::vector<WPARAM>{1, 4}));
  // Without multi-select, ranges, unselecting and Ctrl+A do nothing.
  EXPECT_FALSE(list_->SelectRange(0, 3));
  EXPECT_FALSE(list_->UnselectItem(4, false));
  EXPECT_EQ(ShownSelected(), std::vector<int>{4});
  // End on a list whose last item is disabled clears the selection and selects nothing.
  list_->GetChildAt(5)->SetEnabled(false);
  UiEvent end;
  end.type = UiEventType::KeyDown;
  end.key = VK_END;
  list_->HandleEvent(end);
  EXPECT_EQ(list_->GetCurrentSelection(), -1);
  EXPECT_TRUE(ShownSelected().empty());
  // Hiding the selected element clears the owner's selection.
  ASSERT_TRUE(list_->SelectItem(2, false));
  list_->GetChildAt(2)->SetVisible(false);
  EXPECT_EQ(list_->GetSelectedCount(), 0);
  // Ctrl+click on the selected row of a single-selection list unselects it, in the list too.
  ASSERT_TRUE(list_->SelectItem(1, false));
  Click(hwnd(), 50, RowY(1), MK_CONTROL);
  EXPECT_TRUE(ShownSelected().empty());
  EXPECT_EQ(list_->GetCurrentSelection(), -1);
  EXPECT_EQ(list_->GetSelectedCount(), 0);
  // Bad indices fail without changing anything.
  ASSERT_TRUE(list_->SelectItem(3, false));
  EXPECT_FALSE(list_->SelectItem(99, false));
  EXPECT_FALSE(list_->SelectItem(-1, false));

  // Multi-select: the oldest selected index is the current selection.
  list_->SetMultiSelect(true);
  list_->SelectItemMulti(0, false);
  list_->SelectItemMulti(4, false);
  list_->SelectItemMulti(1, false);
  EXPECT_EQ(list_->GetCurrentSelection(), 0);
  EXPECT_EQ(list_->GetCurrentSelectionIndex(), 1);
  EXPECT_FALSE(list_->SelectItemMulti(4, false));
  EXPECT_TRUE(list_->SelectRange(3, 1));
  // Hidden rows are not skipped by a range.
  EXPECT_EQ(ShownSelected(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Selection(), (std::vector<int>{1, 2, 3}));
  // Switching multi-select off clears the selection.
  list_->SetMultiSelect(false);
  EXPECT_TRUE(ShownSelected().empty());
}

// "itemrselected" lets a right press select; "scrollselect" makes the wheel move the selection.
TEST_F(ListWindow, RightPressAndWheelSelectWhenAsked) {
  Build(L"itemrselected=\"true\" scrollselect=\"true\"", 30);
  Mouse(hwnd(), WM_MOUSEMOVE, 0, 50, RowY(4));
  Mouse(hwnd(), WM_RBUTTONDOWN, MK_RBUTTON, 50, RowY(4));
  Mouse(hwnd(), WM_RBUTTONUP, 0, 50, RowY(4));
  EXPECT_EQ(list_->GetCurrentSelection(), 4);
  Wheel(hwnd(), 50, RowY(4), false);
  EXPECT_EQ(list_->GetCurrentSelection(), 5);
  Wheel(hwnd(), 50, RowY(4), true);
  Wheel(hwnd(), 50, RowY(4), true);
  EXPECT_EQ(list_->GetCurrentSelection(), 3);
  EXPECT_EQ(list_->GetScrollPos().cy, 0);  // the wheel selected instead of scrolling
  // Without the flag a right press selects nothing.
  list_->SetAttribute(L"itemrselected", L"false");
  Mouse(hwnd(), WM_RBUTTONDOWN, MK_RBUTTON, 50, RowY(8));
  Mouse(hwnd(), WM_RBUTTONUP, 0, 50, RowY(8));
  EXPECT_EQ(list_->GetCurrentSelection(), 3);
}

// A container row hands an event it does not take to the list once: one wheel notch over it
// scrolls the list as far as one notch given to the list itself.
TEST_F(ListWindow, OneWheelNotchOverAContainerRowScrollsTheListOnce) {
  Build(L"", 30, true);
  const LONG step = WheelStep();
  ASSERT_GT(step, 0);
  Wheel(hwnd(), 50, RowY(4), false);
  EXPECT_EQ(list_->GetScrollPos().cy, step);
}

// The pointer gestures a row tells of. A container row sends the base control's notifications
// itself, once, and hands each event to the list once; a text row hands every such event to the
// list and tells none of them. Either way one wheel notch scrolls the list by one step.
class ListRowGestures : public ListWindow, public testing::WithParamInterface<bool> {
 protected:
  int ToldBy(const CControlUI* row, const std::wstring& type) const {
    int count = 0;
    for (const auto& r : notes_.log) {
      if (r.sender == row && r.type == type) ++count;
    }
    return count;
  }
};

TEST_P(ListRowGestures, EachGestureIsToldOnceByAContainerRowAndNotByATextRow) {
  const bool containerRows = GetParam();
  Build(L"", 30, containerRows);
  const LONG step = WheelStep();
  ASSERT_GT(step, 0);
  uitest::PumpMessages(30);

  // x = 300 lies in the third column, where a container row has no child: the row is hit.
  constexpr int kX = 300;
  struct Gesture {
    const char* name;
    int row;
    const wchar_t* attribute;  // set to "true" on the row first, when given
    std::vector<std::wstring> told;
    std::function<void(int y)> perform;
  };
  const HWND host = hwnd();
  const auto hover = [host](int y) { ::SendMessageW(host, WM_MOUSEHOVER, 0, MAKELPARAM(kX, y)); };
  // Pressed, moved `steps` times by 5 pixels (each move beyond 4 pixels from the press is a drag
  // step), released.
  const auto pressAndMove = [host](int y, int steps) {
    Mouse(host, WM_MOUSEMOVE, 0, kX, y);
    Mouse(host, WM_LBUTTONDOWN, MK_LBUTTON, kX, y);
    for (int i = 1; i <= steps; ++i) Mouse(host, WM_MOUSEMOVE, MK_LBUTTON, kX + 5 * i, y);
    Mouse(host, WM_LBUTTONUP, 0, kX + 5 * steps, y);
  };
  const auto drag = [&pressAndMove](int y) { pressAndMove(y, 1); };
  const auto dragMove = [&pressAndMove](int y) { pressAndMove(y, 2); };
  const auto enterAndLeave = [host](int y) {
    Mouse(host, WM_MOUSEMOVE, 0, kX, y);
    Mouse(host, WM_MOUSEMOVE, 0, kX, y + kRowHeight);
  };
  const auto wheel = [host](int y) { Wheel(host, kX, y, false); };
  const Gesture gestures[] = {
      {"hover", 2, nullptr, {L"mousehover"}, hover},
      {"drag", 4, L"drag", {L"begindrag"}, drag},
      {"drag-move", 6, L"dragmove", {L"dragmovebegin", L"dragmoving", L"dragmoveend"}, dragMove},
      {"enter and leave", 10, nullptr, {L"mouseenter", L"mouseleave"}, enterAndLeave},
      {"wheel notch", 8, nullptr, {L"mousewheel"}, wheel},
  };
  for (const Gesture& g : gestures) {
    SCOPED_TRACE(g.name);
    CControlUI* row = list_->GetChildAt(g.row);
    if (g.attribute != nullptr) row->SetAttribute(g.attribute, L"true");
    ASSERT_EQ(list_->GetScrollPos().cy, 0);
    g.perform(RowY(g.row));
    for (const std::wstring& type : g.told)
      EXPECT_EQ(ToldBy(row, type), containerRows ? 1 : 0) << type;
    EXPECT_FALSE(row->IsDragMoving());
  }
  EXPECT_EQ(list_->GetScrollPos().cy, step);
}

INSTANTIATE_TEST_SUITE_P(TextAndContainerRows, ListRowGestures, testing::Bool());

// Item style colours by pixels: normal, alternate, hot, selected and disabled rows.
TEST_F(ListWindow, ItemStylesShowByPixels) {
  Build(
      L"itembkcolor=\"#FFF0E0D0\" itemaltbk=\"true\" itemhotbkcolor=\"#FF00C000\" "
      L"itemselectedbkcolor=\"#FF0000C0\" itemdisabledbkcolor=\"#FF808080\" bkcolor=\"#FFFFFFFF\"",
      6);
  list_->GetChildAt(4)->SetEnabled(false);
  list_->SelectItem(2, false);
  Mouse(hwnd(), WM_MOUSEMOVE, 0, 390 - 40, RowY(1));
  uitest::PumpMessages(150);
  struct Case {
    int row;
    COLORREF expected;
    const char* what;
  };
  const Case cases[] = {
      {0, RGB(0xF0, 0xE0, 0xD0), "normal"},   {1, RGB(0x00, 0xC0, 0x00), "hot (odd row)"},
      {2, RGB(0x00, 0x00, 0xC0), "selected"}, {3, RGB(0xFF, 0xFF, 0xFF), "odd row: no colour"},
      {4, RGB(0x80, 0x80, 0x80), "disabled"}, {5, RGB(0xFF, 0xFF, 0xFF), "odd row: no colour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The right part of the third column holds no text.
    const COLORREF seen = uitest::ReadPixel(hwnd(), 350, RowY(c.row) + 6);
    EXPECT_TRUE(uitest::ColourNear(seen, c.expected))
        << "row " << c.row << " shows " << std::hex << seen;
  }
}

TEST_F(ListWindow, HeaderWithFortyItemsGivesThirtyTwoColumns) {
  Build(L"", 1);
  for (int i = 0; i < 37; ++i) {
    auto* item = new CListHeaderItemUI();
    item->SetFixedWidth(20);
    list_->AddChild(item);  // header items added to the list join its header
  }
  EXPECT_EQ(list_->GetHeader()->GetChildCount(), 40);
  list_->SetPos(list_->GetPos());
  EXPECT_EQ(list_->GetItemStyle()->columnCount, 32);
  // A second header while the first has items stays a plain child before it.
  auto* second = new CListHeaderUI();
  ASSERT_TRUE(list_->AddChild(second));
  EXPECT_NE(list_->GetHeader(), second);
  EXPECT_EQ(list_->GetChildIndex(second), 0);
  // Removing the current header takes it out of the layout but keeps it alive as the header.
  CListHeaderUI* header = list_->GetHeader();
  ASSERT_TRUE(list_->RemoveChild(header));
  EXPECT_EQ(list_->GetHeader(), header);
  list_->SetPos(list_->GetPos());
  uitest::PumpMessages(50);
  EXPECT_EQ(header->GetChildCount(), 40);
  ASSERT_TRUE(list_->AddChild(header));
  EXPECT_EQ(list_->GetChildIndex(header), 0);
  EXPECT_EQ(list_->GetChildIndex(second), 1);
}

TEST(ListHeader, ScaleModeSharesTheWidthLessTheListsBar) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 400, 300, false);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window><List name=\"list\" vscrollbar=\"true\" vscrollbarstyle=\"width=&quot;17&quot;\">"
      L"<ListHeader scaleheader=\"true\" height=\"20\"><ListHeaderItem name=\"a\" scale=\"30\"/>"
      L"<ListHeaderItem name=\"b\" scale=\"70\"/></ListHeader></List></Window>");
  ASSERT_NE(root, nullptr);
  root->SetPos(RECT{0, 0, 400, 300});
  auto* list = static_cast<CListUI*>(manager.FindControl(L"list"));
  ASSERT_NE(list->GetVerticalScrollBar(), nullptr);
  ASSERT_EQ(list->GetVerticalScrollBar()->GetControl()->GetFixedWidth(), 17);
  EXPECT_EQ(manager.FindControl(L"a")->GetPos().GetWidth(), 114);
  EXPECT_EQ(manager.FindControl(L"b")->GetPos().GetWidth(), 268);
}

TEST(ListHeaderItem, SeparatorZoneAndDragRules) {
  RegisterOnce();
  CListHeaderItemUI item;
  item.SetPos(RECT{100, 0, 200, 24});
  struct Case {
    const wchar_t* sepwidth;
    LONG hitLeft, hitRight;
    UINT flags;
  };
  const Case cases[] = {{L"4", 192, 200, kControlFlagSetCursor},
                        {L"-6", 100, 110, kControlFlagSetCursor},
                        {L"0", 196, 200, 0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sepwidth " << c.sepwidth);
    item.SetAttribute(L"sepwidth", c.sepwidth);
    const RECT hit = item.GetSeparatorHitZone();
    EXPECT_EQ(hit.left, c.hitLeft);
    EXPECT_EQ(hit.right, c.hitRight);
    EXPECT_EQ(item.GetControlFlags(), c.flags);
  }
  // A negative separator widens the item inwards: dragging its grip left by 30 adds 30.
  item.SetAttribute(L"sepwidth", L"-4");
  UiEvent e;
  e.type = UiEventType::ButtonDown;
  e.point = POINT{102, 10};
  item.HandleEvent(e);
  EXPECT_NE(item.GetButtonState() & kHeaderDragging, 0u);
  e.type = UiEventType::MouseMove;
  e.point = POINT{72, 10};
  item.HandleEvent(e);
  EXPECT_EQ(item.GetFixedWidth(), 130);
  e.type = UiEventType::ButtonUp;
  item.HandleEvent(e);
  // With dragable off a press on the separator neither drags nor clicks.
  item.SetAttribute(L"dragable", L"false");
  e.type = UiEventType::ButtonDown;
  e.point = POINT{102, 10};
  item.HandleEvent(e);
  EXPECT_EQ(item.GetButtonState() & (kHeaderDragging | kHeaderPushed), 0u);
}

// A row with tagged text in several cells keeps only the first eight link rectangles.
TEST_F(ListWindow, TextRowsRecordAtMostEightLinks) {
  Build(L"itemshowhtml=\"true\"", 0);
  auto* row = new CListTextElementUI();
  row->SetFixedHeight(kRowHeight);
  row->SetText(0, L"{a 1}x{/a}{a 2}x{/a}{a 3}x{/a}{a 4}x{/a}");
  row->SetText(1, L"{a 5}x{/a}{a 6}x{/a}{a 7}x{/a}{a 8}x{/a}");
  row->SetText(2, L"{a 9}x{/a}{a 10}x{/a}");
  list_->AddChild(row);
  uitest::PumpMessages(150);
  ::UpdateWindow(hwnd());
  ASSERT_EQ(row->GetLinkCount(), 8);
  EXPECT_EQ(row->GetLinkText(7).Str(), L"8");
  EXPECT_NE(row->GetControlFlags() & kControlFlagSetCursor, 0u);
  // A release over the second link reports it and does not count as an item click.
  const RECT link = row->GetLinkRect(1);
  Click(hwnd(), (link.left + link.right) / 2, (link.top + link.bottom) / 2);
  ASSERT_EQ(notes_.Count(L"link"), 1);
  for (const auto& r : notes_.log) {
    if (r.type == L"link") {
      EXPECT_EQ(r.wParam, 1u);
    }
  }
  EXPECT_EQ(notes_.Count(L"itemclick"), 0);
}

// A text provider supplies every cell in place of the row's own texts; rows without an owner
// measure nothing.
TEST_F(ListWindow, ProviderTextsAndOwnerlessRows) {
  Build(L"itemshowhtml=\"true\"", 0);
  struct Provider : IListTextProvider {
    virtual ~Provider() = default;
    std::wstring text;
    std::wstring_view GetItemText(CControlUI*, int index, int column) override {
      text = L"{a p" + std::to_wstring(index) + std::to_wstring(column) + L"}x{/a}";
      return text;
    }
  } provider;
  list_->SetTextProvider(&provider);
  auto* row = new CListTextElementUI();
  row->SetFixedHeight(kRowHeight);
  row->SetText(0, L"{a own}x{/a}");
  list_->AddChild(row);
  EXPECT_EQ(row->GetList(), static_cast<IListUI*>(list_));
  uitest::PumpMessages(150);
  ::UpdateWindow(hwnd());
  // The painted cells are the provider's: one link in each of the three columns.
  ASSERT_EQ(row->GetLinkCount(), 3);
  for (int column = 0; column < 3; ++column)
    EXPECT_EQ(row->GetLinkText(column).Str(), L"p0" + std::to_wstring(column)) << column;
  list_->SetTextProvider(nullptr);

  CListLabelElementUI lonely;
  lonely.SetText(L"x");
  const SIZE size = lonely.EstimateSize(SIZE{300, 300});
  EXPECT_EQ(size.cx, 0);
  EXPECT_EQ(size.cy, 0);
  // A "selected" attribute selects whatever its value.
  auto* label = new CListLabelElementUI();
  list_->AddChild(label);
  label->SetAttribute(L"selected", L"false");
  EXPECT_TRUE(label->IsSelected());
  EXPECT_EQ(list_->GetCurrentSelection(), 1);
}

// A label row reports "itemclick" on every release, even of a press made elsewhere; a container
// row only when the press was its own.
TEST(ListElements, ItemClickRulesOfLabelAndContainerRows) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window><List name=\"list\"><ListLabelElement name=\"label\" height=\"20\"/>"
      L"<ListContainerElement name=\"box\" height=\"20\"/></List></Window>");
  ASSERT_NE(root, nullptr);
  root->SetPos(RECT{0, 0, 200, 100});
  UiEvent up;
  up.type = UiEventType::ButtonUp;
  manager.FindControl(L"label")->HandleEvent(up);
  EXPECT_EQ(notes.Count(L"itemclick"), 1);
  CControlUI* box = manager.FindControl(L"box");
  box->HandleEvent(up);
  EXPECT_EQ(notes.Count(L"itemclick"), 1);
  UiEvent down;
  down.type = UiEventType::ButtonDown;
  box->HandleEvent(down);
  box->HandleEvent(up);
  EXPECT_EQ(notes.Count(L"itemclick"), 2);
}

// With "autocalcheight" the list is as tall as its header and rows (tiles under tilelayout).
TEST(ListLayout, AutoCalcHeightCountsHeaderAndRows) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 400, 300, false);
  std::wstring xml =
      L"<Window><List name=\"list\" autocalcheight=\"true\">"
      L"<ListHeader height=\"24\"><ListHeaderItem text=\"A\"/></ListHeader>";
  for (int i = 0; i < 7; ++i) xml += L"<ListContainerElement width=\"100\" height=\"30\"/>";
  xml += L"</List></Window>";
  CControlUI* root = layouttest::BuildAndAttach(manager, xml);
  ASSERT_NE(root, nullptr);
  auto* list = static_cast<CListUI*>(manager.FindControl(L"list"));
  EXPECT_EQ(list->EstimateSize(SIZE{400, 300}).cy, 24 + 7 * 30);
  list->SetAttribute(L"tilelayout", L"true");
  // Four tiles of 100 pixels per row in 400: two rows.
  EXPECT_EQ(list->EstimateSize(SIZE{400, 300}).cy, 24 + 2 * 30);
  list->SetAttribute(L"header", L"hidden");
  EXPECT_EQ(list->EstimateSize(SIZE{400, 300}).cy, 2 * 30);
}

// Under "tilelayout" container rows of a fixed width fill rows of tiles.
TEST(ListLayout, TileLayoutPlacesContainerRowsInAGrid) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 400, 300, false);
  std::wstring xml = L"<Window><List name=\"list\" tilelayout=\"true\" header=\"hidden\">";
  for (int i = 0; i < 7; ++i) xml += L"<ListContainerElement width=\"100\" height=\"30\"/>";
  xml += L"</List></Window>";
  CControlUI* root = layouttest::BuildAndAttach(manager, xml);
  ASSERT_NE(root, nullptr);
  root->SetPos(RECT{0, 0, 400, 300});
  auto* list = static_cast<CListUI*>(manager.FindControl(L"list"));
  struct Case {
    int index;
    layouttest::Rect expected;
  };
  const Case cases[] = {{0, {0, 0, 100, 30}}, {3, {300, 0, 400, 30}}, {5, {100, 30, 200, 60}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(layouttest::Of(list->GetChildAt(c.index)->GetPos()), c.expected);
  }
}

// The core's range selection reaches list rows through the hooks the registration fills.
TEST(ListElements, ContainerRangeSelectionUsesTheListItemHooks) {
  RegisterOnce();
  CVerticalLayoutUI box;
  CListLabelElementUI* rows[4];
  for (auto*& row : rows) {
    row = new CListLabelElementUI();
    box.AddChild(row);
  }
  box.SelectItemRange(1, 2);
  EXPECT_EQ(box.GetSelectedItemCount(), 2);
  EXPECT_TRUE(rows[1]->IsSelected() && rows[2]->IsSelected());
  EXPECT_FALSE(rows[0]->IsSelected() || rows[3]->IsSelected());
  box.SelectItemRange(-1, -1);
  EXPECT_EQ(box.GetSelectedItemCount(), 4);
}

// Every attribute of the list family in one layout: nothing is dropped and the values land.
TEST(ListLayout, EveryAttributeBuildsWithoutADroppedElement) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 400, 300, false);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window><VerticalLayout><List name=\"list\" header=\"visible\" headerbkimage=\"h.png\" "
      L"scrollselect=\"true\" fixedscrollbar=\"true\" multiexpanding=\"true\" itemfont=\"2\" "
      L"itemalign=\"right\" itemvalign=\"bottom\" itemendellipsis=\"true\" "
      L"itemtextpadding=\"1,2,3,4\" itemtextcolor=\"#FF010203\" itembkcolor=\"#FF040506\" "
      L"itembkimage=\"bk.png\" itemaltbk=\"true\" itemselectedtextcolor=\"#FF111111\" "
      L"itemselectedbkcolor=\"#FF222222\" itemselectedimage=\"sel.png\" "
      L"itemhottextcolor=\"#FF333333\" itemhotbkcolor=\"#FF444444\" itemhotimage=\"hot.png\" "
      L"itemdisabledtextcolor=\"#FF555555\" itemdisabledbkcolor=\"#FF666666\" "
      L"itemdisabledimage=\"dis.png\" itemlinecolor=\"#FF777777\" itemshowrowline=\"true\" "
      L"itemshowcolumnline=\"true\" itemshowhtml=\"true\" multiselect=\"true\" "
      L"itemrselected=\"true\" tilelayout=\"false\" drop=\"true\" "
      L"ItemBkImageSwitchRes=\"a;b\" ItemHotImageSwitchRes=\"a;b\" ItemSelImageSwitchRes=\"a;b\" "
      L"ItemBkTextColorSwitchRes=\"a;b\" ItemHotTextColorSwitchRes=\"a;b\" "
      L"ItemSelTextColorSwitchRes=\"a;b\" ItemBkColorSwitchRes=\"a;b\" "
      L"ItemHotBkColorSwitchRes=\"a;b\" ItemSelBkColorSwitchRes=\"a;b\">"
      L"<ListHeader scaleheader=\"false\" height=\"22\">"
      L"<ListHeaderItem name=\"h\" dragable=\"false\" sepwidth=\"-3\" align=\"left\" "
      L"endellipsis=\"true\" font=\"1\" textcolor=\"#FF0000FF\" textpadding=\"4,0,4,0\" "
      L"showhtml=\"true\" normalimage=\"n.png\" hotimage=\"h.png\" pushedimage=\"p.png\" "
      L"focusedimage=\"f.png\" sepimage=\"s.png\" SepImageSwitchRes=\"x\" "
      L"HotImageSwitchRes=\"y\" scale=\"50\" text=\"Name\"/>"
      L"</ListHeader>"
      L"<ListLabelElement name=\"label\" iconbk=\"i.png\" text=\"one\"/>"
      L"<ListTextElement name=\"text\"/>"
      L"<ListContainerElement name=\"box\" selected=\"true\"><Control/></ListContainerElement>"
      L"</List></VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  auto* list = static_cast<CListUI*>(manager.FindControl(L"list"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetChildCount(), 3);
  EXPECT_EQ(list->GetHeader()->GetChildCount(), 1);
  EXPECT_NE(manager.FindControl(L"label"), nullptr);
  EXPECT_NE(manager.FindControl(L"text"), nullptr);
  EXPECT_EQ(list->GetCurrentSelection(), 2);
  const ListItemStyle& s = *list->GetItemStyle();
  EXPECT_EQ(s.font, 2);
  EXPECT_EQ(s.textStyle, static_cast<UINT>(DT_RIGHT | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS));
  EXPECT_EQ(s.textPadding.bottom, 4);
  EXPECT_EQ(s.textColor, 0xFF010203u);
  EXPECT_EQ(s.hotBkColor, 0xFF444444u);
  EXPECT_EQ(s.disabledImage.Str(), L"dis.png");
  EXPECT_TRUE(s.alternateBk && s.showRowLine && s.showColumnLine && s.showHtml);
  EXPECT_TRUE(s.multiExpandable && s.rightClickSelects && !s.tileLayout);
  EXPECT_TRUE(list->IsMultiSelect() && list->IsScrollSelect() && list->IsFixedScrollBar());
  auto* header = static_cast<CListHeaderItemUI*>(manager.FindControl(L"h"));
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(header->IsDragable());
  EXPECT_EQ(header->GetSepWidth(), -3);
  EXPECT_EQ(header->GetScale(), 50);
  EXPECT_EQ(header->GetTextColor(), 0xFF0000FFu);
  EXPECT_EQ(header->GetTextStyle(),
            static_cast<UINT>(DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS));
  // "header" set to "hidden" hides it.
  list->SetAttribute(L"header", L"hidden");
  EXPECT_FALSE(list->GetHeader()->IsVisible());
}

}  // namespace
