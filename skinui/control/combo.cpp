/*
 * Implements the drop-down combo and its popup. CComboUI keeps the items as its children and the
 * selection in currentSelection_. It numbers each IListItemUI child through BindItem and
 * RenumberItems as children are added, moved or removed. Activate creates a CComboWnd, which on
 * WM_CREATE moves the combo's items into a vertical layout in its own manager and places itself
 * below or above the combo. On close or destruction, HandBackItems returns the items to the
 * combo's manager. Keys and wheel turns in the popup are forwarded to the combo, so the selection
 * logic lives in one place. CComboBoxUI adds an arrow drawn from a five-frame image strip.
 */
#include "combo.h"

#include <windowsx.h>

#include <algorithm>

#include "attributeparsers.h"
#include "renderkit.h"
#include "resourcemanager.h"
#include "verticallayout.h"

namespace SkinUI {

namespace {

// Indexes into switchLists_; this order must match kComboSwitchListNames, which SetAttribute uses
// to fill the lists.
enum ComboSwitchList {
  kComboNormalList,
  kComboHotList,
  kComboPushedList,
  kComboDisabledList,
  kComboItemBkList,
  kComboItemHotList,
  kComboItemSelList,
  kComboDisabledTextList,
  kComboItemTextList,
  kComboItemHotTextList,
  kComboItemSelTextList,
  kComboSwitchListCount
};

constexpr const wchar_t* kComboSwitchListNames[kComboSwitchListCount] = {
    L"NormalImageSwitchRes",      L"HotImageSwitchRes",          L"PushedImageSwitchRes",
    L"DisabledImageSwitchRes",    L"ItemBkImageSwitchRes",       L"ItemHotImageSwitchRes",
    L"ItemSelImageSwitchRes",     L"DisabledTextColorSwitchRes", L"ItemTextColorSwitchRes",
    L"ItemHotTextColorSwitchRes", L"ItemSelTextColorSwitchRes"};

IListItemUI* AsListItem(CControlUI* control) {
  return control != nullptr ? static_cast<IListItemUI*>(control->GetInterface(L"ListItem")) : nullptr;
}

bool Contains(std::wstring_view text, std::wstring_view word) {
  return text.find(word) != std::wstring_view::npos;
}

// Horizontal alignment words searched in the order left, center, right: a later word wins.
UINT ApplyHorizontalAlign(UINT style, std::wstring_view value, bool clearSingleLine) {
  if (Contains(value, L"left")) {
    style = (style & ~static_cast<UINT>(DT_CENTER | DT_RIGHT)) | DT_LEFT;
    // Only left and right drop single-line layout when asked; center keeps it.
    if (clearSingleLine) style &= ~static_cast<UINT>(DT_SINGLELINE);
  }
  if (Contains(value, L"center")) {
    style = (style & ~static_cast<UINT>(DT_LEFT | DT_RIGHT)) | DT_CENTER;
  }
  if (Contains(value, L"right")) {
    style = (style & ~static_cast<UINT>(DT_LEFT | DT_CENTER)) | DT_RIGHT;
    if (clearSingleLine) style &= ~static_cast<UINT>(DT_SINGLELINE);
  }
  return style;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CComboWnd

CComboWnd::CComboWnd() = default;
CComboWnd::~CComboWnd() = default;

std::wstring_view CComboWnd::GetWindowClass() const { return L"ComboWnd"; }

void CComboWnd::Open(CComboUI* owner) {
  pressedOnItem_ = false;
  owner_ = owner;
  // Remembered so that Escape can restore the selection the popup opened with.
  selectionAtOpen_ = owner->GetCurrentSelection();
  CPaintManagerUI* ownerManager = owner->GetManager();
  // The popup's manager copies the owner's text rendering settings and default font, so items
  // render as they would in the combo; a zero rendering hint from the owner is replaced.
  manager_.SetUseGdiplusText(ownerManager->IsUseGdiplusText());
  manager_.SetTextRenderDouble(ownerManager->IsTextRenderDouble());
  const int hint = ownerManager->GetTextRenderingHint();
  manager_.SetTextRenderingHint(hint == 0 ? 3 : hint);
  if (const FontInfo* font = ownerManager->GetDefaultFontInfo()) {
    manager_.SetDefaultFont(font->face.View(), font->size, font->bold, font->underline, font->italic,
                            false);
  }
  // The popup may die in any message sent to it here (a hook, the owner's handlers): the hold
  // leaves this object to the caller, who reads GetHWND() afterwards.
  const OpenerHold hold(*this);
  // WM_CREATE, sent during Create, runs BuildList and PlaceBelowOrAbove before the window is
  // shown.
  Create(ownerManager->GetHwnd(), L"", WS_POPUP, WS_EX_TOOLWINDOW);
  if (hwnd_ == nullptr) return;
  ::ShowWindow(hwnd_, SW_SHOW);
  // Checked again because the popup can be destroyed while it is being shown.
  if (hwnd_ == nullptr) return;
  // The main window keeps its active caption while the popup has the focus.
  HWND top = hwnd_;
  for (HWND parent = ::GetParent(top); parent != nullptr; parent = ::GetParent(top)) top = parent;
  ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
}

// Runs inside WM_CREATE. The manager is attached to the new hwnd_, and the layout takes the
// combo's drop box inset, colours and attribute list. The combo's children are then added to the
// layout, so they lay out and paint in the popup until HandBackItems.
void CComboWnd::BuildList() {
  CPaintManagerUI* ownerManager = owner_->GetManager();
  manager_.SetUseSharedResources(true);
  manager_.Init(hwnd_);
  manager_.SetLayered(true);

  layout_ = new CVerticalLayoutUI();
  const std::wstring_view defaults = ownerManager->GetDefaultAttributeList(L"VerticalLayout");
  if (!defaults.empty()) layout_->ApplyAttributeList(defaults);
  layout_->SetInset(owner_->GetDropBoxInset());
  layout_->SetDpiInset(owner_->IsDpiInset());
  layout_->SetBkColor(owner_->GetBkColor());
  layout_->SetBorderColor(owner_->GetBorderColor());
  layout_->SetBorderSize(1);
  layout_->SetAutoDestroy(false);
  if (!owner_->GetVScrollBarStyleOfList().empty()) {
    layout_->CreateVerticalScrollBar(owner_->GetVScrollBarStyleOfList());
  }
  // Applied after the inset and colours above, so the drop box attributes can override them.
  layout_->ApplyAttributeList(owner_->GetDropBoxAttributes());
  for (int i = 0; i < owner_->GetChildCount(); ++i) layout_->AddChild(owner_->GetChildAt(i));

  ownerManager->GetShadow()->CopyShadow(manager_.GetShadow());
  manager_.GetShadow()->ShowShadow(owner_->IsShowShadow());

  manager_.AttachRootControl(layout_);
  // Registering as notifier lets Notify scroll the selection into view on windowinit.
  manager_.AddNotifier(this);
  manager_.SwitchResources(CResourceManager::GetInstance().GetCurrentSwitchIndex());
  manager_.SetDpi(ownerManager->GetDpiScaler()->GetDpi());
}

void CComboWnd::PlaceBelowOrAbove() {
  CPaintManagerUI* ownerManager = owner_->GetManager();
  const CDpiScaler* scaler = ownerManager->GetDpiScaler();
  const SIZE boxSize = owner_->GetDropBoxSize();
  // The drop box size is given unscaled and is scaled by the owner's DPI; a width of 0 or less
  // keeps the combo's own width.
  const SIZE size = scaler->ScaleSize(boxSize.cx, boxSize.cy);
  const RECT inset = owner_->GetDropBoxInset();
  const int insetTop = scaler->Scale(inset.top);
  const int insetBottom = scaler->Scale(inset.bottom);
  const RECT ownerRect = owner_->GetPos();

  RECT rc;
  rc.left = ownerRect.left + owner_->GetDropBoxLeftPadding();
  rc.top = ownerRect.bottom + owner_->GetDropBoxTopPadding();
  rc.right = size.cx > 0 ? rc.left + size.cx : ownerRect.right;

  const int availableWidth = rc.right - rc.left;
  // Content height is the scaled insets plus, for each visible item, its estimated height, its
  // vertical paddings and the layout's child padding. Example: three items of 20 with no padding
  // and insets of 2 and 2 give 64.
  int contentHeight = insetTop;
  for (int i = 0; i < owner_->GetChildCount(); ++i) {
    CControlUI* child = owner_->GetChildAt(i);
    if (!child->IsVisible()) continue;
    const SIZE estimate = child->EstimateSize(SIZE{availableWidth, size.cy});
    const RECT padding = child->GetPadding();
    contentHeight += estimate.cy + padding.top + padding.bottom + layout_->GetChildVPadding();
  }
  contentHeight += insetBottom;
  // A positive drop box height caps the popup, which shrinks to its content when that is smaller.
  // Example: a limit of 150 with content 64 gives 64, content 300 gives 150, and a limit of 0
  // gives the content height.
  const int height = (size.cy < 1 || contentHeight < size.cy) ? contentHeight : size.cy;
  rc.bottom = rc.top + height;
  HWND ownerHwnd = ownerManager->GetHwnd();
  ::MapWindowPoints(ownerHwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&rc), 2);

  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  // The rectangle was built in the owner window's client coordinates and mapped to the screen
  // before this comparison with the work area.
  if (rc.bottom > monitor.rcWork.bottom) {
    // No room below: open above the combo, same height, without the two paddings.
    rc.left = ownerRect.left;
    rc.right = size.cx > 0 ? rc.left + size.cx : ownerRect.right;
    rc.bottom = ownerRect.top;
    rc.top = ownerRect.top - height;
    ::MapWindowPoints(ownerHwnd, HWND_DESKTOP, reinterpret_cast<POINT*>(&rc), 2);
  }
  // Stay on the work area: a wide drop box near a side edge moves in, and a box opened above
  // that would leave the top keeps to the work area's top.
  const RECT& work = monitor.rcWork;
  if (rc.right > work.right) ::OffsetRect(&rc, work.right - rc.right, 0);
  if (rc.left < work.left) ::OffsetRect(&rc, work.left - rc.left, 0);
  // Only the top is clamped, so a box opened above near the top of the screen gets shorter rather
  // than moving down.
  if (rc.top < work.top) rc.top = work.top;
  ::SetWindowPos(hwnd_, nullptr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// A point on a scroll bar never counts. Otherwise the hit control or any of its ancestors being a
// list item counts, so a press on a label inside an item still closes the popup on release.
bool CComboWnd::IsOverListItem(POINT client) const {
  CControlUI* control = manager_.FindControlAtPoint(client);
  if (control == nullptr || control->GetInterface(L"ScrollBar") != nullptr) return false;
  for (CControlUI* c = control; c != nullptr; c = c->GetParent()) {
    if (c->GetInterface(L"ListItem") != nullptr) return true;
  }
  return false;
}

// Does nothing while the combo has no selection, even when asked for another index.
void CComboWnd::ScrollItemIntoView(int index) {
  if (owner_ == nullptr || layout_ == nullptr || owner_->GetCurrentSelection() < 0) return;
  CControlUI* item = owner_->GetChildAt(index);
  if (item == nullptr) return;
  const RECT itemRect = item->GetPos();
  RECT listRect = layout_->GetPos();
  IScrollBarUI* hbar = layout_->GetHorizontalScrollBar();
  // A visible horizontal scroll bar covers the bottom of the list, so that strip is not treated as
  // visible.
  if (hbar != nullptr && hbar->GetControl()->IsVisible()) listRect.bottom -= hbar->GetControl()->GetFixedHeight();
  if (itemRect.top >= listRect.top && itemRect.bottom < listRect.bottom) return;
  // Scrolls by the overflow: an item whose bottom lies 30 pixels below the list's grows the scroll
  // position by 30, and an item above the top gives a negative distance.
  const int dy = itemRect.bottom > listRect.bottom ? itemRect.bottom - listRect.bottom
                                                   : itemRect.top - listRect.top;
  if (dy == 0) return;
  SIZE pos = layout_->GetScrollPos();
  pos.cy += dy;
  layout_->SetScrollPos(pos);
}

void CComboWnd::HandBackItems(bool takeFocus) {
  // Runs at most once per popup; the flag absorbs the second call that OnWindowDestroyed makes
  // after WM_CLOSE.
  if (itemsHandedBack_ || owner_ == nullptr) return;
  itemsHandedBack_ = true;
  for (int i = 0; i < owner_->GetChildCount(); ++i) {
    CControlUI* child = owner_->GetChildAt(i);
    // Items go back to the owner's manager with the combo as parent and an empty rectangle,
    // matching CComboUI::SetPos, which lays out none of them while closed.
    child->SetManager(owner_->GetManager(), owner_, false);
    child->SetPos(RECT{0, 0, 0, 0});
  }
  // The list must not reach the items any more while the popup's manager winds down.
  if (layout_ != nullptr) layout_->RemoveAllChildren();
  if (takeFocus) owner_->SetFocus();
}

LRESULT CComboWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      BuildList();
      PlaceBelowOrAbove();
      return 0;
    case WM_KILLFOCUS:
      // wParam is the window gaining the focus, so focus moving within the popup itself is
      // ignored.
      if (reinterpret_cast<HWND>(wParam) != hwnd_ && owner_ != nullptr) {
        if (CPaintManagerUI* ownerManager = owner_->GetManager()) {
          ownerManager->SendNotification(owner_, L"killfocus");
        }
        // Posted rather than handled now, so the close runs after the current message has
        // finished.
        PostMessage(WM_CLOSE);
      }
      break;
    case WM_LBUTTONDOWN: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      pressedOnItem_ = IsOverListItem(pt);
      break;
    }
    case WM_LBUTTONUP: {
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // The item's own click handling makes the selection; this only closes the popup.
      if (pressedOnItem_ && IsOverListItem(pt)) PostMessage(WM_KILLFOCUS);
      pressedOnItem_ = false;
      break;
    }
    case WM_KEYDOWN:
      if (owner_ == nullptr) break;
      switch (wParam) {
        case VK_RETURN:
          // Posting WM_KILLFOCUS with a zero wParam reuses the close path above, including the
          // killfocus notification.
          PostMessage(WM_KILLFOCUS);
          break;
        case VK_ESCAPE:
          // Restores the opening selection before closing; SelectItem returns at once if it has
          // not changed.
          owner_->SelectItem(selectionAtOpen_, true);
          ScrollItemIntoView(selectionAtOpen_);
          PostMessage(WM_KILLFOCUS);
          break;
        default: {
          // Other keys reach the combo as KeyDown events, so arrows, Home and End move the
          // selection exactly as in the closed combo.
          UiEvent event;
          event.type = UiEventType::KeyDown;
          event.key = static_cast<uint16_t>(wParam);
          event.timestamp = ::GetTickCount();
          event.sender = owner_;
          owner_->HandleEvent(event);
          ScrollItemIntoView(owner_->GetCurrentSelection());
          break;
        }
      }
      // All key messages stop here and never reach the popup's manager.
      return 0;
    case WM_MOUSEWHEEL: {
      if (owner_ == nullptr) break;
      const int delta = static_cast<short>(HIWORD(wParam));
      UiEvent event;
      event.type = UiEventType::ScrollWheel;
      // A key of 1 marks a downward turn, the value CComboUI::HandleEvent tests for.
      event.key = delta < 0 ? 1 : 0;
      event.wParam = MAKEWPARAM(delta < 0 ? SB_LINEDOWN : SB_LINEUP, 0);
      event.lParam = lParam;
      event.timestamp = ::GetTickCount();
      // With scroll-select the wheel changes the selection; otherwise it only scrolls the list.
      if (owner_->IsScrollSelect()) {
        event.sender = owner_;
        owner_->HandleEvent(event);
        ScrollItemIntoView(owner_->GetCurrentSelection());
      } else if (layout_ != nullptr) {
        layout_->HandleEvent(event);
      }
      return 0;
    }
    case WM_CLOSE:
      // The items go back, and focus returns to the combo, before the message reaches the manager
      // and default handling.
      HandBackItems(true);
      break;
    default:
      break;
  }
  LRESULT result = 0;
  if (manager_.HandleMessage(message, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

void CComboWnd::OnWindowDestroyed(HWND) {
  // Destroyed without a close (with its owner window, or by the combo's destructor): nobody is
  // left to type into the combo.
  HandBackItems(false);
  // The owner is null when the combo's destructor closed the popup, so a dying combo is never
  // called back.
  if (owner_ != nullptr) owner_->OnDropWindowGone();
  DeleteWithWindow();
}

void CComboWnd::Notify(NotifyMsg& msg) {
  if (msg.type == L"windowinit" && owner_ != nullptr) {
    ScrollItemIntoView(owner_->GetCurrentSelection());
  }
}

// ---------------------------------------------------------------------------------------------
// CComboUI

CComboUI::CComboUI() {
  // Item defaults: vertically centred text and opaque background colours for the hot and selected
  // states.
  itemStyle_.textStyle = DT_VCENTER;
  itemStyle_.selectedBkColor = 0xFFC1E3FF;
  itemStyle_.hotBkColor = 0xFFE9F5FF;
}

CComboUI::~CComboUI() {
  if (window_ != nullptr) {
    // The popup outlives nothing of ours: take the items back and close it now. The focus stays
    // where it is: a control on its way out must not become the window's focus.
    window_->HandBackItems(false);
    CComboWnd* window = window_;
    // Both links are cut before DestroyWindow, so OnWindowDestroyed finds no owner to call back on
    // this object.
    window_ = nullptr;
    window->owner_ = nullptr;
    if (::IsWindow(window->GetHWND())) ::DestroyWindow(window->GetHWND());
  }
}

CControlUI* CComboUI::FactoryCreate() { return new CComboUI(); }

std::wstring_view CComboUI::GetClass() const { return L"ComboUI"; }

void* CComboUI::GetInterface(std::wstring_view name) {
  if (name == L"Combo") return this;
  if (name == L"IListOwner") return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

UINT CComboUI::GetControlFlags() const { return kControlFlagTabStop | kControlFlagSetCursor; }

void CComboUI::OnDropWindowGone() {
  // Called by the popup as it is destroyed: the combo stops pointing at it and drops its pushed
  // look.
  window_ = nullptr;
  buttonState_ &= ~static_cast<UINT>(kPushed);
  Invalidate();
}

bool CComboUI::Activate() {
  // Nothing opens when the base activation refuses.
  if (!CControlUI::Activate()) return false;
  // predropdown is sent on every activation, even while the popup is already open.
  if (manager_ != nullptr) manager_->SendNotification(this, L"predropdown");
  if (window_ != nullptr) return true;
  if (manager_ == nullptr || manager_->GetHwnd() == nullptr) return false;
  auto* window = new CComboWnd();
  // Set before Open so that a popup destroyed during Open clears it through OnDropWindowGone;
  // hence the comparison below.
  window_ = window;
  window->Open(this);
  if (window->GetHWND() == nullptr) {
    // Creation failed, or the popup died while opening (which already handed the items back and
    // unlinked it): nothing to show, nothing left behind.
    if (window_ == window) window_ = nullptr;
    delete window;
    return false;
  }
  Notify(L"dropdown");
  Invalidate();
  return true;
}

CUIString CComboUI::GetText() const {
  // With a selection the combo shows that item's text, and without one its own.
  if (currentSelection_ >= 0) {
    if (CControlUI* selected = GetChildAt(currentSelection_)) return selected->GetText();
  }
  return CControlUI::GetText();
}

void CComboUI::SetText(std::wstring_view text) {
  const int previous = currentSelection_;
  // Stays -2 when no enabled child has exactly this text; every >= 0 test treats that as no
  // selection.
  currentSelection_ = -2;
  for (int i = 0; i < GetChildCount(); ++i) {
    CControlUI* child = GetChildAt(i);
    if (child->IsEnabled() && child->GetText().View() == text) {
      currentSelection_ = i;
      break;
    }
  }
  // Every item is selected or deselected to match, and the text is stored even without a match.
  // Example: with items A and B, the text B selects index 1.
  for (int i = 0; i < GetChildCount(); ++i) {
    if (IListItemUI* item = AsListItem(GetChildAt(i))) item->Select(i == currentSelection_);
  }
  CControlUI::SetText(text);
  // Notified only on a match, including one that reselects the previous index.
  if (currentSelection_ >= 0) Notify(L"itemselect", currentSelection_, previous);
}

void CComboUI::SetTextColor(DWORD colour) {
  textColor_ = colour;
  Invalidate();
}

void CComboUI::SetEnabled(bool value) {
  CContainerUI::SetEnabled(value);
  // A disabled combo loses every hot, pushed and captured bit at once.
  if (!IsEnabled()) buttonState_ = 0;
}

void CComboUI::SetPos(RECT rc, bool needInvalidate) {
  // An unchanged rectangle neither closes the popup nor clears the items.
  if (::EqualRect(&rc, &pos_)) return;
  // Sent, not posted, so the items are back in the combo before they are cleared below.
  if (window_ != nullptr) ::SendMessageW(window_->GetHWND(), WM_CLOSE, 0, 0);
  // The items are laid out only inside the popup; closed, they have no place.
  for (int i = 0; i < GetChildCount(); ++i) GetChildAt(i)->SetPos(RECT{0, 0, 0, 0}, true);
  CControlUI::SetPos(rc, needInvalidate);
}

// Like PaintContent below, this calls the CControlUI version, not CContainerUI's, so the items are
// neither moved nor painted with the closed combo.
void CComboUI::Move(SIZE offset, bool needInvalidate) { CControlUI::Move(offset, needInvalidate); }

bool CComboUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  return CControlUI::PaintContent(dc, paint, stopControl);
}

SIZE CComboUI::EstimateSize(SIZE available) {
  // Without a fixed height, the combo is the default font's height plus 12: a 16-pixel font gives
  // 28.
  if (GetFixedHeight() != 0) return CControlUI::EstimateSize(available);
  int textHeight = 0;
  if (manager_ != nullptr) {
    if (FontInfo* font = manager_->GetDefaultFontInfo()) textHeight = font->tm.tmHeight;
  }
  return SIZE{GetFixedWidth(), textHeight + 12};
}

void CComboUI::BindItem(CControlUI* control, int index) {
  if (IListItemUI* item = AsListItem(control)) {
    item->SetOwner(this);
    item->SetIndex(index);
  }
}

void CComboUI::RenumberItems(int from, int to) {
  // The range is clamped to existing children; an empty or inverted range renumbers nothing.
  from = std::max(from, 0);
  to = std::min(to, GetChildCount() - 1);
  for (int i = from; i <= to; ++i) {
    if (IListItemUI* item = AsListItem(GetChildAt(i))) item->SetIndex(i);
  }
}

bool CComboUI::AddChild(CControlUI* control) {
  if (control == nullptr) return false;
  // Bound before insertion with the current count, which is the index an appended child takes.
  BindItem(control, GetChildCount());
  return CContainerUI::AddChild(control);
}

bool CComboUI::AddChildAt(CControlUI* control, int index) {
  if (control == nullptr) return false;
  if (!CContainerUI::AddChildAt(control, index)) return false;
  // The index is read back after insertion rather than trusted from the argument.
  const int at = GetChildIndex(control);
  BindItem(control, at);
  RenumberItems(at + 1, GetChildCount() - 1);
  // Insertion at or before the selection shifts it: selection 2 with an insert at 1 becomes 3.
  if (currentSelection_ >= at) ++currentSelection_;
  return true;
}

bool CComboUI::RemoveChild(CControlUI* control) {
  const int index = GetChildIndex(control);
  if (index < 0) return false;
  return RemoveChildAt(index);
}

bool CComboUI::RemoveChildAt(int index) {
  if (index < 0 || index >= GetChildCount()) return false;
  if (!CContainerUI::RemoveChildAt(index)) return false;
  RenumberItems(index, GetChildCount() - 1);
  // The selection is cleared first, so SelectItem neither returns early nor deselects whatever now
  // sits at the old index. A replacement is then sought from the freed index.
  if (index == currentSelection_) {
    currentSelection_ = -1;
    SelectItem(FindSelectableItem(index, false), false);
  } else if (index < currentSelection_) {
    --currentSelection_;
  }
  return true;
}

void CComboUI::RemoveAllChildren() {
  // Reset before the children go, so no stored index points past the end.
  currentSelection_ = -1;
  CContainerUI::RemoveAllChildren();
}

bool CComboUI::SetChildIndex(CControlUI* control, int newIndex) {
  const int oldIndex = GetChildIndex(control);
  if (oldIndex < 0) return false;
  if (oldIndex == newIndex) return true;
  // The selected child is tracked by pointer across the move, and its new index is read back
  // afterwards.
  CControlUI* selected = currentSelection_ >= 0 ? GetChildAt(currentSelection_) : nullptr;
  if (!CContainerUI::SetChildIndex(control, newIndex)) return false;
  // Only the indices between the old and new positions change.
  RenumberItems(std::min(oldIndex, newIndex), std::max(oldIndex, newIndex));
  if (selected != nullptr) currentSelection_ = GetChildIndex(selected);
  return true;
}

bool CComboUI::SelectItem(int index, bool takeFocus) {
  // Reselecting the current index succeeds without a notification.
  if (index == currentSelection_) return true;
  const int previous = currentSelection_;
  if (currentSelection_ >= 0) {
    IListItemUI* old = AsListItem(GetChildAt(currentSelection_));
    // A selected child that is not a list item blocks any change.
    if (old == nullptr) return false;
    old->Select(false);
    currentSelection_ = -1;
  }
  // A negative index therefore clears the selection without a notification.
  if (index < 0 || GetChildCount() == 0) return false;
  // Indices past the end select the last child.
  if (index >= GetChildCount()) index = GetChildCount() - 1;
  CControlUI* control = GetChildAt(index);
  // A disabled or non-list target leaves the combo with no selection (-1) and returns false.
  if (control == nullptr || !control->IsEnabled()) return false;
  IListItemUI* item = AsListItem(control);
  if (item == nullptr) return false;
  currentSelection_ = index;
  // Focus moves to the item while the popup is open, so keyboard focus follows the selection
  // there, or whenever the caller asks.
  if (window_ != nullptr || takeFocus) control->SetFocus();
  item->Select(true);
  Notify(L"itemselect", currentSelection_, previous);
  Invalidate();
  return true;
}

void CComboUI::HandleEvent(UiEvent& event) {
  // With mouse input disabled, mouse and drag events go to the parent instead.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    else CContainerUI::HandleEvent(event);
    return;
  }
  switch (event.type) {
    case UiEventType::FocusGained:
    case UiEventType::FocusLost:
      Invalidate();
      break;
    case UiEventType::KeyDown:
      switch (event.key) {
        case VK_UP:
        case VK_PRIOR:
          // Page keys move one item, like the arrows.
          SelectItem(FindSelectableItem(currentSelection_ - 1, false), false);
          return;
        case VK_DOWN:
        case VK_NEXT:
          SelectItem(FindSelectableItem(currentSelection_ + 1, true), false);
          return;
        case VK_HOME:
          SelectItem(FindSelectableItem(0, false), false);
          return;
        case VK_END:
          SelectItem(FindSelectableItem(GetChildCount() - 1, true), false);
          return;
        case VK_F4:
          Activate();
          return;
        default:
          break;
      }
      break;
    case UiEventType::ButtonDown:
      if (IsEnabled()) {
        Activate();
        // Pushed stays set until OnDropWindowGone; ButtonUp below clears only the capture.
        buttonState_ |= kPushed | kCaptured;
      }
      return;
    case UiEventType::ButtonUp:
      if (buttonState_ & kCaptured) {
        buttonState_ &= ~static_cast<UINT>(kCaptured);
        Invalidate();
      }
      return;
    case UiEventType::ScrollWheel:
      if (IsEnabled()) {
        if (scrollSelect_) {
          // A key of 1 is a downward turn, as the popup sets it.
          const bool down = event.key == 1;
          SelectItem(down ? FindSelectableItem(currentSelection_ + 1, true)
                          : FindSelectableItem(currentSelection_ - 1, false),
                     false);
        }
        return;
      }
      // A disabled combo falls through to the base handler.
      break;
    case UiEventType::MouseEnter:
      // Hot is set only when the event point lies inside the control.
      if (::PtInRect(&pos_, event.point)) {
        buttonState_ |= kHot;
        Invalidate();
      }
      return;
    case UiEventType::MouseLeave:
      buttonState_ &= ~static_cast<UINT>(kHot);
      Invalidate();
      return;
    // Moves and context menus are swallowed, not passed to the base handler.
    case UiEventType::MouseMove:
    case UiEventType::ContextMenu:
      return;
    default:
      break;
  }
  CControlUI::HandleEvent(event);
}

void CComboUI::ApplySwitchRes(int index) {
  CContainerUI::ApplySwitchRes(index);
  // A negative index applies only the container's switch.
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  // Returns the key for this switch index, or null when the list is shorter, which leaves the
  // field as it was.
  auto key = [&](int list) -> const CUIString* {
    const std::vector<CUIString>& keys = switchLists_[list];
    return static_cast<size_t>(index) < keys.size() ? &keys[index] : nullptr;
  };
  auto image = [&](int list, CUIString& target, bool invalidate) {
    if (const CUIString* k = key(list)) {
      target = resources.GetImageResource(k->View());
      if (invalidate) Invalidate();
    }
  };
  auto colour = [&](int list, DWORD& target, bool invalidate) {
    if (const CUIString* k = key(list)) {
      target = resources.GetColorResource(k->View());
      if (invalidate) Invalidate();
    }
  };
  image(kComboNormalList, normalImage_, true);
  image(kComboHotList, hotImage_, true);
  image(kComboPushedList, pushedImage_, true);
  image(kComboDisabledList, disabledImage_, true);
  // Item images and the hot and selected text colours change without a repaint.
  image(kComboItemBkList, itemStyle_.bkImage, false);
  image(kComboItemHotList, itemStyle_.hotImage, false);
  image(kComboItemSelList, itemStyle_.selectedImage, false);
  colour(kComboDisabledTextList, disabledTextColor_, true);
  colour(kComboItemTextList, itemStyle_.textColor, true);
  colour(kComboItemHotTextList, itemStyle_.hotTextColor, false);
  colour(kComboItemSelTextList, itemStyle_.selectedTextColor, false);
}

void CComboUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Switch-list names are checked before all others; like every name here, they are compared
  // case-sensitively.
  for (int i = 0; i < kComboSwitchListCount; ++i) {
    if (name == kComboSwitchListNames[i]) {
      ParseSwitchResList(value, switchLists_[i]);
      return;
    }
  }
  auto colour = [&]() { return static_cast<DWORD>(ParseHexColor(value)); };
  // Only the value DropBoxStyle is looked up as a manager style for the drop box; any other style
  // value falls through to CContainerUI::SetAttribute at the end.
  if (name == L"style" && value == L"DropBoxStyle") {
    const std::wstring_view style = manager_ != nullptr ? manager_->GetStyle(value) : std::wstring_view();
    if (!style.empty()) dropBoxAttributes_ = style;
  } else if (name == L"align") {
    textStyle_ = ApplyHorizontalAlign(textStyle_, value, true);
  } else if (name == L"valign") {
    // Any vertical alignment word also forces single-line text.
    if (Contains(value, L"top")) textStyle_ = (textStyle_ & ~static_cast<UINT>(DT_VCENTER | DT_BOTTOM)) | DT_TOP | DT_SINGLELINE;
    if (Contains(value, L"vcenter")) textStyle_ = (textStyle_ & ~static_cast<UINT>(DT_TOP | DT_BOTTOM)) | DT_VCENTER | DT_SINGLELINE;
    if (Contains(value, L"bottom")) textStyle_ = (textStyle_ & ~static_cast<UINT>(DT_TOP | DT_VCENTER)) | DT_BOTTOM | DT_SINGLELINE;
  } else if (name == L"endellipsis") {
    if (ParseBoolWord(value)) textStyle_ |= DT_END_ELLIPSIS;
    else textStyle_ &= ~static_cast<UINT>(DT_END_ELLIPSIS);
  } else if (name == L"wordbreak") {
    if (ParseBoolWord(value)) {
      // Word break and single line exclude each other: enabling one clears the other.
      textStyle_ = (textStyle_ & ~static_cast<UINT>(DT_SINGLELINE)) | DT_WORDBREAK | DT_EDITCONTROL;
    } else {
      textStyle_ = (textStyle_ & ~static_cast<UINT>(DT_WORDBREAK | DT_EDITCONTROL)) | DT_SINGLELINE;
    }
  } else if (name == L"font") {
    font_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"textcolor") {
    SetTextColor(colour());
  } else if (name == L"hottextcolor") {
    hotTextColor_ = colour();
  } else if (name == L"disabledtextcolor") {
    disabledTextColor_ = colour();
    Invalidate();
  } else if (name == L"textpadding") {
    textPadding_ = ParseRectValue(value);
    Invalidate();
  } else if (name == L"showhtml") {
    const bool v = ParseBoolWord(value);
    if (v != showHtml_) { showHtml_ = v; Invalidate(); }
  } else if (name == L"showshadow") {
    const bool v = ParseBoolWord(value);
    if (v != showShadow_) { showShadow_ = v; Invalidate(); }
  } else if (name == L"normalimage") { normalImage_ = value; Invalidate(); }
  else if (name == L"hotimage") { hotImage_ = value; Invalidate(); }
  else if (name == L"pushedimage") { pushedImage_ = value; Invalidate(); }
  else if (name == L"focusedimage") { focusedImage_ = value; Invalidate(); }
  else if (name == L"disabledimage") { disabledImage_ = value; Invalidate(); }
  else if (name == L"scrollselect") scrollSelect_ = ParseBoolWord(value);
  else if (name == L"dropbox") dropBoxAttributes_ = value;
  else if (name == L"dropboxsize") dropBoxSize_ = ParseSizeValue(value);
  else if (name == L"dropboxinset") dropBoxInset_ = ParseRectValue(value);
  else if (name == L"vscrollbarstyle") vScrollBarStyle_ = value;
  else if (name == L"DropBoxTopPadding") dropBoxTopPadding_ = ParseSignedDecimal(value);
  else if (name == L"DropBoxLeftPadding") dropBoxLeftPadding_ = ParseSignedDecimal(value);
  else if (name == L"enabledrawtext") { drawText_ = ParseBoolWord(value); Invalidate(); }
  else if (name == L"itemfont") { itemStyle_.font = ParseSignedDecimal(value); Invalidate(); }
  else if (name == L"itemhotfont") { itemStyle_.hotFont = ParseSignedDecimal(value); Invalidate(); }
  else if (name == L"itemalign") {
    UINT& style = itemStyle_.textStyle;
    if (Contains(value, L"left")) style = (style & ~static_cast<UINT>(DT_CENTER | DT_RIGHT)) | DT_LEFT;
    if (Contains(value, L"center")) style = (style & ~static_cast<UINT>(DT_LEFT | DT_RIGHT)) | DT_CENTER;
    if (Contains(value, L"right")) style = (style & ~static_cast<UINT>(DT_LEFT | DT_CENTER)) | DT_RIGHT;
  } else if (name == L"itemvalign") {
    UINT& style = itemStyle_.textStyle;
    if (Contains(value, L"top")) style = (style & ~static_cast<UINT>(DT_VCENTER | DT_BOTTOM)) | DT_TOP;
    if (Contains(value, L"vcenter")) {
      // For items only vcenter forces single line and clears word break; top and bottom leave both
      // as they are.
      style = (style & ~static_cast<UINT>(DT_TOP | DT_BOTTOM | DT_WORDBREAK)) | DT_VCENTER | DT_SINGLELINE;
    }
    if (Contains(value, L"bottom")) style = (style & ~static_cast<UINT>(DT_TOP | DT_VCENTER)) | DT_BOTTOM;
  } else if (name == L"itemendellipsis") {
    if (ParseBoolWord(value)) itemStyle_.textStyle |= DT_END_ELLIPSIS;
    else itemStyle_.textStyle &= ~static_cast<UINT>(DT_END_ELLIPSIS);
  } else if (name == L"itemtextpadding") { itemStyle_.textPadding = ParseRectValue(value); Invalidate(); }
  else if (name == L"itemtextcolor") { itemStyle_.textColor = colour(); Invalidate(); }
  else if (name == L"itembkcolor") itemStyle_.bkColor = colour();
  else if (name == L"itembkimage") itemStyle_.bkImage = value;
  else if (name == L"itemaltbk") itemStyle_.alternateBk = ParseBoolWord(value);
  else if (name == L"itemselectedtextcolor") itemStyle_.selectedTextColor = colour();
  else if (name == L"itemselectedbkcolor") itemStyle_.selectedBkColor = colour();
  else if (name == L"itemselectedimage") itemStyle_.selectedImage = value;
  else if (name == L"itemhottextcolor") itemStyle_.hotTextColor = colour();
  else if (name == L"itemhotbkcolor") itemStyle_.hotBkColor = colour();
  else if (name == L"itemhotimage") itemStyle_.hotImage = value;
  else if (name == L"itemdisabledtextcolor") itemStyle_.disabledTextColor = colour();
  else if (name == L"itemdisabledbkcolor") itemStyle_.disabledBkColor = colour();
  else if (name == L"itemdisabledimage") itemStyle_.disabledImage = value;
  else if (name == L"itemlinecolor") itemStyle_.lineColor = colour();
  else if (name == L"itemshowhtml") {
    const bool v = ParseBoolWord(value);
    if (v != itemStyle_.showHtml) { itemStyle_.showHtml = v; Invalidate(); }
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CComboUI::RefreshStateBits() {
  // Focus and enablement are recomputed on each paint rather than tracked through events.
  if (IsFocused()) buttonState_ |= kFocused;
  else buttonState_ &= ~static_cast<UINT>(kFocused);
  if (!IsEnabled()) buttonState_ |= kDisabled;
  else buttonState_ &= ~static_cast<UINT>(kDisabled);
}

void CComboUI::PaintStatusImage(HDC dc) {
  RefreshStateBits();
  const CUIString* chosen = nullptr;
  // Priority is disabled, pushed, hot, focused. An empty image or a failed draw falls back to the
  // normal image.
  if (buttonState_ & kDisabled) chosen = &disabledImage_;
  else if (buttonState_ & kPushed) chosen = &pushedImage_;
  else if (buttonState_ & kHot) chosen = &hotImage_;
  else if (buttonState_ & kFocused) chosen = &focusedImage_;
  if (chosen != nullptr && !chosen->View().empty() && DrawImage(dc, chosen->View())) return;
  if (!normalImage_.View().empty()) DrawImage(dc, normalImage_.View());
}

void CComboUI::PaintText(HDC dc) {
  if (!drawText_ || manager_ == nullptr) return;
  // A colour of 0 counts as unset and falls back to the manager's defaults. The hot colour applies
  // only when set and only while enabled.
  DWORD normal = textColor_ != 0 ? textColor_ : manager_->GetDefaultFontColor();
  const DWORD disabled = disabledTextColor_ != 0 ? disabledTextColor_ : manager_->GetDefaultDisabledColor();
  DWORD colour = normal;
  if (!IsEnabled()) colour = disabled;
  else if ((buttonState_ & kHot) && hotTextColor_ != 0) colour = hotTextColor_;
  RECT padding = textPadding_;
  // Padding is scaled by DPI only when IsDpiTextPadding says so.
  if (IsDpiTextPadding()) manager_->GetDpiScaler()->ScaleRectInPlace(padding);
  RECT rc{pos_.left + padding.left, pos_.top + padding.top, pos_.right - padding.right,
          pos_.bottom - padding.bottom};
  const CUIString text = GetText();
  if (text.View().empty()) return;
  if (showHtml_) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), colour, nullptr, nullptr, &links, font_,
                             textStyle_);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), colour, font_, textStyle_, this);
  }
}

