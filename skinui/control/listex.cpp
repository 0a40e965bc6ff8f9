/*
 * Provides the extended list, whose cells can be edited in place, its header item with an optional
 * check box, and the text row that feeds both. A row takes the release over a cell and asks its
 * CListExUI to open a cell editor there. The list opens a rich edit or a combo box, both created
 * on first use and kept as floating children. The list must be registered as a notifier by the
 * window's code, because its Notify writes the edited text back into the row, and it keeps header
 * and row check boxes in step with each other. The check-box state machine in InlineCheckBox is
 * shared by the header item and the row.
 */
#include "listex.h"

#include <algorithm>
#include <cwchar>

#include "attributeparsers.h"
#include "controlfactory.h"
#include "listheader.h"
#include "paintmanager.h"
#include "renderkit.h"
#include "richeditui.h"

namespace SkinUI {

namespace {

// Builds a "dest='l,t,r,b'" image modifier for rc, measured from origin's top-left. For example,
// rc {110,20,126,36} with origin {100,10,…} gives dest='10,10,26,26'.
CUIString FormatDest(const RECT& rc, const RECT& origin) {
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"dest='%d,%d,%d,%d'", static_cast<int>(rc.left - origin.left),
                static_cast<int>(rc.top - origin.top), static_cast<int>(rc.right - origin.left),
                static_cast<int>(rc.bottom - origin.top));
  return CUIString(buffer);
}

// Tries each class name in order through the control factory and returns the first control that
// gets created, or nullptr when none of them is known.
CControlUI* CreateFirstKnown(std::initializer_list<const wchar_t*> classNames) {
  for (const wchar_t* name : classNames) {
    if (CControlUI* control = CControlFactory::Instance().CreateByClassName(CUIString(name)))
      return control;
  }
  return nullptr;
}

// Returns null when there is no header, when the column is negative or past the header's children,
// or when that child does not answer the "ListContainerHeaderItem" interface.
CListContainerHeaderItemUI* HeaderItemAt(CListHeaderUI* header, int column) {
  if (header == nullptr || column < 0) return nullptr;
  CControlUI* item = header->GetChildAt(column);
  if (item == nullptr) return nullptr;
  return static_cast<CListContainerHeaderItemUI*>(item->GetInterface(L"ListContainerHeaderItem"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// InlineCheckBox

bool InlineCheckBox::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Returns true for every check-box attribute it recognises, even when the value is dropped. A
  // negative width or height is ignored and the old size is kept.
  if (name == L"checkboxwidth" || name == L"checkboxheight") {
    const int n = ParseSignedDecimal(value);
    if (n >= 0) (name == L"checkboxwidth" ? width : height) = n;
  } else if (name == L"checkboxnormalimage") {
    normalImage = value;
  } else if (name == L"checkboxhotimage") {
    hotImage = value;
  } else if (name == L"checkboxpushedimage") {
    pushedImage = value;
  } else if (name == L"checkboxfocusedimage") {
    focusedImage = value;
  } else if (name == L"checkboxdisabledimage") {
    disabledImage = value;
  } else if (name == L"checkboxselectedimage") {
    selectedImage = value;
  } else if (name == L"checkboxforeimage") {
    foreImage = value;
  } else {
    return false;
  }
  return true;
}

RECT InlineCheckBox::Box(const RECT& owner) const {
  // Places the box 6 px in from the left of the owner and centres it vertically. For example, an
  // owner spanning top 0 to bottom 30 with a box 16 high puts the box top at 0 + (30-16)/2 = 7.
  const LONG top = owner.top + (owner.bottom - owner.top - height) / 2;
  return RECT{owner.left + 6, top, owner.left + 6 + width, top + height};
}

// Returns true only on a ButtonUp that ends a press which began inside the box and that lands
// inside it too, which counts as a click. invalidate is only ever set here and never cleared, so
// several calls can collect into one repaint.
bool InlineCheckBox::HandleMouse(const UiEvent& event, const RECT& box, bool& invalidate) {
  const bool inside = ::PtInRect(&box, event.point) != FALSE;
  switch (event.type) {
    case UiEventType::MouseMove: {
      // While a press that began inside is held, moving in and out of the box toggles the pushed
      // bit instead of the hot bit.
      const UINT bit = (state & kCheckPressedInside) != 0 ? kCheckPushed : kCheckHot;
      const UINT before = state;
      state = inside ? (state | bit) : (state & ~bit);
      invalidate = invalidate || state != before;
      return false;
    }
    case UiEventType::MouseLeave:
      state &= ~kCheckHot;
      invalidate = true;
      return false;
    case UiEventType::MouseEnter:
      if (inside) {
        state |= kCheckHot;
        invalidate = true;
      }
      return false;
    case UiEventType::ButtonDown:
    case UiEventType::DblClick:
      if (inside) {
        state |= kCheckPressedInside | kCheckPushed;
        invalidate = true;
      }
      return false;
    case UiEventType::ButtonUp:
      // A release with no earlier press inside is ignored, so a drag that starts outside never
      // toggles the box.
      if ((state & kCheckPressedInside) == 0) return false;
      state &= ~(kCheckPressedInside | kCheckPushed);
      invalidate = true;
      return inside;
    default:
      return false;
  }
}

void InlineCheckBox::Paint(HDC dc, CControlUI* control, const RECT& box) {
  const CUIString dest = FormatDest(box, control->GetPos());
  auto draw = [&](const CUIString& image) {
    return !image.IsEmpty() && control->DrawImage(dc, image.View(), dest.View());
  };
  // The pushed bit lasts only until the next paint.
  state &= ~kCheckPushed;
  // A checked box draws only the selected image, and adds the fore image on top only when the
  // selected image was drawn.
  if (checked) {
    if (draw(selectedImage)) draw(foreImage);
    return;
  }
  // The focused and disabled bits are refreshed from the control at every paint.
  state = control->IsFocused() ? (state | kCheckFocused) : (state & ~kCheckFocused);
  state = control->IsEnabled() ? (state & ~kCheckDisabled) : (state | kCheckDisabled);
  // Priority runs disabled, then hot, then focused. A state whose image is missing or fails to
  // draw falls through to the normal image.
  if ((state & kCheckDisabled) != 0) {
    if (draw(disabledImage)) return;
  } else if ((state & kCheckHot) != 0) {
    if (draw(hotImage)) return;
  } else if ((state & kCheckFocused) != 0) {
    if (draw(focusedImage)) return;
  }
  // The fore image is drawn only when the normal image was not drawn.
  if (draw(normalImage)) return;
  draw(foreImage);
}

// ---------------------------------------------------------------------------------------------
// CListExUI

CListExUI::~CListExUI() {
  // The window's code may have registered the list: no receiver is left dangling.
  if (manager_ != nullptr) manager_->RemoveNotifier(this);
}

void CListExUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // A removed list loses its manager long before it is deleted (the delayed destroy clears it
  // first), and a moved one changes it: the receiver the window's code registered goes then,
  // while the old manager is surely alive. The list never adds itself to the new one.
  if (manager_ != nullptr && manager_ != manager) manager_->RemoveNotifier(this);
  CListUI::SetManager(manager, parent, init);
}

CControlUI* CListExUI::FactoryCreate() { return new CListExUI(); }

// The class name differs from the name this control answers in GetInterface ("ListEx").
std::wstring_view CListExUI::GetClass() const { return L"XListUI"; }

void* CListExUI::GetInterface(std::wstring_view name) {
  if (name == L"ListEx") return static_cast<IListUI*>(this);
  return CListUI::GetInterface(name);
}

void CListExUI::HandleEvent(UiEvent& event) {
  // A press or a wheel turn anywhere on the list first hides the edit and shrinks the combo to
  // nothing, before the base handling can scroll or move the rows under the editor.
  if (event.type == UiEventType::ButtonDown || event.type == UiEventType::ScrollWheel) {
    CollapseEdit(true);
    CollapseCombo();
  }
  CListUI::HandleEvent(event);
}

// Each column query returns false when there is no header, the column is out of range, or the
// header child is not a container header item.
bool CListExUI::IsColumnEditable(int column) {
  CListContainerHeaderItemUI* item = HeaderItemAt(GetHeader(), column);
  return item != nullptr && item->IsEditable();
}

bool CListExUI::IsColumnComboable(int column) {
  CListContainerHeaderItemUI* item = HeaderItemAt(GetHeader(), column);
  return item != nullptr && item->IsComboable();
}

bool CListExUI::IsColumnCheckable(int column) {
  CListContainerHeaderItemUI* item = HeaderItemAt(GetHeader(), column);
  return item != nullptr && item->IsCheckable();
}

// Zero fixed size and a zero position make the editor take no space. hide controls whether it also
// stops being visible; GetInPlaceCombo collapses the edit without hiding it.
void CListExUI::CollapseEdit(bool hide) {
  if (inPlaceEdit_ == nullptr) return;
  inPlaceEdit_->SetFixedWidth(0);
  inPlaceEdit_->SetFixedHeight(0);
  inPlaceEdit_->SetPos(RECT{}, false);
  if (hide) inPlaceEdit_->SetVisible(false);
}

// The combo is shrunk but never hidden here.
void CListExUI::CollapseCombo() {
  if (inPlaceCombo_ == nullptr) return;
  inPlaceCombo_->SetFixedWidth(0);
  inPlaceCombo_->SetFixedHeight(0);
  inPlaceCombo_->SetPos(RECT{}, false);
}

CControlUI* CListExUI::GetInPlaceEdit() {
  // The edit is created once and then reused for every cell.
  if (inPlaceEdit_ == nullptr) {
    // A one-line rich edit over the cell; skins style it through their "RichEdit" defaults.
    auto* edit = new CRichEditUI();
    edit->SetName(L"ListEx_Edit");
    if (manager_ != nullptr) {
      // The skin's defaults go first so that the forced settings below win over them.
      const CUIString defaults(manager_->GetDefaultAttributeList(L"RichEdit"));
      if (!defaults.IsEmpty()) edit->ApplyAttributeList(defaults.View());
    }
    edit->SetBkColor(0xFFFFFFFF);
    edit->SetRichText(false);
    edit->SetMultiLine(false);
    edit->SetWantReturn(true);
    edit->SetFloat(true);
    edit->SetAttribute(L"autohscroll", L"true");
    // The edit is added through the CVerticalLayoutUI base, not through this class's AddChild.
    CVerticalLayoutUI::AddChild(edit);
    inPlaceEdit_ = edit;
  }
  // Only one editor keeps a size at a time, so asking for the edit collapses the combo.
  CollapseCombo();
  return inPlaceEdit_;
}

CControlUI* CListExUI::GetInPlaceCombo() {
  // When the factory knows no combo class, inPlaceCombo_ stays null, creation is tried again on
  // the next call, and nullptr is returned.
  if (inPlaceCombo_ == nullptr) {
    CControlUI* combo = CreateFirstKnown({L"CComboBoxUI"});
    if (combo != nullptr) {
      combo->SetName(L"ListEx_Combo");
      if (manager_ != nullptr) {
        const CUIString defaults(manager_->GetDefaultAttributeList(L"Combo"));
        if (!defaults.IsEmpty()) combo->ApplyAttributeList(defaults.View());
      }
      // Floating, so the list's own layout never stacks it below the body.
      combo->SetFloat(true);
      CVerticalLayoutUI::AddChild(combo);
      inPlaceCombo_ = combo;
    }
  }
  CollapseEdit(false);
  return inPlaceCombo_;
}

// Returns null for an index past the children and for a row that is not an extended text row.
CListTextExtElementUI* CListExUI::ExtRowAt(int index) const {
  CControlUI* row = GetChildAt(index);
  if (row == nullptr) return nullptr;
  return static_cast<CListTextExtElementUI*>(row->GetInterface(L"ListTextExElement"));
}

void CListExUI::ShowCellEditor(int row, int column, RECT cell, std::wstring_view text) {
  // An editable column is given the edit even when it is also comboable. A column of -1, meaning
  // the release hit no cell, collapses both editors.
  const bool editable = column >= 0 && IsColumnEditable(column);
  const bool comboable = column >= 0 && IsColumnComboable(column);
  if (!editable && !comboable) {
    CollapseEdit(true);
    CollapseCombo();
    return;
  }
  // cell is relative to the list's top-left. The floating editor's fixed XY takes it as it is,
  // while SetPos needs screen coordinates, so the list's position is added.
  const RECT absolute{cell.left + pos_.left, cell.top + pos_.top, cell.right + pos_.left,
                      cell.bottom + pos_.top};
  const int width = cell.right - cell.left;
  const int height = cell.bottom - cell.top;
  if (editable) {
    GetInPlaceEdit();
    CRichEditUI* edit = inPlaceEdit_;
    editRow_ = row;
    editColumn_ = column;
    edit->SetVisible(true);
    edit->SetFixedWidth(width);
    edit->SetFixedHeight(height);
    edit->SetFixedXY(SIZE{cell.left, cell.top});
    // One line of the item font, centred vertically in the cell.
    const int lineHeight =
        CRenderKit::MeasureText(manager_ != nullptr ? manager_->GetHdc() : nullptr, manager_,
                                L"TTT", GetItemStyle()->font)
            .cy;
    inPlaceEdit_->SetTextPadding(RECT{2, (height - lineHeight) / 2, 2, 0});
    edit->SetText(text);
    edit->SetPos(absolute, true);
    // The edit takes focus, so the cell is committed in Notify when that focus is lost.
    edit->SetFocus();
    return;
  }
  CControlUI* combo = GetInPlaceCombo();
  if (combo == nullptr) return;
  // Any entries left over from the previous cell are removed before the filler, if one is set,
  // adds this cell's choices.
  if (auto* items = static_cast<IContainerUI*>(combo->GetInterface(L"IContainer")))
    items->RemoveAllChildren();
  editColumn_ = column;
  editRow_ = row;
  combo->SetText(text);
  if (comboFiller_ != nullptr) comboFiller_->FillCombo(combo, row, column);
  combo->SetFixedWidth(width);
  combo->SetFixedHeight(height);
  combo->SetFixedXY(SIZE{cell.left, cell.top});
  combo->SetVisible(true);
  combo->SetPos(absolute, true);
}

// Each branch returns, so a message is handled by at most one of them.
void CListExUI::Notify(NotifyMsg& msg) {
  CControlUI* sender = msg.sender;
  if (sender == nullptr) return;
  CListHeaderUI* header = GetHeader();
  if (msg.type == L"listheaditemchecked" && header != nullptr && sender->GetParent() == header) {
    // The header item's check box sets every extended row to its state. Rows of other kinds are
    // skipped.
    const bool checked = msg.lParam != 0;
    for (int i = 0; i < GetChildCount(); ++i) {
      if (CListTextExtElementUI* row = ExtRowAt(i)) row->SetChecked(checked);
    }
    return;
  }
  if (msg.type == L"listitemchecked" && sender->GetParent() == GetListBody()) {
    // The high word of wParam picks the header column. The rows send their index masked to the low
    // 16 bits, which leaves a high word of 0, so header item 0 is the one updated.
    CListContainerHeaderItemUI* item =
        HeaderItemAt(header, static_cast<int>(HIWORD(static_cast<DWORD>(msg.wParam))));
    if (item == nullptr) return;
    // An unchecked row makes the header unchecked at once and skips the loop. A checked row sets
    // it only when no extended row is left unchecked.
    bool all = msg.lParam != 0;
    for (int i = 0; all && i < GetChildCount(); ++i) {
      CListTextExtElementUI* row = ExtRowAt(i);
      if (row != nullptr && !row->IsChecked()) all = false;
    }
    item->SetChecked(all);
    return;
  }
  // Only a focus loss commits the edit. The text goes to the row being edited, the edit position
  // is reset and the edit is hidden. Every other message from the edit is consumed here without
  // effect.
  if (inPlaceEdit_ != nullptr && sender == inPlaceEdit_) {
    if (editRow_ < 0 || editColumn_ < 0) return;
    if (msg.type == L"killfocus") {
      const CUIString text = inPlaceEdit_->GetText();
      if (CListTextExtElementUI* row = ExtRowAt(editRow_)) row->SetText(editColumn_, text.View());
      editRow_ = -1;
      editColumn_ = -1;
      CollapseEdit(true);
    }
    return;
  }
  if (inPlaceCombo_ != nullptr && sender == inPlaceCombo_) {
    if (editRow_ < 0 || editColumn_ < 0) return;
    // The combo box reports a choice as "itemselect" (new index in wParam); "listitemselect"
    // carries it in lParam. Either one writes the chosen text into the cell.
    const bool chosen = (msg.type == L"listitemselect" && static_cast<int>(msg.lParam) >= 0) ||
                        (msg.type == L"itemselect" && static_cast<int>(msg.wParam) >= 0);
    // After a choice the combo collapses, but editRow_ and editColumn_ are kept, so later choices
    // from it still write into the same cell.
    if (chosen) {
      const CUIString text = inPlaceCombo_->GetText();
      if (CListTextExtElementUI* row = ExtRowAt(editRow_)) row->SetText(editColumn_, text.View());
      CollapseCombo();
    }
    return;
  }
  // Scrolling the list while a cell is being edited hides the edit and shrinks the combo. The edit
  // position stays set.
  if (msg.type == L"scroll" && sender == this &&
      (inPlaceEdit_ != nullptr || inPlaceCombo_ != nullptr) && editRow_ >= 0 && editColumn_ >= 0) {
    if (inPlaceEdit_ != nullptr) inPlaceEdit_->SetVisible(false);
    CollapseCombo();
  }
}

// ---------------------------------------------------------------------------------------------
// CListContainerHeaderItemUI

CListContainerHeaderItemUI::CListContainerHeaderItemUI() { minWidth_ = 16; }

// A header item keeps a minimum width of 16 px, which is set in the constructor.
CControlUI* CListContainerHeaderItemUI::FactoryCreate() { return new CListContainerHeaderItemUI(); }

std::wstring_view CListContainerHeaderItemUI::GetClass() const {
  return L"ListContainerHeaderItem";
}

void* CListContainerHeaderItemUI::GetInterface(std::wstring_view name) {
  if (name == L"ListContainerHeaderItem") return static_cast<CListContainerHeaderItemUI*>(this);
  return CHorizontalLayoutUI::GetInterface(name);
}

UINT CListContainerHeaderItemUI::GetControlFlags() const { return look_.ControlFlags(IsEnabled()); }

void CListContainerHeaderItemUI::SetTextColor(DWORD colour) {
  look_.textColor = colour;
  Invalidate();
}

// Does nothing when the state is unchanged, which avoids a repaint. Otherwise it keeps the checked
// flag and the kCheckChecked bit in step.
void CListContainerHeaderItemUI::SetChecked(bool checked) {
  if (check_.checked == checked) return;
  check_.checked = checked;
  check_.state = checked ? (check_.state | kCheckChecked) : (check_.state & ~kCheckChecked);
  Invalidate();
}

RECT CListContainerHeaderItemUI::GetSeparatorZone() const {
  return HeaderSeparatorZone(pos_, look_.sepWidth);
}

RECT CListContainerHeaderItemUI::GetSeparatorHitZone() const {
  return HeaderSeparatorHitZone(pos_, look_.sepWidth);
}

void CListContainerHeaderItemUI::HandleEvent(UiEvent& event) {
  // When the item takes no mouse input, its mouse and drag events go to the parent header, or to
  // the container base when there is no parent.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) {
      parent_->HandleEvent(event);
    } else {
      CContainerUI::HandleEvent(event);
    }
    return;
  }
  if (checkable_) {
    bool invalidate = false;
    if (check_.HandleMouse(event, check_.Box(pos_), invalidate)) {
      SetChecked(!check_.checked);
      // wParam carries the item's index among the header's children and lParam the new state.
      // CListExUI::Notify reacts to this because the sender's parent is the header.
      auto* header = parent_ != nullptr
                         ? static_cast<CContainerUI*>(parent_->GetInterface(L"Container"))
                         : nullptr;
      if (header != nullptr && manager_ != nullptr)
        manager_->SendNotification(this, L"listheaditemchecked",
                                   static_cast<WPARAM>(header->GetChildIndex(this)),
                                   check_.checked ? 1 : 0);
    }
    // Check-box handling does not consume the event, so the same press and release also go on to
    // the header behaviour below.
    if (invalidate) Invalidate();
  }
  if (event.type == UiEventType::FocusGained || event.type == UiEventType::FocusLost) Invalidate();
  switch (event.type) {
    case UiEventType::ButtonDown:
    case UiEventType::DblClick:
      if (!IsEnabled()) return;
      // A press on the separator hit zone starts a drag inside look_.Press and sends no click
      // notification. A press elsewhere sends "listheaderclick".
      if (look_.Press(event.point, GetSeparatorHitZone())) {
        if (manager_ != nullptr) manager_->SendNotification(this, L"listheaderclick");
        Invalidate();
      }
      return;
    case UiEventType::MouseMove:
      if ((look_.buttonState & kHeaderDragging) != 0) {
        // This item's width grows by the cursor's travel, in plain pixels.
        const int dx = event.point.x - look_.dragStart.x;
        // For example, with a width of 100 and a drag start at x 300, a move to x 310 gives 110
        // when sepWidth is 4 and 90 when it is -4.
        const int width = (pos_.right - pos_.left) + (look_.sepWidth >= 0 ? dx : -dx);
        // A width at or below the minimum is dropped and dragStart is not moved, so the next move
        // measures from the last accepted point.
        if (width > GetMinWidth()) {
          fixedWidth_ = width;
          look_.dragStart = event.point;
          if (parent_ != nullptr) parent_->NeedParentUpdate();
        }
        return;
      }
      break;
    default:
      if (HandleHeaderItemCommonEvent(*this, look_.buttonState, look_.dragable,
                                      GetSeparatorHitZone(), event)) {
        return;
      }
      break;
  }
  CContainerUI::HandleEvent(event);
}

void CListContainerHeaderItemUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // The checks run in a fixed order: check-box attributes first, then showhtml, then look_'s own
  // attributes, then the column flags, and the container base gets the rest.
  if (check_.SetAttribute(name, value)) {
    Invalidate();
  } else if (name == L"showhtml") {
    // Unlike the plain list's header item, this one repaints on every "showhtml".
    look_.showHtml = ParseBoolWord(value);
    Invalidate();
  } else if (look_.SetAttribute(*this, name, value)) {
    return;
  } else if (name == L"editable") {
    editable_ = ParseBoolWord(value);
  } else if (name == L"comboable") {
    comboable_ = ParseBoolWord(value);
  } else if (name == L"checkable") {
    checkable_ = ParseBoolWord(value);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

SIZE CListContainerHeaderItemUI::EstimateSize(SIZE available) {
  return EstimateHeaderItemSize(*this, available);
}

void CListContainerHeaderItemUI::PaintStatusImage(HDC dc) {
  look_.PaintStateImage(dc, *this);
  // The separator image is placed at the separator zone, measured from the item's own top-left.
  if (!look_.sepImage.IsEmpty())
    look_.PaintSeparator(dc, *this, FormatDest(GetSeparatorZone(), pos_));
  if (checkable_) check_.Paint(dc, this, check_.Box(pos_));
}

void CListContainerHeaderItemUI::PaintText(HDC dc) {
  // The text is shifted right by the check box's width when the item is checkable.
  look_.PaintText(dc, *this, checkable_ ? check_.width : 0);
}

// ---------------------------------------------------------------------------------------------
// CListTextExtElementUI

CControlUI* CListTextExtElementUI::FactoryCreate() { return new CListTextExtElementUI(); }

std::wstring_view CListTextExtElementUI::GetClass() const { return L"ListTextExElementUI"; }

void* CListTextExtElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListTextExElement") return static_cast<CListTextExtElementUI*>(this);
  // The label element's answers: this row is no plain text element.
  return CListLabelElementUI::GetInterface(name);
}

