/*
 * Edit box: a label that shows its text, a placeholder tip or password mask and state images, and,
 * once focused, lays a native Edit window (CEditWnd) over its padded text area. The window reports
 * each change back through reflected EN_CHANGE, filters text against the file-name and digits-only
 * rules, answers colour requests with a brush drawn from the skin behind it, and can grow to fit
 * its text. Losing the focus sends "edited" and posts WM_CLOSE. On destruction the window sends
 * "editwnddestroy", clears the control's window_ and deletes itself. The control shares text_ and
 * backgroundPainted_ with the window; its destructor detaches the window and closes it.
 */
#include "edit.h"

#include <commctrl.h>

#include "attributeparsers.h"
#include "clipboardtext.h"
#include "commoncontrols.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "renderkit_internal.h"
#include "resourcemanager.h"
#include "uniquehandle.h"
#include "windowwnd.h"

namespace SkinUI {

namespace {

// Indexes into switchLists_; the order must match kEditSwitchListNames, whose attribute names fill
// those lists.
enum EditSwitchList {
  kEditNormalList,
  kEditHotList,
  kEditFocusedList,
  kEditHotTextList,
  kEditNativeBkList,
  kEditNativeTextList,
  kEditTipTextList
};

constexpr const wchar_t* kEditSwitchListNames[7] = {
    L"NormalImageSwitchRes",  L"HotImageSwitchRes",      L"FocusImageSwitchRes",
    L"HotTextColorSwitchRes", L"NativeBkColorSwitchRes", L"NativeTextColorSwitchRes",
    L"TipTextColorSwitchRes"};

// The characters a file name may not hold, in the order the balloon tip lists them.
constexpr std::wstring_view kFileNameForbidden = L"\\/:*?\"<>|";

// Reflected child notifications (the host sends the message plus 0x2000 back to the child).
constexpr UINT kReflectedColorEdit = 0x2000 + WM_CTLCOLOREDIT;
constexpr UINT kReflectedColorStatic = 0x2000 + WM_CTLCOLORSTATIC;

using renderinternal::ToColorRef;

// True for any character listed in kFileNameForbidden.
bool IsFileNameForbidden(wchar_t ch) {
  return kFileNameForbidden.find(ch) != std::wstring_view::npos;
}

// Room is made for the terminating zero, then the string is cut to what was actually copied; a
// failed copy gives an empty string.
std::wstring WindowText(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = ::GetWindowTextW(hwnd, &text[0], length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

void ShowFileNameBalloon(HWND hwnd) {
  // Built once: the fixed text, then each forbidden character followed by a space.
  static const std::wstring text = [] {
    std::wstring t = L"文件名不能包含下列任何字符：\r\n       ";
    for (wchar_t ch : kFileNameForbidden) {
      t += ch;
      t += L' ';
    }
    return t;
  }();
  // A tip with an empty title and no icon, shown on the given edit window.
  EDITBALLOONTIP tip{};
  tip.cbStruct = sizeof(tip);
  tip.pszTitle = L"";
  tip.pszText = text.c_str();
  tip.ttiIcon = TTI_NONE;
  ::SendMessageW(hwnd, EM_SHOWBALLOONTIP, 0, reinterpret_cast<LPARAM>(&tip));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CEditWnd: the native edit window of one CEditUI while it is being edited.

class CEditWnd : public CWindowWnd {
 public:
  CEditWnd() = default;
  ~CEditWnd() override = default;

  void Init(CEditUI* owner);
  // first: placed at creation (the line-count shortcut does not apply); textChanged: after an
  // edit, when an auto-growing window scrolls its text back into view.
  void UpdatePosition(bool first, bool textChanged);
  void Detach() { owner_ = nullptr; }

  std::wstring_view GetWindowClass() const override { return L"EditWnd"; }
  std::wstring_view GetSuperClass() const override { return L"Edit"; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

 private:
  // The window needs both an owner and that owner's manager before it may send notifications or
  // measure text.
  bool HasManager() const { return owner_ != nullptr && owner_->GetManager() != nullptr; }
  LRESULT Super(UINT message, WPARAM wParam, LPARAM lParam) {
    return CWindowWnd::HandleMessage(message, wParam, lParam);
  }
  void OnEditChanged();
  LRESULT OnColor(HDC dc);
  LRESULT OnChar(WPARAM ch, LPARAM lParam);
  LRESULT OnPaste();
  // Read from the live window style, so ES_NUMBER added through extraStyle_ in Init counts as
  // well.
  bool NumberOnly() const { return (::GetWindowLongW(hwnd_, GWL_STYLE) & ES_NUMBER) != 0; }

  // Every call on owner_ must check it for null: the owner's destructor can detach the window
  // while it is still open.
  CEditUI* owner_ = nullptr;  // not owned; cleared when either side goes away
  UniqueBrush brush_;
  // What the brush was made for.
  RECT brushRect_{};
  // Colour and rectangle of the current brush, compared on each colour request to decide whether
  // to draw it again.
  DWORD brushColour_ = 0;
  bool brushSeeThrough_ = false;
  bool initialised_ = false;
  bool closing_ = false;  // WM_CLOSE posted
  // Line count seen by the last positioning; -1 until the window has been placed once.
  int lineCount_ = -1;
};

// Builds the window style from the control's settings, creates the window off-screen, copies the
// control's state into it, then focuses it and sets the selection.
void CEditWnd::Init(CEditUI* owner) {
  owner_ = owner;
  CPaintManagerUI* manager = owner->GetManager();
  DWORD style = 0;
  if (owner->adaptiveHSize_ || owner->adaptiveVSize_) style |= WS_BORDER;
  // A layered host or a desktop edit gets a visible popup window, positioned in screen coordinates
  // by UpdatePosition; otherwise the window is a child of the host.
  if (manager->IsLayered() || owner->desktopEdit_)
    style |= WS_POPUP | WS_VISIBLE | ES_AUTOHSCROLL;
  else
    style |= WS_CHILD | ES_AUTOHSCROLL;
  // Vertical growth needs a multi-line window that wraps, so horizontal scrolling is turned off.
  if (owner->adaptiveVSize_) {
    style &= ~static_cast<DWORD>(ES_AUTOHSCROLL);
    style |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
  }
  const UINT textStyle = owner->GetTextStyle();
  if (textStyle & DT_CENTER)
    style |= ES_CENTER;
  else if (textStyle & DT_RIGHT)
    style |= ES_RIGHT;
  if (owner->password_) style |= ES_PASSWORD;

  // Created far off-screen; the WM_CREATE handler calls UpdatePosition, and owner_ is already set,
  // so the window is moved onto the control before it shows.
  Create(manager->GetHwnd(), L"", style, 0, -99999, -99999);
  if (hwnd_ == nullptr || !::IsWindow(hwnd_)) return;

  ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(manager->GetFont(owner->GetFont())),
                 TRUE);
  ::SendMessageW(hwnd_, EM_LIMITTEXT, static_cast<WPARAM>(owner->maxChar_), 0);
  if (owner->password_) ::SendMessageW(hwnd_, EM_SETPASSWORDCHAR, owner->passwordChar_, 0);
  const CUIString text = owner->GetText();
  ::SetWindowTextW(hwnd_, text.GetData());
  ::SendMessageW(hwnd_, EM_SETMODIFY, FALSE, 0);
  ::SendMessageW(hwnd_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
  ::EnableWindow(hwnd_, owner->IsEnabled());
  ::SendMessageW(hwnd_, EM_SETREADONLY, owner->readOnly_, 0);
  // Extra styles such as ES_NUMBER are ORed in after creation; NumberOnly reads them from the live
  // style.
  if (owner->extraStyle_ != 0) {
    ::SetWindowLongW(hwnd_, GWL_STYLE,
                     ::GetWindowLongW(hwnd_, GWL_STYLE) | static_cast<LONG>(owner->extraStyle_));
  }
  // Any send above may have ended the window (its object is held for InitEditorWindow): the
  // focus must not be handed to no window.
  if (hwnd_ == nullptr) return;
  ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  if (hwnd_ == nullptr) return;
  ::SetFocus(hwnd_);
  const int length = ::GetWindowTextLengthW(hwnd_);
  // Select-all with empty text asks for the range 0 to 1; otherwise the caret goes to the end of
  // the text.
  if (owner->autoSelAll_)
    ::SendMessageW(hwnd_, EM_SETSEL, 0, length == 0 ? 1 : length);
  else
    ::SendMessageW(hwnd_, EM_SETSEL, length, length);
  // A desktop edit is sent to the bottom of the z-order, without moving or activating it.
  if (owner->desktopEdit_)
    ::SetWindowPos(hwnd_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  initialised_ = true;
}

void CEditWnd::UpdatePosition(bool first, bool textChanged) {
  if (!HasManager() || !::IsWindow(hwnd_)) return;
  CPaintManagerUI* manager = owner_->GetManager();
  if (owner_->GetPos().IsEmpty()) return;
  const int lines = static_cast<int>(::SendMessageW(hwnd_, EM_GETLINECOUNT, 0, 0));
  // In vertical-growth mode nothing is resized until the line count changes; the first placement
  // always runs.
  if (!first && owner_->adaptiveVSize_ && lineCount_ != -1 && lines == lineCount_) return;
  lineCount_ = lines;

  const RECT padding = owner_->GetTextPadding();
  RECT rc = owner_->GetPos();
  rc.left += padding.left;
  rc.top += padding.top;
  rc.right -= padding.right;
  rc.bottom -= padding.bottom;
  // The padded rectangle is clipped by the client area of every ancestor. A hidden ancestor, or
  // one that leaves no overlap, gives an empty rectangle.
  for (CControlUI* parent = owner_->GetParent(); parent != nullptr; parent = parent->GetParent()) {
    if (!parent->IsVisible()) {
      rc = RECT{};
      break;
    }
    const RECT client = parent->GetClientPos();
    if (!::IntersectRect(&rc, &rc, &client)) {
      rc = RECT{};
      break;
    }
  }
  // A popup window is placed in screen coordinates, so the rectangle is shifted by the host's
  // client origin.
  if (::GetWindowLongW(hwnd_, GWL_STYLE) & WS_POPUP) {
    POINT origin{0, 0};
    ::ClientToScreen(manager->GetHwnd(), &origin);
    ::OffsetRect(&rc, origin.x, origin.y);
  }

  const CUIString text = owner_->GetText();
  // Growing to fit applies only to non-empty text; otherwise the window takes the whole clipped
  // rectangle below.
  if (!text.IsEmpty() && (owner_->adaptiveHSize_ || owner_->adaptiveVSize_)) {
    const UINT style =
        (owner_->GetTextStyle() & ~static_cast<UINT>(DT_CENTER | DT_RIGHT)) | DT_CALCRECT;
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    int x = rc.left, y = rc.top, cx = 0, cy = 0;
    if (owner_->adaptiveVSize_) {
      // The window is sized again only when its line count changes, which happens as a line
      // break is typed: the new, still empty last line must be measured too (text measuring
      // does not count a trailing line break as a line).
      CUIString measured = text;
      if (measured.Str().back() == L'\n') measured += L' ';
      // Measured as the multi-line window shows it: wrapped lines, whatever single-line and
      // vertical alignment the label's style holds (a single-line, centred measure in a 9999 px
      // box answers half that box).
      const UINT lines = (style & ~static_cast<UINT>(DT_SINGLELINE | DT_VCENTER | DT_BOTTOM)) |
                         DT_WORDBREAK | DT_EDITCONTROL;
      RECT measure{0, 0, width, 9999};
      CRenderKit::DrawPlainText(manager->GetHdc(), manager, measure, measured.View(), 0,
                                owner_->GetFont(), lines, owner_);
      // The window is 20 px wider and 4 px taller than the text and centred across the padded
      // width. For example, a width of 200 with text measured at 120 gives cx 140 and x = left +
      // 30.
      cx = (measure.right - measure.left) + 20;
      cy = (measure.bottom - measure.top) + 4;
      x = rc.left + (width - cx) / 2;
    } else {
      RECT measure{0, 0, 9999, height};
      CRenderKit::DrawPlainText(manager->GetHdc(), manager, measure, text.View(), 0,
                                owner_->GetFont(), style, owner_);
      const int measured = measure.bottom - measure.top;
      // Text taller than 17 px gets 2 px more. A measure of 20 gives cy 26; a measure of 16 gives
      // cy 20. The window is centred vertically.
      cy = measured + (measured > 17 ? 2 : 0) + 4;
      cx = (measure.right - measure.left) + 20;
      y = rc.top + (height - cy) / 2;
      // Moving the selection to the start and back scrolls a single-line window so its text lies
      // in view again after the resize.
      if (textChanged) {
        DWORD start = 0;
        ::SendMessageW(hwnd_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
        ::SendMessageW(hwnd_, EM_SETSEL, 0, 0);
        ::SendMessageW(hwnd_, EM_SETSEL, start, start);
      }
    }
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    ::SetWindowPos(hwnd_, nullptr, x, y, cx, cy, SWP_NOACTIVATE | SWP_NOZORDER);
    return;
  }
  ::SetWindowPos(hwnd_, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
  ::UpdateWindow(hwnd_);
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT CEditWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      // Placed before the default creation handling, so the window never shows at its off-screen
      // starting position.
      UpdatePosition(true, false);
      return Super(message, wParam, lParam);
    case WM_KILLFOCUS: {
      // The default handling runs first and its result is returned in every branch.
      const LRESULT result = Super(message, wParam, lParam);
      // A loss of focus told by code (a container that scrolls) is followed by the real one
      // when the window is destroyed: the edit ends once.
      if (closing_) return result;
      closing_ = true;
      // "edited" goes out before the close is posted, so handlers still see the open window; the
      // destroy handler follows later.
      if (HasManager()) owner_->GetManager()->SendNotification(owner_, L"edited", 0, 0, true);
      ::PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      return result;
    }
    case WM_KEYDOWN:
      if (HasManager()) {
        CPaintManagerUI* manager = owner_->GetManager();
        manager->SendNotification(owner_, L"keydown", wParam, lParam, true);
        // Return is reported twice: once as "keydown" and once as "return".
        if (wParam == VK_RETURN) manager->SendNotification(owner_, L"return", 0, 0, true);
      }
      // Tab and Return never reach the default key handling; Return comes back as WM_CHAR, where
      // OnChar decides.
      if (wParam == VK_TAB || wParam == VK_RETURN) return 0;
      return Super(message, wParam, lParam);
    case WM_CHAR:
      return OnChar(wParam, lParam);
    case WM_PASTE:
      return OnPaste();
    case kReflectedCommand:
      if (HIWORD(wParam) == EN_CHANGE)
        OnEditChanged();
      else if (HIWORD(wParam) == EN_UPDATE)
        ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    case kReflectedColorEdit:
    case kReflectedColorStatic:
      // The edit and its read-only state both take their colours and brush from OnColor.
      return OnColor(reinterpret_cast<HDC>(wParam));
    default:
      return Super(message, wParam, lParam);
  }
}

LRESULT CEditWnd::OnChar(WPARAM ch, LPARAM lParam) {
  if (owner_ == nullptr) return 0;
  HWND host = HasManager() ? owner_->GetManager()->GetHwnd() : nullptr;
  if (owner_->fileNameLimit_) {
    // Under the file-name limit, tab, line feed, vertical tab and carriage return are dropped and
    // the focus goes to the host, which ends the edit through WM_KILLFOCUS. wantReturn_ is not
    // consulted here.
    if (ch == 9 || ch == 10 || ch == 11 || ch == 13) {
      ::SetFocus(host);
      return 0;
    }
    // A forbidden character is dropped and the balloon lists the characters that are refused.
    if (IsFileNameForbidden(static_cast<wchar_t>(ch))) {
      ShowFileNameBalloon(hwnd_);
      return 0;
    }
  } else if (ch == VK_RETURN && !owner_->wantReturn_) {
    ::SetFocus(host);
    return 0;
  }
  return Super(WM_CHAR, ch, lParam);
}

LRESULT CEditWnd::OnPaste() {
  // The platform checks only typed characters; pasted text goes through the same filters.
  const bool numberOnly = NumberOnly();
  // When neither filter applies, the paste takes the default path.
  if (owner_ == nullptr || (!owner_->fileNameLimit_ && !numberOnly)) return Super(WM_PASTE, 0, 0);
  std::wstring pasted;
  // Nothing is pasted when the clipboard holds no text to read.
  if (!ReadClipboardText(hwnd_, &pasted)) return 0;
  const CUIString kept = owner_->FilterText(pasted, numberOnly);
  // The balloon shows when any character was dropped, even when only digits-only removed it.
  if (owner_->fileNameLimit_ && kept.GetLength() != static_cast<int>(pasted.size()))
    ShowFileNameBalloon(hwnd_);
  ::SendMessageW(hwnd_, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.GetData()));
  return 0;
}

void CEditWnd::OnEditChanged() {
  // Changes made while Init fills the window, before initialised_ is set, are not reported.
  if (!initialised_ || !HasManager()) return;
  const std::wstring text = WindowText(hwnd_);
  // Text can arrive other ways than typing and pasting (WM_SETTEXT, EM_REPLACESEL from other
  // code): what the filters refuse is taken out here, and the change comes round again.
  const CUIString kept = owner_->FilterText(text, NumberOnly());
  // When the filters dropped something, the window text is rewritten and the caret is placed after
  // the kept part of what stood before it. For "ab:c" with the caret at 3, the filtered prefix is
  // "ab", so the caret goes to 2. SetWindowText raises EN_CHANGE again, and that pass reports the
  // change.
  if (kept.GetLength() != static_cast<int>(text.size())) {
    DWORD caret = 0;
    ::SendMessageW(hwnd_, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    const CUIString before =
        owner_->FilterText(std::wstring_view(text).substr(0, caret), NumberOnly());
    ::SetWindowTextW(hwnd_, kept.GetData());
    ::SendMessageW(hwnd_, EM_SETSEL, before.GetLength(), before.GetLength());
    return;
  }
  // text_ is written directly: SetText would push the text back into this window and raise the
  // change again.
  owner_->text_ = CUIString(text);
  ::ShowCaret(hwnd_);
  CPaintManagerUI* manager = owner_->GetManager();
  manager->SendNotification(owner_, L"textchanged", 0, 0, true);
  // A layered host must repaint the control for the new text to show.
  if (manager->IsLayered()) owner_->Invalidate();
  UpdatePosition(false, true);
}

LRESULT CEditWnd::OnColor(HDC dc) {
  if (!HasManager()) return 0;
  CPaintManagerUI* manager = owner_->GetManager();
  ::SetTextColor(dc, ToColorRef(owner_->nativeTextColor_));
  const DWORD background = owner_->nativeBkColor_;
  // A background that is not fully opaque, or the EditWndUseCtrlBk setting, shows the skin through
  // the window.
  if ((background >> 24) < 0xFF || owner_->useCtrlBk_) {
    ::SetBkMode(dc, TRANSPARENT);
    // The skin behind the window, tinted, as a pattern brush. The edit asks for its colours
    // several times per keystroke; the skin behind it changes only when the window moves or the
    // host paints that area again, so the brush is rendered only then.
    const RECT rc = manager->GetChildWindowRect(hwnd_);
    // The brush is drawn again when it is missing or solid, when the window moved, when the colour
    // changed, or when the host repainted the control since the last brush was drawn.
    const bool stale = !brush_ || !brushSeeThrough_ || !::EqualRect(&rc, &brushRect_) ||
                       brushColour_ != background || owner_->backgroundPainted_;
    if (stale) {
      brush_.reset();
      // An empty rectangle leaves no brush, and the request returns null.
      if (!::IsRectEmpty(&rc)) {
        UniqueBitmap bitmap(CRenderKit::RenderToBitmap(manager, rc, nullptr, background));
        if (bitmap) brush_.reset(::CreatePatternBrush(bitmap.get()));
      }
      brushRect_ = rc;
      brushColour_ = background;
      brushSeeThrough_ = true;
      // Rendering painted the edit as well: that is not a change of the skin.
      owner_->backgroundPainted_ = false;
    }
  } else {
    ::SetBkColor(dc, ToColorRef(background));
    // An opaque background keeps one solid brush for as long as the colour stays the same.
    if (!brush_ || brushSeeThrough_ || brushColour_ != background) {
      brush_.reset(::CreateSolidBrush(ToColorRef(background)));
      brushColour_ = background;
      brushSeeThrough_ = false;
    }
  }
  // brush_ keeps the returned brush alive until it is replaced or the window is destroyed.
  return reinterpret_cast<LRESULT>(brush_.get());
}

void CEditWnd::OnWindowDestroyed(HWND hwnd) {
  // The control is repainted so its own text shows again where the window was.
  if (owner_ != nullptr) owner_->Invalidate();
  brush_.reset();
  if (HasManager()) {
    CPaintManagerUI* manager = owner_->GetManager();
    if (manager->IsLayered()) manager->RemoveNativeWindow(hwnd);
    // The control loses the host's focus only when it still holds it.
    if (manager->GetFocus() == owner_) manager->SetFocusControl(nullptr);
    manager->SendNotification(owner_, L"editwnddestroy", 0, 0, false);
  }
  // The control's pointer and owner_ are both cleared before the object deletes itself; nothing
  // may touch this object after DeleteWithWindow.
  if (owner_ != nullptr) owner_->window_ = nullptr;
  owner_ = nullptr;
  DeleteWithWindow();
}

// ---------------------------------------------------------------------------------------------
// CEditUI

CEditUI::CEditUI() = default;

CEditUI::~CEditUI() {
  if (window_ == nullptr) return;
  // Detached first, so the window's destroy handler does not reach back into this control.
  window_->Detach();
  HWND hwnd = window_->GetHWND();
  // A window object whose window never came to be is still ours to delete; one with a window
  // deletes itself when that window is destroyed.
  if (hwnd != nullptr && ::IsWindow(hwnd))
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
  else
    delete window_;
  window_ = nullptr;
}

CControlUI* CEditUI::FactoryCreate() { return new CEditUI(); }

std::wstring_view CEditUI::GetClass() const { return L"EditUI"; }

void* CEditUI::GetInterface(std::wstring_view name) {
  if (name == L"Edit") return this;
  return CLabelUI::GetInterface(name);
}

// A disabled edit takes no flags; a tab stop also needs the TabActive setting.
UINT CEditUI::GetControlFlags() const {
  if (!IsEnabled()) return 0;
  return static_cast<UINT>(kControlFlagSetCursor) | (tabActive_ ? kControlFlagTabStop : 0u);
}

// Null both when no window object exists and when its window never came to be or is gone.
HWND CEditUI::GetNativeWindow() const {
  if (window_ == nullptr) return nullptr;
  HWND hwnd = window_->GetHWND();
  return hwnd != nullptr && ::IsWindow(hwnd) ? hwnd : nullptr;
}

// Drops forbidden file-name characters when that limit is on, and all but 0 to 9 when numberOnly
// is set. With both rules on, "a1:b2" becomes "12"; empty input gives empty output.
CUIString CEditUI::FilterText(std::wstring_view text, bool numberOnly) const {
  CUIString kept;
  for (wchar_t ch : text) {
    if (fileNameLimit_ && IsFileNameForbidden(ch)) continue;
    if (numberOnly && (ch < L'0' || ch > L'9')) continue;
    kept += ch;
  }
  return kept;
}

void CEditUI::SetText(std::wstring_view text) {
  // Digits-only follows extraStyle_, so text set from code obeys the numberonly attribute even
  // with no window open.
  const CUIString kept = FilterText(text, (extraStyle_ & ES_NUMBER) != 0);
  CLabelUI::SetText(kept.View());
  // Writing into an open window raises EN_CHANGE, so OnEditChanged stores text_ again and sends
  // "textchanged".
  if (HWND hwnd = GetNativeWindow()) ::SetWindowTextW(hwnd, kept.GetData());
  Invalidate();
}

void CEditUI::SetPos(RECT rc, bool needInvalidate) {
  CLabelUI::SetPos(rc, needInvalidate);
  // Only an open window is moved along with the control.
  if (GetNativeWindow() != nullptr) window_->UpdatePosition(false, false);
}

void CEditUI::Move(SIZE offset, bool needInvalidate) {
  CLabelUI::Move(offset, needInvalidate);
  if (GetNativeWindow() != nullptr) window_->UpdatePosition(false, false);
}

void CEditUI::SetVisible(bool value) {
  CLabelUI::SetVisible(value);
  EndEditIfHidden();
}

void CEditUI::SetParentVisible(bool value) {
  // The base keeps the combined visibility right (a page switched away hides its edits).
  CLabelUI::SetParentVisible(value);
  EndEditIfHidden();
}

void CEditUI::EndEditIfHidden() {
  // An edit is ended only when the control is hidden while its window is open and it has a
  // manager.
  if (IsVisible() || GetNativeWindow() == nullptr || manager_ == nullptr) return;
  manager_->SetFocusControl(nullptr);
  // Clearing the focus control leaves the keyboard focus where it is: the native window would
  // stay on the screen over a hidden control. Taking the focus back ends the edit.
  ::SetFocus(manager_->GetHwnd());
}

void CEditUI::SetEnabled(bool value) {
  CLabelUI::SetEnabled(value);
  // Disabling clears every state bit, hot and focused included; PaintStatusImage sets disabled
  // again on the next paint.
  if (!IsEnabled()) editState_ = 0;
}

void CEditUI::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  if (HWND hwnd = GetNativeWindow()) ::SendMessageW(hwnd, EM_SETREADONLY, readOnly_, 0);
  Invalidate();
}

void CEditUI::SetPassword(bool value) {
  if (password_ == value) return;
  password_ = value;
  Invalidate();
  if (HWND hwnd = GetNativeWindow()) {
    // ES_PASSWORD is switched on the live window's style as well.
    LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
    if (password_)
      style |= ES_PASSWORD;
    else
      style &= ~ES_PASSWORD;
    ::SetWindowLongW(hwnd, GWL_STYLE, style);
  }
}

void CEditUI::SetPasswordChar(wchar_t ch) {
  if (passwordChar_ == ch) return;
  passwordChar_ = ch;
  if (HWND hwnd = GetNativeWindow()) ::SendMessageW(hwnd, EM_SETPASSWORDCHAR, passwordChar_, 0);
  Invalidate();
}

void CEditUI::SetMaxChar(int count) {
  maxChar_ = count;
  // Changes the limit of an open window as well; without one, Init applies maxChar_ on the next
  // edit.
  if (HWND hwnd = GetNativeWindow())
    ::SendMessageW(hwnd, EM_LIMITTEXT, static_cast<WPARAM>(maxChar_), 0);
}

// These image and tip setters only store the value and repaint the control.
void CEditUI::SetNormalImage(std::wstring_view image) {
  normalImage_ = image;
  Invalidate();
}
void CEditUI::SetHotImage(std::wstring_view image) {
  hotImage_ = image;
  Invalidate();
}
void CEditUI::SetFocusedImage(std::wstring_view image) {
  focusedImage_ = image;
  Invalidate();
}
void CEditUI::SetTipValue(std::wstring_view text) {
  tipValue_ = text;
  Invalidate();
}

void CEditUI::KillFocusWindow() {
  // Sends WM_KILLFOCUS without moving the keyboard focus. The kill-focus handling sends "edited"
  // and posts WM_CLOSE, and closing_ keeps the real loss of focus from ending the edit twice.
  if (HWND hwnd = GetNativeWindow()) ::SendMessageW(hwnd, WM_KILLFOCUS, 0, 0);
}

void CEditUI::ApplySwitchRes(int index) {
  CLabelUI::ApplySwitchRes(index);
  // A negative index leaves everything but the base handling untouched.
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  auto key = [&](int list) -> const CUIString* {
    const std::vector<CUIString>& keys = switchLists_[list];
    // A list too short for the index gives null, and that setting stays as it is. Index 2 in a
    // list of two entries is skipped.
    return static_cast<size_t>(index) < keys.size() ? &keys[index] : nullptr;
  };
  if (const CUIString* k = key(kEditNormalList))
    SetNormalImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kEditHotList)) SetHotImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kEditFocusedList))
    SetFocusedImage(resources.GetImageResource(k->View()));
  if (const CUIString* k = key(kEditNativeBkList))
    nativeBkColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kEditNativeTextList))
    nativeTextColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kEditHotTextList)) {
    editHotTextColor_ = resources.GetColorResource(k->View());
    Invalidate();
  }
  if (const CUIString* k = key(kEditTipTextList)) {
    tipValueColor_ = resources.GetColorResource(k->View());
    Invalidate();
  }
}

