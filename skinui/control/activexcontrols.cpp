/*
 * Registers the three ActiveX-based control types with the control factory, so that each class
 * name maps to its FactoryCreate function.
 */
#include "activexcontrols.h"

#include "activex.h"
#include "controlfactory.h"
#include "flash.h"
#include "webbrowser.h"

namespace SkinUI {

bool RegisterActiveXControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CActiveXUI", &CActiveXUI::FactoryCreate},
      {L"CWebBrowserUI", &CWebBrowserUI::FactoryCreate},
      {L"CFlashUI", &CFlashUI::FactoryCreate},
  });
  return registered;
}

}  // namespace SkinUI
