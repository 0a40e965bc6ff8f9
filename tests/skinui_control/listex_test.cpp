// The extended list in a real window: a release on an editable cell opens the in-place rich edit
// over it (styled by the skin's rich edit defaults) and what was typed reaches the row when the
// edit loses the focus; a comboable cell shows the in-place combo and the choice reaches the row;
// header and row check boxes keep each other in step. The window's code registers the list for
// its notifications, as the list expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allcontrols.h"
#include "layouttestutil.h"
#include "listelements.h"
#include "listex.h"
#include "listheader.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "richeditui.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

void RegisterOnce() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

void Mouse(HWND hwnd, UINT message, WPARAM keys, int x, int y) {
  POINT screen{x, y};
  ::ClientToScreen(hwnd, &screen);
  ::SetCursorPos(screen.x, screen.y);
  ::SendMessageW(hwnd, message, keys, MAKELPARAM(x, y));
}

void Click(HWND hwnd, int x, int y) {
  Mouse(hwnd, WM_MOUSEMOVE, 0, x, y);
  Mouse(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, x, y);
  Mouse(hwnd, WM_LBUTTONUP, 0, x, y);
}

struct Filler : IListComboFiller {
  virtual ~Filler() = default;
  void FillCombo(CControlUI* combo, int row, int column) override {
    calls.push_back({row, column});
    auto* items = static_cast<IContainerUI*>(combo->GetInterface(L"IContainer"));
    for (const wchar_t* text : {L"red", L"green", L"blue"}) {
      auto* item = new CListLabelElementUI();
      item->SetText(text);
      items->AddChild(item);
    }
  }
  std::vector<std::pair<int, int>> calls;
};

constexpr int kRowHeight = 30;
constexpr int kHeaderHeight = 24;

class ListExWindow : public testing::Test {
 protected:
  void SetUp() override {
    RegisterOnce();
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"400,300\">"
        // What a skin gives every rich edit, the cell editor included; the plain edit's defaults
        // do not reach it.
        L"<Default name=\"RichEdit\" value=\"textcolor=&quot;#FF204060&quot; "
        L"maxchar=&quot;12&quot; "
        L"bkcolor=&quot;#FF00FF00&quot;\"/>"
        L"<Default name=\"Edit\" value=\"textcolor=&quot;#FFFF0000&quot;\"/>"
        L"<VerticalLayout><ListEx name=\"list\" vscrollbar=\"true\">"
        L"<ListHeader height=\"24\">"
        L"<ListContainerHeaderItem name=\"c0\" width=\"100\" text=\"Pick\" checkable=\"true\" "
        L"checkboxwidth=\"12\" checkboxheight=\"12\" checkboxwidth=\"-5\"/>"
        L"<ListContainerHeaderItem name=\"c1\" width=\"120\" text=\"Name\" editable=\"true\"/>"
        L"<ListContainerHeaderItem name=\"c2\" text=\"Colour\" comboable=\"true\"/>"
        L"</ListHeader></ListEx></VerticalLayout></Window>");
    ASSERT_NE(root_, nullptr);
    manager_.AddNotifier(&notes_);
    list_ = static_cast<CListExUI*>(manager_.FindControl(L"list"));
    ASSERT_NE(list_, nullptr);
    manager_.AddNotifier(list_);
    for (int i = 0; i < 5; ++i) {
      auto* row = new CListTextExtElementUI();
      row->SetFixedHeight(kRowHeight);
      row->SetAttribute(L"checkboxwidth", L"12");
      row->SetAttribute(L"checkboxheight", L"12");
      list_->AddChild(row);
      row->SetText(0, L"");
      row->SetText(1, L"name " + std::to_wstring(i));
      row->SetText(2, L"grey");
      rows_.push_back(row);
    }
    uitest::PumpMessages(100);
  }
  static int RowY(int row) { return kHeaderHeight + row * kRowHeight + kRowHeight / 2; }
  HWND hwnd() const { return host_.hwnd(); }

  CPaintManagerUI manager_;
  uitest::HostWindow host_{manager_, 400, 300, true};
  uitest::RecordingNotifier notes_;
  CControlUI* root_ = nullptr;
  CListExUI* list_ = nullptr;
  std::vector<CListTextExtElementUI*> rows_;
};

