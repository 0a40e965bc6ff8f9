#include "basiccontrols.h"

#include "controlfactory.h"
#include "label.h"

namespace SkinUI {

void RegisterBasicControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CLabelUI", &CLabelUI::FactoryCreate);
}

}  // namespace SkinUI
