#include "dropdowncontrols.h"

#include "combo.h"
#include "controlfactory.h"

namespace SkinUI {

void RegisterDropDownControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CComboUI", &CComboUI::FactoryCreate);
  factory.SetCreator(L"CComboBoxUI", &CComboBoxUI::FactoryCreate);
}

}  // namespace SkinUI
