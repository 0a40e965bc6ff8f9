/*
 * Implements the skinned top-level window base. HandleMessage offers each message to a matching
 * overridable OnXxx handler, then to HandleCustomMessage, then to the paint manager, and finally
 * to CWindowWnd's default handling, stopping at the first stage that reports it handled the
 * message. OnCreate strips the caption, builds the control tree from the skin and registers this
 * object as pre-message filter and notifier; OnWindowDestroyed undoes those registrations. Hit
 * testing, min/max sizing and the rounded window region come from the paint manager's size box,
 * caption rect, size limits and round corner. Control notifications reach OnClick and the other
 * handlers through a static message map chained to CNotifyPump's.
 */
#include "windowimplbase.h"

#include <windowsx.h>

#include <cwctype>

#include "attributeparsers.h"
#include "kzbaselog.h"
#include "strconv.h"

namespace SkinUI {

namespace {

// The default seams call straight through to the system; tests replace them through
// GetWindowImplSeams.
void DefaultExitProcess(UINT code) { ::ExitProcess(code); }
int DefaultMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  return ::MessageBoxW(owner, text, caption, type);
}

// Case-insensitive match against the fixed list of passive classes, e.g. "VerticalLayoutUI"
// lowercases to "verticallayoutui" and matches, while any class not listed makes its control block
// caption dragging.
bool IsStaticClass(std::wstring_view className) {
  static const wchar_t* const kStatic[] = {L"controlui",
                                           L"textui",
                                           L"labelui",
                                           L"containerui",
                                           L"horizontallayoutui",
                                           L"verticallayoutui",
                                           L"tablayoutui",
                                           L"childlayoutui",
                                           L"dialoglayoutui",
                                           L"progresscontainerui"};
  CUIString lower(className);
  lower.MakeLower();
  for (const wchar_t* name : kStatic) {
    if (lower == name) return true;
  }
  return false;
}

}  // namespace

// A function-local static, so the seams exist on first use; whatever a test stores in the returned
// struct is what OnCreate calls when a skin fails.
WindowImplSeams& GetWindowImplSeams() {
  static WindowImplSeams seams{&DefaultMessageBox, &DefaultExitProcess};
  return seams;
}

// Entries with an empty control name match any sender. The map's base is CNotifyPump's empty map,
// so RouteToMessageMap searches this table first. The default-constructed entry ends the table.
const MessageMap* WindowImplBase::GetMessageMap() const {
  static const MessageMapEntry entries[] = {
      SKINUI_NOTIFY_ENTRY(L"click", L"", WindowImplBase, OnClick),
      SKINUI_NOTIFY_ENTRY(L"headerclick", L"", WindowImplBase, OnHeaderClick),
      SKINUI_NOTIFY_ENTRY(L"selectchanged", L"", WindowImplBase, OnSelectChanged),
      SKINUI_NOTIFY_ENTRY(L"textchanged", L"", WindowImplBase, OnTextChanged),
      SKINUI_NOTIFY_ENTRY(L"itemselect", L"", WindowImplBase, OnItemSelect),
      SKINUI_NOTIFY_ENTRY(L"timer", L"", WindowImplBase, OnTimer),
      MessageMapEntry(),
  };
  static const MessageMap map{CNotifyPump::GetMessageMap(), entries};
  return &map;
}

// Notifications without a sender are dropped; the rest go through HandleNotify, which may try a
// virtual window's pump before this window's map.
void WindowImplBase::Notify(NotifyMsg& msg) {
  if (msg.sender != nullptr) HandleNotify(msg);
}

// Runs before the paint manager sees a message. Return or Escape key-down returns 1 when
// OnDefaultKey accepts the key (by default only Escape), otherwise 0; the handled flag is not
// changed.
LRESULT WindowImplBase::FilterMessage(UINT message, WPARAM wParam, LPARAM, bool&) {
  if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE))
    return OnDefaultKey(wParam) ? 1 : 0;
  return 0;
}

