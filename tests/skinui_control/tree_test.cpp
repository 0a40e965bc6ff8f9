// Tree: nodes kept as depth-first rows with growing indentation (also when a layout file builds
// them bottom-up), collapsing and expanding through the folder button, check boxes that follow
// their ancestors, row settings of the view, removal by index, and a large tree in a window.
#include <gtest/gtest.h>

#include <string>

#include "allcontrols.h"
#include "label.h"
#include "layouttestutil.h"
#include "listheader.h"
#include "option.h"
#include "paintmanager.h"
#include "tree.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// Calls RegisterAllControls only on the first call in the process: the function-local static runs
// its lambda once. Every later fixture and test that calls this skips the registration.
void EnsureControls() {
  static const bool done = [] {
    RegisterAllControls();
    return true;
  }();
  (void)done;
}

// Returns a new heap node with no parent and no view, labelled through the "text" attribute, the
// same path a layout file uses.
CTreeNodeUI* Node(const wchar_t* text) {
  auto* node = new CTreeNodeUI();
  node->SetAttribute(L"text", text);
  return node;
}

// Joins the label of every row with commas, in row order, so one string comparison checks the
// whole depth-first order. A row that does not answer the "TreeNode" interface shows as "?", so a
// stray control makes the comparison fail instead of crashing.
std::wstring RowTexts(CTreeViewUI* view) {
  std::wstring out;
  for (int i = 0; i < view->GetChildCount(); ++i) {
    auto* node = static_cast<CTreeNodeUI*>(view->GetChildAt(i)->GetInterface(L"TreeNode"));
    if (!out.empty()) out += L",";
    out += node != nullptr ? node->GetItemButton()->GetText().Str() : L"?";
  }
  return out;
}

// Each test starts with a 300x400 window whose tree view shows check boxes and holds six rows from
// two top nodes. a_ and a1_ keep the two nodes that have children, so tests reach them without
// counting rows.
class TreeTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureControls();
    // The view is built from markup, so it has a paint manager and the markup's settings. The
    // notifier is added afterwards and records notifications such as the double-click one.
    root_ = layouttest::BuildAndAttach(
        manager_,
        L"<Window size=\"300,400\"><VerticalLayout>"
        L"<TreeView name=\"t\" visiblecheckbtn=\"true\"/>"
        L"</VerticalLayout></Window>");
    manager_.AddNotifier(&notifier_);
    // Gives the root and the view a real size before any node is added.
    root_->SetPos(RECT{0, 0, 300, 400});
    view_ = static_cast<CTreeViewUI*>(manager_.FindControl(L"t"));
    ASSERT_NE(view_, nullptr);
    // a > (a1 > (a1x, a1y), a2), b
    a_ = Node(L"a");
    a1_ = Node(L"a1");
    a1_->AddChild(Node(L"a1x"));
    a1_->AddChild(Node(L"a1y"));
    a_->AddChild(a1_);
    a_->AddChild(Node(L"a2"));
    // AddNode flattens the whole prebuilt subtree into rows 0 to 4 (a, a1, a1x, a1y, a2), so b
    // lands at row 5.
    ASSERT_TRUE(view_->AddNode(a_));
    ASSERT_TRUE(view_->AddNode(Node(L"b")));
  }
  // Returns row i as a node, found through its "TreeNode" interface. i must be below the view's
  // child count, because the result of GetChildAt is dereferenced.
  CTreeNodeUI* Row(int i) {
    return static_cast<CTreeNodeUI*>(view_->GetChildAt(i)->GetInterface(L"TreeNode"));
  }

  CPaintManagerUI manager_;
  // Declared after manager_, so the window is built with a constructed manager and destroyed
  // before it (members are destroyed in reverse order).
  uitest::HostWindow host_{manager_, 300, 400, false};
  uitest::RecordingNotifier notifier_;
  CControlUI* root_ = nullptr;
  CTreeViewUI* view_ = nullptr;
  CTreeNodeUI* a_ = nullptr;
  CTreeNodeUI* a1_ = nullptr;
};

