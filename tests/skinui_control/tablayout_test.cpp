// Tab layout: which page is current after adds, inserts, removals and selections, the
// "tabselect" notifications, "selectedid", the page placement; child layout loading its tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "layouttestutil.h"
#include "paintmanager.h"
#include "tablayout.h"
#include "uitesthelpers.h"

using namespace SkinUI;
using layouttest::Of;
using layouttest::Rect;

namespace {

std::vector<bool> Visibility(CTabLayoutUI* tab) {
  std::vector<bool> shown;
  for (int i = 0; i < tab->GetChildCount(); ++i) shown.push_back(tab->GetChildAt(i)->IsVisible());
  return shown;
}

// A tab with `pages` plain pages attached to `manager`, notifications going to `notes`.
CTabLayoutUI* AttachedTab(CPaintManagerUI& manager, uitest::RecordingNotifier& notes, int pages,
                          const std::wstring& attributes = {}) {
  manager.AddNotifier(&notes);
  std::wstring xml = L"<Window><TabLayout " + attributes + L">";
  for (int i = 0; i < pages; ++i) xml += L"<Control/>";
  xml += L"</TabLayout></Window>";
  return static_cast<CTabLayoutUI*>(layouttest::BuildAndAttach(manager, xml));
}

}  // namespace

TEST(TabLayout, CurrentPageFollowsAddsAndInserts) {
  CTabLayoutUI tab;
  EXPECT_EQ(tab.GetCurSel(), -1);
  for (int i = 0; i < 3; ++i) tab.AddChild(new CControlUI);
  EXPECT_EQ(tab.GetCurSel(), 0);
  EXPECT_EQ(Visibility(&tab), (std::vector<bool>{true, false, false}));

  // An invisible first page does not become current; the next visible one does.
  CTabLayoutUI late;
  auto* hidden = new CControlUI;
  hidden->SetVisible(false);
  late.AddChild(hidden);
  late.AddChild(new CControlUI);
  EXPECT_EQ(late.GetCurSel(), 1);

  // Inserting before the current page keeps that page current under its new index; appending
  // through an index out of range does not move it and the new page is hidden.
  auto* front = new CControlUI;
  tab.AddChildAt(front, 0);
  EXPECT_EQ(tab.GetCurSel(), 1);
  auto* back = new CControlUI;
  tab.AddChildAt(back, -1);
  EXPECT_EQ(tab.GetCurSel(), 1);
  EXPECT_FALSE(back->IsVisible());
  EXPECT_FALSE(tab.AddChild(nullptr));
}