// Reached from the window procedure after WM_NCDESTROY. It undoes OnCreate's filter and notifier
// registrations and has the manager forget the root control.
void WindowImplBase::OnWindowDestroyed(HWND) {
  paintManager_.RemovePreMessageFilter(this);
  paintManager_.RemoveNotifier(this);
  paintManager_.ForgetControl(paintManager_.GetRootControl());
}

// Reports the style without the caption bits, matching what OnCreate removed.
LONG WindowImplBase::GetStyle() const { return ::GetWindowLongW(hwnd_, GWL_STYLE) & ~WS_CAPTION; }

// Dispatches on the sender's name. closebtn posts WM_CLOSE with result 1; the min, max and restore
// buttons send the matching system command, and OnSysCommand then swaps the max and restore
// buttons.
void WindowImplBase::OnClick(NotifyMsg& msg) {
  const CUIString name = msg.sender != nullptr ? msg.sender->GetName() : CUIString();
  if (name == L"closebtn") {
    Close(1);
  } else if (name == L"minbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"maxbtn") {
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  } else if (name == L"restorebtn") {
    SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  }
}

// A point counts as caption only if the control under it and every ancestor up to the root are of
// a passive class and none reports itself dynamic at pt. A null control (nothing under the point)
// is not static.
bool WindowImplBase::IsStaticControl(CControlUI* control, POINT pt) const {
  if (control == nullptr) return false;
  for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (c->IsDynamic(pt) || !IsStaticClass(c->GetClass())) return false;
  }
  return true;
}

// Messages outside the switch start unhandled. A handler that clears handled passes the message on
// to HandleCustomMessage, then the paint manager, then the default procedure. OnNcCalcSize and
// OnNcPaint leave handled true and return 0 by default, so neither message reaches the default
// procedure.
LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = true;
  LRESULT result = 0;
  switch (message) {
    case WM_CREATE:
      result = OnCreate(message, wParam, lParam, handled);
      break;
    case WM_DESTROY:
      result = OnDestroy(message, wParam, lParam, handled);
      break;
    case WM_SIZE:
      result = OnSize(message, wParam, lParam, handled);
      break;
    case WM_SETFOCUS:
      result = OnSetFocus(message, wParam, lParam, handled);
      break;
    case WM_KILLFOCUS:
      result = OnKillFocus(message, wParam, lParam, handled);
      break;
    case WM_CLOSE:
      result = OnClose(message, wParam, lParam, handled);
      break;
    case WM_GETMINMAXINFO:
      result = OnGetMinMaxInfo(message, wParam, lParam, handled);
      break;
    case WM_NCCALCSIZE:
      result = OnNcCalcSize(message, wParam, lParam, handled);
      break;
    case WM_NCHITTEST:
      result = OnNcHitTest(message, wParam, lParam, handled);
      break;
    case WM_NCPAINT:
      result = OnNcPaint(message, wParam, lParam, handled);
      break;
    case WM_NCACTIVATE:
      result = OnNcActivate(message, wParam, lParam, handled);
      break;
    case WM_KEYDOWN:
      result = OnKeyDown(message, wParam, lParam, handled);
      break;
    case WM_CHAR:
      result = OnChar(message, wParam, lParam, handled);
      break;
    case WM_SYSCOMMAND:
      result = OnSysCommand(message, wParam, lParam, handled);
      break;
    case WM_MOUSEMOVE:
      result = OnMouseMove(message, wParam, lParam, handled);
      break;
    case WM_LBUTTONDOWN:
      result = OnLButtonDown(message, wParam, lParam, handled);
      break;
    case WM_LBUTTONUP:
      result = OnLButtonUp(message, wParam, lParam, handled);
      break;
    case WM_RBUTTONDOWN:
      result = OnRButtonDown(message, wParam, lParam, handled);
      break;
    case WM_RBUTTONUP:
      result = OnRButtonUp(message, wParam, lParam, handled);
      break;
    case WM_MOUSEWHEEL:
      result = OnMouseWheel(message, wParam, lParam, handled);
      break;
    case WM_MOUSEHOVER:
      result = OnMouseHover(message, wParam, lParam, handled);
      break;
    default:
      handled = false;
      break;
  }
  if (handled) return result;
  handled = false;
  result = HandleCustomMessage(message, wParam, lParam, handled);
  if (handled) return result;
  LRESULT managerResult = 0;
  if (paintManager_.HandleMessage(message, wParam, lParam, managerResult)) return managerResult;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// The caption is removed and child and sibling clipping set before the paint manager is
