/*
 * Builds popup menus out of the list controls. CMenuUI is a list whose rows are CMenuElementUI
 * entries, and an entry whose children include further entries opens them as a sub-menu in a
 * CMenuWnd of its own. Each menu window joins one shared MenuObserverImpl as a receiver, and close
 * codes are broadcast through it across windows. The observer also keeps the host's paint manager,
 * which receives clicks, open and close messages and forwarded notifications, and the check-state
 * table that all rows share by name. A sub-menu window borrows its owner entry's child rows into a
 * fresh CMenuUI and hands them back on close or destruction; a window deletes itself with its HWND
 * once no message handler is running.
 */
#include "menu.h"

#include <algorithm>

#include "attributeparsers.h"
#include "controlfactory.h"
#include "listheader.h"
#include "renderkit.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// Cast through the "MenuElement" interface, tolerating null; a control that does not answer it,
// such as a label inside a row, yields null, which is how this code tells nested sub-menu rows
// from a row's other children.
CMenuElementUI* AsMenuElement(CControlUI* control) {
  return control != nullptr ? static_cast<CMenuElementUI*>(control->GetInterface(L"MenuElement"))
                            : nullptr;
}

// Cast through the "Menu" interface, tolerating null; used to tell whether a manager's root
// control is a menu.
CMenuUI* AsMenu(CControlUI* control) {
  return control != nullptr ? static_cast<CMenuUI*>(control->GetInterface(L"Menu")) : nullptr;
}

// DPI scale in percent, or 100 for a control not yet attached to a manager. Callers divide sizes
// back with MulDiv(n, 100, scale) to store them unscaled: 180 px at scale 150 stores 120.
int ScaleOf(const CControlUI* control) {
  CPaintManagerUI* manager = control->GetManager();
  return manager != nullptr ? manager->GetDpiScaler()->GetScale() : 100;
}

// Undoes temporary clipping on every path out of a painting step.
class ClipToRect {
 public:
  // SaveDC comes first, so RestoreDC in the destructor brings back the exact earlier clip region,
  // whichever return a painting step takes.
  ClipToRect(HDC dc, const RECT& rc) : dc_(dc), saved_(::SaveDC(dc)) {
    ::IntersectClipRect(dc, rc.left, rc.top, rc.right, rc.bottom);
  }
  ~ClipToRect() { ::RestoreDC(dc_, saved_); }
  ClipToRect(const ClipToRect&) = delete;
  ClipToRect& operator=(const ClipToRect&) = delete;

 private:
  HDC dc_;
  int saved_;
};

