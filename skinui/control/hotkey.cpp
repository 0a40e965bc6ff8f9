/*
 * Implements a hot-key editing control. While it has the focus, a native common-control hot-key
 * window is placed over its text area. Key messages reach that window through the control's
 * message filter. When the window reports a change, the key and modifier bytes are read back, the
 * caption is rebuilt and "textchanged" is sent. The window closes itself on losing the focus,
 * unless the click was on the control, and unlinks from the control as it is destroyed.
 * Switch-resource lists pick images and colours by index, and painting chooses a state image and a
 * text colour from the button state bits.
 */
#include "hotkey.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "attributeparsers.h"
#include "commoncontrols.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "renderkit_internal.h"
#include "resourcemanager.h"
#include "uniquehandle.h"

namespace SkinUI {

namespace {

// The first five values are in the same order as the image pointers in ApplySwitchRes, so a value
// doubles as an index into that array.
enum HotKeySwitchList {
  kHotKeyNormalList,
  kHotKeyHotList,
  kHotKeyPushedList,
  kHotKeyDisabledList,
  kHotKeyFocusedList,
  kHotKeyNativeBkList,
  kHotKeyNativeTextList,
  kHotKeyHotTextList,
  kHotKeyFocusedTextList
};

// Indexed by HotKeySwitchList; SetAttribute matches attribute names against these.
constexpr const wchar_t* kHotKeySwitchListNames[9] = {
    L"NormalImageSwitchRes",     L"HotImageSwitchRes",     L"PushedImageSwitchRes",
    L"DisabledImageSwitchRes",   L"FocusedImageSwitchRes", L"NativeBkColorSwitchRes",
    L"NativeTextColorSwitchRes", L"HotTextColorSwitchRes", L"FocusedTextColorSwitchRes"};

// Shown when the keys pressed are no usable combination.
constexpr wchar_t kNoHotKey[] = L"\u65E0";

using renderinternal::ToColorRef;

// The width of the text's outline as GDI+ lays it out in `rc` with the style's alignment and
// trimming; the font's own extent when no outline can be made (a face GDI+ does not know).
int MeasureOutlineWidth(HDC dc, CPaintManagerUI* manager, HFONT font, int fontId,
                        std::wstring_view text, UINT style, const RECT& rc) {
  // GDI+ is started before any GDI+ object is made.
  renderinternal::EnsureGdiplus();
  LOGFONTW lf{};
  std::unique_ptr<Gdiplus::Font> gdipFont;
  // GetObjectW must fill the whole LOGFONT; otherwise the font is built from the DC's current
  // font.
  if (font != nullptr && ::GetObjectW(font, sizeof(lf), &lf) == sizeof(lf)) {
    gdipFont = std::make_unique<Gdiplus::Font>(dc, &lf);
  } else {
    gdipFont = std::make_unique<Gdiplus::Font>(dc);
  }
  Gdiplus::FontFamily family;
  // Any failed status here falls through to the GDI measurement at the end.
  if (gdipFont->GetLastStatus() == Gdiplus::Ok && gdipFont->GetFamily(&family) == Gdiplus::Ok &&
      family.GetLastStatus() == Gdiplus::Ok) {
    // The text renderers' format, with trailing spaces measured: they widen the selection.
    const renderinternal::GdiplusTextMode mode{
        0, Gdiplus::StringFormatFlagsMeasureTrailingSpaces | Gdiplus::StringFormatFlagsNoWrap,
        Gdiplus::StringFormatFlagsMeasureTrailingSpaces};
    const std::unique_ptr<Gdiplus::StringFormat> format = renderinternal::MakeFormat(style, mode);
    if (format) {
      Gdiplus::GraphicsPath path;
      const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left),
                                  static_cast<Gdiplus::REAL>(rc.top),
                                  static_cast<Gdiplus::REAL>(rc.right - rc.left),
                                  static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
      const std::wstring copy(text);
      // AddString wants the em size in pixels; a font made from a LOGFONT is measured in world
      // units (pixels here), one from points is converted.
      Gdiplus::REAL emSize = gdipFont->GetSize();
      if (gdipFont->GetUnit() == Gdiplus::UnitPoint) {
        // Worked example: 9 points at 96 dpi gives 9 * 96 / 72 = 12 pixels.
        emSize = emSize * static_cast<Gdiplus::REAL>(::GetDeviceCaps(dc, LOGPIXELSY)) / 72.0f;
      }
      Gdiplus::RectF bounds;
      if (path.AddString(copy.c_str(), static_cast<INT>(copy.size()), &family,
                         gdipFont->GetStyle(), emSize, layout, format.get()) == Gdiplus::Ok &&
          path.GetBounds(&bounds) == Gdiplus::Ok && bounds.Width > 0) {
        return static_cast<int>(std::lround(bounds.Width));
      }
    }
  }
  return static_cast<int>(CRenderKit::MeasureText(dc, manager, text, fontId).cx);
}

}  // namespace

