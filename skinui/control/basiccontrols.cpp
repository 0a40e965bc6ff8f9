/*
 * Registers the four basic control class names with the control factory in one SetCreators call,
 * and returns what that call reports.
 */
#include "basiccontrols.h"

#include "button.h"
#include "controlfactory.h"
#include "label.h"
#include "progress.h"
#include "textui.h"

namespace SkinUI {

bool RegisterBasicControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CLabelUI", &CLabelUI::FactoryCreate},
      {L"CProgressUI", &CProgressUI::FactoryCreate},
      {L"CTextUI", &CTextUI::FactoryCreate},
      {L"CButtonUI", &CButtonUI::FactoryCreate},
  });
  return registered;
}

}  // namespace SkinUI
