// Start-up registration of the list family (list, header, header item, label, text and container
// elements, extended list and its header item and row): fills their control-factory rows and the
// core's list-item hooks. Call once on the UI thread before a layout that uses them is built;
// calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterListControls();

}  // namespace SkinUI
