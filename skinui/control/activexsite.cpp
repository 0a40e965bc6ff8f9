/*
 * Implements the container side of ActiveX hosting for CActiveXUI: the site object the hosted COM
 * object calls back, a one-item enumerator, an in-place frame and a child host window. Activation
 * goes through OnInPlaceActivateEx, which tries windowless mode in the manager's own window first
 * and otherwise makes a host window and sizes the object to it. OnInPlaceDeactivateEx and Detach
 * undo that work. The objects share the owner pointer, and callbacks that need it answer
 * E_UNEXPECTED once it is cleared. Reference counts are plain integers, and each object deletes
 * itself when its count reaches zero.
 */
#include "activexsite.h"

#include <new>

#include "activex.h"
#include "paintmanager.h"
#include "renderkit.h"

namespace SkinUI {

namespace {

// The control's rectangle, moved to the origin when the object lives in its own host window
// (whose client area starts at the control's top-left corner).
RECT ObjectRect(const CActiveXUI* owner, bool windowless) {
  RECT rc = owner->GetPos();
  // Example: a control at (100,50)-(300,250) keeps that rectangle when windowless, but becomes
  // (0,0)-(200,200) inside its own host window.
  if (!windowless) ::OffsetRect(&rc, -rc.left, -rc.top);
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CActiveXWnd

HWND CActiveXWnd::Init(HWND parent) {
  return Create(parent, L"UIActiveX", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                0, 0, 0, 0, 0);
}

void CActiveXWnd::DoVerb(LONG verb) {
  // Hands the object this site's IOleClientSite and the host window, with the control's rectangle
  // in the manager's coordinates; a missing object, or one without IOleObject, makes this a no-op.
  CActiveXUI* owner = site_->GetOwner();
  if (owner == nullptr || owner->oleObject_ == nullptr) return;
  CSafeRelease<IOleObject> object;
  if (FAILED(owner->oleObject_->QueryInterface(IID_IOleObject, object.PutVoid()))) return;
  CSafeRelease<IOleClientSite> clientSite;
  site_->QueryInterface(IID_IOleClientSite, clientSite.PutVoid());
  const RECT rc = owner->GetPos();
  object->DoVerb(verb, nullptr, clientSite.Get(), 0, hwnd_, &rc);
}

LRESULT CActiveXWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The owner is read fresh on each message because Detach can clear it while the window still
  // exists.
  CActiveXUI* owner = site_->GetOwner();
  CPaintManagerUI* manager = owner != nullptr ? owner->GetManager() : nullptr;
  const bool layered = manager != nullptr && manager->IsLayered();
  switch (message) {
    case WM_CREATE:
      // A layered window shows only what it prints, so the caret is drawn by WM_PRINT and
      // blinks from this timer.
      if (layered) ::SetTimer(hwnd_, kCaretTimerId, ::GetCaretBlinkTime(), nullptr);
      return 0;
    case WM_TIMER:
      if (wParam != kCaretTimerId) break;
      // The timer fires once per caret-blink interval and the flag flips on the tenth tick, so
      // with a 530 ms blink time the printed caret toggles every 5.3 seconds.
      if (layered && ++blink_ >= 10) {
        blink_ = 0;
        caretOn_ = !caretOn_;
      }
      return 0;
    case WM_SETFOCUS:
      site_->SetFocused(true);
      // Focus arriving at the host window UI-activates an object that is not UI-active yet.
      if (!site_->IsUIActivated()) DoVerb(OLEIVERB_UIACTIVATE);
      break;
    case WM_KILLFOCUS:
      site_->SetFocused(false);
      break;
    case WM_PAINT: {
      // BeginPaint/EndPaint only validate the update region so WM_PAINT stops repeating; nothing
      // is drawn here.
      PAINTSTRUCT ps;
      ::BeginPaint(hwnd_, &ps);
      ::EndPaint(hwnd_, &ps);
      return 1;
    }
    case WM_ERASEBKGND:
      // Returning 1 reports the background as erased, so it is not painted over while a view
      // object exists.
      if (site_->GetViewObject() != nullptr) return 1;
      break;
    case WM_MOUSEWHEEL:
      // Wheel messages are swallowed and never reach the base handler.
      return 0;
    case WM_MOUSEACTIVATE: {
      // Mouse activation is skipped for objects flagged OLEMISC_NOUIACTIVATE; other objects are
      // in-place activated before the base handler runs.
      if (owner == nullptr || owner->oleObject_ == nullptr) return 0;
      DWORD misc = 0;
      owner->oleObject_->GetMiscStatus(DVASPECT_CONTENT, &misc);
      if ((misc & OLEMISC_NOUIACTIVATE) != 0) return 0;
      if (!site_->IsInPlaceActive()) DoVerb(OLEIVERB_INPLACEACTIVATE);
      break;
    }
    case WM_PRINT:
      return OnPrint(reinterpret_cast<HDC>(wParam));
    default:
      break;
  }
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// Fills the layered manager's copy of this window: the view object draws over the whole client
// area, then, while caretOn_ is set, the focused thread's caret is drawn as a one-pixel vertical
// line. Always returns 1.
LRESULT CActiveXWnd::OnPrint(HDC dc) {
  CActiveXUI* owner = site_->GetOwner();
  IViewObject* view = site_->GetViewObject();
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  if (view != nullptr) {
    const RECTL bounds{client.left, client.top, client.right, client.bottom};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  }
  if (!caretOn_ || owner == nullptr || owner->GetManager() == nullptr) return 1;
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  // Thread 0 means the foreground thread; without a caret window nothing more is drawn.
  if (!::GetGUIThreadInfo(0, &info) || info.hwndCaret == nullptr) return 1;
  // Caret coordinates are in hwndCaret's client space, so both ends go through screen space into
  // the manager's client space to compare with GetPos.
  POINT top{info.rcCaret.left, info.rcCaret.top};
  POINT bottom{info.rcCaret.left, info.rcCaret.bottom};
  ::ClientToScreen(info.hwndCaret, &top);
  ::ClientToScreen(info.hwndCaret, &bottom);
  HWND managerWnd = owner->GetManager()->GetHwnd();
  ::ScreenToClient(managerWnd, &top);
  ::ScreenToClient(managerWnd, &bottom);
  const RECT& pos = owner->GetPos();
  // Only a caret whose top lies inside the control is drawn. Example: control at (100,50), caret
  // from (130,60) to (130,76) in the manager's window gives the line (30,10)-(30,26).
  if (!::PtInRect(&pos, top)) return 1;
  // The printed DC starts at the host window's origin, which is the control's top-left corner.
  const RECT line{top.x - pos.left, top.y - pos.top, bottom.x - pos.left, bottom.y - pos.top};
  CRenderKit::DrawLine(dc, line, 1, 0xFF000000);
  return 1;
}

// Undoes the AddNativeWindow that CreateHostWindow does for a layered manager. It needs the owner,
// which is why Detach destroys the host window before clearing owner_.
void CActiveXWnd::OnWindowDestroyed(HWND hwnd) {
  CActiveXUI* owner = site_->GetOwner();
  CPaintManagerUI* manager = owner != nullptr ? owner->GetManager() : nullptr;
  if (manager != nullptr && manager->IsLayered()) manager->RemoveNativeWindow(hwnd);
}

// ---------------------------------------------------------------------------------------------
// CActiveXEnum

CActiveXEnum::CActiveXEnum(IUnknown* object) : object_(object) { object_->AddRef(); }

// Gives back the reference taken in the constructor.
CActiveXEnum::~CActiveXEnum() { object_->Release(); }

HRESULT CActiveXEnum::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Only IUnknown and IEnumUnknown are answered; each success adds a reference the caller must
  // release.
  if (iid != IID_IUnknown && iid != IID_IEnumUnknown) return E_NOINTERFACE;
  *out = static_cast<IEnumUnknown*>(this);
  AddRef();
  return S_OK;
}

ULONG CActiveXEnum::AddRef() { return ++refs_; }

// Deletes itself at zero; after that the returned count is the caller's only view of the object.
ULONG CActiveXEnum::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Yields the single object once: the first call after construction or Reset fills items[0] with a
// new reference and returns S_OK; every later call returns S_FALSE with fetched at 0, whatever
// count asks for.
HRESULT CActiveXEnum::Next(ULONG count, IUnknown** items, ULONG* fetched) {
  if (fetched != nullptr) *fetched = 0;
  if (++position_ > 1) return S_FALSE;
  if (items == nullptr || count == 0) return E_POINTER;
  items[0] = object_;
  object_->AddRef();
  if (fetched != nullptr) *fetched = 1;
  return S_OK;
}

HRESULT CActiveXEnum::Skip(ULONG count) {
  // Any skip past zero makes the next Next report S_FALSE, since position_ only grows until Reset.
  position_ += count;
  return S_OK;
}

HRESULT CActiveXEnum::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT CActiveXEnum::Clone(IEnumUnknown**) { return E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------
// CActiveXFrameWnd

CActiveXFrameWnd::~CActiveXFrameWnd() {
  // Drops the active object last handed in by SetActiveObject.
  if (activeObject_ != nullptr) activeObject_->Release();
}

// The site calls this before its own Release of the frame, so an object still holding the frame
// gets E_UNEXPECTED from GetWindow instead of reaching a freed control.
void CActiveXFrameWnd::Detach() { owner_ = nullptr; }

HRESULT CActiveXFrameWnd::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // All four interfaces resolve to the same IOleInPlaceFrame pointer, because that interface
  // derives from the other three.
  if (iid != IID_IUnknown && iid != IID_IOleWindow && iid != IID_IOleInPlaceUIWindow &&
      iid != IID_IOleInPlaceFrame)
    return E_NOINTERFACE;
  *out = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  return S_OK;
}

ULONG CActiveXFrameWnd::AddRef() { return ++refs_; }

ULONG CActiveXFrameWnd::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CActiveXFrameWnd::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = nullptr;
  // The frame window is the manager's window, the same one GetWindowContext puts in hwndFrame.
  if (owner_ == nullptr || owner_->GetManager() == nullptr) return E_UNEXPECTED;
  *hwnd = owner_->GetManager()->GetHwnd();
  return S_OK;
}

HRESULT CActiveXFrameWnd::ContextSensitiveHelp(BOOL) { return S_OK; }
HRESULT CActiveXFrameWnd::GetBorder(LPRECT) { return S_OK; }
// No toolbar space is offered; the other border calls succeed without doing anything.
HRESULT CActiveXFrameWnd::RequestBorderSpace(LPCBORDERWIDTHS) { return INPLACE_E_NOTOOLSPACE; }
HRESULT CActiveXFrameWnd::SetBorderSpace(LPCBORDERWIDTHS) { return S_OK; }

HRESULT CActiveXFrameWnd::SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) {
  // AddRef comes before Release, so passing in the object already held does not free it in
  // between.
  if (object != nullptr) object->AddRef();
  if (activeObject_ != nullptr) activeObject_->Release();
  activeObject_ = object;
  return S_OK;
}

