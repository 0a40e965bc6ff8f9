// winsock2.h must come before windows.h (which the control headers include).
#include <winsock2.h>

#include "datetime.h"

#include <commctrl.h>

#include "commoncontrols.h"
#include "paintmanager.h"

namespace SkinUI {

namespace {

// The host sends a child's WM_NOTIFY back to that child as this message plus 0x2000, so
// CDateTimeWnd receives the DTN_ codes of its own picker.
constexpr UINT kReflectedNotify = 0x2000 + WM_NOTIFY;

template <class Window>
void DestroyDetached(Window*& window) {
  // The window must not reach back into a control that is gone.
  if (window == nullptr) return;
  // The caller's pointer is cleared and the owner link cut before anything is destroyed. When the
  // window is destroyed, its OnWindowDestroyed then finds no owner whose window_ it could reset.
  Window* detached = window;
  window = nullptr;
  detached->Detach();
  // A live window deletes its own object once it is destroyed. An object whose window never came
  // to be, or is already gone, is deleted here instead. A null pointer does nothing.
  if (::IsWindow(detached->GetHWND())) ::DestroyWindow(detached->GetHWND());
  else delete detached;
}

// Hands the native window the owner's font as the paint manager resolves it. Without a manager the
// window keeps its default font.
void SetOwnerFont(HWND hwnd, CLabelUI* owner) {
  CPaintManagerUI* manager = owner->GetManager();
  if (manager == nullptr) return;
  ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(manager->GetFont(owner->GetFont())),
                 TRUE);
}

// Both fields treat events alike: the mouse goes to the parent when they take none, a click or
// the focus opens the native editor, and what the editor window already handles is swallowed.
// `editorOpen` is read once, before `openWindow` may create the editor; `ibeamOverEditor` says
// whether the I-beam is still set while the editor lies over the field.
template <class OpenWindow>
void HandleEditorFieldEvent(CLabelUI& field, UiEvent& event, bool editorOpen,
                            bool ibeamOverEditor, OpenWindow openWindow) {
  // While the field takes no mouse input, mouse and drag events bubble to the parent, or to the
  // plain label handling when there is no parent. None of the editor logic below runs for them.
  if (!field.IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (field.GetParent() != nullptr) field.GetParent()->HandleEvent(event);
    else field.CLabelUI::HandleEvent(event);
    return;
  }
  CPaintManagerUI* manager = field.GetManager();
  switch (event.type) {
    // An enabled field always ends the cursor request here, so the label never picks a cursor. The
    // I-beam is set only when no editor is open or the caller asks for it over the editor.
    case UiEventType::CursorRequest:
      if (field.IsEnabled()) {
        if (!editorOpen || ibeamOverEditor) ::SetCursor(::LoadCursorW(nullptr, IDC_IBEAM));
        return;
      }
      break;
    // A resize while the editor is open queues the field for the focus again, then falls through
    // to the label handling.
    case UiEventType::WindowSize:
      if (editorOpen && manager != nullptr) manager->SetPendingFocus(&field);
      break;
    // While the editor is open the wheel is swallowed, so nothing scrolls beneath the native
    // window.
    case UiEventType::ScrollWheel:
      if (editorOpen) return;
      break;
    // Gaining the focus opens the editor with create true: a new window object is made when none
    // exists.
    case UiEventType::FocusGained:
      if (field.IsEnabled()) {
        if (editorOpen) return;
        openWindow(true);
      }
      break;
    case UiEventType::FocusLost:
      if (field.IsEnabled()) field.Invalidate();
      break;
    // These events are dropped without any label handling; the native editor deals with the
    // pointer itself.
    case UiEventType::MouseMove:
    case UiEventType::MouseLeave:
    case UiEventType::MouseEnter:
    case UiEventType::ButtonUp:
    case UiEventType::ContextMenu:
      return;
    case UiEventType::ButtonDown:
    case UiEventType::RButtonDown:
    case UiEventType::DblClick:
      if (field.IsEnabled()) {
        if (manager != nullptr) manager->ReleaseCapture();
        // A new window object is made only when the field already had the focus and no editor is
        // open. On a first click the field is not focused yet, so the focus change opens the
        // editor through FocusGained instead.
        openWindow(field.IsFocused() && !editorOpen);
        return;
      }
      break;
    default:
      break;
  }
  // Every case that breaks out of the switch, rather than returning, ends in the label handling.
  field.CLabelUI::HandleEvent(event);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Date and time

void CDateTimeWnd::Init(CDateTimeUI* owner) {
  // The flag is set to kKeep first, so nothing the picker reports during set-up rewrites the
  // owner's text with a stale flag.
  owner_ = owner;
  owner->updateFlag_ = CDateTimeUI::kKeep;
  CPaintManagerUI* manager = owner->GetManager();
  // The picker is created once, as a hidden child of the host window, over the part of the control
  // its ancestors leave visible. A later Init on the same object reuses it.
  if (hwnd_ == nullptr && manager != nullptr) {
    EnsureCommonControls(ICC_DATE_CLASSES);
    CreateWithRect(manager->GetHwnd(), L"", WS_CHILD, 0, owner->VisibleRect());
    if (hwnd_ != nullptr) SetOwnerFont(hwnd_, owner);
  }
  if (hwnd_ == nullptr) return;
  // An empty label means no date was ever set, so the picker starts at the current local time.
  if (owner->GetText().View().empty()) ::GetLocalTime(&owner->systemTime_);
  // Kept for Escape, which restores this value.
  savedTime_ = owner->systemTime_;
  ::SendMessageW(hwnd_, DTM_SETSYSTEMTIME, GDT_VALID,
                 reinterpret_cast<LPARAM>(&owner->systemTime_));
  ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  // A send above may have ended the window: the focus must not go to no window.
  if (hwnd_ == nullptr) return;
  ::SetFocus(hwnd_);
  initialised_ = true;
}

// Reads the picker's date into the owner and reformats the label. The flag stays kTakeValue
// afterwards, until the next Init sets kKeep again.
void CDateTimeWnd::TakeValue() {
  if (owner_ == nullptr) return;
  ::SendMessageW(hwnd_, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&owner_->systemTime_));
  owner_->updateFlag_ = CDateTimeUI::kTakeValue;
  owner_->UpdateText();
}

LRESULT CDateTimeWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KEYDOWN:
      // Escape puts back the date saved in Init, refreshes the label and closes. WM_CLOSE is
      // posted rather than sent, so the window is not destroyed while it is still handling this
      // key.
      if (wParam == VK_ESCAPE) {
        if (owner_ != nullptr) {
          owner_->systemTime_ = savedTime_;
          owner_->updateFlag_ = CDateTimeUI::kTakeValue;
          owner_->UpdateText();
        }
        PostMessage(WM_CLOSE);
        return 0;
      }
      break;
    case kReflectedNotify: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Only notifications from this window's own picker are acted on; all reflected notifications
      // still reach the default handling below.
      if (header != nullptr && header->hwndFrom == hwnd_) {
        if (header->code == static_cast<UINT>(DTN_DATETIMECHANGE)) {
          // Every change the user makes is copied to the label at once.
          TakeValue();
        } else if (header->code == static_cast<UINT>(DTN_DROPDOWN)) {
          dropDownOpen_ = true;
        } else if (header->code == static_cast<UINT>(DTN_CLOSEUP)) {
          // Closing the calendar commits the date and ends the edit.
          TakeValue();
          PostMessage(WM_CLOSE);
          dropDownOpen_ = false;
        }
      }
      break;
    }
    case WM_KILLFOCUS:
      // The drop-down calendar takes the focus while it is open: the window stays.
      if (!dropDownOpen_) PostMessage(WM_CLOSE);
      break;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// The owner's pointer is cleared before the object deletes itself, so the control never holds a
