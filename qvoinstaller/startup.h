// The installer's run from start to exit code: language, log, platform gate, command line, scripts,
// single instance, COM and GDI+, the first script event, then the silent road or the window road.
// wWinMain only fills the production seams (the window road among them) and calls RunInstaller;
// tests call it with their own. Runs on the main thread, which is also the UI thread.
#pragma once

#include <windows.h>

// Message sent to the listener window when the installation is finished (both parameters 0).
constexpr UINT kInstallFinishedMessage = 3014;

// What a test must replace: the platform facts and the user-visible or process-wide side effects.
struct StartupSeams {
  WORD (*processorArchitecture)();  // GetNativeSystemInfo's wProcessorArchitecture
  bool (*isWindows10OrLater)();
  int(WINAPI* messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  // The window road; returns the exit code. Null in DefaultStartupSeams (the program sets
  // RunWindowRoad): the run then logs that no window can open and ends as an installation that
  // could not start.
  int (*runWindowRoad)(HINSTANCE instance, int appId);
};
StartupSeams DefaultStartupSeams();

// The whole run; returns the process exit code (exitcodes.h).
int RunInstaller(HINSTANCE instance, const wchar_t* commandLine, const StartupSeams& seams);

// Tells the listener that the installation completed: message 3014, only when the handle is a
// window, at most once per installation, waiting at most 10 s and not at all for a hung listener.
// The silent road calls it once its last event has succeeded; the install window once every event
// of its workers has, as the completion page is about to show. Never after a failure. Returns
// whether the listener took the message. Main thread only.
bool TellListenerInstallFinished();

// GDI+ for the whole process: started on the first call (a static initialiser makes that call before
// wWinMain), shut down at exit.
void StartGdiplusOnce();

bool GetNtVersionNumbers(DWORD& major, DWORD& minor, DWORD& build);
bool IsWindows10OrLater();
// HKCU\SOFTWARE\Varnholt "UnionId" as a 32-bit number; returns the Win32 error (0 on success).
LONG ReadUnionId(DWORD& value);
