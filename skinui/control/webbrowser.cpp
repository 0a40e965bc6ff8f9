/*
 * Hosts the web browser ActiveX object through CActiveXUI. The control is also the object's event
 * sink, its document UI handler, a service provider for a security manager, and the command target
 * for script errors. DoCreateControl creates the object, registers for accelerators, takes
 * IWebBrowser2, can navigate to the home page and connects the event sink. ReleaseControl undoes
 * these steps before the base releases the object. Nearly every callback goes to eventHandler_
 * when one is set and otherwise gives a fixed default answer.
 */
#include "webbrowser.h"

#include <exdispid.h>
#include <mshtml.h>

#include <cstring>
#include <string>

#include "activexguids.h"
#include "activexsite.h"
#include "attributeparsers.h"
#include "kzbaselog.h"
#include "paintmanager.h"
#include "strconv.h"

namespace SkinUI {

namespace guids = activex_guids;

namespace {

// Typed views of one event argument. Arguments arrive in reverse order; the browser passes most
// of them by reference. A missing argument or one of another type gives null (or 0), never a
// read through a wrong union member.
VARIANT* VariantArg(VARIANT& arg) {
  // Removes only one level of VT_VARIANT by-reference wrapping. Any other argument comes back as
  // it is, so callers still check its type.
  if (V_VT(&arg) == (VT_VARIANT | VT_BYREF)) return V_VARIANTREF(&arg);
  return &arg;
}

IDispatch* DispatchArg(VARIANT& arg) {
  VARIANT* v = VariantArg(arg);
  if (V_VT(v) == VT_DISPATCH) return V_DISPATCH(v);
  // A by-reference slot holding a null pointer gives null rather than being read through.
  if (V_VT(v) == (VT_DISPATCH | VT_BYREF) && V_DISPATCHREF(v) != nullptr) return *V_DISPATCHREF(v);
  return nullptr;
}

// Out arguments are accepted only as the by-reference slot itself, so a handler writes straight
// into the browser's storage.
IDispatch** DispatchOutArg(VARIANT& arg) {
  return V_VT(&arg) == (VT_DISPATCH | VT_BYREF) ? V_DISPATCHREF(&arg) : nullptr;
}

VARIANT_BOOL* BoolOutArg(VARIANT& arg) {
  return V_VT(&arg) == (VT_BOOL | VT_BYREF) ? V_BOOLREF(&arg) : nullptr;
}

BSTR StringArg(VARIANT& arg) {
  VARIANT* v = VariantArg(arg);
  if (V_VT(v) == VT_BSTR) return V_BSTR(v);
  if (V_VT(v) == (VT_BSTR | VT_BYREF) && V_BSTRREF(v) != nullptr) return *V_BSTRREF(v);
  return nullptr;
}

// VariantChangeType converts any convertible type, for example a VT_I2 or the BSTR "12", into 12.
// A failed conversion gives 0, and VariantClear frees any temporary made during the conversion.
long LongArg(VARIANT& arg) {
  VARIANT value;
  ::VariantInit(&value);
  long result = 0;
  if (SUCCEEDED(::VariantChangeType(&value, VariantArg(arg), 0, VT_I4))) result = V_I4(&value);
  ::VariantClear(&value);
  return result;
}

// Works like LongArg: anything that converts to VT_BOOL is accepted, and a failed conversion reads
// as false.
VARIANT_BOOL BoolArg(VARIANT& arg) {
  VARIANT value;
  ::VariantInit(&value);
  VARIANT_BOOL result = VARIANT_FALSE;
  if (SUCCEEDED(::VariantChangeType(&value, VariantArg(arg), 0, VT_BOOL))) result = V_BOOL(&value);
  ::VariantClear(&value);
  return result;
}

// How many arguments each handled event brings.
int ExpectedArgs(DISPID id) {
  // The counts equal the highest index Invoke reads plus one; BeforeNavigate2, for example, reads
  // a[0] through a[6] and needs 7. A result of -1 means Invoke forwards the event without reading
  // it.
  switch (id) {
    case DISPID_COMMANDSTATECHANGE:
      return 2;
    case DISPID_TITLECHANGE:
      return 1;
    case DISPID_BEFORENAVIGATE2:
      return 7;
    case DISPID_NAVIGATECOMPLETE2:
    case DISPID_DOCUMENTCOMPLETE:
      return 2;
    case DISPID_NAVIGATEERROR:
    case DISPID_NEWWINDOW3:
      return 5;
    default:
      return -1;
  }
}

// Reads one property of a script error's event object.
HRESULT ReadProperty(IDispatch* event, const wchar_t* name, VARIANT& value) {
  constexpr LCID kLocale = 0x0800;  // LOCALE_SYSTEM_DEFAULT
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  // The name is resolved anew on each read, then fetched as a property get with no arguments.
  HRESULT hr = event->GetIDsOfNames(IID_NULL, names, 1, kLocale, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return event->Invoke(id, IID_NULL, kLocale, DISPATCH_PROPERTYGET, &none, &value, nullptr,
                       nullptr);
}

}  // namespace

// SysAllocStringLen copies exactly the view's length, so the view need not end in a null. When the
// allocation fails, the variant stays VT_EMPTY.
CDuiVariant::CDuiVariant(std::wstring_view text) {
  ::VariantInit(this);
  BSTR copy = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy != nullptr) {
    V_VT(this) = VT_BSTR;
    V_BSTR(this) = copy;
  }
}

// Reads all five properties even after a failure and returns the first failing HRESULT. A field
// whose read fails keeps the value it had.
HRESULT ReadScriptError(IDispatch* event, ScriptErrorInfo& info) {
  if (event == nullptr) return E_POINTER;
  HRESULT first = S_OK;
  auto readLong = [&](const wchar_t* name, long& out) {
    CDuiVariant value;
    HRESULT hr = ReadProperty(event, name, value);
    if (SUCCEEDED(hr)) {
      out = LongArg(value);
    } else if (SUCCEEDED(first)) {
      first = hr;
    }
  };
  auto readText = [&](const wchar_t* name, std::wstring& out) {
    CDuiVariant value;
    HRESULT hr = ReadProperty(event, name, value);
    // The value is converted in place, so a property of any type that converts to text is
    // accepted.
    if (SUCCEEDED(hr)) hr = ::VariantChangeType(&value, &value, 0, VT_BSTR);
    if (SUCCEEDED(hr)) {
      // A null BSTR counts as the empty string.
      out.assign(V_BSTR(&value) != nullptr ? V_BSTR(&value) : L"");
    } else if (SUCCEEDED(first)) {
      first = hr;
    }
  };
  readLong(L"errorLine", info.line);
  readLong(L"errorCharacter", info.character);
  readLong(L"errorCode", info.code);
  readText(L"errorMessage", info.message);
  readText(L"errorUrl", info.url);
  return first;
}

// ---------------------------------------------------------------------------------------------
// Control

CWebBrowserUI::CWebBrowserUI() { clsid_ = guids::kClsidWebBrowser; }

// The qualified call runs this class's release, which drops the accelerator, the event sink and
// the browser pointer before the base releases the object.
CWebBrowserUI::~CWebBrowserUI() { CWebBrowserUI::ReleaseControl(); }

CControlUI* CWebBrowserUI::FactoryCreate() { return new CWebBrowserUI(); }

std::wstring_view CWebBrowserUI::GetClass() const { return L"WebBrowserUI"; }

void* CWebBrowserUI::GetInterface(std::wstring_view name) {
  if (name == L"WebBrowser") return static_cast<CWebBrowserUI*>(this);
  return CActiveXUI::GetInterface(name);
}

// "homepage" and "autonavi" are handled here; every other name goes to CActiveXUI.
void CWebBrowserUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"homepage") {
    SetHomePage(value);
  } else if (name == L"autonavi") {
    SetAutoNavigate(ParseBoolWord(value));
  } else {
    CActiveXUI::SetAttribute(name, value);
  }
}

