#include "language.h"

#include <windows.h>
#include <knownfolders.h>

#include <cwchar>
#include <vector>

#include "fileitself.h"
#include "installpathsetting.h"
#include "kzbaselog.h"
#include "pathrules.h"
#include "place.h"
#include "runplaces.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

int g_language = kLangZhCN;

unsigned short DefaultUiLanguage() { return GetUserDefaultUILanguage(); }
language_seam::UiLanguageQuery g_uiLanguageQuery = &DefaultUiLanguage;

// Asked of the system (the shell's known folder for the person whose token this is), never of
// the LOCALAPPDATA variable: the person sets an elevated run's environment. The shell's answer is
// the person's to redirect too, so the folder is judged where it leads before anything is made.
std::wstring DefaultLocalAppData() { return runplaces::PersonsLocalAppData(); }
language_seam::LocalAppDataQuery g_localAppDataQuery = &DefaultLocalAppData;

// The settings folder, held from its judgement to the last read or write of the file in it, and
// why the last one looked for was refused (for the log, which opens after the language).
kzbase::HeldFolder g_settingsFolder;
std::string g_settingsRefusal;

constexpr wchar_t kSettingsFolderName[] = L"Varnholt";
constexpr wchar_t kSettingsFileName[] = L"cfg.ini";
constexpr DWORD kHeldFolderAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

// EnsureUnicodeIniFile's second half: `made` is the file just made new (empty, with the last error,
// when it could not be). Writes the byte-order mark, which makes the profile functions write UTF-16
// text into it; a file whose mark cannot be written is deleted through the handle that made it (the
// name may lead elsewhere by now). True when the file is there afterwards, made here or before.
bool StartedAsUnicode(UniqueFileHandle made) {
  if (!made) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  }
  static const BYTE kBom[2] = {0xFF, 0xFE};
  DWORD written = 0;
  if (!WriteFile(made.get(), kBom, 2, &written, nullptr) || written < 2) {
    kzbase::DeleteThroughHandle(made.get());
    return false;
  }
  return true;
}

// Finds the settings folder "<local application data>\Varnholt", judges where it leads and holds it
// in `held` (made new, through the held folder above it, when missing and `make`). Its judged place
// (the text every later step uses), or empty with `refusal` set when it is refused or cannot be
// had; `refusal` stays empty when no folder is there to judge or hold.
std::wstring HoldSettingsFolder(bool make, kzbase::HeldFolder& held, std::string& refusal) {
  held = kzbase::HeldFolder();
  refusal.clear();
  std::wstring local = g_localAppDataQuery();
  while (local.size() > 3 && local.back() == L'\\') local.pop_back();
  if (local.empty()) return {};
  const std::wstring folder = local + (local.back() == L'\\' ? L"" : L"\\") + kSettingsFolderName;
  std::wstring place;
  if (std::string why = installpathsetting::WhyNotTheirsToWriteIn(folder, &place); !why.empty()) {
    refusal = "the settings folder " + WideToUtf8(folder) + " is not written or read: " + why;
    return {};
  }
  held = kzbase::HeldFolder::AtItsPlace(place, kHeldFolderAccess);
  if (!held && make && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    // Made in the folder above it as judged, through that folder's handle: nothing that stands at
    // its name by then (a link included) is followed.
    const kzbase::HeldFolder above = kzbase::HeldFolder::AtItsPlace(ParentFolderPath(place));
    if (above) held = above.MakeFolder(kSettingsFolderName, nullptr, kHeldFolderAccess);
    // Made by another program meanwhile: held as it stands, at the place judged.
    if (!held && (GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS))
      held = kzbase::HeldFolder::AtItsPlace(place, kHeldFolderAccess);
  }
  if (!held) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    refusal = "the settings folder " + WideToUtf8(place) + " cannot be held as itself (" +
              std::to_string(error) + "): nothing in it is read or written";
    return {};
  }
  return place;
}