HRESULT CActiveXFrameWnd::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return S_OK; }
HRESULT CActiveXFrameWnd::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
HRESULT CActiveXFrameWnd::RemoveMenus(HMENU) { return S_OK; }
HRESULT CActiveXFrameWnd::SetStatusText(LPCOLESTR) { return S_OK; }
HRESULT CActiveXFrameWnd::EnableModeless(BOOL) { return S_OK; }
HRESULT CActiveXFrameWnd::TranslateAccelerator(LPMSG, WORD) { return S_FALSE; }

// ---------------------------------------------------------------------------------------------
// CActiveXCtrl: lifetime

CActiveXCtrl::~CActiveXCtrl() {
  // Runs when the last reference goes; owned references not already cleared by Detach or
  // deactivation are released here.
  DestroyHostWindow();
  ReleaseWindowContext();
  if (outerSite_ != nullptr) outerSite_->Release();
  if (viewObject_ != nullptr) viewObject_->Release();
  if (inPlaceObject_ != nullptr) inPlaceObject_->Release();
}

void CActiveXCtrl::Detach() {
  // UnlockRunning needs owner_->oleObject_, and the host window's destroy callback needs the owner
  // to leave the manager's native window list, so both run before owner_ is cleared.
  UnlockRunning();
  ReleaseWindowContext();
  // The references on the object go with the owner: an object that keeps its client site past
  // Close would otherwise keep itself alive through this site.
  SetViewObject(nullptr);
  if (inPlaceObject_ != nullptr) {
    inPlaceObject_->Release();
    inPlaceObject_ = nullptr;
  }
  inPlaceActive_ = false;
  // The control is going: its host window must not linger in the manager's window, even when
  // the object never deactivated.
  DestroyHostWindow();
  owner_ = nullptr;
}

