/*
 * Hosts the windowless rich edit text services inside a skin container. OnInitialize creates the
 * CTxtWinHost that holds the text services and registers the control as a message filter with its
 * paint manager. From then on the window's raw mouse, keyboard, menu and IME messages reach
 * FilterMessage, which decides whether they belong to this control and forwards them through
 * TxSendMessage, where Return, copy and paste are intercepted. Properties set before
 * initialisation are only stored in fields; several setters push to the host once it exists.
 * SetPos lays out the text rectangle, scroll bars and children, and PaintContent draws the text,
 * the layered-window caret and the placeholder tip.
 */
#include "richeditui.h"

#include <imm.h>
#include <richedit.h>
#include <textserv.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "attributeparsers.h"
#include "clipboardtext.h"
#include "gdidraw.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "resourcemanager.h"
#include "txtwinhost.h"
#include "uniquehandle.h"

namespace SkinUI {

namespace {

// Indexes into switchLists_; the *SwitchRes attributes fill the lists and ApplySwitchRes reads
// them.
enum RichEditSwitchList {
  kRichEditNormalImageList,
  kRichEditHotImageList,
  kRichEditFocusedImageList,
  kRichEditHotTextColourList,
  kRichEditFocusedBkColourList,
  kRichEditFocusedTextColourList,
  kRichEditTipColourList,
};

// Used by FilterMessage to classify window messages by numeric range.
bool IsMouseMessage(UINT message) { return message >= WM_MOUSEFIRST && message <= 0x20E; }
bool IsKeyboardMessage(UINT message) { return message >= WM_KEYFIRST && message <= 0x109; }

bool Overlaps(const RECT& a, const RECT& b) {
  RECT tmp{};
  return ::IntersectRect(&tmp, &a, &b) != FALSE;
}

// Coordinates are sign-extended through short, so points to the left of or above the client origin
// come out negative.
POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace

CRichEditUI::CRichEditUI() = default;

CRichEditUI::~CRichEditUI() {
  // host_ is cleared before anything is released, so a callback during shutdown finds no host and
  // the host_ checks throughout turn it into a no-op.
  if (host_ != nullptr) {
    CTxtWinHost* host = host_;
    host_ = nullptr;
    // The text services go first: they may call back into this control while shutting down, and
    // whatever reference they hold on the host must not outlive this control.
    host->ReleaseTextServices();
    host->Release();
  }
  // Unregisters from the manager the filter was registered with, which need not be manager_.
  if (filterManager_ != nullptr) filterManager_->RemoveMessageFilter(this);
  filterManager_ = nullptr;
}

CControlUI* CRichEditUI::FactoryCreate() { return new CRichEditUI(); }

std::wstring_view CRichEditUI::GetClass() const { return L"RichEdit"; }

void* CRichEditUI::GetInterface(std::wstring_view name) {
  if (name == L"RichEdit") return this;
  return CContainerUI::GetInterface(name);
}

UINT CRichEditUI::GetControlFlags() const {
  // A disabled rich edit takes no tab stop and sets no cursor.
  return IsEnabled() ? static_cast<UINT>(kControlFlagTabStop | kControlFlagSetCursor) : 0u;
}

void CRichEditUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // A move to another manager, or to none, removes the filter registration from the old manager
  // first.
  if (filterManager_ != nullptr && filterManager_ != manager) {
    filterManager_->RemoveMessageFilter(this);
    filterManager_ = nullptr;
  }
  CContainerUI::SetManager(manager, parent, init);
}

// --- text, font and colours ---------------------------------------------------------------------

HRESULT CRichEditUI::SendToServices(UINT message, WPARAM wParam, LPARAM lParam,
                                    LRESULT* result) const {
  // Sends straight to the text services, bypassing the Return, copy and paste interception of
  // TxSendMessage. Without a host it returns S_FALSE and leaves *result as the caller set it,
  // which callers such as SelectionEmpty use as a default.
  LRESULT ignored = 0;
  if (result == nullptr) result = &ignored;
  if (host_ == nullptr || host_->GetTextServices() == nullptr) return S_FALSE;
  return host_->GetTextServices()->TxSendMessage(message, wParam, lParam, result);
}

CUIString CRichEditUI::GetText() const {
  // Before a host exists, the text is the one stored by SetText or the attributes.
  if (host_ == nullptr) return CControlUI::GetText();
  // The length is asked for in the same code page as the text query below, so the buffer is sized
  // in wchar_t.
  GETTEXTLENGTHEX lengthQuery{GTL_DEFAULT, 1200};
  LRESULT length = 0;
  SendToServices(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthQuery), 0, &length);
  if (length <= 0) return CUIString();
  // One extra slot holds the terminator that EM_GETTEXTEX writes; cb counts it in bytes.
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  GETTEXTEX textQuery{};
  textQuery.cb = static_cast<DWORD>((length + 1) * sizeof(wchar_t));
  textQuery.flags = GT_DEFAULT;
  textQuery.codepage = 1200;
  LRESULT copied = 0;
  SendToServices(EM_GETTEXTEX, reinterpret_cast<WPARAM>(&textQuery),
                 reinterpret_cast<LPARAM>(buffer.data()), &copied);
  // Trims the buffer to the count actually copied, never beyond the measured length, so the
  // terminator and any unused tail are dropped.
  buffer.resize(static_cast<size_t>(std::clamp<LRESULT>(copied, 0, length)));
  return CUIString(std::move(buffer));
}

