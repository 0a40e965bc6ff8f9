/*
 * Implements the list and its body. CListUI is a vertical layout whose own children are a header
 * and a CListBodyUI, both created in the constructor. Row items go to the body, header items go to
 * the header, and other controls stay with the list. The body lays out the rows and scrolls them,
 * shifting the header and its items sideways to match; the list turns header item positions into a
 * column table that the rows read. The list keeps the selection and expansion as row indices in
 * selectedItems_, currentSelection_ and expandedItem_, and updates them after every insert,
 * removal or move. selectingIndex_ absorbs the item callbacks that arrive during Select, and
 * layoutDepth_ stops HeaderLaidOut from laying out the body again while a layout is already
 * running.
 */
#include "list.h"

#include <algorithm>

#include "attributeparsers.h"
#include "controlhooks.h"
#include "listheader.h"
#include "paintmanager.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// The bits a "left" alignment clears: left is the absence of both centre and right, since DT_LEFT
// is zero.
constexpr UINT kItemHorizontalAlign = DT_CENTER | DT_RIGHT;

// Null for a null control and for children that are not list items; callers use it to tell item
// rows from other body children.
IListItemUI* AsItem(CControlUI* control) {
  return control != nullptr ? static_cast<IListItemUI*>(control->GetInterface(L"ListItem"))
                            : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CListBodyUI

std::wstring_view CListBodyUI::GetClass() const { return L"ListBodyUI"; }

// When the body has an owner, the step is the owning list's, read through the CContainerUI version
// so that no override on the list is dispatched.
int CListBodyUI::GetScrollStepSize() const {
  return owner_ != nullptr ? owner_->CContainerUI::GetScrollStepSize()
                           : CContainerUI::GetScrollStepSize();
}

// The list constructor turns the body's mouse off, so mouse and drag events over the body's empty
// parts are handed to the owning list here.
void CListBodyUI::HandleEvent(UiEvent& event) {
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type) && owner_ != nullptr) {
    owner_->HandleEvent(event);
    return;
  }
  CVerticalLayoutUI::HandleEvent(event);
}

// While layoutDepth_ is raised, any HeaderLaidOut call caused by the header moves made in
// ArrangeRows returns at once instead of laying the body out again.
void CListBodyUI::SetPos(RECT rect, bool needInvalidate) {
  if (owner_ != nullptr) ++owner_->layoutDepth_;
  ArrangeRows(rect, needInvalidate);
  if (owner_ != nullptr) --owner_->layoutDepth_;
}

