/*
 * Hosts windowless rich-edit text services for a CRichEditUI. CTxtWinHost implements the ITextHost
 * callbacks and keeps the character format, paragraph format, style bits, client rectangle and
 * extent that the services read back through those callbacks. Init fills that state from the
 * owner's font, colour, style and text limit, then creates the services through the
 * CreateTextServices entry point of the system library and sets the initial text. The setters for
 * client rectangle, font and colour update the stored state and report it through
 * OnTxPropertyBitsChange. Drawing, caret, timer, capture, focus and scroll-bar callbacks mostly go
 * to the owner control and its paint manager. The host is reference counted and deletes itself on
 * its last Release; destruction deactivates and releases the services first.
 */
#include "txtwinhost.h"

#include <algorithm>
#include <cwchar>

#include "paintmanager.h"
#include "renderkit.h"
#include "richeditui.h"
#include "uiscrollbar.h"

namespace SkinUI {

namespace {

// {8D33F740-CF58-11CE-A89D-00AA006CADC5}
constexpr IID kIidTextServices = {
    0x8d33f740, 0xcf58, 0x11ce, {0xa8, 0x9d, 0x00, 0xaa, 0x00, 0x6c, 0xad, 0xc5}};
// {C5BDD8D0-D26E-11CE-A89E-00AA006CADC5}
constexpr IID kIidTextHost = {
    0xc5bdd8d0, 0xd26e, 0x11ce, {0xa8, 0x9e, 0x00, 0xaa, 0x00, 0x6c, 0xad, 0xc5}};

// TxGetScrollBars answers only these bits of the style, so other style bits never reach the
// services as scroll-bar flags.
constexpr DWORD kScrollBarStyles =
    WS_VSCROLL | WS_HSCROLL | ES_DISABLENOSCROLL | ES_AUTOHSCROLL | ES_AUTOVSCROLL;  // 0x3020C0
// Used to turn a font's pixel height into the twips that CHARFORMAT2W::yHeight holds.
constexpr LONG kTwipsPerInch = 1440;
// PFM_DIR (reading direction) of the platform headers, which this toolchain's do not name.
constexpr DWORD kParagraphDirection = 0x10000;
// HIMETRIC units are hundredths of a millimetre, 2540 to the inch; the extent reported to the
// services is in these units.
constexpr LONG kHimetricPerInch = 2540;

// The text services' entry point, looked up once. The library is loaded from the system folder
// by its full path (never through the search order, which would take a planted copy from the
// program's folder) and stays loaded for the process: text services created from it may live
// until the last window goes.
PCreateTextServices TextServicesFactory() {
  // A function-local static is initialised once, so a failed lookup is cached as null and every
  // later Init fails at once without loading again.
  static const PCreateTextServices factory = []() -> PCreateTextServices {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    // Zero means GetSystemDirectoryW failed; the upper bound leaves room in the path for the
    // library name appended below.
    if (length == 0 || length >= MAX_PATH - 16) return nullptr;
    std::wstring path(folder, length);
    path += L"\\Msftedit.dll";
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, 0);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<PCreateTextServices>(
        reinterpret_cast<void*>(::GetProcAddress(module, "CreateTextServices")));
  }();
  return factory;
}

// Only SB_VERT picks the vertical bar; every other value, SB_BOTH included, picks the horizontal
// one, so callers filter the bar code themselves.
IScrollBarUI* Bar(CRichEditUI* owner, int which) {
  if (owner == nullptr) return nullptr;
  return which == SB_VERT ? owner->GetVerticalScrollBar() : owner->GetHorizontalScrollBar();
}

}  // namespace

CTxtWinHost::CTxtWinHost() = default;

CTxtWinHost::~CTxtWinHost() { ReleaseTextServices(); }

void CTxtWinHost::ReleaseTextServices() {
  // The member is cleared before the calls so that host callbacks made during deactivation or
  // release find no services and do nothing.
  if (services_ == nullptr) return;
  ITextServices* services = services_;
  services_ = nullptr;
  services->OnTxInPlaceDeactivate();
  services->Release();
}

