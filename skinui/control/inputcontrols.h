// Start-up registration of the input controls (option, check box): fills their control-factory
// rows. Call once on the UI thread before a layout that uses them is built; calling it again
// changes nothing.
#pragma once

namespace SkinUI {

void RegisterInputControls();

}  // namespace SkinUI