// Converts the virtual key to a scan code in the current thread's layout. GetKeyNameTextW takes
// the scan code in bits 16 to 23 and the extended flag in bit 24, which is where 0x100 lands after
// the shift. The result is empty when no name is found.
CUIString HotKeyName(WORD virtualKey) {
  UINT scan = ::MapVirtualKeyExW(virtualKey, MAPVK_VK_TO_VSC, ::GetKeyboardLayout(0));
  // Without the extended bit these keys are named after their number-pad twins.
  if ((virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT ||
      virtualKey == VK_DELETE) {
    // VK_PRIOR to VK_DOWN covers Page Up, Page Down, End, Home and the four arrows.
    scan |= 0x100;
  }
  wchar_t name[260] = {};
  const int length = ::GetKeyNameTextW(static_cast<LONG>(scan << 16), name, 260);
  return CUIString(std::wstring_view(name, static_cast<size_t>(std::max(length, 0))));
}

// An all-zero pair gives empty text. Otherwise the modifiers come in the order Control, Shift,
// Alt, then the key, each joined by " + ". For example, HOTKEYF_CONTROL | HOTKEYF_ALT with 'K'
// gives "Ctrl + Alt + K" on a layout that names the keys so.
CUIString HotKeyDisplayText(WORD virtualKey, WORD modifiers) {
  if (virtualKey == 0 && modifiers == 0) return CUIString();
  std::wstring text;
  if (modifiers & HOTKEYF_CONTROL) text += HotKeyName(VK_CONTROL).Str() + L" + ";
  if (modifiers & HOTKEYF_SHIFT) text += HotKeyName(VK_SHIFT).Str() + L" + ";
  if (modifiers & HOTKEYF_ALT) text += HotKeyName(VK_MENU).Str() + L" + ";
  text += HotKeyName(virtualKey).Str();
  return CUIString(std::wstring_view(text));
}

// ---------------------------------------------------------------------------------------------
// The native window

void CHotKeyWnd::Init(CHotKeyUI* owner) {
  // The owner is stored first. Without a manager, no window is made and initialised_ stays false.
  owner_ = owner;
  CPaintManagerUI* manager = owner->GetManager();
  if (manager == nullptr) return;
  RECT rc = owner->GetPos();
  const RECT padding = owner->GetTextPadding();
  rc.left += padding.left;
  rc.top += padding.top;
  rc.right -= padding.right;
  rc.bottom -= padding.bottom;
  HFONT font = manager->GetFont(owner->GetFont());
  if (const FontInfo* info = manager->GetFontInfo(owner->GetFont())) {
    const LONG fontHeight = info->tm.tmHeight;
    const LONG height = rc.bottom - rc.top;
    // Centres a single font line vertically. Worked example: a 30-pixel-high area and a 16-pixel
    // font give top += 7 and bottom = top + 16.
    if (fontHeight > 0 && fontHeight < height) {
      rc.top += (height - fontHeight) / 2;
      rc.bottom = rc.top + fontHeight;
    }
  }
  DWORD style = WS_CHILD | ES_AUTOHSCROLL;
  // DT_CENTER is checked before DT_RIGHT, so centring wins when both are set.
  if (owner->GetTextStyle() & DT_CENTER) style |= ES_CENTER;
  else if (owner->GetTextStyle() & DT_RIGHT) style |= ES_RIGHT;
  // The hot-key class exists only once the common controls registered it.
  EnsureCommonControls(ICC_HOTKEY_CLASS);
  CreateWithRect(manager->GetHwnd(), L"", style, WS_EX_TRANSPARENT, rc);
  // If creation fails, initialised_ stays false, so focus loss and change notifications are
  // ignored.
  if (!::IsWindow(hwnd_)) return;
  // Shown over the control's text area while it has the focus.
  ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  ::SendMessageW(hwnd_, EM_SETREADONLY, TRUE, 0);
  ::SendMessageW(hwnd_, HKM_SETHOTKEY, MAKEWORD(owner->virtualKey_, owner->modifiers_), 0);
  // The owner's text is rebuilt from its stored key pair, and the window shows that same text.
  owner->text_ = HotKeyDisplayText(owner->virtualKey_, owner->modifiers_);
  ::SetWindowTextW(hwnd_, owner->text_.GetData());
  ::EnableWindow(hwnd_, owner->IsEnabled() ? TRUE : FALSE);
  // A send above may have ended the window: the focus must not go to no window.
  if (hwnd_ == nullptr) return;
  ::SetFocus(hwnd_);
  const int length = static_cast<int>(owner->text_.View().size());
  // The caret goes to the end of the text; with empty text and auto select-all it is placed at 1.
  const int end = length == 0 && owner->autoSelectAll_ ? 1 : length;
  ::SendMessageW(hwnd_, EM_SETSEL, end, end);
  ::SendMessageW(hwnd_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  // Set last, so any focus loss or change notification arriving during the set-up above is
  // ignored.
  initialised_ = true;
}

LRESULT CHotKeyWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_KILLFOCUS: {
      if (!initialised_) return 0;
      // While the owner still holds the manager's focus, losing the native focus through a click
      // inside the control's rectangle leaves the window open.
      if (owner_ != nullptr && owner_->GetManager() != nullptr &&
          owner_->GetManager()->GetFocus() == owner_) {
        // A click on the control's own rectangle keeps the window open.
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::ScreenToClient(owner_->GetManager()->GetHwnd(), &cursor);
        const RECT pos = owner_->GetPos();
        if (::PtInRect(&pos, cursor)) return 0;
      }
      // Otherwise the original procedure handles the message first, the window is closed, and the
      // original result is returned.
      const LRESULT result = ::CallWindowProcW(oldWndProc_, hwnd_, message, wParam, lParam);
      ::SendMessageW(hwnd_, WM_CLOSE, 0, 0);
      return result;
    }
    case WM_PAINT:
      // The window is painted only by Paint, which fills the whole client area; the erase is
      // reported done without erasing.
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYDOWN:
      // Enter is turned into a "return" notification and does not reach the native control.
      if (wParam == VK_RETURN && owner_ != nullptr && owner_->GetManager() != nullptr) {
        owner_->GetManager()->SendNotification(owner_, L"return");
        return 0;
      }
      break;
    // Parent notifications reflected back to this window: a change reads the new key pair, and an
    // update repaints.
    case kReflectedCommand:
      if (HIWORD(wParam) == EN_CHANGE) OnHotKeyChanged();
      else if (HIWORD(wParam) == EN_UPDATE) ::InvalidateRect(hwnd_, nullptr, FALSE);
      return 0;
    // A zero answer to WM_NCCALCSIZE keeps the client area equal to the whole window, so no border
    // area is left.
    case WM_NCCALCSIZE:
    case WM_NCACTIVATE:
      return 0;
    default:
      break;
  }
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// Fills the client area with the owner's native background colour. The text uses the native text
// colour, or the owner's text colour when that is 0, in the window's own font.
void CHotKeyWnd::Paint() {
  PAINTSTRUCT ps{};
  HDC dc = ::BeginPaint(hwnd_, &ps);
  // When BeginPaint fails, nothing is painted and EndPaint is not called.
  if (dc == nullptr) return;
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  if (owner_ != nullptr) {
    UniqueBrush brush(::CreateSolidBrush(ToColorRef(owner_->nativeBkColor_)));
    if (brush) ::FillRect(dc, &client, brush.get());
    DWORD colour = owner_->nativeTextColor_;
    if (colour == 0) colour = owner_->GetTextColor();
    ::SetTextColor(dc, ToColorRef(colour));
    ::SetBkMode(dc, TRANSPARENT);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageW(hwnd_, WM_GETFONT, 0, 0));
    SelectObjectGuard select(dc, font);
    // The text is rebuilt from the owner's key pair rather than read from the window.
    const CUIString text = HotKeyDisplayText(owner_->virtualKey_, owner_->modifiers_);
    ::DrawTextW(dc, text.GetData(), static_cast<int>(text.View().size()), &client,
                owner_->GetTextStyle());
  }
  ::EndPaint(hwnd_, &ps);
}