// The whole monitor, task bar included: a menu is a topmost popup and may cover the task bar,
// as the system's own menus do.
RECT MonitorAt(POINT pt) {
  // cbSize must be set before GetMonitorInfoW accepts the structure; MONITOR_DEFAULTTOPRIMARY
  // supplies the primary monitor when the point lies on none, so placement always has a screen to
  // clamp to.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  ::GetMonitorInfoW(::MonitorFromPoint(pt, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcMonitor;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout source

MenuLayoutSource::MenuLayoutSource(UINT resourceId, std::wstring_view resourceType)
    : text_(FormatWideString(L"%u", resourceId)), resourceType_(resourceType) {}

// ---------------------------------------------------------------------------------------------
// Receiver and observer

MenuReceiverImpl::~MenuReceiverImpl() { RemoveFromObservers(); }

// MenuObserverImpl::AddReceiver calls this after adding the receiver to its own list, so each side
// holds the other and RemoveFromObservers can undo the link.
void MenuReceiverImpl::AddObserver(MenuObserverImpl* observer) { observers_.Add(observer); }

// Takes this receiver out of every observer it joined, then forgets them. The destructor calls it,
// and CMenuWnd calls it when creation fails or its window is destroyed, so later broadcasts skip
// this object.
void MenuReceiverImpl::RemoveFromObservers() {
  for (int i = 0; i < observers_.GetSize(); ++i) {
    static_cast<MenuObserverImpl*>(observers_[i])->RemoveReceiver(this);
  }
  observers_.Empty();
}

// The base receiver takes no action on any code; CMenuWnd overrides it. Broadcast ignores the
// return value.
bool MenuReceiverImpl::Receive(int, CMenuWnd*) { return false; }

// Null is ignored. The receiver is told of this observer so it can remove itself later.
void MenuObserverImpl::AddReceiver(MenuReceiverImpl* receiver) {
  if (receiver == nullptr) return;
  receivers_.Add(receiver);
  receiver->AddObserver(this);
}

// Removes the first matching entry; an unknown receiver changes nothing.
void MenuObserverImpl::RemoveReceiver(MenuReceiverImpl* receiver) {
  const int index = receivers_.Find(receiver);
  if (index >= 0) receivers_.RemoveAt(index);
}

// Always returns 0. The walk runs from the last receiver to the first, so windows that joined
// later, such as sub-menus opened after their parents, get the code first.
int MenuObserverImpl::Broadcast(int code, CMenuWnd* window) {
  // A receiver may leave while we walk: walk a copy and skip those already gone.
  const CStdPtrArray snapshot(receivers_);
  // A Receive can end in RemoveFromObservers and so shrink receivers_; the snapshot keeps the
  // loop's indices valid, and the Find test below skips receivers that an earlier one's reaction
  // already removed.
  for (int i = snapshot.GetSize() - 1; i >= 0; --i) {
    auto* receiver = static_cast<MenuReceiverImpl*>(snapshot[i]);
    if (receivers_.Find(receiver) >= 0) receiver->Receive(code, window);
  }
  return 0;
}

// A null manager leaves the current host in place, so nothing here clears it.
void MenuObserverImpl::SetHostManager(CPaintManagerUI* manager) {
  if (manager != nullptr) hostManager_ = manager;
}

// A function-local static: one observer for every menu window and row in the process, made on
// first use.
MenuObserverImpl& GetSharedMenuObserver() {
  static MenuObserverImpl observer;
  return observer;
}

// ---------------------------------------------------------------------------------------------
// CMenuUI

CMenuUI::CMenuUI() {
  // Menus show no column header, so the list's header is hidden from the start.
  if (GetHeader() != nullptr) GetHeader()->SetVisible(false);
}

CMenuUI::~CMenuUI() = default;

CControlUI* CMenuUI::FactoryCreate() { return new CMenuUI(); }

std::wstring_view CMenuUI::GetClass() const { return L"MenuUI"; }

// "Menu" answers this object; any other name falls through, so a menu also answers the list and
// owner interfaces.
void* CMenuUI::GetInterface(std::wstring_view name) {
  if (name == L"Menu") return this;
  return CListUI::GetInterface(name);
}

// Sums the heights of the visible rows with the child vertical padding between rows but not before
// the first, and keeps the widest width. Rows 30, 6 and 30 high with padding 2 give 30+2+6+2+30 =
// 70.
SIZE CMenuUI::EstimateSize(SIZE available) {
  int width = 0;
  int height = 0;
  int rows = 0;
  for (int i = 0; i < GetChildCount(); ++i) {
    CControlUI* row = GetChildAt(i);
    if (row == nullptr || !row->IsVisible()) continue;
    const SIZE size = row->EstimateSize(available);
    if (rows > 0) height += GetChildVPadding();
    height += size.cy;
    width = std::max(width, static_cast<int>(size.cx));
    ++rows;
  }
  // Every row takes the widest row's width, stored unscaled.
  const int scale = ScaleOf(this);
  for (int i = 0; i < GetChildCount(); ++i) {
    CControlUI* row = GetChildAt(i);
    if (row != nullptr && row->IsVisible()) row->SetFixedWidth(::MulDiv(width, 100, scale));
  }
  return SIZE{width, height};
}

// Only menu rows are looked up, moved or removed; any other control gets -1 or false without
// reaching the list.
int CMenuUI::GetChildIndex(CControlUI* control) const {
  if (AsMenuElement(control) == nullptr) return -1;
  return CListUI::GetChildIndex(control);
}

bool CMenuUI::SetChildIndex(CControlUI* control, int index) {
  if (AsMenuElement(control) == nullptr) return false;
  return CListUI::SetChildIndex(control, index);
}

bool CMenuUI::RemoveChild(CControlUI* control) {
  if (AsMenuElement(control) == nullptr) return false;
  return CListUI::RemoveChild(control);
}

// Appends through AddChildAt so the same filtering and hiding apply.
bool CMenuUI::AddChild(CControlUI* control) { return AddChildAt(control, GetChildCount()); }

// Refuses anything that is not a menu row.
bool CMenuUI::AddChildAt(CControlUI* control, int index) {
  CMenuElementUI* row = AsMenuElement(control);
  if (row == nullptr) return false;
  // The rows of a sub-menu sit inside their entry but show only in the sub-menu's window.
  for (int i = 0; i < row->CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = row->CContainerUI::GetChildAt(i);
    if (AsMenuElement(child) != nullptr) child->SetParentVisible(false);
  }
  return CListUI::AddChildAt(control, index);
}

// ---------------------------------------------------------------------------------------------
// CMenuElementUI

CMenuElementUI::CMenuElementUI() {
  // Default row of 30 by 150 in unscaled units; the "linetype" attribute treats a height of 30 or
  // 0 as this default and shrinks it to 6.
  fixedHeight_ = 30;
  fixedWidth_ = 150;
}

// Clearing the shared flag lets a ButtonUp handler further up the stack, which holds its own copy
// of the shared_ptr, learn that the row is gone. A sub-menu window that still exists is destroyed
// with the row.
CMenuElementUI::~CMenuElementUI() {
  *alive_ = false;
  if (subMenuWindow_ != nullptr && ::IsWindow(subMenuWindow_->GetHWND())) {
    ::DestroyWindow(subMenuWindow_->GetHWND());
  }
}

CControlUI* CMenuElementUI::FactoryCreate() { return new CMenuElementUI(); }

std::wstring_view CMenuElementUI::GetClass() const { return L"MenuElementUI"; }

// "MenuElement" answers this row; other names, "ListItem" among them, go to the list container
// element.
void* CMenuElementUI::GetInterface(std::wstring_view name) {
  if (name == L"MenuElement") return this;
  return CListContainerElementUI::GetInterface(name);
}

// True when at least one direct child is a menu row, meaning the row opens a sub-menu; deeper
// levels are not searched.
bool CMenuElementUI::HasSubMenuItems() const {
  for (int i = 0; i < CContainerUI::GetChildCount(); ++i) {
    if (AsMenuElement(CContainerUI::GetChildAt(i)) != nullptr) return true;
  }
  return false;
}

// The window this row shows in, found through its manager's root menu; null when the row is
// detached or that root is no menu.
CMenuWnd* CMenuElementUI::GetMenuWindow() const {
  if (manager_ == nullptr) return nullptr;
  CMenuUI* root = AsMenu(manager_->GetRootControl());
  return root != nullptr ? root->GetWindow() : nullptr;
}

// One sub-menu per row. The pointer is set before anything that can send messages, so a re-entrant
// call finds it set and returns.
void CMenuElementUI::OpenSubMenu() {
  if (subMenuWindow_ != nullptr || manager_ == nullptr) return;
  subMenuWindow_ = new CMenuWnd();
  // Closes every menu window below this row's window, which takes down a sibling row's open
  // sub-menu; the new window has not joined the observer yet, so it is not hit.
  GetSharedMenuObserver().Broadcast(kMenuCloseSubMenus, GetMenuWindow());
  CMenuWnd* window = subMenuWindow_;
  // A non-null owner row makes Open build a sub-menu: there is no layout text, the anchor point is
  // not read by PlaceSubMenu, and with null host and table the observer keeps the top menu's.
  window->Open(manager_->GetHwnd(), this, L"", POINT{0, 0}, nullptr, nullptr, 6);
  if (window->GetHWND() == nullptr) {
    // No window could be made, or the host ended it while it opened: nothing is open.
    if (subMenuWindow_ == window) subMenuWindow_ = nullptr;
    delete window;
  }
}

// Shows the nested rows so a sub-menu window can lay them out, then selects this row. A row with a
// sub-menu selects and then opens it; a leaf row first closes the sub-menus below its window, then
// selects. Runs on mouse entry and on the right arrow key.
void CMenuElementUI::EnterRow() {
  for (int i = 0; i < CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = CContainerUI::GetChildAt(i);
    if (AsMenuElement(child) == nullptr) continue;
    child->SetVisible(true);
    child->SetParentVisible(true);
  }
  if (HasSubMenuItems()) {
    if (owner_ != nullptr) owner_->SelectItem(GetIndex(), true);
    OpenSubMenu();
  } else {
    GetSharedMenuObserver().Broadcast(kMenuCloseSubMenus, GetMenuWindow());
    if (owner_ != nullptr) owner_->SelectItem(GetIndex(), true);
  }
}

// Reads the host's table by row name; an unnamed row, a missing table or an unknown name reads as
// unchecked.
bool CMenuElementUI::GetCheckState() const {
  CStdStringPtrMap* states = GetSharedMenuObserver().GetCheckStates();
  if (name_.IsEmpty() || states == nullptr) return false;
  const auto* entry = static_cast<MenuCheckEntry*>(states->Find(name_.View()));
  return entry != nullptr && entry->checked;
}

// Acts like radio buttons inside a group: with A checked in group "g", setting known entry B to
// true leaves B alone checked, and setting B to false also clears A. An unnamed row or a missing
// table changes nothing; a failed insert frees the new entry and stops.
void CMenuElementUI::SetCheckState(std::wstring_view name, bool checked) {
  CStdStringPtrMap* states = GetSharedMenuObserver().GetCheckStates();
  if (name.empty() || states == nullptr) return;
  auto* entry = static_cast<MenuCheckEntry*>(states->Find(name));
  if (entry == nullptr) {
    // The host owns the table and every entry in it.
    entry = new MenuCheckEntry{CUIString(name), group_, checked};
    if (!states->Insert(name, entry)) {
      delete entry;
      return;
    }
    // A new entry leaves its group alone unless it comes checked: a click on a group member
    // the table does not know yet must still leave that member the group's only checked one.
    if (!checked) return;
  }
  entry->checked = checked;
  // Setting a known grouped entry, checked or not, leaves every other member unchecked.
  if (entry->group.IsEmpty()) return;
  states->ForEach([&](CStdStringPtrMap::Item& item) {
    auto* other = static_cast<MenuCheckEntry*>(item.data);
    if (other != nullptr && other != entry && other->group == entry->group) other->checked = false;
  });
}

// After the base applies its own switched resources, entry `index` of each list is used; an index
// past a list leaves that property, and an icon that resolves to an empty image keeps the current
// one. A negative index applies only the base's.
void CMenuElementUI::ApplySwitchRes(int index) {
  CListContainerElementUI::ApplySwitchRes(index);
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  if (static_cast<size_t>(index) < iconSwitchRes_.size()) {
    const CUIString icon = resources.GetImageResource(iconSwitchRes_[index].View());
    if (!icon.IsEmpty()) icon_ = icon;
  }
  if (static_cast<size_t>(index) < lineColorSwitchRes_.size()) {
    lineColor_ = resources.GetColorResource(lineColorSwitchRes_[index].View());
  }
}

// "groupitem" and "ischeck" key the table by name_, so "name" must come earlier in the attribute
// list; "ischeck" also uses group_ when it creates an entry, so "groupitem" should precede it.
void CMenuElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"icon") {
    if (!value.empty()) icon_ = value;
  } else if (name == L"iconsize") {
    iconSize_ = ParseSizeValue(value);
  } else if (name == L"checkitem") {
    checkItem_ = ParseBoolWord(value);
  } else if (name == L"groupitem") {
    group_ = value;
    if (CStdStringPtrMap* states = GetSharedMenuObserver().GetCheckStates()) {
      // An entry made before this attribute takes on the new group too.
      if (auto* entry = static_cast<MenuCheckEntry*>(states->Find(name_.View()))) entry->group = value;
    }
  } else if (name == L"ischeck") {
    CStdStringPtrMap* states = GetSharedMenuObserver().GetCheckStates();
    // Seeds the table only when the name has no entry yet, so a state set by the host or by a
    // click is kept when the layout is built again.
    if (states != nullptr && states->Find(name_.View()) == nullptr) {
      SetCheckState(name_.View(), ParseBoolWord(value));
    }
  } else if (name == L"linetype") {
    drawLine_ = ParseBoolWord(value);
    // A separator row: a default or zero height becomes 6, and the row is disabled and taken out
    // of mouse handling for itself and its children, so it cannot be hovered, selected or clicked.
    if (drawLine_) {
      if (fixedHeight_ == 0 || fixedHeight_ == 30) fixedHeight_ = 6;
      SetMouseChildEnabled(false);
      SetMouseEnabled(false);
      SetEnabled(false);
    }
  } else if (name == L"expland") {
    showExpandArrow_ = ParseBoolWord(value);
  } else if (name == L"linecolor") {
    lineColor_ = ParseHexColor(value);
  } else if (name == L"textpadding") {
    const RECT padding = ParseRectValue(value);
    // Repaints only when the padding actually changes.
    if (!::EqualRect(&padding, &textPadding_)) {
      textPadding_ = padding;
      Invalidate();
    }
  } else if (name == L"linepadding") {
    linePadding_ = ParseRectValue(value);
  } else if (name == L"height") {
    SetFixedHeight(ParseSignedDecimal(value));
  } else if (name == L"IconImageSwitchRes") {
    ParseSwitchResList(value, iconSwitchRes_);
  } else if (name == L"LineColorSwitchRes") {
    ParseSwitchResList(value, lineColorSwitchRes_);
  } else if (name == L"font") {
    font_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"ClickClose") {
    clickClose_ = ParseBoolWord(value);
  } else {
    CListContainerElementUI::SetAttribute(name, value);
  }
}

