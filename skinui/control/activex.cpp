/*
 * Hosts an OLE object inside a skinned window. Attribute text sets the class and an optional
 * module, and DoCreateControl builds the object. It tries the module's DllGetClassObject first,
 * then in-process COM, ties the object to a new CActiveXCtrl site, initialises it and activates it
 * in the manager's window. SetPos creates the object at first layout when creation was delayed,
 * then pushes the extent and rectangles to the object. A windowless object paints through its view
 * object and gets input through FilterMessage; a windowed one is moved and shown through its host
 * window. ReleaseControl undoes creation before every new creation and in the destructor.
 */
#include "activex.h"

#include <windowsx.h>

#include <cstdio>
#include <string>
#include <vector>

#include "activexsite.h"
#include "attributeparsers.h"
#include "kzbaselog.h"
#include "paintmanager.h"
#include "strconv.h"

namespace SkinUI {

namespace {

bool IsNullGuid(const GUID& guid) { return guid == GUID_NULL; }

// Appending the backslash makes the later prefix test match whole folder names, so "C:\App\" does
// not also accept "C:\AppData\x.dll".
std::wstring WithTrailingSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

// The absolute, normalised form of a path; empty when it cannot be made.
std::wstring FullPath(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  // GetFullPathNameW returns the needed size, counting the terminator, when the 520-character
  // buffer is too small, so any n of 520 or more means the result did not fit.
  if (n == 0 || n >= MAX_PATH * 2) return {};
  return std::wstring(buffer, n);
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  // Compares only the first prefix.size() characters, ordinally and without regard to case, so the
  // test cannot depend on the user's locale.
  return text.size() >= prefix.size() &&
         ::CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                                static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The folders "modulename" may load from: the program's own and the skin folder.
std::vector<std::wstring> TrustedModuleFolders() {
  std::vector<std::wstring> folders;
  wchar_t exe[MAX_PATH * 2];
  const DWORD n = ::GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  // A result equal to the buffer size means the name was truncated, so only n below 520 is
  // trusted.
  if (n > 0 && n < MAX_PATH * 2) {
    std::wstring path(exe, n);
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) folders.push_back(WithTrailingSlash(path.substr(0, slash)));
  }
  std::wstring skin(CPaintManagerUI::GetResourcePath());
  if (!skin.empty()) {
    // The skin path is made absolute so it compares against the absolute paths that
    // ResolveModulePath builds.
    std::wstring full = FullPath(skin);
    if (!full.empty()) folders.push_back(WithTrailingSlash(full));
  }
  return folders;
}

std::string HexCode(HRESULT hr) {
  char text[16];
  // Eight hex digits of the unsigned HRESULT; for example, E_FAIL prints as "0x80004005".
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace

HRESULT ConnectEventSink(IUnknown* object, REFIID events, IUnknown* sink, bool connect,
                         DWORD& cookie) {
  if (object == nullptr) return E_POINTER;
  CSafeRelease<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
  if (FAILED(hr)) return hr;
  CSafeRelease<IConnectionPoint> point;
  hr = container->FindConnectionPoint(events, point.Put());
  if (FAILED(hr)) return hr;
  // FindConnectionPoint may report success yet hand back no pointer, so that case is turned into
  // an error here.
  if (!point) return E_NOINTERFACE;
  if (connect) {
    DWORD newCookie = 0;
    hr = point->Advise(sink, &newCookie);
    // The caller's cookie changes only when Advise succeeds.
    if (SUCCEEDED(hr)) cookie = newCookie;
  } else {
    hr = point->Unadvise(cookie);
    // The cookie is cleared whatever Unadvise returns, so IsEventSinkConnected reports false
    // afterwards.
    cookie = 0;
  }
  return hr;
}

HRESULT CEventSinkDispatch::GetTypeInfoCount(UINT* count) {
  // The out values are zeroed before E_NOTIMPL so a caller never reads an uninitialised count or
  // pointer.
  if (count != nullptr) *count = 0;
  return E_NOTIMPL;
}

HRESULT CEventSinkDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

CActiveXUI::CActiveXUI() = default;

// The qualified call runs this class's ReleaseControl even if a derived class overrides it, since
// the derived part is already destroyed here.
CActiveXUI::~CActiveXUI() { CActiveXUI::ReleaseControl(); }

CControlUI* CActiveXUI::FactoryCreate() { return new CActiveXUI(); }

std::wstring_view CActiveXUI::GetClass() const { return L"ActiveXUI"; }

void* CActiveXUI::GetInterface(std::wstring_view name) {
  if (name == L"ActiveX") return this;
  return CControlUI::GetInterface(name);
}

// ---------------------------------------------------------------------------------------------
// Attributes

bool CActiveXUI::SetClassText(std::wstring_view text) {
  // Only the first 99 characters are kept. Text that starts with "{" is parsed as a GUID and
  // anything else as a ProgID. Empty or unparsable text leaves GUID_NULL, which is logged and
  // ignored, and the current class stays.
  std::wstring copy(text.substr(0, 99));
  CLSID clsid{};
  if (!copy.empty() && copy[0] == L'{') {
    if (FAILED(::CLSIDFromString(copy.c_str(), &clsid))) clsid = GUID_NULL;
  } else if (!copy.empty()) {
    if (FAILED(::CLSIDFromProgID(copy.c_str(), &clsid))) clsid = GUID_NULL;
  }
  if (IsNullGuid(clsid)) {
    KZLOG_INFO("[ActiveX] class '%s' is not known; ignored", WideToUtf8(copy.c_str()).c_str());
    return false;
  }
  // Clearing created_ lets the new class be created, either now or at the next SetPos when
  // creation is delayed.
  created_ = false;
  clsid_ = clsid;
  if (!delayCreate_) DoCreateControl();
  return true;
}

void CActiveXUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"clsid") {
    SetClassText(value);
  } else if (name == L"modulename") {
    SetModuleName(value);
  } else if (name == L"delaycreate") {
    SetDelayCreate(ParseBoolWord(value));
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

void CActiveXUI::SetDelayCreate(bool value) {
  if (delayCreate_ == value) return;
  delayCreate_ = value;
  // Only turning delay off creates at once, and only when a class is known and nothing was created
  // yet.
  if (!value && !created_ && !IsNullGuid(clsid_)) DoCreateControl();
}

// ---------------------------------------------------------------------------------------------
// Creation and release

std::wstring CActiveXUI::ResolveModulePath(std::wstring_view name) {
  if (name.empty()) return {};
  std::wstring text(name);
  for (wchar_t& ch : text) {
    if (ch == L'/') ch = L'\\';
  }
  // Drive-qualified and rooted names are taken as they are and must lie inside a trusted folder;
  // any other name is looked up in those folders (and must not climb out of them).
  const bool rooted = (text.size() >= 2 && text[1] == L':') || text[0] == L'\\';
  for (const std::wstring& folder : TrustedModuleFolders()) {
    // FullPath collapses ".." segments before the prefix test. For example, with folder "C:\App\"
    // the name "..\x.dll" becomes "C:\x.dll" and is rejected. The program's folder is tried before
    // the skin folder, and the first existing file wins.
    const std::wstring full = FullPath(rooted ? text : folder + text);
    if (full.empty() || !StartsWithNoCase(full, folder)) continue;
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    // Directories are passed over even when the name is inside a trusted folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return full;
  }
  return {};
}

HRESULT CActiveXUI::CreateObject(IUnknown** out) {
  *out = nullptr;
  HRESULT hr = E_FAIL;
  // When the module yields nothing, hr is still E_FAIL or the factory's error, so the registered
  // class is tried next.
  if (!moduleName_.IsEmpty()) {
    const std::wstring path = ResolveModulePath(moduleName_.View());
    // A full path, so the system's DLL search order never picks the module. The module stays
    // loaded: objects and factories it made may live as long as the process.
    HMODULE module =
        path.empty() ? nullptr
                     : ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto getClassObject =
        module != nullptr
            ? reinterpret_cast<LPFNGETCLASSOBJECT>(::GetProcAddress(module, "DllGetClassObject"))
            : nullptr;
    if (getClassObject != nullptr) {
      CSafeRelease<IClassFactory> factory;
      hr = getClassObject(clsid_, IID_IClassFactory, factory.PutVoid());
      if (SUCCEEDED(hr) && factory) {
        hr = factory->CreateInstance(nullptr, IID_IOleObject, reinterpret_cast<void**>(out));
      } else if (SUCCEEDED(hr)) {
        hr = E_NOINTERFACE;
      }
    }
    if (FAILED(hr) || *out == nullptr) {
      KZLOG_INFO("[ActiveX] module '%s' gave no object (%s); trying the registered class",
                 WideToUtf8(moduleName_.GetData()).c_str(), HexCode(hr).c_str());
    }
  }
  if (FAILED(hr) || *out == nullptr) {
    // This drops an object the factory set even though it reported failure, so the fallback starts
    // from an empty out pointer.
    if (*out != nullptr) {
      (*out)->Release();
      *out = nullptr;
    }
    // In-process only: an object in another process cannot be activated in this window.
    hr = ::CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                            IID_IOleControl, reinterpret_cast<void**>(out));
  }
  return hr;
}

bool CActiveXUI::DoCreateControl() {
  // Releasing first keeps a second creation from leaking the earlier object and site. created_ is
  // set before the attempt so a failure is not retried at every SetPos.
  ReleaseControl();
  created_ = true;

  CSafeRelease<IUnknown> created;
  HRESULT hr = CreateObject(created.Put());
  if (FAILED(hr) || !created) {
    KZLOG_INFO("[ActiveX] creating the object failed: %s", HexCode(hr).c_str());
    return false;
  }
  hr = created->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject_));
  // Only oleObject_ holds the object from here on; the creation reference is dropped.
  created.Reset();
  if (FAILED(hr) || oleObject_ == nullptr) {
    oleObject_ = nullptr;
    KZLOG_INFO("[ActiveX] the object is not an OLE object: %s", HexCode(hr).c_str());
    return false;
  }

