// CFlashUI: hosts the Shockwave Flash control on top of the ActiveX host, connects an event sink
// that accepts every Flash event, and passes keyboard messages to the player while the focus is
// inside its window. Where no Flash control is registered, creation fails and says so.
//
// Ownership: the control tree owns the control; the COM faces share one count that deletes
// nothing. UI thread only.
#pragma once

#include <windows.h>

#include "activex.h"

namespace SkinUI {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CFlashUI : public CActiveXUI, public CEventSinkDispatch, public ITranslateAccelerator {
 public:
  CFlashUI();
  ~CFlashUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void ReleaseControl() override;
  bool DoCreateControl() override;

  // The player's IShockwaveFlash (held as its IDispatch; not AddRef'd); null without one.
  IDispatch* GetShockwaveFlash() const { return flash_; }

  // IUnknown, and IDispatch as the _IShockwaveFlashEvents sink
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argError) override;
  // ITranslateAccelerator (the manager's list)
  LRESULT TranslateAccelerator(MSG* msg) override;

 protected:
  HRESULT RegisterEventHandler(bool connect);

  IDispatch* flash_ = nullptr;  // owned reference (IShockwaveFlash)
  volatile LONG refCount_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace SkinUI