// Failing to navigate or to connect events is only logged, and creation still answers true. When
// the IWebBrowser2 query fails, browser_ stays null and no navigation is tried.
bool CWebBrowserUI::DoCreateControl() {
  if (!CActiveXUI::DoCreateControl()) return false;
  if (manager_ != nullptr) manager_->AddTranslateAccelerator(this);
  // The reference placed in browser_ is released in ReleaseControl.
  GetControl(guids::kIidWebBrowser2, reinterpret_cast<void**>(&browser_));
  if (autoNavigate_ && !homePage_.IsEmpty() && browser_ != nullptr) {
    CDuiVariant url(homePage_.View());
    CDuiVariant empty;
    const HRESULT hr = browser_->Navigate2(&url, &empty, &empty, &empty, &empty);
    if (FAILED(hr)) {
      KZLOG_INFO("[WebBrowser] navigating to '%s' failed: 0x%08lX",
                 WideToUtf8(homePage_.GetData()).c_str(), static_cast<unsigned long>(hr));
    }
  }
  const HRESULT hr = RegisterEventHandler(true);
  if (FAILED(hr)) {
    KZLOG_INFO("[WebBrowser] no browser events: 0x%08lX", static_cast<unsigned long>(hr));
  }
  return true;
}

void CWebBrowserUI::ReleaseControl() {
  // created_ is cleared before anything is torn down.
  created_ = false;
  if (manager_ != nullptr) manager_->RemoveTranslateAccelerator(this);
  // The sink is disconnected only when a cookie shows that it was connected.
  if (eventCookie_ != 0) RegisterEventHandler(false);
  if (browser_ != nullptr) {
    browser_->Release();
    browser_ = nullptr;
  }
  // The object goes with the sink: creating again must not keep the previous browser alive.
  CActiveXUI::ReleaseControl();
}