void CHotKeyWnd::OnHotKeyChanged() {
  if (!initialised_ || owner_ == nullptr) return;
  // HKM_GETHOTKEY returns the virtual key in the low byte and the modifiers in the high byte.
  const WORD hotKey = static_cast<WORD>(::SendMessageW(hwnd_, HKM_GETHOTKEY, 0, 0));
  owner_->virtualKey_ = LOBYTE(hotKey);
  owner_->modifiers_ = HIBYTE(hotKey);
  // A key pair is kept only when both a key and a modifier are present. For example, F5 alone
  // (modifiers 0) or Ctrl alone (key 0) is cleared to zeros and shown as kNoHotKey.
  if (owner_->virtualKey_ != 0 && owner_->modifiers_ != 0) {
    owner_->SetText(HotKeyDisplayText(owner_->virtualKey_, owner_->modifiers_).View());
  } else {
    owner_->text_ = kNoHotKey;
    ::SetWindowTextW(hwnd_, kNoHotKey);
    owner_->virtualKey_ = 0;
    owner_->modifiers_ = 0;
    ::InvalidateRect(hwnd_, nullptr, FALSE);
  }
  // In both branches the control repaints and "textchanged" is sent.
  owner_->Invalidate();
  if (owner_->GetManager() != nullptr)
    owner_->GetManager()->SendNotification(owner_, L"textchanged");
}

