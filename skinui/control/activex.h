// CActiveXUI: a control that embeds a COM ActiveX control (an OLE object) in a skinned window. It
// creates the object from a class identifier (or through the "DllGetClassObject" of a module in
// the program's or the skin's folder), acts as its container through a CActiveXCtrl site, and
// activates it in place: windowless (the object draws into the window's DC and gets window
// messages through this control's message filter) or in a child host window (CActiveXWnd). The
// object's extent and position follow the control's rectangle.
//
// Ownership: the control owns one reference on the object and one on the site; the site may
// outlive the control while the object holds it. Objects are made in-process only. UI thread only,
// in the apartment the installer initialises.
#pragma once

#include <windows.h>

#include <ole2.h>

#include <string>

#include "uicontrol.h"
#include "uievent.h"

namespace SkinUI {

class CActiveXCtrl;

// Connects `sink` to the object's connection point for `events` (Advise, storing the cookie) or
// disconnects it (Unadvise with the cookie, which is then cleared); the HRESULT of the chain.
HRESULT ConnectEventSink(IUnknown* object, REFIID events, IUnknown* sink, bool connect,
                         DWORD& cookie);

// The IDispatch face through which a hosting control receives its object's events: the
// connection's cookie and the type information a sink does not have. The control answers
// IUnknown (its own faces) and Invoke (its own events). COM objects are never deleted through this
// face, so it needs no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CEventSinkDispatch : public IDispatch {
 public:
  bool IsEventSinkConnected() const { return eventCookie_ != 0; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;

 protected:
  // Connects (true) or disconnects this sink on `object`'s connection point for `events`.
  HRESULT ConnectEvents(IUnknown* object, REFIID events, bool connect) {
    return ConnectEventSink(object, events, static_cast<IDispatch*>(this), connect, eventCookie_);
  }

  DWORD eventCookie_ = 0;
};
#pragma GCC diagnostic pop

class CActiveXUI : public CControlUI, public IMessageFilterUI {
 public:
  CActiveXUI();
  ~CActiveXUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void SetVisible(bool value = true) override;
  void SetParentVisible(bool value) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;

  virtual bool IsDelayCreate() const { return delayCreate_; }
  virtual void SetDelayCreate(bool value);
  virtual bool IsMFC() const { return mfc_; }
  virtual void SetMFC(bool value) { mfc_ = value; }
  // Removes the message filter, detaches and releases the object and the site.
  virtual void ReleaseControl();
  // Creates and activates the object; true on success.
  virtual bool DoCreateControl();

  // The filter a windowless object's window messages go through.
  LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  // Sets the class from braced GUID text or a ProgID; an unknown class is ignored (false).
  bool SetClassText(std::wstring_view text);
  const CLSID& GetClsid() const { return clsid_; }
  const CUIString& GetModuleName() const { return moduleName_; }
  void SetModuleName(std::wstring_view name) { moduleName_ = name; }
  bool IsCreated() const { return created_; }
  // E_POINTER for a null out pointer, E_PENDING without an object, else the object's answer.
  HRESULT GetControl(REFIID iid, void** out) const;
  // The host window of a windowed object, the manager's window for a windowless one; null before
  // activation.
  HWND GetHostWindow() const { return hostWindow_; }
  // The site while the control holds it (not AddRef'd); for containers that look at it.
  CActiveXCtrl* GetSite() const { return site_; }

  // The full path "modulename" may load: a name inside the program's folder or the skin folder
  // (a relative name is looked up in those two, an absolute one must lie inside one of them);
  // empty when there is no such file. Exposed for tests.
  static std::wstring ResolveModulePath(std::wstring_view name);

 protected:
  // Sets the object's extent (HIMETRIC) and in-place rectangles from the control's rectangle.
  void UpdateObjectRects();
  void MoveHostWindow();

  CLSID clsid_{};
  CUIString moduleName_;
  bool created_ = false;
  bool delayCreate_ = true;
  bool mfc_ = false;
  IOleObject* oleObject_ = nullptr;  // owned reference
  CActiveXCtrl* site_ = nullptr;     // owned reference
  HWND hostWindow_ = nullptr;        // not owned (the site owns a windowed host)

 private:
  // Creates the object through the module's class factory, else through COM (in-process).
  HRESULT CreateObject(IUnknown** out);

  friend class CActiveXCtrl;
  friend class CActiveXWnd;
};

}  // namespace SkinUI