TEST_F(TreeTest, NodesBecomeDepthFirstRowsIndentedByDepth) {
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,a2,b");
  // The dot line's fixed width sets the indent and grows by 16 per level from 2: depth 0 gives 2,
  // depth 1 gives 2 + 16 = 18, and depth 2 gives 2 + 32 = 34.
  EXPECT_EQ(Row(0)->GetDotLine()->GetFixedWidth(), 2);
  EXPECT_EQ(Row(1)->GetDotLine()->GetFixedWidth(), 18);
  EXPECT_EQ(Row(2)->GetDotLine()->GetFixedWidth(), 34);
  for (int i = 0; i < view_->GetChildCount(); ++i) {
    EXPECT_EQ(Row(i)->GetTreeView(), view_) << i;
    EXPECT_EQ(Row(i)->GetIndex(), i) << i;
  }
  EXPECT_EQ(Row(2)->GetParentNode(), a1_);
  // Pins the owner kind and the hidden list header that a tree view reports after construction.
  EXPECT_EQ(view_->GetOwnerKind(), 2);
  EXPECT_FALSE(view_->GetHeader()->IsVisible());
}

TEST_F(TreeTest, AChildAddedLaterGoesBehindTheLastDescendant) {
  // A child added to a node already in the view becomes a row at once, placed after the last row
  // of that node's subtree: a3 follows a2, not a.
  ASSERT_TRUE(a_->AddChild(Node(L"a3")));
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,a2,a3,b");
  // Index 0 under a1 puts the new row directly after a1. The new leaf gets the depth-2 indent of
  // 34, like its siblings.
  ASSERT_TRUE(a1_->AddChildAt(Node(L"a1w"), 0));
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1w,a1x,a1y,a2,a3,b");
  EXPECT_EQ(Row(2)->GetDotLine()->GetFixedWidth(), 34);
}

// An index past the end appends: the rows go behind the node's whole subtree, not between the
// node and its first child, so every row stays in depth-first order.
TEST_F(TreeTest, InsertingPastTheEndKeepsTheRowsDepthFirst) {
  // a3 carries its own child, so the append has to place two rows, a3 and then a3x, after a2 and
  // before b.
  CTreeNodeUI* a3 = Node(L"a3");
  a3->AddChild(Node(L"a3x"));
  ASSERT_TRUE(a_->AddChildAt(a3, 99));
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,a2,a3,a3x,b");
  ASSERT_TRUE(a1_->AddChildAt(Node(L"a1z"), 2));  // one past the last child
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,a1z,a2,a3,a3x,b");
  // Index 0 under a goes directly after a's row and moves each later row down by one.
  ASSERT_TRUE(a_->AddChildAt(Node(L"a0"), 0));
  EXPECT_EQ(RowTexts(view_), L"a,a0,a1,a1x,a1y,a1z,a2,a3,a3x,b");
  EXPECT_EQ(a_->GetChildNodeCount(), 4);
  EXPECT_EQ(a_->GetChildNode(3), a3);
  EXPECT_EQ(Row(7)->GetDotLine()->GetFixedWidth(), 18);  // a3
  EXPECT_EQ(Row(8)->GetDotLine()->GetFixedWidth(), 34);  // a3x
  // Each insertion renumbers the rows behind it, so GetIndex keeps matching the row position.
  for (int i = 0; i < view_->GetChildCount(); ++i) EXPECT_EQ(Row(i)->GetIndex(), i) << i;
}

// Counts the nodes that are deleted.
class CountedNode : public CTreeNodeUI {
 public:
  ~CountedNode() override { ++deleted; }
  static int deleted;
};
int CountedNode::deleted = 0;