void CListTextExtElementUI::SetOwner(CControlUI* owner) {
  CListTextElementUI::SetOwner(owner);
  // ownerList_ is null when the owner does not answer the "List" interface.
  ownerList_ = owner != nullptr ? static_cast<CListUI*>(owner->GetInterface(L"List")) : nullptr;
}

CListExUI* CListTextExtElementUI::ListEx() const {
  // The static cast is made only after the list answers "ListEx". Otherwise this returns null and
  // the row behaves like a label row.
  return ownerList_ != nullptr && ownerList_->GetInterface(L"ListEx") != nullptr
             ? static_cast<CListExUI*>(ownerList_)
             : nullptr;
}

bool CListTextExtElementUI::HasCheckableColumn() const {
  CListExUI* list = ListEx();
  if (list == nullptr || list->GetHeader() == nullptr) return false;
  // Only the first kMaxListColumns header items are checked.
  const int columns = std::min(list->GetHeader()->GetChildCount(), kMaxListColumns);
  for (int i = 0; i < columns; ++i) {
    if (list->IsColumnCheckable(i)) return true;
  }
  return false;
}

void CListTextExtElementUI::SetText(int column, std::wstring_view text) {
  // Text set before the row has an owner list, or for a negative column, is dropped.
  if (ownerList_ == nullptr || column < 0) return;
  // The columns the list counts: a header item added to the header directly counts from the
  // list's next layout on.
  const int columns = ownerList_->GetItemStyle()->columnCount;
  if (column >= columns) return;
  // Storage grows only up to the list's column count. Setting the same text again causes no
  // repaint.
  if (texts_.size() < static_cast<size_t>(columns)) texts_.resize(static_cast<size_t>(columns));
  CUIString& entry = texts_[static_cast<size_t>(column)];
  if (entry.View() == text) return;
  entry = text;
  Invalidate();
}

