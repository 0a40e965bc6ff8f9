// CWebBrowserUI: hosts the system web browser control. On top of the ActiveX host it acts as the
// browser's document host (UI handler, service provider, command target, security manager),
// listens to its DWebBrowserEvents2 events through a connection point, lets keyboard messages
// reach the page while the focus is inside the browser's window, and can navigate once to a home
// page when it is created.
//
// Ownership: the control tree owns the control; the COM faces share one count that deletes
// nothing. The event handler is borrowed and must outlive the control. UI thread only (the
// browser's apartment).
#pragma once

#include <windows.h>

#include <docobj.h>
#include <exdisp.h>
#include <mshtmhst.h>
#include <servprov.h>
#include <urlmon.h>

#include <string>

#include "activex.h"

namespace SkinUI {

class CWebBrowserUI;

// Owns a VARIANT and clears it at the end of its scope.
class CDuiVariant : public VARIANT {
 public:
  CDuiVariant() { ::VariantInit(this); }
  explicit CDuiVariant(std::wstring_view text);  // VT_BSTR
  ~CDuiVariant() { ::VariantClear(this); }
  CDuiVariant(const CDuiVariant&) = delete;
  CDuiVariant& operator=(const CDuiVariant&) = delete;
};

// What a script error in a hosted page said, as the browser's event object gives it.
struct ScriptErrorInfo {
  long line = 0;
  long character = 0;
  long code = 0;
  std::wstring message;
  std::wstring url;
};

// Reads "errorLine", "errorCharacter", "errorCode", "errorMessage" and "errorUrl" from a script
// error's event object; the first failing lookup or read is returned.
HRESULT ReadScriptError(IDispatch* event, ScriptErrorInfo& info);

// An application's view of the browser's events and document-host questions. Every operation
// gets the control first; the defaults are the answers the control gives without a handler.
// Pointer arguments the browser did not supply (or supplied with another type) arrive as null.
class IWebBrowserEventHandler {
 public:
  virtual void BeforeNavigate2(CWebBrowserUI*, IDispatch* browser, VARIANT* url, VARIANT* flags,
                               VARIANT* targetFrame, VARIANT* postData, VARIANT* headers,
                               VARIANT_BOOL* cancel) {}
  virtual void NavigateError(CWebBrowserUI*, IDispatch* browser, VARIANT* url, VARIANT* frame,
                             VARIANT* statusCode, VARIANT_BOOL* cancel) {}
  virtual void NavigateComplete2(CWebBrowserUI*, IDispatch* browser, VARIANT* url) {}
  virtual void NewWindow3(CWebBrowserUI*, IDispatch** newBrowser, VARIANT_BOOL* cancel,
                          DWORD flags, BSTR contextUrl, BSTR url) {}
  virtual void CommandStateChange(CWebBrowserUI*, long command, VARIANT_BOOL enable) {}
  virtual void TitleChange(CWebBrowserUI*, BSTR title) {}
  virtual void DocumentComplete(CWebBrowserUI*, IDispatch* browser, VARIANT* url) {}
  // A script error in the page; it has been logged already.
  virtual void ScriptError(CWebBrowserUI*, const ScriptErrorInfo&) {}
  // Every other event of the browser.
  virtual HRESULT Invoke(CWebBrowserUI*, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                         EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
  }
  virtual HRESULT GetIDsOfNames(CWebBrowserUI*, REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
  }