void CRichEditUI::SetText(std::wstring_view text) {
  // Stored first, so a control that is not yet initialised hands this text to the host in
  // OnInitialize.
  text_ = text;
  if (host_ == nullptr) return;
  // EM_REPLACESEL needs a null-terminated string, which a string_view does not guarantee.
  const std::wstring copy(text);
  // A range of 0..-1 selects everything, so the replace swaps the whole text; FALSE keeps the
  // change out of the undo history.
  CHARRANGE all{0, -1};
  SendToServices(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
  SendToServices(EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(copy.c_str()));
}

// Changes only the host's colour, not textColor_, so focus and hot colours can be shown and later
// restored from textColor_.
void CRichEditUI::SetHostColour(DWORD argb) {
  if (host_ != nullptr) host_->SetTextColor(argb);
}

void CRichEditUI::SetTextColor(DWORD argb) {
  textColor_ = argb;
  SetHostColour(argb);
}

void CRichEditUI::SetFont(int id) {
  font_ = id;
  // The id is resolved to a font through the paint manager at each call; without a host or a
  // manager only the id is kept.
  if (host_ != nullptr && manager_ != nullptr) host_->SetFont(manager_->GetFont(id));
}

void CRichEditUI::SetRichText(bool value) {
  rich_ = value;
  if (host_ == nullptr) return;
  // NotifyPropertyChange makes the text services pick up the property bit that was just set.
  host_->SetPropertyBit(CTxtWinHost::kRich, value);
  host_->NotifyPropertyChange(TXTBIT_RICHTEXT, value ? TXTBIT_RICHTEXT : 0);
}

// Edits style_ only and does not touch the host.
void CRichEditUI::SetMultiLine(bool value) {
  if (value) {
    style_ |= ES_MULTILINE;
  } else {
    style_ &= ~static_cast<DWORD>(ES_MULTILINE);
  }
}

void CRichEditUI::SetLimitText(int value) {
  maxChar_ = value;
  if (host_ == nullptr) return;
  // A limit below 1 gives the host 32767.
  host_->SetMaxLength(value < 1 ? 32767 : value);
  host_->NotifyPropertyChange(TXTBIT_MAXLENGTHCHANGE, TXTBIT_MAXLENGTHCHANGE);
  PushLimit();
}

void CRichEditUI::PushLimit() {
  // Some text services never ask TxGetMaxLength (Wine's keep 32767 whatever the host answers):
  // the limit is also set by message, which every implementation honours.
  SendToServices(EM_EXLIMITTEXT, 0, static_cast<LPARAM>(host_->GetMaxLength()));
}

void CRichEditUI::SetTextPadding(RECT padding) {
  textPadding_ = padding;
  // The padding is DPI-scaled when it is set, if there is a manager.
  if (manager_ != nullptr) manager_->GetDpiScaler()->ScaleRectInPlace(textPadding_);
  Invalidate();
}

RECT CRichEditUI::GetTextPadding() const {
  RECT padding = textPadding_;
  // Scaling at read time needs both the rich edit's own flag and the base class's
  // IsDpiTextPadding.
  if (richEditDpiTextPadding_ && IsDpiTextPadding() && manager_ != nullptr)
    manager_->GetDpiScaler()->ScaleRectInPlace(padding);
  return padding;
}

void CRichEditUI::SetDpiTextPadding(bool value) {
  if (richEditDpiTextPadding_ == value) return;
  richEditDpiTextPadding_ = value;
  // Layout must run again because SetPos derives the host's client rectangle from this padding.
  NeedUpdate();
}

void CRichEditUI::SelectAll() {
  CHARRANGE all{0, -1};
  // Goes through TxSendMessage, so without a host it does nothing.
  TxSendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all), nullptr);
}

void CRichEditUI::SetNormalImage(std::wstring_view image) {
  normalImage_ = image;
  Invalidate();
}
void CRichEditUI::SetHotImage(std::wstring_view image) {
  hotImage_ = image;
  Invalidate();
}
void CRichEditUI::SetFocusedImage(std::wstring_view image) {
  focusedImage_ = image;
  Invalidate();
}
void CRichEditUI::SetDisabledImage(std::wstring_view image) {
  disabledImage_ = image;
  Invalidate();
}

// --- initialisation and messages to the text services ------------------------------------------

void CRichEditUI::ActivateInPlace() {
  if (host_ == nullptr || host_->GetTextServices() == nullptr) return;
  // The bit is set before activation and cleared if activation fails, so it matches the text
  // services' state afterwards.
  host_->SetPropertyBit(CTxtWinHost::kInPlaceActive, true);
  if (FAILED(host_->GetTextServices()->OnTxInPlaceActivate(nullptr)))
    host_->SetPropertyBit(CTxtWinHost::kInPlaceActive, false);
}

void CRichEditUI::OnInitialize() {
  // Runs once: initialised_ is set at the end even when the host could not be created, so a
  // failure is not retried.
  if (initialised_) return;
  CContainerUI::OnInitialize();
  auto* host = new CTxtWinHost();
  const CUIString text = CControlUI::GetText();
  // Init receives the style and text stored from attributes. On failure the host is released and
  // host_ stays null, so the text-service paths return early and the control behaves as a plain
  // container.
  if (host->Init(this, style_, text.View())) {
    host_ = host;
  } else {
    host->Release();
  }
  if (host_ != nullptr) {
    // The transparent attribute was only stored before a host existed; it is pushed now.
    if (transparent_) {
      host_->SetPropertyBit(CTxtWinHost::kTransparent, true);
      host_->NotifyPropertyChange(TXTBIT_BACKSTYLECHANGE, 0);
    }
    LRESULT ignored = 0;
    TxSendMessage(EM_SETLANGOPTIONS, 0, 0, &ignored);
    // ENM_CHANGE is what produces the "textchanged" notification in OnTxNotify.
    TxSendMessage(EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_DROPFILES | ENM_LINK, &ignored);
    // Also sends the host's current maximum length by message, for the reason given in PushLimit.
    PushLimit();
    ActivateInPlace();
  }
  if (manager_ != nullptr) {
    manager_->AddMessageFilter(this);  // false when already registered: registered either way
    filterManager_ = manager_;
    // In a layered window the control draws the caret itself in PaintContent, and this timer flips
    // its phase at the system blink rate.
    if (manager_->IsLayered()) SetTimer(kCaretTimer, ::GetCaretBlinkTime());
    // A disabled control shows the manager's disabled colour; textColor_ is left unchanged.
    if (!IsEnabled() && host_ != nullptr) host_->SetTextColor(manager_->GetDefaultDisabledColor());
  }
  initialised_ = true;
}

// Every message to the text services from FilterMessage, the menu and the scroll and selection
// methods passes through here. Without a host it returns S_FALSE.
HRESULT CRichEditUI::TxSendMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT ignored = 0;
  if (result == nullptr) result = &ignored;
  if (host_ == nullptr || host_->GetTextServices() == nullptr) return S_FALSE;
  if (message == WM_KEYDOWN) {
    // Any key but Return is reported as "keydown". Return is swallowed and reported as "return"
    // unless wantReturn_ is set, and Ctrl+Return also needs wantCtrlReturn_: with wantReturn_ true
    // and wantCtrlReturn_ false, Return goes to the services and Ctrl+Return notifies.
    if (wParam != VK_RETURN) {
      Notify(L"keydown", wParam, 0);
    } else if (!wantReturn_ || (::GetKeyState(VK_CONTROL) < 0 && !wantCtrlReturn_)) {
      Notify(L"return");
      *result = 0;
      return S_OK;
    }
  }
  // Copy and cut shortcuts are caught on WM_KEYDOWN, before the services see the key, so in a
  // password field they never reach them.
  if ((host_->GetStyle() & ES_PASSWORD) != 0 && IsCopyRequest(message, wParam)) {
    // A password never leaves its field through the clipboard.
    *result = 0;
    return S_OK;
  }
  // Every paste, whether from keys, WM_PASTE or the context menu, is redirected to PastePlainText.
  if (IsPasteRequest(message, wParam)) {
    PastePlainText();
    *result = 0;
    return S_OK;
  }
  return host_->GetTextServices()->TxSendMessage(message, wParam, lParam, result);
}