// dangling window pointer.
void CDateTimeWnd::OnWindowDestroyed(HWND) {
  if (owner_ != nullptr) owner_->window_ = nullptr;
  DeleteWithWindow();
}

// The control starts at the current local time with its text already formatted. No manager exists
// yet, so UpdateText sends no notification here.
CDateTimeUI::CDateTimeUI() {
  ::GetLocalTime(&systemTime_);
  updateFlag_ = kTakeValue;
  UpdateText();
  updateFlag_ = kKeep;
}

CDateTimeUI::~CDateTimeUI() { DestroyDetached(window_); }

CControlUI* CDateTimeUI::FactoryCreate() { return new CDateTimeUI(); }

std::wstring_view CDateTimeUI::GetClass() const { return L"DateTimeUI"; }

void* CDateTimeUI::GetInterface(std::wstring_view name) {
  if (name == L"DateTime") return this;
  return CLabelUI::GetInterface(name);
}

// Sets the value from code: the flag is kTakeValue only for this one refresh, then back to kKeep.
void CDateTimeUI::SetTime(const SYSTEMTIME& time) {
  systemTime_ = time;
  updateFlag_ = kTakeValue;
  UpdateText();
  updateFlag_ = kKeep;
}

void CDateTimeUI::UpdateText() {
  // %4d pads a year under 1000 with spaces, not zeros; month and day always take two digits.
  if (updateFlag_ == kTakeValue) {
    SetText(FormatWideString(L"%4d-%02d-%02d", systemTime_.wYear, systemTime_.wMonth,
                             systemTime_.wDay)
                .View());
  } else if (updateFlag_ == kClear) {
    SetText(L"");
  }
  // The notification goes out for every flag, kKeep included, but only when the control has a
  // manager.
  if (manager_ != nullptr) Notify(L"datatimeupdate");
}

