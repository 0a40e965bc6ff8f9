#include "language.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "fileitself.h"
#include "kzbaselog.h"
#include "uniquehandle.h"

namespace {

int g_language = kLangZhCN;

unsigned short DefaultUiLanguage() { return GetUserDefaultUILanguage(); }
language_seam::UiLanguageQuery g_uiLanguageQuery = &DefaultUiLanguage;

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

std::wstring GetSettingsFilePath() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), 32768);
  if (length == 0 || length >= 32768) return {};
  std::wstring path(buffer.data(), length);
  if (path.back() != L'\\') path += L'\\';
  path += L"Varnholt";
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return {};
  return path + L"\\cfg.ini";
}

bool EnsureUnicodeIniFile(const std::wstring& path) {
  // Made new: a link another program put at the name is never followed.
  UniqueFileHandle file =
      kzbase::CreateNewFile(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!file) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
  }
  // The byte-order mark is what makes the profile functions write UTF-16 text into the file.
  static const BYTE kBom[2] = {0xFF, 0xFE};
  DWORD written = 0;
  if (!WriteFile(file.get(), kBom, 2, &written, nullptr) || written < 2) {
    // Through the handle that made it: the name may lead elsewhere by now.
    kzbase::DeleteThroughHandle(file.get());
    return false;
  }
  return true;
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
  bool writable = !path.empty() && EnsureUnicodeIniFile(path);
  // The settings file lies in the person's profile, where a program of theirs may have put a link
  // or a second name of another file at its name: it is read and written only while its name leads
  // to the file itself. This handle, which shares no deleting, keeps the name there meanwhile (the
  // profile functions open it again by name).
  // A name that cannot be opened at all (no folder, or a link that leads nowhere) is not read
  // either.
  UniqueFileHandle itself;
  if (!path.empty()) {
    itself = kzbase::OpenFileItself(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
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