bool CRichEditUI::IsPasteRequest(UINT message, WPARAM wParam) {
  if (message == WM_PASTE) return true;
  if (message != WM_KEYDOWN) return false;
  // GetKeyState gives the modifier state as of the message being handled: Ctrl+V without Alt, or
  // Shift+Insert with neither Ctrl nor Alt.
  const bool control = ::GetKeyState(VK_CONTROL) < 0;
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  const bool alt = ::GetKeyState(VK_MENU) < 0;
  return (wParam == 'V' && control && !alt) || (wParam == VK_INSERT && shift && !control && !alt);
}

bool CRichEditUI::IsCopyRequest(UINT message, WPARAM wParam) {
  // Ctrl+C, Ctrl+X, Ctrl+Insert or Shift+Delete. Cut counts too, since it also fills the
  // clipboard.
  if (message == WM_COPY || message == WM_CUT) return true;
  if (message != WM_KEYDOWN) return false;
  const bool control = ::GetKeyState(VK_CONTROL) < 0;
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  return (control && (wParam == 'C' || wParam == 'X' || wParam == VK_INSERT)) ||
         (shift && !control && wParam == VK_DELETE);
}

void CRichEditUI::PastePlainText() {
  // Pastes are done here, as text, rather than by the text services: Wine's replace the whole
  // text instead of the selection in a plain field, ignore the character limit and Shift+Insert.
  // The clipboard's text takes the place of the selection with the limits a paste has: nothing
  // in a read-only field, one line in a single-line field, and no more than the character limit
  // leaves room for (EM_REPLACESEL itself does not keep it). Formatting is not pasted.
  if (host_ == nullptr || (host_->GetStyle() & ES_READONLY) != 0 || manager_ == nullptr) return;
  std::wstring text;
  if (!ReadClipboardText(manager_->GetHwnd(), &text)) return;
  // In a single-line field only the text before the first CR or LF is kept: "ab\r\ncd" pastes
  // "ab".
  if ((host_->GetStyle() & ES_MULTILINE) == 0) {
    const size_t end = text.find_first_of(L"\r\n");
    if (end != std::wstring::npos) text.resize(end);
  }
  // The room the character limit leaves once the selection is gone.
  GETTEXTLENGTHEX lengthQuery{GTL_DEFAULT, 1200};
  LRESULT length = 0;
  SendToServices(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthQuery), 0, &length);
  CHARRANGE selection{};
  SendToServices(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
  // The selection is counted only within the text, since a cpMax of -1 or past the end is cut to
  // the length; no selection gives 0.
  const LONG selected = std::max<LONG>(
      0, std::min<LONG>(selection.cpMax, static_cast<LONG>(length)) - selection.cpMin);
  // Example: limit 10, length 8 and 3 selected leave 10 - 5 = 5 characters of room, so a
  // 7-character clipboard text is cut to 5.
  const LONG room = host_->GetMaxLength() - (static_cast<LONG>(length) - selected);
  if (room <= 0) return;
  if (text.size() > static_cast<size_t>(room)) text.resize(static_cast<size_t>(room));
  if (text.empty()) return;
  // TRUE puts the paste in the undo history.
  SendToServices(EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
}

// The host calls this when the text services raise a notification.
void CRichEditUI::OnTxNotify(DWORD code, void* data) {
  if (code == EN_CHANGE) {
    Notify(L"textchanged");
    return;
  }
  // Only the codes listed here are forwarded to the window; any other code, apart from EN_CHANGE,
  // is dropped.
  const bool forwarded = code == 0x700 || (code >= 0x702 && code <= 0x704) || code == 0x706 ||
                         (code >= 0x708 && code <= 0x70C);
  if (!forwarded || data == nullptr || manager_ == nullptr) return;
  HWND hwnd = manager_->GetHwnd();
  auto* header = static_cast<NMHDR*>(data);
  // The header is rewritten as if it came from the host window itself, with that window's own ID.
  // It is sent synchronously, so data stays valid while it is handled.
  header->hwndFrom = hwnd;
  header->idFrom = static_cast<UINT_PTR>(::GetWindowLongPtrW(hwnd, GWL_ID));
  header->code = code;
  ::SendMessageW(hwnd, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// --- placement --------------------------------------------------------------------------------

RECT CRichEditUI::TextArea() const {
  // The inner rectangle minus the space of the visible scroll bars; SetPos applies the text
  // padding, not this method.
  RECT area = GetInnerPos();
  if (BarVisible(verticalScrollBar_))
    area.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  if (BarVisible(horizontalScrollBar_))
    area.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();
  return area;
}

// The height the text needs at the given width, or -1 when there is no host or manager or the
// services fail.
LONG CRichEditUI::NaturalHeight(LONG width) const {
  if (host_ == nullptr || host_->GetTextServices() == nullptr || manager_ == nullptr) return -1;
  const SIZEL extent{-1, -1};
  LONG naturalWidth = width;
  LONG naturalHeight = 0;
  // TXTNS_FITTOCONTENT, with the width as input, asks for the height that fits the content at that
  // width.
  const HRESULT hr = host_->GetTextServices()->TxGetNaturalSize(
      DVASPECT_CONTENT, manager_->GetHdc(), nullptr, nullptr, TXTNS_FITTOCONTENT, &extent,
      &naturalWidth, &naturalHeight);
  // The text services may not answer this question at all; the caller then keeps the bar as the
  // text services left it rather than guessing.
  return SUCCEEDED(hr) ? naturalHeight : -1;
}

void CRichEditUI::SetPos(RECT rc, bool needInvalidate) {
  // Scroll bars and children are placed by this method itself rather than by the container's
  // SetPos.
  CControlUI::SetPos(rc, needInvalidate);
  const CUIRect inner = GetInnerPos();
  // Taken before SetClientRect, so a hide caused by the new client rectangle can be detected
  // below.
  const bool verticalWasVisible = BarVisible(verticalScrollBar_);
  RECT area = TextArea();
  if (host_ != nullptr) {
    RECT text = area;
    const RECT padding = GetTextPadding();
    text.left += padding.left;
    text.top += padding.top;
    text.right -= padding.right;
    text.bottom -= padding.bottom;
    host_->SetClientRect(text);

    // When the bar has just disappeared, or this code forced it visible earlier, the text is
    // measured at the width it would have without the bar. If it still overflows, the bar is shown
    // again from the top and marked as forced.
    if (verticalScrollBar_ != nullptr &&
        ((verticalWasVisible && !BarVisible(verticalScrollBar_)) || barShownForOverflow_)) {
      const int barWidth = verticalScrollBar_->GetControl()->GetFixedWidth();
      const LONG natural = NaturalHeight(text.right - text.left + barWidth);
      if (natural > text.bottom - text.top) {
        verticalScrollBar_->GetControl()->SetVisible(true);
        verticalScrollBar_->SetScrollPos(0);
        barShownForOverflow_ = true;
      } else if (natural >= 0 && barShownForOverflow_) {
        verticalScrollBar_->GetControl()->SetVisible(false);
        barShownForOverflow_ = false;
      }
    }
    // Recomputed because the bar's visibility may have changed above.
    area = TextArea();
  }

  const bool vertical = BarVisible(verticalScrollBar_);
  const bool horizontal = BarVisible(horizontalScrollBar_);
  // The vertical bar stops above a visible horizontal bar, and the horizontal bar stops beside a
  // visible vertical one, leaving the corner empty.
  if (vertical) {
    const int width = verticalScrollBar_->GetControl()->GetFixedWidth();
    const int below = horizontal ? horizontalScrollBar_->GetControl()->GetFixedHeight() : 0;
    verticalScrollBar_->GetControl()->SetPos(
        RECT{inner.right - width, inner.top, inner.right, inner.bottom - below}, needInvalidate);
  }
  if (horizontal) {
    const int height = horizontalScrollBar_->GetControl()->GetFixedHeight();
    const int beside = vertical ? verticalScrollBar_->GetControl()->GetFixedWidth() : 0;
    horizontalScrollBar_->GetControl()->SetPos(
        RECT{inner.left, inner.bottom - height, inner.right - beside, inner.bottom},
        needInvalidate);
  }

  // Children get a layout rectangle shifted by the scroll position and stretched by the scroll
  // range, so they scroll with the content. Example: range 300 and position 100 move the top up
  // 100 and the bottom down 200.
  RECT layout = area;
  if (vertical) {
    layout.top -= verticalScrollBar_->GetScrollPos();
    layout.bottom += verticalScrollBar_->GetScrollRange() - verticalScrollBar_->GetScrollPos();
  }
  if (horizontal) {
    layout.left -= horizontalScrollBar_->GetScrollPos();
    layout.right += horizontalScrollBar_->GetScrollRange() - horizontalScrollBar_->GetScrollPos();
  }
  for (int i = 0; i < items_.GetSize(); ++i) {
    if (PlaceOutOfFlow(i)) continue;
    CControlUI* child = GetChildAt(i);
    // Each child fills the layout rectangle within its minimum and maximum size; a maximum below
    // the minimum is lifted to it so clamp gets valid bounds. PlaceOutOfFlow places out-of-flow
    // children.
    const int width = std::clamp<int>(layout.right - layout.left, child->GetMinWidth(),
                                      std::max(child->GetMinWidth(), child->GetMaxWidth()));
    const int height = std::clamp<int>(layout.bottom - layout.top, child->GetMinHeight(),
                                       std::max(child->GetMinHeight(), child->GetMaxHeight()));
    child->SetPos(RECT{layout.left, layout.top, layout.left + width, layout.top + height}, false);
  }
}

void CRichEditUI::Move(SIZE offset, bool needInvalidate) {
  CContainerUI::Move(offset, needInvalidate);
  // Keeps the host's client rectangle in step with the moved control.
  if (host_ != nullptr) host_->SetClientRect(TextArea());
}

// --- scrolling --------------------------------------------------------------------------------

void CRichEditUI::SetScrollPos(SIZE pos, bool) {
  if (BarVisible(verticalScrollBar_)) {
    const int old = verticalScrollBar_->GetScrollPos();
    // Each bar is moved first, and the services are told only when the bar's clamped position
    // actually changed.
    verticalScrollBar_->SetScrollPos(pos.cy);
    const int now = verticalScrollBar_->GetScrollPos();
    if (now != old) {
      TxSendMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, now), 0, nullptr);
      // In a plain-text field, when scrolling down leaves the bar short of the requested position,
      // the bar is set to it once more.
      if (!rich_ && host_ != nullptr && now > old && verticalScrollBar_->GetScrollPos() < pos.cy)
        verticalScrollBar_->SetScrollPos(pos.cy);
    }
  }
  if (BarVisible(horizontalScrollBar_)) {
    const int old = horizontalScrollBar_->GetScrollPos();
    horizontalScrollBar_->SetScrollPos(pos.cx);
    const int now = horizontalScrollBar_->GetScrollPos();
    if (now != old) {
      TxSendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, now), 0, nullptr);
    }
  }
}