void CEditUI::OpenNativeWindow() {
  window_ = new CEditWnd();
  // The result is not checked: a window object may stay without its window, and FocusGained and
  // ButtonDown both clear such an object before opening anew.
  InitEditorWindow(window_, this);
}

void CEditUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr)
      parent_->HandleEvent(event);
    else
      CLabelUI::HandleEvent(event);
    return;
  }
  // Read once, before any branch below can open a window.
  const bool open = GetNativeWindow() != nullptr;
  switch (event.type) {
    case UiEventType::CursorRequest:
      if (IsEnabled()) {
        ::SetCursor(::LoadCursorW(nullptr, cursor_ != 0 ? MAKEINTRESOURCEW(cursor_) : IDC_IBEAM));
        return;
      }
      break;
    case UiEventType::WindowSize:
      if (open && manager_ != nullptr) {
        // A resize while editing queues the focus for this control and skips the label handling.
        manager_->SetPendingFocus(this);
        return;
      }
      break;
    case UiEventType::ScrollWheel:
      if (open) return;
      break;
    case UiEventType::FocusGained:
      if (IsEnabled()) {
        if (open) return;
        if (window_ != nullptr) {
          // A window object left without its window (its creation failed).
          window_->Detach();
          delete window_;
          window_ = nullptr;
        }
        // Focus state is set before the window opens, so the focused image is painted under it.
        focused_ = true;
        editState_ |= kFocused;
        if (manager_ != nullptr) OpenNativeWindow();
        Invalidate();
        return;
      }
      break;
    case UiEventType::FocusLost:
      if (IsEnabled()) {
        focused_ = false;
        editState_ &= ~kFocused;
        Invalidate();
        return;
      }
      break;
    case UiEventType::MouseMove:
    case UiEventType::ButtonUp:
      return;
    case UiEventType::ButtonDown:
    case UiEventType::RButtonDown:
    case UiEventType::DblClick: {
      if (!IsEnabled()) return;
      if (manager_ != nullptr) manager_->ReleaseCapture();
      // A click on a focused control with no open window opens a new one, after deleting any
      // object left without its window. When the click lies inside the control, the whole text is
      // selected.
      if (IsFocused() && !open && manager_ != nullptr) {
        if (window_ != nullptr) {
          window_->Detach();
          delete window_;
        }
        OpenNativeWindow();
        if (HWND hwnd = GetNativeWindow(); hwnd != nullptr && ::PtInRect(&pos_, event.point)) {
          const int length = ::GetWindowTextLengthW(hwnd);
          ::SendMessageW(hwnd, EM_SETSEL, 0, length == 0 ? 1 : length);
        }
      } else if (open && !autoSelAll_) {
        HWND hwnd = GetNativeWindow();
        const RECT padding = GetTextPadding();
        ::SendMessageW(hwnd, EM_SETSEL, 0, 0);
        ::SendMessageW(hwnd, WM_LBUTTONDOWN, event.wParam,
                       MAKELPARAM(event.point.x - pos_.left - padding.left,
                                  event.point.y - pos_.top - padding.top));
      }
      return;
    }
    case UiEventType::ContextMenu:
      // When the control uses a context menu, "menu" is sent with the event's parameters;
      // otherwise the label handles it.
      if (IsContextMenuUsed()) {
        Notify(L"menu", event.wParam, event.lParam);
        return;
      }
      break;
    case UiEventType::MouseEnter:
      // The hot state is set only when the point lies inside the control and it is not already
      // hot, so repeated enters do not repaint.
      if (IsEnabled() && ::PtInRect(&pos_, event.point) && !(editState_ & kHot)) {
        editState_ |= kHot;
        Invalidate();
      }
      break;
    case UiEventType::MouseLeave:
      if (IsEnabled()) {
        editState_ &= ~kHot;
        Invalidate();
      }
      break;
    default:
      break;
  }
  CLabelUI::HandleEvent(event);
}

void CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // The seven switch-resource attributes fill the lists used by ApplySwitchRes, in enum order.
  for (int i = 0; i < 7; ++i) {
    if (name == kEditSwitchListNames[i]) {
      ParseSwitchResList(value, switchLists_[i]);
      return;
    }
  }
  if (name == L"readonly")
    SetReadOnly(ParseBoolWord(value));
  else if (name == L"numberonly") {
    // Changes only extraStyle_: text set through SetText and the next window take it, but an open
    // window keeps its style.
    if (ParseBoolWord(value))
      extraStyle_ |= ES_NUMBER;
    else
      extraStyle_ &= ~static_cast<DWORD>(ES_NUMBER);
  } else if (name == L"autoselall")
    autoSelAll_ = ParseBoolWord(value);
  else if (name == L"password")
    SetPassword(ParseBoolWord(value));
  else if (name == L"passwordchar")
    SetPasswordChar(value.empty() ? L'\0' : value[0]);
  else if (name == L"maxchar")
    SetMaxChar(ParseSignedDecimal(value));
  else if (name == L"normalimage")
    SetNormalImage(value);
  else if (name == L"hotimage")
    SetHotImage(value);
  else if (name == L"focusedimage")
    SetFocusedImage(value);
  else if (name == L"disabledimage") {
    disabledImage_ = value;
    Invalidate();
  } else if (name == L"tipvalue")
    SetTipValue(value);
  else if (name == L"tipvaluecolor")
    tipValueColor_ = ParseHexColor(value);
  else if (name == L"nativetextcolor")
    nativeTextColor_ = ParseHexColor(value);
  else if (name == L"nativebkcolor")
    nativeBkColor_ = ParseHexColor(value);
  else if (name == L"adaptivehsize")
    adaptiveHSize_ = ParseBoolWord(value);
  else if (name == L"adaptivevsize")
    adaptiveVSize_ = ParseBoolWord(value);
  else if (name == L"FileNameInputLimit") {
    // Any text set earlier is filtered at once, so it obeys the limit too.
    fileNameLimit_ = ParseBoolWord(value);
    // Text set before the limit must obey it as well.
    if (fileNameLimit_) text_ = FilterText(text_.View(), false);
  } else if (name == L"wantreturn")
    wantReturn_ = ParseBoolWord(value);
  else if (name == L"EditWndUseCtrlBk")
    useCtrlBk_ = ParseBoolWord(value);
  else if (name == L"DesktopEdit")
    desktopEdit_ = ParseBoolWord(value);
  else if (name == L"ActiveHideTipValue")
    activeHideTip_ = ParseBoolWord(value);
  else if (name == L"TabActive")
    tabActive_ = ParseBoolWord(value);
  else
    CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintStatusImage(HDC dc) {
  // The host painted the area under the native window: its see-through brush is out of date.
  backgroundPainted_ = true;
  if (IsFocused())
    editState_ |= kFocused;
  else
    editState_ &= ~kFocused;
  if (!IsEnabled())
    editState_ |= kDisabled;
  else
    editState_ &= ~kDisabled;
  // Disabled wins over focused, and focused wins over hot. An empty or undrawable state image
  // falls back to the normal image.
  const CUIString* chosen = nullptr;
  if (editState_ & kDisabled)
    chosen = &disabledImage_;
  else if (editState_ & kFocused)
    chosen = &focusedImage_;
  else if (editState_ & kHot)
    chosen = &hotImage_;
  if (chosen != nullptr && !chosen->IsEmpty() && DrawImage(dc, chosen->View())) return;
  if (!normalImage_.IsEmpty()) DrawImage(dc, normalImage_.View());
}