// Both sides are unlinked before the window object is deleted. The manager's focus is cleared if
// this control held it, and the cleared window_ lets the next focus gain create a new window.
void CHotKeyWnd::OnWindowDestroyed(HWND) {
  if (owner_ != nullptr) {
    owner_->Invalidate();
    CPaintManagerUI* manager = owner_->GetManager();
    if (manager != nullptr && manager->GetFocus() == owner_) manager->SetFocusControl(nullptr);
    owner_->window_ = nullptr;
    owner_ = nullptr;
  }
  DeleteWithWindow();
}

// ---------------------------------------------------------------------------------------------
// The control

CHotKeyUI::CHotKeyUI() {
  // The padding also positions the native window inside the control; the background starts opaque
  // white.
  textPadding_ = RECT{4, 3, 4, 3};
  SetBkColor(0xFFFFFFFF);
}

// The message filter is removed, then window_ is cleared and the window detached before it goes
// away. A window whose HWND still exists is destroyed through that HWND; otherwise the object is
// deleted here.
CHotKeyUI::~CHotKeyUI() {
  if (manager_ != nullptr) manager_->RemoveMessageFilter(this);
  if (window_ != nullptr) {
    // The window must not reach back into a control that is gone.
    CHotKeyWnd* window = window_;
    window_ = nullptr;
    window->Detach();
    if (::IsWindow(window->GetHWND())) ::DestroyWindow(window->GetHWND());
    else delete window;
  }
}

CControlUI* CHotKeyUI::FactoryCreate() { return new CHotKeyUI(); }

std::wstring_view CHotKeyUI::GetClass() const { return L"HotKeyUI"; }

void* CHotKeyUI::GetInterface(std::wstring_view name) {
  if (name == L"HotKey") return static_cast<CHotKeyUI*>(this);
  return CLabelUI::GetInterface(name);
}

UINT CHotKeyUI::GetControlFlags() const { return IsEnabled() ? 3u : 0u; }

// The text is mirrored into the native window when one exists.
void CHotKeyUI::SetText(std::wstring_view text) {
  text_ = text;
  if (window_ != nullptr && window_->GetHWND() != nullptr)
    ::SetWindowTextW(window_->GetHWND(), text_.GetData());
  Invalidate();
}

// MAKEWORD puts the key in the low byte and the modifiers in the high byte. For example, 'K'
// (0x4B) with HOTKEYF_CONTROL (0x02) gives 0x024B.
void CHotKeyUI::SetHotKey(WORD virtualKey, WORD modifiers) {
  virtualKey_ = virtualKey;
  modifiers_ = modifiers;
  if (window_ != nullptr && window_->GetHWND() != nullptr)
    ::SendMessageW(window_->GetHWND(), HKM_SETHOTKEY, MAKEWORD(virtualKey, modifiers), 0);
  SetText(HotKeyDisplayText(virtualKey, modifiers).View());
}

