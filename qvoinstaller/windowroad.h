// The window road of start-up: the skin archive from the program's resources handed to the UI
// framework, the language texts, DPI awareness, libcurl and the statistics module around one run
// of the install window and its message loop (the window itself tells the listener when the
// installation has completed). Main (UI) thread only; called once by RunInstaller after COM is up.
// Returns the process exit code (installer exit codes).
#pragma once

#include <windows.h>

// The skin archive: resource type "ZIP", id 249.
constexpr UINT kSkinZipResourceId = 249;

int RunWindowRoad(HINSTANCE instance, int appId);