HRESULT CWebBrowserUI::RegisterEventHandler(bool connect) {
  return ConnectEvents(oleObject_, guids::kDiidWebBrowserEvents2, connect);
}

IUnknown* CWebBrowserUI::GetDocumentHost() {
  return eventHandler_ != nullptr ? eventHandler_->GetDocumentHost(this) : nullptr;
}

// Runs on each NavigateComplete2 for the frame that finished and makes this control the document's
// UI handler. Any failed step quietly leaves the document as it was, and CSafeRelease drops the
// temporary interfaces on every return.
void CWebBrowserUI::AttachUIHandler(IDispatch* browser) {
  if (browser == nullptr) return;
  CSafeRelease<IWebBrowser2> web;
  if (FAILED(browser->QueryInterface(guids::kIidWebBrowser2, web.PutVoid()))) return;
  CSafeRelease<IDispatch> document;
  if (FAILED(web->get_Document(document.Put())) || !document) return;
  CSafeRelease<ICustomDoc> custom;
  if (FAILED(document->QueryInterface(guids::kIidCustomDoc, custom.PutVoid()))) return;
  custom->SetUIHandler(static_cast<IDocHostUIHandler*>(this));
}

// ---------------------------------------------------------------------------------------------
// IUnknown

HRESULT CWebBrowserUI::QueryInterface(REFIID iid, void** out) {
  // The out pointer is cleared first, so every failure leaves it null.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (iid == guids::kIidDocHostUIHandler) {
    *out = static_cast<IDocHostUIHandler*>(this);
  } else if (iid == IID_IDispatch || iid == IID_IUnknown) {
    // IUnknown too: COM's identity rule, which the connection point and the document rely on.
    *out = static_cast<IDispatch*>(this);
  } else if (iid == guids::kIidServiceProvider) {
    *out = static_cast<IServiceProvider*>(this);
  } else if (iid == guids::kIidInternetSecurityManager) {
    *out = static_cast<IInternetSecurityManager*>(this);
  } else if (iid == guids::kIidOleCommandTarget) {
    *out = static_cast<IOleCommandTarget*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Interlocked so that the count stays exact whichever thread the browser calls from.
ULONG CWebBrowserUI::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refCount_)); }

// The control tree owns the control: the count only tells COM callers what they hold.
ULONG CWebBrowserUI::Release() { return static_cast<ULONG>(::InterlockedDecrement(&refCount_)); }

// ---------------------------------------------------------------------------------------------
// IDispatch: the browser's events

HRESULT CWebBrowserUI::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                     DISPID* ids) {
  // With no handler, name lookup answers E_NOTIMPL.
  if (eventHandler_ == nullptr) return E_NOTIMPL;
  return eventHandler_->GetIDsOfNames(this, iid, names, count, lcid, ids);
}

