// Paint manager: window messages, painting, the message loop and pre-translation, notifications,
// focus and Tab order, registration lists and control timers.
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "commoncontrols.h"
#include "controlhooks.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "paintmanager_internal.h"
#include "uicontainer.h"

namespace SkinUI {

using internal::Shared;

namespace {

// Uses the signed GET_X_LPARAM and GET_Y_LPARAM macros rather than LOWORD and HIWORD, so
// coordinates left of or above the client area, which arrive as negative 16-bit values, stay
// negative.
POINT PointFromLParam(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// Removes the first occurrence of item only and reports false when it is absent, so callers can
// ignore a missing entry instead of checking for it first.
bool RemoveFrom(CStdPtrArray& list, void* item) {
  const int index = list.Find(item);
  if (index < 0) return false;
  return list.RemoveAt(index);
}

// State for one walk of TabStopProc over the control tree: focus is the control to move from (null
// means take the first tab stop), last is the most recent tab stop passed, forward selects the
// direction, and nextIsIt records that focus has been passed.
struct TabSearch {
  CControlUI* focus;
  CControlUI* last;
  bool forward;
  bool nextIsIt;
};

// Called for each control in tree order, and FindControl stops at the first non-null return. With
// tab stops A, B, C and focus B: going forward, A is recorded, B sets nextIsIt, and C is returned.
// Going backward, reaching B returns last, which is A. If focus is the first tab stop, last is
// still null at that point, so the walk goes on and info.last ends on the final tab stop, which
// MoveFocusToNextTabStop then uses to wrap around.
CControlUI* TabStopProc(CControlUI* control, void* data) {
  auto* info = static_cast<TabSearch*>(data);
  // The focus control is matched before the tab-stop flag is checked, so the search still finds
  // its place when the focused control is not itself a tab stop.
  if (control == info->focus) {
    if (info->forward) {
      info->nextIsIt = true;
      return nullptr;
    }
    return info->last;
  }
  // Controls without the tab-stop flag are skipped entirely and never become last.
  if ((control->GetControlFlags() & kControlFlagTabStop) == 0) return nullptr;
  info->last = control;
  // A null focus makes the first tab stop in tree order the answer.
  if (info->nextIsIt || info->focus == nullptr) return control;
  return nullptr;
}

// ch is the upper-cased shortcut character being looked for; pickNext becomes true once a visible
// control with that shortcut has been passed.
struct ShortcutSearch {
  wchar_t ch;
  bool pickNext;
};

// A matching control that is a label does not take focus itself. pickNext stays set, so the next
// visible non-label control in the walk is returned. This lets a label's shortcut focus the
// control that follows it.
CControlUI* ShortcutProc(CControlUI* control, void* data) {
  auto* info = static_cast<ShortcutSearch*>(data);
  if (!control->IsVisible()) return nullptr;
  // Both sides are upper-cased, so Alt+a and Alt+A match the same shortcut. A ch of 0 never
  // matches.
  if (static_cast<wchar_t>(std::towupper(control->GetShortcut())) == info->ch && info->ch != 0)
    info->pickNext = true;
  if (control->GetClass().find(L"LabelUI") != std::wstring_view::npos) return nullptr;
  return info->pickNext ? control : nullptr;
}

// Gathers every control that reports NeedsLayout into the CStdPtrArray passed as data. HandlePaint
// passes kFindAll, so returning the control does not end the walk early.
CControlUI* NeedsLayoutProc(CControlUI* control, void* data) {
  if (control->NeedsLayout()) {
    static_cast<CStdPtrArray*>(data)->Add(control);
    return control;
  }
  return nullptr;
}

}  // namespace

// GetKeyState sets the high bit of its SHORT result while a key is down, which makes the value
// negative. Each key that is down adds its flag to the packed state used in UiEvent.keyState.
UINT CPaintManagerUI::GetKeyStateFlags() {
  UINT state = 0;
  if (::GetKeyState(VK_LBUTTON) < 0) state |= kKeyStateLButton;
  if (::GetKeyState(VK_RBUTTON) < 0) state |= kKeyStateRButton;
  if (::GetKeyState(VK_SHIFT) < 0) state |= kKeyStateShift;
  if (::GetKeyState(VK_CONTROL) < 0) state |= kKeyStateControl;
  if (::GetKeyState(VK_MENU) < 0) state |= kKeyStateAlt;
  return state;
}

// A null control is ignored, so callers may pass hover_, click_ or focus_ without checking them
// first. A timestamp the caller already set is kept; only 0 is replaced with the current tick
// count.
void CPaintManagerUI::Dispatch(CControlUI* control, UiEvent& event) {
  if (control == nullptr) return;
  event.sender = control;
  if (event.timestamp == 0) event.timestamp = ::GetTickCount();
  control->DispatchEvent(event);
}

// FindControlAtPoint can return a control owned by a different manager hosted in this window. Such
// a hit counts as no control here, so input is routed only to this manager's own controls.
CControlUI* CPaintManagerUI::FindControlAtPointOfThisManager(POINT pt) const {
  CControlUI* control = FindControlAtPoint(pt);
  if (control != nullptr && control->GetManager() != this) return nullptr;
  return control;
}

// ---------------------------------------------------------------------------------------------
// Registration lists

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  // Registering a notifier twice is reported as success and leaves a single entry.
  // AddMessageFilter and AddFocusView instead return false for a duplicate, and the pre-filter,
  // accelerator and post-paint lists accept duplicates.
  if (notifiers_.Find(notifier) >= 0) return true;
  return notifiers_.Add(notifier);
}
bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
  return RemoveFrom(notifiers_, notifier);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (messageFilters_.Find(filter) >= 0) return false;
  return messageFilters_.Add(filter);
}
bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  return RemoveFrom(messageFilters_, filter);
}
bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
  return preMessageFilters_.Add(filter);
}
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
  return RemoveFrom(preMessageFilters_, filter);
}
bool CPaintManagerUI::AddTranslateAccelerator(ITranslateAccelerator* accelerator) {
  return accelerators_.Add(accelerator);
}
bool CPaintManagerUI::RemoveTranslateAccelerator(ITranslateAccelerator* accelerator) {
  return RemoveFrom(accelerators_, accelerator);
}
bool CPaintManagerUI::AddPostPaint(CControlUI* control) { return postPaint_.Add(control); }
bool CPaintManagerUI::RemovePostPaint(CControlUI* control) {
  return RemoveFrom(postPaint_, control);
}
bool CPaintManagerUI::AddFocusView(CControlUI* container) {
  if (focusViews_.Find(container) >= 0) return false;
  return focusViews_.Add(container);
}
bool CPaintManagerUI::RemoveFocusView(CControlUI* container) {
  return RemoveFrom(focusViews_, container);
}
bool CPaintManagerUI::AddToTabOrder(CControlUI* control) {
  if (control == nullptr || tabOrder_.Find(control) >= 0) return false;
  return tabOrder_.Add(control);
}

// Returns null when the control does not implement IMessageFilterUI.
IMessageFilterUI* CPaintManagerUI::AsMessageFilter(CControlUI* control) {
  return dynamic_cast<IMessageFilterUI*>(control);
}

// ---------------------------------------------------------------------------------------------
// Notifications

void CPaintManagerUI::SendNotification(CControlUI* sender, std::wstring_view type, WPARAM wParam,
                                       LPARAM lParam, bool async) {
  NotifyMsg msg;
  msg.sender = sender;
  msg.type = type;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotificationRecord(msg, async);
}

void CPaintManagerUI::SendNotificationRecord(NotifyMsg& msg, bool async) {
  // The record is stamped with the last known client-area mouse position and tick count, whatever
  // the caller put in those fields.
  msg.point = lastMousePos_;
  msg.timestamp = ::GetTickCount();
  // virtualWnd is only filled in when virtual windows are in use and there is a sender.
  if (usedVirtualWnd_ && msg.sender != nullptr) msg.virtualWnd = msg.sender->GetVirtualWnd();
  if (!async) {
    // In the synchronous path the sender's own OnNotify handlers run before any registered
    // INotifyUI receiver.
    if (msg.sender != nullptr && msg.sender->OnNotify.HasAny()) msg.sender->OnNotify.Fire(&msg);
    // Copy the receiver list: a receiver may register or remove receivers while it runs.
    CStdPtrArray receivers(notifiers_);
    for (int i = 0; i < receivers.GetSize(); ++i)
      static_cast<INotifyUI*>(receivers[i])->Notify(msg);
    return;
  }
  // The async path stores a heap copy, because msg belongs to the caller. OnDeferredWork deletes
  // it after delivery, and FreeQueuedNotifications deletes any that were never delivered.
  asyncNotify_.Add(new NotifyMsg(msg));
  // Only one kMsgDeferredWork is posted per batch, however many notifications are queued. With no
  // window, the message stays queued until something else posts or frees it.
  if (!deferredPosted_ && hwnd_ != nullptr) {
    deferredPosted_ = true;
    ::PostMessageW(hwnd_, kMsgDeferredWork, 0, 0);
  }
}

// Deletes queued notifications without delivering them.
void CPaintManagerUI::FreeQueuedNotifications() {
  for (int i = 0; i < asyncNotify_.GetSize(); ++i) delete static_cast<NotifyMsg*>(asyncNotify_[i]);
  asyncNotify_.Empty();
}

void CPaintManagerUI::OnDeferredWork() {
  // Controls scheduled for delayed cleanup are deleted here, outside the message that scheduled
  // them. The list is copied and emptied first, so a destructor that schedules further cleanup
  // adds to the fresh list for a later pass.
  CStdPtrArray doomed(delayedCleanup_);
  delayedCleanup_.Empty();
  for (int i = 0; i < doomed.GetSize(); ++i) delete static_cast<CControlUI*>(doomed[i]);
  // Cleared before draining, so a notification sent asynchronously by a receiver posts a new
  // deferred message. The while loop also picks up that notification in this same pass.
  deferredPosted_ = false;
  while (!asyncNotify_.IsEmpty()) {
    // Taken from the front and removed before delivery, so notifications arrive in the order sent,
    // and a receiver that queues more does not disturb the item being handled.
    auto* msg = static_cast<NotifyMsg*>(asyncNotify_[0]);
    asyncNotify_.RemoveAt(0);
    if (msg->sender != nullptr && msg->sender->OnNotify.HasAny()) msg->sender->OnNotify.Fire(msg);
    CStdPtrArray receivers(notifiers_);
    for (int i = 0; i < receivers.GetSize(); ++i)
      static_cast<INotifyUI*>(receivers[i])->Notify(*msg);
    delete msg;
  }
}