void CActiveXCtrl::SetViewObject(IViewObject* view) {
  // Takes over the caller's reference; passing null just releases the current view, as Detach
  // does.
  if (viewObject_ != nullptr) viewObject_->Release();
  viewObject_ = view;
}

void CActiveXCtrl::UnlockRunning() {
  if (!runningLocked_) return;
  // The flag is cleared first, so a second call is a no-op; once the owner is gone the lock is
  // only forgotten, not released.
  runningLocked_ = false;
  if (owner_ != nullptr && owner_->oleObject_ != nullptr)
    ::OleLockRunning(owner_->oleObject_, FALSE, FALSE);
}

void CActiveXCtrl::ReleaseWindowContext() {
  if (frame_ != nullptr) {
    // Detach comes before Release, so an object that still holds the frame sees a cleared owner
    // rather than a dangling one.
    frame_->Detach();
    frame_->Release();
    frame_ = nullptr;
  }
  if (accelerators_ != nullptr) {
    ::DestroyAcceleratorTable(accelerators_);
    accelerators_ = nullptr;
  }
}

HRESULT CActiveXCtrl::CreateHostWindow() {
  // A host window object that already exists is reused.
  if (window_ != nullptr) return S_OK;
  if (owner_ == nullptr || owner_->GetManager() == nullptr) return E_UNEXPECTED;
  CPaintManagerUI* manager = owner_->GetManager();
  window_ = new (std::nothrow) CActiveXWnd(this);
  if (window_ == nullptr) return E_OUTOFMEMORY;
  HWND hwnd = window_->Init(manager->GetHwnd());
  if (hwnd == nullptr) {
    const DWORD error = ::GetLastError();
    delete window_;
    window_ = nullptr;
    // HRESULT_FROM_WIN32(0) would be S_OK, so a zero last error is replaced to keep the result a
    // failure.
    return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_INVALID_WINDOW_HANDLE);
  }
  // Set only on success; windowless activation sets hostWindow_ to the manager's window instead.
  owner_->hostWindow_ = hwnd;
  // A layered window pushes only its own bitmap: the host window must be printed into it.
  if (manager->IsLayered()) manager->AddNativeWindow(owner_, hwnd);
  return S_OK;
}