RECT CDateTimeUI::VisibleRect() const {
  RECT rc = pos_;
  if (!ClipByAncestors(rc)) rc = RECT{};
  return rc;
}

// With create false and no window object, nothing new is made; whatever InitEditorWindow does with
// the pointer decides whether the editor is shown.
void CDateTimeUI::OpenWindow(bool create) {
  if (create && window_ == nullptr) window_ = new CDateTimeWnd();
  if (!InitEditorWindow(window_, this)) return;
  window_->Show(true, true);
}

void CDateTimeUI::HandleEvent(UiEvent& event) {
  // The date field never sets the I-beam while its editor is open; the picker keeps its own
  // cursor.
  HandleEditorFieldEvent(*this, event, window_ != nullptr, false,
                         [this](bool create) { OpenWindow(create); });
}

// ---------------------------------------------------------------------------------------------
// IP address

DWORD GetLocalIpAddress() {
  WSADATA data{};
  // Winsock version 2.2 must be started before gethostname and gethostbyname can be called; a
  // failure gives 0.
  if (::WSAStartup(0x0202, &data) != 0) return 0;
  char name[255] = {};
  // One byte less than the buffer is passed, so the zero-filled last byte always ends the name.
  if (::gethostname(name, sizeof(name) - 1) != 0) return 0;
  const hostent* host = ::gethostbyname(name);
  // Only an IPv4 result with at least one address is used; anything else gives 0.
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr ||
      host->h_addr_list[0] == nullptr) {
    return 0;
  }
  in_addr address{};
  memcpy(&address, host->h_addr_list[0], sizeof(address));
  // The network-order address is turned to host order, which puts the first dotted octet in the
  // top byte, as IPM_SETADDRESS expects.
  return ::ntohl(address.s_addr);
}

void CIPAddressWnd::Init(CIPAddressUI* owner) {
  owner_ = owner;
  owner->updateFlag_ = CIPAddressUI::kKeep;
  CPaintManagerUI* manager = owner->GetManager();
  // Unlike the date picker, this window covers the control's whole rectangle, unclipped by its
  // ancestors. It is created only when the internet common-control classes can be loaded.
  if (hwnd_ == nullptr && manager != nullptr) {
    if (EnsureCommonControls(ICC_INTERNET_CLASSES)) {
      CreateWithRect(manager->GetHwnd(), L"", WS_CHILD | WS_GROUP | WS_TABSTOP, 0,
                     owner->GetPos());
    }
    if (hwnd_ != nullptr) SetOwnerFont(hwnd_, owner);
  }
  if (hwnd_ == nullptr) return;
  // A control with no text starts at this host's address.
  if (owner->GetText().View().empty()) owner->address_ = GetLocalIpAddress();
  ::SendMessageW(hwnd_, IPM_SETADDRESS, 0, static_cast<LPARAM>(owner->address_));
  ::ShowWindow(hwnd_, SW_SHOW);
  // A send above may have ended the window: the focus must not go to no window.
  if (hwnd_ == nullptr) return;
  ::SetFocus(hwnd_);
  initialised_ = true;
}