void CRichEditUI::LineUp() { TxSendMessage(WM_VSCROLL, SB_LINEUP, 0, nullptr); }

void CRichEditUI::LineDown() {
  const int before = BarVisible(verticalScrollBar_) ? verticalScrollBar_->GetScrollPos() : 0;
  TxSendMessage(WM_VSCROLL, SB_LINEDOWN, 0, nullptr);
  // In a plain-text field, a line down that did not move the bar forward sends the bar to the end
  // of its range.
  if (!rich_ && host_ != nullptr && BarVisible(verticalScrollBar_) &&
      verticalScrollBar_->GetScrollPos() <= before)
    verticalScrollBar_->SetScrollPos(verticalScrollBar_->GetScrollRange());
}

void CRichEditUI::PageUp() { TxSendMessage(WM_VSCROLL, SB_PAGEUP, 0, nullptr); }
void CRichEditUI::PageDown() { TxSendMessage(WM_VSCROLL, SB_PAGEDOWN, 0, nullptr); }
void CRichEditUI::ScrollToTop() { TxSendMessage(WM_VSCROLL, SB_TOP, 0, nullptr); }
void CRichEditUI::ScrollToBottom() { TxSendMessage(WM_VSCROLL, SB_BOTTOM, 0, nullptr); }
void CRichEditUI::LineLeft() { TxSendMessage(WM_HSCROLL, SB_LINEUP, 0, nullptr); }
void CRichEditUI::LineRight() { TxSendMessage(WM_HSCROLL, SB_LINEDOWN, 0, nullptr); }
void CRichEditUI::PageLeft() { TxSendMessage(WM_HSCROLL, SB_PAGEUP, 0, nullptr); }
void CRichEditUI::PageRight() { TxSendMessage(WM_HSCROLL, SB_PAGEDOWN, 0, nullptr); }
void CRichEditUI::ScrollToLeftEnd() { TxSendMessage(WM_HSCROLL, SB_TOP, 0, nullptr); }
void CRichEditUI::ScrollToRightEnd() { TxSendMessage(WM_HSCROLL, SB_BOTTOM, 0, nullptr); }