// A node whose insert the view refuses comes back as it was given: not listed under the parent,
// with neither parent nor view, and owning its subtree, so deleting it frees every node below.
TEST_F(TreeTest, AFailedInsertLeavesTheNodeWithItsWholeSubtree) {
  // A node that names the view but is no row of it (as one taken out of a view that does not
  // destroy its rows): the view has nowhere to put a child of it.
  CTreeNodeUI detached;
  // Giving the stack node the view makes its inserts go through the view. The node has no row
  // there, so both kinds of insert must fail.
  detached.SetTreeView(view_);
  // Both insert paths must meet the same expectations. Index 5 lies past detached's empty child
  // list.
  for (const bool at : {false, true}) {
    SCOPED_TRACE(at ? "AddChildAt" : "AddChild");
    // The counter is shared by every CountedNode, so each pass resets it before building its three
    // nodes.
    CountedNode::deleted = 0;
    auto* x = new CountedNode();
    auto* x1 = new CountedNode();
    x1->AddChild(new CountedNode());
    x->AddChild(x1);
    EXPECT_FALSE(at ? detached.AddChildAt(x, 5) : detached.AddChild(x));
    EXPECT_EQ(detached.GetChildNodeCount(), 0);
    EXPECT_EQ(x->GetParentNode(), nullptr);
    EXPECT_EQ(x->GetTreeView(), nullptr);
    EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,a2,b");
    delete x;
    // Three destructions (x, x1 and x1's child) show that the refused subtree stayed whole under
    // x.
    EXPECT_EQ(CountedNode::deleted, 3);
  }
  // Clears the view reference before the stack node leaves scope.
  detached.SetTreeView(nullptr);
}

TEST_F(TreeTest, AddChildAtRefusesControlsThatAreNoNodes) {
  CLabelUI* label = new CLabelUI();
  // Only tree nodes are accepted as children. The label is refused, so the test still has to
  // delete it.
  EXPECT_FALSE(a_->AddChildAt(label, 0));
  delete label;
}

TEST_F(TreeTest, CollapsingHidesTheBranchAndExpandingKeepsACollapsedChildClosed) {
  // Collapse a1 first, then a.
  a1_->GetFolderButton()->Selected(true, true);
  // Selecting the folder button with notification collapses the node: rows 2 and 3 (a1x, a1y)
  // hide, and a1's expanded flag clears.
  EXPECT_FALSE(Row(2)->IsVisible());
  EXPECT_FALSE(Row(3)->IsVisible());
  EXPECT_FALSE(a1_->IsExpandedFlag());
  a_->GetFolderButton()->Selected(true, true);
  // Rows 1 to 4 are a1, a1x, a1y and a2, the whole subtree of a.
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(Row(i)->IsVisible()) << i;
  EXPECT_TRUE(Row(5)->IsVisible());  // b
  // Expanding a shows a1 and a2 but not the children of the collapsed a1.
  a_->GetFolderButton()->Selected(false, true);
  // Expanding a restores each child by that child's own flag. a1's folder button is still
  // selected, so rows 2 and 3 stay hidden while a1 and a2 (rows 1 and 4) reappear.
  EXPECT_TRUE(Row(1)->IsVisible());
  EXPECT_TRUE(Row(4)->IsVisible());
  EXPECT_FALSE(Row(2)->IsVisible());
  EXPECT_FALSE(Row(3)->IsVisible());
}

TEST_F(TreeTest, CheckingANodeChecksItsDescendantsAndLeavesItsParent) {
  a1_->GetCheckBox()->Selected(true, true);
  // Checking spreads downwards only: a1's two children follow, while its parent a and its sibling
  // a2 (row 4) stay unchecked.
  EXPECT_TRUE(Row(2)->GetCheckBox()->IsSelected());
  EXPECT_TRUE(Row(3)->GetCheckBox()->IsSelected());
  EXPECT_FALSE(a_->GetCheckBox()->IsSelected());
  EXPECT_FALSE(Row(4)->GetCheckBox()->IsSelected());
  a_->GetCheckBox()->Selected(true, true);
  // Checking a then covers rows 0 to 4. b, at row 5, lies outside a's subtree.
  for (int i = 0; i <= 4; ++i) EXPECT_TRUE(Row(i)->GetCheckBox()->IsSelected()) << i;
  EXPECT_FALSE(Row(5)->GetCheckBox()->IsSelected());
  // Unchecking spreads the same way and also clears a1's subtree, although a1 had been checked on
  // its own first.
  a_->GetCheckBox()->Selected(false, true);
  for (int i = 0; i <= 4; ++i) EXPECT_FALSE(Row(i)->GetCheckBox()->IsSelected()) << i;
}

