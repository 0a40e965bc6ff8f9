// The edit: a single-line (optionally auto-growing) text entry. Most of the time it is a
// windowless label that paints its state image and its text, or a grey tip while the text is
// empty. While it has keyboard focus it opens a native edit window over its text area; the user
// types there, every change is copied back into the control's text and announced, and when the
// native window loses focus it closes itself and the control paints again.
//
// Ownership: the control links to its native window while it is open; the window object deletes
// itself when its window is destroyed (and clears the link), and a control that goes first
// unlinks itself and asks the window to close. With "FileNameInputLimit" no character a file name
// may not hold reaches the text, whether typed, pasted or set; with "numberonly" the same holds
// for everything but digits. UI thread only.
#pragma once

#include <vector>

#include "label.h"

namespace SkinUI {

class CEditWnd;

class CEditUI : public CLabelUI {
 public:
  // Bits of the edit's state word.
  enum : UINT { kFocused = 1, kDisabled = 4, kHot = 8 };

  CEditUI();
  ~CEditUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  UINT GetControlFlags() const override;
  void SetText(std::wstring_view text) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void Move(SIZE offset, bool needInvalidate = true) override;
  void ApplySwitchRes(int index) override;
  void SetVisible(bool value = true) override;
  void SetParentVisible(bool value) override;
  void SetEnabled(bool value = true) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintStatusImage(HDC dc) override;
  void PaintText(HDC dc) override;

  void SetReadOnly(bool value);
  bool IsReadOnly() const { return readOnly_; }
  void SetPassword(bool value);
  bool IsPassword() const { return password_; }
  void SetPasswordChar(wchar_t ch);
  wchar_t GetPasswordChar() const { return passwordChar_; }
  void SetMaxChar(int count);
  int GetMaxChar() const { return maxChar_; }
  void SetNormalImage(std::wstring_view image);
  void SetHotImage(std::wstring_view image);
  void SetFocusedImage(std::wstring_view image);
  void SetTipValue(std::wstring_view text);
  std::wstring_view GetTipValue() const { return tipValue_.View(); }
  DWORD GetTipValueColor() const { return tipValueColor_; }
  DWORD GetNativeBkColor() const { return nativeBkColor_; }
  DWORD GetNativeTextColor() const { return nativeTextColor_; }
  DWORD GetEditHotTextColor() const { return editHotTextColor_; }
  DWORD GetExtraNativeStyle() const { return extraStyle_; }
  bool IsFileNameInputLimit() const { return fileNameLimit_; }
  bool IsWantReturn() const { return wantReturn_; }
  UINT GetEditState() const { return editState_; }

  // Ends an edit in progress: the open native window is told it lost focus.
  void KillFocusWindow();
  // The open native window, or null.
  HWND GetNativeWindow() const;

 private:
  friend class CEditWnd;

  // Opens the native window over the text area (nothing when it cannot be created).
  void OpenNativeWindow();
  // Ends an edit in progress once the control is no longer visible.
  void EndEditIfHidden();
  // The text with every character the active filters refuse removed.
  CUIString FilterText(std::wstring_view text, bool numberOnly) const;

  CEditWnd* window_ = nullptr;  // not owned: deletes itself with its window
  int maxChar_ = 255;
  bool readOnly_ = false;
  bool password_ = false;
  bool autoSelAll_ = false;
  wchar_t passwordChar_ = L'*';
  UINT editState_ = 0;
  CUIString normalImage_;
  CUIString hotImage_;
  CUIString focusedImage_;
  CUIString disabledImage_;
  CUIString tipValue_;
  std::vector<CUIString> switchLists_[7];
  DWORD tipValueColor_ = 0xFFBAC0C5;
  DWORD nativeBkColor_ = 0xFFFFFFFF;
  DWORD nativeTextColor_ = 0;
  DWORD editHotTextColor_ = 0;
  DWORD extraStyle_ = 0;
  bool adaptiveHSize_ = false;
  bool adaptiveVSize_ = false;
  bool fileNameLimit_ = false;
  bool wantReturn_ = true;
  bool useCtrlBk_ = false;
  bool desktopEdit_ = false;
  bool activeHideTip_ = true;
  bool tabActive_ = true;
  // Set whenever the tree paints this control; the native window's see-through background is
  // rendered again after that.
  bool backgroundPainted_ = false;
};

}  // namespace SkinUI
