/*
 * Hosts the Shockwave Flash ActiveX control. DoCreateControl lets the base host create the player,
 * then joins the manager's accelerator list, fetches the player interface into flash_ and connects
 * this object as the player's event sink. ReleaseControl undoes these steps before the base drops
 * the player. Events reach Invoke and are acknowledged without action, and TranslateAccelerator
 * hands key messages to the player while focus is inside its host window.
 */
#include "flash.h"

#include "activexguids.h"
#include "activexsite.h"
#include "kzbaselog.h"
#include "paintmanager.h"

namespace SkinUI {

namespace guids = activex_guids;

CFlashUI::CFlashUI() { clsid_ = guids::kClsidShockwaveFlash; }

CFlashUI::~CFlashUI() { CFlashUI::ReleaseControl(); }

CControlUI* CFlashUI::FactoryCreate() { return new CFlashUI(); }

std::wstring_view CFlashUI::GetClass() const { return L"Flash"; }

void* CFlashUI::GetInterface(std::wstring_view name) {
  if (name == L"Flash") return static_cast<CFlashUI*>(this);
  return CActiveXUI::GetInterface(name);
}

bool CFlashUI::DoCreateControl() {
  // Without a player (none registered, or it fails to start) the control is not a Flash host.
  if (!CActiveXUI::DoCreateControl()) return false;
  if (manager_ != nullptr) manager_->AddTranslateAccelerator(this);
  // The result is not checked; if flash_ stays null, TranslateAccelerator answers E_NOTIMPL.
  GetControl(guids::kIidShockwaveFlash, reinterpret_cast<void**>(&flash_));
  const HRESULT hr = RegisterEventHandler(true);
  // A sink that cannot connect is only logged: creation still succeeds.
  if (FAILED(hr)) KZLOG_INFO("[Flash] no player events: 0x%08lX", static_cast<unsigned long>(hr));
  return true;
}

void CFlashUI::ReleaseControl() {
  if (manager_ != nullptr) manager_->RemoveTranslateAccelerator(this);
  // The sink is disconnected only while eventCookie_ is nonzero.
  if (eventCookie_ != 0) RegisterEventHandler(false);
  if (flash_ != nullptr) {
    flash_->Release();
    flash_ = nullptr;
  }
  // The object goes with the sink: creating again must not keep the previous player alive.
  CActiveXUI::ReleaseControl();
}

HRESULT CFlashUI::RegisterEventHandler(bool connect) {
  return ConnectEvents(oleObject_, guids::kDiidShockwaveFlashEvents, connect);
}

HRESULT CFlashUI::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // All three accepted IDs get the same IDispatch face of this object.
  if (iid != IID_IUnknown && iid != IID_IDispatch && iid != guids::kDiidShockwaveFlashEvents)
    return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG CFlashUI::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refCount_)); }

// The control tree owns the control: the count only tells COM callers what they hold.
ULONG CFlashUI::Release() { return static_cast<ULONG>(::InterlockedDecrement(&refCount_)); }

// Callers cannot look up members by name.
HRESULT CFlashUI::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

// Every event is accepted and ignored.
HRESULT CFlashUI::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return S_OK;
}

LRESULT CFlashUI::TranslateAccelerator(MSG* msg) {
  // Only messages from WM_KEYFIRST through 0x0109 are considered; anything else, or a null
  // message, is declined with S_FALSE.
  if (msg == nullptr || msg->message < WM_KEYFIRST || msg->message > 0x0109) return S_FALSE;
  if (flash_ == nullptr) return E_NOTIMPL;
  if (hostWindow_ == nullptr) return S_FALSE;
  // Key messages go to the player only when the focused window is the host window or one of its
  // descendants, found by walking up the parent chain.
  for (HWND wnd = ::GetFocus(); wnd != nullptr; wnd = ::GetParent(wnd)) {
    if (wnd != hostWindow_) continue;
    CSafeRelease<IOleInPlaceActiveObject> active;
    if (FAILED(flash_->QueryInterface(IID_IOleInPlaceActiveObject, active.PutVoid())))
      return S_FALSE;
    return active->TranslateAccelerator(msg);
  }
  return S_FALSE;
}

}  // namespace SkinUI
