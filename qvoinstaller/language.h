// The installer's UI language (0 Simplified Chinese, 1 Traditional Chinese, 2 English), chosen once
// at start-up from the settings file "<local application data>\Varnholt\cfg.ini" (the shell's
// known folder of the person, judged where it leads: installpathsetting.h) or else from the Windows
// UI language, and the 13-message table every message box and window text reads from. The index is
// written only by InitInstallerLanguage on the main thread before any other thread exists.
#pragma once

#include <string>

enum InstallerLanguage { kLangZhCN = 0, kLangZhTW = 1, kLangEn = 2 };

void InitInstallerLanguage();
int GetInstallerLanguage();
const wchar_t* GetInstallerLanguageCode();
// Text of `row` (0..12) in the current language; "" for any other row.
const wchar_t* GetInstallerMessage(int row);

// "<local application data>\Varnholt\cfg.ini" as judged (every link followed), creating the folder;
// "" when that is impossible or the folder leads where a run may not write (another vendor's, a
// system folder, another person's: SettingsFolderRefusal says why). The local application data
// folder is asked of the shell, never of the LOCALAPPDATA variable. The folder stays held (no
// rename or deletion of it or a folder above) until InitInstallerLanguage has read and written.
std::wstring GetSettingsFilePath();
// Why the settings folder last looked for was refused, for the log; empty when it was not.
const std::string& SettingsFolderRefusal();
// The uninstall's removal of the settings file: the folder found and judged as GetSettingsFilePath
// finds it, held, cfg.ini deleted through it as itself (a link there goes as the link, or stays),
// then the folder when nothing else is in it. False when the file stays; `outcome` says what
// happened, for the log. A refused folder holds no settings file of a run: true, nothing done.
bool RemoveSettingsFile(std::string* outcome);
// Creates the file with a UTF-16LE byte-order mark when it does not exist; true if it exists after.
bool EnsureUnicodeIniFile(const std::wstring& path);
// Sets the language index from "zh-CN" / "zh-TW" / "en" (any case, surrounding blanks ignored).
bool ParseLanguageCode(const std::wstring& text);

namespace language_seam {
// Windows' UI language (GetUserDefaultUILanguage by default); tests give 2052 or 1028.
using UiLanguageQuery = unsigned short (*)();
UiLanguageQuery SetUiLanguageQuery(UiLanguageQuery query);
// The person's local application data folder (the shell's known folder by default); tests give a
// folder of their own, or "" for none.
using LocalAppDataQuery = std::wstring (*)();
LocalAppDataQuery SetLocalAppDataQuery(LocalAppDataQuery query);
}  // namespace language_seam
