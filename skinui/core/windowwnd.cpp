/*
 * Wraps a Win32 window in a C++ object. Create registers either a fresh class served by WindowProc
 * or a superclass of an existing class served by ControlProc, then creates the window with the
 * object as creation parameter. The procedures bind the HWND to the object at WM_NCCREATE, through
 * GWLP_USERDATA or a window property, route each message to the virtual HandleMessage, and unbind
 * at WM_NCDESTROY before calling OnWindowDestroyed. A thread-local chain of OpenerHold records
 * lets DeleteWithWindow keep an object whose Create call is still running. CNotifyPump routes
 * control notifications to member handlers through message maps chained from derived to base.
 */
#include "windowwnd.h"

#include "paintmanager.h"

namespace SkinUI {

namespace {

// Property name that holds the object pointer for superclassed windows, used by ControlProc and
// the destructor in place of GWLP_USERDATA.
constexpr wchar_t kLinkProperty[] = L"WndX";

// The innermost opener hold on this thread (windows may open others meanwhile).
thread_local const CWindowWnd::OpenerHold* g_holds = nullptr;

// Falls back to the executable's module when the paint manager has no instance set.
HINSTANCE ModuleInstance() {
  HINSTANCE instance = CPaintManagerUI::GetInstance();
  return instance != nullptr ? instance : ::GetModuleHandleW(nullptr);
}

}  // namespace

// WM_CLOSE is posted, not sent, so it runs after this object is gone. Unbinding the pointer then
// sends the window's later messages to DefWindowProcW instead of the freed object.
CWindowWnd::~CWindowWnd() {
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) {
    // The window outlives its object for a moment: it must not paint with the icons freed below.
    if (bigIcon_ || smallIcon_) {
      ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, 0);
      ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, 0);
    }
    ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (subclassed_) {
      ::SetPropW(hwnd_, kLinkProperty, nullptr);
    } else {
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    }
  }
  hwnd_ = nullptr;
}

// Returns ShowWindow's result, or 0 when there is no live window.
UINT CWindowWnd::Show(bool show, bool takeFocus) {
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return 0;
  return ::ShowWindow(hwnd_, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

// Default handling forwards to oldWndProc_, which Create sets to the superclass's original
// procedure when it superclasses one.
LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::CallWindowProcW(oldWndProc_, hwnd_, message, wParam, lParam);
}

// The superclass is looked up as a system class first, then in this module; its procedure is saved
// and replaced by ControlProc under the new class name. A class that is already registered is
// accepted, so later Creates reuse the first registration. Without a superclass, the class style
// comes from GetClassStyle.
HWND CWindowWnd::Create(HWND parent, std::wstring_view name, DWORD style, DWORD exStyle, int x,
                        int y, int cx, int cy, HMENU menu) {
  const CUIString className(GetWindowClass());
  const CUIString superName(GetSuperClass());
  HINSTANCE instance = ModuleInstance();
  if (!superName.IsEmpty()) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!::GetClassInfoExW(nullptr, superName.GetData(), &wc) &&
        !::GetClassInfoExW(instance, superName.GetData(), &wc))
      return nullptr;
    oldWndProc_ = wc.lpfnWndProc;
    wc.lpfnWndProc = &CWindowWnd::ControlProc;
    wc.hInstance = instance;
    wc.lpszClassName = className.GetData();
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
    subclassed_ = true;
  } else {
    WNDCLASSW wc{};
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &CWindowWnd::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = className.GetData();
    if (!::RegisterClassW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  }
  const CUIString title(name);
  // WM_NCCREATE sets hwnd_, and WM_NCDESTROY clears it again if the window dies inside its
  // creation; the hold keeps the object for the caller meanwhile.
  const OpenerHold hold(*this);
  // Passing this as the creation parameter is how the procedures find the object at WM_NCCREATE.
  // Null is returned if the window was already destroyed during creation.
  const HWND made = ::CreateWindowExW(exStyle, className.GetData(), title.GetData(), style, x, y,
                                      cx, cy, parent, menu, instance, this);
  return made != nullptr && ::IsWindow(made) ? made : nullptr;
}