// Rows with visible children take their stacked height and widest width. A row with none measures
// its text with DT_CALCRECT in a box as wide as the larger of its fixed width and the available
// width, less style padding, and 9999 high; width then adds both paddings, height only the style
// padding.
SIZE CMenuElementUI::EstimateSize(SIZE available) {
  SIZE size{0, 0};
  bool anyVisible = false;
  for (int i = 0; i < CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = CContainerUI::GetChildAt(i);
    if (!child->IsVisible()) continue;
    anyVisible = true;
    const SIZE childSize = child->EstimateSize(available);
    size.cy += childSize.cy;
    size.cx = std::max(size.cx, childSize.cx);
  }
  if (!anyVisible && owner_ != nullptr && manager_ != nullptr) {
    const ListItemStyle& style = *owner_->GetItemStyle();
    RECT stylePadding = style.textPadding;
    RECT rowPadding = textPadding_;
    manager_->GetDpiScaler()->ScaleRectInPlace(stylePadding);
    manager_->GetDpiScaler()->ScaleRectInPlace(rowPadding);
    const int font = font_ != -1 ? font_ : style.font;
    const CUIString text = GetText();
    RECT rc{0, 0, std::max(static_cast<int>(GetFixedWidth()), static_cast<int>(available.cx)), 9999};
    rc.left += stylePadding.left;
    rc.right -= stylePadding.right;
    HDC dc = manager_->GetHdc();
    const UINT flags = style.textStyle | DT_CALCRECT;
    if (style.showHtml) {
      int links = 0;
      CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), style.textColor, nullptr, nullptr,
                               &links, font, flags);
    } else {
      CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), style.textColor, font, flags);
    }
    size.cx = (rc.right - rc.left) + stylePadding.left + stylePadding.right + rowPadding.left +
              rowPadding.right;
    size.cy = (rc.bottom - rc.top) + stylePadding.top + stylePadding.bottom;
  }
  // A non-zero fixed height overrides the measured height, and the fixed width is a minimum. Both
  // results are stored back unscaled, so the next call's minimum is this call's width; 240 px at
  // scale 120 stores 200.
  if (fixedHeight_ != 0) size.cy = GetFixedHeight();
  if (size.cx < GetFixedWidth()) size.cx = GetFixedWidth();
  const int scale = ScaleOf(this);
  fixedWidth_ = ::MulDiv(size.cx, 100, scale);
  fixedHeight_ = ::MulDiv(size.cy, 100, scale);
  return size;
}