// Works in passes: the content rectangle less inset and bars, a size estimate for each row, the
// decision on the horizontal bar, then rows placed top-down with zero-height rows sharing the
// leftover height, and finally the bars are updated with the size the content needs.
void CListBodyUI::ArrangeRows(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  CUIRect rc = pos_;
  const RECT inset = GetInset();
  rc.left += inset.left;
  rc.top += inset.top;
  rc.right -= inset.right;
  rc.bottom -= inset.bottom;
  // With the list's fixed scroll bar on, the vertical bar's width is kept out even while the bar
  // is hidden, so row widths do not change when it appears.
  if (verticalScrollBar_ != nullptr &&
      (BarVisible(verticalScrollBar_) || (owner_ != nullptr && owner_->IsFixedScrollBar())))
    rc.right -= verticalScrollBar_->GetControl()->GetFixedWidth();
  if (BarVisible(horizontalScrollBar_))
    rc.bottom -= horizontalScrollBar_->GetControl()->GetFixedHeight();

  int availH = rc.GetHeight();
  // Rows are measured against the whole scrolled height: a 200-pixel viewport with a 300 range
  // gives availH 500.
  if (BarVisible(verticalScrollBar_)) availH += verticalScrollBar_->GetScrollRange();

  // The width the rows need: the widest row, and the header's estimated width.
  int neededW = 0;
  int stretchCount = 0;
  int fixedTotal = 0;
  int placedCount = 0;
  // Entries of invisible or floating children stay {0, 0}.
  std::vector<SIZE> estimates(static_cast<size_t>(items_.GetSize()));
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->IsFloat()) continue;
    const RECT p = child->GetPadding();
    // The visible width, not the scrolled one: a row that asks for all it is offered must not
    // keep the horizontal bar alive by asking for the bar's own range.
    const SIZE est = child->EstimateSize(SIZE{rc.GetWidth() - p.left - p.right, availH});
    estimates[static_cast<size_t>(i)] = est;
    int h = est.cy;
    // A zero estimated height marks a stretching row: for now it adds only its padding to
    // fixedTotal, and its height is handed out in the placing pass.
    if (h == 0) {
      ++stretchCount;
    } else {
      h = std::min(std::max(h, child->GetMinHeight()), child->GetMaxHeight());
    }
    fixedTotal += h + p.top + p.bottom;
    // A negative estimated width counts as 0 before the min/max clamp.
    int w = std::max<int>(est.cx, 0);
    w = std::min(std::max(w, child->GetMinWidth()), child->GetMaxWidth());
    neededW = std::max<int>(neededW, w + p.left + p.right);
    ++placedCount;
  }
  CListHeaderUI* header = owner_ != nullptr ? owner_->GetHeader() : nullptr;
  // Columns that are wider than the rows also widen the content, so a wide header alone can bring
  // up the horizontal bar.
  if (header != nullptr && header->GetChildCount() > 0)
    neededW =
        std::max<int>(neededW, std::max<int>(0, header->EstimateSize(SIZE{rc.GetWidth(), 0}).cx));
  // One vertical gap between each pair of placed rows: three rows with a padding of 2 add 4.
  if (placedCount > 1) fixedTotal += (placedCount - 1) * GetChildVPadding();

  // The horizontal bar shows while the rows need more than the body's width.
  if (horizontalScrollBar_ != nullptr) {
    CControlUI* bar = horizontalScrollBar_->GetControl();
    const int barHeight = bar->GetFixedHeight();
    const int bodyW = rc.GetWidth();
    // Range is the overflow: neededW 600 in a 450-wide body gives 150. When the bar first appears,
    // the position restarts at 0 and the bar's height comes off the row area.
    if (neededW > bodyW) {
      if (!bar->IsVisible()) {
        bar->SetVisible(true);
        horizontalScrollBar_->SetScrollRange(neededW - bodyW);
        horizontalScrollBar_->SetScrollPos(0);
        rc.bottom -= barHeight;
      } else {
        horizontalScrollBar_->SetScrollRange(neededW - bodyW);
      }
    } else if (bar->IsVisible()) {
      bar->SetVisible(false);
      horizontalScrollBar_->SetScrollRange(0);
      horizontalScrollBar_->SetScrollPos(0);
      rc.bottom += barHeight;
    }
  }
  const int scrollX = BarVisible(horizontalScrollBar_) ? horizontalScrollBar_->GetScrollPos() : 0;
  // Every row gets the full scrollable width and never less than neededW, so rows and columns line
  // up across the scrolled area: 450 + 150 gives 600.
  const int rowWidth = std::max<int>(BarVisible(horizontalScrollBar_)
                                         ? rc.GetWidth() + horizontalScrollBar_->GetScrollRange()
                                         : rc.GetWidth(),
                                     neededW);
  // The header's left edge follows the rows: rc.left 10 with scrollX 40 puts it at -30. It is only
  // moved when it is not already there.
  if (header != nullptr && BarVisible(horizontalScrollBar_)) {
    const RECT& hp = header->GetPos();
    const int dx = (rc.left - scrollX) - hp.left;
    if (dx != 0) {
      header->SetPos(RECT{hp.left + dx, hp.top, hp.right + dx, hp.bottom}, false);
    }
  }

  // Leftover height is split evenly among stretching rows and never goes below 0: availH 500,
  // fixedTotal 319 and 2 stretching rows give a share of 90.
  const int share = stretchCount > 0 ? std::max(0, (availH - fixedTotal) / stretchCount) : 0;
  int y = rc.top;
  if (BarVisible(verticalScrollBar_)) y -= verticalScrollBar_->GetScrollPos();
  int neededH = 0;
  int stretchIndex = 0;
  int remaining = availH - fixedTotal;
  for (int i = 0; i < items_.GetSize(); ++i) {
    if (PlaceOutOfFlow(i)) continue;
    CControlUI* child = ChildAt(i);
    const RECT p = child->GetPadding();
    int h = estimates[static_cast<size_t>(i)].cy;
    if (h == 0) {
      ++stretchIndex;
      // The last stretching row takes whatever is still left, so no rounding remainder is lost:
      // with 181 left, the first row gets 90 and the second 91.
      h = stretchIndex == stretchCount ? std::max(0, remaining) : share;
      remaining -= share;
    }
    // Stretched heights are clamped by min and max as well, so a stretching row can end up shorter
    // or taller than its share.
    h = std::min(std::max(h, child->GetMinHeight()), child->GetMaxHeight());
    int w = rowWidth - p.left - p.right;
    w = std::min(std::max(w, child->GetMinWidth()), child->GetMaxWidth());
    // Rows shift left by the horizontal scroll position, like the header above.
    const int left = rc.left - scrollX + p.left;
    child->SetPos(RECT{left, y + p.top, left + w, y + p.top + h}, false);
    y += h + p.top + p.bottom + GetChildVPadding();
    neededH += h + p.top + p.bottom;
  }
  if (placedCount > 1) neededH += (placedCount - 1) * GetChildVPadding();
  // neededW and neededH, the size of the content including gaps, go to UpdateScrollBars.
  UpdateScrollBars(rc, neededW, neededH);
}

// moved is the change in position that MoveScrollBars reports; when it is zero on both axes,
// nothing is moved or redrawn.
void CListBodyUI::SetScrollPos(SIZE pos, bool notify) {
  const SIZE moved = MoveScrollBars(pos);
  const int dx = moved.cx;
  const int dy = moved.cy;
  if (dx == 0 && dy == 0) return;
  // Moving (not laying out) every row keeps a scroll of a long list cheap.
  for (int i = 0; i < items_.GetSize(); ++i) {
    CControlUI* child = ChildAt(i);
    if (!child->IsVisible() || child->IsFloat()) continue;
    child->Move(SIZE{-dx, -dy}, false);
  }
  Invalidate();
  if (owner_ != nullptr) {
    CListHeaderUI* header = owner_->GetHeader();
    // Header items shift sideways with the rows. A hidden header's items are made parent-visible
    // around the move and then hidden again, the same pattern UpdateColumns and ArrangeList use.
    if (header != nullptr && dx != 0) {
      const bool hidden = !header->IsVisible();
      for (int i = 0; i < header->GetChildCount(); ++i) {
        CControlUI* item = header->GetChildAt(i);
        if (hidden) item->SetParentVisible(true);
        CUIRect rc = item->GetPos();
        rc.Offset(-dx, 0);
        item->SetPos(rc, false);
        if (hidden) item->SetParentVisible(false);
      }
      header->Invalidate();
    }
    // Rebuilds the column table from the header items' new positions, so rows draw their columns
    // where the header now is.
    owner_->UpdateColumns();
    // The "scroll" notification goes out on behalf of the list and only when the body has a
    // vertical bar.
    if (notify && verticalScrollBar_ != nullptr && manager_ != nullptr)
      manager_->SendNotification(owner_, L"scroll", static_cast<WPARAM>(ScrollNotificationValue()),
                                 0, false);
  }
}

// ---------------------------------------------------------------------------------------------
// CListUI: construction, class and children

CListUI::CListUI() {
  // The body is created with the list as its owner; the list holds both the body and the header.
  body_ = new CListBodyUI(this);
  // Mouse events over the body's empty parts then reach the list.
  body_->SetMouseEnabled(false);
  header_ = new CListHeaderUI();
  header_->SetScaleHeader(false);
  // The header is added first, so it sits above the body in the vertical layout.
  CVerticalLayoutUI::AddChild(header_);
  CVerticalLayoutUI::AddChild(body_);
}

