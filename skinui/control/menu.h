// Popup menus built from layout markup. Each open menu level is its own popup window (CMenuWnd,
// class "DuiMenuWnd") whose root is a CMenuUI list of CMenuElementUI rows. A row with
// CMenuElementUI children is a sub-menu entry: hovering it opens another CMenuWnd that borrows
// those children. Every open menu window registers with one process-wide observer, through which
// a click or a focus loss closes the whole chain; the observer also knows the host window that
// receives the menu's messages (1027 click, 1028 opened, 1029 closing, 1030 created) and the
// host's table of check states.
//
// Ownership: a menu window deletes itself when its native window is destroyed, except during Open
// (see there); a top-level menu window owns its built control tree through its paint manager; a
// sub-menu window's list borrows the owner row's children and hands them back on close. The check-state table and its entries
// belong to the host. UI thread only.
#pragma once

#include <memory>

#include "dialogbuilder.h"
#include "list.h"
#include "listelements.h"
#include "paintmanager.h"
#include "stdptrarray.h"
#include "stdstringptrmap.h"
#include "windowwnd.h"

namespace SkinUI {

class CMenuWnd;
class CMenuElementUI;

constexpr UINT kMenuClickMessage = WM_USER + 3;    // 1027: wParam MenuClickInfo*, lParam the row
constexpr UINT kMenuOpenedMessage = WM_USER + 4;   // 1028: wParam owner row, lParam the window
constexpr UINT kMenuClosingMessage = WM_USER + 5;  // 1029: wParam the closing window's root menu
constexpr UINT kMenuCreatedMessage = WM_USER + 6;  // 1030: wParam owner row, lParam the window

// Alignment bits of CMenuWnd::Open: open to the left of the anchor, open upwards.
constexpr UINT kMenuAlignRight = 8;
constexpr UINT kMenuAlignBottom = 16;

// Receive codes: close every menu; close the sub-menus of a window.
constexpr int kMenuCloseAll = 1;
constexpr int kMenuCloseSubMenus = 2;

struct MenuCheckEntry {
  CUIString name;
  CUIString group;
  bool checked = false;
};

struct MenuClickInfo {
  CUIString name;
  CUIString userData;
  CUIString text;
  bool checked = false;
};

// The resource type a menu layout given by resource id is read from when no other is named.
inline constexpr wchar_t kMenuLayoutResourceType[] = L"XML";

// Where a top-level menu's layout comes from: markup text (starting with "<") or a skin file name,
// or a resource id of the resource module (UTF-8 layout text of a resource type).
class MenuLayoutSource {
 public:
  MenuLayoutSource() = default;
  // Implicit, so a text source is passed as plain text.
  MenuLayoutSource(std::wstring_view text) : text_(text) {}
  MenuLayoutSource(const wchar_t* text) : text_(text) {}
  MenuLayoutSource(UINT resourceId, std::wstring_view resourceType = kMenuLayoutResourceType);

  bool IsResource() const { return !resourceType_.IsEmpty(); }
  // The text, or the resource id in decimal (what the dialog builder takes with a type).
  std::wstring_view Text() const { return text_.View(); }
  // Empty for text.
  std::wstring_view ResourceType() const { return resourceType_.View(); }

 private:
  CUIString text_;
  CUIString resourceType_;
};

class MenuObserverImpl;

class MenuReceiverImpl {
 public:
  MenuReceiverImpl() = default;
  MenuReceiverImpl(const MenuReceiverImpl&) = delete;
  MenuReceiverImpl& operator=(const MenuReceiverImpl&) = delete;
  virtual ~MenuReceiverImpl();

  void AddObserver(MenuObserverImpl* observer);
  void RemoveFromObservers();
  virtual bool Receive(int code, CMenuWnd* window);

 private:
  CStdPtrArray observers_;  // MenuObserverImpl*, not owned
};

class MenuObserverImpl {
 public:
  MenuObserverImpl() = default;
  MenuObserverImpl(const MenuObserverImpl&) = delete;
  MenuObserverImpl& operator=(const MenuObserverImpl&) = delete;
  virtual ~MenuObserverImpl() = default;

  void AddReceiver(MenuReceiverImpl* receiver);
  void RemoveReceiver(MenuReceiverImpl* receiver);
  // Receive(code, window) on every receiver, the last registered first.
  int Broadcast(int code, CMenuWnd* window);
  void SetHostManager(CPaintManagerUI* manager);
  CPaintManagerUI* GetHostManager() const { return hostManager_; }
  void SetCheckStates(CStdStringPtrMap* states) { checkStates_ = states; }
  CStdStringPtrMap* GetCheckStates() const { return checkStates_; }
  int GetReceiverCount() const { return receivers_.GetSize(); }
  MenuReceiverImpl* GetReceiver(int index) const {
    return static_cast<MenuReceiverImpl*>(receivers_.GetAt(index));
  }

