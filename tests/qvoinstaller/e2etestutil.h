// Helpers shared by the end-to-end cases that run the real VarnholtSetup.exe (silent and window
// mode): where the program is, a listener window counting 3014, and reading back what it wrote
// (registry values of HKCU, shortcut targets, shell folders). Test thread only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace e2e {

// The installer under test, as a Wine path.
std::wstring SetupExe();

// 3014 messages (both parameters 0) that the listener window received since the last reset.
extern int g_finishedMessages;
LRESULT CALLBACK ListenerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// A top-level window of the calling thread with ListenerProc.
HWND CreateListener();

std::filesystem::path SpecialFolder(int csidl);
// A REG_SZ value under HKCU, or "<missing>".
std::wstring ReadRegText(const wchar_t* key, const wchar_t* value);
// The target of a .lnk file, or "<no shell link>" / "<unreadable>". COM must be initialised.
std::wstring ShortcutTarget(const std::filesystem::path& lnk);

}  // namespace e2e