// ---------------------------------------------------------------------------------------------
// Focus and Tab order

void CPaintManagerUI::SetFocusControl(CControlUI* control) {
  // Setting the current focus again sends no events.
  if (control == focus_) return;
  // The window needs keyboard focus for the control's key messages to arrive, so it is claimed
  // first when a real control is being focused.
  if (hwnd_ != nullptr && ::GetFocus() != hwnd_ && control != nullptr) ::SetFocus(hwnd_);
  CControlUI* old = focus_;
  // Copied so that handlers of killfocus or setfocus may register or remove focus views while this
  // loop is running.
  const CStdPtrArray views(focusViews_);
  // A view counts only if it exposes the Container interface and the control is one of its
  // descendants. A null control is never inside a view.
  auto viewContains = [](void* view, CControlUI* c) {
    auto* container =
        static_cast<CContainerUI*>(static_cast<CControlUI*>(view)->GetInterface(L"Container"));
    return container != nullptr && c != nullptr && container->HasDescendant(c);
  };
  if (old != nullptr) {
    // focus_ is cleared before the old control hears of its loss, so handlers see no focused
    // control. FocusLost carries the new control as sender, and killfocus carries it in wParam.
    focus_ = nullptr;
    UiEvent lost;
    lost.type = UiEventType::FocusLost;
    lost.sender = control;
    lost.timestamp = ::GetTickCount();
    old->DispatchEvent(lost);
    SendNotification(old, L"killfocus", reinterpret_cast<WPARAM>(control));
    for (int i = 0; i < views.GetSize(); ++i) {
      // killfocusview goes to a view only when focus leaves its subtree. For example, if old and
      // new are both inside view V, V gets neither killfocusview nor setfocusview.
      if (viewContains(views[i], old) && !viewContains(views[i], control))
        SendNotification(static_cast<CControlUI*>(views[i]), L"killfocusview");
    }
  }
  // When the target cannot take focus (null, owned by another manager, hidden or disabled), the
  // old focus has already been dropped, so the window ends with no focused control.
  if (control == nullptr || control->GetManager() != this || !control->IsVisible() ||
      !control->IsEnabled())
    return;
  UiEvent gained;
  gained.type = UiEventType::FocusGained;
  gained.sender = control;
  gained.timestamp = ::GetTickCount();
  control->DispatchEvent(gained);
  SendNotification(control, L"setfocus");
  // focus_ is only set after FocusGained and setfocus have been dispatched.
  focus_ = control;
  for (int i = 0; i < views.GetSize(); ++i) {
    if (viewContains(views[i], control) && !viewContains(views[i], old))
      SendNotification(static_cast<CControlUI*>(views[i]), L"setfocusview");
  }
}

// Unlike SetFocusControl, this always claims window focus and always removes the current focus
// first, even when control is already focused.
void CPaintManagerUI::SetPendingFocus(CControlUI* control) {
  if (hwnd_ != nullptr) ::SetFocus(hwnd_);
  if (control == nullptr) return;
  if (focus_ != nullptr) {
    CControlUI* old = focus_;
    UiEvent event;
    event.type = UiEventType::FocusLost;
    event.sender = control;
    event.timestamp = ::GetTickCount();
    old->DispatchEvent(event);
    SendNotification(old, L"killfocus");
    focus_ = nullptr;
  }
  if (root_ != nullptr) {
    // A backward search keyed on control leaves focus_ on the tab stop just before it. When
    // painting later calls MoveFocusToNextTabStop, the forward step from there lands on control if
    // it is a tab stop. Example: with stops A, B, C, SetPendingFocus(B) stores A, and the next
    // paint moves focus to B.
    TabSearch info{control, nullptr, false, false};
    focus_ = root_->FindControl(&TabStopProc, &info, kFindMeFirst | kFindVisible | kFindEnabled);
  }
  // The actual focus move is postponed to the next WM_PAINT, after layout, so that visibility and
  // enabled state are current.
  focusNeeded_ = true;
  if (root_ != nullptr) root_->NeedUpdate();
}

bool CPaintManagerUI::MoveFocusToNextTabStop(bool forward) {
  // Returning true means Tab counts as handled even when nothing moves, whether the window is
  // docked or normal Tab handling is off.
  if (docked_ || !normalTab_) return true;
  // While a layout is pending, a forward move is postponed: focusNeeded_ makes HandlePaint retry
  // once the tree has been laid out.
  if (updateNeeded_ && forward) {
    focusNeeded_ = true;
    InvalidateAll();
    return true;
  }
  if (root_ == nullptr) return true;
  const UINT flags = kFindMeFirst | kFindVisible | kFindEnabled;
  TabSearch info{focus_, nullptr, forward, false};
  CControlUI* next = root_->FindControl(&TabStopProc, &info, flags);
  // When there is no next stop: forward wraps to the first tab stop in the tree, and backward uses
  // info.last, which the walk left on the last tab stop.
  if (next == nullptr) {
    if (forward) {
      TabSearch first{nullptr, nullptr, true, false};
      next = root_->FindControl(&TabStopProc, &first, flags);
    } else {
      next = info.last;
    }
  }
  if (next != nullptr) SetFocusControl(next);
  // Cleared even when no stop was found, so HandlePaint does not retry on every frame.
  focusNeeded_ = false;
  return true;
}

// Drops every reference this manager holds to a control that is going away, so no later message,
// timer, notification or paint reaches it.
void CPaintManagerUI::ForgetControl(CControlUI* control) {
  if (control == nullptr) return;
  if (keyPress_ == control) keyPress_ = nullptr;
  if (hover_ == control) hover_ = nullptr;
  if (click_ == control) click_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  if (tooltipControl_ == control) tooltipControl_ = nullptr;
  KillControlTimers(control);
  const CUIString name = control->GetName();
  // The name entry is removed only if it maps to this control, so another control registered under
  // the same name keeps its entry.
  if (!name.IsEmpty() && nameMap_.Find(name.View(), false) == control) nameMap_.Remove(name.View());
  for (int i = 0; i < asyncNotify_.GetSize(); ++i) {
    auto* msg = static_cast<NotifyMsg*>(asyncNotify_[i]);
    // Queued notifications from this control are still delivered, but with a null sender.
    if (msg->sender == control) msg->sender = nullptr;
  }
  RemoveFrom(postPaint_, control);
  // nativeControls_ and nativeWindows_ are parallel arrays, so both lose the same index. The loop
  // runs backward so that removal does not skip the next entry.
  for (int i = nativeControls_.GetSize() - 1; i >= 0; --i) {
    if (nativeControls_[i] != control) continue;
    nativeControls_.RemoveAt(i);
    nativeWindows_.RemoveAt(i);
  }
  RemoveFrom(tabOrder_, control);
  RemoveFrom(focusViews_, control);
  if (dropTarget_ == control) dropTarget_ = nullptr;
}

// captured_ makes WM_SETCURSOR and OnMouseMove stop hit-testing while the mouse is captured.
void CPaintManagerUI::SetCapture() {
  if (hwnd_ != nullptr) ::SetCapture(hwnd_);
  captured_ = true;
}

void CPaintManagerUI::ReleaseCapture() {
  ::ReleaseCapture();
  captured_ = false;
}

// ---------------------------------------------------------------------------------------------
// Control timers

bool CPaintManagerUI::SetControlTimer(CControlUI* control, UINT localId, UINT elapse) {
  // A timer is identified by control, window and local id. A live timer with the same key is
  // refused. A killed entry is restarted under its old window id with the new period.
  for (int i = 0; i < timers_.GetSize(); ++i) {
    auto* timer = static_cast<TimerInfo*>(timers_[i]);
    if (timer->sender != control || timer->hwnd != hwnd_ || timer->localId != localId) continue;
    if (!timer->killed) return false;
    if (::SetTimer(hwnd_, timer->windowId, elapse, nullptr) == 0) return false;
    timer->killed = false;
    timer->elapse = elapse;
    return true;
  }
  // Window timer ids cycle through 0 to 239; after 239 the counter wraps to 0. StartDock takes ids
  // from the same counter.
  timerCounter_ = (timerCounter_ + 1) % 240;
  if (::SetTimer(hwnd_, timerCounter_, elapse, nullptr) == 0) return false;
  auto* timer = new TimerInfo{control, localId, hwnd_, timerCounter_, false, elapse};
  // If the entry cannot be stored, the window timer just started is stopped again, so no untracked
  // timer keeps firing.
  if (!timers_.Add(timer)) {
    ::KillTimer(hwnd_, timer->windowId);
    delete timer;
    return false;
  }
  return true;
}

// Returns 0 for a timer that does not exist or has been killed.
UINT CPaintManagerUI::GetControlTimerPeriod(CControlUI* control, UINT localId) const {
  for (int i = 0; i < timers_.GetSize(); ++i) {
    const auto* timer = static_cast<const TimerInfo*>(timers_[i]);
    if (timer->sender == control && timer->hwnd == hwnd_ && timer->localId == localId &&
        !timer->killed)
      return timer->elapse;
  }
  return 0;
}

// Killing a timer keeps its entry, marked killed, so SetControlTimer can restart it under the same
// window id. WM_TIMER ignores killed entries.
bool CPaintManagerUI::KillControlTimer(CControlUI* control, UINT localId) {
  for (int i = 0; i < timers_.GetSize(); ++i) {
    auto* timer = static_cast<TimerInfo*>(timers_[i]);
    if (timer->sender == control && timer->hwnd == hwnd_ && timer->localId == localId &&
        !timer->killed) {
      // The window may already be destroyed during teardown, in which case its timers are already
      // gone.
      if (::IsWindow(hwnd_)) ::KillTimer(timer->hwnd, timer->windowId);
      timer->killed = true;
      return true;
    }
  }
  return false;
}

// Unlike KillControlTimer, this deletes the entries. It walks backward so that RemoveAt does not
// skip the following entry, and it returns the number removed.
int CPaintManagerUI::KillControlTimers(CControlUI* control) {
  int removed = 0;
  for (int i = timers_.GetSize() - 1; i >= 0; --i) {
    auto* timer = static_cast<TimerInfo*>(timers_[i]);
    if (timer->sender != control || timer->hwnd != hwnd_) continue;
    if (!timer->killed && ::IsWindow(hwnd_)) ::KillTimer(timer->hwnd, timer->windowId);
    delete timer;
    timers_.RemoveAt(i);
    ++removed;
  }
  return removed;
}