void CActiveXCtrl::DestroyHostWindow() {
  if (window_ == nullptr) return;
  HWND hwnd = window_->GetHWND();
  // The HWND may already be gone, for example destroyed with its parent, so DestroyWindow runs
  // only on a live window.
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
  delete window_;
  window_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CActiveXCtrl: IUnknown

HRESULT CActiveXCtrl::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Each IOleWindow-derived request, and IUnknown, gets the IOleInPlaceSiteWindowless face, which
  // derives from the others, so identity comparisons see one pointer.
  if (iid == IID_IUnknown || iid == IID_IOleInPlaceSiteWindowless ||
      iid == IID_IOleInPlaceSiteEx || iid == IID_IOleInPlaceSite || iid == IID_IOleWindow) {
    *out = static_cast<IOleInPlaceSiteWindowless*>(this);
  } else if (iid == IID_IOleClientSite) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (iid == IID_IOleControlSite) {
    *out = static_cast<IOleControlSite*>(this);
  } else if (iid == IID_IOleContainer) {
    *out = static_cast<IOleContainer*>(this);
  } else if (iid == IID_IObjectWithSite) {
    *out = static_cast<IObjectWithSite*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CActiveXCtrl::AddRef() { return ++refs_; }

ULONG CActiveXCtrl::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

// ---------------------------------------------------------------------------------------------
// IOleClientSite

HRESULT CActiveXCtrl::SaveObject() { return E_NOTIMPL; }

HRESULT CActiveXCtrl::GetMoniker(DWORD, DWORD, IMoniker** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CActiveXCtrl::GetContainer(IOleContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Prefers the container of the site given through SetSite; when there is none or it refuses,
  // this site answers as its own container.
  HRESULT hr = E_NOTIMPL;
  if (outerSite_ != nullptr)
    hr = outerSite_->QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(out));
  if (FAILED(hr)) hr = QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(out));
  return hr;
}

HRESULT CActiveXCtrl::ShowObject() {
  if (owner_ == nullptr) return E_UNEXPECTED;
  // GetDC(null) is the whole screen's DC: without a host window there is nothing to draw into.
  if (owner_->hostWindow_ == nullptr) return E_FAIL;
  WindowDC dc(owner_->hostWindow_);
  if (!dc) return E_FAIL;
  if (viewObject_ != nullptr) {
    // A host window's DC starts at the control's top-left corner; the manager's window (a
    // windowless object's) at the window's.
    const RECT pos = ObjectRect(owner_, windowless_);
    const RECTL bounds{pos.left, pos.top, pos.right, pos.bottom};
    viewObject_->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc.get(), &bounds, nullptr,
                      nullptr, 0);
  }
  return S_OK;
}