// --- events -----------------------------------------------------------------------------------

void CRichEditUI::HandleEvent(UiEvent& event) {
  // With mouse input disabled, mouse and drag events go to the parent, or to the base control when
  // there is none.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CControlUI::HandleEvent(event);
    }
    return;
  }
  switch (event.type) {
    case UiEventType::CursorRequest:
      // The text services choose the cursor only over the text rectangle; the client rectangle is
      // passed only while the services are not in-place active.
      if (IsEnabled() && host_ != nullptr && manager_ != nullptr &&
          ::PtInRect(&host_->GetClientRect(), event.point)) {
        const RECT client = host_->GetClientRect();
        const bool active = host_->HasPropertyBit(CTxtWinHost::kInPlaceActive);
        host_->GetTextServices()->OnTxSetCursor(
            DVASPECT_CONTENT, -1, nullptr, nullptr, manager_->GetHdc(), nullptr,
            active ? nullptr : &client, event.point.x, event.point.y);
        return;
      }
      break;
    case UiEventType::WindowSize:
      // Asks the host to repaint the old caret position after a resize.
      if (host_ != nullptr) host_->SetPropertyBit(CTxtWinHost::kRepaintOldCaret, true);
      break;
    case UiEventType::FocusGained:
      // With autoselall, focus selects everything; the guard in FilterMessage keeps the focusing
      // click from collapsing that selection.
      if (autoSelAll_) SelectAll();
      // A colour of 0 counts as unset here, so the host's colour is left as it is.
      if (focusedTextColor_ != 0) SetHostColour(focusedTextColor_);
      if (host_ != nullptr) {
        // Activated again before WM_SETFOCUS, so the services get focus while active.
        ActivateInPlace();
        SendToServices(WM_SETFOCUS, 0, 0);
      }
      focused_ = true;
      Invalidate();
      return;
    case UiEventType::MouseEnter:
      if (hotTextColor_ != 0) SetHostColour(hotTextColor_);
      if (IsEnabled()) {
        buttonState_ |= kHot;
        Invalidate();
      }
      return;
    case UiEventType::ScrollWheel:
      // Ctrl+wheel reaches the text services through FilterMessage, so the container does not
      // scroll for it too; other wheel events go on to the container.
      if ((event.keyState & kKeyStateControl) != 0) return;
      break;
    case UiEventType::FocusLost:
      // The normal colour is restored only when a focus colour had replaced it.
      if (focusedTextColor_ != 0) SetHostColour(textColor_);
      if (host_ != nullptr) {
        ActivateInPlace();
        SendToServices(WM_KILLFOCUS, 0, 0);
      }
      focused_ = false;
      Invalidate();
      return;
    case UiEventType::Timer:
      // Other timer ids are reported as "timer" and also passed to the text services.
      if (event.wParam != kCaretTimer) {
        Notify(L"timer", event.wParam, event.lParam);
        if (host_ != nullptr) SendToServices(WM_TIMER, event.wParam, event.lParam);
        return;
      }
      // Caret blink for layered windows: the phase flips, and only the part of the caret rectangle
      // visible through this control and each ancestor is invalidated. PaintContent draws the
      // caret while the phase is on.
      if (host_ != nullptr && manager_ != nullptr && manager_->IsLayered() && IsFocused() &&
          ::GetFocus() == manager_->GetHwnd()) {
        caretPhase_ = !caretPhase_;
        POINT caret{};
        ::GetCaretPos(&caret);
        const SIZE size = host_->GetCaretSize();
        RECT rc{caret.x, caret.y, caret.x + size.cx, caret.y + size.cy};
        bool visible = ::IntersectRect(&rc, &rc, &pos_) != FALSE;
        for (CControlUI* up = parent_; visible && up != nullptr; up = up->GetParent()) {
          visible = ::IntersectRect(&rc, &rc, &up->GetPos()) != FALSE;
        }
        if (visible) manager_->Invalidate(rc);
      }
      return;
    // Input already reaches the text services as raw messages through FilterMessage, so these
    // events stop here.
    case UiEventType::KeyDown:
    case UiEventType::KeyUp:
    case UiEventType::Char:
    case UiEventType::SysKey:
    case UiEventType::MouseMove:
    case UiEventType::ButtonDown:
    case UiEventType::ButtonUp:
    case UiEventType::DblClick:
      return;
    case UiEventType::MouseLeave:
      if (hotTextColor_ != 0) SetHostColour(textColor_);
      if (IsEnabled()) {
        buttonState_ &= ~kHot;
        Invalidate();
      }
      return;
    default:
      break;
  }
  CContainerUI::HandleEvent(event);
}

bool CRichEditUI::SelectionEmpty() const {
  // Starts as SEL_EMPTY, so with no host the selection counts as empty.
  LRESULT type = SEL_EMPTY;
  SendToServices(EM_SELECTIONTYPE, 0, 0, &type);
  return LOWORD(type) == SEL_EMPTY;
}

// Commands from the context menu. They go through TxSendMessage, so cut, copy and paste keep the
// password and plain-text paste rules.
void CRichEditUI::RunMenuCommand(UINT id) {
  switch (id) {
    case kMenuUndo:
      TxSendMessage(EM_UNDO, 0, 0, nullptr);
      break;
    case kMenuRedo:
      TxSendMessage(EM_REDO, 0, 0, nullptr);
      break;
    case kMenuCut:
      TxSendMessage(WM_CUT, 0, 0, nullptr);
      break;
    case kMenuCopy:
      TxSendMessage(WM_COPY, 0, 0, nullptr);
      break;
    case kMenuPaste:
      TxSendMessage(WM_PASTE, 0, 0, nullptr);
      break;
    case kMenuClear:
      TxSendMessage(WM_CLEAR, 0, 0, nullptr);
      break;
    case kMenuSelectAll:
      SelectAll();
      break;
    default:
      break;
  }
}