CListUI::~CListUI() {
  // A header taken out of the children is still the list's own.
  if (header_ != nullptr && items_.Find(header_) < 0) delete header_;
}

CControlUI* CListUI::FactoryCreate() { return new CListUI(); }

std::wstring_view CListUI::GetClass() const { return L"ListUI"; }

// Three names map to the list and its two list interfaces; any other name is passed to the layout.
void* CListUI::GetInterface(std::wstring_view name) {
  if (name == L"List") return static_cast<CListUI*>(this);
  if (name == L"IList") return static_cast<IListUI*>(this);
  if (name == L"IListOwner") return static_cast<IListOwnerUI*>(this);
  return CVerticalLayoutUI::GetInterface(name);
}

UINT CListUI::GetControlFlags() const { return kControlFlagTabStop; }

// A negative index gives null without asking the body.
IListItemUI* CListUI::ItemAt(int index) const {
  return index < 0 ? nullptr : AsItem(body_->GetChildAt(index));
}

// Resets each item row's index to its body position from `first` onward; a negative start counts
// as 0.
void CListUI::RenumberFrom(int first) {
  for (int i = std::max(first, 0); i < body_->GetChildCount(); ++i) {
    if (IListItemUI* item = AsItem(body_->GetChildAt(i))) item->SetIndex(i);
  }
}

// Index-based child access on the list reaches only the body's rows, not the header or the body
// itself.
CControlUI* CListUI::GetChildAt(int index) const { return body_->GetChildAt(index); }
int CListUI::GetChildCount() const { return body_->GetChildCount(); }

// The header itself is indexed among the list's own children, header items within the header, and
// everything else within the body.
int CListUI::GetChildIndex(CControlUI* control) const {
  if (control == nullptr) return -1;
  if (control->GetInterface(L"ListHeader") != nullptr) return items_.Find(control);
  if (ContainsWord(control->GetClass(), L"ListHeaderItemUI"))
    return header_->GetChildIndex(control);
  return body_->GetChildIndex(control);
}

bool CListUI::AddChild(CControlUI* control) {
  if (control == nullptr) return false;
  if (control->GetInterface(L"ListHeader") != nullptr) {
    // The current header is replaced only when it has no items. A header that was taken out
    // earlier is deleted here, since only the list still holds it. When the current header already
    // has items, or is the control itself, header_ stays as it is and the control is still
    // inserted as the first child.
    if (control != header_ && header_->GetChildCount() == 0) {
      if (items_.Find(header_) >= 0) {
        CVerticalLayoutUI::RemoveChild(header_);
      } else {
        delete header_;  // taken out earlier and kept by the list alone
      }
      header_ = static_cast<CListHeaderUI*>(control->GetInterface(L"ListHeader"));
    }
    // Caps the count that UpdateColumns and ArrangeList copy into the column table.
    itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
    return CVerticalLayoutUI::AddChildAt(control, 0);
  }
  if (ContainsWord(control->GetClass(), L"ListHeaderItemUI")) {
    const bool added = header_->AddChild(control);
    itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
    return added;
  }
  // An item row gets the list as owner and the index it takes at the body's end.
  if (IListItemUI* item = AsItem(control)) {
    item->SetOwner(this);
    item->SetIndex(body_->GetChildCount());
    return body_->AddChild(control);
  }
  // Anything that is neither header, header item nor list item joins the list's own children next
  // to the header and body.
  return CVerticalLayoutUI::AddChild(control);
}

// A header always goes through AddChild, which puts it first; `index` counts within header items
// or within body rows.
bool CListUI::AddChildAt(CControlUI* control, int index) {
  if (control == nullptr) return false;
  if (control->GetInterface(L"ListHeader") != nullptr) return AddChild(control);
  if (ContainsWord(control->GetClass(), L"ListHeaderItemUI")) {
    const bool added = header_->AddChildAt(control, index);
    itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
    return added;
  }
  if (!body_->AddChildAt(control, index)) return false;
  // The position the row actually took is read back from the body rather than assumed to be
  // `index`.
  const int placed = body_->GetChildIndex(control);
  if (IListItemUI* item = AsItem(control)) {
    item->SetOwner(this);
    item->SetIndex(placed);
  }
  // Rows after the new one, and the selection, current and expanded entries at or after it, shift
  // by one: inserting at 2 turns selection {1, 3} into {1, 4}.
  RenumberFrom(placed + 1);
  // Rows at or after the insertion point moved down by one: so do their selection entries.
  for (int& entry : selectedItems_) {
    if (entry >= placed) ++entry;
  }
  if (currentSelection_ >= placed) ++currentSelection_;
  if (expandedItem_ >= placed) ++expandedItem_;
  return true;
}

bool CListUI::RemoveChild(CControlUI* control) {
  if (control == nullptr) return false;
  if (control->GetInterface(L"ListHeader") != nullptr) {
    // Headers other than the current one leave the list's children like any other control.
    if (control != header_) return CVerticalLayoutUI::RemoveChild(control);
    // The current header leaves the children but stays the list's header: it is kept alive
    // (the rows and the column table still read it) and may be added back.
    const int index = items_.Find(control);
    if (index < 0) return false;
    // The header is only unlinked and not deleted: AddChild or the destructor deletes it later if
    // it is still out.
    items_.RemoveAt(index);
    NeedUpdate();
    return true;
  }
  if (ContainsWord(control->GetClass(), L"ListHeaderItemUI")) {
    const bool removed = header_->RemoveChild(control);
    itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
    return removed;
  }
  const int index = body_->GetChildIndex(control);
  if (index < 0) return false;
  // Rows go through RemoveChildAt so that the selection bookkeeping runs.
  return RemoveChildAt(index);
}