// Nothing is drawn outside the paint rectangle. A separator draws only a 1 px line across the
// row's vertical middle, inset by its scaled line padding. Other rows paint background, text, icon
// and arrow, then each visible non-row child clipped to its overlap; nested rows paint in their
// sub-menu's window instead. Reaching stopControl returns false to end the paint walk.
bool CMenuElementUI::PaintContent(HDC dc, const RECT& paint, CControlUI* stopControl) {
  RECT overlap;
  if (!::IntersectRect(&overlap, &paint, &pos_)) return true;
  if (drawLine_) {
    RECT padding = linePadding_;
    if (manager_ != nullptr) manager_->GetDpiScaler()->ScaleRectInPlace(padding);
    const int y = pos_.top + GetFixedHeight() / 2;
    const RECT line{pos_.left + padding.left, y, pos_.right - padding.right, y};
    CRenderKit::DrawLine(dc, line, 1, lineColor_);
    return true;
  }
  // The clip lives until this function returns, so every return below restores the DC.
  ClipToRect clip(dc, overlap);
  PaintItemPart(dc);
  PaintItemText(dc, pos_);
  PaintIcon(dc);
  PaintExpandArrow(dc);
  for (int i = 0; i < CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = CContainerUI::GetChildAt(i);
    if (child == stopControl) return false;
    if (AsMenuElement(child) != nullptr || !child->IsVisible()) continue;
    RECT childRect;
    if (!::IntersectRect(&childRect, &overlap, &child->GetPos())) continue;
    ClipToRect childClip(dc, childRect);
    if (!child->Paint(dc, paint, stopControl)) return false;
  }
  return PaintScrollBars(dc, paint, stopControl);
}

// Later tests override earlier ones, so disabled wins over selected, selected over hot, hot over
// normal. The owner style's padding and the row's own are summed, then scaled together; text is
// always single-line.
void CMenuElementUI::PaintItemText(HDC dc, const RECT& item) {
  const CUIString text = GetText();
  if (text.IsEmpty() || owner_ == nullptr) return;
  const ListItemStyle& style = *owner_->GetItemStyle();
  DWORD colour = style.textColor;
  if (IsHot()) colour = style.hotTextColor;
  if (IsSelected()) colour = style.selectedTextColor;
  if (!IsEnabled()) colour = style.disabledTextColor;
  RECT padding{style.textPadding.left + textPadding_.left, style.textPadding.top + textPadding_.top,
               style.textPadding.right + textPadding_.right,
               style.textPadding.bottom + textPadding_.bottom};
  if (manager_ != nullptr) manager_->GetDpiScaler()->ScaleRectInPlace(padding);
  RECT rc{item.left + padding.left, item.top + padding.top, item.right - padding.right,
          item.bottom - padding.bottom};
  const int font = font_ != -1 ? font_ : style.font;
  const UINT flags = style.textStyle | DT_SINGLELINE;
  if (style.showHtml) {
    int links = 0;
    CRenderKit::DrawHtmlText(dc, manager_, rc, text.View(), colour, nullptr, nullptr, &links, font,
                             flags);
  } else {
    CRenderKit::DrawPlainText(dc, manager_, rc, text.View(), colour, font, flags);
  }
}

// A check item shows its icon only while checked, so the icon serves as its check mark. The icon
// is centred in the left padding strip and in the row's height: a 30 px strip and a 16 px icon
// give left 7. The destination is relative to the row and converted back to unscaled values before
// formatting.
void CMenuElementUI::PaintIcon(HDC dc) {
  if (icon_.IsEmpty() || manager_ == nullptr || owner_ == nullptr) return;
  if (checkItem_ && !GetCheckState()) return;
  const CDpiScaler* scaler = manager_->GetDpiScaler();
  const SIZE icon = scaler->ScaleSize(iconSize_.cx, iconSize_.cy);
  const int height = GetFixedHeight();
  const int strip = scaler->Scale(owner_->GetItemStyle()->textPadding.left + textPadding_.left);
  const int left = (strip - icon.cx) / 2;
  const int top = (height - icon.cy) / 2;
  const int scale = scaler->GetScale();
  auto unscale = [scale](int n) { return ::MulDiv(n, 100, scale); };
  const CUIString dest = FormatWideString(L"dest='%d,%d,%d,%d'", unscale(left), unscale(top),
                                          unscale(left + icon.cx), unscale(top + icon.cy));
  DrawImage(dc, icon_.View(), dest.View());
}