  site_ = new CActiveXCtrl(this);
  DWORD misc = 0;
  // Objects flagged OLEMISC_SETCLIENTSITEFIRST get the client site before InitNew; all others get
  // it after, at the later SetClientSite call.
  oleObject_->GetMiscStatus(DVASPECT_CONTENT, &misc);
  CSafeRelease<IOleClientSite> clientSite;
  site_->QueryInterface(IID_IOleClientSite, clientSite.PutVoid());
  if ((misc & OLEMISC_SETCLIENTSITEFIRST) != 0) oleObject_->SetClientSite(clientSite.Get());

  {
    CSafeRelease<IPersistStreamInit> persist;
    if (SUCCEEDED(oleObject_->QueryInterface(IID_IPersistStreamInit, persist.PutVoid()))) {
      hr = persist->InitNew();
      if (FAILED(hr)) {
        KZLOG_INFO("[ActiveX] the object refused to initialise: %s", HexCode(hr).c_str());
        // The object and site stay held here; the next ReleaseControl releases them.
        return false;
      }
    }
  }
  if ((misc & OLEMISC_SETCLIENTSITEFIRST) == 0) oleObject_->SetClientSite(clientSite.Get());

  IViewObject* view = nullptr;
  // The richest view interface is asked for first, falling back to IViewObject2 and then
  // IViewObject. The site gets whichever one was found, or null.
  hr = oleObject_->QueryInterface(IID_IViewObjectEx, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) hr = oleObject_->QueryInterface(IID_IViewObject2, reinterpret_cast<void**>(&view));
  if (FAILED(hr)) hr = oleObject_->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
  site_->SetViewObject(SUCCEEDED(hr) ? view : nullptr);

