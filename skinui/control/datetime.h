// Date-time and IP address controls: labels that show a value as text and, when focused or
// clicked, lay a native common control over their rectangle for editing. CDateTimeUI edits a
// date through a "SysDateTimePick32" child window (CDateTimeWnd) and shows it as "YYYY-MM-DD",
// sending "datatimeupdate" whenever the text is refreshed; CIPAddressUI edits an IPv4 address
// through a "SysIPAddress32" child window (CIPAddressWnd) and shows it dotted. The edited value
// flows back on every change (dates), on the drop-down's close and when the window loses the
// focus.
//
// Ownership: each window object deletes itself when its window is destroyed and clears its
// control's pointer; a control destroyed first detaches and destroys its window. UI thread only.
#pragma once

#include <windows.h>

#include "label.h"
#include "windowwnd.h"

namespace SkinUI {

class CDateTimeUI;
class CIPAddressUI;

class CDateTimeWnd : public CWindowWnd {
 public:
  void Init(CDateTimeUI* owner);
  void Detach() { owner_ = nullptr; }
  bool IsDropDownOpen() const { return dropDownOpen_; }

  std::wstring_view GetWindowClass() const override { return L"DateTimeWnd"; }
  std::wstring_view GetSuperClass() const override { return L"SysDateTimePick32"; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

 private:
  void TakeValue();

  CDateTimeUI* owner_ = nullptr;  // not owned
  bool initialised_ = false;
  bool dropDownOpen_ = false;
  SYSTEMTIME savedTime_{};
};

class CDateTimeUI : public CLabelUI {
 public:
  enum UpdateFlag { kKeep = 0, kTakeValue = 1, kClear = 2 };

  CDateTimeUI();
  ~CDateTimeUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;

  const SYSTEMTIME& GetTime() const { return systemTime_; }
  void SetTime(const SYSTEMTIME& time);
  // Applies the update flag to the text, then sends "datatimeupdate" (with a manager).
  void UpdateText();
  HWND GetNativeWindow() const { return window_ != nullptr ? window_->GetHWND() : nullptr; }

 private:
  friend class CDateTimeWnd;
  // The control's rectangle clipped by every ancestor; empty when one hides it.
  RECT VisibleRect() const;
  void OpenWindow(bool create);

  SYSTEMTIME systemTime_{};
  int updateFlag_ = kKeep;
  CDateTimeWnd* window_ = nullptr;  // see the ownership note above
};

// The first IPv4 address of this host's name, first octet in the top byte; 0 when it cannot be
// resolved.
DWORD GetLocalIpAddress();

class CIPAddressWnd : public CWindowWnd {
 public:
  void Init(CIPAddressUI* owner);
  void Detach() { owner_ = nullptr; }

  std::wstring_view GetWindowClass() const override { return L"IPAddressWnd"; }
  std::wstring_view GetSuperClass() const override { return L"SysIPAddress32"; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

 private:
  LRESULT OnKillFocus(UINT message, WPARAM wParam, LPARAM lParam);

  CIPAddressUI* owner_ = nullptr;  // not owned
  bool initialised_ = false;
};

class CIPAddressUI : public CLabelUI {
 public:
  enum UpdateFlag { kKeep = 0, kTakeValue = 1, kClear = 2, kCancelled = 3 };

  CIPAddressUI();
  ~CIPAddressUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  DWORD GetAddress() const { return address_; }
  void SetAddress(DWORD address);
  void UpdateText();
  HWND GetNativeWindow() const { return window_ != nullptr ? window_->GetHWND() : nullptr; }

 private:
  friend class CIPAddressWnd;
  void OpenWindow(bool create);

  DWORD address_ = 0;
  int updateFlag_ = kKeep;
  CIPAddressWnd* window_ = nullptr;  // see the ownership note above
};

}  // namespace SkinUI