void CRichEditUI::ShowContextMenu(POINT screen) {
  if (manager_ == nullptr) return;
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  // Items are greyed by state: undo and redo by what the services report, cut and clear need an
  // editable field and a selection, copy needs a selection and paste an editable field.
  const bool empty = SelectionEmpty();
  LRESULT canUndo = 0;
  LRESULT canRedo = 0;
  SendToServices(EM_CANUNDO, 0, 0, &canUndo);
  SendToServices(EM_CANREDO, 0, 0, &canRedo);
  // The chosen item reaches the window as WM_COMMAND, which FilterMessage passes to RunMenuCommand
  // while this control has focus.
  const auto flag = [](bool enabled) { return MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED); };
  ::AppendMenuW(menu, flag(canUndo == 1), kMenuUndo, L"撤销(&U)");
  ::AppendMenuW(menu, flag(canRedo == 1), kMenuRedo, L"重做(&R)");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, flag(!readOnly_ && !empty), kMenuCut, L"剪切(&X)");
  ::AppendMenuW(menu, flag(!empty), kMenuCopy, L"复制(&C)");
  ::AppendMenuW(menu, flag(!readOnly_), kMenuPaste, L"粘贴(&V)");
  ::AppendMenuW(menu, flag(!readOnly_ && !empty), kMenuClear, L"清空(&L)");
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, flag(true), kMenuSelectAll, L"全选(&A)");
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON, screen.x, screen.y, 0, manager_->GetHwnd(), nullptr);
  ::DestroyMenu(menu);
}

// Sees the manager window's messages before normal dispatch. It returns 0 with handled untouched
// for messages that are not this control's, and sets handled when the text services took the
// message.
LRESULT CRichEditUI::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (!IsVisible() || !IsEnabled() || manager_ == nullptr) return 0;
  if (!IsMouseEnabled() && IsMouseMessage(message)) return 0;
  // The plain wheel is left to the skin's scrolling; only Ctrl+wheel goes to the text services.
  if (message == WM_MOUSEWHEEL && (LOWORD(wParam) & MK_CONTROL) == 0) return 0;
  HWND hwnd = manager_->GetHwnd();

  // Places the IME composition window at the caret; the message is not marked handled, so default
  // IME processing continues.
  if (message == WM_IME_COMPOSITION) {
    HIMC context = ::ImmGetContext(hwnd);
    if (context != nullptr) {
      POINT caret{};
      ::GetCaretPos(&caret);
      COMPOSITIONFORM form{};
      form.dwStyle = CFS_POINT;
      form.ptCurrentPos = caret;
      ::ImmSetCompositionWindow(context, &form);
      ::ImmReleaseContext(hwnd, context);
    }
    return 0;
  }

  // While the host holds mouse capture, each mouse message goes to the services whatever its
  // position, so a drag that leaves the control keeps selecting.
  const bool hostCapture = host_ != nullptr && host_->HasPropertyBit(CTxtWinHost::kCaptured);
  bool leaveHandledClear = false;
  if (IsMouseMessage(message) || message == WM_SETCURSOR) {
    bool counts = true;
    if (!hostCapture) {
      // The pointer's moves, the left button's messages and the right button's down and up.
      if (message >= WM_MOUSEMOVE && message <= WM_RBUTTONUP) {
        if (manager_->FindControlAtPoint(PointOf(lParam)) != this) {
          if (autoSelAll_ && message == WM_LBUTTONUP) selectAllGuard_ = false;
          return 0;
        }
      }
      POINT pt{};
      // WM_SETCURSOR carries no point and the wheel's point is in screen coordinates, so both are
      // converted to client coordinates.
      if (message == WM_SETCURSOR) {
        ::GetCursorPos(&pt);
        ::ScreenToClient(hwnd, &pt);
      } else if (message == WM_MOUSEWHEEL) {
        pt = PointOf(lParam);
        ::ScreenToClient(hwnd, &pt);
      } else {
        pt = PointOf(lParam);
      }
      const RECT client = host_ != nullptr ? host_->GetClientRect() : RECT{};
      // A message counts only inside the text rectangle and only while the manager holds no
      // capture of its own.
      counts = ::PtInRect(&client, pt) && !manager_->IsCaptured();
    }
    // Before the counting rule: the button up that ends a focusing click arrives while the
    // window still holds the capture its button down took, and must clear the guard all the same.
    if (autoSelAll_ && selectAllGuard_) {
      if (message == WM_LBUTTONUP) selectAllGuard_ = false;
      return 0;
    }
    if (!counts) return 0;
    // WM_SETCURSOR goes to the services but is not marked handled, so the manager can still
    // process it.
    if (message == WM_SETCURSOR) leaveHandledClear = true;
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDOWN) {
      // A click first gives focus to the window and to this control. When the click is the one
      // that focuses an autoselall field (a double click excepted), the guard is set and the click
      // is kept from the services, so the select-all done on focus survives until the button comes
      // up.
      if (!manager_->IsNoActivate()) ::SetFocus(hwnd);
      if (message != WM_LBUTTONDBLCLK && !IsFocused() && autoSelAll_) selectAllGuard_ = true;
      SetFocus();
      if (selectAllGuard_) return 0;
    }
  } else if (IsKeyboardMessage(message)) {
    // Keys go to the services only while this control has focus.
    if (!IsFocused()) return 0;
  } else if (message == WM_CONTEXTMENU) {
    POINT pt = PointOf(lParam);
    POINT client = pt;
    ::ScreenToClient(hwnd, &client);
    // The menu appears only when WantMenu is on and the pointer is over this control; the message
    // is then also sent to the services.
    if (!wantMenu_ || manager_->FindControlAtPoint(client) != this) return 0;
    ShowContextMenu(pt);
  } else if (message == WM_COMMAND) {
    if (!IsFocused()) return 0;
    RunMenuCommand(LOWORD(wParam));
  } else if (message == WM_HELP) {
    // WM_HELP reaches the services but stays unhandled for the window.
    leaveHandledClear = true;
  } else {
    return 0;
  }

  LRESULT result = 0;
  const HRESULT hr = TxSendMessage(message, wParam, lParam, &result);
  const bool captureMouse =
      IsMouseMessage(message) && host_ != nullptr && host_->HasPropertyBit(CTxtWinHost::kCaptured);
  // A message the services did not take stays unhandled, except keyboard input, WM_IME_CHAR and
  // mouse messages while the host has capture, which are claimed once sent.
  if (hr != S_OK && !IsKeyboardMessage(message) && message != WM_IME_CHAR && !captureMouse)
    return result;
  handled = !leaveHandledClear;
  return result;
}

// --- painting ---------------------------------------------------------------------------------

