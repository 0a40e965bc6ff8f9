// Text rules of the install page, free of any window: the licence link's language parameter, the
// base-folder test of a picked folder, the form of an install folder and the "$name$" placeholder
// of the path field. Stateless; any thread.
#pragma once

#include <string>

// Adds "lang=<code>" to the URL's query, or replaces the first parameter whose key is "lang" in
// any case; the fragment stays last. An empty URL stays empty.
std::wstring SetUrlLangParam(const std::wstring& url, const std::wstring& languageCode);

// True when the path's last component (after the last "\" or "/") equals `base` exactly.
bool CheckDir(const std::wstring& path, const std::wstring& base);

// True when the path is a full path on a drive ("X:\..." or "X:/...") and nothing after the drive
// holds a character a Windows file name may not hold (":", "*", "?", """, "<", ">", "|" or a control
// character). "C:\Picked\C:\Users" names a folder "C:", which Windows refuses to create and Wine
// creates.
bool IsDriveFolderPath(const std::wstring& path);

// True when a part of the path is a name Windows keeps for a device (CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1-9, LPT1-9, the last two also with a superscript digit), in any case, alone or before
// an extension or trailing spaces: "C:\pc\aux.txt" opens the AUX device, not a folder.
bool HasReservedDeviceName(const std::wstring& path);

// The first "$name$" of a text: `token` with its dollar signs, `name` without. False when the text
// has no "$" or no second "$" after the first.
struct TextPlaceholder {
  std::wstring token;
  std::wstring name;
};
bool FindFirstPlaceholder(const std::wstring& text, TextPlaceholder& placeholder);
// Every occurrence of `token` replaced by `value`.
std::wstring ReplaceAll(std::wstring text, const std::wstring& token, const std::wstring& value);