HRESULT CWebBrowserUI::Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  // IDispatch requires riid to be IID_NULL; any other value is refused.
  if (iid != IID_NULL) return E_INVALIDARG;
  const int expected = ExpectedArgs(id);
  if (expected < 0) {
    // Status text changes are acknowledged and dropped, even when a handler is set.
    if (id == DISPID_STATUSTEXTCHANGE) return S_OK;
    if (eventHandler_ == nullptr) return DISP_E_MEMBERNOTFOUND;
    return eventHandler_->Invoke(this, id, iid, lcid, flags, params, result, exception, argError);
  }
  // The events below index their arguments: a short or missing list is refused, not read.
  if (params == nullptr || params->rgvarg == nullptr ||
      params->cArgs < static_cast<UINT>(expected))
    return DISP_E_BADPARAMCOUNT;
  // rgvarg holds the arguments in reverse, so a[0] is the last argument; BeforeNavigate2's first
  // argument, the frame, is a[6].
  VARIANT* a = params->rgvarg;
  // The UI handler is attached before the handler check, so it is installed even when no event
  // handler is set.
  if (id == DISPID_NAVIGATECOMPLETE2) AttachUIHandler(DispatchArg(a[1]));
  if (eventHandler_ == nullptr) return S_OK;
  switch (id) {
    case DISPID_COMMANDSTATECHANGE:
      // CommandStateChange brings the command and then the enable flag, so the command is a[1].
      eventHandler_->CommandStateChange(this, LongArg(a[1]), BoolArg(a[0]));
      break;
    case DISPID_TITLECHANGE:
      eventHandler_->TitleChange(this, StringArg(a[0]));
      break;
    case DISPID_BEFORENAVIGATE2:
      // a[0] is the Cancel flag, which the handler can set to stop the navigation.
      eventHandler_->BeforeNavigate2(this, DispatchArg(a[6]), VariantArg(a[5]), VariantArg(a[4]),
                                     VariantArg(a[3]), VariantArg(a[2]), VariantArg(a[1]),
                                     BoolOutArg(a[0]));
      break;
    case DISPID_NAVIGATECOMPLETE2:
      eventHandler_->NavigateComplete2(this, DispatchArg(a[1]), VariantArg(a[0]));
      break;
    case DISPID_DOCUMENTCOMPLETE:
      eventHandler_->DocumentComplete(this, DispatchArg(a[1]), VariantArg(a[0]));
      break;
    case DISPID_NAVIGATEERROR:
      eventHandler_->NavigateError(this, DispatchArg(a[4]), VariantArg(a[3]), VariantArg(a[2]),
                                   VariantArg(a[1]), BoolOutArg(a[0]));
      break;
    case DISPID_NEWWINDOW3:
      // NewWindow3's order is the new-window out pointer, Cancel, the flags, the context URL and
      // then the URL, which is a[0].
      eventHandler_->NewWindow3(this, DispatchOutArg(a[4]), BoolOutArg(a[3]),
                                static_cast<DWORD>(LongArg(a[2])), StringArg(a[1]),
                                StringArg(a[0]));
      break;
    default:
      break;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// IDocHostUIHandler

HRESULT CWebBrowserUI::ShowContextMenu(DWORD id, POINT* pt, IUnknown* target,
                                       IDispatch* reserved) {
  // When a handler is set, its answer decides whether the browser still shows its own menu.
  if (eventHandler_ != nullptr) return eventHandler_->ShowContextMenu(this, id, pt, target, reserved);
  return S_FALSE;  // the browser shows its own menu
}

HRESULT CWebBrowserUI::GetHostInfo(DOCHOSTUIINFO* info) {
  // The border flags are added to whatever the browser already set, before the handler sees the
  // structure and can change it.
  if (info != nullptr) info->dwFlags |= DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_NO3DOUTERBORDER;
  if (eventHandler_ != nullptr) return eventHandler_->GetHostInfo(this, info);
  return S_OK;
}

HRESULT CWebBrowserUI::ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                              IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) {
  if (eventHandler_ != nullptr)
    return eventHandler_->ShowUI(this, id, active, target, frame, document);
  return S_OK;
}

HRESULT CWebBrowserUI::HideUI() {
  return eventHandler_ != nullptr ? eventHandler_->HideUI(this) : S_OK;
}

HRESULT CWebBrowserUI::UpdateUI() {
  return eventHandler_ != nullptr ? eventHandler_->UpdateUI(this) : S_OK;
}

HRESULT CWebBrowserUI::EnableModeless(BOOL enable) {
  // Without a handler, these window-state callbacks answer E_NOTIMPL.
  return eventHandler_ != nullptr ? eventHandler_->EnableModeless(this, enable) : E_NOTIMPL;
}

HRESULT CWebBrowserUI::OnDocWindowActivate(BOOL activate) {
  return eventHandler_ != nullptr ? eventHandler_->OnDocWindowActivate(this, activate) : E_NOTIMPL;
}