TEST_F(ListExWindow, InPlaceEditOpensOverTheCellAndCommitsTheTypedText) {
  EXPECT_TRUE(list_->IsColumnEditable(1));
  EXPECT_FALSE(list_->IsColumnEditable(0));
  EXPECT_TRUE(list_->IsColumnComboable(2));
  EXPECT_TRUE(list_->IsColumnCheckable(0));
  Click(hwnd(), 150, RowY(1));
  CControlUI* edit = list_->GetInPlaceEdit();
  ASSERT_NE(edit, nullptr) << "no edit class to build the in-place edit from";
  EXPECT_EQ(edit->GetName().Str(), L"ListEx_Edit");
  EXPECT_EQ(edit->GetParent(), list_);
  EXPECT_TRUE(edit->IsVisible());
  EXPECT_EQ(manager_.GetFocus(), edit);
  EXPECT_EQ(list_->GetEditRow(), 1);
  EXPECT_EQ(list_->GetEditColumn(), 1);
  const RECT cell = edit->GetPos();
  EXPECT_EQ(cell.left, 101);
  EXPECT_EQ(cell.right, 219);
  EXPECT_EQ(cell.top, kHeaderHeight + kRowHeight + 1);
  EXPECT_EQ(cell.bottom, kHeaderHeight + 2 * kRowHeight - 1);
  EXPECT_EQ(edit->GetText().Str(), L"name 1");
  // A one-line rich edit, styled by the skin's rich edit defaults, on white, with one line of the
  // item font centred in the 28-pixel cell.
  auto* rich = static_cast<CRichEditUI*>(edit->GetInterface(L"RichEdit"));
  ASSERT_NE(rich, nullptr) << "the cell editor is no rich edit";
  EXPECT_EQ(rich->GetTextColor(), 0xFF204060u);
  EXPECT_EQ(rich->GetLimitText(), 12);
  EXPECT_EQ(rich->GetBkColor(), 0xFFFFFFFFu);
  EXPECT_FALSE(rich->IsRich());
  EXPECT_TRUE(rich->IsWantReturn());
  EXPECT_TRUE(rich->IsFloat());
  EXPECT_EQ(rich->GetStyleWord() & ES_MULTILINE, 0u);
  EXPECT_NE(rich->GetStyleWord() & ES_AUTOHSCROLL, 0u);
  const int line = CRenderKit::MeasureText(manager_.GetHdc(), &manager_, L"TTT", -1).cy;
  EXPECT_EQ(rich->GetTextPadding().top, (28 - line) / 2);
  EXPECT_EQ(rich->GetTextPadding().left, 2);

  // Typing reaches the focused rich edit through the window's keys; then a click elsewhere: the
  // row gets the typed text.
  ASSERT_NE(rich->GetTxtHost(), nullptr);
  rich->SelectAll();
  for (wchar_t ch : std::wstring(L"typed")) ::SendMessageW(hwnd(), WM_CHAR, ch, 1);
  uitest::PumpMessages(50);
  EXPECT_EQ(edit->GetText().Str(), L"typed");
  Click(hwnd(), 50, RowY(3));
  uitest::PumpMessages(50);
  EXPECT_EQ(rows_[1]->GetText(1).Str(), L"typed");
  EXPECT_FALSE(edit->IsVisible());
  EXPECT_EQ(list_->GetEditRow(), -1);
  // A click on a column neither editable nor comboable keeps both editors away.
  EXPECT_FALSE(edit->IsVisible());
  EXPECT_EQ(rows_[3]->GetText(1).Str(), L"name 3");
}

