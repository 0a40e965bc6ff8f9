/*
 * Builds a tree on top of a flat list. Each CTreeNodeUI is one list row made of an inner
 * horizontal row holding an indent line, a folder button, a check box and a text option, and
 * CTreeViewUI holds every node of the tree as its own row in depth-first order. Nodes record their
 * child nodes in childNodes_, separately from their row controls. AddChild, AddChildAt and
 * RemoveChild on a node keep that record and the view's rows in step through PlaceChildNode,
 * AddNodeAt and RemoveNode. The view subscribes to the notifications of each node, its folder
 * button and its check box, and uses them to expand, collapse and check whole subtrees.
 * RegisterTreeControls adds the factories and the library hooks for trees.
 */
#include "tree.h"

#include "attributeparsers.h"
#include "controlfactory.h"
#include "controlhooks.h"
#include "horizontallayout.h"
#include "label.h"
#include "listheader.h"
#include "option.h"

namespace SkinUI {

namespace {

// Each level widens the indent line by 16 pixels. A top node's line starts at 2, its children get
// 18 and its grandchildren 34.
constexpr int kIndentStep = 16;

CTreeNodeUI* AsNode(CControlUI* control) {
  // Going through GetInterface lets subclasses count as nodes; a null control gives a null node.
  return control != nullptr ? static_cast<CTreeNodeUI*>(control->GetInterface(L"TreeNode")) : nullptr;
}

// The node of a folder button or check box: button -> inner row -> node.
CTreeNodeUI* NodeOfRowControl(CControlUI* control) {
  if (control == nullptr || control->GetParent() == nullptr) return nullptr;
  return AsNode(control->GetParent()->GetParent());
}

// Reads an optional '-' and then digits up to the first other character, so "12px" gives 12, while
// "" and "-" give 0.
int ParseOptionalSignedDecimal(std::wstring_view value) {
  bool negative = false;
  if (!value.empty() && value.front() == L'-') {
    negative = true;
    value.remove_prefix(1);
  }
  int result = 0;
  for (wchar_t ch : value) {
    if (ch < L'0' || ch > L'9') break;
    result = result * 10 + (ch - L'0');
  }
  return negative ? -result : result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CTreeNodeUI

CTreeNodeUI::CTreeNodeUI(CTreeNodeUI* parentNode) {
  SetFixedHeight(18);
  SetFixedWidth(250);
  horizRow_ = new CHorizontalLayoutUI();
  folderButton_ = new CCheckBoxUI();
  dotLine_ = new CLabelUI();
  checkBox_ = new CCheckBoxUI();
  itemButton_ = new COptionUI();
  // The folder button and check box are as wide as the row is high, so they stay square.
  folderButton_->SetFixedWidth(GetFixedHeight());
  checkBox_->SetFixedWidth(GetFixedHeight());
  dotLine_->SetFixedWidth(2);
  itemButton_->SetAttribute(L"align", L"left");
  dotLine_->SetVisible(false);
  checkBox_->SetVisible(false);
  // Clicks on the text reach the node, which selects the row.
  itemButton_->SetMouseEnabled(false);

  if (parentNode != nullptr) {
    // When the parent is not a plain tree node, the constructor returns before the row is built.
    // rowAttached_ then stays false, so the destructor deletes the row and its parts itself.
    if (parentNode->GetClass() != L"TreeNodeUI") return;  // no inner row
    dotLine_->SetVisible(parentNode->dotLine_->IsVisible());
    // A node made under a parent copies the parent's indent visibility and adds one indent step to
    // its width.
    dotLine_->SetFixedWidth(parentNode->dotLine_->GetFixedWidth() + kIndentStep);
    parentNode_ = parentNode;
  }
  horizRow_->SetChildVAlign(DT_VCENTER);
  horizRow_->AddChild(dotLine_);
  horizRow_->AddChild(folderButton_);
  horizRow_->AddChild(checkBox_);
  horizRow_->AddChild(itemButton_);
  // rowAttached_ records that the container now holds the row, which carries the four parts with
  // it.
  CListContainerElementUI::AddChild(horizRow_);
  rowAttached_ = true;
}

CTreeNodeUI::~CTreeNodeUI() {
  // A node that never joined a view owns the child nodes recorded under it (they are nobody's
  // rows); in a view the view's body owns every node.
  if (treeView_ == nullptr) {
    // Deletion happens only while the node is outside a view; once in a view, every node is the
    // view's row and is deleted there.
    for (int i = 0; i < childNodes_.GetSize(); ++i) delete static_cast<CTreeNodeUI*>(childNodes_[i]);
  }
  childNodes_.Empty();
  if (!rowAttached_) delete horizRow_;  // the row (when attached) goes with the container
  if (!rowAttached_) {
    delete folderButton_;
    delete dotLine_;
    delete checkBox_;
    delete itemButton_;
  }
}

CControlUI* CTreeNodeUI::FactoryCreate() { return new CTreeNodeUI(); }

std::wstring_view CTreeNodeUI::GetClass() const { return L"TreeNodeUI"; }

void* CTreeNodeUI::GetInterface(std::wstring_view name) {
  if (name == L"TreeNode") return this;
  return CListContainerElementUI::GetInterface(name);
}

CTreeNodeUI* CTreeNodeUI::GetChildNode(int index) const {
  return static_cast<CTreeNodeUI*>(childNodes_.GetAt(index));
}

CTreeNodeUI* CTreeNodeUI::AdoptChildNode(CTreeNodeUI* child) {
  // The adopted node shows its indent line, shares this node's option group and joins the same
  // view (possibly none).
  child->dotLine_->SetVisible(true);
  child->parentNode_ = this;
  child->itemButton_->SetGroup(itemButton_->GetGroup());
  child->treeView_ = treeView_;
  // The indentation follows the depth. A subtree built bottom-up (as a layout file builds it)
  // got its widths before it knew its parent, so the whole subtree is indented again here.
  struct Indent {
    static void Apply(CTreeNodeUI* node, int width) {
      node->dotLine_->SetFixedWidth(width);
      for (int i = 0; i < node->childNodes_.GetSize(); ++i) {
        Apply(node->GetChildNode(i), width + kIndentStep);
      }
    }
  };
  // Example: with this node's line at 18, the child gets 34 and its own children 50, whatever
  // widths they had before.
  Indent::Apply(child, dotLine_->GetFixedWidth() + kIndentStep);
  return child;
}

int CTreeNodeUI::GetRowIndex() const {
  // A node outside any view has no row, so the answer is -1.
  if (treeView_ == nullptr) return -1;
  return treeView_->GetChildIndex(const_cast<CTreeNodeUI*>(this));
}

CTreeNodeUI* CTreeNodeUI::GetLastDescendant() {
  CTreeNodeUI* node = this;
  while (node->childNodes_.GetSize() > 0) node = node->GetChildNode(node->childNodes_.GetSize() - 1);
  return node;
}

bool CTreeNodeUI::AddChild(CControlUI* control) {
  CTreeNodeUI* node = AsNode(control);
  // Controls that are not nodes become ordinary content of the list element.
  if (node == nullptr) return CListContainerElementUI::AddChild(control);
  if (!PlaceChildNode(node, nullptr)) return false;
  childNodes_.Add(node);
  return true;
}

bool CTreeNodeUI::AddChildAt(CControlUI* control, int index) {
  CTreeNodeUI* node = AsNode(control);
  // Only nodes are accepted here. An index outside the recorded children appends the node after
  // the last child.
  if (node == nullptr) return false;
  const bool inside = index >= 0 && index < childNodes_.GetSize();
  if (!PlaceChildNode(node, inside ? GetChildNode(index) : nullptr)) return false;
  if (inside) childNodes_.InsertAt(index, node);
  else childNodes_.Add(node);
  return true;
}

bool CTreeNodeUI::PlaceChildNode(CTreeNodeUI* node, CTreeNodeUI* before) {
  // Read before the node joins: it is not one of this node's descendants yet.
  CTreeNodeUI* last = GetLastDescendant();
  AdoptChildNode(node);
  // Outside a view, adoption is all that is needed; rows are made later, when the top node is
  // added to a view and AddNode walks childNodes_.
  if (treeView_ == nullptr) return true;
  // Rows stay depth-first: the node's subtree goes before `before`'s row, or else behind this
  // node's whole subtree (the row right after this node is its first child when it has one).
  bool placed = false;
  if (before != nullptr) {
    placed = treeView_->AddNodeBefore(node, before);
  } else {
    // Example: this node at row 3 with its subtree on rows 4 to 6 means last sits at row 6, so the
    // new node goes in at row 7. A node without children is its own last descendant.
    const int after = last->GetRowIndex();
    placed = after >= 0 && treeView_->AddNodeAt(node, after + 1) >= 0;
  }
  if (!placed) {
    // The caller keeps a node it could not give away; without a view the node owns (and
    // deletes) its child nodes again.
    node->parentNode_ = nullptr;
    node->treeView_ = nullptr;
  }
  // When placement fails, the callers return false before recording the node in childNodes_.
  return placed;
}

bool CTreeNodeUI::RemoveChild(CControlUI* control) {
  CTreeNodeUI* node = AsNode(control);
  if (node == nullptr) return CListContainerElementUI::RemoveChild(control);
  const int index = childNodes_.Find(node);
  if (index < 0) return false;
  while (node->childNodes_.GetSize() > 0) node->RemoveChild(node->GetChildNode(0));
  childNodes_.RemoveAt(index);
  // parentNode_ is cleared before RemoveNode is called, so RemoveNode does not search this node's
  // list a second time.
  node->parentNode_ = nullptr;
  if (treeView_ != nullptr) {
    treeView_->RemoveNode(node);
  } else {
    delete node;  // recorded only here: nobody else owns it
  }
  return true;
}

bool CTreeNodeUI::Select(bool select) {
  const bool result = CListContainerElementUI::Select(select);
  // After the list element changes the selection, the text colour is switched between the selected
  // and normal colours.
  ApplySelectionTextColour();
  return result;
}

bool CTreeNodeUI::SelectMulti(bool select) {
  const bool result = CListContainerElementUI::SelectMulti(select);
  ApplySelectionTextColour();
  return result;
}

void CTreeNodeUI::ApplySelectionTextColour() {
  itemButton_->SetTextColor(IsSelected() ? selItemTextColor_ : itemTextColor_);
}

void CTreeNodeUI::SetItemTextColor(DWORD colour) {
  itemTextColor_ = colour;
  itemButton_->SetTextColor(colour);
}

void CTreeNodeUI::HandleEvent(UiEvent& event) {
  // With mouse input off, mouse and drag events go to the owning list, or to the container when
  // there is no owner.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (owner_ != nullptr) owner_->HandleEvent(event);
    else CContainerUI::HandleEvent(event);
    return;
  }
  CListContainerElementUI::HandleEvent(event);
  switch (event.type) {
    case UiEventType::DblClick:
      // The view's OnNodeDoubleClick answers this notification by toggling the folder.
      if (IsEnabled()) {
        Notify(L"treeitemdbclick");
        Invalidate();
      }
      break;
    case UiEventType::MouseEnter:
      if (IsEnabled()) {
        // A selected node uses its selected-hot colour only when that colour is non-zero;
        // otherwise it uses the hot colour.
        itemButton_->SetTextColor(IsSelected() && selItemHotTextColor_ != 0 ? selItemHotTextColor_
                                                                              : itemHotTextColor_);
      } else {
        itemButton_->SetTextColor(itemButton_->GetDisabledTextColor());
      }
      break;
    case UiEventType::MouseLeave:
      if (!IsEnabled()) {
        itemButton_->SetTextColor(itemButton_->GetDisabledTextColor());
      } else if (IsSelected()) {
        // A selected node with no selected colour (zero) keeps its current colour.
        if (selItemTextColor_ != 0) itemButton_->SetTextColor(selItemTextColor_);
      } else {
        itemButton_->SetTextColor(itemTextColor_);
      }
      break;
    default:
      break;
  }
}

void CTreeNodeUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // The "...attr" names pass a whole attribute list on to the matching part of the row.
  if (name == L"text") itemButton_->SetText(value);
  else if (name == L"horizattr") horizRow_->ApplyAttributeList(value);
  else if (name == L"dotlineattr") dotLine_->ApplyAttributeList(value);
  else if (name == L"folderattr") folderButton_->ApplyAttributeList(value);
  else if (name == L"checkboxattr") checkBox_->ApplyAttributeList(value);
  else if (name == L"itemattr") itemButton_->ApplyAttributeList(value);
  else if (name == L"itemtextcolor") SetItemTextColor(ParseHexColor(value));
  else if (name == L"itemhottextcolor") SetItemHotTextColor(ParseHexColor(value));
  else if (name == L"selitemtextcolor") SetSelItemTextColor(ParseHexColor(value));
  else if (name == L"selitemhottextcolor") SetSelItemHotTextColor(ParseHexColor(value));
  else CListContainerElementUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------------------------------------
// CTreeViewUI

CTreeViewUI::CTreeViewUI() {
  // A tree shows no column header.
  if (GetHeader() != nullptr) GetHeader()->SetVisible(false);
}

CTreeViewUI::~CTreeViewUI() = default;

CControlUI* CTreeViewUI::FactoryCreate() { return new CTreeViewUI(); }

std::wstring_view CTreeViewUI::GetClass() const { return L"TreeViewUI"; }

void* CTreeViewUI::GetInterface(std::wstring_view name) {
  if (name == L"TreeView") return this;
  return CListUI::GetInterface(name);
}

// Rows that are not nodes give null, and every loop over rows skips them.
CTreeNodeUI* CTreeViewUI::NodeAt(int row) const { return AsNode(GetChildAt(row)); }

// Delegates are subscribed before the row is added. The view-wide folder, check box and
// minimum-width settings are applied, so new rows match existing ones.
void CTreeViewUI::HookNode(CTreeNodeUI* node) {
  node->OnNotify += MakeDelegate(this, &CTreeViewUI::OnNodeDoubleClick);
  node->GetFolderButton()->OnNotify += MakeDelegate(this, &CTreeViewUI::OnFolderToggled);
  node->GetCheckBox()->OnNotify += MakeDelegate(this, &CTreeViewUI::OnNodeCheckToggled);
  node->GetFolderButton()->SetVisible(folderButtonsVisible_);
  node->GetCheckBox()->SetVisible(checkBoxesVisible_);
  if (rowMinWidth_ != 0) node->SetMinWidth(rowMinWidth_);
}

bool CTreeViewUI::AddNode(CTreeNodeUI* node) {
  if (node == nullptr || node->GetInterface(L"TreeNode") == nullptr) return false;
  HookNode(node);
  // The node's recorded children are then added recursively after it, which keeps the rows
  // depth-first. The result is true even if a child fails.
  if (!CListUI::AddChild(node)) return false;
  node->SetTreeView(this);
  for (int i = 0; i < node->GetChildNodeCount(); ++i) AddNode(node->GetChildNode(i));
  return true;
}

int CTreeViewUI::AddNodeAt(CTreeNodeUI* node, int index) {
  if (node == nullptr || node->GetInterface(L"TreeNode") == nullptr) return -1;
  HookNode(node);
  if (!CListUI::AddChildAt(node, index)) return -1;
  node->SetTreeView(this);
  // Returns the row just after the inserted subtree. Example: a node inserted at 5 with two leaf
  // children puts them at 6 and 7 and returns 8.
  int next = GetChildIndex(node) + 1;
  for (int i = 0; i < node->GetChildNodeCount(); ++i) {
    const int after = AddNodeAt(node->GetChildNode(i), next);
    if (after >= 0) next = after;
  }
  return next;
}

bool CTreeViewUI::AddNodeBefore(CTreeNodeUI* node, CTreeNodeUI* beforeNode) {
  if (node == nullptr || beforeNode == nullptr) return false;
  const int row = GetChildIndex(beforeNode);
  if (row < 0) return false;
  // Inserting at the row of beforeNode pushes that row, and everything after it, down.
  return AddNodeAt(node, row) >= 0;
}

bool CTreeViewUI::RemoveNode(CTreeNodeUI* node) {
  if (node == nullptr || GetChildIndex(node) < 0) return false;
  // Children are removed last to first. Each goes through the node's RemoveChild, which comes back
  // here for nodes in a view.
  for (int i = node->GetChildNodeCount() - 1; i >= 0; --i) node->RemoveChild(node->GetChildNode(i));
  // A node removed here directly must not stay listed under its parent.
  if (CTreeNodeUI* parent = node->GetParentNode()) {
    const int index = parent->childNodes_.Find(node);
    if (index >= 0) parent->childNodes_.RemoveAt(index);
    node->SetParentNode(nullptr);
  }
  // The list's own removal by index: RemoveChild would come back through this view's
  // RemoveChildAt.
  return CListUI::RemoveChildAt(GetChildIndex(node));
}

bool CTreeViewUI::RemoveChildAt(int index) {
  // Every node goes through RemoveNode, leaf or not, so its subtree and its parent's list of
  // child nodes stay right; anything else is the list's.
  if (CTreeNodeUI* node = NodeAt(index)) return RemoveNode(node);
  return CListUI::RemoveChildAt(index);
}

bool CTreeViewUI::OnNodeCheckToggled(NotifyMsg* msg) {
  // Checking or unchecking a node's box does the same to every box in its subtree.
  if (msg->type == L"selectchanged") {
    auto* box = static_cast<CCheckBoxUI*>(msg->sender);
    if (CTreeNodeUI* node = NodeOfRowControl(box)) CheckDescendants(box->IsSelected(), node);
  }
  return true;
}

bool CTreeViewUI::OnFolderToggled(NotifyMsg* msg) {
  if (msg->type == L"selectchanged") {
    auto* folder = static_cast<CCheckBoxUI*>(msg->sender);
    if (CTreeNodeUI* node = NodeOfRowControl(folder)) {
      // A selected folder button means collapsed, so the expanded flag and the visibility of the
      // descendants follow the inverse of its state.
      node->SetExpandedFlag(!folder->IsSelected());
      ShowDescendants(!folder->IsSelected(), node);
    }
  }
  return true;
}

bool CTreeViewUI::OnNodeDoubleClick(NotifyMsg* msg) {
  // Returns false for any other message; the other two handlers return true whatever the message.
  if (msg->type != L"treeitemdbclick") return false;
  CTreeNodeUI* node = AsNode(msg->sender);
  if (node == nullptr) return false;
  CCheckBoxUI* folder = node->GetFolderButton();
  // The double-click flips the folder button and then applies the same expand or collapse as a
  // folder toggle.
  folder->Selected(!folder->IsSelected(), true);
  node->SetExpandedFlag(!folder->IsSelected());
  ShowDescendants(!folder->IsSelected(), node);
  return true;
}

bool CTreeViewUI::CheckDescendants(bool checked, CTreeNodeUI* node) {
  if (node != nullptr) {
    for (int i = 0; i < node->GetChildNodeCount(); ++i) {
      CTreeNodeUI* child = node->GetChildNode(i);
      child->GetCheckBox()->Selected(checked, true);
      if (child->GetChildNodeCount() > 0) CheckDescendants(checked, child);
    }
    return true;
  }
  // A null node means every row of the view.
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* each = NodeAt(row)) each->GetCheckBox()->Selected(checked, true);
  }
  return true;
}