HRESULT CActiveXCtrl::OnShowWindow(BOOL) { return E_NOTIMPL; }
HRESULT CActiveXCtrl::RequestNewObjectLayout() { return E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------
// IOleWindow, IOleInPlaceSite, IOleInPlaceSiteEx

HRESULT CActiveXCtrl::GetWindow(HWND* hwnd) {
  if (hwnd == nullptr) return E_POINTER;
  *hwnd = nullptr;
  if (owner_ == nullptr) return E_UNEXPECTED;
  if (owner_->hostWindow_ != nullptr) {
    *hwnd = owner_->hostWindow_;
    return S_OK;
  }
  // An object that asks before it is activated is refused, but the host window is made for it,
  // so the next request and a windowed activation find it.
  CreateHostWindow();
  return E_FAIL;
}

HRESULT CActiveXCtrl::ContextSensitiveHelp(BOOL) { return S_OK; }
HRESULT CActiveXCtrl::CanInPlaceActivate() { return S_OK; }
HRESULT CActiveXCtrl::OnInPlaceActivate() { return OnInPlaceActivateEx(nullptr, 0); }

HRESULT CActiveXCtrl::OnUIActivate() {
  uiActivated_ = true;
  return S_OK;
}

HRESULT CActiveXCtrl::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                       LPRECT position, LPRECT clip,
                                       LPOLEINPLACEFRAMEINFO info) {
  // position and clip are required out-parameters; info is optional.
  if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr)
    return E_POINTER;
  *frame = nullptr;
  *document = nullptr;
  if (owner_ == nullptr) return E_UNEXPECTED;
  // A windowless object (which has no host window) gets the control's rectangle in the
  // manager's window rather than rectangles left as the caller passed them in.
  if (window_ != nullptr && !windowless_) {
    ::GetClientRect(window_->GetHWND(), position);
    ::GetClientRect(window_->GetHWND(), clip);
  } else {
    *position = ObjectRect(owner_, windowless_);
    *clip = *position;
  }
  // One frame and one accelerator table per site, however often the object asks.
  if (frame_ == nullptr) {
    frame_ = new (std::nothrow) CActiveXFrameWnd(owner_);
    if (frame_ == nullptr) return E_OUTOFMEMORY;
    ACCEL empty{};
    accelerators_ = ::CreateAcceleratorTableW(&empty, 1);
  }
  // The caller owns the returned reference, and the site keeps its own until ReleaseWindowContext.
  // document stays null because no separate document window is offered.
  frame_->AddRef();
  *frame = frame_;
  if (info != nullptr) {
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = owner_->GetManager() != nullptr ? owner_->GetManager()->GetHwnd() : nullptr;
    info->haccel = accelerators_;
    // cAccelEntries matches the single zeroed ACCEL the table was made from.
    info->cAccelEntries = 1;
  }
  return S_OK;
}

HRESULT CActiveXCtrl::Scroll(SIZE) { return E_NOTIMPL; }

HRESULT CActiveXCtrl::OnUIDeactivate(BOOL) {
  uiActivated_ = false;
  return S_OK;
}

HRESULT CActiveXCtrl::OnInPlaceDeactivate() { return OnInPlaceDeactivateEx(TRUE); }
HRESULT CActiveXCtrl::DiscardUndoState() { return E_NOTIMPL; }
HRESULT CActiveXCtrl::DeactivateAndUndo() { return E_NOTIMPL; }
HRESULT CActiveXCtrl::OnPosRectChange(LPCRECT) { return E_NOTIMPL; }

