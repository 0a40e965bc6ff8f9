#include "listcontrols.h"

#include "controlfactory.h"
#include "controlhooks.h"
#include "list.h"
#include "listelements.h"
#include "listex.h"
#include "listheader.h"

namespace SkinUI {

namespace {

IListItemUI* AsItem(CControlUI* control) {
  return static_cast<IListItemUI*>(control->GetInterface(L"ListItem"));
}

bool ItemIsSelected(CControlUI* control) {
  IListItemUI* item = AsItem(control);
  return item != nullptr && item->IsSelected();
}

// A container's range selection adds and drops items one by one: additive selection (an item
// tells its owner either way).
void ItemSelect(CControlUI* control, bool select) {
  if (IListItemUI* item = AsItem(control)) item->SelectMulti(select);
}

}  // namespace

void RegisterListControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CListUI", &CListUI::FactoryCreate);
  factory.SetCreator(L"CListHeaderUI", &CListHeaderUI::FactoryCreate);
  factory.SetCreator(L"CListHeaderItemUI", &CListHeaderItemUI::FactoryCreate);
  factory.SetCreator(L"CListLabelElementUI", &CListLabelElementUI::FactoryCreate);
  factory.SetCreator(L"CListTextElementUI", &CListTextElementUI::FactoryCreate);
  factory.SetCreator(L"CListContainerElementUI", &CListContainerElementUI::FactoryCreate);
  factory.SetCreator(L"CListExUI", &CListExUI::FactoryCreate);
  factory.SetCreator(L"CListContainerHeaderItemUI", &CListContainerHeaderItemUI::FactoryCreate);
  factory.SetCreator(L"CListTextExtElementUI", &CListTextExtElementUI::FactoryCreate);
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  hooks.listItemIsSelected = &ItemIsSelected;
  hooks.listItemSelect = &ItemSelect;
}

}  // namespace SkinUI