LRESULT CIPAddressWnd::OnKillFocus(UINT message, WPARAM wParam, LPARAM lParam) {
  // Moving between the four fields keeps the focus inside this window: nothing to take yet.
  for (HWND focused = ::GetFocus(); focused != nullptr; focused = ::GetParent(focused)) {
    if (focused == hwnd_) return 0;
  }
  const LRESULT result = ::DefWindowProcW(hwnd_, message, wParam, lParam);
  // The address is taken only while the flag is still kKeep. Escape (kCancelled) and Backspace or
  // Delete (kClear) have already decided the text.
  if (owner_ != nullptr && owner_->updateFlag_ == CIPAddressUI::kKeep) {
    DWORD address = 0;
    ::SendMessageW(hwnd_, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    owner_->address_ = address;
    owner_->updateFlag_ = CIPAddressUI::kTakeValue;
    owner_->UpdateText();
  }
  ::ShowWindow(hwnd_, SW_HIDE);
  return result;
}

LRESULT CIPAddressWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KILLFOCUS:
      // The window's own loss of focus is ignored; the focus leaving the control shows up as
      // EN_KILLFOCUS from one of its fields, handled below.
      return 0;
    case WM_KEYUP:
      // Releasing Backspace or Delete anywhere in the control empties the label and ends the edit;
      // the flag stays kClear so the loss of focus keeps the text empty.
      if (wParam == VK_BACK || wParam == VK_DELETE) {
        const LRESULT result = ::DefWindowProcW(hwnd_, message, wParam, lParam);
        if (owner_ != nullptr) {
          owner_->updateFlag_ = CIPAddressUI::kClear;
          owner_->UpdateText();
        }
        PostMessage(WM_CLOSE);
        return result;
      }
      // Escape leaves the label as it was and marks the edit cancelled, so the loss of focus that
      // follows takes no address.
      if (wParam == VK_ESCAPE) {
        const LRESULT result = ::DefWindowProcW(hwnd_, message, wParam, lParam);
        if (owner_ != nullptr) owner_->updateFlag_ = CIPAddressUI::kCancelled;
        PostMessage(WM_CLOSE);
        return result;
      }
      break;
    case kReflectedCommand:
      if (HIWORD(wParam) == EN_KILLFOCUS) return OnKillFocus(message, wParam, lParam);
      // All other reflected commands are swallowed.
      return 0;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

void CIPAddressWnd::OnWindowDestroyed(HWND) {
  if (owner_ != nullptr) owner_->window_ = nullptr;
  DeleteWithWindow();
}

CIPAddressUI::CIPAddressUI() {
  // The control starts at this host's address, or at 0 when the address cannot be resolved.
  address_ = GetLocalIpAddress();
  updateFlag_ = kTakeValue;
  UpdateText();
  updateFlag_ = kKeep;
}

CIPAddressUI::~CIPAddressUI() { DestroyDetached(window_); }

CControlUI* CIPAddressUI::FactoryCreate() { return new CIPAddressUI(); }

std::wstring_view CIPAddressUI::GetClass() const { return L"IPAddressUI"; }

void* CIPAddressUI::GetInterface(std::wstring_view name) {
  if (name == L"IPAddress") return this;
  return CLabelUI::GetInterface(name);
}

void CIPAddressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  CLabelUI::SetAttribute(name, value);
}

void CIPAddressUI::SetAddress(DWORD address) {
  address_ = address;
  updateFlag_ = kTakeValue;
  UpdateText();
  updateFlag_ = kKeep;
}

void CIPAddressUI::UpdateText() {
  if (updateFlag_ == kTakeValue) {
    // Each octet is one byte taken from the top down, so the top byte is printed first.
    SetText(FormatWideString(L"%d.%d.%d.%d", static_cast<int>((address_ >> 24) & 0xFF),
                             static_cast<int>((address_ >> 16) & 0xFF),
                             static_cast<int>((address_ >> 8) & 0xFF),
                             static_cast<int>(address_ & 0xFF))
                .View());
  } else if (updateFlag_ == kClear) {
    // kKeep and kCancelled leave the text as it is; this control sends no notification.
    SetText(L"");
  }
}

void CIPAddressUI::OpenWindow(bool create) {
  if (create && window_ == nullptr) window_ = new CIPAddressWnd();
  if (!InitEditorWindow(window_, this)) return;
  window_->Show(true, true);
}

void CIPAddressUI::HandleEvent(UiEvent& event) {
  // The address field keeps the I-beam even while its editor lies over it.
  HandleEditorFieldEvent(*this, event, window_ != nullptr, true,
                         [this](bool create) { OpenWindow(create); });
}

}  // namespace SkinUI