// The image comes from the manager's "ExpandIcon" default, replaced by the current entry of
// "ExpandIconSwitch" when the switch index is in range. Loading it gives its pixel size; it sits
// at the right edge less the "ExpandIconPadding" right value and a margin of Scale(20) / 3 (6 at
// scale 100, 10 at 150), centred vertically. Any missing piece draws no arrow.
void CMenuElementUI::PaintExpandArrow(HDC dc) {
  if (!showExpandArrow_ || manager_ == nullptr) return;
  CUIString image(manager_->GetDefaultAttributeList(L"ExpandIcon"));
  const std::wstring_view switchList = manager_->GetDefaultAttributeList(L"ExpandIconSwitch");
  if (!switchList.empty()) {
    std::vector<CUIString> alternatives;
    ParseSwitchResList(switchList, alternatives);
    const int index = CResourceManager::GetInstance().GetCurrentSwitchIndex();
    if (index >= 0 && static_cast<size_t>(index) < alternatives.size()) {
      image = CResourceManager::GetInstance().GetImageResource(alternatives[index].View());
    }
  }
  if (image.IsEmpty()) return;
  const DrawInfo* info = manager_->GetDrawInfo(image.View(), {});
  if (info == nullptr) return;
  const ImageInfo* loaded = manager_->GetImageEx(info->name.View(), info->resType.View(), info->mask);
  if (loaded == nullptr) return;
  int paddingRight = 0;
  const std::wstring_view paddingText = manager_->GetDefaultAttributeList(L"ExpandIconPadding");
  if (!paddingText.empty()) paddingRight = ParseRectValue(paddingText).right;
  const int width = GetFixedWidth();
  const int height = GetFixedHeight();
  const int margin = manager_->GetDpiScaler()->Scale(20) / 3;
  const int left = width - loaded->width - paddingRight - margin;
  const int top = (height - loaded->height) / 2;
  const CUIString dest = FormatWideString(L"dest='%d,%d,%d,%d'", left, top, left + loaded->width,
                                          top + loaded->height);
  DrawImage(dc, image.View(), dest.View());
}

void CMenuElementUI::HandleEvent(UiEvent& event) {
  MenuObserverImpl& observer = GetSharedMenuObserver();
  switch (event.type) {
    // The base runs first for the hot state; the row is entered only when its sub-menu is not
    // already open.
    case UiEventType::MouseEnter:
      CListContainerElementUI::HandleEvent(event);
      if (subMenuWindow_ == nullptr) EnterRow();
      return;
    // A row with a sub-menu keeps its selection while the pointer moves into its sub-menu; a leaf
    // row clears the menu's selection.
    case UiEventType::MouseLeave:
      if (!HasSubMenuItems() && owner_ != nullptr) owner_->SelectItem(-1, true);
      CListContainerElementUI::HandleEvent(event);
      return;
    case UiEventType::ButtonUp: {
      // "itemclick" and 1027 reach the host synchronously, and the host may close the menus
      // there (a message box pumps the menu's WM_CLOSE; a sub-menu row dies with the top menu).
      // After each, nothing of this row is touched unless it still exists.
      const std::shared_ptr<bool> alive = alive_;
      CListContainerElementUI::HandleEvent(event);
      // Stops if the row died during base handling, is disabled, or already has its sub-menu open.
      if (!*alive || !IsEnabled() || subMenuWindow_ != nullptr) return;
      if (HasSubMenuItems()) {
        OpenSubMenu();
        return;
      }
      // A grouped row is always set checked, which clears the rest of its group; an ungrouped row
      // toggles. An unnamed row changes nothing here.
      SetCheckState(name_.View(), !group_.IsEmpty() ? true : !GetCheckState());
      // Copied to a local because the row may not exist after the send below.
      const bool closeAll = clickClose_;
      CMenuWnd* window = GetMenuWindow();
      CPaintManagerUI* host = observer.GetHostManager();
      // Only a live menu window that is not already closing reports the click to the host.
      if (window != nullptr && !window->IsClosing() && window->GetHWND() != nullptr && host != nullptr) {
        // The info lives on this stack; the host gets its address in wParam and this row in
        // lParam, valid only during the synchronous send.
        MenuClickInfo info{name_, userData_, GetText(), GetCheckState()};
        ::SendMessageW(host->GetHwnd(), kMenuClickMessage, reinterpret_cast<WPARAM>(&info),
                       reinterpret_cast<LPARAM>(this));
        if (!*alive) {
          // Gone with its window: the click still closes whatever menus are left.
          if (closeAll) observer.Broadcast(kMenuCloseAll, nullptr);
          return;
        }
        // Read again, since the host may have changed the menu windows during the send.
        window = GetMenuWindow();
      }
      // ClickClose closes every menu; otherwise the menu stays open and its window repaints to
      // show the new check state.
      if (closeAll) {
        observer.Broadcast(kMenuCloseAll, window);
      } else if (owner_ != nullptr && manager_ != nullptr) {
        manager_->InvalidateAll();
      }
      return;
    }
    case UiEventType::KeyDown:
      // The right arrow opens a sub-menu just as mouse entry does; other keys go to the base.
      if (event.key == VK_RIGHT) {
        EnterRow();
        return;
      }
      break;
    default:
      break;
  }
  CListContainerElementUI::HandleEvent(event);
}

// ---------------------------------------------------------------------------------------------
// CMenuWnd

CMenuWnd::CMenuWnd() = default;
CMenuWnd::~CMenuWnd() = default;

std::wstring_view CMenuWnd::GetWindowClass() const { return L"DuiMenuWnd"; }

// The root control as a menu, or null when it is none.
CMenuUI* CMenuWnd::GetMenuRoot() const { return AsMenu(manager_.GetRootControl()); }

