// The hot key control: a windowless label that shows a key combination such as "Ctrl + Shift + A"
// and, while it has the focus, lays a native hot-key window ("msctls_hotkey32", superclassed as
// "HotKeyClass") over its text area to take the keys. Keyboard messages of the host window reach
// that window through the control's message filter; every change is read back, turned into key
// names and announced as "textchanged". A key without Ctrl, Shift or Alt is refused ("无").
//
// Ownership: the native window object deletes itself when its window is destroyed and clears the
// control's pointer to it; a control destroyed first detaches and destroys its window. UI thread
// only.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "label.h"
#include "windowwnd.h"

namespace SkinUI {

class CHotKeyUI;

// The display text of a combination: modifier names (Ctrl, Shift, Alt order) and the key's name
// joined by " + "; empty when both are 0. `modifiers` holds HOTKEYF_ bits.
CUIString HotKeyDisplayText(WORD virtualKey, WORD modifiers);
// The keyboard layout's name of a virtual key (arrows, paging keys, Insert and Delete by their
// extended names).
CUIString HotKeyName(WORD virtualKey);

class CHotKeyWnd : public CWindowWnd {
 public:
  CHotKeyWnd() = default;
  void Init(CHotKeyUI* owner);
  void Detach() { owner_ = nullptr; }

  std::wstring_view GetWindowClass() const override { return L"HotKeyClass"; }
  std::wstring_view GetSuperClass() const override { return HOTKEY_CLASSW; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

 private:
  void OnHotKeyChanged();
  void Paint();

  CHotKeyUI* owner_ = nullptr;  // not owned
  bool initialised_ = false;
};

class CHotKeyUI : public CLabelUI, public IMessageFilterUI {
 public:
  enum : UINT {
    kFocused = 1,
    kDisabled = 4,
    kHot = 8,
    kPushed = 0x10,
    kHeld = 0x40,
  };

  CHotKeyUI();
  ~CHotKeyUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetText(std::wstring_view text) override;
  void ApplySwitchRes(int index) override;
  void SetVisible(bool value = true) override;
  void SetParentVisible(bool value) override;
  void SetEnabled(bool value = true) override;
  void OnInitialize() override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintStatusImage(HDC dc) override;
  void PaintText(HDC dc) override;

  LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  WORD GetVirtualKey() const { return virtualKey_; }
  WORD GetModifiers() const { return modifiers_; }
  // Sets the combination shown (and given to an open window).
  void SetHotKey(WORD virtualKey, WORD modifiers);
  UINT GetButtonState() const { return buttonState_; }
  HWND GetNativeWindow() const { return window_ != nullptr ? window_->GetHWND() : nullptr; }
  DWORD GetNativeBkColor() const { return nativeBkColor_; }
  DWORD GetNativeTextColor() const { return nativeTextColor_; }
  bool IsAutoSelectAll() const { return autoSelectAll_; }

 private:
  friend class CHotKeyWnd;

  CHotKeyWnd* window_ = nullptr;  // see the ownership note above
  UINT buttonState_ = 0;
  CUIString normalImage_;
  CUIString hotImage_;
  CUIString pushedImage_;
  CUIString focusedImage_;
  CUIString disabledImage_;
  DWORD nativeBkColor_ = 0xFFFFFFFF;
  DWORD focusedTextColor_ = 0;
  DWORD nativeTextColor_ = 0;
  std::vector<CUIString> switchLists_[9];
  WORD virtualKey_ = 0;
  WORD modifiers_ = 0;
  bool autoSelectAll_ = false;
};

}  // namespace SkinUI