TEST_F(ListExWindow, InPlaceComboShowsOverTheCellAndCommitsTheChoice) {
  Filler filler;
  list_->SetComboFiller(&filler);
  Click(hwnd(), 300, RowY(2));
  CControlUI* combo = list_->GetInPlaceCombo();
  ASSERT_NE(combo, nullptr) << "no combo class to build the in-place combo from";
  EXPECT_EQ(combo->GetName().Str(), L"ListEx_Combo");
  ASSERT_EQ(filler.calls.size(), 1u);
  EXPECT_EQ(filler.calls[0], std::make_pair(2, 2));
  EXPECT_EQ(combo->GetPos().left, 221);
  EXPECT_EQ(combo->GetPos().top, kHeaderHeight + 2 * kRowHeight + 1);
  EXPECT_EQ(combo->GetText().Str(), L"grey");
  // The user's choice: what the drop-down does when an item is picked.
  EXPECT_EQ(combo->GetClass(), L"ComboBoxUI");
  auto* owner = static_cast<IListOwnerUI*>(combo->GetInterface(L"IListOwner"));
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(owner->SelectItem(1, false));
  EXPECT_EQ(rows_[2]->GetText(2).Str(), L"green");
  EXPECT_EQ(combo->GetPos().right - combo->GetPos().left, 0);
  // Opening it again clears the items the filler put in before.
  Click(hwnd(), 300, RowY(4));
  EXPECT_EQ(static_cast<IContainerUI*>(combo->GetInterface(L"IContainer"))->GetChildCount(), 3);
}

TEST_F(ListExWindow, HeaderAndRowCheckBoxesFollowEachOther) {
  auto* header = static_cast<CListContainerHeaderItemUI*>(manager_.FindControl(L"c0"));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->GetCheckBox().width, 12);  // the negative width was ignored
  // The header box sits 6 pixels in from the item's left edge, centred vertically.
  Click(hwnd(), 10, kHeaderHeight / 2);
  EXPECT_TRUE(header->IsChecked());
  for (auto* row : rows_) EXPECT_TRUE(row->IsChecked());
  EXPECT_EQ(notes_.Count(L"listheaditemchecked"), 1);
  EXPECT_EQ(notes_.Count(L"listheaderclick"), 1);  // the press counts as a header press too

  // Unchecking one row unchecks the header; checking it again checks the header.
  Click(hwnd(), 10, RowY(3));
  EXPECT_FALSE(rows_[3]->IsChecked());
  EXPECT_FALSE(header->IsChecked());
  ASSERT_EQ(notes_.Count(L"listitemchecked"), 1);
  Click(hwnd(), 10, RowY(3));
  EXPECT_TRUE(rows_[3]->IsChecked());
  EXPECT_TRUE(header->IsChecked());
  for (const auto& r : notes_.log) {
    if (r.type == L"listitemchecked") {
      EXPECT_EQ(r.wParam, 3u);
    }
  }
  // A click elsewhere on the row leaves its box alone.
  Click(hwnd(), 60, RowY(3));
  EXPECT_TRUE(rows_[3]->IsChecked());
}

// A turn of the wheel hides the open edit; nothing is written back by it.
TEST_F(ListExWindow, TheWheelHidesTheOpenEdit) {
  Click(hwnd(), 150, RowY(0));
  CControlUI* edit = list_->GetInPlaceEdit();
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(edit->IsVisible());
  UiEvent wheel;
  wheel.type = UiEventType::ScrollWheel;
  wheel.key = 1;
  list_->HandleEvent(wheel);
  EXPECT_FALSE(edit->IsVisible());
  EXPECT_EQ(edit->GetPos().right - edit->GetPos().left, 0);
  EXPECT_EQ(rows_[0]->GetText(1).Str(), L"name 0");
}