// A top menu (null owner row) installs the host manager and, when given, the check table on the
// shared observer; a sub-menu inherits both. Returns the top-level window's answer to
// kMenuOpenedMessage, or 0 when the window was never made or was lost in a send.
LRESULT CMenuWnd::Open(HWND parent, CMenuElementUI* ownerElement,
                       const MenuLayoutSource& layoutSource, POINT anchor,
                       CPaintManagerUI* hostManager, CStdStringPtrMap* checkStates,
                       UINT alignment) {
  anchorPoint_ = anchor;
  ownerElement_ = ownerElement;
  layoutSource_ = layoutSource;
  alignment_ = alignment;
  MenuObserverImpl& observer = GetSharedMenuObserver();
  if (ownerElement_ == nullptr) {
    observer.SetHostManager(hostManager);
    if (checkStates != nullptr) observer.SetCheckStates(checkStates);
  }
  observer.AddReceiver(this);
  // The host may end the new window in any of the sends below: the hold leaves this object to
  // the caller, who finds GetHWND() null and deletes it, as when no window came to be.
  const OpenerHold hold(*this);
  // WM_CREATE runs during this call, so the layout is built and placed before Create returns.
  Create(parent, L"DuiMenuWnd", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  if (hwnd_ == nullptr) {
    RemoveFromObservers();
    return 0;
  }
  ::SendMessageW(parent, kMenuCreatedMessage, reinterpret_cast<WPARAM>(ownerElement_),
                 reinterpret_cast<LPARAM>(this));
  // Each send or show can run host code that destroys the window, so hwnd_ is checked again after
  // each.
  if (hwnd_ == nullptr) return 0;
  ::ShowWindow(hwnd_, SW_SHOW);
  if (hwnd_ == nullptr) return 0;
  // Climbs to the topmost parent and sends it WM_NCACTIVATE TRUE so its frame keeps drawing as
  // active while the popup shows.
  HWND top = hwnd_;
  for (HWND up = ::GetParent(top); up != nullptr; up = ::GetParent(top)) top = up;
  ::SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
  if (hwnd_ == nullptr) return 0;
  return ::SendMessageW(top, kMenuOpenedMessage, reinterpret_cast<WPARAM>(ownerElement_),
                        reinterpret_cast<LPARAM>(this));
}

// Tells the host, passing the root menu, then posts WM_CLOSE with the code in wParam; closing_
// makes later calls return at once.
void CMenuWnd::Close(UINT code) {
  // Once: a window already closing has told the host and has its WM_CLOSE on the way.
  if (closing_ || hwnd_ == nullptr || !::IsWindow(hwnd_)) return;
  if (CPaintManagerUI* host = GetSharedMenuObserver().GetHostManager()) {
    ::SendMessageW(host->GetHwnd(), kMenuClosingMessage, reinterpret_cast<WPARAM>(GetMenuRoot()), 0);
  }
  PostMessage(WM_CLOSE, code);
  closing_ = true;
}

// Walks the parent chain upward from this window's parent, so the window itself never matches. A
// sub-menu's parent is its owner row's window, which makes this a test of lying below the
// candidate in the menu tree.
bool CMenuWnd::IsAncestorWindow(HWND candidate) const {
  if (candidate == nullptr || hwnd_ == nullptr) return false;
  for (HWND up = ::GetParent(hwnd_); up != nullptr; up = ::GetParent(up)) {
    if (up == candidate) return true;
  }
  return false;
}

// With a top menu T, sub-menu S1 and S1's sub-menu S2, CloseSubMenus for T closes S1 and S2 but
// not T; CloseAll closes every window.
bool CMenuWnd::Receive(int code, CMenuWnd* window) {
  if (code == kMenuCloseAll) {
    Close();
  } else if (code == kMenuCloseSubMenus && window != nullptr && IsAncestorWindow(window->GetHWND())) {
    Close();
  }
  return true;
}

// Forwards only these five notification types to the host manager, keeping the original sender;
// every other type is dropped, and nothing is forwarded without a host.
void CMenuWnd::Notify(NotifyMsg& msg) {
  CPaintManagerUI* host = GetSharedMenuObserver().GetHostManager();
  if (host == nullptr) return;
  const std::wstring_view type = msg.type.View();
  if (type == L"itemclick" || type == L"valuechanged" || type == L"mouseenter" ||
      type == L"mouseleave" || type == L"selectchanged") {
    host->SendNotification(msg.sender, type, msg.wParam, msg.lParam, false);
  }
}

// Lets a layout use the "Menu" and "MenuElement" tags; any other name gives null.
CControlUI* CMenuWnd::CreateCustomControl(std::wstring_view className) {
  if (className == L"Menu") return new CMenuUI();
  if (className == L"MenuElement") return new CMenuElementUI();
  return nullptr;
}

// Copies shadow, layering, text rendering and round corners from the owner's manager, so a
// sub-menu matches its parent's look.
void CMenuWnd::CopyOwnerLook(CPaintManagerUI& from) {
  CShadowUI* shadow = manager_.GetShadow();
  from.GetShadow()->CopyShadow(shadow);
  manager_.SetLayered(from.IsLayered());
  manager_.SetUseGdiplusText(from.IsUseGdiplusText());
  manager_.SetTextRenderingHint(from.GetTextRenderingHint());
  const SIZE corner = from.GetRoundCorner();
  manager_.SetRoundCorner(corner.cx, corner.cy);
}

// The manager is bound to the window and given the host's DPI before the layout is built. A layout
// that fails to build leaves the window empty and unplaced.
void CMenuWnd::BuildTopMenu() {
  manager_.Init(hwnd_);
  if (CPaintManagerUI* host = GetSharedMenuObserver().GetHostManager()) {
    manager_.SetDpi(host->GetDpiScaler()->GetDpi());
  }
  CDialogBuilder builder;
  CControlUI* root =
      builder.BuildLayout(layoutSource_.Text(), layoutSource_.ResourceType(), this, &manager_);
  if (root == nullptr) return;
  // The shadow stays off while the root attaches, then takes the layout's setting.
  CShadowUI* shadow = manager_.GetShadow();
  const bool showShadow = shadow->IsShowShadow();
  shadow->ShowShadow(false);
  manager_.AttachRootControl(root);
  shadow->ShowShadow(showShadow);
  manager_.AddNotifier(this);
  // Lets rows find this window through GetMenuWindow.
  if (CMenuUI* menu = AsMenu(root)) menu->SetWindow(this);
  shadow->Create(&manager_);
  // Applies the current skin switch index so switched images and colours match the rest of the
  // program.
  manager_.SwitchResources(CResourceManager::GetInstance().GetCurrentSwitchIndex());
  PlaceTopMenu();
}

// Does nothing when the owner row is not inside a menu. The caption is removed and the clip styles
// added; SWP_FRAMECHANGED makes the new style take effect.
void CMenuWnd::BuildSubMenu() {
  CPaintManagerUI* ownerManager = ownerElement_->GetManager();
  if (ownerManager == nullptr || AsMenu(ownerManager->GetRootControl()) == nullptr) return;
  LONG style = ::GetWindowLongW(hwnd_, GWL_STYLE);
  style &= ~WS_CAPTION;
  style |= WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  ::SetWindowLongW(hwnd_, GWL_STYLE, style);
  ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  manager_.Init(hwnd_);
  manager_.SetDpi(ownerManager->GetDpiScaler()->GetDpi());

  // The new list takes the owner manager's default "Menu" attributes.
  subMenuList_ = new CMenuUI();
  const std::wstring_view defaults = ownerManager->GetDefaultAttributeList(L"Menu");
  if (!defaults.empty()) subMenuList_->ApplyAttributeList(defaults);
  // The rows are the owner entry's children: borrowed, never deleted here.
  subMenuList_->GetListBody()->SetAutoDestroy(false);
  for (int i = 0; i < ownerElement_->CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = ownerElement_->CContainerUI::GetChildAt(i);
    if (CMenuElementUI* row = AsMenuElement(child)) {
      // Re-owning the borrowed rows makes their selection calls go to the sub-menu list.
      row->SetOwner(subMenuList_);
      subMenuList_->AddChild(row);
    }
  }
  CopyOwnerLook(*ownerManager);
  CShadowUI* shadow = manager_.GetShadow();
  const bool showShadow = shadow->IsShowShadow();
  shadow->ShowShadow(false);
  manager_.AttachRootControl(subMenuList_);
  shadow->ShowShadow(showShadow);
  manager_.AddNotifier(this);
  subMenuList_->SetWindow(this);
  shadow->Create(&manager_);
  manager_.SwitchResources(CResourceManager::GetInstance().GetCurrentSwitchIndex());
  PlaceSubMenu();
}

// The size is the root's estimate plus its container inset, and what the manager reports back
// after SetInitSize is what gets used. The alignment flags place the menu left of or above the
// anchor.
void CMenuWnd::PlaceTopMenu() {
  CControlUI* root = manager_.GetRootControl();
  if (root == nullptr) return;
  const RECT screen = MonitorAt(anchorPoint_);
  SIZE size = root->EstimateSize(SIZE{screen.right - screen.left, screen.bottom - screen.top});
  if (auto* container = static_cast<CContainerUI*>(root->GetInterface(L"Container"))) {
    const RECT inset = container->GetInset();
    size.cx += inset.left + inset.right;
    size.cy += inset.top + inset.bottom;
  }
  manager_.SetInitSize(size.cx, size.cy);
  size = manager_.GetInitSize();
  RECT rc{anchorPoint_.x, anchorPoint_.y, anchorPoint_.x + size.cx, anchorPoint_.y + size.cy};
  if (alignment_ & kMenuAlignRight) {
    rc.left = anchorPoint_.x - size.cx;
    rc.right = anchorPoint_.x;
  }
  if (alignment_ & kMenuAlignBottom) {
    rc.top = anchorPoint_.y - size.cy;
    rc.bottom = anchorPoint_.y;
  }
  // Clamping shifts right and bottom first, then left and top, so a menu larger than the monitor
  // ends at its top-left. A 200 px menu at x 1800 on a monitor ending at 1920 moves by -80 to
  // 1720..1920.
  if (rc.right > screen.right) ::OffsetRect(&rc, screen.right - rc.right, 0);
  if (rc.bottom > screen.bottom) ::OffsetRect(&rc, 0, screen.bottom - rc.bottom);
  if (rc.left < screen.left) ::OffsetRect(&rc, screen.left - rc.left, 0);
  if (rc.top < screen.top) ::OffsetRect(&rc, 0, screen.top - rc.top);
  ::SetForegroundWindow(hwnd_);
  ::MoveWindow(hwnd_, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
  ::SetWindowPos(hwnd_, HWND_TOPMOST, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_SHOWWINDOW);
}

// Height sums the nested rows with child padding between them; width is the widest row plus the
// horizontal inset.
void CMenuWnd::PlaceSubMenu() {
  CPaintManagerUI* ownerManager = ownerElement_->GetManager();
  CMenuUI* ownerRoot = AsMenu(ownerManager->GetRootControl());
  CMenuUI* root = AsMenu(manager_.GetRootControl());
  if (ownerRoot == nullptr || root == nullptr) return;
  RECT ownerRect = ownerElement_->GetPos();
  ::MapWindowPoints(ownerManager->GetHwnd(), HWND_DESKTOP, reinterpret_cast<POINT*>(&ownerRect), 2);
  const RECT screen = MonitorAt(POINT{ownerRect.left, ownerRect.top});

  int cxFixed = 0;
  int cyFixed = 0;
  int rows = 0;
  for (int i = 0; i < ownerElement_->CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = ownerElement_->CContainerUI::GetChildAt(i);
    if (AsMenuElement(child) == nullptr) continue;
    const SIZE size =
        child->EstimateSize(SIZE{screen.right - screen.left, screen.bottom - screen.top});
    cxFixed = std::max(cxFixed, static_cast<int>(size.cx));
    if (rows > 0) cyFixed += root->GetChildVPadding();
    cyFixed += size.cy;
    ++rows;
  }
  const RECT inset = root->GetInset();
  cxFixed += inset.left + inset.right;

  RECT ownerWindowRect;
  ::GetWindowRect(ownerManager->GetHwnd(), &ownerWindowRect);
  // Default place: right of the owner's window, overlapping it by the owner root's right inset,
  // with its top at the owner row's top less this menu's top inset so the first row lines up. An
  // owner window ending at 500 with inset 2 puts the left edge at 498.
  RECT rc;
  rc.top = ownerRect.top;
  rc.bottom = rc.top + cyFixed;
  rc.left = ownerWindowRect.right - ownerRoot->GetInset().right;
  rc.right = rc.left + cxFixed + 2;
  ::OffsetRect(&rc, 0, -inset.top);
  auto toLeftOfOwner = [&] {
    rc.right = ownerWindowRect.left;
    rc.left = rc.right - cxFixed;
  };

  // Where the other open menus lie decides the side: a menu already to the right pushes this one
  // to the left; one below pushes it above.
  CMenuWnd* ownerWindow = ownerElement_->GetMenuWindow();
  MenuObserverImpl& observer = GetSharedMenuObserver();
  bool reachRight = false;
  bool decided = false;
  // The first open window that decides wins: the owner's window when not below the owner keeps the
  // right side, a window already to the right sends this one to the left, and one below puts it
  // above the owner's window.
  for (int i = 0; i < observer.GetReceiverCount() && !decided; ++i) {
    auto* window = dynamic_cast<CMenuWnd*>(observer.GetReceiver(i));
    if (window == nullptr || window == this || window->GetHWND() == nullptr) continue;
    RECT windowRect;
    ::GetWindowRect(window->GetHWND(), &windowRect);
    reachRight = windowRect.left >= ownerWindowRect.right;
    const bool reachBottom = windowRect.top >= ownerWindowRect.bottom;
    if (window == ownerWindow && !reachBottom) {
      reachRight = false;
      decided = true;
    } else if (reachRight && !reachBottom) {
      toLeftOfOwner();
      decided = true;
    } else if (reachBottom) {
      rc.bottom = ownerWindowRect.top;
      rc.top = rc.bottom - cyFixed;
      decided = true;
      reachRight = false;
    }
  }
  if (!decided && reachRight) toLeftOfOwner();

  // Screen corrections run in order, later ones winning: bottom overflow ends the menu at its old
  // top, right overflow moves it left of the owner window, top underflow returns it to the owner
  // row's top, and left underflow puts it right of the owner window.
  if (rc.bottom > screen.bottom) {
    rc.bottom = rc.top;
    rc.top = rc.bottom - cyFixed;
  }
  if (rc.right > screen.right) toLeftOfOwner();
  if (rc.top < screen.top) {
    rc.top = ownerRect.top;
    rc.bottom = rc.top + cyFixed;
  }
  if (rc.left < screen.left) {
    rc.left = ownerWindowRect.right;
    rc.right = rc.left + cxFixed;
  }
  ::MoveWindow(hwnd_, rc.left, rc.top, rc.right - rc.left,
               rc.bottom - rc.top + inset.top + inset.bottom, FALSE);
}

// Runs once, on WM_CLOSE or destruction, whichever comes first. The borrowed rows go back to the
// owner row's manager with the owner row as parent; emptying the list body then leaves them alive,
// since it does not auto-destroy. The owner row then lays out again and takes focus.
void CMenuWnd::HandBackOwnerItems() {
  if (itemsHandedBack_ || ownerElement_ == nullptr) return;
  itemsHandedBack_ = true;
  for (int i = 0; i < ownerElement_->CContainerUI::GetChildCount(); ++i) {
    CControlUI* child = ownerElement_->CContainerUI::GetChildAt(i);
    if (AsMenuElement(child) != nullptr) child->SetManager(ownerElement_->GetManager(), ownerElement_, false);
  }
  if (subMenuList_ != nullptr) subMenuList_->GetListBody()->RemoveAllChildren();
  ownerElement_->SetPos(ownerElement_->GetPos(), true);
  ownerElement_->SetFocus();
}

// Counting nested handlers lets OnWindowDestroyed defer deletion until the outermost handler
// returns, so no handler frame still running uses a deleted object.
LRESULT CMenuWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  ++messageDepth_;
  const LRESULT result = HandleMenuMessage(message, wParam, lParam);
  if (--messageDepth_ == 0 && destroyed_) DeleteWithWindow();
  return result;
}

LRESULT CMenuWnd::HandleMenuMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Arrives during Create in Open; the owner row decides between a sub-menu and a top menu.
    case WM_CREATE:
      if (ownerElement_ != nullptr) BuildSubMenu();
      else BuildTopMenu();
      return 0;
    // CreateRoundRectRgn leaves out the right and bottom edge, hence the +1: a 200x100 window gets
    // a region from 0,0 to 201,101.
    case WM_SIZE:
      // Also for square corners: the region then clips the window to its own rectangle.
      if (wParam != SIZE_MINIMIZED) {
        RECT rc;
        ::GetWindowRect(hwnd_, &rc);
        const SIZE corner = manager_.GetRoundCorner();
        HRGN region = ::CreateRoundRectRgn(0, 0, rc.right - rc.left + 1, rc.bottom - rc.top + 1,
                                          corner.cx, corner.cy);
        // The window owns the region from here on.
        if (region != nullptr && !::SetWindowRgn(hwnd_, region, TRUE)) ::DeleteObject(region);
      }
      break;
    // Focus moving to another window of this menu family keeps all menus open; moving anywhere
    // else, or to no window, closes every menu.
    case WM_KILLFOCUS: {
      const HWND gaining = reinterpret_cast<HWND>(wParam);
      MenuObserverImpl& observer = GetSharedMenuObserver();
      bool toMenu = false;
      for (int i = 0; i < observer.GetReceiverCount(); ++i) {
        auto* window = dynamic_cast<CMenuWnd*>(observer.GetReceiver(i));
        if (window != nullptr && gaining != nullptr && window->GetHWND() == gaining) toMenu = true;
      }
      if (!toMenu) observer.Broadcast(kMenuCloseAll, this);
      break;
    }
    // Rows are handed back before default handling destroys the window.
    case WM_CLOSE:
      HandBackOwnerItems();
      break;
    // Right-button messages are swallowed, reaching neither the manager nor the default procedure.
    case WM_CONTEXTMENU:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
      return 0;
    // Escape and Left close only this window, leaving its parent menu open; the key still goes on
    // to the manager.
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE || wParam == VK_LEFT) Close();
      break;
    default:
      break;
  }
  // The manager gets the message first; what it leaves goes to the default window procedure.
  LRESULT result = 0;
  if (manager_.HandleMessage(message, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// Leaves the observer, hands back the rows if WM_CLOSE did not, points their owner at the owner
// row's parent and hides them again, as AddChildAt does. Clearing the owner's pointer only when it
// names this window lets the next hover open a fresh sub-menu. Deletion waits while a handler is
// running.
void CMenuWnd::OnWindowDestroyed(HWND) {
  RemoveFromObservers();
  if (ownerElement_ != nullptr) {
    HandBackOwnerItems();
    for (int i = 0; i < ownerElement_->CContainerUI::GetChildCount(); ++i) {
      CControlUI* child = ownerElement_->CContainerUI::GetChildAt(i);
      CMenuElementUI* row = AsMenuElement(child);
      if (row == nullptr) continue;
      row->SetOwner(ownerElement_->GetParent());
      row->SetVisible(false);
      row->SetParentVisible(false);
    }
    if (ownerElement_->GetSubMenuWindow() == this) ownerElement_->ClearSubMenuWindow();
    ownerElement_->Invalidate();
  }
  if (messageDepth_ > 0) {
    destroyed_ = true;
    return;
  }
  DeleteWithWindow();
}

// Registers the factory names "CMenuUI" and "CMenuElementUI" and returns what SetCreators reports.
bool RegisterMenuControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CMenuUI", &CMenuUI::FactoryCreate},
      {L"CMenuElementUI", &CMenuElementUI::FactoryCreate},
  });
  return registered;
}

}  // namespace SkinUI