// ---------------------------------------------------------------------------------------------
// CComboBoxUI

CComboBoxUI::CComboBoxUI() = default;
CComboBoxUI::~CComboBoxUI() = default;

CControlUI* CComboBoxUI::FactoryCreate() { return new CComboBoxUI(); }

std::wstring_view CComboBoxUI::GetClass() const { return L"ComboBoxUI"; }

void CComboBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"arrowimage") arrowImage_ = value;
  else CComboUI::SetAttribute(name, value);
}

int CComboBoxUI::ArrowFrameIndex() {
  RefreshStateBits();
  // Frame indices in the five-frame arrow strip, with the same priority as
  // CComboUI::PaintStatusImage: 0 normal, 1 hot, 2 pushed, 3 focused, 4 disabled.
  if (buttonState_ & kDisabled) return 4;
  if (buttonState_ & kPushed) return 2;
  if (buttonState_ & kHot) return 1;
  if (buttonState_ & kFocused) return 3;
  return 0;
}

CUIString CComboBoxUI::ArrowModifyText(int index, const RECT& dest) {
  std::wstring copy = arrowImage_.Str();
  const size_t source = copy.find(L"source");
  // A missing source, an unclosed quote or fewer than four numbers give an empty string, and then
  // nothing is drawn.
  if (source == std::wstring::npos) return CUIString();
  // The 7 skips the word source and the character after it, reaching the opening quote.
  const size_t open = copy.find(L'\'', source + 7);
  if (open == std::wstring::npos) return CUIString();
  const size_t close = copy.find(L'\'', open + 1);
  if (close == std::wstring::npos) return CUIString();
  const std::vector<int64_t> numbers =
      SplitNumberList(std::wstring_view(copy).substr(open + 1, close - open - 1), 4);
  if (numbers.size() < 4) return CUIString();
  const int left = static_cast<int>(numbers[0]);
  const int top = static_cast<int>(numbers[1]);
  const int right = static_cast<int>(numbers[2]);
  const int bottom = static_cast<int>(numbers[3]);
  // The strip holds five equal frames. Example: source '0,0,100,20' with frame 2 gives arrowWidth_
  // 20 and source '40,0,60,20'.
  arrowWidth_ = (right - left) / 5;
  const int frameLeft = left + index * arrowWidth_;
  // part is the original source attribute with its quotes. Each copy of it in the string is
  // replaced by this frame's source and the given dest.
  const std::wstring part = copy.substr(source, close - source + 1);
  const CUIString replacement = FormatWideString(
      L"source='%d,%d,%d,%d' dest='%d,%d,%d,%d'", frameLeft, top, frameLeft + arrowWidth_, bottom,
      static_cast<int>(dest.left), static_cast<int>(dest.top), static_cast<int>(dest.right),
      static_cast<int>(dest.bottom));
  for (size_t at = copy.find(part); at != std::wstring::npos;
       at = copy.find(part, at + 2)) {
    copy.replace(at, part.size(), replacement.Str());
  }
  return CUIString(copy);
}

void CComboBoxUI::PaintStatusImage(HDC dc) {
  // Without an arrow image, the plain combo state images are drawn.
  if (arrowImage_.View().empty()) {
    CComboUI::PaintStatusImage(dc);
    return;
  }
  const int index = ArrowFrameIndex();
  // Compute the frame width first: the destination strip is one frame wide.
  CUIString modify = ArrowModifyText(index, RECT{});
  if (modify.View().empty()) return;
  const int border = GetBorderSize();
  // dest is relative to the control: the rightmost frame-wide strip inside the border. Example: a
  // 120x30 control with border 1 and arrowWidth_ 20 gives 99,1,119,29.
  RECT dest{border, border, pos_.right - pos_.left - border, pos_.bottom - pos_.top - border};
  dest.left = dest.right - arrowWidth_;
  modify = ArrowModifyText(index, dest);
  DrawImage(dc, arrowImage_.View(), modify.View());
}

}  // namespace SkinUI
