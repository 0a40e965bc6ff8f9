#include "inputcontrols.h"

#include "controlfactory.h"
#include "option.h"

namespace SkinUI {

void RegisterInputControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"COptionUI", &COptionUI::FactoryCreate);
  factory.SetCreator(L"CCheckBoxUI", &CCheckBoxUI::FactoryCreate);
}

}  // namespace SkinUI