// Pushes onto this thread's chain, and the destructor pops it; scoped holds nest, so the chain
// unwinds in reverse order.
CWindowWnd::OpenerHold::OpenerHold(CWindowWnd& window) : window_(&window), outer_(g_holds) {
  g_holds = this;
}

CWindowWnd::OpenerHold::~OpenerHold() { g_holds = outer_; }

// Deletes the object unless one of this thread's Create calls for it is still on the stack, e.g.
// when the window is destroyed during its own creation; the object then stays alive for that
// Create's caller.
void CWindowWnd::DeleteWithWindow() {
  for (const OpenerHold* hold = g_holds; hold != nullptr; hold = hold->outer_) {
    if (hold->window_ == this) return;
  }
  delete this;
}

HWND CWindowWnd::CreateWithRect(HWND parent, std::wstring_view name, DWORD style, DWORD exStyle,
                                const RECT& rc, HMENU menu) {
  return Create(parent, name, style, exStyle, rc.left, rc.top, rc.right - rc.left,
                rc.bottom - rc.top, menu);
}

// Centres the window on centre's midpoint, then clamps it into work, with the left and top edges
// winning when it cannot fit. For example, work 0..1920, centre midpoint 1900 and width 400 give
// x=1700; 1700+400 exceeds 1920, so x becomes 1520.
POINT CenteredOrigin(const RECT& window, const RECT& centre, const RECT& work) {
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  int x = (centre.left + centre.right) / 2 - width / 2;
  int y = (centre.top + centre.bottom) / 2 - height / 2;
  if (x < work.left) {
    x = work.left;
  } else if (x + width > work.right) {
    x = work.right - width;
  }
  if (y < work.top) {
    y = work.top;
  } else if (y + height > work.bottom) {
    y = work.bottom - height;
  }
  return POINT{x, y};
}