HRESULT CWebBrowserUI::OnFrameWindowActivate(BOOL activate) {
  return eventHandler_ != nullptr ? eventHandler_->OnFrameWindowActivate(this, activate)
                                  : E_NOTIMPL;
}

HRESULT CWebBrowserUI::ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) {
  return eventHandler_ != nullptr ? eventHandler_->ResizeBorder(this, border, window, frame)
                                  : E_NOTIMPL;
}

HRESULT CWebBrowserUI::TranslateAccelerator(LPMSG msg, const GUID* group, DWORD command) {
  // S_FALSE lets the browser handle the key itself.
  return eventHandler_ != nullptr ? eventHandler_->TranslateAccelerator(this, msg, group, command)
                                  : S_FALSE;
}

HRESULT CWebBrowserUI::GetOptionKeyPath(LPOLESTR* key, DWORD reserved) {
  if (eventHandler_ != nullptr) return eventHandler_->GetOptionKeyPath(this, key, reserved);
  return E_NOTIMPL;
}

HRESULT CWebBrowserUI::GetDropTarget(IDropTarget* target, IDropTarget** out) {
  // S_FALSE tells the browser that no replacement drop target or external object is given.
  return eventHandler_ != nullptr ? eventHandler_->GetDropTarget(this, target, out) : S_FALSE;
}

HRESULT CWebBrowserUI::GetExternal(IDispatch** out) {
  return eventHandler_ != nullptr ? eventHandler_->GetExternal(this, out) : S_FALSE;
}