void CListTextExtElementUI::SetChecked(bool checked) {
  if (check_.checked == checked) return;
  check_.checked = checked;
  check_.state = checked ? (check_.state | kCheckChecked) : (check_.state & ~kCheckChecked);
  Invalidate();
}

void CListTextExtElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (check_.SetAttribute(name, value)) {
    Invalidate();
  } else {
    CListElementUI::SetAttribute(name, value);
  }
}

void CListTextExtElementUI::HandleEvent(UiEvent& event) {
  // When the row takes no mouse input, its mouse and drag events go to the owner list, or to the
  // label base when there is no owner list.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (ownerList_ != nullptr) {
      ownerList_->HandleEvent(event);
    } else {
      CListLabelElementUI::HandleEvent(event);
    }
    return;
  }
  if (HandleLinkEvent(event)) return;

  // The cell editor opens on a release while the list has the focus.
  CListExUI* list = ListEx();
  if (event.type == UiEventType::ButtonUp && list != nullptr && list->IsFocused() &&
      owner_ != nullptr) {
    const ListItemStyle& s = *owner_->GetItemStyle();
    int column = -1;
    // The column hit is the one whose cell, with text padding taken off, holds the point. When
    // none holds it, column stays -1 and ShowCellEditor collapses both editors.
    for (int i = 0; i < s.columnCount; ++i) {
      const RECT cell{s.columns[i].left + s.textPadding.left, pos_.top + s.textPadding.top,
                      s.columns[i].right - s.textPadding.right, pos_.bottom - s.textPadding.bottom};
      if (::PtInRect(&cell, event.point)) {
        column = i;
        break;
      }
    }
    RECT cell{};
    CUIString text;
    if (column >= 0) {
      const CUIRect& lp = list->GetPos();
      // The editor cell is inset 1 px on each side and measured from the list's top-left. It is
      // seeded with the row's own text, not the text provider's.
      cell = RECT{s.columns[column].left + 1 - lp.left, pos_.top + 1 - lp.top,
                  s.columns[column].right - 1 - lp.left, pos_.bottom - 1 - lp.top};
      text = GetText(column);
    }
    list->ShowCellEditor(index_, column, cell, text.View());
  }

  // One check box per row, shown while any column of the list is checkable.
  if (HasCheckableColumn()) {
    bool invalidate = false;
    if (check_.HandleMouse(event, check_.Box(pos_), invalidate)) {
      SetChecked(!check_.checked);
      if (manager_ != nullptr)
        manager_->SendNotification(this, L"listitemchecked",
                                   static_cast<WPARAM>(static_cast<DWORD>(index_) & 0xFFFF),
                                   check_.checked ? 1 : 0);
    }
    if (invalidate) Invalidate();
  }
  CListLabelElementUI::HandleEvent(event);
}

