// Start-up registration of the drop-down controls (combo and combo box): fills their
// control-factory rows. Called by RegisterAllControls; calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterDropDownControls();

}  // namespace SkinUI
