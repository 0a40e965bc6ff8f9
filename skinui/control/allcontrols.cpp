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

bool RegisterAllControls() {
  RegisterRenderEngine();
  // One line per group of controls; each group's registration also sets the core hooks it answers.
  // Every group runs even after one failed, so one missing class leaves only itself out.
  bool registered = RegisterLayoutControls();
  registered = RegisterBasicControls() && registered;
  registered = RegisterDropDownControls() && registered;
  registered = RegisterTreeControls() && registered;
  registered = RegisterMenuControls() && registered;
  registered = RegisterListControls() && registered;
  registered = RegisterAdvancedControls() && registered;
  registered = RegisterInputControls() && registered;
  registered = RegisterRichEditControls() && registered;
  registered = RegisterActiveXControls() && registered;
  return registered;
}

}  // namespace SkinUI