TEST(TabLayout, SelectionAndTabSelectNotifications) {
  CPaintManagerUI manager;
  uitest::RecordingNotifier notes;
  CTabLayoutUI* tab = AttachedTab(manager, notes, 3);
  ASSERT_NE(tab, nullptr);
  notes.log.clear();

  EXPECT_TRUE(tab->SelectItem(2, false));
  ASSERT_EQ(notes.Count(L"tabselect"), 1);
  EXPECT_EQ(notes.log.back().wParam, 2u);
  EXPECT_EQ(notes.log.back().lParam, 0);
  EXPECT_EQ(Visibility(tab), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(tab->GetPrevSel(), 0);

  // The current page again: true, nothing sent. Out of range: false, nothing changes.
  EXPECT_TRUE(tab->SelectItem(2, false));
  EXPECT_FALSE(tab->SelectItem(3, false));
  EXPECT_FALSE(tab->SelectItem(-1, false));
  CControlUI stranger;
  EXPECT_FALSE(tab->SelectItem(&stranger, false));
  EXPECT_EQ(notes.Count(L"tabselect"), 1);
  EXPECT_EQ(tab->GetCurSel(), 2);

  // Removing a page before the current one keeps the same page current, silently.
  CControlUI* current = tab->GetChildAt(2);
  EXPECT_TRUE(tab->RemoveChildAt(0));
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_EQ(tab->GetChildAt(1), current);
  EXPECT_EQ(notes.Count(L"tabselect"), 1);

  // Removing the current page selects page 0 and says so with the previous selection -1.
  EXPECT_TRUE(tab->RemoveChild(current));
  EXPECT_EQ(tab->GetCurSel(), 0);
  ASSERT_EQ(notes.Count(L"tabselect"), 2);
  EXPECT_EQ(notes.log.back().wParam, 0u);
  EXPECT_EQ(notes.log.back().lParam, -1);
  EXPECT_TRUE(tab->GetChildAt(0)->IsVisible());

  tab->RemoveAllChildren();
  EXPECT_EQ(tab->GetCurSel(), -1);
  EXPECT_FALSE(tab->RemoveChild(nullptr));
}

TEST(TabLayout, SelectedIdPicksAPageOfTheLayoutFile) {
  struct Case {
    const wchar_t* attributes;
    int expected;
  } const cases[] = {{L"selectedid=\"1\"", 1}, {L"selectedid=\"7\"", 0}, {L"selectedid=\"-1\"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::string(c.attributes, c.attributes + wcslen(c.attributes)));
    CPaintManagerUI manager;
    uitest::RecordingNotifier notes;
    CTabLayoutUI* tab = AttachedTab(manager, notes, 3, c.attributes);
    EXPECT_EQ(tab->GetCurSel(), c.expected);
    EXPECT_EQ(tab->GetChildAt(c.expected)->IsVisible(), true);
  }
}

TEST(TabLayout, CurrentPageFillsTheRectangleLessTheAuthoredInset) {
  CPaintManagerUI manager;
  manager.GetDpiScaler()->SetScaleFromDpi(144);  // 150 %: the inset is not scaled here
  auto* tab = static_cast<CTabLayoutUI*>(layouttest::BuildAndAttach(
      manager,
      L"<Window><TabLayout inset=\"10,10,10,10\"><Control padding=\"2,2,2,2\"/>"
      L"<Control width=\"20\" height=\"20\"/></TabLayout></Window>"));
  tab->SetPos(RECT{0, 0, 200, 100}, false);
  // Padding is DPI-scaled (2 -> 3) like every control's.
  EXPECT_EQ(Of(tab->GetChildAt(0)->GetPos()), (Rect{13, 13, 187, 87}));
  tab->SelectItem(1, false);
  EXPECT_EQ(Of(tab->GetChildAt(1)->GetPos()), (Rect{10, 10, 40, 40}));
}

TEST(ChildLayout, LoadsItsTreeWhenInitialised) {
  layouttest::EnsureRegistered();
  struct Case {
    const char* name;
    std::wstring xmlfile;
    int children;
  } const cases[] = {
      {"a layout document",
       L"<Window><HorizontalLayout name=\"inner\"><Control/>"
       L"</HorizontalLayout></Window>",
       1},
      {"no file name", L"", 0},
      {"a file that does not exist", L"no-such-layout.xml", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPaintManagerUI manager;
    auto* root = new CContainerUI;
    auto* child = new CChildLayoutUI;
    child->SetAttribute(L"xmlfile", c.xmlfile);
    root->AddChild(child);
    manager.AttachRootControl(root);
    EXPECT_EQ(child->GetChildCount(), c.children);
    EXPECT_EQ(child->GetInterface(L"Container"), nullptr);
    EXPECT_EQ(child->GetInterface(L"ChildLayout"), child);
    if (c.children == 1) {
      EXPECT_EQ(manager.FindControl(L"inner"), child->GetChildAt(0));
      root->SetPos(RECT{0, 0, 50, 50}, false);
    }
  }
}

// A child layout file that names itself, directly or through another child layout, is refused at
// the repetition (the child stays empty) instead of recursing until the stack overflows.
TEST(ChildLayout, SelfReferenceStopsAtTheRepetition) {
  layouttest::EnsureRegistered();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring dir = std::wstring(temp) + L"childlayout-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  auto write = [&](const wchar_t* name, const char* xml) {
    HANDLE file = CreateFileW((dir + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, xml, static_cast<DWORD>(strlen(xml)), &written, nullptr);
    CloseHandle(file);
  };
  write(L"self.xml", "<Window><ChildLayout name=\"again\" xmlfile=\"self.xml\"/></Window>");
  write(L"a.xml", "<Window><ChildLayout name=\"b\" xmlfile=\"b.xml\"/></Window>");
  write(L"b.xml", "<Window><ChildLayout name=\"a\" xmlfile=\"a.xml\"/></Window>");
  CPaintManagerUI::SetResourcePath(dir + L"\\");
  struct Case {
    const wchar_t* file;
    int depth;  // child layouts filled before the refusal
  };
  for (const Case c : {Case{L"self.xml", 1}, Case{L"a.xml", 2}}) {
    SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
    CPaintManagerUI manager;
    auto* root = new CContainerUI;
    auto* child = new CChildLayoutUI;
    child->SetAttribute(L"xmlfile", c.file);
    root->AddChild(child);
    manager.AttachRootControl(root);
    int depth = 0;
    for (CContainerUI* at = child; at != nullptr && at->GetChildCount() > 0; ++depth)
      at = static_cast<CContainerUI*>(at->GetChildAt(0)->GetInterface(L"ChildLayout") != nullptr
                                          ? static_cast<CChildLayoutUI*>(at->GetChildAt(0))
                                          : nullptr);
    EXPECT_EQ(depth, c.depth);
  }
  CPaintManagerUI::SetResourcePath(L"");
  for (const wchar_t* name : {L"self.xml", L"a.xml", L"b.xml"}) DeleteFileW((dir + L"\\" + name).c_str());
  RemoveDirectoryW(dir.c_str());
}