bool CListUI::RemoveChildAt(int index) {
  // When the body refuses the removal, renumbering and bookkeeping are left as they were.
  if (!body_->RemoveChildAt(index)) return false;
  RenumberFrom(index);
  // The removed row leaves the selection; later rows moved up by one.
  selectedItems_.erase(std::remove(selectedItems_.begin(), selectedItems_.end(), index),
                       selectedItems_.end());
  for (int& entry : selectedItems_) {
    if (entry > index) --entry;
  }
  if (expandedItem_ == index) {
    expandedItem_ = -1;
  } else if (expandedItem_ > index) {
    --expandedItem_;
  }
  // When the current row was removed, the row FindSelectableItem returns from the same index is
  // selected. Setting currentSelection_ to -1 first makes SelectItem treat it as a change and send
  // "itemselect".
  if (index == currentSelection_ && currentSelection_ >= 0) {
    currentSelection_ = -1;
    SelectItem(body_->FindSelectableItem(index, false), false);
  } else if (index < currentSelection_) {
    --currentSelection_;
  }
  return true;
}

void CListUI::RemoveAllChildren() {
  // Bookkeeping is cleared without unselecting the items, since they all leave the body.
  currentSelection_ = -1;
  expandedItem_ = -1;
  selectedItems_.clear();
  body_->RemoveAllChildren();
}

bool CListUI::SetChildIndex(CControlUI* control, int newIndex) {
  if (control == nullptr) return false;
  if (control->GetInterface(L"ListHeader") != nullptr)
    return CVerticalLayoutUI::SetChildIndex(control, newIndex);
  if (ContainsWord(control->GetClass(), L"ListHeaderItemUI"))
    return header_->SetChildIndex(control, newIndex);
  const int old = body_->GetChildIndex(control);
  if (old < 0) return false;
  if (old == newIndex) return true;
  // Remember the selected rows as controls, so their indices follow the move.
  std::vector<CControlUI*> selectedControls;
  for (int entry : selectedItems_) selectedControls.push_back(body_->GetChildAt(entry));
  CControlUI* current = body_->GetChildAt(currentSelection_);
  CControlUI* expanded = body_->GetChildAt(expandedItem_);
  if (!body_->SetChildIndex(control, newIndex)) return false;
  // Renumbering from the lower of the two positions covers every shifted row: moving row 5 to 2
  // shifts rows 2 to 5.
  RenumberFrom(std::min(old, std::max(newIndex, 0)));
  for (size_t i = 0; i < selectedItems_.size(); ++i)
    selectedItems_[i] = body_->GetChildIndex(selectedControls[i]);
  if (current != nullptr) currentSelection_ = body_->GetChildIndex(current);
  if (expanded != nullptr) expandedItem_ = body_->GetChildIndex(expanded);
  return true;
}

// ---------------------------------------------------------------------------------------------
// CListUI: selection

int CListUI::GetCurrentSelection() const {
  // The first entry in selection order, which in multi-selection can differ from currentSelection_
  // (the last selected row).
  return selectedItems_.empty() ? -1 : selectedItems_.front();
}

// Walks selectedItems_ in the order rows were selected: with {4, 1, 7}, after 1 gives 7. An
// unselected `after`, or the last entry, gives -1.
int CListUI::GetNextSelected(int after) const {
  if (selectedItems_.empty()) return -1;
  if (after < 0) return selectedItems_.front();
  const auto it = std::find(selectedItems_.begin(), selectedItems_.end(), after);
  if (it == selectedItems_.end() || it + 1 == selectedItems_.end()) return -1;
  return *(it + 1);
}

bool CListUI::SelectItem(int index, bool takeFocus) {
  // The item's own Select calls back here for the index being selected: the outer call does
  // the bookkeeping.
  if (index >= 0 && index == selectingIndex_) return true;
  const int previous = currentSelection_;
  // Every row is unselected first, including the target, so SelectItem(-1), or any index without
  // an item, leaves nothing selected and returns false.
  UnselectAllItems();
  IListItemUI* item = ItemAt(index);
  if (item == nullptr) return false;
  // The earlier selectingIndex_ is saved and restored so that nested selections of other rows
  // still work.
  const int saved = selectingIndex_;
  selectingIndex_ = index;
  const bool selected = item->Select(true);
  selectingIndex_ = saved;
  if (!selected) return false;
  currentSelection_ = index;
  if (std::find(selectedItems_.begin(), selectedItems_.end(), index) == selectedItems_.end())
    selectedItems_.push_back(index);
  // EnsureVisible returns at once while currentSelection_ is negative, so it has to come after
  // currentSelection_ is set.
  EnsureVisible(index);
  if (takeFocus) body_->GetChildAt(index)->SetFocus();
  // "itemselect" is sent only when the selected index changed.
  if (manager_ != nullptr && previous != index)
    Notify(L"itemselect", static_cast<WPARAM>(index), 0);
  return true;
}

bool CListUI::SelectItemMulti(int index, bool takeFocus) {
  // Without multi-selection this is a plain SelectItem. A row that is already selected returns
  // false and nothing changes; every new row is added last and announced.
  if (!multiSelect_) return SelectItem(index, takeFocus);
  if (index >= 0 && index == selectingIndex_) return true;
  IListItemUI* item = ItemAt(index);
  if (item == nullptr) return false;
  if (std::find(selectedItems_.begin(), selectedItems_.end(), index) != selectedItems_.end())
    return false;
  const int saved = selectingIndex_;
  selectingIndex_ = index;
  const bool selected = item->SelectMulti(true);
  selectingIndex_ = saved;
  if (!selected) return false;
  currentSelection_ = index;
  selectedItems_.push_back(index);
  EnsureVisible(index);
  if (takeFocus) body_->GetChildAt(index)->SetFocus();
  if (manager_ != nullptr) Notify(L"itemselect", static_cast<WPARAM>(index), 0);
  return true;
}

bool CListUI::SelectRange(int from, int to) {
  if (!multiSelect_) return false;
  // (-1, -1) selects every row. A negative `from` anchors the range at the current selection.
  if (from == -1 && to == -1) {
    SelectAllItems();
    return true;
  }
  const int before = currentSelection_;
  if (from < 0) from = currentSelection_;
  const int low = std::min(from, to);
  const int high = std::max(from, to);
  // Rows outside the range are unselected and rows inside are added, so the selection ends up
  // exactly the range.
  for (int i = 0; i < body_->GetChildCount(); ++i) {
    if (i < low || i > high) {
      UnselectItem(i, false);
    } else {
      SelectItemMulti(i, false);
    }
  }
  // The anchor stays current: with current 3, SelectRange(-1, 6) selects 3 to 6 and then resets
  // current from 6 back to 3.
  if (before >= 0 &&
      std::find(selectedItems_.begin(), selectedItems_.end(), before) != selectedItems_.end())
    currentSelection_ = before;
  return true;
}