// Frees every entry, including those of other windows. The window timer is only stopped for
// entries still live while the window exists.
void CPaintManagerUI::RemoveAllTimers() {
  for (int i = 0; i < timers_.GetSize(); ++i) {
    auto* timer = static_cast<TimerInfo*>(timers_[i]);
    if (!timer->killed && ::IsWindow(hwnd_)) ::KillTimer(timer->hwnd, timer->windowId);
    delete timer;
  }
  timers_.Empty();
}

// ---------------------------------------------------------------------------------------------
// Drag and drop

namespace {

// The search starts with kFindTopFirst and kFindHitTest, so the topmost visible drop-enabled
// control under the point wins.
CControlUI* DropTargetProc(CControlUI* control, void* data) {
  const POINT* pt = static_cast<const POINT*>(data);
  return control->IsDropEnabled() && ::PtInRect(&control->GetPos(), *pt) ? control : nullptr;
}

}  // namespace

CControlUI* CPaintManagerUI::FindDropTargetAt(POINT pt) const {
  if (root_ == nullptr) return nullptr;
  return root_->FindControl(&DropTargetProc, &pt, kFindVisible | kFindHitTest | kFindTopFirst);
}

// The root itself counts as in the tree. Any other control must be a descendant of a root that
// exposes the Container interface.
bool CPaintManagerUI::IsInTree(CControlUI* control) const {
  if (control == nullptr || root_ == nullptr) return false;
  if (control == root_) return true;
  auto* container = static_cast<CContainerUI*>(root_->GetInterface(L"Container"));
  return container != nullptr && container->HasDescendant(control);
}

void CPaintManagerUI::ResetDragData() { dragData_ = DragDropData(); }

void CPaintManagerUI::OnDragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  // Each drag starts from a fresh record. The effect passed in by the caller is stored, and the
  // target may change it through dragData_, which is handed over by address in WPARAM.
  ResetDragData();
  dragData_.keyState = keyState;
  dragData_.dataObject = data;
  dragData_.effect = *effect;
  ReadDragData(data, dragData_);
  POINT client{pt.x, pt.y};
  ::ScreenToClient(hwnd_, &client);
  lastMousePos_ = client;
  dragData_.point = client;
  dropTarget_ = FindDropTargetAt(client);
  if (dropTarget_ != nullptr)
    dropTarget_->OnDragEnter(reinterpret_cast<WPARAM>(&dragData_), dragData_.effect);
  *effect = dragData_.effect;
}

void CPaintManagerUI::OnDragOver(DWORD keyState, POINTL pt, DWORD* effect) {
  POINT client{pt.x, pt.y};
  ::ScreenToClient(hwnd_, &client);
  // When neither the position nor the key state has changed, the previous answer is reused without
  // hit-testing or calling the target again.
  if (client.x == dragData_.point.x && client.y == dragData_.point.y &&
      keyState == dragData_.keyState) {
    *effect = dragData_.effect;
    return;
  }
  dragData_.point = client;
  dragData_.keyState = keyState;
  dragData_.effect = *effect;
  lastMousePos_ = client;
  CControlUI* target = FindDropTargetAt(client);
  if (target != dropTarget_) {
    // The old target only gets OnDragLeave if it is still in the tree, so a control removed during
    // the drag is not called.
    if (IsInTree(dropTarget_)) dropTarget_->OnDragLeave(reinterpret_cast<WPARAM>(&dragData_));
    dropTarget_ = target;
    if (dropTarget_ != nullptr)
      dropTarget_->OnDragEnter(reinterpret_cast<WPARAM>(&dragData_), dragData_.effect);
  }
  if (dropTarget_ != nullptr)
    dropTarget_->OnDragOver(reinterpret_cast<WPARAM>(&dragData_), dragData_.effect);
  *effect = dragData_.effect;
}

void CPaintManagerUI::OnDragLeave() {
  if (IsInTree(dropTarget_)) dropTarget_->OnDragLeave(reinterpret_cast<WPARAM>(&dragData_));
  dropTarget_ = nullptr;
  ResetDragData();
}

void CPaintManagerUI::OnDrop(IDataObject* data, POINTL pt, DWORD* effect) {
  POINT client{pt.x, pt.y};
  ::ScreenToClient(hwnd_, &client);
  lastMousePos_ = client;
  dragData_.point = client;
  dragData_.dataObject = data;
  dragData_.effect = *effect;
  // Async mode is assumed off until the data object reports otherwise through
  // IDataObjectAsyncCapability.
  dragData_.asyncSupported = false;
  if (data != nullptr) {
    IDataObjectAsyncCapability* async = nullptr;
    if (SUCCEEDED(data->QueryInterface(IID_IDataObjectAsyncCapability,
                                       reinterpret_cast<void**>(&async))) &&
        async != nullptr) {
      BOOL supported = FALSE;
      if (SUCCEEDED(async->GetAsyncMode(&supported))) dragData_.asyncSupported = supported != FALSE;
      async->Release();
    }
  }
  // The lists are cleared because ReadDragData refills them from the dropped object, replacing
  // what was read on DragEnter.
  dragData_.files.clear();
  dragData_.names.clear();
  dragData_.idLists.clear();
  dragData_.virtualItems = false;
  ReadDragData(data, dragData_);
  CControlUI* target = FindDropTargetAt(client);
  // The target is found again at the drop point instead of reusing dropTarget_. The target gets
  // OnDrop only, with no separate OnDragLeave.
  if (target != nullptr) target->OnDrop(reinterpret_cast<WPARAM>(&dragData_), dragData_.effect);
  *effect = dragData_.effect;
  dropTarget_ = nullptr;
  // The data object is released from the record after the drop, so later description calls no
  // longer reach it.
  dragData_.dataObject = nullptr;
}

HRESULT CPaintManagerUI::SetDropDescription(DROPIMAGETYPE type, std::wstring_view message,
                                            std::wstring_view insert) {
  return SkinUI::SetDropDescription(dragData_.dataObject, type, message, insert);
}

HRESULT CPaintManagerUI::ClearDropDescription() {
  return SkinUI::SetDropDescription(dragData_.dataObject, DROPIMAGE_INVALID, {}, {});
}

HRESULT CPaintManagerUI::SetControlDragData(IDataObject* data, CControlUI* control) {
  return SkinUI::SetControlDragData(data, control);
}

// ---------------------------------------------------------------------------------------------
// Edge docking

namespace {

// monitor is the one whose taskbar is sought; found receives its window, or stays null.
struct TaskbarSearch {
  HMONITOR monitor;
  HWND found;
};

// The class-name test matches both the primary Shell_TrayWnd and secondary Shell_SecondaryTrayWnd
// taskbars. Returning FALSE ends EnumWindows at the first match on the wanted monitor.
BOOL CALLBACK FindTaskbar(HWND hwnd, LPARAM data) {
  auto* search = reinterpret_cast<TaskbarSearch*>(data);
  wchar_t name[256] = {};
  ::GetClassNameW(hwnd, name, 255);
  const std::wstring_view view(name);
  if (view.find(L"Shell_") != std::wstring_view::npos &&
      view.find(L"TrayWnd") != std::wstring_view::npos &&
      ::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL) == search->monitor) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// The work area is the monitor minus taskbars and app bars, so docked positions are measured
// against it.
RECT WorkArea(HMONITOR monitor) {
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(monitor, &mi);
  return mi.rcWork;
}

bool HasMonitor(POINT pt) { return ::MonitorFromPoint(pt, MONITOR_DEFAULTTONULL) != nullptr; }

}  // namespace

