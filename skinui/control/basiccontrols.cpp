#include "basiccontrols.h"

#include "button.h"
#include "controlfactory.h"
#include "label.h"
#include "progress.h"
#include "textui.h"

namespace SkinUI {

void RegisterBasicControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CLabelUI", &CLabelUI::FactoryCreate);
  factory.SetCreator(L"CProgressUI", &CProgressUI::FactoryCreate);
  factory.SetCreator(L"CTextUI", &CTextUI::FactoryCreate);
  factory.SetCreator(L"CButtonUI", &CButtonUI::FactoryCreate);
}

}  // namespace SkinUI
