// Reading the clipboard's Unicode text for a paste. The text comes from any program, which need
// not end it inside its memory block: it is read up to the first NUL and never past the block's
// end. UI thread only (the clipboard is opened for the caller's window).
#pragma once

#include <windows.h>

#include <string>

namespace SkinUI {

// The text of a CF_UNICODETEXT memory block: up to its first NUL or its end, whichever comes
// first; empty for a block that cannot be locked.
std::wstring ClipboardBlockText(HANDLE block);

// Opens the clipboard for `owner`, reads its Unicode text into `text` and closes it again. Another
// program (a clipboard manager, Wine's own) may hold it open for a moment, so opening is tried a
// few times. False when there is no text or the clipboard stays busy.
bool ReadClipboardText(HWND owner, std::wstring* text);

}  // namespace SkinUI