  // IDocHostUIHandler's questions.
  virtual HRESULT ShowContextMenu(CWebBrowserUI*, DWORD, POINT*, IUnknown*, IDispatch*) {
    return S_FALSE;
  }
  virtual HRESULT GetHostInfo(CWebBrowserUI*, DOCHOSTUIINFO*) { return S_OK; }
  virtual HRESULT ShowUI(CWebBrowserUI*, DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                         IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
    return S_OK;
  }
  virtual HRESULT HideUI(CWebBrowserUI*) { return S_OK; }
  virtual HRESULT UpdateUI(CWebBrowserUI*) { return S_OK; }
  virtual HRESULT EnableModeless(CWebBrowserUI*, BOOL) { return E_NOTIMPL; }
  virtual HRESULT OnDocWindowActivate(CWebBrowserUI*, BOOL) { return E_NOTIMPL; }
  virtual HRESULT OnFrameWindowActivate(CWebBrowserUI*, BOOL) { return E_NOTIMPL; }
  virtual HRESULT ResizeBorder(CWebBrowserUI*, LPCRECT, IOleInPlaceUIWindow*, BOOL) {
    return E_NOTIMPL;
  }
  virtual HRESULT TranslateAccelerator(CWebBrowserUI*, LPMSG, const GUID*, DWORD) {
    return S_FALSE;
  }
  virtual HRESULT GetOptionKeyPath(CWebBrowserUI*, LPOLESTR*, DWORD) { return E_NOTIMPL; }
  virtual HRESULT GetDropTarget(CWebBrowserUI*, IDropTarget*, IDropTarget**) { return S_FALSE; }
  virtual HRESULT GetExternal(CWebBrowserUI*, IDispatch**) { return S_FALSE; }
  virtual HRESULT TranslateUrl(CWebBrowserUI*, DWORD, LPWSTR, LPWSTR*) { return E_NOTIMPL; }
  virtual HRESULT FilterDataObject(CWebBrowserUI*, IDataObject*, IDataObject**) {
    return E_NOTIMPL;
  }
  // An application's own document-host object, if it has one.
  virtual IUnknown* GetDocumentHost(CWebBrowserUI*) { return nullptr; }

 protected:
  ~IWebBrowserEventHandler() = default;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CWebBrowserUI : public CActiveXUI,
                      public IDocHostUIHandler,
                      public IServiceProvider,
                      public IOleCommandTarget,
                      public CEventSinkDispatch,
                      public ITranslateAccelerator,
                      public IInternetSecurityManager {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void ReleaseControl() override;
  bool DoCreateControl() override;
  // The application's document-host object; null without a handler.
  virtual IUnknown* GetDocumentHost();

  const CUIString& GetHomePage() const { return homePage_; }
  void SetHomePage(std::wstring_view url) { homePage_ = url; }
  bool IsAutoNavigate() const { return autoNavigate_; }
  void SetAutoNavigate(bool value) { autoNavigate_ = value; }
  void SetEventHandler(IWebBrowserEventHandler* handler) { eventHandler_ = handler; }
  // The browser's IWebBrowser2 (not AddRef'd); null when the object has none.
  IWebBrowser2* GetWebBrowser2() const { return browser_; }

  // IUnknown (all faces)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: the DWebBrowserEvents2 sink
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;
  // IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD id, POINT* pt, IUnknown* target,
                                            IDispatch* reserved) override;
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override;
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD id, IOleInPlaceActiveObject* active,
                                   IOleCommandTarget* target, IOleInPlaceFrame* frame,
                                   IOleInPlaceUIWindow* document) override;
  HRESULT STDMETHODCALLTYPE HideUI() override;
  HRESULT STDMETHODCALLTYPE UpdateUI() override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window,
                                         BOOL frameWindow) override;
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg, const GUID* group,
                                                 DWORD command) override;
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget* target, IDropTarget** out) override;
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* out) override;
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject* data, IDataObject** out) override;
  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override;
  // IOleCommandTarget
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands,
                                        OLECMDTEXT* text) override;
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in,
                                 VARIANT* out) override;
  // ITranslateAccelerator (the manager's list)
  LRESULT TranslateAccelerator(MSG* msg) override;
  // IInternetSecurityManager: every decision is left to the system's zone policy.
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite* site) override;
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** site) override;
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR url, BYTE* id, DWORD* size,
                                          DWORD_PTR reserved) override;
  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR url, DWORD action, BYTE* policy,
                                             DWORD policySize, BYTE* context, DWORD contextSize,
                                             DWORD flags, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR url, REFGUID key, BYTE** policy,
                                              DWORD* policySize, BYTE* context,
                                              DWORD contextSize, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR pattern, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD zone, IEnumString** out, DWORD flags) override;

 protected:
  // Connects (true) or disconnects the event sink; the HRESULT of the chain.
  HRESULT RegisterEventHandler(bool connect);
  // The document host of the browser that fired NavigateComplete2 becomes this control.
  void AttachUIHandler(IDispatch* browser);
  HRESULT ReportScriptError(VARIANT* in, VARIANT* out);

  IWebBrowser2* browser_ = nullptr;  // owned reference
  volatile LONG refCount_ = 0;
  CUIString homePage_;
  bool autoNavigate_ = false;
  IWebBrowserEventHandler* eventHandler_ = nullptr;  // not owned
};
#pragma GCC diagnostic pop

}  // namespace SkinUI