// The stopControl argument is not used. Every call returns true, and a row outside the paint
// rectangle paints nothing.
bool CListTextExtElementUI::PaintContent(HDC dc, const RECT& paint, CControlUI*) {
  RECT overlap{};
  if (!::IntersectRect(&overlap, &paint, &pos_)) return true;
  // The background goes first, then the check box, then the column texts on top.
  PaintItemPart(dc);
  PaintStatusImage(dc);
  PaintItemText(dc, pos_);
  return true;
}

void CListTextExtElementUI::PaintStatusImage(HDC dc) {
  if (HasCheckableColumn()) check_.Paint(dc, this, check_.Box(pos_));
}

void CListTextExtElementUI::PaintItemText(HDC dc, const RECT& item) {
  // Nothing is painted, and the links are not reset, until the row has both its list face and an
  // owner.
  if (list_ == nullptr || owner_ == nullptr) return;
  const ListItemStyle& s = *owner_->GetItemStyle();
  CListExUI* list = ListEx();
  const DWORD colour = StateTextColor(nullptr);
  const UINT style = s.textStyle | DT_SINGLELINE;
  linkCount_ = 0;
  for (int i = 0; i < s.columnCount && i < kMaxListColumns; ++i) {
    RECT cell{s.columns[i].left, item.top, s.columns[i].right, item.bottom};
    // A cell colour fills the whole column before the padding is taken off.
    if (cellColours_[i].enabled) CRenderKit::FillColor(dc, cell, cellColours_[i].colour);
    cell.left += s.textPadding.left;
    cell.top += s.textPadding.top;
    cell.right -= s.textPadding.right;
    cell.bottom -= s.textPadding.bottom;
    // A checkable column starts its text after the check box.
    if (list != nullptr && list->IsColumnCheckable(i)) cell.left += check_.width;
    CUIString text;
    if (list_->GetTextProvider() != nullptr) {
      text = CUIString(list_->GetTextProvider()->GetItemText(this, index_, i));
    } else {
      text = GetText(i);
    }
    if (s.showHtml) {
      // Each column gets the link slots that are still free and fills them from linkCount_ onward.
      // For example, 3 links in the first column leave 5 slots for the next.
      int links = kMaxLinks - linkCount_;
      CRenderKit::DrawHtmlText(dc, manager_, cell, text.View(), colour, &linkRects_[linkCount_],
                               &linkTexts_[linkCount_], &links, s.font, style);
      linkCount_ += links;
      if (linkCount_ >= kMaxLinks) break;
    } else {
      CRenderKit::DrawPlainText(dc, manager_, cell, text.View(), colour, s.font, style);
    }
  }
  // Slots this paint left unused are cleared, so links from an earlier paint can no longer be
  // hovered or clicked.
  for (int i = linkCount_; i < kMaxLinks; ++i) {
    linkRects_[i] = RECT{};
    linkTexts_[i].Empty();
  }
}

}  // namespace SkinUI