// Returns the taskbar edge as 0 left, 1 top, 2 right or 3 bottom. Bottom is also the answer when
// there is no monitor, no taskbar, or the taskbar cannot be placed.
int CPaintManagerUI::GetTaskbarEdge(HMONITOR monitor) {
  if (monitor == nullptr) return 3;
  TaskbarSearch search{monitor, nullptr};
  ::EnumWindows(&FindTaskbar, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 3;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(monitor, &mi);
  const RECT m = mi.rcMonitor;
  RECT t{};
  ::GetWindowRect(search.found, &t);
  // A taskbar as wide as the monitor lies at the top or bottom, depending on which monitor edge
  // falls within its vertical span. Example: monitor 0..1080 and taskbar 1040..1080 give 3,
  // bottom. Otherwise, a taskbar as tall as the monitor lies left or right.
  if (t.left == m.left && t.right == m.right) {
    if (m.bottom >= t.top && m.bottom <= t.bottom) return 3;
    if (m.top >= t.top && m.top <= t.bottom) return 1;
  } else if (t.top == m.top && t.bottom == m.bottom) {
    if (m.left >= t.left && m.left <= t.right) return 0;
    if (m.right >= t.left && m.right <= t.right) return 2;
  }
  return 3;
}

bool CPaintManagerUI::TryDockToEdge(bool force) {
  // Docking needs the dockWnd_ option, a window, no dock already in progress, and a window that is
  // not minimised.
  if (!dockWnd_ || docked_ || hwnd_ == nullptr || ::IsIconic(hwnd_)) return false;
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // A window still under the cursor is not docked unless forced, so it does not slide away while
  // the user is pointing at it.
  if (::PtInRect(&rc, cursor) && !force) return false;
  // The topmost state is saved here because docking makes the window topmost and Undock restores
  // it.
  wasTopmost_ = (::GetWindowLongW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // Sides are tried in the order left, top, right, bottom, and the first that succeeds is used.
  return DockLeft() || DockTop() || DockRight() || DockBottom();
}

bool CPaintManagerUI::DockSide(int side, POINT beyondA, POINT beyondB, bool eitherBeyond,
                               POINT cornerA, POINT cornerB) {
  // The points just beyond the window's edge must fall on no monitor, meaning the window is at the
  // outer edge of the desktop. For the top, one free point is enough; the other sides need both to
  // be free.
  const bool free = eitherBeyond ? (!HasMonitor(beyondA) || !HasMonitor(beyondB))
                                 : (!HasMonitor(beyondA) && !HasMonitor(beyondB));
  if (!free) return false;
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  // Each corner on that side is tried against its nearest monitor. The first corner whose monitor
  // work-area edge the window has reached or crossed decides the result.
  for (const POINT corner : {cornerA, cornerB}) {
    HMONITOR monitor = ::MonitorFromPoint(corner, MONITOR_DEFAULTTONEAREST);
    const RECT work = WorkArea(monitor);
    const bool reaches = side == 1   ? rc.left <= work.left
                         : side == 2 ? rc.top <= work.top
                         : side == 3 ? rc.right >= work.right
                                     : rc.bottom >= work.bottom;
    if (!reaches) continue;
    // The taskbar's edge codes are the side minus one.
    if (GetTaskbarEdge(monitor) == side - 1) return false;
    return StartDock(side, monitor, corner);
  }
  return false;
}

bool CPaintManagerUI::DockLeft() {
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  // The beyond points sit one pixel left of the window's left edge, at its top and bottom rows.
  // The corners are on the edge itself.
  return DockSide(1, POINT{rc.left - 1, rc.top}, POINT{rc.left - 1, rc.bottom - 1}, false,
                  POINT{rc.left, rc.top}, POINT{rc.left, rc.bottom - 1});
}

bool CPaintManagerUI::DockTop() {
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  // Top is the one side passed with eitherBeyond set, so a window whose top edge is only partly
  // off the desktop can still dock.
  return DockSide(2, POINT{rc.left, rc.top - 1}, POINT{rc.right - 1, rc.top - 1}, true,
                  POINT{rc.left, rc.top}, POINT{rc.right - 1, rc.top});
}

bool CPaintManagerUI::DockRight() {
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  return DockSide(3, POINT{rc.right, rc.top}, POINT{rc.right, rc.bottom - 1}, false,
                  POINT{rc.right - 1, rc.top}, POINT{rc.right - 1, rc.bottom - 1});
}

bool CPaintManagerUI::DockBottom() {
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  return DockSide(4, POINT{rc.left, rc.bottom}, POINT{rc.right - 1, rc.bottom}, false,
                  POINT{rc.left, rc.bottom - 1}, POINT{rc.right - 1, rc.bottom - 1});
}

bool CPaintManagerUI::StartDock(int side, HMONITOR monitor, POINT edgePoint) {
  // wnddockpre carries the side code (1 to 4) in wParam.
  if (root_ != nullptr) SendNotification(root_, L"wnddockpre", side);
  internal::SharedState& shared = Shared();
  dockSide_ = side;
  dockMonitor_ = monitor;
  dockPoint_ = edgePoint;
  ::GetWindowRect(hwnd_, &dockRect_);
  // dockStep starts at the full width (left or right) or height (top or bottom) and is the number
  // of pixels left visible. FinishDock shrinks it on each tick.
  shared.dockStep = (side == 1 || side == 3) ? dockRect_.right - dockRect_.left
                                             : dockRect_.bottom - dockRect_.top;
  // Takes the next id from the same 0 to 239 counter as control timers and stores it in the shared
  // state. This is why only one window can be sliding at a time.
  timerCounter_ = (timerCounter_ + 1) % 240;
  shared.dockTimerId = static_cast<int>(timerCounter_);
  ::SetTimer(hwnd_, timerCounter_, 30, nullptr);
  docked_ = true;
  return true;
}

void CPaintManagerUI::FinishDock() {
  if (!docked_) return;
  internal::SharedState& shared = Shared();
  const int width = dockRect_.right - dockRect_.left;
  const int height = dockRect_.bottom - dockRect_.top;
  const int span = (dockSide_ == 1 || dockSide_ == 3) ? width : height;
  // Each tick removes a tenth of the span, with a floor of 3 pixels. Example: width 400 gives
  // steps 360, 320 down to 40, then max(0, 3) is 3, so the slide takes ten ticks.
  shared.dockStep = std::max(shared.dockStep - span / 10, 3);
  const RECT work = WorkArea(dockMonitor_);
  int x = dockRect_.left;
  int y = dockRect_.top;
  switch (dockSide_) {
    case 1:
      // Left side: the window sits off the left of the work area with dockStep pixels still
      // showing. Top works the same way vertically; right and bottom keep dockStep pixels inside
      // the far edge.
      x = work.left + shared.dockStep - width;
      break;
    case 2:
      y = work.top + shared.dockStep - height;
      break;
    case 3:
      x = work.right - shared.dockStep;
      break;
    case 4:
      y = work.bottom - shared.dockStep;
      break;
    default:
      break;
  }
  ::SetWindowPos(hwnd_, HWND_TOPMOST, x, y, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE);
  // Reaching the 3-pixel floor ends the slide: wnddockend is sent and the timer is stopped. The
  // window stays docked until Undock.
  if (shared.dockStep == 3) {
    if (root_ != nullptr) SendNotification(root_, L"wnddockend", dockSide_);
    ::KillTimer(hwnd_, static_cast<UINT_PTR>(shared.dockTimerId));
    shared.dockTimerId = -1;
  }
}

void CPaintManagerUI::UpdateDockPosition() {
  if (!docked_) return;
  // The window is repositioned on the monitor that holds the point where it docked. If that point
  // is no longer on any monitor, the window is left where it is.
  HMONITOR monitor = ::MonitorFromPoint(dockPoint_, MONITOR_DEFAULTTONULL);
  if (monitor == nullptr) return;
  // If the taskbar has since moved onto the docked side, the window is undocked instead of being
  // placed under it.
  if (GetTaskbarEdge(monitor) == dockSide_ - 1) {
    Undock();
    return;
  }
  dockMonitor_ = monitor;
  const RECT work = WorkArea(monitor);
  RECT rc{};
  ::GetWindowRect(hwnd_, &rc);
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  const int step = Shared().dockStep;
  // The free axis is clamped into the work area. The docked axis is then set from dockStep exactly
  // as FinishDock does, so a change in work area keeps the same strip visible.
  int x = std::min<int>(std::max<int>(rc.left, work.left), work.right - width);
  int y = std::min<int>(std::max<int>(rc.top, work.top), work.bottom - height);
  switch (dockSide_) {
    case 1:
      x = work.left + step - width;
      break;
    case 2:
      y = work.top + step - height;
      break;
    case 3:
      x = work.right - step;
      break;
    case 4:
      y = work.bottom - step;
      break;
    default:
      break;
  }
  ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
}

void CPaintManagerUI::Undock() {
  if (!docked_) return;
  internal::SharedState& shared = Shared();
  // A slide still in progress is stopped first, so FinishDock cannot move the window again after
  // it is restored.
  if (shared.dockTimerId != -1) {
    ::KillTimer(hwnd_, static_cast<UINT_PTR>(shared.dockTimerId));
    shared.dockTimerId = -1;
  }
  const int side = dockSide_;
  if (root_ != nullptr) SendNotification(root_, L"wnddockrestore", side);
  ::UpdateWindow(hwnd_);
  const RECT work = WorkArea(dockMonitor_);
  const int width = dockRect_.right - dockRect_.left;
  const int height = dockRect_.bottom - dockRect_.top;
  int x = dockRect_.left;
  int y = dockRect_.top;
  // The window comes back flush against the work-area edge it was docked to. The other axis keeps
  // its position from docking time.
  switch (side) {
    case 1:
      x = work.left;
      break;
    case 2:
      y = work.top;
      break;
    case 3:
      x = work.right - width;
      break;
    case 4:
      y = work.bottom - height;
      break;
    default:
      break;
  }
  ::SetWindowPos(hwnd_, wasTopmost_ ? HWND_TOPMOST : HWND_NOTOPMOST, x, y, 0, 0, SWP_NOSIZE);
  // Clearing the dock state lets TryDockToEdge dock the window again.
  docked_ = false;
  dockSide_ = 0;
  dockMonitor_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Message loop and pre-translation

void CPaintManagerUI::RunMessageLoop() {
  MSG msg{};
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
    if (got == 0 || got == -1) break;
    // A message handled by an accelerator or pre-translation is neither translated nor dispatched.
    if (!TranslateMessage(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
}

bool CPaintManagerUI::TranslateMessage(const MSG* msg) {
  // A WS_CHILD window's messages are pre-translated for the manager that owns one of its
  // ancestors.
  const LONG style = ::GetWindowLongW(msg->hwnd, GWL_STYLE);
  HWND parent = ::GetParent(msg->hwnd);
  bool childMessage = (style & WS_CHILD) != 0;
  // A top-level window of the EditWnd class owned by a layered window is also treated as a child.
  // This covers edit popups that sit over layered windows.
  if (!childMessage && parent != nullptr &&
      (::GetWindowLongW(parent, GWL_EXSTYLE) & WS_EX_LAYERED) != 0) {
    wchar_t className[260] = {};
    ::RealGetWindowClassW(msg->hwnd, className, 259);
    childMessage = std::wcscmp(className, L"EditWnd") == 0;
  }
  // Copied because an accelerator or pre-filter may create or destroy a manager while the loop
  // runs.
  CStdPtrArray managers(Shared().managers);
  if (childMessage) {
    for (int i = 0; i < managers.GetSize(); ++i) {
      auto* manager = static_cast<CPaintManagerUI*>(managers[i]);
      // Walks up from the parent, so the manager whose window is the message window or any
      // ancestor of it takes the message. Each matching manager gets one chance, and the break
      // ends the ancestor walk.
      for (HWND wnd = parent; wnd != nullptr; wnd = ::GetParent(wnd)) {
        if (manager->hwnd_ != msg->hwnd && manager->hwnd_ != wnd) continue;
        for (int a = 0; a < manager->accelerators_.GetSize(); ++a) {
          auto* accelerator = static_cast<ITranslateAccelerator*>(manager->accelerators_[a]);
          // An accelerator returning 0 (S_OK) consumes the message, and it is not dispatched.
          if (accelerator->TranslateAccelerator(const_cast<MSG*>(msg)) == 0) return true;
        }
        LRESULT ignored = 0;
        manager->PreTranslate(msg->message, msg->wParam, msg->lParam, ignored);
        break;
      }
    }
    // For child windows, PreTranslate's answer is ignored and the message is always dispatched, so
    // the child still gets its own keys.
    return false;
  }
  for (int i = 0; i < managers.GetSize(); ++i) {
    auto* manager = static_cast<CPaintManagerUI*>(managers[i]);
    if (manager->hwnd_ != msg->hwnd) continue;
    for (int a = 0; a < manager->accelerators_.GetSize(); ++a) {
      auto* accelerator = static_cast<ITranslateAccelerator*>(manager->accelerators_[a]);
      if (accelerator->TranslateAccelerator(const_cast<MSG*>(msg)) == 0) return true;
    }
    LRESULT result = 0;
    // For a top-level window, only the manager that owns it is asked, and its PreTranslate answer
    // decides whether the message is dispatched.
    return manager->PreTranslate(msg->message, msg->wParam, msg->lParam, result);
  }
  return false;
}

bool CPaintManagerUI::PreTranslate(UINT message, WPARAM wParam, LPARAM lParam, LRESULT&) {
  // Pre-filters run before anything else, in registration order, and the first that sets handled
  // ends pre-translation. The list is copied so filters can register or remove filters while
  // running.
  CStdPtrArray filters(preMessageFilters_);
  for (int i = 0; i < filters.GetSize(); ++i) {
    bool handled = false;
    static_cast<IMessageFilterUI*>(filters[i])->FilterMessage(message, wParam, lParam, handled);
    if (handled) return true;
  }
  switch (message) {
    case WM_KEYDOWN: {
      // Only Tab is taken; other keys go on to WM_KEYDOWN handling.
      if (wParam != VK_TAB) return false;
      if (focus_ != nullptr && focus_->IsVisible() && focus_->IsEnabled()) {
        // A rich edit that wants Tab inserts it; the controls library answers for it.
        if (focus_->GetClass().find(L"WkeWebkitUI") != std::wstring_view::npos) return false;
        // The rich-edit test is delegated through a hook because the rich edit lives in the
        // controls library. With no hook installed, Tab is treated as focus navigation.
        const auto wantsTab = GetControlLibraryHooks().richEditWantsTab;
        if (focus_->GetClass() == L"RichEdit" && wantsTab != nullptr && wantsTab(focus_))
          return false;
      }
      // With no explicit Tab order, the tree order of tab stops is used. A Shift key that is not
      // down (a non-negative GetKeyState) means forward.
      if (tabOrder_.IsEmpty()) {
        MoveFocusToNextTabStop(::GetKeyState(VK_SHIFT) >= 0);
        return true;
      }
      // When the focused control is not in the list, the search starts from the position
      // remembered from the last Tab.
      int start = tabOrder_.Find(focus_);
      if (start < 0) start = tabIndex_;
      tabIndex_ = start + 1;
      auto* rootContainer = root_ != nullptr
                                ? static_cast<CContainerUI*>(root_->GetInterface(L"Container"))
                                : nullptr;
      if (rootContainer == nullptr) return true;
      // Goes around the list once, starting after the current entry. Example: order [A, B, C] with
      // focus B gives start 1 and checks C first; if C is hidden, A is next. Entries no longer in
      // the tree are removed without advancing i, so the wrap uses the new count.
      for (int i = tabIndex_; i < tabOrder_.GetSize() + tabIndex_;) {
        const int count = tabOrder_.GetSize();
        if (count == 0) break;
        const int at = i % count;
        auto* control = static_cast<CControlUI*>(tabOrder_[at]);
        if (control == nullptr || !rootContainer->HasDescendant(control)) {
          tabOrder_.RemoveAt(at);
          continue;
        }
        if (!control->IsVisible()) {
          ++i;
          continue;
        }
        SetFocusControl(control);
        // tabIndex_ remembers where focus landed, for the next Tab when focus is not in the list.
        tabIndex_ = at;
        break;
      }
      return true;
    }
    case WM_SYSCHAR: {
      if (root_ == nullptr) return false;
      // WM_SYSCHAR carries the character pressed with Alt, which is upper-cased to match
      // ShortcutProc.
      ShortcutSearch info{static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wParam))), false};
      CControlUI* control =
          root_->FindControl(&ShortcutProc, &info, kFindMeFirst | kFindTopFirst | kFindEnabled);
      if (control == nullptr) return false;
      // The shortcut both focuses and activates the control, and the key is consumed.
      control->SetFocus();
      control->Activate();
      return true;
    }
    case WM_SYSKEYDOWN: {
      if (focus_ != nullptr) {
        UiEvent event;
        event.type = UiEventType::SysKey;
        event.key = LOWORD(wParam);
        event.point = lastMousePos_;
        event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
        event.timestamp = ::GetTickCount();
        focus_->DispatchEvent(event);
      }
      // The focused control sees Alt key presses, but the message is still dispatched so that
      // system menus and Alt+F4 keep working.
      return false;
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Window messages

bool CPaintManagerUI::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Copied so that a filter may add or remove filters while running. The first filter that sets
  // handled supplies the result.
  CStdPtrArray filters(messageFilters_);
  for (int i = 0; i < filters.GetSize(); ++i) {
    bool handled = false;
    const LRESULT answer =
        static_cast<IMessageFilterUI*>(filters[i])->FilterMessage(message, wParam, lParam, handled);
    if (!handled) continue;
    result = answer;
    // Mouse messages consumed by a filter still update lastMousePos_, so notifications and later
    // events carry the right point. Context-menu and wheel positions arrive in screen coordinates
    // and are converted.
    switch (message) {
      case WM_MOUSEMOVE:
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_LBUTTONDBLCLK:
        lastMousePos_ = PointFromLParam(lParam);
        break;
      case WM_CONTEXTMENU:
      case WM_MOUSEWHEEL: {
        POINT pt = PointFromLParam(lParam);
        ::ScreenToClient(hwnd_, &pt);
        lastMousePos_ = pt;
        break;
      }
      default:
        break;
    }
    return true;
  }
  return false;
}

// A layered window is all client area and draws no frame of its own: the popups that are not
// skinned windows (drop-downs, menus) would otherwise get a system frame computed and painted
// under their layered surface, and a caption redrawn on every activation change.
bool CPaintManagerUI::HandleLayeredFrameMessage(UINT message, WPARAM wParam, LRESULT& result) {
  switch (message) {
    case WM_NCCALCSIZE:
    case WM_NCPAINT:
      result = 0;
      return true;
    case WM_NCACTIVATE:
      // A minimised window keeps the system's handling (its caption on the task bar).
      if (::IsIconic(hwnd_)) return false;
      // Answering 1 for a deactivation (wParam 0) lets it proceed without the default caption
      // repaint. Activation answers 0.
      result = wParam == 0 ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool CPaintManagerUI::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Before the window is attached, every message goes to default handling.
  if (hwnd_ == nullptr) return false;
  if (FilterMessage(message, wParam, lParam, result)) return true;
  if (layered_ && HandleLayeredFrameMessage(message, wParam, result)) return true;

  switch (message) {
    case WM_COMMAND:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HWND child = reinterpret_cast<HWND>(lParam);
      if (child == nullptr) return false;
      // The command or colour message is reflected back to the child window as 0x2000 plus the
      // message, so that the child control handles its own notification. A zero answer means the
      // child did not handle it and default processing runs.
      const LRESULT answer = ::SendMessageW(child, 0x2000 + message, wParam, lParam);
      if (answer == 0) return false;
      result = answer;
      return true;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header == nullptr) return false;
      // Notifications are always reflected to the sending control, and its answer is returned as
      // handled, even when it is 0.
      result = ::SendMessageW(header->hwndFrom, 0x2000 + message, wParam, lParam);
      return true;
    }
    case WM_CLOSE: {
      UiEvent event;
      event.point = lastMousePos_;
      event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
      // Hover and press states are ended before the window closes, so controls do not stay in hot
      // or pushed appearance.
      if (hover_ != nullptr) {
        event.type = UiEventType::MouseLeave;
        Dispatch(hover_, event);
      }
      if (click_ != nullptr) {
        event.type = UiEventType::ButtonUp;
        Dispatch(click_, event);
      }
      SetFocusControl(nullptr);
      // Passing keyboard focus to the owner keeps activation from jumping to an unrelated window
      // when this one closes.
      if (::GetActiveWindow() == hwnd_) {
        HWND owner = ::GetWindow(hwnd_, GW_OWNER);
        if (owner != nullptr) ::SetFocus(owner);
      }
      if (tooltipWnd_ != nullptr) {
        ::DestroyWindow(tooltipWnd_);
        tooltipWnd_ = nullptr;
      }
      // Returns false so default processing still closes the window.
      return false;
    }
    case WM_ERASEBKGND:
      // Claims the background is erased: every paint covers its area from the offscreen buffer, so
      // a system erase would only cause flicker.
      result = 1;
      return true;
    case WM_PAINT:
      return HandlePaint();
    case WM_PRINTCLIENT: {
      if (root_ == nullptr) return false;
      RECT client{};
      ::GetClientRect(hwnd_, &client);
      HDC dc = reinterpret_cast<HDC>(wParam);
      {
        // The DC state is saved around each paint, so the root's clip and object changes do not
        // leak into the child prints.
        SaveDCGuard save(dc);
        root_->Paint(dc, client, nullptr);
      }
      if ((lParam & PRF_CHILDREN) != 0) {
        for (HWND child = ::GetWindow(hwnd_, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
          // Each child is printed with the window origin moved to its position, so its client
          // coordinates land in the right place on the shared DC.
          const RECT rc = GetChildWindowRect(child);
          SaveDCGuard save(dc);
          ::SetWindowOrgEx(dc, -rc.left, -rc.top, nullptr);
          ::SendMessageW(child, WM_PRINT, wParam, lParam | PRF_NONCLIENT);
        }
      }
      return false;
    }
    case WM_SIZE: {
      if (focus_ != nullptr) {
        UiEvent event;
        event.type = UiEventType::WindowSize;
        Dispatch(focus_, event);
      }
      // Returns true with the root marked for layout; the next WM_PAINT lays out at the new client
      // size.
      if (root_ != nullptr) root_->NeedUpdate();
      return true;
    }
    case WM_SETFOCUS:
      if (focus_ != nullptr) {
        UiEvent event;
        event.type = UiEventType::FocusGained;
        event.wParam = wParam;
        event.lParam = lParam;
        Dispatch(focus_, event);
      }
      // Returns false so the default handler still runs for window focus changes.
      return false;
    case WM_KILLFOCUS:
      // killFocusSendButtonUp_ makes losing window focus finish a press with ButtonUp, so a
      // control does not stay pushed.
      if (click_ != nullptr && killFocusSendButtonUp_) {
        UiEvent event;
        event.type = UiEventType::ButtonUp;
        event.wParam = wParam;
        event.lParam = lParam;
        Dispatch(click_, event);
      }
      SetFocusControl(nullptr);
      return false;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      const SIZE minInfo = GetMinInfo();
      // A limit of 0 or less leaves the system's own value for that dimension.
      if (minInfo.cx > 0) info->ptMinTrackSize.x = minInfo.cx;
      if (minInfo.cy > 0) info->ptMinTrackSize.y = minInfo.cy;
      if (maxInfo_.cx > 0) info->ptMaxTrackSize.x = info->ptMaxSize.x = maxInfo_.cx;
      if (maxInfo_.cy > 0) info->ptMaxTrackSize.y = info->ptMaxSize.y = maxInfo_.cy;
      return false;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR: {
      if (root_ == nullptr) return false;
      UiEvent event;
      event.key = LOWORD(wParam);
      event.wParam = wParam;
      event.lParam = lParam;
      event.point = lastMousePos_;
      event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
      if (message == WM_KEYDOWN && focus_ != nullptr) {
        event.type = UiEventType::KeyDown;
        CControlUI* target = focus_;
        Dispatch(target, event);
        // Remembers which control got KeyDown, so KeyUp reaches that control even if focus has
        // moved in between.
        keyPress_ = focus_;
      } else if (message == WM_KEYUP && keyPress_ != nullptr) {
        event.type = UiEventType::KeyUp;
        CControlUI* target = keyPress_;
        keyPress_ = nullptr;
        Dispatch(target, event);
      } else if (message == WM_CHAR && focus_ != nullptr) {
        event.type = UiEventType::Char;
        Dispatch(focus_, event);
      }
      return false;
    }
    case WM_SETCURSOR: {
      if (root_ == nullptr || LOWORD(lParam) != HTCLIENT) return false;
      // While captured, the cursor is left to the control that holds the capture, and the message
      // counts as handled.
      if (captured_) return true;
      POINT pt{};
      ::GetCursorPos(&pt);
      ::ScreenToClient(hwnd_, &pt);
      CControlUI* control = FindControlAtPoint(pt);
      // Only controls that declare the set-cursor flag are asked; the others get the default
      // arrow.
      if (control == nullptr || (control->GetControlFlags() & kControlFlagSetCursor) == 0)
        return false;
      UiEvent event;
      event.type = UiEventType::CursorRequest;
      event.wParam = wParam;
      event.lParam = lParam;
      event.point = pt;
      event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
      Dispatch(control, event);
      return true;
    }
    case WM_MOUSEMOVE:
      // Mouse movement over the client or the frame brings a docked window back out.
      Undock();
      OnMouseMove(wParam, lParam);
      return false;
    case WM_NCMOUSEMOVE:
      Undock();
      return false;
    case WM_NCMOUSELEAVE:
      // Leaving the frame and ending a move or resize are the points where docking is tried. After
      // a move, a window that is already docked is re-placed on its monitor.
      TryDockToEdge(false);
      return false;
    case WM_EXITSIZEMOVE:
      TryDockToEdge(false);
      UpdateDockPosition();
      return false;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      return OnButtonDown(message, wParam, lParam);
    case WM_LBUTTONUP: {
      lastMousePos_ = PointFromLParam(lParam);
      if (click_ == nullptr) return false;
      ReleaseCapture();
      CControlUI* control = click_;
      click_ = nullptr;
      UiEvent event;
      event.type = UiEventType::ButtonUp;
      event.wParam = wParam;
      event.lParam = lParam;
      // The key state comes from the message's wParam, which gives the mouse-button and modifier
      // state at the time of the event.
      event.keyState = LOWORD(wParam);
      // A control that was drag-moving gets ButtonUp and then DragMoveEnd. Its ButtonUp leaves the
      // point unset.
      if (control->IsDragMove() && control->IsDragMoving()) {
        Dispatch(control, event);
        UiEvent end;
        end.type = UiEventType::DragMoveEnd;
        Dispatch(control, end);
      } else {
        event.point = lastMousePos_;
        Dispatch(control, event);
      }
      return false;
    }
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      lastMousePos_ = PointFromLParam(lParam);
      // A right or middle release without a recorded press goes to the control under the cursor.
      if (click_ == nullptr) click_ = FindControlAtPointOfThisManager(lastMousePos_);
      if (click_ == nullptr) return false;
      ReleaseCapture();
      CControlUI* control = click_;
      UiEvent event;
      event.type = message == WM_RBUTTONUP ? UiEventType::RButtonUp : UiEventType::MButtonUp;
      event.point = lastMousePos_;
      event.wParam = wParam;
      event.lParam = lParam;
      event.keyState = LOWORD(wParam);
      Dispatch(control, event);
      // After a right release, click_ is kept for a control that uses a context menu, because
      // WM_CONTEXTMENU follows and needs it.
      if (message == WM_MBUTTONUP || click_ == nullptr || !click_->IsContextMenuUsed())
        click_ = nullptr;
      return false;
    }
    case WM_CONTEXTMENU: {
      if (root_ == nullptr) return false;
      POINT pt = PointFromLParam(lParam);
      ::ScreenToClient(hwnd_, &pt);
      lastMousePos_ = pt;
      if (click_ == nullptr) return false;
      ReleaseCapture();
      CControlUI* control = click_;
      // The context menu goes only to the control that received the right release. Without one,
      // the message falls to the default handler.
      click_ = nullptr;
      UiEvent event;
      event.type = UiEventType::ContextMenu;
      event.point = pt;
      event.wParam = wParam;
      event.keyState = LOWORD(wParam);
      event.lParam = reinterpret_cast<LPARAM>(control);
      Dispatch(control, event);
      return false;
    }
    case WM_MOUSEWHEEL: {
      if (root_ == nullptr) return false;
      POINT pt = PointFromLParam(lParam);
      ::ScreenToClient(hwnd_, &pt);
      lastMousePos_ = pt;
      CControlUI* control = FindControlAtPointOfThisManager(pt);
      if (control == nullptr) return false;
      UiEvent event;
      event.type = UiEventType::ScrollWheel;
      // wParam and key are 1 for a downward turn (negative delta) and 0 for upward. Only the
      // direction is passed, not the size of the turn.
      event.wParam = GET_WHEEL_DELTA_WPARAM(wParam) < 0 ? 1 : 0;
      event.key = static_cast<uint16_t>(event.wParam);
      event.lParam = lParam;
      event.point = pt;
      event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
      Dispatch(control, event);
      ::SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(lastMousePos_.x, lastMousePos_.y));
      return false;
    }
    case WM_MOUSEHOVER: {
      // Hover tracking fires once per TrackMouseEvent. Clearing the flag makes the next mouse move
      // re-arm it.
      mouseTracking_ = false;
      const POINT pt = PointFromLParam(lParam);
      CControlUI* control = FindControlAtPointOfThisManager(pt);
      if (control == nullptr) return false;
      UiEvent event;
      event.type = UiEventType::MouseHover;
      event.point = pt;
      event.wParam = wParam;
      event.lParam = lParam;
      event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
      Dispatch(control, event);
      // The same control hovering again keeps its current tooltip instead of re-showing it.
      if (control == tooltipControl_) return false;
      tooltipControl_ = control;
      ShowTooltip(control);
      return true;
    }
    case WM_MOUSELEAVE: {
      if (tooltipWnd_ != nullptr)
        ::SendMessageW(tooltipWnd_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&toolInfo_));
      if (mouseTracking_) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        RECT window{};
        ::GetWindowRect(hwnd_, &window);
        // When the cursor is still over this active window's client area (for example over a
        // tooltip), the mouse move is replayed at the cursor. Otherwise a move to (-1,-1), outside
        // the client area, ends hover on every control.
        if (!::IsIconic(hwnd_) && ::GetActiveWindow() == hwnd_ && ::PtInRect(&window, cursor) &&
            ::SendMessageW(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(cursor.x, cursor.y)) == HTCLIENT) {
          ::ScreenToClient(hwnd_, &cursor);
          ::SendMessageW(hwnd_, WM_MOUSEMOVE, 0, MAKELPARAM(cursor.x, cursor.y));
        } else {
          ::SendMessageW(hwnd_, WM_MOUSEMOVE, 0, static_cast<LPARAM>(-1));
        }
      }
      mouseTracking_ = false;
      tooltipControl_ = nullptr;
      TryDockToEdge(false);
      return false;
    }
    case WM_TIMER: {
      // The dock slide timer shares the WM_TIMER stream with control timers and is checked by its
      // id first.
      if (Shared().dockTimerId != -1 && static_cast<int>(wParam) == Shared().dockTimerId)
        FinishDock();
      for (int i = 0; i < timers_.GetSize(); ++i) {
        auto* timer = static_cast<TimerInfo*>(timers_[i]);
        // Control timers are matched on the low word of the window timer id. Only the first live
        // match is dispatched, carrying the control's local id in wParam.
        if (timer->hwnd != hwnd_ || timer->windowId != LOWORD(wParam) || timer->killed) continue;
        UiEvent event;
        event.type = UiEventType::Timer;
        event.wParam = timer->localId;
        event.lParam = lParam;
        event.point = lastMousePos_;
        event.keyState = static_cast<uint16_t>(GetKeyStateFlags());
        Dispatch(timer->sender, event);
        break;
      }
      return false;
    }
    case kMsgDeferredWork:
      OnDeferredWork();
      return false;
    default:
      return false;
  }
}