// The host has no window of its own: caret and coordinate calls use the paint manager's window, or
// null without owner or manager.
HWND CTxtWinHost::Window() const {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  return manager != nullptr ? manager->GetHwnd() : nullptr;
}

bool CTxtWinHost::IsLayeredWindow() const {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  return manager != nullptr && manager->IsLayered();
}

// Falls back from the manager's DC to a screen DC and finally to 96, so the unit conversions never
// divide by zero.
int CTxtWinHost::LogPixels(int index) const {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  int dpi = 0;
  if (manager != nullptr && manager->GetHdc() != nullptr)
    dpi = ::GetDeviceCaps(manager->GetHdc(), index);
  if (dpi == 0) {
    HDC screen = ::GetDC(nullptr);
    if (screen != nullptr) {
      dpi = ::GetDeviceCaps(screen, index);
      ::ReleaseDC(nullptr, screen);
    }
  }
  return dpi != 0 ? dpi : 96;
}

void CTxtWinHost::FillFontFields(const LOGFONTW& font) {
  // Example: lfHeight -16 at 96 dpi gives -16 * -1440 / 96 = 240 twips.
  charFormat_.yHeight = font.lfHeight * -kTwipsPerInch / LogPixels(LOGPIXELSY);
  // The three effects are cleared first so that a new font without bold, italic or underline turns
  // them off.
  charFormat_.dwEffects &= ~static_cast<DWORD>(CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE);
  if (font.lfWeight >= FW_BOLD) charFormat_.dwEffects |= CFE_BOLD;
  if (font.lfItalic != 0) charFormat_.dwEffects |= CFE_ITALIC;
  if (font.lfUnderline != 0) charFormat_.dwEffects |= CFE_UNDERLINE;
  charFormat_.bCharSet = font.lfCharSet;
  charFormat_.bPitchAndFamily = font.lfPitchAndFamily;
  // Truncates at LF_FACESIZE - 1 characters and terminates explicitly, so a full face name still
  // ends in a terminator.
  std::wcsncpy(charFormat_.szFaceName, font.lfFaceName, LF_FACESIZE - 1);
  charFormat_.szFaceName[LF_FACESIZE - 1] = L'\0';
}

bool CTxtWinHost::Init(CRichEditUI* owner, DWORD style, std::wstring_view text) {
  owner_ = owner;
  refs_ = 1;
  // Resetting the whole format keeps a repeated Init from inheriting fields of an earlier one.
  charFormat_ = CHARFORMAT2W{};

  LOGFONTW font{};
  CPaintManagerUI* manager = owner->GetManager();
  HFONT handle = manager != nullptr ? manager->GetFont(owner->GetFont())
                                    : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  if (handle != nullptr) ::GetObjectW(handle, sizeof(font), &font);
  DWORD colour = owner->GetTextColor();
  if (IsLayeredWindow()) CRenderKit::NudgeBlack(colour);

  charFormat_.cbSize = sizeof(CHARFORMAT2W);
  // Swaps the red and blue bytes of the owner's ARGB value into a COLORREF: 0xFF112233 becomes
  // RGB(0x11, 0x22, 0x33), that is 0x00332211; the alpha byte is dropped.
  charFormat_.crTextColor = RGB(GetBValue(colour), GetGValue(colour), GetRValue(colour));
  charFormat_.yOffset = 0;
  charFormat_.dwMask = CFM_SIZE | CFM_OFFSET | CFM_FACE | CFM_CHARSET | CFM_COLOR | CFM_BOLD |
                       CFM_ITALIC | CFM_UNDERLINE;
  FillFontFields(font);

  paraFormat_ = PARAFORMAT2{};
  paraFormat_.cbSize = sizeof(PARAFORMAT2);
  paraFormat_.dwMask = PFM_ALIGNMENT | PFM_NUMBERING | PFM_STARTINDENT | PFM_RIGHTINDENT |
                       PFM_OFFSET | PFM_TABSTOPS | PFM_OFFSETINDENT | kParagraphDirection;
  paraFormat_.wAlignment = PFA_LEFT;
  paraFormat_.cTabCount = 1;
  // One tab stop every 720 twips, half an inch.
  paraFormat_.rgxTabs[0] = 720;

  style_ = style;
  properties_ = 0;
  if (owner->IsRich()) properties_ |= kRich;
  // Wrapping is on only when the style asks for neither horizontal auto-scroll nor a horizontal
  // scroll bar.
  if ((style_ & (ES_AUTOHSCROLL | WS_HSCROLL)) == 0) properties_ |= kWordWrap;
  if (style_ & ES_CENTER) {
    paraFormat_.wAlignment = PFA_CENTER;
  } else if (style_ & ES_RIGHT) {
    paraFormat_.wAlignment = PFA_RIGHT;
  }
  // A limit below 1 means "the default": the same answer the owner gives when it is changed
  // after creation, so the order of attributes cannot leave a field that takes no text at all.
  const int limit = owner->GetLimitText();
  maxLength_ = limit < 1 ? 32767 : limit;
  // The formats and property bits are complete before the services are created, since the services
  // read them back through TxGetCharFormat, TxGetParaFormat and TxGetPropertyBits.
  properties_ |= kInPlaceActive;

  const PCreateTextServices create = TextServicesFactory();
  if (create == nullptr) return false;
  IUnknown* unknown = nullptr;
  // No outer object; this host is handed over as the services' ITextHost.
  if (FAILED(create(nullptr, this, &unknown)) || unknown == nullptr) return false;
  void* services = nullptr;
  const HRESULT hr = unknown->QueryInterface(kIidTextServices, &services);
  // QueryInterface added its own reference, so the creation reference is dropped and services_
  // holds exactly one.
  unknown->Release();
  if (FAILED(hr) || services == nullptr) return false;
  services_ = static_cast<ITextServices*>(services);

  if (!text.empty()) {
    // TxSetText takes a terminated string, which a string_view need not end with.
    const std::wstring copy(text);
    if (FAILED(services_->TxSetText(copy.c_str()))) return false;
  }
  return true;
}

