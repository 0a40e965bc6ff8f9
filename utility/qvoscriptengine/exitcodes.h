// The installer's process exit codes, the one place a calling program learns the outcome from.
// 0 is said only after a completed installation; every other ending has its own code. The README
// lists them for callers. They live with the script engine because it ends the process itself (a
// script error, the Abort answer of a file box); the installer above it includes them from here.
#pragma once

enum InstallerExitCode : int {
  kExitSuccess = 0,             // the installation completed
  kExitPrerequisiteFailed = 1,  // the WebView2 runtime could not be made available
  kExitInstallFailed = 2,       // an install event failed (payload not unpacked, files not written)
  kExitScriptError = 3,         // a script raised an error, or its scripts could not be loaded
  kExitCancelled = 4,           // the person closed the window or chose Abort before completion
  kExitWorkerStartFailed = 5,   // a worker thread of the window could not be started
  kExitPlatformRefused = 6,     // not 64-bit Windows 10 or later (the person was told)
  kExitAlreadyRunning = 7,      // another instance runs; it was brought to the front
};
