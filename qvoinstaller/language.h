// The installer's UI language (0 Simplified Chinese, 1 Traditional Chinese, 2 English), chosen once
// at start-up from the settings file "%LOCALAPPDATA%\Varnholt\cfg.ini" or else from the Windows UI
// language, and the 13-message table every message box and window text reads from. The index is
// written only by InitInstallerLanguage on the main thread before any other thread exists.
#pragma once

#include <string>

enum InstallerLanguage { kLangZhCN = 0, kLangZhTW = 1, kLangEn = 2 };

void InitInstallerLanguage();
int GetInstallerLanguage();
const wchar_t* GetInstallerLanguageCode();
// Text of `row` (0..12) in the current language; "" for any other row.
const wchar_t* GetInstallerMessage(int row);

// "<LOCALAPPDATA>\Varnholt\cfg.ini", creating the folder; "" when that is impossible.
std::wstring GetSettingsFilePath();
// Creates the file with a UTF-16LE byte-order mark when it does not exist; true if it exists after.
bool EnsureUnicodeIniFile(const std::wstring& path);
// Sets the language index from "zh-CN" / "zh-TW" / "en" (any case, surrounding blanks ignored).
bool ParseLanguageCode(const std::wstring& text);

namespace language_seam {
// Windows' UI language (GetUserDefaultUILanguage by default); tests give 2052 or 1028.
using UiLanguageQuery = unsigned short (*)();
UiLanguageQuery SetUiLanguageQuery(UiLanguageQuery query);
}  // namespace language_seam