void CPaintManagerUI::OnMouseMove(WPARAM wParam, LPARAM lParam) {
  // Mouse tracking is armed once until hover or leave clears it. The hover delay follows the
  // tooltip's initial delay when a tooltip window exists.
  if (!mouseTracking_) {
    TRACKMOUSEEVENT tme{};
    tme.cbSize = sizeof(tme);
    tme.dwFlags = TME_HOVER | TME_LEAVE;
    tme.hwndTrack = hwnd_;
    tme.dwHoverTime =
        tooltipWnd_ != nullptr
            ? static_cast<DWORD>(::SendMessageW(tooltipWnd_, TTM_GETDELAYTIME, TTDT_INITIAL, 0))
            : static_cast<DWORD>(tooltipHoverTime_);
    ::TrackMouseEvent(&tme);
    mouseTracking_ = true;
  }
  const POINT pt = PointFromLParam(lParam);
  const POINT previous = lastMousePos_;
  lastMousePos_ = pt;
  UiEvent event;
  event.point = pt;
  event.wParam = wParam;
  event.lParam = lParam;
  event.timestamp = ::GetTickCount();
  event.keyState = static_cast<uint16_t>(GetKeyStateFlags());

  // Hover changes are ignored while captured, so the pressed control keeps its hot state while the
  // mouse is dragged outside it.
  if (!captured_) {
    CControlUI* control = FindControlAtPoint(pt);
    // A move over a control of another manager changes nothing here and sends no event.
    if (control != nullptr && control->GetManager() != this) return;
    // The old hover control gets MouseLeave before the new one gets MouseEnter. Its tooltip is
    // hidden and tooltipControl_ reset, so the next hover shows a new one.
    if (control != hover_ && hover_ != nullptr) {
      UiEvent leave = event;
      leave.type = UiEventType::MouseLeave;
      CControlUI* old = hover_;
      hover_ = nullptr;
      Dispatch(old, leave);
      tooltipControl_ = nullptr;
      if (tooltipWnd_ != nullptr)
        ::SendMessageW(tooltipWnd_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&toolInfo_));
    }
    if (control != hover_ && control != nullptr) {
      UiEvent enter = event;
      enter.type = UiEventType::MouseEnter;
      hover_ = control;
      Dispatch(control, enter);
    }
  }
  if (click_ != nullptr) {
    // While a button is held, moves go to the pressed control. A drag control moving more than 4
    // pixels on either axis from the press starts a drag; for example, a press at (10,10) and a
    // move to (15,10) give DragBegin.
    CControlUI* drag = FindDragControl(click_);
    const bool leftDown = (wParam & MK_LBUTTON) != 0;
    if (drag != nullptr && leftDown &&
        (std::abs(pt.x - pressPos_.x) > 4 || std::abs(pt.y - pressPos_.y) > 4)) {
      event.type = UiEventType::DragBegin;
      Dispatch(drag, event);
    } else if (click_->IsDragMove() && leftDown) {
      // Drag-move steps are sent only when the point has actually changed.
      if (pt.x == previous.x && pt.y == previous.y) return;
      event.type = click_->IsDragMoving() ? UiEventType::DragMoving : UiEventType::DragMoveBegin;
      Dispatch(click_, event);
    } else {
      event.type = UiEventType::MouseMove;
      Dispatch(click_, event);
    }
    return;
  }
  CControlUI* control = FindControlAtPointOfThisManager(pt);
  if (control != nullptr) {
    event.type = UiEventType::MouseMove;
    Dispatch(control, event);
  }
}