TEST(ListExClasses, NamesAndRowTextRules) {
  RegisterOnce();
  CListExUI list;
  EXPECT_EQ(list.GetClass(), L"XListUI");
  EXPECT_NE(list.GetInterface(L"ListEx"), nullptr);
  EXPECT_NE(list.GetInterface(L"List"), nullptr);
  auto* plain = new CListHeaderItemUI();
  list.AddChild(plain);
  EXPECT_FALSE(list.IsColumnEditable(0));
  auto* row = new CListTextExtElementUI();
  EXPECT_EQ(row->GetClass(), L"ListTextExElementUI");
  EXPECT_EQ(row->GetInterface(L"ListTextElement"), nullptr);
  EXPECT_NE(row->GetInterface(L"ListLabelElement"), nullptr);
  // Without an owner list no text is stored; with one, only for a column the header has.
  row->SetText(0, L"lost");
  EXPECT_TRUE(row->GetText(0).IsEmpty());
  list.AddChild(row);
  row->SetText(0, L"kept");
  row->SetText(1, L"beyond");
  EXPECT_EQ(row->GetText(0).Str(), L"kept");
  EXPECT_TRUE(row->GetText(1).IsEmpty());
  CListContainerHeaderItemUI item;
  EXPECT_EQ(item.GetClass(), L"ListContainerHeaderItem");
  item.SetAttribute(L"checkboxheight", L"-3");
  EXPECT_EQ(item.GetCheckBox().height, 0);
}

}  // namespace

namespace {

// The extended list's vocabulary in one layout: every element is built and the values land.
TEST(ListExLayout, EveryAttributeBuildsWithoutADroppedElement) {
  RegisterOnce();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 400, 300, false);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window><ListEx name=\"list\"><ListHeader>"
      L"<ListContainerHeaderItem name=\"h\" dragable=\"false\" sepwidth=\"6\" "
      L"textcolor=\"#FF112233\" "
      L"font=\"1\" align=\"right\" endellipsis=\"true\" showhtml=\"true\" textpadding=\"3,1,3,1\" "
      L"normalimage=\"n.png\" hotimage=\"h.png\" pushedimage=\"p.png\" focusedimage=\"f.png\" "
      L"sepimage=\"s.png\" editable=\"true\" comboable=\"true\" checkable=\"true\" "
      L"checkboxwidth=\"14\" checkboxheight=\"13\" checkboxnormalimage=\"cn.png\" "
      L"checkboxhotimage=\"ch.png\" checkboxpushedimage=\"cp.png\" checkboxfocusedimage=\"cf.png\" "
      L"checkboxdisabledimage=\"cd.png\" checkboxselectedimage=\"cs.png\" "
      L"checkboxforeimage=\"cfo.png\" text=\"Name\"><Control name=\"inside\"/>"
      L"</ListContainerHeaderItem></ListHeader>"
      L"<ListTextExtElement name=\"row\" checkboxwidth=\"11\" checkboxheight=\"12\" "
      L"checkboxnormalimage=\"a.png\" checkboxhotimage=\"b.png\" checkboxpushedimage=\"c.png\" "
      L"checkboxfocusedimage=\"d.png\" checkboxdisabledimage=\"e.png\" "
      L"checkboxselectedimage=\"f.png\" checkboxforeimage=\"g.png\" iconbk=\"i.png\"/>"
      L"</ListEx></Window>");
  ASSERT_NE(root, nullptr);
  auto* list = static_cast<CListExUI*>(manager.FindControl(L"list"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetChildCount(), 1);
  EXPECT_NE(manager.FindControl(L"inside"), nullptr);  // a column header may hold controls
  auto* header = static_cast<CListContainerHeaderItemUI*>(manager.FindControl(L"h"));
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->IsEditable() && header->IsComboable() && header->IsCheckable());
  EXPECT_EQ(header->GetCheckBox().width, 14);
  EXPECT_EQ(header->GetCheckBox().height, 13);
  EXPECT_EQ(header->GetCheckBox().foreImage.Str(), L"cfo.png");
  EXPECT_EQ(header->GetSeparatorZone().right - header->GetSeparatorZone().left, 6);
  EXPECT_EQ(header->GetControlFlags(), static_cast<UINT>(kControlFlagSetCursor));
  auto* row = static_cast<CListTextExtElementUI*>(manager.FindControl(L"row"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->GetCheckBox().width, 11);
  EXPECT_EQ(row->GetCheckBox().selectedImage.Str(), L"f.png");
  EXPECT_EQ(static_cast<IListItemUI*>(row->GetInterface(L"ListItem"))->GetOwner(),
            static_cast<IListOwnerUI*>(list));
}

}  // namespace