bool CListUI::UnselectItem(int index, bool allOthers) {
  if (!multiSelect_) {
    // A single selection is never dropped from here, but a row that already unselected itself
    // (Ctrl+click) leaves the bookkeeping, so the list never reports a row that shows unselected.
    IListItemUI* item = ItemAt(index);
    if (allOthers || item == nullptr || item->IsSelected()) return false;
    const auto it = std::find(selectedItems_.begin(), selectedItems_.end(), index);
    if (it == selectedItems_.end()) return false;
    selectedItems_.erase(it);
    if (currentSelection_ == index) currentSelection_ = -1;
    return true;
  }
  // An item's SelectMulti(false) calls back here for its own index; entries are therefore
  // dropped by value, after the call, and only when still present.
  auto drop = [this](int entry) {
    const auto it = std::find(selectedItems_.begin(), selectedItems_.end(), entry);
    if (it != selectedItems_.end()) selectedItems_.erase(it);
  };
  if (allOthers) {
    // A copy is walked, in reverse, because the SelectMulti callbacks change selectedItems_.
    // Disabled rows, and rows whose item refuses, keep their entries.
    const std::vector<int> selected = selectedItems_;
    for (auto n = selected.rbegin(); n != selected.rend(); ++n) {
      if (*n == index) continue;
      CControlUI* control = body_->GetChildAt(*n);
      IListItemUI* item = AsItem(control);
      if (control == nullptr || !control->IsEnabled() || item == nullptr) continue;
      if (item->SelectMulti(false)) drop(*n);
    }
    return true;
  }
  if (index < 0) return false;
  CControlUI* control = body_->GetChildAt(index);
  IListItemUI* item = AsItem(control);
  if (control == nullptr || !control->IsEnabled() || item == nullptr) return false;
  // Only a row the list counts as selected is unselected; current becomes -1 when it is that row.
  if (std::find(selectedItems_.begin(), selectedItems_.end(), index) == selectedItems_.end())
    return false;
  if (!item->SelectMulti(false)) return false;
  if (currentSelection_ == index) currentSelection_ = -1;
  drop(index);
  return true;
}

// Selects each visible, enabled item row not refused by its item, and makes the last such row
// current. No "itemselect" is sent.
void CListUI::SelectAllItems() {
  for (int i = 0; i < body_->GetChildCount(); ++i) {
    CControlUI* control = body_->GetChildAt(i);
    IListItemUI* item = AsItem(control);
    if (item == nullptr || !control->IsVisible() || !control->IsEnabled()) continue;
    const int saved = selectingIndex_;
    selectingIndex_ = i;
    const bool selected = item->SelectMulti(true);
    selectingIndex_ = saved;
    if (!selected) continue;
    if (std::find(selectedItems_.begin(), selectedItems_.end(), i) == selectedItems_.end())
      selectedItems_.push_back(i);
    currentSelection_ = i;
  }
}

void CListUI::UnselectAllItems() {
  const std::vector<int> selected = selectedItems_;
  for (int entry : selected) {
    CControlUI* control = body_->GetChildAt(entry);
    IListItemUI* item = AsItem(control);
    // Disabled rows are not told to unselect, yet they leave the bookkeeping too.
    if (control != nullptr && control->IsEnabled() && item != nullptr) item->SelectMulti(false);
  }
  selectedItems_.clear();
  currentSelection_ = -1;
}

void CListUI::SetMultiSelect(bool multiSelect) {
  multiSelect_ = multiSelect;
  // Turning multi-selection off clears the whole selection.
  if (!multiSelect) UnselectAllItems();
}

bool CListUI::ExpandItem(int index, bool expand) {
  // Without multi-expansion, the expanded row is collapsed first, even when `expand` is false or
  // the target is invalid. ExpandItem(i, false) therefore only collapses that row.
  if (expandedItem_ >= 0 && !itemStyle_.multiExpandable) {
    if (IListItemUI* item = ItemAt(expandedItem_)) item->Expand(false);
    expandedItem_ = -1;
  }
  if (expand) {
    CControlUI* control = body_->GetChildAt(index);
    IListItemUI* item = AsItem(control);
    if (index < 0 || control == nullptr || !control->IsVisible() || item == nullptr) return false;
    // expandedItem_ is set before Expand(true) so that callbacks see it, and reset when the item
    // refuses.
    expandedItem_ = index;
    if (!item->Expand(true)) {
      expandedItem_ = -1;
      return false;
    }
  }
  NeedUpdate();
  return true;
}

// Scrolls the body vertically by the least amount that brings the row inside the inner rectangle,
// which is the body less its inset and any visible horizontal bar: a row bottom at 520 with an
// inner bottom of 480 scrolls down 40. It does nothing while no row is current.
void CListUI::EnsureVisible(int index) {
  if (currentSelection_ < 0) return;
  CControlUI* control = body_->GetChildAt(index);
  if (control == nullptr) return;
  const RECT item = control->GetPos();
  CUIRect inner = body_->GetPos();
  const RECT inset = body_->GetInset();
  inner.left += inset.left;
  inner.top += inset.top;
  inner.right -= inset.right;
  inner.bottom -= inset.bottom;
  IScrollBarUI* hBar = body_->GetHorizontalScrollBar();
  if (hBar != nullptr && hBar->GetControl()->IsVisible())
    inner.bottom -= hBar->GetControl()->GetFixedHeight();
  if (item.top >= inner.top && item.bottom < inner.bottom) return;
  int dy = 0;
  if (item.bottom > inner.bottom) {
    dy = item.bottom - inner.bottom;
  } else if (item.top < inner.top) {
    dy = item.top - inner.top;
  }
  if (dy == 0) return;
  const SIZE pos = body_->GetScrollPos();
  body_->SetScrollPos(SIZE{pos.cx, pos.cy + dy});
}

