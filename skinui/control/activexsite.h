// The container side of ActiveX hosting: the site object (CActiveXCtrl) a hosted COM object talks
// to, the enumerator its container hands out (CActiveXEnum), the in-place frame handed out with
// the window context (CActiveXFrameWnd), and the child host window (CActiveXWnd) for objects that
// are not windowless.
//
// Ownership: a CActiveXUI control makes its site with one reference and gives that reference up
// when it releases the object; the site then lives only as long as the object holds references,
// and every operation that needs the control answers E_UNEXPECTED once it is detached. The site
// owns its host window object, its one frame and its one accelerator table (made on the first
// window-context request). Reference counts are plain: UI thread only (the apartment the
// installer initialises).
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <ole2.h>

#include <utility>

#include "windowwnd.h"

namespace SkinUI {

class CActiveXUI;
class CActiveXCtrl;

// Owns one COM reference and releases it when it goes out of scope.
template <typename T>
class CSafeRelease {
 public:
  CSafeRelease() = default;
  explicit CSafeRelease(T* p) : p_(p) {}
  CSafeRelease(const CSafeRelease&) = delete;
  CSafeRelease& operator=(const CSafeRelease&) = delete;
  CSafeRelease(CSafeRelease&& other) noexcept : p_(other.Detach()) {}
  CSafeRelease& operator=(CSafeRelease&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ~CSafeRelease() { Reset(); }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset(T* p = nullptr) {
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  // For calls that hand out a reference through an out pointer (the old one is released first).
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

 private:
  T* p_ = nullptr;
};

// The child window that hosts an object which is not windowless: the object creates its own
// window inside it. Its window procedure never outlives the site that made it.
class CActiveXWnd : public CWindowWnd {
 public:
  static constexpr UINT kCaretTimerId = 20;

  explicit CActiveXWnd(CActiveXCtrl* site) : site_(site) {}
  // A visible child of the owner's window, with an empty rectangle; null on failure.
  HWND Init(HWND parent);

  std::wstring_view GetWindowClass() const override { return L"ActiveXWnd"; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

  bool IsCaretOn() const { return caretOn_; }

 private:
  // The object's DoVerb with this window and the control's rectangle.
  void DoVerb(LONG verb);
  LRESULT OnPrint(HDC dc);

  CActiveXCtrl* site_;  // not owned: the site owns this object
  int blink_ = 0;
  bool caretOn_ = false;
};

// COM interfaces have no virtual destructor; each object below deletes itself as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IEnumUnknown over the one hosted object.
class CActiveXEnum final : public IEnumUnknown {
 public:
  explicit CActiveXEnum(IUnknown* object);
  CActiveXEnum(const CActiveXEnum&) = delete;
  CActiveXEnum& operator=(const CActiveXEnum&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** items, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumUnknown** out) override;

 private:
  ~CActiveXEnum();

  ULONG refs_ = 1;
  ULONG position_ = 0;
  IUnknown* object_;  // owned reference
};

// The in-place frame: the window a hosted object's menus, borders and status would go to. The
// site makes one per activation and clears its owner before the control goes away, so an object
// that keeps the frame longer gets E_UNEXPECTED instead of a dangling control.
class CActiveXFrameWnd final : public IOleInPlaceFrame {
 public:
  explicit CActiveXFrameWnd(CActiveXUI* owner) : owner_(owner) {}
  CActiveXFrameWnd(const CActiveXFrameWnd&) = delete;
  CActiveXFrameWnd& operator=(const CActiveXFrameWnd&) = delete;

  void Detach();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceUIWindow
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT border) override;
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object,
                                            LPCOLESTR name) override;
  // IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU shared, LPOLEMENUGROUPWIDTHS widths) override;
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU shared, HOLEMENU ole, HWND activeObject) override;
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU shared) override;
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg, WORD id) override;

 private:
  ~CActiveXFrameWnd();

  ULONG refs_ = 1;
  CActiveXUI* owner_;                               // not owned; null once detached
  IOleInPlaceActiveObject* activeObject_ = nullptr;  // owned reference
};

