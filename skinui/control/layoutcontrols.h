// Start-up registration of the layouts and the scroll bar: fills their control-factory rows and
// gives containers their scroll bar creator. Call once on the UI thread before any layout is
// built (the installer's start-up and the tests do); calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterLayoutControls();

}  // namespace SkinUI
