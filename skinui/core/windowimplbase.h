// WindowImplBase: the base of every skinned top-level window. A derived window names its class
// and its skin file; the base removes the native caption and frame, builds the control tree from
// the layout XML at WM_CREATE, makes the client area act as caption, size border and
// round-cornered shape as the layout's Window element asks, gives the paint manager every message
// the window does not handle itself, and routes control notifications to overridable handlers
// through its message map.
//
// Ownership: the window object owns its paint manager (and through it the control tree); the
// object itself is owned by whoever created it (the base never deletes it). UI thread only.
#pragma once

#include <windows.h>

#include "dialogbuilder.h"
#include "paintmanager.h"
#include "resourcemanager.h"
#include "windowwnd.h"

namespace SkinUI {

// What the base does when a skin yields no root control; replaced by tests.
struct WindowImplSeams {
  int (*messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  void (*exitProcess)(UINT code);
};
WindowImplSeams& GetWindowImplSeams();

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override = default;

  UINT GetClassStyle() const override { return CS_DBLCLKS; }
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

  virtual void OnFinalMessage() {}
  virtual void OnBeforeBuild() {}
  virtual void OnWindowInit() {}
  virtual void OnClick(NotifyMsg& msg);
  virtual void OnHeaderClick(NotifyMsg&) {}
  virtual void OnSelectChanged(NotifyMsg&) {}
  virtual void OnTextChanged(NotifyMsg&) {}
  virtual void OnItemSelect(NotifyMsg&) {}
  virtual void OnTimer(NotifyMsg&) {}
  virtual bool IsStaticControl(CControlUI* control, POINT pt) const;
  virtual std::wstring_view GetSkinResourceType() const { return {}; }
  virtual std::wstring_view GetSkinFile() const = 0;
  virtual std::wstring_view GetManagerName() const { return {}; }
  virtual bool OnDefaultKey(WPARAM key) { return key == VK_ESCAPE; }

  virtual LRESULT OnClose(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnDestroy(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnNcActivate(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnNcCalcSize(UINT, WPARAM, LPARAM, bool&) { return 0; }
  virtual LRESULT OnNcPaint(UINT, WPARAM, LPARAM, bool&) { return 0; }
  virtual LRESULT OnNcHitTest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnGetMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnMouseWheel(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnMouseHover(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnSize(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnChar(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnCreate(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual LRESULT OnKeyDown(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnKillFocus(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnSetFocus(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnRButtonDown(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnRButtonUp(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT OnMouseMove(UINT, WPARAM, LPARAM, bool& handled) { return Unhandled(handled); }
  virtual LRESULT HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
    return Unhandled(handled);
  }
  virtual LONG GetStyle() const;

  // CNotifyPump
  const MessageMap* GetMessageMap() const override;
  // INotifyUI
  void Notify(NotifyMsg& msg) override;
  // IMessageFilterUI
  LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  // IDialogBuilderCallback
  CControlUI* CreateCustomControl(std::wstring_view) override { return nullptr; }
  // IQueryControlText
  CUIString QueryControlText(std::wstring_view, std::wstring_view) override { return {}; }

  CPaintManagerUI& GetPaintManager() { return paintManager_; }

 protected:
  static LRESULT Unhandled(bool& handled) {
    handled = false;
    return 0;
  }

  CPaintManagerUI paintManager_;
};

}  // namespace SkinUI