TEST_F(TreeTest, RowSettingsReachOnlyTheNodesPresent) {
  // The row text colour reaches only the rows present when it is set. A node added later keeps 0,
  // as checked below.
  view_->SetAttribute(L"itemtextcolor", L"#FF102030");
  view_->SetAttribute(L"itemminwidth", L"-5");
  // A negative minimum width is stored as given.
  EXPECT_EQ(view_->GetRowMinWidth(), -5);
  view_->SetAttribute(L"itemminwidth", L"120");
  for (int i = 0; i < view_->GetChildCount(); ++i) {
    EXPECT_EQ(Row(i)->GetItemTextColor(), 0xFF102030u) << i;
    EXPECT_EQ(Row(i)->GetMinWidth(), 120) << i;
  }
  CTreeNodeUI* late = Node(L"late");
  ASSERT_TRUE(view_->AddNode(late));
  EXPECT_EQ(late->GetItemTextColor(), 0u);
  EXPECT_EQ(late->GetMinWidth(), 120);  // the minimum width is a view setting for every row
  // visiblefolderbtn hides the folder button on every row, the late one included. The check boxes
  // shown by the fixture's visiblecheckbtn stay visible.
  view_->SetAttribute(L"visiblefolderbtn", L"false");
  for (int i = 0; i < view_->GetChildCount(); ++i) EXPECT_FALSE(Row(i)->GetFolderButton()->IsVisible());
  EXPECT_TRUE(late->GetCheckBox()->IsVisible());
}

TEST_F(TreeTest, RemovingByIndexRemovesLeavesAndWholeSubtrees) {
  // A leaf (a2, row 4) really goes, and its parent forgets it.
  ASSERT_TRUE(view_->RemoveChildAt(4));
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1x,a1y,b");
  EXPECT_EQ(a_->GetChildNodeCount(), 1);
  // A node with children takes its subtree along.
  ASSERT_TRUE(view_->RemoveChildAt(1));
  EXPECT_EQ(RowTexts(view_), L"a,b");
  EXPECT_EQ(a_->GetChildNodeCount(), 0);
  // Index 7 lies past the two remaining rows, so nothing is removed and false comes back.
  EXPECT_FALSE(view_->RemoveChildAt(7));
  // The remaining rows are renumbered after each removal.
  for (int i = 0; i < view_->GetChildCount(); ++i) EXPECT_EQ(Row(i)->GetIndex(), i);
}

TEST_F(TreeTest, RemovingAChildNodeThroughItsParent) {
  // Row 2 is a1x, the first child of a1.
  CTreeNodeUI* a1x = Row(2);
  ASSERT_TRUE(a1_->RemoveChild(a1x));
  EXPECT_EQ(RowTexts(view_), L"a,a1,a1y,a2,b");
  CTreeNodeUI stranger;
  // A node that is not one of a1's children is refused.
  EXPECT_FALSE(a1_->RemoveChild(&stranger));
}

TEST_F(TreeTest, DoubleClickTogglesTheFolder) {
  UiEvent event;
  event.type = UiEventType::DblClick;
  event.point = POINT{5, 5};
  // The event goes straight to a1's handler, with no hit-testing. The first double-click selects
  // the folder button, which collapses a1 and hides row 2, and it sends "treeitemdbclick".
  a1_->HandleEvent(event);
  EXPECT_TRUE(a1_->GetFolderButton()->IsSelected());
  EXPECT_FALSE(Row(2)->IsVisible());
  EXPECT_GE(notifier_.Count(L"treeitemdbclick"), 1);
  // A second double-click toggles the folder back and shows row 2 again.
  a1_->HandleEvent(event);
  EXPECT_FALSE(a1_->GetFolderButton()->IsSelected());
  EXPECT_TRUE(Row(2)->IsVisible());
}

