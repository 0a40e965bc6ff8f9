#include "allcontrols.h"

#include "basiccontrols.h"
#include "dropdowncontrols.h"
#include "layoutcontrols.h"
#include "renderkit.h"

namespace SkinUI {

void RegisterAllControls() {
  RegisterRenderEngine();
  // One line per group of controls; each group's registration also sets the core hooks it answers.
  RegisterLayoutControls();
  RegisterBasicControls();
  RegisterDropDownControls();
}

}  // namespace SkinUI
