// The program's one start-up registration of the skinned-window framework: plugs the render
// engine into the core and fills the control-factory rows of every control class this library
// builds, so any layout naming one of them gets it. Call once on the UI thread before the first
// window is built; calling it again changes nothing. False when a class could not be registered:
// layouts naming it would then be built without it.
#pragma once

namespace SkinUI {

bool RegisterAllControls();

}  // namespace SkinUI
