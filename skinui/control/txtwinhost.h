// CTxtWinHost: the host object through which the platform's windowless rich edit text services
// ("Msftedit.dll", CreateTextServices) serve one CRichEditUI. The text services ask it for the
// device context, the client rectangle, the default character and paragraph formats and the
// property bits; they drive the owner's skinned scroll bars, the window's caret, control timers
// and mouse capture through it; and it hands their notifications to the owner.
//
// Calling convention: the text-services interfaces (ITextHost, ITextServices) are declared
// without a calling convention, so on 32-bit x86 their methods use the C++ member convention
// (this in ECX, callee pops the arguments), which is what the platform's text services call and
// implement; only the IUnknown methods are stdcall. Overrides here must keep exactly the
// declarations' conventions, so none is spelled out except on IUnknown.
//
// Ownership: reference-counted (1 after Init); the owner holds one reference and releases it in
// its destructor; the last Release deletes the host, which deactivates and releases the text
// services. The owner pointer is not owned and outlives the host's use of it. UI thread only; the
// text services call back on the same thread.
#pragma once

#include <windows.h>

#include <richedit.h>
#include <textserv.h>

#include <string_view>

namespace SkinUI {

class CRichEditUI;

// COM interfaces have no virtual destructor: a host is only ever deleted by its own Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CTxtWinHost : public ITextHost {
 public:
  // Host property bits.
  enum : DWORD {
    kAutoWordSelect = 0x1,
    kWordWrap = 0x2,
    kAllowBeep = 0x4,
    kRich = 0x8,
    kSaveSelection = 0x10,
    kInPlaceActive = 0x20,
    kTransparent = 0x40,
    kTimer = 0x80,
    kCaptured = 0x100,
    kCaretShown = 0x200,
    kRepaintOldCaret = 0x400,
  };

  // What a password field shows for each character.
  static constexpr wchar_t kPasswordMask = L'*';

  CTxtWinHost();
  CTxtWinHost(const CTxtWinHost&) = delete;
  CTxtWinHost& operator=(const CTxtWinHost&) = delete;

  // Creates the text services for `owner` with the edit-style bits and the initial text; false
  // when the library, its export or the interface is missing, or the text was refused.
  bool Init(CRichEditUI* owner, DWORD style, std::wstring_view text);
  // Deactivates and releases the text services now (the owner's end), so that no reference they
  // may hold on this host keeps it alive.
  void ReleaseTextServices();

  ITextServices* GetTextServices() const { return services_; }
  const RECT& GetClientRect() const { return client_; }
  void SetClientRect(const RECT& rc);
  void SetFont(HFONT font);
  void SetTextColor(DWORD argb);
  // Changes one property bit and, for a non-zero text-services bit, tells the text services.
  void SetPropertyBit(DWORD bit, bool on);
  bool HasPropertyBit(DWORD bit) const { return (properties_ & bit) != 0; }
  DWORD GetStyle() const { return style_; }
  void SetStyle(DWORD style) { style_ = style; }
  LONG GetMaxLength() const { return maxLength_; }
  void SetMaxLength(LONG length) { maxLength_ = length; }
  SIZE GetCaretSize() const { return SIZE{caretWidth_, caretHeight_}; }
  const CHARFORMAT2W& GetCharFormat() const { return charFormat_; }
  const PARAFORMAT2& GetParaFormat() const { return paraFormat_; }
  // Tells the text services that some properties changed (OnTxPropertyBitsChange).
  void NotifyPropertyChange(DWORD mask, DWORD bits);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // ITextHost
  HDC TxGetDC() override;
  INT TxReleaseDC(HDC dc) override;
  WINBOOL TxShowScrollBar(INT bar, WINBOOL show) override;
  WINBOOL TxEnableScrollBar(INT which, INT arrows) override;
  WINBOOL TxSetScrollRange(INT bar, LONG minPos, INT maxPos, WINBOOL redraw) override;
  WINBOOL TxSetScrollPos(INT bar, INT pos, WINBOOL redraw) override;
  void TxInvalidateRect(LPCRECT rc, WINBOOL mode) override;
  void TxViewChange(WINBOOL update) override;
  WINBOOL TxCreateCaret(HBITMAP bitmap, INT width, INT height) override;
  WINBOOL TxShowCaret(WINBOOL show) override;
  WINBOOL TxSetCaretPos(INT x, INT y) override;
  WINBOOL TxSetTimer(UINT id, UINT timeout) override;
  void TxKillTimer(UINT id) override;
  void TxScrollWindowEx(INT dx, INT dy, LPCRECT scroll, LPCRECT clip, HRGN update,
                        LPRECT updateRect, UINT flags) override;
  void TxSetCapture(WINBOOL capture) override;
  void TxSetFocus() override;
  void TxSetCursor(HCURSOR cursor, WINBOOL text) override;
  WINBOOL TxScreenToClient(LPPOINT pt) override;
  WINBOOL TxClientToScreen(LPPOINT pt) override;
  HRESULT TxActivate(LONG* oldState) override;
  HRESULT TxDeactivate(LONG newState) override;
  HRESULT TxGetClientRect(LPRECT rc) override;
  HRESULT TxGetViewInset(LPRECT rc) override;
  HRESULT TxGetCharFormat(const CHARFORMATW** format) override;
  HRESULT TxGetParaFormat(const PARAFORMAT** format) override;
  COLORREF TxGetSysColor(int index) override;
  HRESULT TxGetBackStyle(TXTBACKSTYLE* style) override;
  HRESULT TxGetMaxLength(DWORD* length) override;
  HRESULT TxGetScrollBars(DWORD* bars) override;
  HRESULT TxGetPasswordChar(TCHAR* ch) override;
  HRESULT TxGetAcceleratorPos(LONG* pos) override;
  HRESULT TxGetExtent(LPSIZEL extent) override;
  HRESULT OnTxCharFormatChange(const CHARFORMATW* format) override;
  HRESULT OnTxParaFormatChange(const PARAFORMAT* format) override;
  HRESULT TxGetPropertyBits(DWORD mask, DWORD* bits) override;
  HRESULT TxNotify(DWORD code, void* data) override;
  HIMC TxImmGetContext() override;
  void TxImmReleaseContext(HIMC context) override;
  HRESULT TxGetSelectionBarWidth(LONG* width) override;

 protected:
  virtual ~CTxtWinHost();

 private:
  HWND Window() const;
  bool IsLayeredWindow() const;
  // Vertical pixels per inch of the window's DC; the desktop's when 0, 96 when that is 0 too.
  int LogPixels(int index) const;
  void FillFontFields(const LOGFONTW& font);
  // Gives the fields of `mask` of the default character format to all of the present text.
  void ApplyToText(DWORD mask);

  CRichEditUI* owner_ = nullptr;  // not owned
  ULONG refs_ = 0;
  ITextServices* services_ = nullptr;  // one reference owned
  DWORD style_ = 0;
  DWORD properties_ = 0;
  LONG caretWidth_ = 0;
  LONG caretHeight_ = 0;
  LONG previousCaretWidth_ = 0;
  LONG previousCaretHeight_ = 0;
  LONG selectionBarWidth_ = 0;
  LONG maxLength_ = 32767;
  RECT client_{};
  SIZEL extent_{};
  CHARFORMAT2W charFormat_{};
  PARAFORMAT2 paraFormat_{};
  LONG acceleratorPos_ = -1;
  wchar_t passwordChar_ = 0;
};
#pragma GCC diagnostic pop

}  // namespace SkinUI
