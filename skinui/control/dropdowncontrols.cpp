/*
 * Registers the combo and combo-box creators with the control factory under their class names.
 */
#include "dropdowncontrols.h"

#include "combo.h"
#include "controlfactory.h"

namespace SkinUI {

bool RegisterDropDownControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CComboUI", &CComboUI::FactoryCreate},
      {L"CComboBoxUI", &CComboBoxUI::FactoryCreate},
  });
  return registered;
}

}  // namespace SkinUI