// Before Init succeeds, or after ReleaseTextServices, changes are only stored.
void CTxtWinHost::NotifyPropertyChange(DWORD mask, DWORD bits) {
  if (services_ != nullptr) services_->OnTxPropertyBitsChange(mask, bits);
}

void CTxtWinHost::SetPropertyBit(DWORD bit, bool on) {
  if (on) {
    properties_ |= bit;
  } else {
    properties_ &= ~bit;
  }
}

void CTxtWinHost::SetClientRect(const RECT& rc) {
  client_ = rc;
  // Example: a 200-pixel-wide rectangle at 96 dpi gives MulDiv(200, 2540, 96) = 5292 HIMETRIC.
  extent_.cx = ::MulDiv(rc.right - rc.left, kHimetricPerInch, LogPixels(LOGPIXELSX));
  extent_.cy = ::MulDiv(rc.bottom - rc.top, kHimetricPerInch, LogPixels(LOGPIXELSY));
  NotifyPropertyChange(TXTBIT_VIEWINSETCHANGE, TXTBIT_VIEWINSETCHANGE);
}

void CTxtWinHost::SetFont(HFONT font) {
  if (font == nullptr) return;
  LOGFONTW logFont{};
  ::GetObjectW(font, sizeof(logFont), &logFont);
  FillFontFields(logFont);
  NotifyPropertyChange(TXTBIT_CHARFORMATCHANGE, TXTBIT_CHARFORMATCHANGE);
  // Only the font fields are pushed to the existing text; colour and offset stay as they are.
  ApplyToText(CFM_SIZE | CFM_FACE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE);
}

void CTxtWinHost::SetTextColor(DWORD argb) {
  charFormat_.crTextColor = RGB(GetBValue(argb), GetGValue(argb), GetRValue(argb));
  NotifyPropertyChange(TXTBIT_CHARFORMATCHANGE, TXTBIT_CHARFORMATCHANGE);
  ApplyToText(CFM_COLOR);
}

void CTxtWinHost::ApplyToText(DWORD mask) {
  // Text services that only take a changed default format for text typed from now on (Wine's)
  // would keep the text already there in the old font and colour: the change is given to all of
  // the text as well, which is what the default-format change means for a skinned field.
  if (services_ == nullptr) return;
  CHARFORMAT2W format = charFormat_;
  format.dwMask = mask;
  // Clearing CFE_AUTOCOLOR makes the services use crTextColor instead of the system text colour.
  format.dwEffects &= ~static_cast<DWORD>(CFE_AUTOCOLOR);
  LRESULT ignored = 0;
  services_->TxSendMessage(EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format), &ignored);
}