void CTreeViewUI::ShowDescendants(bool expand, CTreeNodeUI* node) {
  if (node != nullptr) {
    for (int i = 0; i < node->GetChildNodeCount(); ++i) {
      CTreeNodeUI* child = node->GetChildNode(i);
      child->SetVisible(expand);
      // The children of a collapsed child keep their visibility.
      if (child->GetChildNodeCount() > 0 && !child->GetFolderButton()->IsSelected()) {
        ShowDescendants(expand, child);
      }
    }
    return;
  }
  // A null node shows or hides every row of the view.
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* each = NodeAt(row)) each->SetVisible(expand);
  }
}

void CTreeViewUI::SetFolderButtonsVisible(bool visible) {
  // The value is stored for nodes hooked later and applied to the existing rows; the next two
  // setters work the same way.
  folderButtonsVisible_ = visible;
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->GetFolderButton()->SetVisible(visible);
  }
}

void CTreeViewUI::SetCheckBoxesVisible(bool visible) {
  checkBoxesVisible_ = visible;
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->GetCheckBox()->SetVisible(visible);
  }
}

void CTreeViewUI::SetRowMinWidth(int width) {
  rowMinWidth_ = width;
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->SetMinWidth(width);
  }
  Invalidate();
}

void CTreeViewUI::SetRowTextColor(DWORD colour) {
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->SetItemTextColor(colour);
  }
}