// The label's own switch handling runs first, and a negative index stops there. For each list that
// has an entry at `index`, the named resource replaces the current image or colour; shorter lists
// leave theirs unchanged.
void CHotKeyUI::ApplySwitchRes(int index) {
  CLabelUI::ApplySwitchRes(index);
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  auto key = [&](int list) -> const CUIString* {
    const std::vector<CUIString>& keys = switchLists_[list];
    return static_cast<size_t>(index) < keys.size() ? &keys[index] : nullptr;
  };
  CUIString* images[] = {&normalImage_, &hotImage_, &pushedImage_, &disabledImage_,
                         &focusedImage_};
  // Walks the five image lists, relying on the enum order matching the `images` array.
  for (int list = kHotKeyNormalList; list <= kHotKeyFocusedList; ++list) {
    if (const CUIString* k = key(list)) {
      *images[list] = resources.GetImageResource(k->View());
      Invalidate();
    }
  }
  if (const CUIString* k = key(kHotKeyNativeBkList))
    nativeBkColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kHotKeyNativeTextList))
    nativeTextColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kHotKeyHotTextList))
    hotTextColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kHotKeyFocusedTextList))
    focusedTextColor_ = resources.GetColorResource(k->View());
}

void CHotKeyUI::SetVisible(bool value) {
  CLabelUI::SetVisible(value);
  // Hiding the control while its native window exists clears the manager's focus.
  if (!IsVisible() && window_ != nullptr && manager_ != nullptr) manager_->SetFocusControl(nullptr);
}

void CHotKeyUI::SetParentVisible(bool value) {
  CLabelUI::SetParentVisible(value);
  if (!IsVisible() && window_ != nullptr && manager_ != nullptr) manager_->SetFocusControl(nullptr);
}

void CHotKeyUI::SetEnabled(bool value) {
  CLabelUI::SetEnabled(value);
  // Disabling clears every button state bit, so no hot or pushed look remains.
  if (!IsEnabled()) buttonState_ = 0;
}

void CHotKeyUI::OnInitialize() {
  // Registered here and removed in the destructor, so FilterMessage sees the window's messages.
  if (manager_ != nullptr) manager_->AddMessageFilter(this);
}

LRESULT CHotKeyUI::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Keyboard messages are sent to the native window and marked handled while this control has the
  // focus and its window exists. The return value is always 0.
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST && IsFocused() && window_ != nullptr &&
      window_->GetHWND() != nullptr) {
    ::SendMessageW(window_->GetHWND(), message, wParam, lParam);
    handled = true;
  }
  return 0;
}

void CHotKeyUI::HandleEvent(UiEvent& event) {
  // With the mouse disabled, mouse and drag events go to the parent, or to the label base when
  // there is no parent.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    else CLabelUI::HandleEvent(event);
    return;
  }
  switch (event.type) {
    case UiEventType::CursorRequest:
      // An enabled control swallows the cursor request, so the base never sets a cursor for it.
      if (IsEnabled()) return;
      break;
    case UiEventType::WindowSize:
      if (window_ != nullptr && manager_ != nullptr) {
        // While the native window exists, a resize only marks this control for focus again instead
        // of reaching the base.
        manager_->SetPendingFocus(this);
        return;
      }
      break;
    case UiEventType::ScrollWheel:
      if (window_ != nullptr) return;
      break;
    case UiEventType::FocusGained:
      if (IsEnabled()) {
        focused_ = true;
        // The native window is created only when none exists; it stays linked until it is
        // destroyed.
        if (window_ == nullptr) {
          window_ = new CHotKeyWnd();
          InitEditorWindow(window_, this);
        }
        Invalidate();
        return;
      }
      break;
    case UiEventType::FocusLost:
      if (IsEnabled()) {
        focused_ = false;
        Invalidate();
        // The native window closes itself on its own focus loss; the control only repaints and
        // notifies.
        Notify(L"killfocus");
        return;
      }
      break;
    case UiEventType::MouseMove:
    case UiEventType::ContextMenu:
      return;
    case UiEventType::MouseEnter:
      if (IsEnabled()) {
        buttonState_ |= kHot;
        Invalidate();
        Notify(L"mouseenter");
      }
      break;
    case UiEventType::ButtonDown:
      // Only a press inside the control's rectangle sets the pushed and held bits. The base never
      // sees the press.
      if (IsEnabled() && ::PtInRect(&pos_, event.point)) {
        buttonState_ |= kPushed | kHeld;
        Invalidate();
        Notify(L"buttondown");
      }
      return;
    case UiEventType::ButtonUp:
      // A release clears the bits only after a held press, so a stray release does nothing.
      if (buttonState_ & kHeld) {
        buttonState_ &= ~static_cast<UINT>(kPushed | kHeld);
        Invalidate();
        Notify(L"buttonup");
      }
      return;
    case UiEventType::MouseLeave:
      if (IsEnabled()) {
        buttonState_ &= ~static_cast<UINT>(kHot);
        Invalidate();
        Notify(L"mouseleave");
      }
      break;
    default:
      break;
  }
  CLabelUI::HandleEvent(event);
}

