#include "inputcontrols.h"

#include "controlfactory.h"
#include "controlhooks.h"
#include "edit.h"
#include "option.h"

namespace SkinUI {

namespace {

void EditKillFocusWindow(CControlUI* control) {
  if (auto* edit = static_cast<CEditUI*>(control->GetInterface(L"Edit"))) edit->KillFocusWindow();
}

}  // namespace

void RegisterInputControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"COptionUI", &COptionUI::FactoryCreate);
  factory.SetCreator(L"CCheckBoxUI", &CCheckBoxUI::FactoryCreate);
  factory.SetCreator(L"CEditUI", &CEditUI::FactoryCreate);
  GetControlLibraryHooks().editKillFocusWindow = &EditKillFocusWindow;
}

}  // namespace SkinUI