// initialised. OnBeforeBuild runs before the layout is built.
LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, bool& handled) {
  const LONG style = ::GetWindowLongW(hwnd_, GWL_STYLE);
  ::SetWindowLongW(hwnd_, GWL_STYLE, (style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  paintManager_.Init(hwnd_, GetManagerName());
  paintManager_.AddPreMessageFilter(this);
  OnBeforeBuild();

  CDialogBuilder builder;
  const std::wstring_view resType = GetSkinResourceType();
  CControlUI* root = nullptr;
  // With a resource type, the skin file name is read as a decimal number and reformatted as the
  // resource id, e.g. "131" gives id "131" under that type; otherwise the name itself is passed to
  // the builder.
  if (!resType.empty()) {
    const CUIString id = FormatWideString(L"%d", ParseSignedDecimal(GetSkinFile()));
    root = builder.BuildLayout(id.View(), resType, this, &paintManager_, nullptr);
  } else {
    root = builder.BuildLayout(GetSkinFile(), {}, this, &paintManager_, nullptr);
  }
  // No root control: the skin name is logged and an error box shows a fixed prefix followed by the
  // skin file name; then the process exits with code 1 through the seams. The -1 return matters
  // only when a test's exitProcess returns; -1 from WM_CREATE makes window creation fail.
  if (root == nullptr) {
    const CUIString text =
        CUIString(L"\x52A0\x8F7D\x8D44\x6E90\x6587\x4EF6\x5931\x8D25\xFF1A") + GetSkinFile();
    KZLOG_INFO("[SkinUI] no root control from skin '%s'",
               WideToUtf8(CUIString(GetSkinFile()).GetData()).c_str());
    GetWindowImplSeams().messageBox(nullptr, text.GetData(), L"SkinUI", MB_ICONERROR);
    GetWindowImplSeams().exitProcess(1);
    handled = true;
    return -1;
  }
  // Notifications are subscribed only after the root is attached. OnWindowInit runs last, with the
  // tree in place.
  paintManager_.AttachRootControl(root);
  paintManager_.AddNotifier(this);
  OnWindowInit();
  handled = true;
  return 0;
}

// Size borders apply only when the window is not maximised. The client rect is first shrunk by the
// size-box inset; then a point within box.top of the top edge is HTTOP, or a top corner when it is
// also within a side box. For example, inset 0, box 4 and point (2,1) give HTTOPLEFT.
LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, bool&) {
  POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  ::ScreenToClient(hwnd_, &pt);
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  if (!::IsZoomed(hwnd_)) {
    const RECT inset = paintManager_.GetSizeBoxInset();
    client.left += inset.left;
    client.top += inset.top;
    client.right -= inset.right;
    client.bottom -= inset.bottom;
    const RECT box = paintManager_.GetSizeBox();
    if (pt.y < client.top + box.top) {
      if (pt.x < client.left + box.left) return HTTOPLEFT;
      if (pt.x > client.right - box.right) return HTTOPRIGHT;
      return HTTOP;
    }
    if (pt.y > client.bottom - box.bottom) {
      if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
      if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
      return HTBOTTOM;
    }
    if (pt.x < client.left + box.left) return HTLEFT;
    if (pt.x > client.right - box.right) return HTRIGHT;
  }
  // The caption band runs from caption.left to client.right minus caption.right, and from
  // caption.top to the DPI-scaled caption.bottom, or to the full client height when bottom is -1.
  // Inside it, only static controls drag the window.
  const RECT caption = paintManager_.GetCaptionRect();
  const int bottom =
      caption.bottom == -1 ? client.bottom : paintManager_.GetDpiScaler()->Scale(caption.bottom);
  if (pt.x < client.left + caption.left || pt.x >= client.right - caption.right) return HTCLIENT;
  if (pt.y >= caption.top && pt.y < bottom) {
    if (IsStaticControl(paintManager_.FindControlAtPoint(pt), pt)) return HTCAPTION;
  }
  return HTCLIENT;
}

// The maximised size and position come from the monitor's work area; on a non-primary monitor the
// work rect is first shifted to start at 0,0. A zero max-info dimension falls back to the
// work-area size. The minimum track size is the skin's min info scaled for DPI.
LRESULT WindowImplBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, bool& handled) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi);
  RECT work = mi.rcWork;
  if ((mi.dwFlags & MONITORINFOF_PRIMARY) == 0) ::OffsetRect(&work, -work.left, -work.top);
  info->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  info->ptMaxPosition = POINT{work.left, work.top};
  const SIZE maxInfo = paintManager_.GetMaxInfo();
  info->ptMaxTrackSize.x = maxInfo.cx != 0 ? maxInfo.cx : work.right - work.left;
  info->ptMaxTrackSize.y = maxInfo.cy != 0 ? maxInfo.cy : work.bottom - work.top;
  const SIZE minInfo = paintManager_.GetMinInfo();
  info->ptMinTrackSize.x = paintManager_.GetDpiScaler()->Scale(minInfo.cx);
  info->ptMinTrackSize.y = paintManager_.GetDpiScaler()->Scale(minInfo.cy);
  handled = true;
  return 0;
}

