// Start-up registration of the drop-down controls (combo and combo box): fills their
// control-factory rows. Called by RegisterAllControls; calling it again changes nothing.
#pragma once

namespace SkinUI {

void RegisterDropDownControls();

}  // namespace SkinUI
