// Start-up registration of the standalone advanced controls (slider, animations, group box,
// rolling text, ring, colour palette, fade button, date-time and IP address controls, hot key):
// fills their control-factory rows. Call once on the UI thread before a layout that uses them is
// built; calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterAdvancedControls();

}  // namespace SkinUI