// Windowless activation is tried first when the object asks for it and a manager exists. On
// success the object draws into the manager's window, which becomes hostWindow_, and the owner is
// added as a message filter. A failure, or no windowless request, falls back to a host window and
// the plain IOleInPlaceObject.
HRESULT CActiveXCtrl::OnInPlaceActivateEx(BOOL*, DWORD flags) {
  if (owner_ == nullptr || owner_->oleObject_ == nullptr) return E_UNEXPECTED;
  // The running lock is taken once and kept even if activation then fails; UnlockRunning undoes
  // it.
  if (!runningLocked_ && SUCCEEDED(::OleLockRunning(owner_->oleObject_, TRUE, FALSE)))
    runningLocked_ = true;
  CPaintManagerUI* manager = owner_->GetManager();
  HRESULT hr = E_FAIL;
  if ((flags & ACTIVATE_WINDOWLESS) != 0 && manager != nullptr) {
    windowless_ = true;
    // An interface from an earlier activation is released before the out pointer is overwritten.
    if (inPlaceObject_ != nullptr) {
      inPlaceObject_->Release();
      inPlaceObject_ = nullptr;
    }
    hr = owner_->oleObject_->QueryInterface(IID_IOleInPlaceObjectWindowless,
                                            reinterpret_cast<void**>(&inPlaceObject_));
    if (SUCCEEDED(hr)) {
      owner_->hostWindow_ = manager->GetHwnd();
      manager->AddMessageFilter(owner_);
    }
  }
  if (FAILED(hr)) {
    windowless_ = false;
    hr = CreateHostWindow();
    if (FAILED(hr)) return hr;
    if (inPlaceObject_ != nullptr) {
      inPlaceObject_->Release();
      inPlaceObject_ = nullptr;
    }
    hr = owner_->oleObject_->QueryInterface(IID_IOleInPlaceObject,
                                            reinterpret_cast<void**>(&inPlaceObject_));
  }
  // Object rectangles are skipped when the owner's IsMFC is true. Example: a control at
  // (100,50)-(300,250) gets that rectangle when windowless, or (0,0)-(200,200) in its host window.
  if (inPlaceObject_ != nullptr && !owner_->IsMFC()) {
    const RECT rc = ObjectRect(owner_, windowless_);
    inPlaceObject_->SetObjectRects(&rc, &rc);
  }
  // The flag follows the final result, so a failed query leaves it false even though a host window
  // was made.
  inPlaceActive_ = SUCCEEDED(hr);
  return hr;
}

HRESULT CActiveXCtrl::OnInPlaceDeactivateEx(BOOL) {
  // Tears down what activation set up, and OnInPlaceDeactivate leads here too.
  inPlaceActive_ = false;
  if (inPlaceObject_ != nullptr) {
    inPlaceObject_->Release();
    inPlaceObject_ = nullptr;
  }
  // The frame may hold the object's active object; let both go with the activation.
  ReleaseWindowContext();
  UnlockRunning();
  DestroyHostWindow();
  // Neither the destroyed host window nor (for a windowless object) the manager's window is the
  // object's any more: the control must not move or show either of them later.
  if (owner_ != nullptr) owner_->hostWindow_ = nullptr;
  windowless_ = false;
  return S_OK;
}

HRESULT CActiveXCtrl::RequestUIActivate() { return S_OK; }

// ---------------------------------------------------------------------------------------------
// IOleInPlaceSiteWindowless

HRESULT CActiveXCtrl::CanWindowlessActivate() { return S_OK; }

HRESULT CActiveXCtrl::GetCapture() {
  if (owner_ == nullptr) return E_UNEXPECTED;
  // Reports the flag kept by SetCapture, not the system's capture state.
  return captured_ ? S_OK : S_FALSE;
}

HRESULT CActiveXCtrl::SetCapture(BOOL capture) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  captured_ = capture == TRUE;
  if (captured_) {
    ::SetCapture(owner_->hostWindow_);
  } else {
    ::ReleaseCapture();
  }
  return S_OK;
}

HRESULT CActiveXCtrl::GetFocus() {
  if (owner_ == nullptr) return E_UNEXPECTED;
  return focused_ ? S_OK : S_FALSE;
}

HRESULT CActiveXCtrl::SetFocus(BOOL focus) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  // A focus request moves the owner's focus; a release only clears the flag.
  if (focus) owner_->SetFocus();
  focused_ = focus == TRUE;
  return S_OK;
}