TEST_F(TreeTest, SelectionColoursTheItemText) {
  a1_->SetAttribute(L"itemtextcolor", L"#FF000011");
  a1_->SetAttribute(L"selitemtextcolor", L"#FF000022");
  // The node's own normal and selected colours are set first. The item button shows the selected
  // colour while row 1 (a1) is selected, and the normal one once row 0 takes the selection.
  ASSERT_TRUE(view_->SelectItem(1, false));
  EXPECT_EQ(a1_->GetItemButton()->GetTextColor(), 0xFF000022u);
  ASSERT_TRUE(view_->SelectItem(0, false));
  EXPECT_EQ(a1_->GetItemButton()->GetTextColor(), 0xFF000011u);
}

// A tree node that reports a different class name, used as a parent that a node does not
// recognise.
class StrangeParent : public CTreeNodeUI {
 public:
  std::wstring_view GetClass() const override { return L"StrangeUI"; }
};

TEST(TreeNode, AParentThatIsNoTreeNodeLeavesTheNodeWithoutARow) {
  StrangeParent parent;
  CTreeNodeUI node(&parent);
  // With a parent of another class the node builds no row container and records no parent. The
  // qualified call reads the container's own child list.
  EXPECT_EQ(node.CContainerUI::GetChildCount(), 0);
  EXPECT_EQ(node.GetParentNode(), nullptr);
  CTreeNodeUI plain;
  // A node without a parent builds its one row container, 18 high and 250 wide.
  EXPECT_EQ(plain.CContainerUI::GetChildCount(), 1);
  EXPECT_EQ(plain.GetFixedHeight(), 18);
  EXPECT_EQ(plain.GetFixedWidth(), 250);
}

TEST(TreeLayout, NestedNodesOfALayoutFileAreIndentedByDepthAndEveryAttributeIsTaken) {
  EnsureControls();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 300, false);
  CControlUI* root = layouttest::BuildAndAttach(
      manager,
      L"<Window size=\"300,300\"><VerticalLayout>"
      L"<TreeView name=\"t\" visiblefolderbtn=\"true\" visiblecheckbtn=\"true\" itemminwidth=\"90\" "
      L"itemtextcolor=\"#FF010101\" itemhottextcolor=\"#FF020202\" selitemtextcolor=\"#FF030303\" "
      L"selitemhottextcolor=\"#FF040404\">"
      L" <TreeNode name=\"p\" text=\"parent\" horizattr=\"childpadding=&quot;2&quot;\" "
      L"  dotlineattr=\"bkcolor=&quot;#FF00FF00&quot;\" folderattr=\"width=&quot;14&quot;\" "
      L"  checkboxattr=\"width=&quot;15&quot;\" itemattr=\"textcolor=&quot;#FF0000FF&quot;\" "
      L"  itemtextcolor=\"#FF111111\" itemhottextcolor=\"#FF222222\" selitemtextcolor=\"#FF333333\" "
      L"  selitemhottextcolor=\"#FF444444\">"
      L"  <TreeNode name=\"c\" text=\"child\"><TreeNode name=\"g\" text=\"grandchild\"/></TreeNode>"
      L" </TreeNode>"
      L"</TreeView>"
      L"<TreeView><TreeNode name=\"lone\" itemtextcolor=\"#FF111111\" itemhottextcolor=\"#FF222222\" "
      L"selitemtextcolor=\"#FF333333\" selitemhottextcolor=\"#FF444444\"/></TreeView>"
      L"</VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  auto* view = static_cast<CTreeViewUI*>(manager.FindControl(L"t"));
  ASSERT_NE(view, nullptr);
  // The nested TreeNode elements come out as rows in depth-first order, and they get the same 2,
  // 18 and 34 indents as nodes added in code.
  ASSERT_EQ(RowTexts(view), L"parent,child,grandchild");
  auto* parent = static_cast<CTreeNodeUI*>(view->GetChildAt(0));
  auto* child = static_cast<CTreeNodeUI*>(view->GetChildAt(1));
  auto* grandchild = static_cast<CTreeNodeUI*>(view->GetChildAt(2));
  EXPECT_EQ(parent->GetDotLine()->GetFixedWidth(), 2);
  EXPECT_EQ(child->GetDotLine()->GetFixedWidth(), 18);
  EXPECT_EQ(grandchild->GetDotLine()->GetFixedWidth(), 34);
  EXPECT_EQ(grandchild->GetParentNode(), child);
  EXPECT_EQ(child->GetParentNode(), parent);
  // folderattr, checkboxattr, horizattr and dotlineattr carry attribute strings (quotes escaped as
  // &quot;) that reach the matching part of the row.
  EXPECT_EQ(parent->GetFolderButton()->GetFixedWidth(), 14);
  EXPECT_EQ(parent->GetCheckBox()->GetFixedWidth(), 15);
  EXPECT_EQ(parent->GetRow()->GetChildPadding(), 2);
  EXPECT_EQ(parent->GetDotLine()->GetBkColor(), 0xFF00FF00u);
  // The view's attributes are applied once its nodes are built, so its row colours win.
  EXPECT_EQ(parent->GetItemTextColor(), 0xFF010101u);
  EXPECT_EQ(parent->GetItemHotTextColor(), 0xFF020202u);
  EXPECT_EQ(parent->GetSelItemTextColor(), 0xFF030303u);
  EXPECT_EQ(parent->GetSelItemHotTextColor(), 0xFF040404u);
  EXPECT_EQ(grandchild->GetItemTextColor(), 0xFF010101u);
  auto* lone = static_cast<CTreeNodeUI*>(manager.FindControl(L"lone"));
  ASSERT_NE(lone, nullptr);
  // The second view sets no row colours, so its lone node keeps the four colours written on the
  // node.
  EXPECT_EQ(lone->GetItemTextColor(), 0xFF111111u);
  EXPECT_EQ(lone->GetItemHotTextColor(), 0xFF222222u);
  EXPECT_EQ(lone->GetSelItemTextColor(), 0xFF333333u);
  EXPECT_EQ(lone->GetSelItemHotTextColor(), 0xFF444444u);
  EXPECT_TRUE(parent->GetCheckBox()->IsVisible());
  EXPECT_EQ(view->GetRowMinWidth(), 90);
}