 private:
  CStdPtrArray receivers_;                  // MenuReceiverImpl*, not owned
  CPaintManagerUI* hostManager_ = nullptr;  // not owned
  CStdStringPtrMap* checkStates_ = nullptr;  // not owned; values MenuCheckEntry*, the host's
};

MenuObserverImpl& GetSharedMenuObserver();

class CMenuUI : public CListUI {
 public:
  CMenuUI();
  ~CMenuUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  SIZE EstimateSize(SIZE available) override;
  int GetOwnerKind() const override { return kListOwnerMenu; }
  int GetChildIndex(CControlUI* control) const override;
  bool SetChildIndex(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;
  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;

  CMenuWnd* GetWindow() const { return window_; }
  void SetWindow(CMenuWnd* window) { window_ = window; }

 private:
  CMenuWnd* window_ = nullptr;  // not owned
};

class CMenuElementUI : public CListContainerElementUI {
 public:
  CMenuElementUI();
  ~CMenuElementUI() override;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void ApplySwitchRes(int index) override;
  void HandleEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE EstimateSize(SIZE available) override;
  bool PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) override;
  void PaintItemText(HDC dc, const RECT& item) override;

  void OpenSubMenu();
  bool HasSubMenuItems() const;
  bool GetCheckState() const;
  void SetCheckState(std::wstring_view name, bool checked);
  // The menu window that shows this row (through its manager's root), or null.
  CMenuWnd* GetMenuWindow() const;

  CMenuWnd* GetSubMenuWindow() const { return subMenuWindow_; }
  // The sub-menu window is gone: no longer pushed.
  void ClearSubMenuWindow() {
    subMenuWindow_ = nullptr;
    buttonState_ &= ~static_cast<UINT>(kItemPressed);
    Invalidate();
  }
  bool IsLine() const { return drawLine_; }
  DWORD GetLineColor() const { return lineColor_; }
  RECT GetLinePadding() const { return linePadding_; }
  RECT GetRowTextPadding() const { return textPadding_; }
  SIZE GetIconSize() const { return iconSize_; }
  std::wstring_view GetIcon() const { return icon_.View(); }
  std::wstring_view GetGroup() const { return group_.View(); }
  bool IsCheckItem() const { return checkItem_; }
  bool IsShowExpandArrow() const { return showExpandArrow_; }
  int GetFont() const { return font_; }
  bool IsClickClose() const { return clickClose_; }

 private:
  void PaintIcon(HDC dc);
  void PaintExpandArrow(HDC dc);
  // Mouse enter and Right: open this row's sub-menu, or close deeper ones and select this row.
  void EnterRow();

  // Cleared by the destructor: the host's answer to a click may end the row with its menu.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  CMenuWnd* subMenuWindow_ = nullptr;  // the open sub-menu window (deletes itself)
  bool drawLine_ = false;
  DWORD lineColor_ = 0xFFBCBFC4;
  RECT linePadding_{29, 0, 7, 0};
  RECT textPadding_{};
  SIZE iconSize_{16, 16};
  CUIString icon_;
  std::vector<CUIString> iconSwitchRes_;
  std::vector<CUIString> lineColorSwitchRes_;
  CUIString group_;
  bool checkItem_ = false;
  bool showExpandArrow_ = false;
  int font_ = -1;
  bool clickClose_ = true;
};

class CMenuWnd : public CWindowWnd,
                 public MenuReceiverImpl,
                 public INotifyUI,
                 public IDialogBuilderCallback {
 public:
  CMenuWnd();
  ~CMenuWnd() override;

  // Shows a menu. A top-level menu (no owner row) builds `layoutSource` (markup text, a skin file
  // name or a layout resource) and sets the shared observer's host manager and check states when
  // given. Returns what the top-level window answers to 1028. When GetHWND() answers null
  // afterwards (no window came to be, or the host ended it during the opening sends), the object
  // is the caller's to delete.
  LRESULT Open(HWND parent, CMenuElementUI* ownerElement, const MenuLayoutSource& layoutSource,
               POINT anchor, CPaintManagerUI* hostManager, CStdStringPtrMap* checkStates = nullptr,
               UINT alignment = 6);
  void Close(UINT code = IDOK);
  bool Receive(int code, CMenuWnd* window) override;
  void Notify(NotifyMsg& msg) override;
  CControlUI* CreateCustomControl(std::wstring_view className) override;
  std::wstring_view GetWindowClass() const override;
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnWindowDestroyed(HWND hwnd) override;

  CPaintManagerUI& GetManager() { return manager_; }
  CMenuElementUI* GetOwnerElement() const { return ownerElement_; }
  bool IsClosing() const { return closing_; }
  // The root menu list of this window, or null.
  CMenuUI* GetMenuRoot() const;

 private:
  void BuildTopMenu();
  void BuildSubMenu();
  void CopyOwnerLook(CPaintManagerUI& from);
  void PlaceTopMenu();
  void PlaceSubMenu();
  bool IsAncestorWindow(HWND candidate) const;
  void HandBackOwnerItems();
  LRESULT HandleMenuMessage(UINT message, WPARAM wParam, LPARAM lParam);

  bool closing_ = false;
  POINT anchorPoint_{};
  MenuLayoutSource layoutSource_;
  CPaintManagerUI manager_;
  CMenuElementUI* ownerElement_ = nullptr;  // not owned
  CMenuUI* subMenuList_ = nullptr;          // owned by manager_ as its root
  UINT alignment_ = 6;
  bool itemsHandedBack_ = false;
  // Messages of this window being handled, nested ones included. A window destroyed from inside
  // one of them (the host closing the menu while it hears a click) is deleted when the outermost
  // returns, not under the feet of the code still running for it.
  int messageDepth_ = 0;
  bool destroyed_ = false;
};

// Start-up registration of the menu classes.
// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterMenuControls();

}  // namespace SkinUI