void CTreeViewUI::SetRowHotTextColor(DWORD colour) {
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->SetItemHotTextColor(colour);
  }
}

void CTreeViewUI::SetRowSelectedTextColor(DWORD colour) {
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->SetSelItemTextColor(colour);
  }
}

void CTreeViewUI::SetRowSelectedHotTextColor(DWORD colour) {
  for (int row = 0; row < GetChildCount(); ++row) {
    if (CTreeNodeUI* node = NodeAt(row)) node->SetSelItemHotTextColor(colour);
  }
}

void CTreeViewUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"visiblefolderbtn") SetFolderButtonsVisible(ParseBoolWord(value));
  else if (name == L"visiblecheckbtn") SetCheckBoxesVisible(ParseBoolWord(value));
  else if (name == L"itemminwidth") SetRowMinWidth(ParseOptionalSignedDecimal(value));
  else if (name == L"itemtextcolor") SetRowTextColor(ParseHexColor(value));
  else if (name == L"itemhottextcolor") SetRowHotTextColor(ParseHexColor(value));
  else if (name == L"selitemtextcolor") SetRowSelectedTextColor(ParseHexColor(value));
  else if (name == L"selitemhottextcolor") SetRowSelectedHotTextColor(ParseHexColor(value));
  else CListUI::SetAttribute(name, value);
}

