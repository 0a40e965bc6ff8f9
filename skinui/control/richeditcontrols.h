// Start-up registration of the rich edit: fills its control-factory row and the two core hooks
// that ask a focused rich edit whether it takes Tab and refresh its font after a DPI change. Call
// once on the UI thread before a layout that uses it is built; calling it again changes nothing.
#pragma once

namespace SkinUI {

void RegisterRichEditControls();

}  // namespace SkinUI
