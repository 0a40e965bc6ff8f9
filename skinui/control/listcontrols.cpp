/*
 * Registers each list-family class name with the control factory and points the core's two
 * list-item hooks at the adapters below. Through those hooks, core code can ask whether a control
 * is a selected list item, and add it to or drop it from a selection, using only the "ListItem"
 * face. The hooks are installed whether or not the factory accepted every row; the function
 * returns only the factory's verdict.
 */
#include "listcontrols.h"

#include "controlfactory.h"
#include "controlhooks.h"
#include "list.h"
#include "listelements.h"
#include "listex.h"
#include "listheader.h"

namespace SkinUI {

namespace {

// Null for any control that does not answer "ListItem"; both adapters treat that as "not an item".
IListItemUI* ListItemOf(CControlUI* control) {
  return static_cast<IListItemUI*>(control->GetInterface(L"ListItem"));
}

// False for a non-item as well as for an unselected item.
bool ItemIsSelected(CControlUI* control) {
  IListItemUI* item = ListItemOf(control);
  return item != nullptr && item->IsSelected();
}

// A container's range selection adds and drops items one by one: additive selection (an item
// tells its owner either way).
void ItemSelect(CControlUI* control, bool select) {
  if (IListItemUI* item = ListItemOf(control)) item->SelectMulti(select);
}

}  // namespace

bool RegisterListControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CListUI", &CListUI::FactoryCreate},
      {L"CListHeaderUI", &CListHeaderUI::FactoryCreate},
      {L"CListHeaderItemUI", &CListHeaderItemUI::FactoryCreate},
      {L"CListLabelElementUI", &CListLabelElementUI::FactoryCreate},
      {L"CListTextElementUI", &CListTextElementUI::FactoryCreate},
      {L"CListContainerElementUI", &CListContainerElementUI::FactoryCreate},
      {L"CListExUI", &CListExUI::FactoryCreate},
      {L"CListContainerHeaderItemUI", &CListContainerHeaderItemUI::FactoryCreate},
      {L"CListTextExtElementUI", &CListTextExtElementUI::FactoryCreate},
  });
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  hooks.listItemIsSelected = &ItemIsSelected;
  hooks.listItemSelect = &ItemSelect;
  return registered;
}

}  // namespace SkinUI
