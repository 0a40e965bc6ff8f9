// The probe control's DLL (see probecontrol.h).
#include "probecontrol.h"

#include <ocidl.h>
#include <olectl.h>

#include <new>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// One record shared by every ProbeControl in the process and read by the tests through ProbeState.
// Counters keep accumulating across objects.
probe::State g_state;

// Keeps at most 16 verbs. Later ones are dropped and verbCount stays at 16, so a test cannot tell
// how many were lost.
void RecordVerb(LONG verb) {
  if (g_state.verbCount < 16) g_state.verbs[g_state.verbCount++] = verb;
}

// Counts only these five messages. Both the window procedure and the windowless OnWindowMessage
// feed it, so the counts do not tell which path a message took.
void RecordMessage(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
      ++g_state.mouseDowns;
      break;
    case WM_KEYDOWN:
      ++g_state.keyDowns;
      break;
    case WM_CHAR:
      ++g_state.chars;
      break;
    case WM_SETCURSOR:
      ++g_state.setCursors;
      break;
    case WM_MOUSEWHEEL:
      ++g_state.wheels;
      break;
    default:
      break;
  }
}

// Used only in windowed activation. It paints the whole client area in probe::kColour so pixel
// checks can find the control, and a left button-down takes focus and is not passed to
// DefWindowProc.
LRESULT CALLBACK ProbeWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  RecordMessage(message);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT rc;
      ::GetClientRect(hwnd, &rc);
      HBRUSH brush = ::CreateSolidBrush(probe::kColour);
      ::FillRect(dc, &rc, brush);
      ::DeleteObject(brush);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      ::SetFocus(hwnd);
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// One object answers every interface and shares one reference count. IOleObject and
// IConnectionPoint both have Advise with different parameter types, so each gets its own override.
// IOleObject and IViewObject2 likewise each get their own GetExtent, both returning the shared
// extent.
class ProbeControl final : public IOleObject,
                           public IOleInPlaceObjectWindowless,
                           public IOleInPlaceActiveObject,
                           public IViewObjectEx,
                           public IPersistStreamInit,
                           public IOleControl,
                           public IConnectionPointContainer,
                           public IConnectionPoint,
                           public IDispatch,
                           public IObjectWithSite,
                           public IRunnableObject {
 public:
  // The count starts at 1 for the creator. g_state.references mirrors each AddRef and Release, so
  // a test can check that the host released everything it took.
  ProbeControl() {
    ++g_state.liveObjects;
    ++g_state.created;
    ++g_state.references;
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The view-object faces are offered only when config.offerViewObject is set, so a test can
    // withhold them. An extra IID chosen in the config is answered with the IDispatch face.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleInPlaceObjectWindowless || iid == IID_IOleInPlaceObject ||
               iid == IID_IOleWindow) {
      *out = static_cast<IOleInPlaceObjectWindowless*>(this);
    } else if (iid == IID_IOleInPlaceActiveObject) {
      *out = static_cast<IOleInPlaceActiveObject*>(this);
    } else if ((iid == IID_IViewObjectEx || iid == IID_IViewObject2 || iid == IID_IViewObject) &&
               g_state.config.offerViewObject) {
      *out = static_cast<IViewObjectEx*>(this);
    } else if (iid == IID_IPersistStreamInit || iid == IID_IPersist) {
      *out = static_cast<IPersistStreamInit*>(this);
    } else if (iid == IID_IOleControl) {
      *out = static_cast<IOleControl*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IDispatch ||
               (iid == g_state.config.alsoAnswer && iid != GUID_NULL)) {
      *out = static_cast<IDispatch*>(this);
    } else if (iid == IID_IObjectWithSite) {
      *out = static_cast<IObjectWithSite*>(this);
    } else if (iid == IID_IRunnableObject) {
      *out = static_cast<IRunnableObject*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // A reference is added only on success; on E_NOINTERFACE *out stays null.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++g_state.references;
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    --g_state.references;
    const ULONG left = --refs_;
    // The last Release deletes the object through its private destructor and returns 0.
    if (left == 0) delete this;
    return left;
  }

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    ++g_state.setClientSiteCalls;
    // The new site is AddRef'd before the old one is released, so passing the same site twice
    // cannot free it. Clearing the site also drops the in-place site pointers, so the next
    // Activate queries them again.
    if (site != nullptr) site->AddRef();
    if (clientSite_ != nullptr) clientSite_->Release();
    clientSite_ = site;
    if (site == nullptr) ReleaseInPlaceSite();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** out) override {
    if (out == nullptr) return E_POINTER;
    *out = clientSite_;
    if (clientSite_ != nullptr) clientSite_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR) override {
    // lstrcpynW counts the terminator, so at most 63 characters are kept.
    if (app != nullptr) lstrcpynW(g_state.hostName, app, 64);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close(DWORD) override {
    ++g_state.closeCalls;
    // Close goes through InPlaceDeactivate, which also performs UI deactivation first.
    InPlaceDeactivate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND,
                                   LPCRECT) override {
    // The verb is recorded before the optional throw, so a test configured to throw still sees
    // which verb arrived.
    RecordVerb(verb);
    if (g_state.config.throwInDoVerb) throw 42;
    // SHOW and INPLACEACTIVATE both activate without UI, UIACTIVATE also performs UI activation,
    // and any other verb is E_NOTIMPL.
    switch (verb) {
      case OLEIVERB_INPLACEACTIVATE:
      case OLEIVERB_SHOW:
        return Activate(false);
      case OLEIVERB_UIACTIVATE:
        return Activate(true);
      default:
        return E_NOTIMPL;
    }
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* out) override {
    if (out == nullptr) return E_POINTER;
    *out = probe::kClsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL* size) override {
    // The extent lives in the shared state, so it is seen by every instance and by both GetExtent
    // methods.
    if (size != nullptr) g_state.extent = *size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL* size) override {
    if (size == nullptr) return E_POINTER;
    *size = g_state.extent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  // Unadvise(DWORD) is shared with IConnectionPoint below.
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD* status) override {
    if (status == nullptr) return E_POINTER;
    *status = g_state.config.miscStatus;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleWindow (both in-place faces)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = window_;
    // When windowless or inactive window_ is null, so the call fails with *out set to null.
    return window_ != nullptr ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
    // Returns at once when inactive, so repeated calls are harmless. Otherwise it leaves UI
    // activation first, destroys the window, clears the frame's active object and releases the
    // frame, and only then tells the site it was deactivated.
    if (!active_) return S_OK;
    UIDeactivate();
    active_ = false;
    g_state.inPlaceActive = false;
    if (window_ != nullptr) {
      ::DestroyWindow(window_);
      window_ = nullptr;
      g_state.window = nullptr;
    }
    if (frame_ != nullptr) {
      frame_->SetActiveObject(nullptr, nullptr);
      frame_->Release();
      frame_ = nullptr;
    }
    if (inPlaceSite_ != nullptr) inPlaceSite_->OnInPlaceDeactivate();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UIDeactivate() override {
    if (!uiActive_) return S_OK;
    uiActive_ = false;
    g_state.uiActive = false;
    // Tells the site the deactivation cannot be undone.
    if (inPlaceSite_ != nullptr) inPlaceSite_->OnUIDeactivate(FALSE);
    return S_OK;
  }
  // Always records the rectangle; a windowed control is also moved, while a windowless one keeps
  // only the record.
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT) override {
    if (position == nullptr) return E_POINTER;
    g_state.objectRect = *position;
    if (window_ != nullptr)
      ::MoveWindow(window_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }
  // IOleInPlaceObjectWindowless
  HRESULT STDMETHODCALLTYPE OnWindowMessage(UINT message, WPARAM, LPARAM,
                                            LRESULT* result) override {
    RecordMessage(message);
    if (result != nullptr) *result = 0;
    // For a windowless left button-down with focusOnClick, the probe asks its site for focus and
    // stores the site's HRESULT in lastSetFocus for the test to inspect.
    if (message == WM_LBUTTONDOWN && g_state.config.focusOnClick && windowlessSite_ != nullptr)
      g_state.lastSetFocus = windowlessSite_->SetFocus(TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget**) override { return E_NOTIMPL; }

  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override {
    // Counts the call and returns S_FALSE, meaning the message was not consumed, so the host goes
    // on processing it.
    ++g_state.accelerators;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }

  // IViewObject, IViewObject2, IViewObjectEx
  HRESULT STDMETHODCALLTYPE Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                 LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR),
                                 ULONG_PTR) override {
    // Draws into the second DC parameter, records the bounds, and fills them with the same colour
    // as the windowed paint, so pixel checks work in either mode.
    if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
    ++g_state.drawCalls;
    const RECT rc{bounds->left, bounds->top, bounds->right, bounds->bottom};
    g_state.lastDrawBounds = rc;
    HBRUSH brush = ::CreateSolidBrush(probe::kColour);
    ::FillRect(dc, &rc, brush);
    ::DeleteObject(brush);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC,
                                        LOGPALETTE**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD, DWORD, IAdviseSink*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD*, DWORD*, IAdviseSink**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, LONG, DVTARGETDEVICE*, LPSIZEL size) override {
    if (size == nullptr) return E_POINTER;
    *size = g_state.extent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRect(DWORD, LPRECTL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetViewStatus(DWORD* status) override {
    if (status != nullptr) *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
    return S_OK;
  }
  // The hit area is the left half of the drawn rectangle.
  HRESULT STDMETHODCALLTYPE QueryHitPoint(DWORD, LPCRECT bounds, POINT pt, LONG,
                                          DWORD* result) override {
    if (bounds == nullptr || result == nullptr) return E_POINTER;
    // Counts the call, then tests the point against the left half of the bounds. For bounds 0..100
    // the half ends at 50, so x 49 is a hit and x 50 is outside, since PtInRect excludes the right
    // edge.
    ++g_state.hitTests;
    RECT half = *bounds;
    half.right = half.left + (half.right - half.left) / 2;
    *result = ::PtInRect(&half, pt) ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryHitRect(DWORD, LPCRECT, LPCRECT, LONG, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetNaturalExtent(DWORD, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO*,
                                             LPSIZEL) override {
    return E_NOTIMPL;
  }

  // IPersistStreamInit
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override { return GetUserClassID(out); }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(LPSTREAM) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Save(LPSTREAM, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitNew() override {
    ++g_state.initNewCalls;
    // Records whether SetClientSite came before InitNew, so a test can check the host's call
    // order; config.failInitNew forces a failure.
    g_state.clientSiteSetBeforeInitNew = clientSite_ != nullptr;
    return g_state.config.failInitNew ? E_FAIL : S_OK;
  }

  // IOleControl
  HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }

  // IConnectionPointContainer: one point that takes any event interface.
  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
    return E_NOTIMPL;
  }
  // Accepts any IID and returns itself. The IID is remembered in the shared state, and Advise
  // later queries the sink for it.
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    g_state.sinkIid = iid;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  // IConnectionPoint
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* out) override {
    if (out == nullptr) return E_POINTER;
    *out = g_state.sinkIid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    // Only one sink is held at a time, in the shared state. The counter rises before the sink is
    // queried, so an attempt that ends in CONNECT_E_CANNOTCONNECT still counts.
    if (g_state.sink != nullptr) return CONNECT_E_ADVISELIMIT;
    ++g_state.advises;
    // As the system's browser does: the event interface, else plain IDispatch.
    IUnknown* held = nullptr;
    if (FAILED(sink->QueryInterface(g_state.sinkIid, reinterpret_cast<void**>(&held))) &&
        FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&held))))
      return CONNECT_E_CANNOTCONNECT;
    g_state.sink = held;
    *cookie = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    if (cookie != 7 || g_state.sink == nullptr) return CONNECT_E_NOCONNECTION;
    ++g_state.unadvises;
    g_state.sink->Release();
    g_state.sink = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

  // IDispatch (the extended control the site hands out)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // No type information: every name is unknown and every invoke finds no member.
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // IObjectWithSite
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    ++g_state.setSiteCalls;
    // Same AddRef-before-Release order as SetClientSite; hasSite tells the test whether a site is
    // currently held.
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    g_state.hasSite = site != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Without a site it returns E_FAIL with *out null; otherwise it forwards to the site's
    // QueryInterface.
    return site_ != nullptr ? site_->QueryInterface(iid, out) : E_FAIL;
  }

  // IRunnableObject: only the running locks are of interest.
  HRESULT STDMETHODCALLTYPE GetRunningClass(LPCLSID out) override { return GetUserClassID(out); }
  HRESULT STDMETHODCALLTYPE Run(LPBINDCTX) override { return S_OK; }
  BOOL STDMETHODCALLTYPE IsRunning() override { return TRUE; }
  HRESULT STDMETHODCALLTYPE LockRunning(BOOL lock, BOOL) override {
    // Lock adds 1 and unlock subtracts 1, so balanced calls bring runningLocks back to where it
    // started.
    g_state.runningLocks += lock ? 1 : -1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetContainedObject(BOOL) override { return S_OK; }

 private:
  // Private so only Release can delete. It deactivates first, so the window and frame are let go
  // before the site references are dropped.
  ~ProbeControl() {
    InPlaceDeactivate();
    ReleaseInPlaceSite();
    if (clientSite_ != nullptr) clientSite_->Release();
    if (site_ != nullptr) site_->Release();
    --g_state.liveObjects;
  }

  // Both pointers are nulled, so a second call does nothing.
  void ReleaseInPlaceSite() {
    if (windowlessSite_ != nullptr) {
      windowlessSite_->Release();
      windowlessSite_ = nullptr;
    }
    if (inPlaceSite_ != nullptr) {
      inPlaceSite_->Release();
      inPlaceSite_ = nullptr;
    }
  }

  HRESULT Activate(bool uiActivate) {
    // Requires a client site. The in-place site is queried once and kept. The windowless site is
    // optional, and a failed query leaves it null.
    if (clientSite_ == nullptr) return E_UNEXPECTED;
    if (inPlaceSite_ == nullptr) {
      HRESULT hr = clientSite_->QueryInterface(IID_IOleInPlaceSite,
                                               reinterpret_cast<void**>(&inPlaceSite_));
      if (FAILED(hr)) return hr;
      clientSite_->QueryInterface(IID_IOleInPlaceSiteWindowless,
                                  reinterpret_cast<void**>(&windowlessSite_));
    }
    if (!active_) {
      HRESULT hr = inPlaceSite_->CanInPlaceActivate();
      // Anything but S_OK, including S_FALSE, refuses activation. active_ stays false on every
      // failure path, so a later call tries again.
      if (hr != S_OK) return E_FAIL;
      bool windowless = false;
      // Windowless only when the config asks, the site offers the windowless interface and agrees;
      // otherwise plain in-place activation. noRedraw is not read.
      if (g_state.config.windowless && windowlessSite_ != nullptr &&
          windowlessSite_->CanWindowlessActivate() == S_OK) {
        BOOL noRedraw = FALSE;
        hr = windowlessSite_->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS);
        windowless = true;
      } else {
        hr = inPlaceSite_->OnInPlaceActivate();
      }
      if (FAILED(hr)) return hr;
      ++g_state.windowContextCalls;
      IOleInPlaceUIWindow* document = nullptr;
      RECT position{}, clip{};
      OLEINPLACEFRAMEINFO info{};
      info.cb = sizeof(info);
      hr = inPlaceSite_->GetWindowContext(&frame_, &document, &position, &clip, &info);
      // The document window is released at once; only the frame is kept, and it is released in
      // InPlaceDeactivate.
      if (document != nullptr) document->Release();
      if (FAILED(hr)) return hr;
      g_state.contextPosition = position;
      g_state.frameWindow = info.hwndFrame;
      g_state.frameAccelerators = info.haccel;
      if (frame_ != nullptr) frame_->SetActiveObject(this, L"probe");
      if (!windowless) {
        HWND parent = nullptr;
        inPlaceSite_->GetWindow(&parent);
        g_state.siteWindow = parent;
        // The window class is registered once per process, against this module's handle, which
        // matches the one passed to CreateWindowExW.
        static const bool registered = [] {
          WNDCLASSW wc{};
          wc.lpfnWndProc = &ProbeWindowProc;
          wc.hInstance = ::GetModuleHandleW(probe::kDllName);
          wc.lpszClassName = L"ProbeControlWnd";
          return ::RegisterClassW(&wc) != 0;
        }();
        (void)registered;
        // The child window is placed at the position rectangle the site returned, inside the
        // site's window.
        window_ = ::CreateWindowExW(0, L"ProbeControlWnd", L"", WS_CHILD | WS_VISIBLE,
                                    position.left, position.top, position.right - position.left,
                                    position.bottom - position.top, parent, nullptr,
                                    ::GetModuleHandleW(probe::kDllName), nullptr);
        g_state.window = window_;
      }
      active_ = true;
      g_state.windowless = windowless;
      g_state.inPlaceActive = true;
    }
    // UI activation is separate from in-place activation, so an object already active can be
    // UI-activated later; OnUIActivate is sent only once until UIDeactivate.
    if (uiActivate && !uiActive_) {
      uiActive_ = true;
      g_state.uiActive = true;
      inPlaceSite_->OnUIActivate();
    }
    return S_OK;
  }

  ULONG refs_ = 1;
  IOleClientSite* clientSite_ = nullptr;
  IOleInPlaceSite* inPlaceSite_ = nullptr;
  IOleInPlaceSiteWindowless* windowlessSite_ = nullptr;
  IOleInPlaceFrame* frame_ = nullptr;
  // The IObjectWithSite site, held apart from the OLE client site.
  IUnknown* site_ = nullptr;
  // Null when windowless or not active.
  HWND window_ = nullptr;
  bool active_ = false;
  bool uiActive_ = false;
};

// A single static factory. AddRef and Release return fixed values and never delete, so it lasts as
// long as the module.
class ProbeFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // The new object starts at 1 reference, QueryInterface raises it to 2, and Release drops the
  // creator's, leaving the caller the only holder. If QueryInterface fails, that Release deletes
  // the object.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) ProbeControl();
    if (control == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = control->QueryInterface(iid, out);
    control->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ProbeFactory g_factory;

}  // namespace

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Both CLSIDs get the same factory, so either one creates a ProbeControl.
  if (clsid != probe::kClsid && clsid != probe::kUnregisteredClsid)
    return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

// The state lives in this module: it stays loaded for the whole test program.
HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// Exported so the test program can set the config and read the counters in this module's shared
// state.
probe::State* ProbeState() { return &g_state; }

}  // extern "C"