  oleObject_->SetHostNames(L"UIActiveX", nullptr);
  if (manager_ != nullptr) manager_->SendNotification(this, L"showactivex", 0, 0, false);

  // Objects flagged invisible at run time, and any object without a manager, are not activated in
  // place.
  if ((misc & OLEMISC_INVISIBLEATRUNTIME) == 0 && manager_ != nullptr) {
    // A C++ exception from the object must not cross into the framework; the earlier result
    // stands then.
    try {
      // The in-place rectangle is the control's position in the manager window's client area.
      RECT rc = pos_;
      hr = oleObject_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, clientSite.Get(), 0,
                              manager_->GetHwnd(), &rc);
    } catch (...) {
      KZLOG_INFO("[ActiveX] the object threw during in-place activation");
    }
  }
  {
    CSafeRelease<IObjectWithSite> withSite;
    if (SUCCEEDED(oleObject_->QueryInterface(IID_IObjectWithSite, withSite.PutVoid())))
      withSite->SetSite(static_cast<IOleClientSite*>(site_));
  }
  if (FAILED(hr)) KZLOG_INFO("[ActiveX] activation failed: %s", HexCode(hr).c_str());
  return SUCCEEDED(hr);
}

void CActiveXUI::ReleaseControl() {
  // The filter is removed first, so no window message reaches an object that is being torn down.
  if (manager_ != nullptr) manager_->RemoveMessageFilter(this);
  if (oleObject_ != nullptr) {
    CSafeRelease<IObjectWithSite> withSite;
    if (SUCCEEDED(oleObject_->QueryInterface(IID_IObjectWithSite, withSite.PutVoid())))
      withSite->SetSite(nullptr);
    withSite.Reset();
    // Close is skipped for objects marked as MFC.
    if (!IsMFC()) oleObject_->Close(OLECLOSE_NOSAVE);
    if (site_ != nullptr) site_->UnlockRunning();
    // The client site is cleared before the last release so the object gives up its reference on
    // the site.
    oleObject_->SetClientSite(nullptr);
    oleObject_->Release();
    oleObject_ = nullptr;
  }
  if (site_ != nullptr) {
    site_->Detach();
    site_->Release();
    site_ = nullptr;
  }
  hostWindow_ = nullptr;
}