bool CRichEditUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  RECT area{};
  // Nothing of this control lies in the paint area, so painting goes on with the next control.
  if (!::IntersectRect(&area, &paint, &pos_)) return true;
  CRenderClip clip;
  CRenderClip::ClipToRect(dc, area, clip);
  // The base control's painting comes first, so the text is drawn on top of it.
  CControlUI::PaintContent(dc, paint, stopControl);

  if (host_ != nullptr) {
    RECT client = host_->GetClientRect();
    RECT update = paint;
    host_->GetTextServices()->TxDraw(DVASPECT_CONTENT, 0, nullptr, nullptr, dc, nullptr,
                                     reinterpret_cast<LPCRECTL>(&client), nullptr, &update, nullptr,
                                     0, TXTVIEW_ACTIVE);
    if (enabledAlpha_) {
      // GDI leaves the alpha of the text it draws at 0; a layered window would show it see-through.
      const int width = client.right - client.left;
      const int height = client.bottom - client.top;
      BYTE* bits = nullptr;
      // The text area is copied into a 32-bit DIB, its alpha is filled in, and it is copied back.
      UniqueMemoryDC memory(::CreateCompatibleDC(dc));
      UniqueBitmap bitmap(width > 0 && height > 0 && memory.get() != nullptr
                              ? CRenderKit::CreateArgb32Dib(dc, width, height, &bits)
                              : nullptr);
      if (bitmap.get() != nullptr && bits != nullptr) {
        SelectObjectGuard select(memory.get(), bitmap.get());
        ::StretchBlt(memory.get(), 0, 0, width, height, dc, client.left, client.top, width, height,
                     SRCCOPY);
        auto* pixels = reinterpret_cast<DWORD*>(bits);
        // The first pixel's alpha is the floor. Black pixels and pixels that already have alpha
        // are left alone; others get the largest of the floor and their colour channels. Example:
        // 0x00404040 with a floor of 0x20 becomes 0x40404040.
        const BYTE floor = static_cast<BYTE>(pixels[0] >> 24);
        for (int i = 0; i < width * height; ++i) {
          DWORD& px = pixels[i];
          if ((px & 0x00FFFFFF) == 0 || (px >> 24) != 0) continue;
          const BYTE alpha = std::max({floor, GetRValue(px), GetGValue(px), GetBValue(px)});
          px |= static_cast<DWORD>(alpha) << 24;
        }
        ::StretchBlt(dc, client.left, client.top, width, height, memory.get(), 0, 0, width, height,
                     SRCCOPY);
      }
    }
    // A bar forced visible by SetPos is checked at each paint; once the text fits, a new layout
    // lets SetPos hide it.
    if (barShownForOverflow_) {
      const LONG natural = NaturalHeight(client.right - client.left);
      if (natural >= 0 && natural <= client.bottom - client.top) NeedUpdate();
    }
  }

  // Children are clipped to the text area and painted in order; reaching stopControl, or a child's
  // paint returning false, ends the whole paint with false.
  if (!items_.IsEmpty()) {
    const RECT inner = TextArea();
    RECT childArea{};
    if (::IntersectRect(&childArea, &paint, &inner)) {
      CRenderClip childClip;
      CRenderClip::ClipToRect(dc, childArea, childClip);
      for (int i = 0; i < items_.GetSize(); ++i) {
        CControlUI* child = GetChildAt(i);
        if (child == stopControl) return false;
        if (!child->IsVisible() || !Overlaps(paint, child->GetPos())) continue;
        if (!child->Paint(dc, paint, stopControl)) return false;
      }
    }
  }

  // In a layered window the caret is drawn here while the blink phase is on and the host reports
  // the caret shown. It is black, or the text colour with CaretFollowTextColor.
  if (host_ != nullptr && manager_ != nullptr && manager_->IsLayered() && IsFocused() &&
      caretPhase_ && host_->HasPropertyBit(CTxtWinHost::kCaretShown)) {
    POINT caret{};
    ::GetCaretPos(&caret);
    if (::PtInRect(&pos_, caret)) {
      const SIZE size = host_->GetCaretSize();
      const RECT rc{caret.x, caret.y, caret.x + size.cx, caret.y + size.cy};
      CRenderKit::FillColor(dc, rc, caretFollowTextColor_ ? textColor_ : 0xFF000000);
    }
  }

  // Scroll bars are painted after the text and children, so they stay on top.
  if (!PaintScrollBars(dc, paint, stopControl)) return false;

  // The placeholder tip shows only when the text is empty and either the control is unfocused or
  // FocusShowTipValue is set. It is inset by the text padding plus its own padding.
  if (!tipValue_.IsEmpty() && (!IsFocused() || focusShowTipValue_) && GetText().IsEmpty()) {
    RECT rc = pos_;
    const RECT padding = GetTextPadding();
    rc.left += padding.left + tipValuePadding_.left;
    rc.top += padding.top + tipValuePadding_.top;
    rc.right -= padding.right + tipValuePadding_.right;
    rc.bottom -= padding.bottom + tipValuePadding_.bottom;
    const UINT style = tipValueAlign_ | (tipValueEndEllipsis_ ? DT_END_ELLIPSIS : 0u);
    CRenderKit::DrawPlainText(dc, manager_, rc, tipValue_.View(), tipValueColor_, font_, style);
  }
  return true;
}

void CRichEditUI::PaintBkColor(HDC dc) {
  // A focused background colour, when set, fills paintRect_ with the border's rounding; otherwise
  // the base background is painted.
  if (IsFocused() && focusedBkColor_ != 0) {
    SIZE round = GetBorderRound();
    CRenderKit::FillColor(dc, paintRect_, AdjustColorByHsl(focusedBkColor_), round.cx, round.cy);
    return;
  }
  CControlUI::PaintBkColor(dc);
}

void CRichEditUI::PaintStatusImage(HDC dc) {
  // The focused and disabled bits are refreshed from the control state at each call, while
  // MouseEnter and MouseLeave keep the hot bit. Disabled beats focused, which beats hot; the
  // normal image is the fallback when the state image is empty or fails to draw.
  if (IsFocused()) {
    buttonState_ |= kFocused;
  } else {
    buttonState_ &= ~kFocused;
  }
  if (!IsEnabled()) {
    buttonState_ |= kDisabled;
  } else {
    buttonState_ &= ~kDisabled;
  }
  const CUIString* state = nullptr;
  if (buttonState_ & kDisabled) {
    state = &disabledImage_;
  } else if (buttonState_ & kFocused) {
    state = &focusedImage_;
  } else if (buttonState_ & kHot) {
    state = &hotImage_;
  }
  if (state != nullptr && !state->IsEmpty() && DrawImage(dc, state->View())) return;
  if (!normalImage_.IsEmpty()) DrawImage(dc, normalImage_.View());
}