const wchar_t* const kMessages[13][3] = {
    {L"安装", L"安裝", L" Setup"},
    {L"安装中...  (%d%%)", L"正在安裝... (%d%%)", L"Installing... (%d%%)"},
    {L"目前只支持 64 位 Windows 操作系统。", L"此安裝程式僅支援 64 位元 Windows。",
     L"This installer only supports 64-bit Windows."},
    {L"目前只支持 Windows 10 及更高版本的 Windows 操作系统。", L"此安裝程式需要 Windows 10 或更新版本。",
     L"This installer requires Windows 10 or later."},
    {L"提示", L"提示", L"Notice"},
    {L"WebView2 运行环境安装失败，请检查网络连接后重新运行安装程序。\r\n\r\n错误码：%lu",
     L"WebView2 執行環境安裝失敗，請檢查網路連線後重新執行安裝程式。\r\n\r\n錯誤碼：%lu",
     L"The WebView2 Runtime could not be installed. Check your internet connection and run the "
     L"installer again.\r\n\r\nError code: %lu"},
    {L"安装失败", L"安裝失敗", L"Installation failed"},
    {L"您确定要退出安装程序吗？", L"您確定要結束安裝程式嗎？", L"Are you sure you want to exit the installer?"},
    {L"提醒", L"確認", L"Confirmation"},
    {L"安装路径非法，请重新选择！", L"安裝路徑無效，請重新選擇！",
     L"The installation path is invalid. Please choose another path."},
    {L"错误", L"錯誤", L"Error"},
    {L"备份路径非法，请重新选择！", L"備份路徑無效，請重新選擇！",
     L"The backup path is invalid. Please choose another path."},
    {L"磁盘剩余可用空间不足，安装程序需要 %0.2f MB 的空间才能完成安装。",
     L"磁碟可用空間不足，安裝程式至少需要 %0.2f MB 可用空間才能完成安裝。",
     L"There is not enough free disk space. The installer needs %0.2f MB of free space to complete "
     L"the installation."},
};

const wchar_t* CodeOf(int index) {
  switch (index) {
    case kLangZhCN: return L"zh-CN";
    case kLangZhTW: return L"zh-TW";
    default: return L"en";
  }
}

}  // namespace

language_seam::UiLanguageQuery language_seam::SetUiLanguageQuery(UiLanguageQuery query) {
  UiLanguageQuery old = g_uiLanguageQuery;
  g_uiLanguageQuery = query ? query : &DefaultUiLanguage;
  return old;
}

int GetInstallerLanguage() { return g_language; }

const wchar_t* GetInstallerLanguageCode() { return CodeOf(g_language); }

const wchar_t* GetInstallerMessage(int row) {
  if (row < 0 || row > 12) return L"";
  int column = g_language == kLangZhTW ? 1 : g_language == kLangEn ? 2 : 0;
  return kMessages[row][column];
}

language_seam::LocalAppDataQuery language_seam::SetLocalAppDataQuery(LocalAppDataQuery query) {
  LocalAppDataQuery old = g_localAppDataQuery;
  g_localAppDataQuery = query ? query : &DefaultLocalAppData;
  return old;
}

std::wstring GetSettingsFilePath() {
  const std::wstring place = HoldSettingsFolder(true, g_settingsFolder, g_settingsRefusal);
  if (place.empty()) return {};
  return place + L"\\" + kSettingsFileName;
}

const std::string& SettingsFolderRefusal() { return g_settingsRefusal; }

bool RemoveSettingsFile(std::string* outcome) {
  kzbase::HeldFolder held;
  std::string refusal;
  const std::wstring place = HoldSettingsFolder(false, held, refusal);
  if (place.empty()) {
    // Nothing of ours there, or a place no run writes in (so no settings file of a run either).
    *outcome = refusal.empty() ? "there is no settings folder" : refusal;
    return true;
  }
  if (!held.Delete(kSettingsFileName)) {
    *outcome = "the settings file " + WideToUtf8(place) + "\\cfg.ini stays: " + std::to_string(GetLastError());
    return false;
  }
  // The folder goes only where it stands at its own name: one a link at "Varnholt" leads to is the
  // person's folder, and stays with the link.
  std::wstring local = g_localAppDataQuery();
  const std::wstring localPlace = local.empty() ? std::wstring() : FinalFolderPath(local);
  if (localPlace.empty() ||
      !SamePathText(place, localPlace + (localPlace.back() == L'\\' ? L"" : L"\\") + kSettingsFolderName)) {
    *outcome = "the settings file is removed; its folder " + WideToUtf8(place) +
               " is reached through a link, and stays with it";
    return true;
  }
  std::vector<kzbase::FolderEntry> entries;
  if (!held.Entries(&entries) || !entries.empty()) {
    *outcome = "the settings file is removed; its folder " + WideToUtf8(place) +
               " stays, holding what the installation did not write";
    return true;
  }
  if (!kzbase::DeleteThroughHandle(held.Handle())) {
    *outcome = "the settings file is removed; its folder " + WideToUtf8(place) +
               " stays: " + std::to_string(GetLastError());
    return true;
  }
  held = kzbase::HeldFolder();
  *outcome = "the settings file and its folder " + WideToUtf8(place) + " are removed";
  return true;
}