HRESULT CActiveXUI::GetControl(REFIID iid, void** out) const {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // E_PENDING covers every moment with no object: before creation, after a failed creation and
  // after release.
  if (oleObject_ == nullptr) return E_PENDING;
  return oleObject_->QueryInterface(iid, out);
}

// ---------------------------------------------------------------------------------------------
// Geometry, visibility, painting

void CActiveXUI::SetPos(RECT rc, bool needInvalidate) {
  CControlUI::SetPos(rc, needInvalidate);
  // With delayed creation, the first layout creates the object, so it gets a real rectangle at
  // activation.
  if (!created_) DoCreateControl();
  if (oleObject_ == nullptr || site_ == nullptr) return;
  UpdateObjectRects();
}

void CActiveXUI::UpdateObjectRects() {
  {
    WindowDC screen(nullptr);
    const int dpiX = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSX) : 96;
    const int dpiY = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
    // HIMETRIC is 2540 units per inch. For example, a 200-pixel-wide control at 96 DPI gives
    // MulDiv(200, 2540, 96) = 5292. 96 DPI is assumed when no screen DC is available.
    SIZEL extent{::MulDiv(pos_.GetWidth(), 2540, dpiX), ::MulDiv(pos_.GetHeight(), 2540, dpiY)};
    oleObject_->SetExtent(DVASPECT_CONTENT, &extent);
  }
  if (IOleInPlaceObject* inPlace = site_->GetInPlaceObject()) {
    RECT rc = pos_;
    // A windowed object lives in its own host window, so its rectangles start at 0,0 there; a
    // windowless object uses manager-window coordinates.
    if (!site_->IsWindowless()) ::OffsetRect(&rc, -rc.left, -rc.top);
    inPlace->SetObjectRects(&rc, &rc);
  }
  if (!site_->IsWindowless()) MoveHostWindow();
}

void CActiveXUI::MoveHostWindow() {
  if (hostWindow_ == nullptr) return;
  ::MoveWindow(hostWindow_, pos_.left, pos_.top, pos_.GetWidth(), pos_.GetHeight(), TRUE);
}

