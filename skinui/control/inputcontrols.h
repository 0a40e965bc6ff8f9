// Start-up registration of the input controls (option, check box, edit): fills their
// control-factory rows and the core hook that closes an edit's native window before its container
// scrolls. Call once on the UI thread before a layout that uses them is built; calling it again
// changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterInputControls();

}  // namespace SkinUI