// Centres on the owner when it is not minimised and overlaps the work area by at least 10 by 10
// pixels. Otherwise it centres on the work area of the monitor nearest the owner, or the window
// itself when there is no owner.
void CWindowWnd::CenterWindow() {
  if (hwnd_ == nullptr) return;
  RECT window{};
  ::GetWindowRect(hwnd_, &window);
  HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(::MonitorFromWindow(owner != nullptr ? owner : hwnd_, MONITOR_DEFAULTTONEAREST),
                    &mi);
  const RECT work = mi.rcWork;
  RECT centre = work;
  if (owner != nullptr && !::IsIconic(owner)) {
    RECT ownerRect{};
    ::GetWindowRect(owner, &ownerRect);
    RECT overlap{};
    ::IntersectRect(&overlap, &ownerRect, &work);
    if (overlap.right - overlap.left >= 10 && overlap.bottom - overlap.top >= 10)
      centre = ownerRect;
  }
  const POINT origin = CenteredOrigin(window, centre, work);
  ::SetWindowPos(hwnd_, nullptr, origin.x, origin.y, -1, -1,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Posts rather than sends, so the close runs after the caller returns; the result travels in
// wParam.
void CWindowWnd::Close(UINT result) {
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return;
  ::PostMessageW(hwnd_, WM_CLOSE, result, 0);
}

LRESULT CWindowWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(hwnd_, message, wParam, lParam);
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(hwnd_, message, wParam, lParam);
}

// Each icon size is the system metric rounded up to a multiple of 16, e.g. 20 becomes 32 and 32
// stays 32.
void CWindowWnd::SetIcon(UINT resourceId) {
  auto load = [resourceId](int xMetric, int yMetric) {
    const int cx = (::GetSystemMetrics(xMetric) + 15) / 16 * 16;
    const int cy = (::GetSystemMetrics(yMetric) + 15) / 16 * 16;
    return UniqueIcon(static_cast<HICON>(::LoadImageW(
        ModuleInstance(), MAKEINTRESOURCEW(resourceId), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
  };
  // The window lets go of the old icons before they are freed (assigning frees them).
  UniqueIcon big = load(SM_CXICON, SM_CYICON);
  ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
  // Assigning frees the previous icon, after the window has already switched to the new one.
  bigIcon_ = std::move(big);
  UniqueIcon small = load(SM_CXSMICON, SM_CYSMICON);
  ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
  smallIcon_ = std::move(small);
}

// Messages before WM_NCCREATE find no object and go to DefWindowProcW. At WM_NCDESTROY the old
// procedure runs first, then the binding and hwnd_ are cleared before OnWindowDestroyed, and the
// object is not used after that call returns.
LRESULT CALLBACK CWindowWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY && self != nullptr) {
      const LRESULT result = ::CallWindowProcW(self->oldWndProc_, hwnd, message, wParam, lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
      self->OnWindowDestroyed(hwnd);
      return result;
    }
  }
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  // No exception may cross the window procedure.
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Same binding rules as WindowProc, except the pointer lives in a window property that
// WM_NCDESTROY removes.
LRESULT CALLBACK CWindowWnd::ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWindowWnd* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetPropW(hwnd, kLinkProperty, self);
  } else {
    self = static_cast<CWindowWnd*>(::GetPropW(hwnd, kLinkProperty));
    if (message == WM_NCDESTROY && self != nullptr) {
      const LRESULT result = ::CallWindowProcW(self->oldWndProc_, hwnd, message, wParam, lParam);
      ::RemovePropW(hwnd, kLinkProperty);
      self->hwnd_ = nullptr;
      self->OnWindowDestroyed(hwnd);
      return result;
    }
  }
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  try {
    return self->HandleMessage(message, wParam, lParam);
  } catch (...) {
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// ---------------------------------------------------------------------------------------------

const MessageMap* CNotifyPump::GetMessageMap() const {
  // The base map has no entries and no base, which ends every chain RouteToMessageMap walks.
  static const MessageMapEntry entries[] = {MessageMapEntry()};
  static const MessageMap map{nullptr, entries};
  return &map;
}

// A notification naming a virtual window goes to the first pump registered under that name. If
// that pump has no handler, or none matches, this pump's own map is used.
void CNotifyPump::HandleNotify(NotifyMsg& msg) {
  if (!msg.virtualWnd.IsEmpty()) {
    bool routed = false;
    virtualWnds_.ForEach([&](CStdStringPtrMap::Item& item) {
      if (routed || item.key.IsEmpty() || item.key != msg.virtualWnd) return;
      routed = static_cast<CNotifyPump*>(item.data)->RouteToMessageMap(msg);
    });
    if (routed) return;
  }
  RouteToMessageMap(msg);
}

// Walks the maps from most derived to base. Within one map, an entry naming the sender wins at
// once; otherwise the last any-sender entry of that type wins. With entries click/"" then
// click/"okbtn", a click from okbtn takes the second and a click from cancelbtn the first. The
// first map with a winner decides: a winner without a usable handler returns false and no base map
// is tried.
bool CNotifyPump::RouteToMessageMap(NotifyMsg& msg) {
  const CUIString senderName = msg.sender != nullptr ? msg.sender->GetName() : CUIString();
  for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
    const MessageMapEntry* winner = nullptr;
    for (const MessageMapEntry* entry = map->entries; entry->kind != MessageMapEntry::kEnd;
         ++entry) {
      if (entry->type != msg.type) continue;
      if (!entry->controlName.IsEmpty()) {
        if (msg.sender != nullptr && entry->controlName == senderName) {
          winner = entry;
          break;
        }
        continue;
      }
      winner = entry;  // a later any-sender entry replaces an earlier one
    }
    if (winner == nullptr) continue;
    if (winner->kind == MessageMapEntry::kParams && winner->paramHandler != nullptr) {
      (this->*(winner->paramHandler))(msg.wParam, msg.lParam);
      return true;
    }
    if (winner->kind == MessageMapEntry::kNotifyMsg && winner->notifyHandler != nullptr) {
      (this->*(winner->notifyHandler))(msg);
      return true;
    }
    return false;
  }
  return false;
}

}  // namespace SkinUI