void CEditUI::PaintText(HDC dc) {
  const CUIString text = GetText();
  // While the window is open the control draws no text of its own, except the tip for empty text
  // when ActiveHideTipValue is off.
  if (GetNativeWindow() != nullptr && (activeHideTip_ || !text.IsEmpty())) return;
  DWORD colour = textColor_;
  DWORD disabledColour = disabledTextColor_;
  if (manager_ != nullptr) {
    // A colour of zero means unset and takes the manager's default.
    if (colour == 0) colour = manager_->GetDefaultFontColor();
    if (disabledColour == 0) disabledColour = manager_->GetDefaultDisabledColor();
  }
  // The hot colour applies only when its alpha byte is nonzero.
  if ((editState_ & kHot) && (editHotTextColor_ >> 24) != 0) colour = editHotTextColor_;
  const CUIString tip =
      IsResourceText() ? CResourceManager::GetInstance().GetText(tipValue_.View()) : tipValue_;
  CUIString shown;
  // Empty text, or text equal to the tip, shows the tip in the tip colour.
  if (text.IsEmpty() || text == tip.View()) {
    shown = tip;
    colour = tipValueColor_;
  } else if (password_) {
    // A password shows one passwordChar_ for each character of the text.
    shown = CUIString(std::wstring(static_cast<size_t>(text.GetLength()), passwordChar_));
  } else {
    shown = text;
  }
  // A disabled control overrides every colour chosen above.
  if (!IsEnabled()) colour = disabledColour;
  if (shown.IsEmpty()) return;
  const RECT padding = GetTextPadding();
  RECT rc{pos_.left + padding.left, pos_.top + padding.top, pos_.right - padding.right,
          pos_.bottom - padding.bottom};
  if (showHtml_) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, shown.View(), colour, nullptr, nullptr, &links,
                             font_, textStyle_);
  } else if (shadow_.enabled) {
    textshadow::DrawTextShadow(dc, manager_, rc, shown.GetData(), shown.GetLength(), textColor_,
                               font_, textStyle_, shadow_);
  } else if (richText_) {
    CRenderKit::DrawTextRuns(dc, manager_, rc, textStyle_, runs_, richTextLineLimit_, nullptr);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, shown.View(), colour, font_, textStyle_, this);
  }
}

}  // namespace SkinUI
