// The tree: a list whose rows are tree nodes. CTreeViewUI keeps every node of every level as one
// flat row of the list, in depth-first order, and hides the rows of collapsed branches.
// CTreeNodeUI is one row that also knows its parent node and its child nodes; its inner row holds
// an indentation label (growing 16 pixels a level), a folder button (selected means collapsed), a
// check box and an option carrying the node's text. Nested "TreeNode" elements of a layout become
// child nodes through the dialog builder's tree hooks.
//
// Ownership: the view's body owns every node row (child nodes included: they are rows too); a node
// owns its inner row and the four controls in it; parent and child links are not owned.
// UI thread only.
#pragma once

#include "list.h"
#include "listelements.h"
#include "stdptrarray.h"

namespace SkinUI {

class CCheckBoxUI;
class CHorizontalLayoutUI;
class CLabelUI;
class COptionUI;
class CTreeViewUI;

class CTreeNodeUI : public CListContainerElementUI {
 public:
  explicit CTreeNodeUI(CTreeNodeUI* parentNode = nullptr);
  ~CTreeNodeUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  // IContainerUI: tree nodes become child nodes; other controls go into the row as usual.
  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;

  // IListItemUI
  bool Select(bool select) override;
  bool SelectMulti(bool select) override;

  CTreeNodeUI* AdoptChildNode(CTreeNodeUI* child);
  int GetRowIndex() const;
  CTreeNodeUI* GetLastDescendant();
  int GetChildNodeCount() const { return childNodes_.GetSize(); }
  CTreeNodeUI* GetChildNode(int index) const;
  CTreeNodeUI* GetParentNode() const { return parentNode_; }
  void SetParentNode(CTreeNodeUI* parent) { parentNode_ = parent; }
  CTreeViewUI* GetTreeView() const { return treeView_; }
  void SetTreeView(CTreeViewUI* view) { treeView_ = view; }
  bool IsExpandedFlag() const { return expandedFlag_; }
  void SetExpandedFlag(bool value) { expandedFlag_ = value; }

  CHorizontalLayoutUI* GetRow() const { return horizRow_; }
  CCheckBoxUI* GetFolderButton() const { return folderButton_; }
  CLabelUI* GetDotLine() const { return dotLine_; }
  CCheckBoxUI* GetCheckBox() const { return checkBox_; }
  COptionUI* GetItemButton() const { return itemButton_; }

  void SetItemTextColor(DWORD colour);
  DWORD GetItemTextColor() const { return itemTextColor_; }
  void SetItemHotTextColor(DWORD colour) { itemHotTextColor_ = colour; Invalidate(); }
  DWORD GetItemHotTextColor() const { return itemHotTextColor_; }
  void SetSelItemTextColor(DWORD colour) { selItemTextColor_ = colour; Invalidate(); }
  DWORD GetSelItemTextColor() const { return selItemTextColor_; }
  void SetSelItemHotTextColor(DWORD colour) { selItemHotTextColor_ = colour; Invalidate(); }
  DWORD GetSelItemHotTextColor() const { return selItemHotTextColor_; }

 private:
  friend class CTreeViewUI;
  // The item button shows selItemTextColor while selected, itemTextColor otherwise.
  void ApplySelectionTextColour();
  // Adopts `node` and, with a view, inserts its subtree's rows before `before` (null: behind
  // this node's last descendant). False when the view refuses; the node then has neither parent
  // nor view. Does not record it among the child nodes.
  bool PlaceChildNode(CTreeNodeUI* node, CTreeNodeUI* before);

  bool rowAttached_ = false;  // false: constructed under a non-node parent, no inner row
  bool expandedFlag_ = true;
  DWORD itemTextColor_ = 0;
  DWORD itemHotTextColor_ = 0;
  DWORD selItemTextColor_ = 0;
  DWORD selItemHotTextColor_ = 0;
  CTreeViewUI* treeView_ = nullptr;        // not owned
  CHorizontalLayoutUI* horizRow_ = nullptr;  // owned as this node's child (null: no inner row)
  CCheckBoxUI* folderButton_ = nullptr;    // owned by the row
  CLabelUI* dotLine_ = nullptr;            // owned by the row
  CCheckBoxUI* checkBox_ = nullptr;        // owned by the row
  COptionUI* itemButton_ = nullptr;        // owned by the row
  CTreeNodeUI* parentNode_ = nullptr;      // not owned
  CStdPtrArray childNodes_;                // CTreeNodeUI*, rows of the view, not owned here
};

class CTreeViewUI : public CListUI, public INotifyUI {
 public:
  CTreeViewUI();
  ~CTreeViewUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  int GetOwnerKind() const override { return kListOwnerTree; }
  bool RemoveChildAt(int index) override;
  void Notify(NotifyMsg&) override {}

  virtual bool AddNode(CTreeNodeUI* node);
  virtual bool AddNodeBefore(CTreeNodeUI* node, CTreeNodeUI* beforeNode);
  // The row index after the last row inserted, or -1.
  virtual int AddNodeAt(CTreeNodeUI* node, int index);
  virtual bool RemoveNode(CTreeNodeUI* node);
  virtual bool OnNodeCheckToggled(NotifyMsg* msg);
  virtual bool OnFolderToggled(NotifyMsg* msg);
  virtual bool OnNodeDoubleClick(NotifyMsg* msg);
  virtual bool CheckDescendants(bool checked, CTreeNodeUI* node);
  virtual void ShowDescendants(bool expand, CTreeNodeUI* node);
  virtual void SetFolderButtonsVisible(bool visible);
  virtual bool GetFolderButtonsVisible() const { return folderButtonsVisible_; }
  virtual void SetCheckBoxesVisible(bool visible);
  virtual bool GetCheckBoxesVisible() const { return checkBoxesVisible_; }
  virtual void SetRowMinWidth(int width);
  virtual int GetRowMinWidth() const { return rowMinWidth_; }
  virtual void SetRowTextColor(DWORD colour);
  virtual void SetRowHotTextColor(DWORD colour);
  virtual void SetRowSelectedTextColor(DWORD colour);
  virtual void SetRowSelectedHotTextColor(DWORD colour);

 private:
  // Delegates, the folder visibility, check-box visibility and minimum width of one row.
  void HookNode(CTreeNodeUI* node);
  CTreeNodeUI* NodeAt(int row) const;

  int rowMinWidth_ = 0;
  bool folderButtonsVisible_ = true;
  bool checkBoxesVisible_ = false;
};

// Start-up registration of the tree classes and the dialog builder's tree hooks.
// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterTreeControls();

}  // namespace SkinUI