// --- IUnknown ---------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE CTxtWinHost::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // IUnknown and ITextHost are answered with the same pointer, as COM identity needs.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidTextHost)) {
    *object = static_cast<ITextHost*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CTxtWinHost::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE CTxtWinHost::Release() {
  const ULONG left = --refs_;
  // The last reference deletes the host, so nothing may touch members after this point.
  if (left == 0) delete this;
  return left;
}

// --- ITextHost ---------------------------------------------------------------------------------

HDC CTxtWinHost::TxGetDC() {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  return manager != nullptr ? manager->GetHdc() : nullptr;
}

// The DC came from the paint manager through TxGetDC, so nothing is released here.
INT CTxtWinHost::TxReleaseDC(HDC) { return 1; }

WINBOOL CTxtWinHost::TxShowScrollBar(INT bar, WINBOOL show) {
  // SB_BOTH matches both passes of the loop; a specific bar matches only its own.
  for (const int which : {SB_VERT, SB_HORZ}) {
    if (bar != which && bar != SB_BOTH) continue;
    if (IScrollBarUI* scroll = Bar(owner_, which)) scroll->GetControl()->SetVisible(show == 1);
  }
  return TRUE;
}

WINBOOL CTxtWinHost::TxEnableScrollBar(INT which, INT arrows) {
  if (owner_ == nullptr) return TRUE;
  const bool visible = arrows != ESB_DISABLE_BOTH;
  if (which == SB_VERT) {
    // Enables the vertical bar while keeping the horizontal one only if it already exists.
    owner_->EnableScrollBars(true, owner_->GetHorizontalScrollBar() != nullptr);
    if (IScrollBarUI* bar = owner_->GetVerticalScrollBar()) bar->GetControl()->SetVisible(visible);
  } else if (which == SB_HORZ) {
    owner_->EnableScrollBars(owner_->GetVerticalScrollBar() != nullptr, true);
    if (IScrollBarUI* bar = owner_->GetHorizontalScrollBar())
      bar->GetControl()->SetVisible(visible);
  } else if (which == SB_BOTH) {
    owner_->EnableScrollBars(true, true);
    for (IScrollBarUI* bar : {owner_->GetVerticalScrollBar(), owner_->GetHorizontalScrollBar()}) {
      if (bar != nullptr) bar->GetControl()->SetVisible(visible);
    }
  }
  return TRUE;
}

WINBOOL CTxtWinHost::TxSetScrollRange(INT bar, LONG minPos, INT maxPos, WINBOOL) {
  IScrollBarUI* scroll = Bar(owner_, bar);
  if (bar != SB_VERT && bar != SB_HORZ) return TRUE;
  // The page is the client extent along that axis. Example: a 100-pixel-high client with range
  // 0..350 gives 250 and shows the bar; range 0..80 gives -20 and hides it.
  const LONG page = bar == SB_VERT ? client_.bottom - client_.top : client_.right - client_.left;
  const LONG range = maxPos - minPos - page;
  if (scroll == nullptr) return TRUE;
  if (range > 0) {
    scroll->GetControl()->SetVisible(true);
    scroll->SetScrollRange(range);
  } else {
    scroll->GetControl()->SetVisible(false);
  }
  return TRUE;
}

WINBOOL CTxtWinHost::TxSetScrollPos(INT bar, INT pos, WINBOOL) {
  IScrollBarUI* scroll = Bar(owner_, bar);
  if (scroll == nullptr || (bar != SB_VERT && bar != SB_HORZ)) return TRUE;
  scroll->SetScrollPos(pos);
  // Reaching the end of the range in a multiline auto-scrolling field asks the owner to stay
  // pinned to the bottom.
  if (bar == SB_VERT && scroll->GetScrollPos() == scroll->GetScrollRange() &&
      (owner_->GetStyleWord() & ES_MULTILINE) != 0 && (style_ & ES_AUTOVSCROLL) != 0)
    owner_->ScrollToBottom();
  return TRUE;
}

