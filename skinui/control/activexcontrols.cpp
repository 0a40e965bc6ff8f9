#include "activexcontrols.h"

#include "activex.h"
#include "controlfactory.h"
#include "flash.h"
#include "webbrowser.h"

namespace SkinUI {

void RegisterActiveXControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CActiveXUI", &CActiveXUI::FactoryCreate);
  factory.SetCreator(L"CWebBrowserUI", &CWebBrowserUI::FactoryCreate);
  factory.SetCreator(L"CFlashUI", &CFlashUI::FactoryCreate);
}

}  // namespace SkinUI
