// Helpers of the rich edit tests: a window built from a layout with a rich edit named "edit",
// keys and clicks handed over as the message loop does, the clipboard, and pixel counts.
#pragma once

#include <windows.h>

#include <richedit.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "basiccontrols.h"
#include "layoutcontrols.h"
#include "layouttestutil.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "richeditcontrols.h"
#include "richeditui.h"
#include "uitesthelpers.h"

namespace richedittest {

using namespace SkinUI;

inline void RegisterOnce() {
  static const bool done = [] {
    RegisterRenderEngine();
    RegisterLayoutControls();
    RegisterBasicControls();
    RegisterRichEditControls();
    return true;
  }();
  (void)done;
}

// Holds modifier keys down in this thread's keyboard state (what GetKeyState reads) while alive.
class HeldKeys {
 public:
  explicit HeldKeys(std::initializer_list<BYTE> keys) : keys_(keys) { Set(0x80); }
  ~HeldKeys() { Set(0); }

 private:
  void Set(BYTE state) {
    BYTE table[256] = {};
    ::GetKeyboardState(table);
    for (BYTE key : keys_) table[key] = state;
    ::SetKeyboardState(table);
  }
  std::vector<BYTE> keys_;
};

// A window with one layout; the rich edit is named "edit".
class RichEditWindow {
 public:
  explicit RichEditWindow(const std::wstring& body, int width = 300, int height = 200)
      : host_(manager_, width, height) {
    RegisterOnce();
    root_ = layouttest::BuildAndAttach(manager_, L"<Window>" + body + L"</Window>");
    manager_.AddNotifier(&notes);
    ::SetForegroundWindow(host_.hwnd());
    uitest::PumpMessages(60);
    edit = static_cast<CRichEditUI*>(manager_.FindControl(L"edit"));
  }
  HWND hwnd() const { return host_.hwnd(); }
  CPaintManagerUI& manager() { return manager_; }

  // A click in the middle of a control, through the window's messages.
  void Click(CControlUI* control) {
    const RECT& rc = control->GetPos();
    const LPARAM at = MAKELPARAM((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
    ::SendMessageW(hwnd(), WM_MOUSEMOVE, 0, at);
    ::SendMessageW(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(hwnd(), WM_LBUTTONUP, 0, at);
    focus_ = manager_.GetFocus();
  }
  // A key press as the message loop hands it over: the framework's pre-translation first (Tab),
  // then the key down, the characters TranslateMessage would make of it and the key up. Sent, not
  // posted: test windows of other programs on the shared display may take the activation at any
  // time, and a retrieved message could then take the focus away between two steps. A focus lost
  // that way (the window's, not moved by a key) is given back before the key.
  void Press(UINT key) {
    if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
    MSG msg{hwnd(), WM_KEYDOWN, key, 1, 0, {}};
    if (!CPaintManagerUI::TranslateMessage(&msg)) {
      ::SendMessageW(hwnd(), WM_KEYDOWN, key, 1);
      BYTE state[256] = {};
      ::GetKeyboardState(state);
      wchar_t chars[4] = {};
      const int count =
          ::ToUnicode(key, ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC), state, chars, 4, 0);
      for (int i = 0; i < count; ++i) ::SendMessageW(hwnd(), WM_CHAR, chars[i], 1);
    }
    ::SendMessageW(hwnd(), WM_KEYUP, key, 0xC0000001);
    focus_ = manager_.GetFocus();
  }
  void Type(const std::wstring& text) {
    for (wchar_t ch : text) {
      const SHORT scan = ::VkKeyScanW(ch);
      if (scan != -1 && (scan & 0xFF00) == 0) {
        Press(LOBYTE(scan));
      } else {
        if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
        ::SendMessageW(hwnd(), WM_CHAR, ch, 1);
      }
    }
  }
  void PressWith(std::initializer_list<BYTE> modifiers, UINT key) {
    HeldKeys held(modifiers);
    Press(key);
  }
  // Paints the window now, with the focus given back first as for keys.
  void Repaint() {
    if (manager_.GetFocus() == nullptr && focus_ != nullptr) focus_->SetFocus();
    ::RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }

  uitest::RecordingNotifier notes;
  CRichEditUI* edit = nullptr;

 private:
  CPaintManagerUI manager_;
  uitest::HostWindow host_;
  CControlUI* root_ = nullptr;
  CControlUI* focus_ = nullptr;  // where the keys go: the last clicked or key-moved focus
};

inline std::wstring Text(CRichEditUI* edit) { return edit->GetText().Str(); }

inline LRESULT Send(CRichEditUI* edit, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  LRESULT result = 0;
  edit->TxSendMessage(message, wParam, lParam, &result);
  return result;
}

// Another program (Wine's clipboard manager) may hold the clipboard open for a moment.
inline bool OpenClipboardSoon(HWND owner) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::OpenClipboard(owner)) return true;
    ::Sleep(10);
  }
  return false;
}

inline bool PutOnClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboardSoon(owner)) return false;
  ::EmptyClipboard();
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  auto* data = static_cast<wchar_t*>(::GlobalLock(memory));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, data);
  ::GlobalUnlock(memory);
  const bool ok = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
  ::CloseClipboard();
  return ok;
}

inline std::wstring ClipboardText(HWND owner) {
  std::wstring text;
  if (!OpenClipboardSoon(owner)) return L"<no clipboard>";
  if (HANDLE memory = ::GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(::GlobalLock(memory));
    ::GlobalUnlock(memory);
  }
  ::CloseClipboard();
  return text;
}

inline const wchar_t kOneLine[] =
    L"<VerticalLayout><RichEdit name=\"edit\" height=\"40\" multiline=\"false\" rich=\"false\" "
    L"bkcolor=\"#FFFFFFFF\"/><Button name=\"other\" height=\"30\"/></VerticalLayout>";

// How many pixels of a window's client rectangle `rc` are within `tolerance` of `colour`.
inline int CountPixels(HWND hwnd, const RECT& rc, COLORREF colour, int tolerance = 40) {
  const int width = rc.right - rc.left;
  const int height = rc.bottom - rc.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC screen = ::GetDC(hwnd);
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC memory = ::CreateCompatibleDC(screen);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, rc.left, rc.top, SRCCOPY);
  int count = 0;
  const auto* pixels = static_cast<const DWORD*>(bits);
  for (int i = 0; i < width * height; ++i) {
    const DWORD px = pixels[i];
    const COLORREF c = RGB((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
    if (uitest::ColourNear(c, colour, tolerance)) ++count;
  }
  ::SelectObject(memory, old);
  ::DeleteDC(memory);
  ::DeleteObject(bitmap);
  ::ReleaseDC(hwnd, screen);
  return count;
}

}  // namespace richedittest