void CRichEditUI::ApplySwitchRes(int index) {
  CContainerUI::ApplySwitchRes(index);
  if (index < 0) return;
  // Each list is indexed by the switch index; a list shorter than the index leaves that property
  // as it is.
  const auto at = [&](int list) -> const CUIString* {
    const auto& entries = switchLists_[list];
    return static_cast<size_t>(index) < entries.size() ? &entries[static_cast<size_t>(index)]
                                                       : nullptr;
  };
  CResourceManager& resources = CResourceManager::GetInstance();
  if (const CUIString* e = at(kRichEditNormalImageList))
    SetNormalImage(resources.GetImageResource(*e));
  if (const CUIString* e = at(kRichEditHotImageList)) SetHotImage(resources.GetImageResource(*e));
  if (const CUIString* e = at(kRichEditFocusedImageList))
    SetFocusedImage(resources.GetImageResource(*e));
  if (const CUIString* e = at(kRichEditFocusedBkColourList))
    focusedBkColor_ = resources.GetColorResource(*e);
  if (const CUIString* e = at(kRichEditFocusedTextColourList))
    focusedTextColor_ = resources.GetColorResource(*e);
  if (const CUIString* e = at(kRichEditHotTextColourList))
    hotTextColor_ = resources.GetColorResource(*e);
  if (const CUIString* e = at(kRichEditTipColourList)) {
    tipValueColor_ = resources.GetColorResource(*e);
    Invalidate();
  }
}

// --- attributes -------------------------------------------------------------------------------

void CRichEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // These attributes change only style_, which is handed to the host in OnInitialize.
  const auto flag = [&](DWORD bits, bool on) {
    if (on) {
      style_ |= bits;
    } else {
      style_ &= ~bits;
    }
  };
  if (name == L"vscrollbar") {
    // A true value sets the scroll-bar styles and a false value leaves them as they were; either
    // way the value is also passed to the container.
    if (ParseBoolWord(value)) flag(WS_VSCROLL | ES_DISABLENOSCROLL, true);
    CContainerUI::SetAttribute(name, value);
  } else if (name == L"hscrollbar") {
    if (ParseBoolWord(value)) flag(WS_HSCROLL | ES_DISABLENOSCROLL, true);
    CContainerUI::SetAttribute(name, value);
  } else if (name == L"autovscroll") {
    if (ParseBoolWord(value)) flag(ES_AUTOVSCROLL, true);
  } else if (name == L"autohscroll") {
    // Unlike the other style attributes here, autohscroll clears its bit on false.
    flag(ES_AUTOHSCROLL, ParseBoolWord(value));
  } else if (name == L"multiline") {
    SetMultiLine(ParseBoolWord(value));
  } else if (name == L"wanttab") {
    wantTab_ = ParseBoolWord(value);
  } else if (name == L"wantreturn") {
    wantReturn_ = ParseBoolWord(value);
  } else if (name == L"wantctrlreturn") {
    wantCtrlReturn_ = ParseBoolWord(value);
  } else if (name == L"transparent") {
    transparent_ = ParseBoolWord(value);
    if (host_ != nullptr) {
      host_->SetPropertyBit(CTxtWinHost::kTransparent, transparent_);
      host_->NotifyPropertyChange(TXTBIT_BACKSTYLECHANGE, 0);
    }
  } else if (name == L"rich") {
    SetRichText(ParseBoolWord(value));
  } else if (name == L"readonly") {
    // Only true is acted on: readonly=false clears neither the style bit nor readOnly_.
    if (ParseBoolWord(value)) {
      flag(ES_READONLY, true);
      readOnly_ = true;
    }
  } else if (name == L"password") {
    if (ParseBoolWord(value)) flag(ES_PASSWORD, true);
  } else if (name == L"align") {
    // left clears both centre and right, while center or right only add a bit: "center" after an
    // earlier "right" leaves both set.
    if (ContainsWord(value, L"left")) flag(ES_CENTER | ES_RIGHT, false);
    if (ContainsWord(value, L"center")) flag(ES_CENTER, true);
    if (ContainsWord(value, L"right")) flag(ES_RIGHT, true);
  } else if (name == L"font") {
    SetFont(ParseSignedDecimal(value));
  } else if (name == L"textcolor") {
    SetTextColor(ParseHexColor(value));
  } else if (name == L"maxchar") {
    SetLimitText(ParseSignedDecimal(value));
  } else if (name == L"normalimage") {
    SetNormalImage(value);
  } else if (name == L"hotimage") {
    SetHotImage(value);
  } else if (name == L"focusedimage") {
    SetFocusedImage(value);
  } else if (name == L"disabledimage") {
    SetDisabledImage(value);
  } else if (name == L"textpadding") {
    SetTextPadding(ParseRectValue(value));
  } else if (name == L"tipvalue") {
    tipValue_ = value;
  } else if (name == L"tipvaluecolor") {
    tipValueColor_ = ParseHexColor(value);
  } else if (name == L"tipvalueendellipsis") {
    tipValueEndEllipsis_ = ParseBoolWord(value);
  } else if (name == L"tipvaluealign") {
    // The last matching word wins: "left right" aligns right.
    if (ContainsWord(value, L"left")) tipValueAlign_ = DT_SINGLELINE | DT_LEFT;
    if (ContainsWord(value, L"center")) tipValueAlign_ = DT_SINGLELINE | DT_CENTER;
    if (ContainsWord(value, L"right")) tipValueAlign_ = DT_SINGLELINE | DT_RIGHT;
  } else if (name == L"EnabledAlpha") {
    enabledAlpha_ = ParseBoolWord(value);
  } else if (name == L"WantMenu") {
    wantMenu_ = ParseBoolWord(value);
  } else if (name == L"CaretFollowTextColor") {
    caretFollowTextColor_ = ParseBoolWord(value);
  } else if (name == L"FocusShowTipValue") {
    focusShowTipValue_ = ParseBoolWord(value);
  } else if (name == L"autoselall") {
    autoSelAll_ = ParseBoolWord(value);
  } else if (name == L"TipValuePadding") {
    tipValuePadding_ = ParseRectValue(value);
  } else if (name == L"firstfocus") {
    // Accepted for older skins; nothing depends on it.
  } else if (name == L"NormalImageSwitchRes") {
    ParseSwitchResList(value, switchLists_[kRichEditNormalImageList]);
  } else if (name == L"HotImageSwitchRes") {
    ParseSwitchResList(value, switchLists_[kRichEditHotImageList]);
  } else if (name == L"FocusImageSwitchRes") {
    ParseSwitchResList(value, switchLists_[kRichEditFocusedImageList]);
  } else if (name == L"TipTextColorSwitchRes") {
    ParseSwitchResList(value, switchLists_[kRichEditTipColourList]);
  } else if (name == L"NativeBkColorSwitchRes") {
    // The focused background and focused text colour lists are filled by these two attribute
    // names.
    ParseSwitchResList(value, switchLists_[kRichEditFocusedBkColourList]);
  } else if (name == L"NativeTextColorSwitchRes") {
    ParseSwitchResList(value, switchLists_[kRichEditFocusedTextColourList]);
  } else if (name == L"RichEditDpiTextPadding") {
    SetDpiTextPadding(ParseBoolWord(value));
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace SkinUI