TEST(TreeWindow, FiveThousandNodesExpandCollapseAndPaint) {
  EnsureControls();
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 300, 400);
  CControlUI* root = layouttest::BuildAndAttach(
      manager, L"<Window size=\"300,400\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
               L"<TreeView name=\"t\" vscrollbar=\"true\"/></VerticalLayout></Window>");
  ASSERT_NE(root, nullptr);
  auto* view = static_cast<CTreeViewUI*>(manager.FindControl(L"t"));
  ASSERT_NE(view, nullptr);
  // 50 top nodes with 99 children each: 5,000 rows.
  for (int top = 0; top < 50; ++top) {
    CTreeNodeUI* node = Node((L"n" + std::to_wstring(top)).c_str());
    for (int c = 0; c < 99; ++c) node->AddChild(Node((L"c" + std::to_wstring(c)).c_str()));
    ASSERT_TRUE(view->AddNode(node));
  }
  ASSERT_EQ(view->GetChildCount(), 5000);
  root->SetPos(RECT{0, 0, 300, 400});
  // Lets queued window messages, painting included, run against the full 5,000-row tree.
  uitest::PumpMessages(100);
  auto* first = static_cast<CTreeNodeUI*>(view->GetChildAt(0));
  first->GetFolderButton()->Selected(true, true);
  // Collapsing the first top node hides its 99 children, rows 1 to 99. Row 100 is the second top
  // node.
  for (int i = 1; i < 100; ++i) ASSERT_FALSE(view->GetChildAt(i)->IsVisible()) << i;
  EXPECT_TRUE(view->GetChildAt(100)->IsVisible());
  uitest::PumpMessages(100);
  // The second top node now sits right under the first.
  EXPECT_EQ(view->GetChildAt(100)->GetPos().top, first->GetPos().bottom);
  first->GetFolderButton()->Selected(false, true);
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(view->GetChildAt(i)->IsVisible()) << i;
  // The focus moves to a row outside the first subtree, and checking the first node still reaches
  // all 99 of its children.
  view->GetChildAt(100)->SetFocus();
  first->GetCheckBox()->Selected(true, true);
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(static_cast<CTreeNodeUI*>(view->GetChildAt(i))->GetCheckBox()->IsSelected());
}

}  // namespace
