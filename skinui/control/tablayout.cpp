#include "tablayout.h"


#include <algorithm>
#include <string>
#include <vector>

#include "attributeparsers.h"
#include "dialogbuilder.h"
#include "paintmanager.h"

namespace SkinUI {

CControlUI* CTabLayoutUI::FactoryCreate() { return new CTabLayoutUI(); }

std::wstring_view CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"TabLayout") return static_cast<CTabLayoutUI*>(this);
  return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::AddChild(CControlUI* control) {
  // The container's AddChild goes through the virtual AddChildAt: call the insert directly.
  if (!CContainerUI::AddChildAt(control, -1)) return false;
  if (currentSel_ == -1 && control->IsVisible()) {
    currentSel_ = GetChildIndex(control);
  } else {
    control->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::AddChildAt(CControlUI* control, int index) {
  if (!CContainerUI::AddChildAt(control, index)) return false;
  // Where the page really went: an index out of range appends.
  const int at = GetChildIndex(control);
  if (currentSel_ == -1 && control->IsVisible()) {
    currentSel_ = at;
  } else if (currentSel_ != -1 && at <= currentSel_) {
    // The new page lands before the shown one, which moves up by one.
    ++currentSel_;
  } else {
    control->SetVisible(false);
  }
  return true;
}

bool CTabLayoutUI::RemoveChild(CControlUI* control) {
  if (control == nullptr) return false;
  const int index = GetChildIndex(control);
  if (index < 0 || !CContainerUI::RemoveChildAt(index)) return false;
  if (index == currentSel_) {
    currentSel_ = -1;
    if (GetChildCount() > 0) SelectItem(0, true);
    NeedParentUpdate();
  } else if (index < currentSel_) {
    --currentSel_;
  }
  return true;
}

bool CTabLayoutUI::RemoveChildAt(int index) { return RemoveChild(GetChildAt(index)); }

void CTabLayoutUI::RemoveAllChildren() {
  currentSel_ = -1;
  CContainerUI::RemoveAllChildren();
  NeedParentUpdate();
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool takeFocus) {
  const int index = GetChildIndex(control);
  if (index < 0) return false;
  return SelectItem(index, takeFocus);
}

bool CTabLayoutUI::SelectItem(int index, bool takeFocus) {
  if (index < 0 || index >= GetChildCount()) return false;
  if (index == currentSel_) return true;
  previousSel_ = currentSel_;
  currentSel_ = index;
  for (int i = 0; i < GetChildCount(); ++i) {
    CControlUI* child = GetChildAt(i);
    if (i == index) {
      child->SetVisible(true);
      if (takeFocus) child->SetFocus();
      if (manager_ != nullptr) SetPos(pos_, true);
    } else {
      child->SetVisible(false);
    }
  }
  NeedParentUpdate();
  if (manager_ != nullptr) {
    if (takeFocus) manager_->MoveFocusToNextTabStop(true);
    manager_->SendNotification(this, L"tabselect", static_cast<WPARAM>(currentSel_),
                               static_cast<LPARAM>(previousSel_), false);
  }
  return true;
}

void CTabLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selectedid") {
    SelectItem(ParseSignedDecimal(value), true);
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

void CTabLayoutUI::SetPos(RECT rect, bool needInvalidate) {
  CControlUI::SetPos(rect, needInvalidate);
  // The inset as authored: pages fill the rectangle less the unscaled inset.
  CUIRect rc = pos_;
  rc.left += inset_.left;
  rc.top += inset_.top;
  rc.right -= inset_.right;
  rc.bottom -= inset_.bottom;
  for (int i = 0; i < GetChildCount(); ++i) {
    if (PlaceOutOfFlow(i)) continue;
    CControlUI* child = GetChildAt(i);
    if (i != currentSel_) continue;
    const RECT p = child->GetPadding();
    const RECT r{rc.left + p.left, rc.top + p.top, rc.right - p.right, rc.bottom - p.bottom};
    const int availW = r.right - r.left;
    const int availH = r.bottom - r.top;
    const SIZE est = child->EstimateSize(SIZE{availW, availH});
    int width = est.cx != 0 ? est.cx : std::max(0, availW);
    width = std::min(std::max(width, child->GetMinWidth()), child->GetMaxWidth());
    int height = est.cy != 0 ? est.cy : std::max(0, availH);
    height = std::min(std::max(height, child->GetMinHeight()), child->GetMaxHeight());
    child->SetPos(RECT{r.left, r.top, r.left + width, r.top + height}, needInvalidate);
  }
}

CControlUI* CChildLayoutUI::FactoryCreate() { return new CChildLayoutUI(); }

std::wstring_view CChildLayoutUI::GetClass() const { return L"ChildLayoutUI"; }

void* CChildLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"ChildLayout") return static_cast<CChildLayoutUI*>(this);
  return CControlUI::GetInterface(name);
}

namespace {
// The child layout files being put in place on this thread. Adding a built tree initialises its
// own child layouts, so a file that names itself (directly or through other child layouts) would
// recurse here, outside the dialog builder's own guard, until the stack overflows.
thread_local std::vector<std::wstring> t_childLayoutsInProgress;
constexpr size_t kMaxChildLayoutNesting = 16;
}  // namespace

void CChildLayoutUI::Initialize() {
  if (xmlFile_.IsEmpty()) return;
  const std::wstring file(xmlFile_.View());
  bool refused = t_childLayoutsInProgress.size() >= kMaxChildLayoutNesting;
  for (const std::wstring& outer : t_childLayoutsInProgress) refused = refused || outer == file;
  if (refused) {
    // The same answer as a layout that cannot be built.
    RemoveAllChildren();
    return;
  }
  t_childLayoutsInProgress.push_back(file);
  CDialogBuilder builder;
  CControlUI* tree = builder.BuildLayout(xmlFile_.View(), {}, nullptr, manager_);
  if (tree != nullptr) {
    AddChild(tree);
  } else {
    RemoveAllChildren();
  }
  t_childLayoutsInProgress.pop_back();
}

void CChildLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"xmlfile") {
    xmlFile_ = value;
  } else {
    CContainerUI::SetAttribute(name, value);
  }
}

}  // namespace SkinUI