class CActiveXCtrl final : public IOleClientSite,
                           public IOleInPlaceSiteWindowless,
                           public IOleControlSite,
                           public IObjectWithSite,
                           public IOleContainer {
 public:
  explicit CActiveXCtrl(CActiveXUI* owner) : owner_(owner) {}
  CActiveXCtrl(const CActiveXCtrl&) = delete;
  CActiveXCtrl& operator=(const CActiveXCtrl&) = delete;

  // The owner gives the site up: later operations that need it answer E_UNEXPECTED, and the
  // window-context objects are let go (a frame holding the object's active object would
  // otherwise keep the object and the site alive in a cycle).
  void Detach();
  CActiveXUI* GetOwner() const { return owner_; }

  // Read by the owner and the host window.
  IViewObject* GetViewObject() const { return viewObject_; }
  void SetViewObject(IViewObject* view);  // takes the reference
  IOleInPlaceObject* GetInPlaceObject() const { return inPlaceObject_; }
  bool IsWindowless() const { return windowless_; }
  bool IsInPlaceActive() const { return inPlaceActive_; }
  bool IsUIActivated() const { return uiActivated_; }
  bool IsFocused() const { return focused_; }
  bool IsCaptured() const { return captured_; }
  bool IsLocked() const { return locked_; }
  void SetFocused(bool value) { focused_ = value; }
  CActiveXWnd* GetHostWindowObject() const { return window_; }
  // Undoes the running lock taken at in-place activation (once).
  void UnlockRunning();

  // IUnknown (all faces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** out) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** out) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;
  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* hwnd) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override;
  HRESULT STDMETHODCALLTYPE OnUIActivate() override;
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame,
                                             IOleInPlaceUIWindow** document, LPRECT position,
                                             LPRECT clip, LPOLEINPLACEFRAMEINFO info) override;
  HRESULT STDMETHODCALLTYPE Scroll(SIZE extent) override;
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) override;
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override;
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override;
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override;
  // IOleInPlaceSiteEx
  HRESULT STDMETHODCALLTYPE OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivateEx(BOOL noRedraw) override;
  HRESULT STDMETHODCALLTYPE RequestUIActivate() override;
  // IOleInPlaceSiteWindowless
  HRESULT STDMETHODCALLTYPE CanWindowlessActivate() override;
  HRESULT STDMETHODCALLTYPE GetCapture() override;
  HRESULT STDMETHODCALLTYPE SetCapture(BOOL capture) override;
  HRESULT STDMETHODCALLTYPE GetFocus() override;
  HRESULT STDMETHODCALLTYPE SetFocus(BOOL focus) override;
  HRESULT STDMETHODCALLTYPE GetDC(LPCRECT rect, DWORD flags, HDC* dc) override;
  HRESULT STDMETHODCALLTYPE ReleaseDC(HDC dc) override;
  HRESULT STDMETHODCALLTYPE InvalidateRect(LPCRECT rect, BOOL erase) override;
  HRESULT STDMETHODCALLTYPE InvalidateRgn(HRGN region, BOOL erase) override;
  HRESULT STDMETHODCALLTYPE ScrollRect(INT dx, INT dy, LPCRECT scroll, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE AdjustRect(LPRECT rect) override;
  HRESULT STDMETHODCALLTYPE OnDefWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                               LRESULT* result) override;
  // IOleControlSite
  HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override;
  HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL lock) override;
  HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container,
                                            DWORD flags) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg, DWORD modifiers) override;
  HRESULT STDMETHODCALLTYPE OnFocus(BOOL focus) override;
  HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override;
  // IObjectWithSite
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** out) override;
  // IOleContainer (IParseDisplayName)
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten,
                                             IMoniker** out) override;
  HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, IEnumUnknown** out) override;
  HRESULT STDMETHODCALLTYPE LockContainer(BOOL lock) override;

 private:
  ~CActiveXCtrl();

  HRESULT CreateHostWindow();
  void DestroyHostWindow();
  void ReleaseWindowContext();

  ULONG refs_ = 1;
  CActiveXUI* owner_;                          // not owned; null once the owner lets go
  CActiveXWnd* window_ = nullptr;              // owned
  IUnknown* outerSite_ = nullptr;              // owned reference (SetSite)
  IViewObject* viewObject_ = nullptr;          // owned reference; may be IViewObject2/Ex
  IOleInPlaceObject* inPlaceObject_ = nullptr;  // owned; IOleInPlaceObjectWindowless when windowless
  CActiveXFrameWnd* frame_ = nullptr;          // owned reference, made on the first context request
  HACCEL accelerators_ = nullptr;              // owned, made with the frame
  bool locked_ = false;
  bool focused_ = false;
  bool captured_ = false;
  bool uiActivated_ = false;
  bool inPlaceActive_ = false;
  bool windowless_ = false;
  bool runningLocked_ = false;
};
#pragma GCC diagnostic pop

}  // namespace SkinUI
