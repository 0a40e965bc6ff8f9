// The few places where this core must ask a control class of the control libraries, which links
// against this one: whether a focused rich edit takes the Tab key, refreshing a rich edit's font
// after a DPI change, and closing an edit's native window before its container scrolls. The
// library fills these at start-up (its registration function, next to its factory rows); until
// then the core behaves as if no such control existed.
//
// Process-wide; set once on the UI thread before windows are built.
#pragma once

namespace SkinUI {

class CControlUI;
class IContainerUI;

struct ControlLibraryHooks {
  // For a control whose class is "RichEdit": true when it wants Tab for itself ("wanttab").
  bool (*richEditWantsTab)(CControlUI* richEdit) = nullptr;
  // For each "RichEdit" after a DPI change: sets its font again so it takes the rebuilt one.
  void (*richEditRefreshFont)(CControlUI* richEdit) = nullptr;
  // For a focused control answering "Edit" inside a container that scrolls.
  void (*editKillFocusWindow)(CControlUI* edit) = nullptr;

  // Tree controls, for the dialog builder: the tree view owning a node (null before it joins
  // one), adding a top-level node to a view (false: the builder deletes the node), and the
  // container inside a node that takes its plain child controls.
  CControlUI* (*treeNodeOwnerView)(CControlUI* node) = nullptr;
  bool (*treeViewAddNode)(CControlUI* view, CControlUI* node) = nullptr;
  IContainerUI* (*treeNodeItemContainer)(CControlUI* node) = nullptr;

  // List items (controls answering "ListItem"), for a container's range selection.
  bool (*listItemIsSelected)(CControlUI* item) = nullptr;
  void (*listItemSelect)(CControlUI* item, bool select) = nullptr;
};

ControlLibraryHooks& GetControlLibraryHooks();

}  // namespace SkinUI