bool CPaintManagerUI::OnButtonDown(UINT message, WPARAM wParam, LPARAM lParam) {
  // noActivate_ leaves window focus alone, so clicking the window does not take keyboard focus.
  if (!noActivate_) ::SetFocus(hwnd_);
  if (root_ == nullptr) return false;
  const POINT pt = PointFromLParam(lParam);
  lastMousePos_ = pt;
  // A middle press does not move pressPos_, so the drag threshold in OnMouseMove keeps measuring
  // from the last left or right press.
  if (message != WM_MBUTTONDOWN) pressPos_ = pt;
  CControlUI* control = FindControlAtPointOfThisManager(pt);
  if (control == nullptr) return false;
  // Capture keeps the release coming to this window even when it happens outside it.
  SetCapture();
  // A double click does not focus again; the first click of the pair already did.
  if (message != WM_LBUTTONDBLCLK) control->SetFocus();
  UiEvent event;
  event.type = message == WM_LBUTTONDOWN   ? UiEventType::ButtonDown
               : message == WM_RBUTTONDOWN ? UiEventType::RButtonDown
               : message == WM_MBUTTONDOWN ? UiEventType::MButtonDown
                                           : UiEventType::DblClick;
  event.point = pt;
  event.wParam = wParam;
  event.lParam = lParam;
  event.keyState = LOWORD(wParam);
  // click_ is set before dispatch, so a handler that ends the press sees it and may clear it.
  click_ = control;
  Dispatch(control, event);
  return false;
}