bool EnsureUnicodeIniFile(const std::wstring& path) {
  // Made new: a link another program put at the name is never followed.
  return StartedAsUnicode(
      kzbase::CreateNewFile(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE));
}

bool ParseLanguageCode(const std::wstring& text) {
  const wchar_t* blanks = L" \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::wstring::npos) return false;
  size_t end = text.find_last_not_of(blanks);
  std::wstring code = text.substr(begin, end - begin + 1);
  for (int index = kLangZhCN; index <= kLangEn; ++index) {
    if (_wcsicmp(code.c_str(), CodeOf(index)) == 0) {
      g_language = index;
      return true;
    }
  }
  return false;
}

void InitInstallerLanguage() {
  std::wstring path = GetSettingsFilePath();
  // The folder is held from its judgement until the file is read and written (GetSettingsFilePath):
  // the file is made and opened through that handle, one name, so that a folder swapped meanwhile
  // leads nowhere else. Released when this returns, so that an uninstall may remove it.
  struct Release {
    ~Release() { g_settingsFolder = kzbase::HeldFolder(); }
  } release;
  bool writable = false;
  // The settings file lies in the person's profile, where a program of theirs may have put a link
  // or a second name of another file at its name: it is read and written only while its name leads
  // to the file itself. This handle, which shares no deleting, keeps the name there meanwhile (the
  // profile functions open it again by name, in the folder held).
  // A name that cannot be opened at all (a link that leads nowhere) is not read either.
  UniqueFileHandle itself;
  if (!path.empty()) {
    const auto openItself = [] {
      return g_settingsFolder.Open(kSettingsFileName, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
    };
    // Opened as it stands; made new, with its mark, only where nothing stands at its name: every
    // run after the first finds it there and is spared the attempt to make it.
    itself = openItself();
    if (!itself && (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) &&
        StartedAsUnicode(g_settingsFolder.CreateNew(kSettingsFileName, GENERIC_WRITE | DELETE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE)))
      itself = openItself();
    writable = static_cast<bool>(itself);
    DWORD attributes = 0, links = 0;
    if (itself && (!kzbase::AttributesAndLinksOf(itself.get(), &attributes, &links) ||
                   (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || links != 1)) {
      itself.reset();
      kzbase::SetNotItself(links > 1 ? kzbase::NotItself::kSecondName
                           : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kzbase::NotItself::kLinkAtName
                                                                         : kzbase::NotItself::kNotAFile);
    }
    if (!itself) {
      // Before the log opens: the debugger hears of it.
      TraceW(L"[Language] %ls is not a file of its own (%lu); it is neither read nor written\r\n",
             path.c_str(), GetLastError());
      path.clear();
      writable = false;
    }
  }
  if (!path.empty()) {
    wchar_t stored[32] = {};
    GetPrivateProfileStringW(L"Frontend", L"Language", L"", stored, 32, path.c_str());
    if (ParseLanguageCode(stored)) return;
  }
  switch (g_uiLanguageQuery()) {
    case 2052: g_language = kLangZhCN; break;
    case 1028: g_language = kLangZhTW; break;
    default: g_language = kLangEn; break;
  }
  if (writable) WritePrivateProfileStringW(L"Frontend", L"Language", CodeOf(g_language), path.c_str());
}