void CActiveXUI::Move(SIZE offset, bool needInvalidate) {
  CControlUI::Move(offset, needInvalidate);
  if (site_ != nullptr && !site_->IsWindowless()) MoveHostWindow();
}

void CActiveXUI::SetVisible(bool value) {
  CControlUI::SetVisible(value);
  if (hostWindow_ != nullptr && site_ != nullptr && !site_->IsWindowless())
    ::ShowWindow(hostWindow_, IsVisible() ? SW_SHOW : SW_HIDE);
}

void CActiveXUI::SetParentVisible(bool value) {
  CControlUI::SetParentVisible(value);
  if (hostWindow_ != nullptr && site_ != nullptr && !site_->IsWindowless())
    ::ShowWindow(hostWindow_, IsVisible() ? SW_SHOW : SW_HIDE);
}

bool CActiveXUI::PaintContent(HDC dc, const RECT&, CControlUI*) {
  // Only a windowless object with a view object is drawn here; windowed objects paint their own
  // windows. Returning true lets painting go on in both cases.
  if (site_ == nullptr || !site_->IsWindowless() || site_->GetViewObject() == nullptr) return true;
  const RECTL bounds{pos_.left, pos_.top, pos_.right, pos_.bottom};
  site_->GetViewObject()->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds,
                               &bounds, nullptr, 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Window messages of a windowless object

LRESULT CActiveXUI::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (site_ == nullptr || !site_->IsInPlaceActive() || !site_->IsWindowless() ||
      site_->GetInPlaceObject() == nullptr)
    return 0;
  // 0x020E is WM_MOUSEHWHEEL, so the range runs from WM_MOUSEFIRST through the horizontal wheel.
  const bool mouse = message >= WM_MOUSEFIRST && message <= 0x020E;
  if (!IsMouseEnabled() && mouse) return 0;
  bool wasHandled = true;
  if (mouse || message == WM_SETCURSOR) {
    // While the object holds the capture, every mouse message goes to it. Otherwise IViewObjectEx
    // hit-tests the point, and without that interface hit stays outside and nothing is forwarded.
    DWORD hit = site_->IsCaptured() ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    if (!site_->IsCaptured() && site_->GetViewObject() != nullptr) {
      // WM_SETCURSOR carries no point and the wheel's point is on the screen: both are taken
      // from the cursor in client coordinates.
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (message == WM_SETCURSOR || message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL) {
        if (message == WM_SETCURSOR) ::GetCursorPos(&pt);
        if (manager_ != nullptr) ::ScreenToClient(manager_->GetHwnd(), &pt);
      }
      CSafeRelease<IViewObjectEx> viewEx;
      if (SUCCEEDED(site_->GetViewObject()->QueryInterface(IID_IViewObjectEx, viewEx.PutVoid()))) {
        const RECT& rc = pos_;
        viewEx->QueryHitPoint(DVASPECT_CONTENT, &rc, pt, 0, &hit);
      }
    }
    if (hit != HITRESULT_HIT) return 0;
    if (message == WM_SETCURSOR) wasHandled = false;
  } else if (message >= WM_KEYFIRST && message <= 0x0109) {
    if (!IsFocused()) return 0;
  } else if (message == WM_HELP || message == WM_CONTEXTMENU) {
    // Help and context-menu messages are forwarded but not marked handled, so the manager still
    // sees them, as it does WM_SETCURSOR.
    wasHandled = false;
  } else {
    return 0;
  }
  LRESULT result = 0;
  // The cast rests on the IsWindowless check at the top of this method.
  auto* windowless = static_cast<IOleInPlaceObjectWindowless*>(site_->GetInPlaceObject());
  const HRESULT hr = windowless->OnWindowMessage(message, wParam, lParam, &result);
  // Only S_OK marks the message handled; the object's result is returned either way.
  if (hr == S_OK) handled = wasHandled;
  return result;
}

}  // namespace SkinUI