void CPaintManagerUI::ShowTooltip(CControlUI* control) {
  const CUIString text = control->GetToolTip();
  // A control without tooltip text shows none, and any tooltip already shown stays as it is.
  if (text.IsEmpty()) return;
  std::memset(&toolInfo_, 0, sizeof(toolInfo_));
  toolInfo_.cbSize = sizeof(TOOLINFOW);
  // The tool is identified by the window handle. One tool is reused for every control and is
  // re-pointed at each control's position.
  toolInfo_.uFlags = TTF_IDISHWND;
  toolInfo_.hwnd = hwnd_;
  toolInfo_.uId = reinterpret_cast<UINT_PTR>(hwnd_);
  toolInfo_.hinst = GetInstance();
  toolInfo_.lpszText = const_cast<wchar_t*>(text.GetData());
  toolInfo_.rect = control->GetPos();
  if (tooltipWnd_ == nullptr) {
    // The tooltip window is created lazily on first use. Its width and colours are set only then,
    // from the first control that shows a tooltip.
    if (!EnsureCommonControls(ICC_BAR_CLASSES)) return;
    tooltipWnd_ = ::CreateWindowExW(
        0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, GetInstance(), nullptr);
    if (tooltipWnd_ == nullptr) return;
    ::SendMessageW(tooltipWnd_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&toolInfo_));
    ::SendMessageW(tooltipWnd_, TTM_SETMAXTIPWIDTH, 0, control->GetToolTipWidth());
    ::SendMessageW(tooltipWnd_, TTM_SETTIPBKCOLOR, tooltipBkColor_ & 0xFFFFFF, 0);
    ::SendMessageW(tooltipWnd_, TTM_SETTIPTEXTCOLOR, tooltipTextColor_ & 0xFFFFFF, 0);
  }
  ::SendMessageW(tooltipWnd_, TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&toolInfo_));
  ::SendMessageW(tooltipWnd_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&toolInfo_));
}

// ---------------------------------------------------------------------------------------------
// Painting

void CPaintManagerUI::PrintNativeWindows(const RECT& paint) {
  // UpdateLayeredWindow pushes only our bitmap: native child windows (edit boxes) must be printed
  // into it, opaque, or they would not show.
  for (int i = nativeWindows_.GetSize() - 1; i >= 0; --i) {
    // Entries whose window has been destroyed are dropped from both parallel arrays at the same
    // index. The loop runs backward so that removal does not skip the next entry.
    HWND child = static_cast<HWND>(nativeWindows_[i]);
    if (!::IsWindow(child)) {
      nativeWindows_.RemoveAt(i);
      nativeControls_.RemoveAt(i);
      continue;
    }
    if (!::IsWindowVisible(child)) continue;
    const RECT rc = GetChildWindowRect(child);
    RECT overlap{};
    if (!::IntersectRect(&overlap, &rc, &paint)) continue;
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    UniqueMemoryDC childDc(::CreateCompatibleDC(offscreenDc_.get()));
    HBITMAP raw = ::CreateDIBSection(offscreenDc_.get(), &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // A child whose buffer cannot be created is skipped for this frame, and the others are still
    // printed.
    if (!childDc || raw == nullptr || bits == nullptr) {
      if (raw) ::DeleteObject(raw);
      continue;
    }
    UniqueBitmap bitmap(raw);
    SelectObjectGuard select(childDc.get(), bitmap.get());
    auto* pixels = static_cast<DWORD*>(bits);
    // The buffer starts all zero, so any pixel the print does not touch stays fully transparent.
    std::fill_n(pixels, static_cast<size_t>(width) * height, 0u);
    ::SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(childDc.get()),
                   PRF_CHECKVISIBLE | PRF_CLIENT | PRF_CHILDREN | PRF_OWNED);
    ::GdiFlush();
    // GDI leaves alpha at 0, so every non-zero pixel of the print is made fully opaque. A pixel
    // still all zero keeps alpha 0.
    for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
      if (pixels[p] != 0) pixels[p] |= 0xFF000000u;
    }
    ::BitBlt(offscreenDc_.get(), rc.left, rc.top, width, height, childDc.get(), 0, 0, SRCCOPY);
  }
}

// Post-paint controls draw after the whole tree, on top of it. The list is copied so that one of
// them may unregister itself while drawing.
void CPaintManagerUI::PaintTree(HDC dc, const RECT& paint) {
  root_->Paint(dc, paint, nullptr);
  CStdPtrArray post(postPaint_);
  for (int i = 0; i < post.GetSize(); ++i) static_cast<CControlUI*>(post[i])->PostPaint(dc, paint);
}

namespace internal {

void MakePaintedPixelsOpaque(DWORD* pixels, int width, int height, const RECT& paint) {
  // The paint rectangle is clamped to the buffer. Rows are stored bottom-up, so with height 100
  // the top row (y = 0) is buffer row 99.
  const int left = std::max<int>(paint.left, 0);
  const int right = std::min<int>(paint.right, width);
  for (int y = std::max<int>(paint.top, 0); y < std::min<int>(paint.bottom, height); ++y) {
    DWORD* row = pixels + static_cast<size_t>(height - 1 - y) * width;
    for (int x = left; x < right; ++x) {
      // Already-opaque or already-alpha pixels are left as they are, and an all-zero pixel stays
      // transparent.
      if ((row[x] & 0xFF000000u) == 0 && row[x] != 0) row[x] |= 0xFF000000u;
    }
  }
}

void WeightByBackgroundAlpha(DWORD* pixels, const DWORD* background, int width, int height,
                             const RECT& paint) {
  const int left = std::max<int>(paint.left, 0);
  const int right = std::min<int>(paint.right, width);
  for (int y = std::max<int>(paint.top, 0); y < std::min<int>(paint.bottom, height); ++y) {
    // The background buffer has the same size and bottom-up layout, so one offset addresses the
    // same pixel in both.
    const size_t offset = static_cast<size_t>(height - 1 - y) * width;
    DWORD* row = pixels + offset;
    const DWORD* back = background + offset;
    for (int x = left; x < right; ++x) {
      const DWORD a = back[x] >> 24;
      const DWORD c = row[x];
      // Each channel is scaled by a / 255 with integer division. Example: a = 128 and red 200 give
      // 200 × 128 / 255 = 100. A background alpha of 0 makes the pixel fully transparent.
      row[x] = (a << 24) | ((((c >> 16) & 0xFF) * a / 255) << 16) |
               ((((c >> 8) & 0xFF) * a / 255) << 8) | ((c & 0xFF) * a / 255);
    }
  }
}

}  // namespace internal