void CTxtWinHost::TxInvalidateRect(LPCRECT rc, WINBOOL) {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  // A null rectangle means the whole client rectangle.
  if (manager != nullptr) manager->Invalidate(rc != nullptr ? *rc : client_);
}

void CTxtWinHost::TxViewChange(WINBOOL) {
  // The owner decides through OnTxViewChangeQuery whether the change needs a repaint.
  if (owner_ != nullptr && owner_->OnTxViewChangeQuery()) owner_->Invalidate();
}

WINBOOL CTxtWinHost::TxCreateCaret(HBITMAP bitmap, INT width, INT height) {
  // Width 0 asks CreateCaret for the system's border width; the caret drawn by hand in layered
  // windows needs the real width.
  caretWidth_ = width > 0 ? width : ::GetSystemMetrics(SM_CXBORDER);
  caretHeight_ = height;
  return ::CreateCaret(Window(), bitmap, width, height);
}

WINBOOL CTxtWinHost::TxShowCaret(WINBOOL show) {
  // Records whether the caret is shown before delegating to the system caret.
  SetPropertyBit(kCaretShown, show != 0);
  return show ? ::ShowCaret(Window()) : ::HideCaret(Window());
}

WINBOOL CTxtWinHost::TxSetCaretPos(INT x, INT y) {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  POINT old{};
  ::GetCaretPos(&old);
  // GetCaretPos gives only the position, so the size comes from the previous call's stored width
  // and height.
  const RECT oldRect{old.x, old.y, old.x + previousCaretWidth_, old.y + previousCaretHeight_};
  const bool layered = IsLayeredWindow();
  if (manager != nullptr) {
    // Layered windows draw the caret by hand, so the old caret area is always repainted; otherwise
    // only when kRepaintOldCaret asks for it.
    if (layered) {
      manager->Invalidate(oldRect);
    } else if (HasPropertyBit(kRepaintOldCaret)) {
      manager->Invalidate(oldRect);
    }
    // The request is used up here, whether or not a repaint was made.
    properties_ &= ~kRepaintOldCaret;
    if (layered) manager->Invalidate(RECT{x, y, x + caretWidth_, y + caretHeight_});
  }
  previousCaretWidth_ = caretWidth_;
  previousCaretHeight_ = caretHeight_;
  return ::SetCaretPos(x, y);
}

WINBOOL CTxtWinHost::TxSetTimer(UINT id, UINT timeout) {
  // The timer runs on the paint manager for the owner control; the property bit is set even if no
  // manager takes it.
  SetPropertyBit(kTimer, true);
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  return manager != nullptr && manager->SetControlTimer(owner_, id, timeout);
}

void CTxtWinHost::TxKillTimer(UINT id) {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  if (manager != nullptr) manager->KillControlTimer(owner_, id);
  SetPropertyBit(kTimer, false);
}

void CTxtWinHost::TxScrollWindowEx(INT, INT, LPCRECT, LPCRECT, HRGN, LPRECT, UINT) {}

void CTxtWinHost::TxSetCapture(WINBOOL capture) {
  CPaintManagerUI* manager = owner_ != nullptr ? owner_->GetManager() : nullptr;
  if (manager == nullptr) return;
  if (capture) {
    manager->SetCapture();
  } else {
    manager->ReleaseCapture();
  }
  // The captured bit follows the request only when a manager exists; without one the call returns
  // early.
  SetPropertyBit(kCaptured, capture != 0);
}

void CTxtWinHost::TxSetFocus() {
  if (owner_ != nullptr) owner_->SetFocus();
}

void CTxtWinHost::TxSetCursor(HCURSOR cursor, WINBOOL) { ::SetCursor(cursor); }

WINBOOL CTxtWinHost::TxScreenToClient(LPPOINT pt) { return ::ScreenToClient(Window(), pt); }

WINBOOL CTxtWinHost::TxClientToScreen(LPPOINT pt) { return ::ClientToScreen(Window(), pt); }

HRESULT CTxtWinHost::TxActivate(LONG*) { return S_OK; }

