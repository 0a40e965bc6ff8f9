/*
 * Reads the clipboard's CF_UNICODETEXT: ReadClipboardText opens the clipboard, retrying a few
 * times, and hands the data handle to ClipboardBlockText, which copies the locked block's
 * characters.
 */
#include "clipboardtext.h"

#include <cwchar>

namespace SkinUI {

std::wstring ClipboardBlockText(HANDLE block) {
  std::wstring text;
  if (block == nullptr) return text;
  // Counts whole wide characters only, so an odd trailing byte is dropped; this count limits the
  // NUL search.
  const SIZE_T units = ::GlobalSize(block) / sizeof(wchar_t);
  if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(block))) {
    text.assign(chars, ::wcsnlen(chars, units));
    ::GlobalUnlock(block);
  }
  return text;
}

bool ReadClipboardText(HWND owner, std::wstring* text) {
  text->clear();
  if (!::IsClipboardFormatAvailable(CF_UNICODETEXT)) return false;
  bool open = false;
  for (int attempt = 0; attempt < 5 && !open; ++attempt) {
    open = ::OpenClipboard(owner) != FALSE;
    if (!open) ::Sleep(10);
  }
  if (!open) return false;
  HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  if (data != nullptr) *text = ClipboardBlockText(data);
  ::CloseClipboard();
  return data != nullptr;
}

}  // namespace SkinUI