HRESULT CWebBrowserUI::TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* out) {
  if (eventHandler_ != nullptr) return eventHandler_->TranslateUrl(this, translate, url, out);
  // The out pointer is cleared so the browser never reads an unset string.
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CWebBrowserUI::FilterDataObject(IDataObject* data, IDataObject** out) {
  if (eventHandler_ != nullptr) return eventHandler_->FilterDataObject(this, data, out);
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------------------------
// IServiceProvider

HRESULT CWebBrowserUI::QueryService(REFGUID service, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Only the security manager service is offered, and only when the service and the interface both
  // name it.
  if (service == guids::kIidInternetSecurityManager && iid == guids::kIidInternetSecurityManager) {
    *out = static_cast<IInternetSecurityManager*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// ---------------------------------------------------------------------------------------------
// IOleCommandTarget

HRESULT CWebBrowserUI::QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) {
  // No command is reported as supported.
  return OLECMDERR_E_NOTSUPPORTED;
}

HRESULT CWebBrowserUI::Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) {
  // Only the show-script-error command of the document host command group is handled; anything
  // else returns an OLECMDERR code.
  if (group == nullptr || *group != guids::kCgidDocHostCommandHandler)
    return OLECMDERR_E_UNKNOWNGROUP;
  if (command != OLECMDID_SHOWSCRIPTERROR) return OLECMDERR_E_NOTSUPPORTED;
  return ReportScriptError(in, out);
}

HRESULT CWebBrowserUI::ReportScriptError(VARIANT* in, VARIANT* out) {
  // The error is logged (and given to the handler) instead of the browser's error box; when it
  // cannot be read, the failure goes back to the browser, which then handles it its own way.
  if (in == nullptr || (V_VT(in) != VT_UNKNOWN && V_VT(in) != VT_DISPATCH) ||
      V_UNKNOWN(in) == nullptr)
    return E_INVALIDARG;
  CSafeRelease<IHTMLDocument2> document;
  // The document arrives as the in argument. The chain runs from the document to its window, to
  // that window's current event, to that event's IDispatch.
  HRESULT hr = V_UNKNOWN(in)->QueryInterface(guids::kIidHTMLDocument2, document.PutVoid());
  if (FAILED(hr)) return hr;
  CSafeRelease<IHTMLWindow2> window;
  hr = document->get_parentWindow(window.Put());
  if (FAILED(hr)) return hr;
  if (!window) return E_FAIL;
  CSafeRelease<IHTMLEventObj> event;
  hr = window->get_event(event.Put());
  if (FAILED(hr)) return hr;
  if (!event) return E_FAIL;
  CSafeRelease<IDispatch> eventDispatch;
  hr = event->QueryInterface(IID_IDispatch, eventDispatch.PutVoid());
  if (FAILED(hr)) return hr;
  ScriptErrorInfo info;
  // The log line is written before the failure check, so a partly read error still appears in the
  // log.
  hr = ReadScriptError(eventDispatch.Get(), info);
  KZLOG_INFO("[WebBrowser] script error %ld at line %ld, character %ld of '%s': %s", info.code,
             info.line, info.character, WideToUtf8(info.url).c_str(),
             WideToUtf8(info.message).c_str());
  if (FAILED(hr)) return hr;
  if (eventHandler_ != nullptr) eventHandler_->ScriptError(this, info);
  // Whatever out held is cleared before the answer is written into it.
  if (out != nullptr) {
    ::VariantClear(out);
    V_VT(out) = VT_BOOL;
    V_BOOL(out) = VARIANT_TRUE;  // go on running the page's scripts
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Keyboard

LRESULT CWebBrowserUI::TranslateAccelerator(MSG* msg) {
  // Only messages from WM_KEYFIRST up to the bound in this test are offered to the browser.
  if (msg == nullptr || msg->message < WM_KEYFIRST || msg->message > 0x0109) return S_FALSE;
  if (browser_ == nullptr) return E_NOTIMPL;
  if (hostWindow_ == nullptr) return S_FALSE;
  // Walks from the focused window up through its parents, so the browser gets the key only when
  // focus is on its host window or inside it.
  for (HWND wnd = ::GetFocus(); wnd != nullptr; wnd = ::GetParent(wnd)) {
    if (wnd != hostWindow_) continue;
    // The in-place active object is queried on each key and released at the end of the call.
    CSafeRelease<IOleInPlaceActiveObject> active;
    if (FAILED(browser_->QueryInterface(IID_IOleInPlaceActiveObject, active.PutVoid())))
      return S_FALSE;
    return active->TranslateAccelerator(msg);
  }
  return S_FALSE;
}

// ---------------------------------------------------------------------------------------------
// IInternetSecurityManager. A hosted page must not gain rights through its host: each answer is
// INET_E_DEFAULT_ACTION, which sends the browser to the system's zone policy, with the outputs
// set to values that grant nothing.

HRESULT CWebBrowserUI::SetSecuritySite(IInternetSecurityMgrSite*) { return INET_E_DEFAULT_ACTION; }

HRESULT CWebBrowserUI::GetSecuritySite(IInternetSecurityMgrSite** site) {
  if (site != nullptr) *site = nullptr;
  return INET_E_DEFAULT_ACTION;
}

HRESULT CWebBrowserUI::MapUrlToZone(LPCWSTR, DWORD* zone, DWORD) {
  // URLZONE_INVALID names no zone, so no zone's rights are handed out.
  if (zone != nullptr) *zone = static_cast<DWORD>(URLZONE_INVALID);
  return INET_E_DEFAULT_ACTION;
}

HRESULT CWebBrowserUI::GetSecurityId(LPCWSTR, BYTE*, DWORD* size, DWORD_PTR) {
  if (size != nullptr) *size = 0;
  return INET_E_DEFAULT_ACTION;
}

HRESULT CWebBrowserUI::ProcessUrlAction(LPCWSTR, DWORD, BYTE* policy, DWORD policySize, BYTE*,
                                        DWORD, DWORD, DWORD) {
  if (policy != nullptr && policySize >= sizeof(DWORD)) {
    const DWORD disallow = URLPOLICY_DISALLOW;
    // memcpy writes the DWORD into the byte buffer without assuming that it is aligned.
    std::memcpy(policy, &disallow, sizeof(disallow));
  }
  return INET_E_DEFAULT_ACTION;
}

HRESULT CWebBrowserUI::QueryCustomPolicy(LPCWSTR, REFGUID, BYTE** policy, DWORD* policySize,
                                         BYTE*, DWORD, DWORD) {
  // Both outputs are cleared so the browser finds no custom policy.
  if (policy != nullptr) *policy = nullptr;
  if (policySize != nullptr) *policySize = 0;
  return INET_E_DEFAULT_ACTION;
}

HRESULT CWebBrowserUI::SetZoneMapping(DWORD, LPCWSTR, DWORD) { return INET_E_DEFAULT_ACTION; }

HRESULT CWebBrowserUI::GetZoneMappings(DWORD, IEnumString** out, DWORD) {
  // No enumerator is given back.
  if (out != nullptr) *out = nullptr;
  return INET_E_DEFAULT_ACTION;
}

}  // namespace SkinUI
