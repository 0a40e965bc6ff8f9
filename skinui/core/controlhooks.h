// The few places where this core must ask a control class of the controls library, which links
// against this one: whether a focused rich edit takes the Tab key, refreshing a rich edit's font
// after a DPI change, and closing an edit's native window before its container scrolls. The
// library fills these at start-up (its registration function, next to its factory rows); until
// then the core behaves as if no such control existed.
//
// Process-wide; set once on the UI thread before windows are built.
#pragma once

namespace SkinUI {

class CControlUI;

struct ControlLibraryHooks {
  // For a control whose class is "RichEditUI": true when it wants Tab for itself ("wanttab").
  bool (*richEditWantsTab)(CControlUI* richEdit) = nullptr;
  // For each "RichEditUI" after a DPI change: sets its font again so it takes the rebuilt one.
  void (*richEditRefreshFont)(CControlUI* richEdit) = nullptr;
  // For a focused control answering "Edit" inside a container that scrolls.
  void (*editKillFocusWindow)(CControlUI* edit) = nullptr;
};

ControlLibraryHooks& GetControlLibraryHooks();

}  // namespace SkinUI