// When a round corner is configured and the window is not minimised, the window is clipped to a
// rounded rectangle of its current size. The +1 keeps the last column and row inside the region.
// handled stays false so later stages still see WM_SIZE.
LRESULT WindowImplBase::OnSize(UINT, WPARAM, LPARAM, bool& handled) {
  const SIZE corner = paintManager_.GetRoundCorner();
  if (!::IsIconic(hwnd_) && (corner.cx != 0 || corner.cy != 0)) {
    RECT rc{};
    ::GetWindowRect(hwnd_, &rc);
    ::OffsetRect(&rc, -rc.left, -rc.top);
    HRGN region = ::CreateRoundRectRgn(0, 0, rc.right + 1, rc.bottom + 1, corner.cx, corner.cy);
    // The window owns the region once SetWindowRgn succeeds.
    if (region != nullptr && ::SetWindowRgn(hwnd_, region, TRUE) == 0) ::DeleteObject(region);
  }
  handled = false;
  return 0;
}

// Answers TRUE for a deactivation (wParam FALSE) and FALSE for an activation. While minimised,
// handled is cleared, so this answer is dropped and the later stages decide.
LRESULT WindowImplBase::OnNcActivate(UINT, WPARAM wParam, LPARAM, bool& handled) {
  if (::IsIconic(hwnd_)) handled = false;
  return wParam == FALSE ? TRUE : FALSE;
}

// SC_CLOSE becomes WM_CLOSE so that OnClose sees every close. Other commands run through the
// default procedure. If that changed the maximised state and the window is not minimised, maxbtn
// is shown only when not zoomed and restorebtn only when zoomed.
LRESULT WindowImplBase::OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  if (wParam == SC_CLOSE) {
    SendMessage(WM_CLOSE);
    return 0;
  }
  const bool wasZoomed = ::IsZoomed(hwnd_) != FALSE;
  const LRESULT result = CWindowWnd::HandleMessage(message, wParam, lParam);
  const bool zoomed = ::IsZoomed(hwnd_) != FALSE;
  if (wasZoomed != zoomed && !::IsIconic(hwnd_)) {
    CControlUI* maxButton = paintManager_.FindControl(L"maxbtn");
    CControlUI* restoreButton = paintManager_.FindControl(L"restorebtn");
    if (maxButton != nullptr) maxButton->SetVisible(!zoomed);
    if (restoreButton != nullptr) restoreButton->SetVisible(zoomed);
  }
  return result;
}

}  // namespace SkinUI
