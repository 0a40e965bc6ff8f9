/*
 * Implements the option button and the check box on top of the button control. An option keeps a
 * selected flag mirrored into the kSelected state bit. Giving it a group name registers it with
 * its paint manager, so selecting one member deselects the other members of that group. While
 * selected, it draws with its own images, colours, font and tooltip, each of which a
 * switch-resource index can replace. The check box reuses the same storing and group logic,
 * reports its new state with "selectchanged", and with auto-check set toggles itself on mouse
 * down.
 */
#include "option.h"

#include "attributeparsers.h"
#include "drawinfo.h"
#include "paintmanager.h"
#include "resourcemanager.h"

namespace SkinUI {

namespace {

// Indexes into both selectedSwitchLists_ and kSelectedListNames, so the order here must match the
// order of the names.
enum SelectedList { kSelNormal, kSelHot, kSelPushed, kSelFore, kSelTextColor, kSelBkColor };

// SetAttribute stores the list whose name is at position i into selectedSwitchLists_[i], and
// ApplySwitchRes later picks one key from each list.
constexpr const wchar_t* kSelectedListNames[6] = {
    L"SelNormalImageSwitchRes", L"SelHotImageSwitchRes",  L"SelPushedImageSwitchRes",
    L"SelForeImageSwitchRes",   L"SelTextColorSwitchRes", L"SelBkColorSwitchRes"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// COptionUI

COptionUI::COptionUI() = default;

// Leaves the manager's group list on destruction so that the list keeps no pointer to a deleted
// control.
COptionUI::~COptionUI() {
  if (manager_ != nullptr && !group_.IsEmpty()) manager_->RemoveOptionGroup(group_.View(), this);
}

CControlUI* COptionUI::FactoryCreate() { return new COptionUI(); }

std::wstring_view COptionUI::GetClass() const { return L"OptionUI"; }

void* COptionUI::GetInterface(std::wstring_view name) {
  if (name == L"Option") return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // Leaving a manager must also leave its group list, or the list would keep a pointer that
  // outlives this control.
  if (manager_ != nullptr && manager_ != manager && !group_.IsEmpty())
    manager_->RemoveOptionGroup(group_.View(), this);
  CButtonUI::SetManager(manager, parent, init);
  // The control joins the group only on an init pass. A call with init false moves it to the new
  // manager without adding it to that manager's group list.
  if (init && !group_.IsEmpty() && manager_ != nullptr)
    manager_->AddOptionGroup(group_.View(), this);
}

void COptionUI::SetEnabled(bool value) {
  CButtonUI::SetEnabled(value);
  // The button resets its whole state word; the selected bit must survive that.
  if (selected_) state_ |= kSelected;
}

// An empty name leaves the current group, and does nothing if there is none. The same name again
// is ignored so the control is not registered twice. Without a manager only the name is stored,
// and the next init pass of SetManager joins the group.
void COptionUI::SetGroup(std::wstring_view name) {
  if (name.empty()) {
    if (group_.IsEmpty()) return;
    if (manager_ != nullptr) manager_->RemoveOptionGroup(group_.View(), this);
    group_.Empty();
    return;
  }
  if (group_ == name) return;
  if (!group_.IsEmpty() && manager_ != nullptr) manager_->RemoveOptionGroup(group_.View(), this);
  group_ = name;
  if (manager_ != nullptr) manager_->AddOptionGroup(group_.View(), this);
}

// Returns false when the value is unchanged, which lets callers skip notifying and repainting. It
// keeps selected_ and the kSelected bit in step.
bool COptionUI::StoreSelected(bool selected) {
  if (selected == selected_) return false;
  selected_ = selected;
  if (selected_)
    state_ |= kSelected;
  else
    state_ &= ~kSelected;
  return true;
}

// Callers check manager_ first. A copy is walked because deselecting another member can notify a
// handler, and that handler may change the group array during the loop.
void COptionUI::DeselectOthers(bool triggerEvent) {
  CStdPtrArray* members = manager_->GetOptionGroup(group_.View());
  if (members == nullptr) return;
  const CStdPtrArray copy(*members);
  for (int i = 0; i < copy.GetSize(); ++i) {
    auto* other = static_cast<COptionUI*>(copy[i]);
    if (other != this) other->Selected(false, triggerEvent);
  }
}

// Others are deselected only when this control becomes selected. For example, with A selected,
// B.Selected(true, true) stores true on B, A then sends its own "selectchanged", and B sends its
// "selectchanged" last. Deselecting a member never selects another, so a group can end up with
// none selected.
void COptionUI::Selected(bool selected, bool triggerEvent) {
  if (!StoreSelected(selected)) return;
  if (manager_ != nullptr) {
    if (!group_.IsEmpty() && selected_) DeselectOthers(triggerEvent);
    if (triggerEvent) Notify(L"selectchanged");
  }
  Invalidate();
}

// Clicking a grouped option that is already selected changes nothing, because StoreSelected
// returns false. An ungrouped option toggles on each click.
bool COptionUI::ActivateButton(bool right) {
  if (!CButtonUI::ActivateButton(right)) return false;
  if (!group_.IsEmpty())
    Selected(true, true);
  else
    Selected(!selected_, true);
  return true;
}

CUIString COptionUI::GetToolTip() const {
  if (selected_ && !selectedToolTip_.IsEmpty()) return GetSelectedToolTip();
  return CButtonUI::GetToolTip();
}

// For resource text the stored value is a key, and the resource manager looks up the text shown.
CUIString COptionUI::GetSelectedToolTip() const {
  if (!IsResourceText()) return selectedToolTip_;
  return CResourceManager::GetInstance().GetText(selectedToolTip_.View());
}

// Markup writes a line break as "<n>", so "Open<n>file" becomes two lines.
void COptionUI::SetSelectedToolTip(std::wstring_view text) {
  CUIString value(text);
  value.Replace(L"<n>", L"\r\n");
  selectedToolTip_ = value;
}

void COptionUI::SetSelectedStateImage(std::wstring_view image) {
  selectedStateImage_ = image;
  Invalidate();
}

// A double-click inside a selected option reports "dbclick" in place of the button's own handling.
void COptionUI::HandleEvent(UiEvent& event) {
  if (event.type == UiEventType::DblClick && selected_ && ::PtInRect(&pos_, event.point)) {
    Notify(L"dbclick");
    return;
  }
  CButtonUI::HandleEvent(event);
}

// The switch-list names are checked first. Because "selected" notifies, loading markup with a
// manager present sends "selectchanged".
void COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  for (int i = 0; i < 6; ++i) {
    if (name == kSelectedListNames[i]) {
      ParseSwitchResList(value, selectedSwitchLists_[i]);
      return;
    }
  }
  auto storeImage = [&](CUIString& field) {
    field = value;
    Invalidate();
  };
  if (name == L"group")
    SetGroup(value);
  else if (name == L"selected")
    Selected(ParseBoolWord(value), true);
  else if (name == L"selectedimage")
    storeImage(selectedImage_);
  else if (name == L"selectedhotimage")
    storeImage(selectedHotImage_);
  else if (name == L"selectedpushedimage")
    storeImage(selectedPushedImage_);
  else if (name == L"selecteddisabledimage")
    storeImage(selectedDisabledImage_);
  else if (name == L"selectedforeimage")
    storeImage(selectedForeImage_);
  else if (name == L"selectedstateimage")
    SetSelectedStateImage(value);
  else if (name == L"selectedstatecount") {
    selectedStateCount_ = ParseSignedDecimal(value);
    Invalidate();
  } else if (name == L"selectedbkcolor")
    selectedBkColor_ = ParseHexColor(value);
  else if (name == L"selectedtextcolor")
    selectedTextColor_ = ParseHexColor(value);
  else if (name == L"selectedfont") {
    // A font change can change the text size, so the next layout must measure again.
    selectedFont_ = ParseSignedDecimal(value);
    needsEstimate_ = true;
    Invalidate();
  } else if (name == L"selectedtooltip")
    SetSelectedToolTip(value);
  else
    CButtonUI::SetAttribute(name, value);
}

SIZE COptionUI::EstimateSize(SIZE available) {
  if (selectedFont_ == -1) return CButtonUI::EstimateSize(available);
  // The label measures with its font (or its hot font while hot); the selected font, when set,
  // is the one measured in every state so the control does not change size on selection.
  const int font = font_;
  const int hotFont = hotFont_;
  font_ = selectedFont_;
  hotFont_ = -1;
  const SIZE size = CButtonUI::EstimateSize(available);
  // Both fonts are put back straight away, so painting still sees the real ones. Setting hotFont_
  // to -1 during the measurement keeps the hot font out of it.
  font_ = font;
  hotFont_ = hotFont;
  return size;
}

// A selected option with selectedBkColor_ 0 paints no background at all, not even the normal one.
void COptionUI::PaintBkColor(HDC dc) {
  if (!selected_) {
    CButtonUI::PaintBkColor(dc);
    return;
  }
  if (selectedBkColor_ == 0) return;
  const SIZE round = GetBkColorRound();
  CRenderKit::FillColor(dc, pos_, AdjustColorByHsl(selectedBkColor_), round.cx, round.cy);
}

void COptionUI::CutSelectedStateStrip() {
  CutStrip(selectedStateImage_, selectedStateCount_, selectedImage_, selectedHotImage_,
           selectedPushedImage_, selectedDisabledImage_);
}

void COptionUI::PaintStatusImage(HDC dc) {
  if (!selected_) {
    CButtonUI::PaintStatusImage(dc);
    return;
  }
  // The strip is cut and the state bits are refreshed on every paint. The first state whose image
  // is set is tried; if that draw fails, or no state matches, selectedImage_ is drawn.
  CutSelectedStateStrip();
  RefreshStateBits();
  if ((state_ & kPushed) && !selectedPushedImage_.IsEmpty()) {
    if (DrawImage(dc, selectedPushedImage_.View())) return;
  } else if ((state_ & kHot) && !selectedHotImage_.IsEmpty()) {
    if (DrawImage(dc, selectedHotImage_.View())) return;
  } else if ((state_ & kDisabled) && !selectedDisabledImage_.IsEmpty()) {
    if (DrawImage(dc, selectedDisabledImage_.View())) return;
  }
  if (!selectedImage_.IsEmpty()) DrawImage(dc, selectedImage_.View());
}

// Falls back to the button's fore image when the option is not selected, the selected image is
// unset, or drawing it fails.
void COptionUI::PaintForeImage(HDC dc) {
  if (selected_ && !selectedForeImage_.IsEmpty() && DrawImage(dc, selectedForeImage_.View()))
    return;
  CButtonUI::PaintForeImage(dc);
}

// The selected font is used when set, else the normal font. A non-zero selected colour is used,
// else the text colour, and a disabled control always uses the disabled colour.
void COptionUI::PaintText(HDC dc) {
  if (!selected_) {
    CButtonUI::PaintText(dc);
    return;
  }
  ResolveDefaultColours();
  const int font = selectedFont_ != -1 ? selectedFont_ : font_;
  const CUIString text = GetText();
  if (text.IsEmpty()) return;
  const RECT rc = TextRect(GetTextPadding());
  DWORD colour = selectedTextColor_ != 0 ? selectedTextColor_ : textColor_;
  if (!IsEnabled()) colour = disabledTextColor_;
  DrawLabelText(dc, rc, text.View(), colour, font, colour, font, false);
}

// The button applies its own lists first, and a negative index stops here. Each field changes only
// if its list has an entry at the index; with index 2 and a list of two keys, that field is left
// as it is.
void COptionUI::ApplySwitchRes(int index) {
  CButtonUI::ApplySwitchRes(index);
  if (index < 0) return;
  CResourceManager& resources = CResourceManager::GetInstance();
  auto key = [&](int list) -> const CUIString* {
    const std::vector<CUIString>& keys = selectedSwitchLists_[list];
    return static_cast<size_t>(index) < keys.size() ? &keys[index] : nullptr;
  };
  auto image = [&](int list, CUIString& field) {
    if (const CUIString* k = key(list)) {
      field = resources.GetImageResource(k->View());
      Invalidate();
    }
  };
  image(kSelNormal, selectedImage_);
  image(kSelHot, selectedHotImage_);
  image(kSelPushed, selectedPushedImage_);
  image(kSelFore, selectedForeImage_);
  if (const CUIString* k = key(kSelTextColor))
    selectedTextColor_ = resources.GetColorResource(k->View());
  if (const CUIString* k = key(kSelBkColor))
    selectedBkColor_ = resources.GetColorResource(k->View());
}

// ---------------------------------------------------------------------------------------------
// CCheckBoxUI

CCheckBoxUI::CCheckBoxUI() = default;
CCheckBoxUI::~CCheckBoxUI() = default;

CControlUI* CCheckBoxUI::FactoryCreate() { return new CCheckBoxUI(); }

std::wstring_view CCheckBoxUI::GetClass() const { return L"CheckBoxUI"; }

// Also answers "Option", so code that asks for the option interface gets the check box.
void* CCheckBoxUI::GetInterface(std::wstring_view name) {
  if (name == L"CheckBox" || name == L"Option") return this;
  return CButtonUI::GetInterface(name);
}

// An ungrouped box reports both directions with 1 or 0. A grouped box notifies only on becoming
// selected, after the others are deselected.
void CCheckBoxUI::Selected(bool selected, bool triggerEvent) {
  if (!StoreSelected(selected)) return;
  if (manager_ != nullptr) {
    if (group_.IsEmpty()) {
      if (triggerEvent) Notify(L"selectchanged", selected_ ? 1 : 0);
    } else if (selected_) {
      DeselectOthers(triggerEvent);
      if (triggerEvent) Notify(L"selectchanged", 1);
    }
  }
  Invalidate();
}

void CCheckBoxUI::HandleEvent(UiEvent& event) {
  // With mouse input disabled, mouse and drag events go to the parent, so clicks pass through the
  // box.
  if (!IsMouseEnabled() && IsMouseOrDragEvent(event.type)) {
    if (parent_ != nullptr) parent_->HandleEvent(event);
    return;
  }
  // Toggles on button down, not on release. A press outside the box or on a disabled box is
  // swallowed.
  if (autoCheck_ &&
      (event.type == UiEventType::ButtonDown || event.type == UiEventType::DblClick)) {
    if (!::PtInRect(&pos_, event.point) || !IsEnabled()) return;
    Selected(!selected_, true);
    Notify(L"checkclick");
    Invalidate();
    return;
  }
  COptionUI::HandleEvent(event);
}

void CCheckBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // The name is still passed on, and the option forwards names it does not know to the button.
  if (name == L"EnableAutoCheck") autoCheck_ = ParseBoolWord(value);
  COptionUI::SetAttribute(name, value);
}

}  // namespace SkinUI