HRESULT CTxtWinHost::TxDeactivate(LONG) { return S_OK; }

HRESULT CTxtWinHost::TxGetClientRect(LPRECT rc) {
  *rc = client_;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetViewInset(LPRECT rc) {
  *rc = RECT{};
  return S_OK;
}

HRESULT CTxtWinHost::TxGetCharFormat(const CHARFORMATW** format) {
  *format = reinterpret_cast<const CHARFORMATW*>(&charFormat_);
  return S_OK;
}

HRESULT CTxtWinHost::TxGetParaFormat(const PARAFORMAT** format) {
  *format = &paraFormat_;
  return S_OK;
}

COLORREF CTxtWinHost::TxGetSysColor(int index) { return ::GetSysColor(index); }

HRESULT CTxtWinHost::TxGetBackStyle(TXTBACKSTYLE* style) {
  *style = HasPropertyBit(kTransparent) ? TXTBACK_TRANSPARENT : TXTBACK_OPAQUE;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetMaxLength(DWORD* length) {
  *length = static_cast<DWORD>(maxLength_);
  return S_OK;
}

HRESULT CTxtWinHost::TxGetScrollBars(DWORD* bars) {
  *bars = style_ & kScrollBarStyles;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetPasswordChar(TCHAR* ch) {
  // A password field whose host answers no character is drawn in clear by the text services
  // (Wine's do): such a field gets the usual mask character instead.
  *ch = passwordChar_ != 0 || (style_ & ES_PASSWORD) == 0 ? passwordChar_ : kPasswordMask;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetAcceleratorPos(LONG* pos) {
  *pos = -1;
  return S_OK;
}

HRESULT CTxtWinHost::TxGetExtent(LPSIZEL extent) {
  *extent = extent_;
  return S_OK;
}

HRESULT CTxtWinHost::OnTxCharFormatChange(const CHARFORMATW*) { return S_OK; }

HRESULT CTxtWinHost::OnTxParaFormatChange(const PARAFORMAT*) { return S_OK; }

HRESULT CTxtWinHost::TxGetPropertyBits(DWORD mask, DWORD* bits) {
  DWORD answer = 0;
  if (properties_ & kRich) answer |= TXTBIT_RICHTEXT;
  if (style_ & ES_MULTILINE) answer |= TXTBIT_MULTILINE;
  if (style_ & ES_READONLY) answer |= TXTBIT_READONLY;
  if (style_ & ES_PASSWORD) answer |= TXTBIT_USEPASSWORD;
  // Selection is hidden on focus loss unless the style carries ES_NOHIDESEL.
  if ((style_ & ES_NOHIDESEL) == 0) answer |= TXTBIT_HIDESELECTION;
  if (properties_ & kSaveSelection) answer |= TXTBIT_SAVESELECTION;
  if (properties_ & kAutoWordSelect) answer |= TXTBIT_AUTOWORDSEL;
  if (properties_ & kWordWrap) answer |= TXTBIT_WORDWRAP;
  if (properties_ & kAllowBeep) answer |= TXTBIT_ALLOWBEEP;
  *bits = answer & mask;
  return S_OK;
}

HRESULT CTxtWinHost::TxNotify(DWORD code, void* data) {
  // A resize request keeps the top-left corner and takes the requested rectangle's right and
  // bottom as the new width and height; the services are told through SetClientRect.
  if (code == EN_REQUESTRESIZE) {
    const auto* request = static_cast<const REQRESIZE*>(data);
    if (request != nullptr) {
      SetClientRect(RECT{client_.left, client_.top, client_.left + request->rc.right,
                         client_.top + request->rc.bottom});
    }
    return S_OK;
  }
  // Every other notification goes to the owner control.
  if (owner_ != nullptr) owner_->OnTxNotify(code, data);
  return S_OK;
}

HIMC CTxtWinHost::TxImmGetContext() { return nullptr; }

void CTxtWinHost::TxImmReleaseContext(HIMC) {}

HRESULT CTxtWinHost::TxGetSelectionBarWidth(LONG* width) {
  *width = selectionBarWidth_;
  return S_OK;
}

}  // namespace SkinUI