// The image attributes repaint at once; the colour and select-all attributes only store their
// value. Names matching a switch-list name fill that list, and anything else goes to the label.
void CHotKeyUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"normalimage") {
    normalImage_ = value;
    Invalidate();
  } else if (name == L"hotimage") {
    hotImage_ = value;
    Invalidate();
  } else if (name == L"pushedimage") {
    pushedImage_ = value;
    Invalidate();
  } else if (name == L"focusedimage") {
    focusedImage_ = value;
    Invalidate();
  } else if (name == L"disabledimage") {
    disabledImage_ = value;
    Invalidate();
  } else if (name == L"autoselall") {
    autoSelectAll_ = ParseBoolWord(value);
  } else if (name == L"nativebkcolor") {
    nativeBkColor_ = ParseHexColor(value);
  } else if (name == L"hottextcolor") {
    hotTextColor_ = ParseHexColor(value);
  } else if (name == L"focusedtextcolor") {
    focusedTextColor_ = ParseHexColor(value);
  } else if (name == L"nativetextcolor") {
    nativeTextColor_ = ParseHexColor(value);
  } else {
    for (int list = 0; list < 9; ++list) {
      if (name == kHotKeySwitchListNames[list]) {
        ParseSwitchResList(value, switchLists_[list]);
        return;
      }
    }
    CLabelUI::SetAttribute(name, value);
  }
}

SIZE CHotKeyUI::EstimateSize(SIZE available) {
  // A fixed height defers to the base. Otherwise the height is the font's tmHeight plus 6 (16
  // gives 22, no font info gives 6) and the width is the fixed width.
  if (GetFixedHeight() > 0) return CControlUI::EstimateSize(available);
  int height = 6;
  if (manager_ != nullptr) {
    if (const FontInfo* info = manager_->GetFontInfo(font_)) height += info->tm.tmHeight;
  }
  return SIZE{GetFixedWidth(), height};
}

void CHotKeyUI::PaintStatusImage(HDC dc) {
  RefreshFocusAndEnabledBits(buttonState_);
  const CUIString* chosen = nullptr;
  // Priority runs disabled, then focused, then hot, then pushed; with none of these bits set, no
  // state image is chosen and only the normal image is passed.
  if (buttonState_ & kDisabled) chosen = &disabledImage_;
  else if (buttonState_ & kFocused) chosen = &focusedImage_;
  else if (buttonState_ & kHot) chosen = &hotImage_;
  else if (buttonState_ & kPushed) chosen = &pushedImage_;
  DrawStateImage(dc, chosen, normalImage_);
}

void CHotKeyUI::PaintText(HDC dc) {
  const CUIString text = GetText();
  if (text.View().empty()) return;
  ResolveDefaultColours();
  DWORD colour = textColor_;
  // Colour priority: disabled, then a non-zero hot colour while hot, then a non-zero focused
  // colour while focused, else the text colour.
  if (!IsEnabled()) {
    colour = disabledTextColor_;
  } else if ((buttonState_ & kHot) && hotTextColor_ != 0) {
    colour = hotTextColor_;
  } else if (IsFocused() && focusedTextColor_ != 0) {
    colour = focusedTextColor_;
  }
  RECT rc = TextRect(GetTextPadding());
  if (autoSelectAll_ && IsFocused()) {
    // The selection look: a highlight as wide as the text plus 9, centred, 4 pixels shorter at
    // the top and bottom where the rectangle allows.
    HFONT font = manager_ != nullptr ? manager_->GetFont(font_) : nullptr;
    // Worked example: a 100-pixel-wide rectangle and a 40-pixel outline give width 49, left =
    // rc.left + 25, and right = left + 49.
    const int width = MeasureOutlineWidth(dc, manager_, font, font_, text.View(),
                                          textStyle_ | DT_SINGLELINE, rc) +
                      9;
    RECT highlight = rc;
    highlight.left = rc.left + ((rc.right - rc.left) - width) / 2;
    highlight.right = highlight.left + width;
    // The top and bottom each shrink by 4 only while some height remains.
    if (highlight.top + 4 < highlight.bottom) highlight.top += 4;
    if (highlight.bottom - 4 > highlight.top) highlight.bottom -= 4;
    CRenderKit::FillColor(dc, highlight, 0xFF0078D7);
  }
  // The text is drawn on a single line, over the highlight when there is one.
  CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), colour, font_,
                            textStyle_ | DT_SINGLELINE);
}

}  // namespace SkinUI