// ---------------------------------------------------------------------------------------------

namespace {

// These adapt the tree types to the plain-control signatures of the hooks set in
// RegisterTreeControls.
CControlUI* HookNodeOwnerView(CControlUI* node) {
  CTreeNodeUI* tree = AsNode(node);
  return tree != nullptr ? tree->GetTreeView() : nullptr;
}

bool HookViewAddNode(CControlUI* view, CControlUI* node) {
  auto* treeView = static_cast<CTreeViewUI*>(view->GetInterface(L"TreeView"));
  // A control that is not a node reaches AddNode as null, which makes the result false.
  return treeView != nullptr && treeView->AddNode(AsNode(node));
}

IContainerUI* HookNodeItemContainer(CControlUI* node) {
  CTreeNodeUI* tree = AsNode(node);
  // The node's inner horizontal row serves as its item container.
  return tree != nullptr ? static_cast<IContainerUI*>(tree->GetRow()) : nullptr;
}

}  // namespace

bool RegisterTreeControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CTreeNodeUI", &CTreeNodeUI::FactoryCreate},
      {L"CTreeViewUI", &CTreeViewUI::FactoryCreate},
  });
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  hooks.treeNodeOwnerView = &HookNodeOwnerView;
  hooks.treeViewAddNode = &HookViewAddNode;
  hooks.treeNodeItemContainer = &HookNodeItemContainer;
  // The result reflects only the factory registration; the hooks are installed either way.
  return registered;
}

}  // namespace SkinUI