HRESULT CActiveXCtrl::GetDC(LPCRECT, DWORD flags, HDC* dc) {
  if (dc == nullptr) return E_POINTER;
  *dc = nullptr;
  if (owner_ == nullptr) return E_UNEXPECTED;
  if (windowless_) return S_FALSE;
  if (owner_->hostWindow_ == nullptr) return E_FAIL;  // not the screen's DC
  *dc = ::GetDC(owner_->hostWindow_);
  if (*dc == nullptr) return E_FAIL;
  // The fill covers the control's rectangle moved to the host window's origin, using the system
  // window-colour brush form COLOR_WINDOW + 1.
  if ((flags & OLEDC_PAINTBKGND) != 0) {
    RECT rc = owner_->GetPos();
    ::OffsetRect(&rc, -rc.left, -rc.top);
    ::FillRect(*dc, &rc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
  }
  return S_OK;
}

HRESULT CActiveXCtrl::ReleaseDC(HDC dc) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  ::ReleaseDC(owner_->hostWindow_, dc);
  return S_OK;
}

HRESULT CActiveXCtrl::InvalidateRect(LPCRECT rect, BOOL erase) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  if (owner_->hostWindow_ == nullptr) return E_FAIL;
  // For a windowless object hostWindow_ is the manager's window, so the rectangle is taken in that
  // window's coordinates.
  return ::InvalidateRect(owner_->hostWindow_, rect, erase) ? S_OK : E_FAIL;
}

HRESULT CActiveXCtrl::InvalidateRgn(HRGN region, BOOL erase) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  if (owner_->hostWindow_ == nullptr) return E_FAIL;
  return ::InvalidateRgn(owner_->hostWindow_, region, erase) ? S_OK : E_FAIL;
}

HRESULT CActiveXCtrl::ScrollRect(INT, INT, LPCRECT, LPCRECT) { return S_OK; }
HRESULT CActiveXCtrl::AdjustRect(LPRECT) { return S_OK; }

HRESULT CActiveXCtrl::OnDefWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                         LRESULT* result) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  // Default handling runs against hostWindow_; the result is copied out only when asked for, and
  // S_OK is returned either way.
  const LRESULT answer = ::DefWindowProcW(owner_->hostWindow_, message, wParam, lParam);
  if (result != nullptr) *result = answer;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IOleControlSite

HRESULT CActiveXCtrl::OnControlInfoChanged() { return S_OK; }
HRESULT CActiveXCtrl::LockInPlaceActive(BOOL) { return S_OK; }

HRESULT CActiveXCtrl::GetExtendedControl(IDispatch** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (owner_ == nullptr || owner_->oleObject_ == nullptr) return E_UNEXPECTED;
  // The object's own IDispatch serves as the extended control; no wrapper is built.
  return owner_->oleObject_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT CActiveXCtrl::TransformCoords(POINTL*, POINTF*, DWORD) { return S_OK; }
HRESULT CActiveXCtrl::TranslateAccelerator(MSG*, DWORD) { return S_FALSE; }

HRESULT CActiveXCtrl::OnFocus(BOOL focus) {
  focused_ = focus == TRUE;
  return S_OK;
}

HRESULT CActiveXCtrl::ShowPropertyFrame() { return E_NOTIMPL; }

// ---------------------------------------------------------------------------------------------
// IObjectWithSite, IOleContainer

HRESULT CActiveXCtrl::SetSite(IUnknown* site) {
  // Uses the same AddRef-before-Release order as SetActiveObject; null clears the outer site.
  if (site != nullptr) site->AddRef();
  if (outerSite_ != nullptr) outerSite_->Release();
  outerSite_ = site;
  return S_OK;
}

HRESULT CActiveXCtrl::GetSite(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Returns E_FAIL until SetSite has supplied a site.
  if (outerSite_ == nullptr) return E_FAIL;
  return outerSite_->QueryInterface(iid, out);
}

HRESULT CActiveXCtrl::ParseDisplayName(IBindCtx*, LPOLESTR, ULONG*, IMoniker** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CActiveXCtrl::EnumObjects(DWORD, IEnumUnknown** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (owner_ == nullptr || owner_->oleObject_ == nullptr) return E_UNEXPECTED;
  *out = new (std::nothrow) CActiveXEnum(owner_->oleObject_);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CActiveXCtrl::LockContainer(BOOL lock) {
  // The flag is only recorded and read back through IsLocked; it does not change the site's
  // lifetime.
  locked_ = lock != FALSE;
  return S_OK;
}

}  // namespace SkinUI
