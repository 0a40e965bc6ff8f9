// The extended list's two quiet rules: it acts on its window's notifications only once the
// window's code registers it, and a row stores texts only for the columns the list counts.
#include <gtest/gtest.h>

#include "advancedtestutil.h"
#include "allcontrols.h"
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
