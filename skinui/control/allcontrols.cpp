#include "allcontrols.h"

#include "activexcontrols.h"
#include "advancedcontrols.h"
#include "basiccontrols.h"
#include "inputcontrols.h"
#include "layoutcontrols.h"
#include "richeditcontrols.h"
#include "renderkit.h"

namespace SkinUI {

void RegisterAllControls() {
  RegisterRenderEngine();
  // One line per group of controls; each group's registration also sets the core hooks it answers.
  RegisterLayoutControls();
  RegisterBasicControls();
  RegisterAdvancedControls();
  RegisterInputControls();
  RegisterActiveXControls();
  RegisterRichEditControls();
}

}  // namespace SkinUI
