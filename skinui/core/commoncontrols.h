// The system's common controls library (tooltips, date and time pickers, hot-key and IP address
// boxes) for the controls that wrap one of its windows. The installer binds that library on first
// use (cmake/delayload.cmake, ON_FIRST_USE), which is the first paint manager's start or such a
// control, whichever comes first: a silent run never loads it. Stateless; any thread.
#pragma once

#include <windows.h>

namespace SkinUI {

// Binds the library if the program binds it on first use, then registers the given ICC_* window
// classes. Call before creating a window of any of them. False when the classes could not be
// registered.
bool EnsureCommonControls(DWORD classes);

// The paint manager reflects a native child window's notifications back to it as the message plus
// 0x2000, so that the control wrapping that window handles them; this is WM_COMMAND's.
constexpr UINT kReflectedCommand = 0x2000 + WM_COMMAND;

}  // namespace SkinUI
