// Start-up registration of the rich edit: fills its control-factory row and the two core hooks
// that ask a focused rich edit whether it takes Tab and refresh its font after a DPI change. Call
// once on the UI thread before a layout that uses it is built; calling it again changes nothing.
#pragma once

namespace SkinUI {

// False when the factory has no row for one of the classes (the others are still registered).
bool RegisterRichEditControls();

}  // namespace SkinUI