bool CPaintManagerUI::PrepareLayeredBackground(const RECT& client) {
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return false;
  // The background buffer is built once per client size; HandlePaint frees it when the root needs
  // layout. It is redrawn only when it is new or the layered image has changed.
  const bool created = !backgroundDc_;
  if (created) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;  // bottom-up, as the offscreen DIB
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    UniqueMemoryDC dc(::CreateCompatibleDC(paintDc_));
    void* bits = nullptr;
    HBITMAP bitmap = dc ? ::CreateDIBSection(paintDc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap == nullptr || bits == nullptr) {
      if (bitmap != nullptr) ::DeleteObject(bitmap);
      return false;
    }
    backgroundDc_ = std::move(dc);
    backgroundBitmap_.reset(bitmap);
    backgroundBits_ = bits;
  }
  if (created || layeredChanged_) {
    // Cleared before drawing, so parts of the layered image that draw nothing become transparent
    // in the weighting step.
    std::fill_n(static_cast<DWORD*>(backgroundBits_), static_cast<size_t>(width) * height, 0u);
    SelectObjectGuard select(backgroundDc_.get(), backgroundBitmap_.get());
    // The layered image string is drawn across the whole client area. Its alpha channel later
    // gives the window its shape and translucency.
    gdidraw::DrawImageString(backgroundDc_.get(), this, client, client, layeredImage_.View(), {});
    ::GdiFlush();
  }
  // Returns false only for an empty client area or failed allocation. HandlePaint then falls back
  // to making painted pixels opaque.
  return true;
}

bool CPaintManagerUI::HandlePaint() {
  // With no root there is nothing to lay out; the update area is filled with opaque black and
  // validated.
  if (root_ == nullptr) {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(hwnd_, &ps);
    gdidraw::FillColor(dc, ps.rcPaint, 0xFF000000);
    ::EndPaint(hwnd_, &ps);
    return true;
  }
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  PAINTSTRUCT ps{};
  HDC dc = nullptr;
  RECT paint{};
  if (layered_) {
    // A layered window is pushed whole by UpdateLayeredWindow; BeginPaint comes after layout.
    if (!::GetUpdateRect(hwnd_, &paint, FALSE)) return true;
  } else {
    dc = ::BeginPaint(hwnd_, &ps);
    paint = ps.rcPaint;
    // An empty area is validated and skipped without touching the buffers.
    if (::IsRectEmpty(&paint)) {
      ::EndPaint(hwnd_, &ps);
      return true;
    }
  }
  auto endPaint = [&] {
    if (dc != nullptr) ::EndPaint(hwnd_, &ps);
  };
  // A focus move requested while layout was pending is retried here. If the layout is still
  // pending, the call only re-invalidates and keeps focusNeeded_ set.
  if (focusNeeded_) MoveFocusToNextTabStop();
  bool sizeChanged = false;
  // painting_ stays true while the tree is laid out and painted, and every return below clears it.
  painting_ = true;

  if (updateNeeded_) {
    updateNeeded_ = false;
    // Layout is skipped when the window is minimised or has no client area; updateNeeded_ is still
    // cleared.
    if (!::IsRectEmpty(&client) && !::IsIconic(hwnd_)) {
      // A root that needs layout may change size, so both buffers are dropped and rebuilt at the
      // client size below. Otherwise only the controls that asked for layout are laid out again,
      // at their current positions.
      if (root_->NeedsLayout()) {
        offscreenBitmap_.reset();
        offscreenDc_.reset();
        offscreenBits_ = nullptr;
        backgroundBitmap_.reset();
        backgroundDc_.reset();
        backgroundBits_ = nullptr;
        root_->SetPos(client, true);
        sizeChanged = true;
      } else {
        foundControls_.Empty();
        root_->FindControl(&NeedsLayoutProc, &foundControls_,
                           kFindMeFirst | kFindAll | kFindVisible);
        // Copied because SetPos may run code that walks the tree and refills foundControls_.
        CStdPtrArray found(foundControls_);
        for (int i = 0; i < found.GetSize(); ++i) {
          auto* control = static_cast<CControlUI*>(found[i]);
          control->SetPos(control->GetPos(), true);
        }
      }
      if (firstLayout_) {
        firstLayout_ = false;
        // windowinit is sent once, after the first layout, so handlers see controls at their real
        // positions.
        SendNotification(root_, L"windowinit");
        // The init handlers may have replaced the root or closed the window.
        if (root_ == nullptr || !::IsWindow(hwnd_)) {
          painting_ = false;
          endPaint();
          return true;
        }
        // If the layered image changed during init, the frame is dropped and the whole window
        // invalidated, so the next paint starts with the new image.
        if (layered_ && layeredChanged_) {
          layeredChanged_ = false;
          painting_ = false;
          ::InvalidateRect(hwnd_, nullptr, FALSE);
          endPaint();
          return true;
        }
      }
      // The shadow follows the window after each layout.
      shadow_.Update(hwnd_);
    }
  } else if (layered_ && layeredChanged_) {
    // A changed layered image with no pending layout clears the whole offscreen buffer and
    // re-positions the root, so nothing from the old image remains.
    if (offscreenBits_ != nullptr)
      std::fill_n(static_cast<DWORD*>(offscreenBits_), static_cast<size_t>(width) * height, 0u);
    root_->SetPos(client, true);
  }

  if (layered_) {
    const LONG exStyle = ::GetWindowLongW(hwnd_, GWL_EXSTYLE);
    // The layered style is added here in case it was dropped, because UpdateLayeredWindow needs
    // it.
    if ((exStyle & WS_EX_LAYERED) == 0)
      ::SetWindowLongW(hwnd_, GWL_EXSTYLE, exStyle | WS_EX_LAYERED);
    ::UnionRect(&paint, &paint, &layeredDirty_);
    // Dirty areas gathered while the window is layered are added to this frame and then reset. The
    // result is clipped to the client area.
    layeredDirty_ = RECT{};
    ::IntersectRect(&paint, &paint, &client);
  }

  // The offscreen buffer is a bottom-up 32-bit DIB, so its pixels can be read and written
  // directly.
  if (!offscreenDc_ && width > 0 && height > 0) {
    offscreenDc_.reset(::CreateCompatibleDC(paintDc_));
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;  // bottom-up rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HBITMAP bitmap = ::CreateDIBSection(paintDc_, &bi, DIB_RGB_COLORS, &offscreenBits_, nullptr, 0);
    if (bitmap != nullptr) offscreenBitmap_.reset(bitmap);
  }
  // A failed allocation drops the frame, frees what was built, and invalidates the window so the
  // next WM_PAINT tries again.
  if (!offscreenDc_ || !offscreenBitmap_ || offscreenBits_ == nullptr) {
    // Abandon the frame; the next WM_PAINT tries again.
    offscreenBitmap_.reset();
    offscreenDc_.reset();
    offscreenBits_ = nullptr;
    endPaint();
    painting_ = false;
    ::InvalidateRect(hwnd_, nullptr, FALSE);
    return true;
  }
  if (layered_) {
    // BeginPaint validates the layered window's update area now that layout is done.
    dc = ::BeginPaint(hwnd_, &ps);
  }
  {
    SelectObjectGuard select(offscreenDc_.get(), offscreenBitmap_.get());
    {
      SaveDCGuard save(offscreenDc_.get());
      RECT clipped{};
      ::IntersectRect(&clipped, &paint, &client);
      auto* pixels = static_cast<DWORD*>(offscreenBits_);
      // Only the paint area is cleared to zero. Pixels outside it keep the previous frame, which
      // UpdateLayeredWindow pushes again unchanged.
      for (int y = clipped.top; y < clipped.bottom; ++y) {
        DWORD* row = pixels + static_cast<size_t>(height - 1 - y) * width;
        std::fill(row + clipped.left, row + clipped.right, 0u);
      }
      PaintTree(offscreenDc_.get(), paint);
      if (layered_) PrintNativeWindows(paint);
    }
    if (layered_) {
      ::GdiFlush();
      // With a layered image, the image's alpha shapes the window. Otherwise every painted pixel
      // becomes opaque and undrawn pixels stay transparent.
      if (!layeredImage_.IsEmpty() && PrepareLayeredBackground(client)) {
        internal::WeightByBackgroundAlpha(static_cast<DWORD*>(offscreenBits_),
                                          static_cast<const DWORD*>(backgroundBits_), width,
                                          height, paint);
      } else {
        internal::MakePaintedPixelsOpaque(static_cast<DWORD*>(offscreenBits_), width, height,
                                          paint);
      }
      using UpdateLayeredWindowFn =
          BOOL(WINAPI*)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);
      // UpdateLayeredWindow is looked up once from User32 and kept in a static. If it is missing,
      // layered windows are not pushed.
      static const auto update = reinterpret_cast<UpdateLayeredWindowFn>(
          ::GetProcAddress(::GetModuleHandleW(L"User32.dll"), "UpdateLayeredWindow"));
      if (update != nullptr) {
        RECT window{};
        ::GetWindowRect(hwnd_, &window);
        POINT destination{window.left, window.top};
        SIZE size{width, height};
        POINT source{0, 0};
        // opacity_ scales the whole window on top of the per-pixel alpha. AC_SRC_ALPHA makes the
        // system read the premultiplied alpha left in the buffer.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity_, AC_SRC_ALPHA};
        update(hwnd_, paintDc_, &destination, &size, offscreenDc_.get(), &source, 0, &blend,
               ULW_ALPHA);
      }
    } else {
      ::BitBlt(dc, paint.left, paint.top, paint.right - paint.left, paint.bottom - paint.top,
               offscreenDc_.get(), paint.left, paint.top, SRCCOPY);
    }
  }
  // The red dirty outline is drawn on the window DC after the blit, so it never enters the
  // offscreen buffer.
  if (showDirty_ && !layered_) {
    SelectObjectGuard pen(dc, Shared().redPen.get());
    SelectObjectGuard brush(dc, ::GetStockObject(HOLLOW_BRUSH));
    ::Rectangle(dc, paint.left, paint.top, paint.right, paint.bottom);
  }
  endPaint();
  painting_ = false;
  // The layered image counts as applied once a frame has been pushed.
  layeredChanged_ = false;
  // A control that requested layout during painting makes the whole window repaint. For a layered
  // window the whole client is also marked dirty, so the next push covers it.
  if (updateNeeded_) {
    if (layered_) ::UnionRect(&layeredDirty_, &layeredDirty_, &client);
    ::InvalidateRect(hwnd_, nullptr, FALSE);
  }
  // windowsize is sent asynchronously after the paint completes, and only when the root was laid
  // out at a new size.
  if (sizeChanged && root_ != nullptr) SendNotification(root_, L"windowsize", 0, 0, true);
  return true;
}

}  // namespace SkinUI
