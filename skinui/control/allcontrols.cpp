#include "allcontrols.h"

#include "activexcontrols.h"
#include "advancedcontrols.h"
#include "basiccontrols.h"
#include "inputcontrols.h"
#include "layoutcontrols.h"
#include "listcontrols.h"
#include "renderkit.h"

namespace SkinUI {

void RegisterAllControls() {
  RegisterRenderEngine();
  // One line per group of controls; each group's registration also sets the core hooks it answers.
  RegisterLayoutControls();
  RegisterBasicControls();
  RegisterListControls();
  RegisterAdvancedControls();
  RegisterInputControls();
  RegisterActiveXControls();
}

}  // namespace SkinUI
