#include "allcontrols.h"

#include "activexcontrols.h"
#include "advancedcontrols.h"
#include "basiccontrols.h"
#include "dropdowncontrols.h"
#include "inputcontrols.h"
#include "layoutcontrols.h"
#include "listcontrols.h"
#include "menu.h"
#include "renderkit.h"
#include "richeditcontrols.h"
#include "tree.h"

namespace SkinUI {

void RegisterAllControls() {
  RegisterRenderEngine();
  // One line per group of controls; each group's registration also sets the core hooks it answers.
  RegisterLayoutControls();
  RegisterBasicControls();
  RegisterDropDownControls();
  RegisterTreeControls();
  RegisterMenuControls();
  RegisterListControls();
  RegisterAdvancedControls();
  RegisterInputControls();
  RegisterRichEditControls();
  RegisterActiveXControls();
}

}  // namespace SkinUI