// ---------------------------------------------------------------------------------------------
// CListUI: events

void CListUI::HandleEvent(UiEvent& event) {
  // A mouse-disabled list hands mouse and drag events to its parent, or to the base handler when
  // it has none.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CVerticalLayoutUI::HandleEvent(event);
    }
    return;
  }
  const int count = body_->GetChildCount();
  switch (event.type) {
    case UiEventType::FocusGained:
      focused_ = true;
      return;
    case UiEventType::FocusLost:
      focused_ = false;
      return;
    case UiEventType::KeyDown:
      switch (event.key) {
        case VK_RETURN:
          // Enter activates the current row.
          if (currentSelection_ != -1) {
            if (CControlUI* control = body_->GetChildAt(currentSelection_)) control->Activate();
          }
          return;
        case VK_PRIOR:
          PageUp();
          return;
        case VK_NEXT:
          PageDown();
          return;
        case VK_END:
          // End and Home select the row FindSelectableItem returns from the last or first index.
          SelectItem(body_->FindSelectableItem(count - 1, true), true);
          return;
        case VK_HOME:
          SelectItem(body_->FindSelectableItem(0, false), true);
          return;
        case VK_UP:
        case VK_DOWN: {
          const bool up = event.key == VK_UP;
          // With nothing selected, Up selects the last row that accepts and Down the first.
          if (selectedItems_.empty()) {
            for (int n = 0; n < count; ++n) {
              if (SelectItem(up ? count - 1 - n : n, true)) return;
            }
            return;
          }
          // The step starts at the top edge of the selection for Up and the bottom edge for Down:
          // with {4, 6}, Down tries 7 onward. When no row beyond accepts, the first row of the old
          // selection (4) is selected again.
          const int first = selectedItems_.front();
          const int edge = up ? *std::min_element(selectedItems_.begin(), selectedItems_.end())
                              : *std::max_element(selectedItems_.begin(), selectedItems_.end());
          UnselectAllItems();
          if (up) {
            for (int i = edge - 1; i >= 0; --i) {
              if (SelectItem(i, true)) return;
            }
          } else {
            for (int i = edge + 1; i < count; ++i) {
              if (SelectItem(i, true)) return;
            }
          }
          SelectItem(first, true);
          return;
        }
        case 'A':
          // Ctrl+A only selects all in multi-selection; otherwise A goes to the base handler.
          if (multiSelect_ && (event.keyState & kKeyStateControl) != 0) {
            SelectAllItems();
            return;
          }
          break;
        default:
          break;
      }
      break;
    case UiEventType::ButtonUp:
      Notify(L"buttonup");
      return;
    case UiEventType::DblClick:
      Notify(L"dbclick");
      return;
    case UiEventType::ScrollWheel: {
      IScrollBarUI* vBar = body_->GetVerticalScrollBar();
      // With auto height or no vertical bar, the wheel goes to the base handler. A key of 0 means
      // upward: scroll one line, or in single selection with scroll-select on, select the previous
      // row.
      if (IsAutoCalcHeight() || vBar == nullptr) break;
      const bool moveSelection = scrollSelect_ && !multiSelect_;
      if (event.key == 0) {
        if (!moveSelection) {
          LineUp();
        } else {
          SelectItem(body_->FindSelectableItem(currentSelection_ - 1, false), true);
        }
      } else {
        if (!moveSelection) {
          LineDown();
        } else {
          SelectItem(body_->FindSelectableItem(currentSelection_ + 1, true), true);
        }
      }
      return;
    }
    default:
      break;
  }
  CVerticalLayoutUI::HandleEvent(event);
}

// ---------------------------------------------------------------------------------------------
// CListUI: layout

void CListUI::UpdateColumns() {
  // Copies each visible, non-floating header item's position into the column table; other entries
  // keep their earlier rectangles.
  if (header_ == nullptr) return;
  itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
  const bool hidden = !header_->IsVisible();
  for (int i = 0; i < itemStyle_.columnCount; ++i) {
    CControlUI* item = header_->GetChildAt(i);
    if (hidden) item->SetParentVisible(true);
    if (item->IsVisible() && !item->IsFloat()) itemStyle_.columns[i] = item->GetPos();
    if (hidden) item->SetParentVisible(false);
  }
}

void CListUI::HeaderLaidOut(CListHeaderUI* header) {
  // Reacts only to the current header, and only outside a list or body layout: the column table is
  // refreshed and the body laid out again in place.
  if (header != header_ || layoutDepth_ > 0) return;
  UpdateColumns();
  body_->SetPos(body_->GetPos(), true);
}

void CListUI::SetPos(RECT rc, bool needInvalidate) {
  // layoutDepth_ is raised for the whole arrangement, so HeaderLaidOut stays quiet while the base
  // layout positions the header.
  ++layoutDepth_;
  ArrangeList(rc, needInvalidate);
  --layoutDepth_;
}

void CListUI::ArrangeList(RECT rc, bool needInvalidate) {
  CVerticalLayoutUI::SetPos(rc, needInvalidate);
  if (header_ == nullptr) return;
  itemStyle_.columnCount = std::min(header_->GetChildCount(), kMaxListColumns);
  const bool hidden = !header_->IsVisible();
  // A hidden header gets a zero-height rectangle at the top, with its items made parent-visible,
  // so the items still get positions for the column table.
  if (hidden) {
    for (int i = 0; i < header_->GetChildCount(); ++i)
      header_->GetChildAt(i)->SetParentVisible(true);
    header_->SetPos(RECT{pos_.left, pos_.top, pos_.right, pos_.top}, false);
  }
  for (int i = 0; i < itemStyle_.columnCount; ++i) {
    CControlUI* item = header_->GetChildAt(i);
    if (item->IsVisible() && !item->IsFloat()) itemStyle_.columns[i] = item->GetPos();
  }
  if (hidden) {
    for (int i = 0; i < header_->GetChildCount(); ++i)
      header_->GetChildAt(i)->SetParentVisible(false);
  }
  // Rows read the column table while they are laid out.
  body_->SetPos(body_->GetPos(), needInvalidate);
}

