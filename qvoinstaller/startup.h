// The installer's run from start to exit code: language, log, platform gate, command line, scripts,
// single instance, COM and GDI+, the first script event, then the silent road or the window road.
// wWinMain only calls RunInstaller with the production seams; tests call it with their own. Runs on
// the main thread, which is also the UI thread.
#pragma once

#include <windows.h>

// Message sent to the listener window when the installation is finished (both parameters 0).
constexpr UINT kInstallFinishedMessage = 3014;

// What a test must replace: the platform facts and the user-visible or process-wide side effects.
struct StartupSeams {
  WORD (*processorArchitecture)();  // GetNativeSystemInfo's wProcessorArchitecture
  bool (*isWindows10OrLater)();
  int(WINAPI* messageBox)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type);
  // The window road; returns the exit code. Null until the install window exists: the road then
  // logs that it cannot open a window and ends with 0.
  int (*runWindowRoad)(HINSTANCE instance, int appId);
};
StartupSeams DefaultStartupSeams();

int RunInstaller(HINSTANCE instance, const wchar_t* commandLine, const StartupSeams& seams);

// The listener window from "InstallListenWnd" (0 when absent or not a number). Written once during
// start-up before any other thread exists.
HWND GetListenerWindow();

// GDI+ for the whole process: started on the first call (a static initialiser makes that call before
// wWinMain), shut down at exit.
void StartGdiplusOnce();

bool GetNtVersionNumbers(DWORD& major, DWORD& minor, DWORD& build);
bool IsWindows10OrLater();
// HKCU\SOFTWARE\Varnholt "UnionId" as a 32-bit number; returns the Win32 error (0 on success).
LONG ReadUnionId(DWORD& value);
