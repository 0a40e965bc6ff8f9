// The records and small interfaces that pass between a paint manager, its controls and the window
// that owns them: UiEvent (what a control's HandleEvent receives), NotifyMsg (what notification
// receivers get), the receiver and filter interfaces, the control-tree walk flags and the control
// flag bits. Plain declarations; every record is built and used on the UI thread.
#pragma once

#include <windows.h>

#include <cstdint>

#include "uistring.h"

namespace SkinUI {

class CControlUI;

// Event codes handed to CControlUI::HandleEvent. 1, 2, 7, 8 and 26 are not produced.
enum class UiEventType : int32_t {
  None = 0,
  KeyDown = 3,
  KeyUp = 4,
  Char = 5,
  SysKey = 6,
  MouseMove = 9,
  MouseLeave = 10,
  MouseEnter = 11,
  MouseHover = 12,
  ButtonDown = 13,
  ButtonUp = 14,
  RButtonDown = 15,
  RButtonUp = 16,
  MButtonDown = 17,
  MButtonUp = 18,
  DblClick = 19,
  ContextMenu = 20,
  ScrollWheel = 21,
  DragBegin = 22,
  DragMoveBegin = 23,
  DragMoving = 24,
  DragMoveEnd = 25,
  FocusLost = 27,
  FocusGained = 28,
  WindowSize = 29,
  CursorRequest = 30,
  Timer = 31,
};

// Mouse and drag events are the codes MouseMove..DragMoveEnd.
inline bool IsMouseOrDragEvent(UiEventType type) {
  return static_cast<int>(type) >= static_cast<int>(UiEventType::MouseMove) &&
         static_cast<int>(type) <= static_cast<int>(UiEventType::DragMoveEnd);
}

// Key-state bits of UiEvent::keyState (the system's MK_ values for the mouse buttons).
enum : uint16_t {
  kKeyStateLButton = 0x01,
  kKeyStateRButton = 0x02,
  kKeyStateShift = 0x04,
  kKeyStateControl = 0x08,
  kKeyStateAlt = 0x20,
};

struct UiEvent {
  UiEventType type = UiEventType::None;
  CControlUI* sender = nullptr;  // not owned
  DWORD timestamp = 0;
  POINT point{};     // client coordinates
  uint16_t key = 0;  // character or virtual key; for ScrollWheel 0 = up one notch, 1 = down
  uint16_t keyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct NotifyMsg {
  CUIString type;
  CUIString virtualWnd;
  CControlUI* sender = nullptr;  // not owned; null once the control is forgotten
  DWORD timestamp = 0;
  POINT point{};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Control-tree walk flags (CControlUI::FindControl).
enum : uint32_t {
  kFindVisible = 0x1,
  kFindEnabled = 0x2,
  kFindHitTest = 0x4,          // data points to a client POINT
  kFindAll = 0x8,              // do not stop at the first match
  kFindTopFirst = 0x10,        // last child (topmost) first
  kFindMeFirst = 0x80000000u,  // the control before its children
};

// A walk callback: the control to stop the walk with, or null to go on.
using FindControlProc = CControlUI* (*)(CControlUI* control, void* data);

// CControlUI::GetControlFlags bits read by the manager.
enum : UINT {
  kControlFlagTabStop = 0x1,
  kControlFlagSetCursor = 0x2,
};

class INotifyUI {
 public:
  virtual void Notify(NotifyMsg& msg) = 0;

 protected:
  ~INotifyUI() = default;
};

class IMessageFilterUI {
 public:
  virtual LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

 protected:
  ~IMessageFilterUI() = default;
};

class ITranslateAccelerator {
 public:
  // 0 (S_OK): the message was translated and is consumed.
  virtual LRESULT TranslateAccelerator(MSG* msg) = 0;

 protected:
  ~ITranslateAccelerator() = default;
};

// Private window messages of the framework.
constexpr UINT kMsgDeferredWork = 0x8001;     // delayed deletions, then queued notifications
constexpr UINT kMsgDpiChanged = WM_USER + 2;  // wParam old scale %, lParam new scale %

}  // namespace SkinUI
