// CWindowWnd ties one native window to one object: it registers the window class, creates the
// window with the object as creation parameter and hands every message to the object's virtual
// HandleMessage. CNotifyPump routes control notifications to member functions through static
// message maps, derived maps first.
//
// Ownership: the object and its window are linked from WM_NCCREATE to WM_NCDESTROY; neither owns
// the other (deleting the object earlier detaches it and closes the window asynchronously). An
// object that deletes itself when its window goes does so through DeleteWithWindow. A window that
// dies while an OpenerHold on its object lives (inside Create, or in the messages an opening
// function sends right after it) leaves the object to the opener: GetHWND() then answers null, and
// the opener deletes the object, as it does when no window came to be. The icons SetIcon loads
// belong to the object: the window only borrows them, so they are freed with the object or when
// SetIcon replaces them.
// Message maps are static tables. UI thread only; PostMessage is the way in from other threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "stdstringptrmap.h"
#include "uievent.h"
#include "uistring.h"
#include "uniquehandle.h"

namespace SkinUI {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;
  virtual ~CWindowWnd();

  // Keeps `window` from deleting itself with its window while the hold lives. Holds nest.
  class OpenerHold {
   public:
    explicit OpenerHold(CWindowWnd& window);
    ~OpenerHold();
    OpenerHold(const OpenerHold&) = delete;
    OpenerHold& operator=(const OpenerHold&) = delete;

   private:
    friend class CWindowWnd;
    const CWindowWnd* window_;
    const OpenerHold* outer_;
  };

  HWND GetHWND() const { return hwnd_; }
  operator HWND() const { return hwnd_; }

  virtual UINT Show(bool show = true, bool takeFocus = true);
  virtual std::wstring_view GetWindowClass() const = 0;
  virtual std::wstring_view GetSuperClass() const { return {}; }
  virtual UINT GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnWindowDestroyed(HWND) {}

  HWND Create(HWND parent, std::wstring_view name, DWORD style, DWORD exStyle,
              int x = CW_USEDEFAULT, int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT,
              int cy = CW_USEDEFAULT, HMENU menu = nullptr);
  HWND CreateWithRect(HWND parent, std::wstring_view name, DWORD style, DWORD exStyle,
                      const RECT& rc, HMENU menu = nullptr);
  void CenterWindow();
  void Close(UINT result = IDOK);
  LRESULT PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // The icon resource in the system's large and small icon sizes, set on the window.
  void SetIcon(UINT resourceId);

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // For objects that delete themselves with their window, as the last step of
  // OnWindowDestroyed: deletes the object, except while an OpenerHold on it lives.
  void DeleteWithWindow();

  HWND hwnd_ = nullptr;
  WNDPROC oldWndProc_ = ::DefWindowProcW;
  bool subclassed_ = false;  // the link lives in the "WndX" property (superclassed window)

 private:
  UniqueIcon bigIcon_;    // owned; lent to the window with WM_SETICON
  UniqueIcon smallIcon_;  // owned
};

// Runs `link`'s Init(owner), which creates the window of a control's native editor and sends it
// its settings. When no window came to be, or it died inside its creation or those sends, the
// object is detached from its owner, deleted and `link` cleared: left attached it would count as
// an open editor and block the next attempt. True when the window exists.
template <class Window, class Owner>
bool InitEditorWindow(Window*& link, Owner* owner) {
  Window* window = link;
  if (window == nullptr) return false;
  {
    CWindowWnd::OpenerHold hold(*window);
    window->Init(owner);
  }
  if (window->GetHWND() != nullptr) return true;
  if (link == window) link = nullptr;
  window->Detach();
  delete window;
  return false;
}

// The work-area position of a window centred over `centre` and kept inside `work`.
POINT CenteredOrigin(const RECT& window, const RECT& centre, const RECT& work);

class CNotifyPump;
using NotifyMsgHandler = void (CNotifyPump::*)(NotifyMsg& msg);
using NotifyParamHandler = LRESULT (CNotifyPump::*)(WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
  enum Kind : int32_t { kEnd = 0, kParams = 1, kNotifyMsg = 2 };

  MessageMapEntry() = default;
  MessageMapEntry(const wchar_t* type, const wchar_t* controlName, NotifyMsgHandler handler)
      : type(type), controlName(controlName), kind(kNotifyMsg), notifyHandler(handler) {}
  MessageMapEntry(const wchar_t* type, const wchar_t* controlName, NotifyParamHandler handler)
      : type(type), controlName(controlName), kind(kParams), paramHandler(handler) {}

  CUIString type;
  CUIString controlName;  // empty: any sender
  int32_t kind = kEnd;
  NotifyMsgHandler notifyHandler = nullptr;
  NotifyParamHandler paramHandler = nullptr;
};

struct MessageMap {
  const MessageMap* base;          // null for CNotifyPump's own map
  const MessageMapEntry* entries;  // ends with a kEnd entry
};

// A map entry for a member of a class derived from CNotifyPump.
#define SKINUI_NOTIFY_ENTRY(type, name, Class, method) \
  ::SkinUI::MessageMapEntry(type, name, static_cast<::SkinUI::NotifyMsgHandler>(&Class::method))

class CNotifyPump {
 public:
  CNotifyPump() = default;
  CNotifyPump(const CNotifyPump&) = delete;
  CNotifyPump& operator=(const CNotifyPump&) = delete;
  virtual ~CNotifyPump() = default;

  virtual const MessageMap* GetMessageMap() const;
  void HandleNotify(NotifyMsg& msg);
  bool RouteToMessageMap(NotifyMsg& msg);

 protected:
  CStdStringPtrMap virtualWnds_{83};  // name -> CNotifyPump*, not owned; nothing adds to it
};

}  // namespace SkinUI