void CListUI::Move(SIZE offset, bool needInvalidate) {
  CVerticalLayoutUI::Move(offset, needInvalidate);
  // A hidden header is moved here as well, so its item positions, which feed the column table,
  // follow the list.
  if (header_ != nullptr && !header_->IsVisible()) header_->Move(offset, false);
}

SIZE CListUI::EstimateSize(SIZE available) {
  SIZE size = CVerticalLayoutUI::EstimateSize(available);
  // Only auto height changes the estimate. Height is the visible header's fixed height plus, for a
  // list-owner kind whose first row has a fixed width, the rows times the first row's fixed height
  // plus the list's own child padding.
  if (!IsAutoCalcHeight()) return size;
  int height = header_ != nullptr && header_->IsVisible() ? header_->GetFixedHeight() : 0;
  if (GetOwnerKind() == kListOwnerList && body_->GetChildCount() > 0) {
    CControlUI* first = body_->GetChildAt(0);
    const int w = first->GetFixedWidth();
    if (w > 0) {
      const int count = body_->GetChildCount();
      int perRow = 1;
      // Tiles per row is the available width divided by the row width: 10 rows, width 300 and row
      // width 100 give 3 per row, 4 rows. A width below one tile adds no rows.
      if (itemStyle_.tileLayout) perRow = available.cx / w;
      if (perRow >= 1) {
        const int rows = (count - 1) / perRow + 1;
        // CContainerUI::GetChildPadding reads the list's own padding, not the body's, which the
        // list override returns.
        height += rows * (first->GetFixedHeight() + CContainerUI::GetChildPadding());
      }
    }
  }
  size.cy = height;
  return size;
}

void CListUI::ApplySwitchRes(int index) {
  // Header and body are this container's children and take the switch with it.
  CVerticalLayoutUI::ApplySwitchRes(index);
  // A negative index, or an index past a list's end, leaves that style field unchanged; names are
  // turned into values through the resource manager.
  if (index < 0) return;
  const size_t at = static_cast<size_t>(index);
  CResourceManager& resources = CResourceManager::GetInstance();
  auto image = [&](const std::vector<CUIString>& list, CUIString& field) {
    if (at >= list.size()) return;
    field = resources.GetImageResource(list[at].View());
    Invalidate();
  };
  auto colour = [&](const std::vector<CUIString>& list, DWORD& field) {
    if (at >= list.size()) return;
    field = resources.GetColorResource(list[at].View());
    Invalidate();
  };
  image(bkImageSwitchRes_, itemStyle_.bkImage);
  image(hotImageSwitchRes_, itemStyle_.hotImage);
  image(selImageSwitchRes_, itemStyle_.selectedImage);
  colour(textColorSwitchRes_, itemStyle_.textColor);
  colour(hotTextColorSwitchRes_, itemStyle_.hotTextColor);
  colour(selTextColorSwitchRes_, itemStyle_.selectedTextColor);
  colour(bkColorSwitchRes_, itemStyle_.bkColor);
  colour(hotBkColorSwitchRes_, itemStyle_.hotBkColor);
  colour(selBkColorSwitchRes_, itemStyle_.selectedBkColor);
}

// ---------------------------------------------------------------------------------------------
// CListUI: attributes

void CListUI::SetFixedScrollBar(bool value) {
  fixedScrollBar_ = value;
  Invalidate();
}

void CListUI::SetRightClickSelects(bool value) {
  if (itemStyle_.rightClickSelects == value) return;
  itemStyle_.rightClickSelects = value;
  NeedUpdate();
}

void CListUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  ListItemStyle& s = itemStyle_;
  auto colour = [&](DWORD& field) {
    field = ParseHexColor(value);
    Invalidate();
  };
  auto image = [&](CUIString& field) {
    field = value;
    Invalidate();
  };
  auto flag = [&](bool& field) {
    field = ParseBoolWord(value);
    Invalidate();
  };
  if (name == L"header") {
    // Only the literal "hidden" hides the header; any other value shows it.
    header_->SetVisible(value != L"hidden");
  } else if (name == L"headerbkimage") {
    header_->SetBkImage(value);
  } else if (name == L"scrollselect") {
    SetScrollSelect(ParseBoolWord(value));
  } else if (name == L"fixedscrollbar") {
    SetFixedScrollBar(ParseBoolWord(value));
  } else if (name == L"multiexpanding") {
    SetMultiExpanding(ParseBoolWord(value));
  } else if (name == L"itemfont") {
    s.font = ParseSignedDecimal(value);
  } else if (name == L"itemalign") {
    // Words are applied in order, so the last one wins: "left right" ends as DT_RIGHT.
    if (ContainsWord(value, L"left")) s.textStyle &= ~kItemHorizontalAlign;
    if (ContainsWord(value, L"center")) {
      s.textStyle &= ~DT_RIGHT;
      s.textStyle |= DT_CENTER;
    }
    if (ContainsWord(value, L"right")) {
      s.textStyle &= ~DT_CENTER;
      s.textStyle |= DT_RIGHT;
    }
  } else if (name == L"itemvalign") {
    if (ContainsWord(value, L"top")) s.textStyle &= ~(DT_VCENTER | DT_BOTTOM);
    // vcenter also forces single-line text and drops word breaking.
    if (ContainsWord(value, L"vcenter")) {
      s.textStyle &= ~(DT_BOTTOM | DT_WORDBREAK);
      s.textStyle |= DT_VCENTER | DT_SINGLELINE;
    }
    if (ContainsWord(value, L"bottom")) {
      s.textStyle &= ~DT_VCENTER;
      s.textStyle |= DT_BOTTOM;
    }
  } else if (name == L"itemendellipsis") {
    if (ParseBoolWord(value)) {
      s.textStyle |= DT_END_ELLIPSIS;
    } else {
      s.textStyle &= ~DT_END_ELLIPSIS;
    }
  } else if (name == L"itemtextpadding") {
    // Padding changes the row layout, so the list needs an update rather than a repaint.
    s.textPadding = ParseRectValue(value);
    NeedUpdate();
  } else if (name == L"itemtextcolor") {
    colour(s.textColor);
  } else if (name == L"itembkcolor") {
    colour(s.bkColor);
  } else if (name == L"itembkimage") {
    image(s.bkImage);
  } else if (name == L"itemaltbk") {
    flag(s.alternateBk);
  } else if (name == L"itemselectedtextcolor") {
    colour(s.selectedTextColor);
  } else if (name == L"itemselectedbkcolor") {
    colour(s.selectedBkColor);
  } else if (name == L"itemselectedimage") {
    image(s.selectedImage);
  } else if (name == L"itemhottextcolor") {
    colour(s.hotTextColor);
  } else if (name == L"itemhotbkcolor") {
    colour(s.hotBkColor);
  } else if (name == L"itemhotimage") {
    image(s.hotImage);
  } else if (name == L"itemdisabledtextcolor") {
    colour(s.disabledTextColor);
  } else if (name == L"itemdisabledbkcolor") {
    colour(s.disabledBkColor);
  } else if (name == L"itemdisabledimage") {
    image(s.disabledImage);
  } else if (name == L"itemlinecolor") {
    colour(s.lineColor);
  } else if (name == L"itemshowrowline") {
    flag(s.showRowLine);
  } else if (name == L"itemshowcolumnline") {
    flag(s.showColumnLine);
  } else if (name == L"itemshowhtml") {
    const bool show = ParseBoolWord(value);
    // Only a real change asks for an update.
    if (show != s.showHtml) {
      s.showHtml = show;
      NeedUpdate();
    }
  } else if (name == L"multiselect") {
    SetMultiSelect(ParseBoolWord(value));
  } else if (name == L"itemrselected") {
    SetRightClickSelects(ParseBoolWord(value));
  } else if (name == L"tilelayout") {
    // Read by EstimateSize when the height is calculated; nothing is redrawn here.
    s.tileLayout = ParseBoolWord(value);
  } else if (name == L"drop") {
    // The drop setting goes to both the body and the list.
    body_->SetAttribute(name, value);
    CVerticalLayoutUI::SetAttribute(name, value);
  } else if (name == L"vscrollbar" || name == L"hscrollbar" || name == L"vscrollbarstyle" ||
             name == L"hscrollbarstyle") {
    // The bars belong to the body, which scrolls the rows.
    body_->SetAttribute(name, value);
  } else if (name == L"ItemBkImageSwitchRes") {
    // These lists are applied by ApplySwitchRes, which picks one entry by index.
    ParseSwitchResList(value, bkImageSwitchRes_);
  } else if (name == L"ItemHotImageSwitchRes") {
    ParseSwitchResList(value, hotImageSwitchRes_);
  } else if (name == L"ItemSelImageSwitchRes") {
    ParseSwitchResList(value, selImageSwitchRes_);
  } else if (name == L"ItemBkTextColorSwitchRes") {
    ParseSwitchResList(value, textColorSwitchRes_);
  } else if (name == L"ItemHotTextColorSwitchRes") {
    ParseSwitchResList(value, hotTextColorSwitchRes_);
  } else if (name == L"ItemSelTextColorSwitchRes") {
    ParseSwitchResList(value, selTextColorSwitchRes_);
  } else if (name == L"ItemBkColorSwitchRes") {
    ParseSwitchResList(value, bkColorSwitchRes_);
  } else if (name == L"ItemHotBkColorSwitchRes") {
    ParseSwitchResList(value, hotBkColorSwitchRes_);
  } else if (name == L"ItemSelBkColorSwitchRes") {
    ParseSwitchResList(value, selBkColorSwitchRes_);
  } else {
    CVerticalLayoutUI::SetAttribute(name, value);
  }
}

// ---------------------------------------------------------------------------------------------
// CListUI: what the body does for the list

int CListUI::GetChildPadding() const { return body_->GetChildPadding(); }
// Padding, delayed destroy, scrolling and the scroll bars belong to the body, which holds the
// rows; the list forwards them.
int CListUI::GetChildVPadding() const { return body_->GetChildVPadding(); }
void CListUI::SetChildPadding(int h, int v) { body_->SetChildPadding(h, v); }
bool CListUI::IsDelayedDestroy() const { return body_->IsDelayedDestroy(); }
void CListUI::SetDelayedDestroy(bool value) { body_->SetDelayedDestroy(value); }
SIZE CListUI::GetScrollPos() const { return body_->GetScrollPos(); }
SIZE CListUI::GetScrollRange() const { return body_->GetScrollRange(); }
void CListUI::SetScrollPos(SIZE pos, bool notify) { body_->SetScrollPos(pos, notify); }
void CListUI::LineUp() { body_->LineUp(); }
void CListUI::LineDown() { body_->LineDown(); }
void CListUI::PageUp() { body_->PageUp(); }
void CListUI::PageDown() { body_->PageDown(); }
void CListUI::ScrollToTop() { body_->ScrollToTop(); }
void CListUI::ScrollToBottom() { body_->ScrollToBottom(); }
void CListUI::LineLeft() { body_->LineLeft(); }
void CListUI::LineRight() { body_->LineRight(); }
void CListUI::PageLeft() { body_->PageLeft(); }
void CListUI::PageRight() { body_->PageRight(); }
void CListUI::ScrollToLeftEnd() { body_->ScrollToLeftEnd(); }
void CListUI::ScrollToRightEnd() { body_->ScrollToRightEnd(); }
void CListUI::EnableScrollBars(bool vertical, bool horizontal) {
  body_->EnableScrollBars(vertical, horizontal);
}
IScrollBarUI* CListUI::GetVerticalScrollBar() const { return body_->GetVerticalScrollBar(); }
IScrollBarUI* CListUI::GetHorizontalScrollBar() const { return body_->GetHorizontalScrollBar(); }

}  // namespace SkinUI
