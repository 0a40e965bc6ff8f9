/*
 * Registers the option, check box and edit creators with the control factory and installs the hook
 * that closes an edit's native window; the factory's result is returned.
 */
#include "inputcontrols.h"

#include "controlfactory.h"
#include "controlhooks.h"
#include "edit.h"
#include "option.h"

namespace SkinUI {

namespace {

// Goes through GetInterface, so a control without an "Edit" interface is left alone.
void EditKillFocusWindow(CControlUI* control) {
  if (auto* edit = static_cast<CEditUI*>(control->GetInterface(L"Edit"))) edit->KillFocusWindow();
}

}  // namespace

bool RegisterInputControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"COptionUI", &COptionUI::FactoryCreate},
      {L"CCheckBoxUI", &CCheckBoxUI::FactoryCreate},
      {L"CEditUI", &CEditUI::FactoryCreate},
  });
  // The hook is installed even when a creator row was refused.
  GetControlLibraryHooks().editKillFocusWindow = &EditKillFocusWindow;
  return registered;
}

}  // namespace SkinUI
