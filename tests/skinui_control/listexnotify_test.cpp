// The extended list's quiet rules: it acts on its window's notifications only once the window's
// code registers it, it stops hearing them whichever way it leaves that window, and a row stores
// texts only for the columns the list counts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "advancedtestutil.h"
#include "allcontrols.h"
#include "freedmemorytrap.h"
#include "layouttestutil.h"
#include "listex.h"
#include "listheader.h"

using namespace SkinUI;

namespace {

const wchar_t kList[] =
    L"<Window size=\"300,200\"><VerticalLayout><ListEx name=\"list\">"
    L"<ListHeader height=\"24\">"
    L"<ListContainerHeaderItem name=\"c0\" width=\"100\" checkable=\"true\" checkboxwidth=\"12\" "
    L"checkboxheight=\"12\"/>"
    L"<ListContainerHeaderItem name=\"c1\" width=\"100\"/>"
    L"</ListHeader></ListEx></VerticalLayout></Window>";

void RegisterControls() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

CListTextExtElementUI* AddRow(CListExUI* list) {
  auto* row = new CListTextExtElementUI();
  row->SetFixedHeight(30);
  row->SetAttribute(L"checkboxwidth", L"12");
  row->SetAttribute(L"checkboxheight", L"12");
  list->AddChild(row);
  return row;
}

TEST(ListExNotifications, TheHeaderBoxReachesTheRowsOnlyOnceTheWindowRegistersTheList) {
  RegisterControls();
  advtest::Window window(300, 200, kList);
  auto* list = window.Find<CListExUI>(L"list");
  auto* header = window.Find<CListContainerHeaderItemUI>(L"c0");
  ASSERT_TRUE(list != nullptr && header != nullptr);
  CListTextExtElementUI* rows[] = {AddRow(list), AddRow(list)};
  uitest::PumpMessages(30);
  // The header's box: 6 in from the item's left edge, centred in its 24 pixels.
  auto clickBox = [&window] {
    window.Mouse(WM_MOUSEMOVE, 10, 12);
    window.Mouse(WM_LBUTTONDOWN, 10, 12, MK_LBUTTON);
    window.Mouse(WM_LBUTTONUP, 10, 12);
  };
  clickBox();
  ASSERT_TRUE(header->IsChecked());
  EXPECT_EQ(window.notifier.Count(L"listheaditemchecked"), 1);
  for (auto* row : rows) EXPECT_FALSE(row->IsChecked());

  window.manager().AddNotifier(list);
  clickBox();
  clickBox();
  ASSERT_TRUE(header->IsChecked());
  for (auto* row : rows) EXPECT_TRUE(row->IsChecked());
}

// The window's code registered the list; then the list leaves the window. The list is made in
// freed-memory-trap pages, so a deleted list left behind as a receiver faults at the next
// notification; one still alive must not be called either.
TEST(ListExNotifications, AListThatLeavesItsWindowHearsNoMoreOfIt) {
  RegisterControls();
  const wchar_t kXml[] =
      L"<Window size=\"300,200\"><VerticalLayout name=\"box\"><Control name=\"other\" "
      L"height=\"20\"/><ListEx name=\"list\"><ListHeader height=\"24\">"
      L"<ListContainerHeaderItem width=\"100\"/></ListHeader></ListEx></VerticalLayout></Window>";
  struct Case {
    const char* name;
    std::function<void(advtest::Window& window, CContainerUI* box, CListExUI* list)> leave;
  };
  std::unique_ptr<advtest::Window> elsewhere;
  const Case cases[] = {
      {"removed, destroyed later", [](advtest::Window&, CContainerUI* box,
                                      CListExUI* list) { ASSERT_TRUE(box->RemoveChild(list)); }},
      {"removed and destroyed at once",
       [](advtest::Window&, CContainerUI* box, CListExUI* list) {
         box->SetDelayedDestroy(false);
         ASSERT_TRUE(box->RemoveChild(list));
       }},
      {"its window destroyed, then removed",
       [](advtest::Window& window, CContainerUI* box, CListExUI* list) {
         ASSERT_TRUE(::DestroyWindow(window.hwnd()));
         ASSERT_TRUE(box->RemoveChild(list));
       }},
      {"moved to another window",
       [&elsewhere](advtest::Window&, CContainerUI* box, CListExUI* list) {
         elsewhere = std::make_unique<advtest::Window>(
             300, 200, L"<Window size=\"300,200\"><VerticalLayout name=\"box\"/></Window>");
         box->SetAutoDestroy(false);
         ASSERT_TRUE(box->RemoveChild(list));
         ASSERT_TRUE(elsewhere->Find<CContainerUI>(L"box")->AddChild(list));
         ASSERT_EQ(list->GetManager(), &elsewhere->manager());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    advtest::FreedMemoryTrap trap;
    const long blocksBefore = advtest::FreedMemoryTrap::Blocks();
    {
      advtest::Window window(300, 200, kXml);
      auto* box = window.Find<CContainerUI>(L"box");
      auto* list = window.Find<CListExUI>(L"list");
      CControlUI* other = window.Find<CControlUI>(L"other");
      ASSERT_TRUE(box != nullptr && list != nullptr && other != nullptr);
      EXPECT_GT(advtest::FreedMemoryTrap::Blocks(), blocksBefore);  // the list sits in the trap
      window.manager().AddNotifier(list);
      c.leave(window, box, list);
      uitest::PumpMessages(30);
      window.manager().SendNotification(other, L"click");
      EXPECT_EQ(window.notifier.Count(L"click"), 1);
      // Only the address is compared: the list may be gone.
      EXPECT_FALSE(window.manager().RemoveNotifier(list));
      // Nor does a moved list register itself in its new window.
      if (elsewhere != nullptr) {
        EXPECT_FALSE(elsewhere->manager().RemoveNotifier(list));
      }
    }
    elsewhere.reset();
  }
}

// A row keeps texts only for the columns the list counts: a header item added to the header
// directly counts once the list is laid out again.
TEST(ListExRows, ARowKeepsTextsOnlyForTheColumnsTheListCounts) {
  RegisterControls();
  CPaintManagerUI manager;
  CControlUI* root = layouttest::BuildAndAttach(manager, kList);
  ASSERT_NE(root, nullptr);
  auto* list = static_cast<CListExUI*>(manager.FindControl(L"list"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetItemStyle()->columnCount, 2);
  ASSERT_TRUE(list->GetHeader()->AddChild(new CListContainerHeaderItemUI()));
  CListTextExtElementUI* row = AddRow(list);
  row->SetText(0, L"first");
  row->SetText(1, L"second");
  row->SetText(2, L"third");
  EXPECT_EQ(row->GetText(0).Str(), L"first");
  EXPECT_EQ(row->GetText(1).Str(), L"second");
  EXPECT_TRUE(row->GetText(2).IsEmpty());
  root->SetPos(RECT{0, 0, 300, 200});
  ASSERT_EQ(list->GetItemStyle()->columnCount, 3);
  row->SetText(2, L"third");
  EXPECT_EQ(row->GetText(2).Str(), L"third");
}

}  // namespace
