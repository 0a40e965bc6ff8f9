// Start-up registration of the basic controls (label, text, progress bar, button): fills their
// control-factory rows. Call once on the UI thread before a layout that uses them is built;
// calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterBasicControls();

}  // namespace SkinUI
