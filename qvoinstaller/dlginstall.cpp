#include "dlginstall.h"

#include <objbase.h>
#include <process.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "button.h"
#include "diskspace.h"
#include "dpiscaler.h"
#include "exitcodes.h"
#include "horizontallayout.h"
#include "installexclusion.h"
#include "installmgr.h"
#include "installrecord.h"
#include "installtext.h"
#include "kzbaselog.h"
#include "kzstatmodule.h"
#include "label.h"
#include "language.h"
#include "option.h"
#include "pathrules.h"
#include "progress.h"
#include "qvoprocesstoolhelp.h"
#include "qvoscriptengine.h"
#include "richeditui.h"
#include "rollback.h"
#include "scriptglobals.h"
#include "startup.h"
#include "strconv.h"
#include "tablayout.h"
#include "uistring.h"
#include "un7z.h"
#include "verticallayout.h"
#include "webview2.h"

using SkinUI::CControlUI;
using SkinUI::NotifyMsg;

namespace {

// Installer messages by row of the localised table.
enum MessageRow : int {
  kMsgSetupSuffix = 0,
  kMsgInstallingPercent = 1,
  kMsgNotice = 4,
  kMsgWebView2Failed = 5,
  kMsgInstallFailed = 6,
  kMsgConfirmExit = 7,
  kMsgConfirmation = 8,
  kMsgBadInstallPath = 9,
  kMsgError = 10,
  kMsgBadBackupPath = 11,
  kMsgNoDiskSpace = 12,
};

// Statistics actions of the install page's two options.
constexpr int kActionDesktopLaunchOn = 25103;
constexpr int kActionDesktopLaunchOff = 25104;
constexpr int kActionAutoStartupOn = 25105;
constexpr int kActionAutoStartupOff = 25106;

// Texts about a refused close, in the UI language order zh-CN, zh-TW, en. The shared message table
// has no row for them.
const wchar_t* const kCloseDeferredText[] = {
    L"\x6B63\x5728\x68C0\x67E5\x8FD0\x884C\x73AF\x5883\xFF0C\x5F53\x524D\x6B65\x9AA4\x5B8C\x6210"
    L"\x540E\x5B89\x88C5\x7A0B\x5E8F\x5C06\x9000\x51FA\x3002",
    L"\x6B63\x5728\x6AA2\x67E5\x57F7\x884C\x74B0\x5883\xFF0C\x76EE\x524D\x6B65\x9A5F\x5B8C\x6210"
    L"\x5F8C\x5B89\x88DD\x7A0B\x5F0F\x5C07\x7D50\x675F\x3002",
    L"Setup is checking the WebView2 Runtime. It will exit as soon as this step has finished."};
const wchar_t* const kCloseRefusedText[] = {
    L"\x6B63\x5728\x5199\x5165\x6587\x4EF6\xFF0C\x5B89\x88C5\x65E0\x6CD5\x4E2D\x65AD\x3002\x8BF7"
    L"\x7A0D\x5019\xFF0C\x5B89\x88C5\x5373\x5C06\x5B8C\x6210\x3002",
    L"\x6B63\x5728\x5BEB\x5165\x6A94\x6848\xFF0C\x5B89\x88DD\x7121\x6CD5\x4E2D\x65B7\x3002\x8ACB"
    L"\x7A0D\x5019\xFF0C\x5B89\x88DD\x5373\x5C07\x5B8C\x6210\x3002",
    L"Setup is writing the product's files and cannot be interrupted now. Please wait; the "
    L"installation will finish shortly."};

// The question before installing into a folder that holds files of no installation, in the UI
// language order zh-CN, zh-TW, en; %ls is the folder.
const wchar_t* const kFolderHoldsFilesText[] = {
    L"\x6587\x4EF6\x5939 %ls \x4E2D\x5DF2\x6709\x6587\x4EF6\x3002\x4ECD\x8981\x5B89\x88C5"
    L"\x5230\x6B64\x6587\x4EF6\x5939\x5417\xFF1F\x540C\x540D\x7684\x6587\x4EF6\x5C06\x88AB"
    L"\x66FF\x6362\x3002",
    L"\x8CC7\x6599\x593E %ls \x4E2D\x5DF2\x6709\x6A94\x6848\x3002\x4ECD\x8981\x5B89\x88DD"
    L"\x5230\x6B64\x8CC7\x6599\x593E\x55CE\xFF1F\x540C\x540D\x7684\x6A94\x6848\x5C07\x88AB"
    L"\x53D6\x4EE3\x3002",
    L"The folder %ls already holds files. Install into it anyway? Files of the same name will be "
    L"replaced."};

// On the install page when an elevated run refused the folder the settings or the script's
// default named, in the UI language order zh-CN, zh-TW, en; %ls is that folder. The log says why
// in detail.
const wchar_t* const kFolderRefusedText[] = {
    L"\x5B89\x88C5\x7A0B\x5E8F\x4EE5\x7BA1\x7406\x5458\x6743\x9650\x8FD0\x884C\xFF0C\x4E0D"
    L"\x4F1A\x5B89\x88C5\x5230 %ls\xFF1A\x65E0\x6CD5\x786E\x8BA4\x8BE5\x6587\x4EF6\x5939\x5C5E"
    L"\x4E8E\x60A8\x3002\x8BF7\x9009\x62E9\x5176\x4ED6\x6587\x4EF6\x5939\x3002",
    L"\x5B89\x88DD\x7A0B\x5F0F\x4EE5\x7CFB\x7D71\x7BA1\x7406\x54E1\x6B0A\x9650\x57F7\x884C"
    L"\xFF0C\x4E0D\x6703\x5B89\x88DD\x5230 %ls\xFF1A\x7121\x6CD5\x78BA\x8A8D\x8A72\x8CC7\x6599"
    L"\x593E\x5C6C\x65BC\x60A8\x3002\x8ACB\x9078\x64C7\x5176\x4ED6\x8CC7\x6599\x593E\x3002",
    L"Setup runs with administrator rights and does not install into %ls: it cannot take that "
    L"folder for one of yours. Choose another folder."};

lua_State* Script() { return QVOScriptEngine::GetInstance().GetLuaState(); }

void SetGlobalText(const std::wstring& name, const std::wstring& value) {
  lua_State* L = Script();
  lua_pushstring(L, WideToUtf8(value).c_str());
  lua_setglobal(L, WideToUtf8(name).c_str());
}

void SetGlobalBool(const std::wstring& name, bool value) {
  lua_State* L = Script();
  lua_pushboolean(L, value ? 1 : 0);
  lua_setglobal(L, WideToUtf8(name).c_str());
}

void Trace(const std::wstring& text) { TraceW(L"%ls", text.c_str()); }

std::wstring Message(int row) { return GetInstallerMessage(row); }

// Shown when the chosen folder lies inside the earlier installation's folder or contains it, in
// the UI language (Simplified Chinese, Traditional Chinese, English); %ls is the earlier folder.
// Its uninstaller, which runs once the new installation is in place, would take the new one with it.
constexpr const wchar_t* kNestedMoveText[] = {
    L"安装路径不能位于已安装版本的文件夹之内，也不能包含该文件夹：\r\n%ls\r\n\r\n请选择该文件夹本身或它之外的文件夹。",
    L"安裝路徑不能位於已安裝版本的資料夾之內，也不能包含該資料夾：\r\n%ls\r\n\r\n請選擇該資料夾本身或它之外的資料夾。",
    L"The installation folder cannot lie inside the installed version's folder or contain it:\r\n%ls"
    L"\r\n\r\nChoose that folder itself or a folder outside it."};

// An unfinished earlier run in the folder could not be taken back for a cause that can pass: the
// file (or key) and the system's reason; the next installation tries again.
constexpr const wchar_t* kUnfinishedRunHeldText[] = {
    L"无法撤销 %ls 中未完成的安装，未安装任何内容：\r\n%ls\r\n%ls\r\n\r\n请关闭正在使用它的程序，然后重新安装。",
    L"無法復原 %ls 中未完成的安裝，未安裝任何內容：\r\n%ls\r\n%ls\r\n\r\n請關閉正在使用它的程式，然後重新安裝。",
    L"An unfinished installation in %ls could not be taken back, so nothing was installed:\r\n%ls"
    L"\r\n%ls\r\n\r\nClose the program that uses it, then install again."};

template <typename T>
T* LookUp(SkinUI::CPaintManagerUI& manager, CControlUI* parent, const wchar_t* name) {
  CControlUI* control = parent != nullptr ? manager.FindSubControlByName(parent, name)
                                          : manager.FindControl(name);
  return dynamic_cast<T*>(control);
}

uint64_t Now() { return GetTickCount64(); }

// What the installation writes below its folder needs this many characters after the folder's own:
// a separator and the longest name, of the payload's entries and of the files the install script
// adds itself (the record of installed files the longest of those).
size_t InstalledNamesRoom() {
  PayloadResource payload;
  long longest = -1;
  if (payload.Load(::GetModuleHandleW(nullptr), kPayloadResourceName))
    longest = LongestEntryName(payload.Stream());
  // Without a readable payload the installation fails at its extraction, with its own reason.
  if (longest < 0) KZLOG_INFO("[InstallFlow] the payload's entry names cannot be read");
  const size_t ownFiles = std::max(std::wstring(L"uninstall.luac").size(),
                                  std::wstring(installrecord::kRecordName).size());
  return 1 + std::max(ownFiles, static_cast<size_t>(std::max(longest, 0L)));
}

// Folders a click made, taken back deepest first when the click then ends in a refusal. Only empty
// folders go: whatever somebody put in one meanwhile keeps it.
void RemoveCreatedFolders(const std::vector<std::wstring>& created) {
  for (auto folder = created.rbegin(); folder != created.rend(); ++folder)
    ::RemoveDirectoryW(folder->c_str());
}

// True when a file lies anywhere below `folder`; folders alone are no one's data. A link is not
// followed and counts as a file: what it leads to is not this folder's to judge.
bool HoldsAFile(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  UniqueHandle<handle_traits::Find> search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!search) return false;
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
    const bool plainFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!plainFolder || HoldsAFile(folder + L"\\" + entry.cFileName)) return true;
  } while (::FindNextFileW(search.get(), &entry));
  return false;
}

// True when `folder` holds files but no readable record of an installation: the person's files,
// which an installation there could replace.
bool HoldsFilesOfNoInstallation(const std::wstring& folder) {
  if (!HoldsAFile(folder)) return false;
  std::vector<std::wstring> recorded;
  int parentsMade = 0;
  std::string why;
  return !installrecord::ReadRecord(folder, recorded, parentsMade, why);
}

// Lets the window repaint while the UI thread waits; other input stays queued until it is done.
void PaintWhileWaiting() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) ::DispatchMessageW(&msg);
}

// The system's text for a Win32 error, in the system's language, with its number.
std::wstring SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring result = length && text ? std::wstring(text, length) : std::wstring();
  if (text) ::LocalFree(text);
  while (!result.empty() && (result.back() == L'\r' || result.back() == L'\n' || result.back() == L' '))
    result.pop_back();
  return result + (result.empty() ? L"" : L" ") + L"(" + std::to_wstring(error) + L")";
}

// The record worker B owns: the window to report to and a text nothing fills.
struct MainInstallRecord {
  HWND window;
  std::wstring text;
};

}  // namespace

CDlgInstall::CDlgInstall() : exitCode_(kExitCancelled) {}

CDlgInstall::~CDlgInstall() = default;

const SkinUI::MessageMap* CDlgInstall::GetMessageMap() const {
  static const SkinUI::MessageMapEntry entries[] = {
      SKINUI_NOTIFY_ENTRY(L"click", L"BtnClose", CDlgInstall, OnCloseClick),
      SKINUI_NOTIFY_ENTRY(L"click", L"BtnLicenceLink", CDlgInstall, OnLicenceLinkClick),
      SKINUI_NOTIFY_ENTRY(L"click", L"BtnInstall", CDlgInstall, OnInstallClick),
      SKINUI_NOTIFY_ENTRY(L"click", L"BtnSelectPath", CDlgInstall, OnSelectPathClick),
      SKINUI_NOTIFY_ENTRY(L"click", L"BtnStart", CDlgInstall, OnStartClick),
      SKINUI_NOTIFY_ENTRY(L"selectchanged", L"CheckLicence", CDlgInstall, OnLicenceCheckChanged),
      SKINUI_NOTIFY_ENTRY(L"timer", L"", CDlgInstall, OnTimer),
      SkinUI::MessageMapEntry(),
  };
  static const SkinUI::MessageMap map{WindowImplBase::GetMessageMap(), entries};
  return &map;
}

// ---------------------------------------------------------------------------------------------
// Window init

void CDlgInstall::OnWindowInit() {
  SetIcon(128);
  const std::wstring title = ReadGlobalText("global_product_name") + Message(kMsgSetupSuffix);
  ::SetWindowTextW(hwnd_, title.c_str());

  SkinUI::CPaintManagerUI& pm = paintManager_;
  tabMain_ = LookUp<SkinUI::CTabLayoutUI>(pm, nullptr, L"TabMain");
  initView_ = LookUp<SkinUI::CVerticalLayoutUI>(pm, nullptr, L"VertInitView");
  installView_ = LookUp<SkinUI::CVerticalLayoutUI>(pm, nullptr, L"VertInstallView");
  completeView_ = LookUp<SkinUI::CVerticalLayoutUI>(pm, nullptr, L"VertCompleteView");
  captionButtons_ = LookUp<SkinUI::CHorizontalLayoutUI>(pm, nullptr, L"HorizCaptionBtn");
  // Controls of a page exist only when the page does.
  auto onPage = [&pm](CControlUI* page, const wchar_t* name) -> CControlUI* {
    return page != nullptr ? pm.FindSubControlByName(page, name) : nullptr;
  };
  auto option = [&](const wchar_t* name) {
    return dynamic_cast<SkinUI::COptionUI*>(onPage(initView_, name));
  };
  installButton_ = dynamic_cast<SkinUI::CButtonUI*>(onPage(initView_, L"BtnInstall"));
  installPathEdit_ = dynamic_cast<SkinUI::CRichEditUI*>(onPage(initView_, L"EditInstallPath"));
  folderRefusedLabel_ = dynamic_cast<SkinUI::CLabelUI*>(onPage(initView_, L"LabelFolderRefused"));
  desktopLaunchCheck_ = option(L"CheckDesktopLaunch");
  autoStartupCheck_ = option(L"CheckAutoStartup");
  licenceCheck_ = option(L"CheckLicence");
  progressBar_ = dynamic_cast<SkinUI::CProgressUI*>(onPage(installView_, L"ProgressInstall"));
  progressLabel_ = dynamic_cast<SkinUI::CLabelUI*>(onPage(installView_, L"LabelInstallValue"));
  numberRow_ = dynamic_cast<SkinUI::CHorizontalLayoutUI*>(onPage(completeView_, L"HorizNumber"));
  startButton_ = dynamic_cast<SkinUI::CButtonUI*>(onPage(completeView_, L"BtnStart"));

  if (ReadGlobalInteger("global_app_id") != 49) {
    SkinUI::COptionUI* searchServer = option(L"InstallSearchServer");
    if (searchServer != nullptr) searchServer->SetVisible(false);
  }

  // Applied also when it is the DPI the layout was built at: the window and its controls hear
  // "dpichanged" and 0x402 once, whatever the monitor.
  HMONITOR monitor = ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY);
  pm.SetDpi(SkinUI::SnapDpi(SkinUI::QueryMonitorDpi(monitor)));

  InitStartupOptions();
  CenterWindow();
}

void CDlgInstall::InitStartupOptions() {
  if (initView_ == nullptr) return;
  const bool visible = ReadGlobalBool("global_startup_check_visable");
  const bool checked = ReadGlobalBool("global_startup_check");
  if (autoStartupCheck_ != nullptr) {
    autoStartupCheck_->SetVisible(visible);
    autoStartupCheck_->Selected(checked, true);
  }
  // A folder the elevated run refused is not suggested: the page says so, and its field holds the
  // default folder instead, or nothing when the default was refused too.
  if (const std::wstring& refused = CInstallMgr::GetInstance().RefusedFolder();
      !refused.empty() && folderRefusedLabel_ != nullptr) {
    const int language = GetInstallerLanguage();
    folderRefusedLabel_->SetText(
        SkinUI::FormatWideString(kFolderRefusedText[language >= 0 && language <= 2 ? language : 0],
                                 refused.c_str())
            .View());
    folderRefusedLabel_->SetVisible(true);
  }
  if (installPathEdit_ == nullptr) return;

  const std::wstring text = installPathEdit_->GetText().Str();
  Trace(text);
  TextPlaceholder placeholder;
  if (text.empty() || !FindFirstPlaceholder(text, placeholder)) return;
  Trace(placeholder.name);
  const std::wstring value = ReadGlobalText(WideToUtf8(placeholder.name).c_str());
  // An empty value leaves the field as it is, but where the elevated run refused the folder (and
  // the default too): the field is emptied then, so that it does not show the placeholder.
  if (value.empty() && CInstallMgr::GetInstance().RefusedFolder().empty()) return;
  const std::wstring resolved = ReplaceAll(text, placeholder.token, value);
  installPathEdit_->SetText(resolved);
  const std::wstring dashes = L"-----------------------------";
  Trace(dashes);
  Trace(resolved);
  Trace(dashes);
}

// ---------------------------------------------------------------------------------------------
// Install page

void CDlgInstall::OnLicenceLinkClick(NotifyMsg&) {
  const std::wstring url =
      SetUrlLangParam(ReadGlobalText("global_licence_url"), GetInstallerLanguageCode());
  ::ShellExecuteW(nullptr, nullptr, url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CDlgInstall::OnLicenceCheckChanged(NotifyMsg&) {
  if (licenceCheck_ == nullptr || installButton_ == nullptr) return;
  installButton_->SetEnabled(licenceCheck_->IsSelected());
}

void CDlgInstall::OnSelectPathClick(NotifyMsg&) {
  if (installPathEdit_ == nullptr) return;
  std::wstring start = installPathEdit_->GetText().Str();
  if (start.empty() || !::PathFileExistsW(start.c_str())) {
    wchar_t buffer[MAX_PATH] = {};
    lstrcpynW(buffer, start.c_str(), MAX_PATH);
    ::PathRemoveFileSpecW(buffer);
    start = buffer;
    if (start.empty() || !::PathFileExistsW(start.c_str())) {
      wchar_t programFiles[MAX_PATH] = {};
      ::SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE);
      start = programFiles;
    }
  }
  Trace(L"select path from " + start);

  IFileOpenDialog* dialog = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return;
  PIDLIST_ABSOLUTE list = nullptr;
  if (SUCCEEDED(::SHParseDisplayName(start.c_str(), nullptr, &list, 0, nullptr))) {
    IShellItem* folder = nullptr;
    if (SUCCEEDED(::SHCreateShellItem(nullptr, nullptr, list, &folder))) {
      dialog->SetDefaultFolder(folder);
      dialog->SetFolder(folder);
      folder->Release();
    }
    ::CoTaskMemFree(list);
  }
  dialog->SetOptions(FOS_PICKFOLDERS);
  IShellItem* result = nullptr;
  if (SUCCEEDED(dialog->Show(hwnd_)) && SUCCEEDED(dialog->GetResult(&result))) {
    wchar_t* picked = nullptr;
    if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &picked))) {
      std::wstring path = picked;
      ::CoTaskMemFree(picked);
      const std::wstring base = ReadGlobalText("global_install_basepath");
      if (!CheckDir(path, base)) {
        if (path.empty() || (path.back() != L'\\' && path.back() != L'/')) path += L'\\';
        path += base;
      }
      installPathEdit_->SetText(path);
    }
    result->Release();
  }
  dialog->Release();
}

std::wstring CDlgInstall::UsableFolderPath(const std::wstring& typed, size_t room, std::string* why) {
  auto refused = [why](const char* reason) {
    if (why) *why = reason;
    return std::wstring();
  };
  // The form comes first: Wine would create a folder named "C:" in the middle of a path.
  if (::PathGetDriveNumberW(typed.c_str()) == -1 || !IsDriveFolderPath(typed))
    return refused("not a full path on a drive");
  const std::wstring folder = CanonicalFolderPath(typed);
  if (folder.size() <= 3) return refused("a drive's root");
  if (HasReservedDeviceName(folder)) return refused("a device name");
  // The extraction, the product and its shortcut open paths of at most MAX_PATH - 1 characters: a
  // longer one would be cut or refused half-way through the installation.
  if (folder.size() + room > MAX_PATH - 1) return refused("too long for the installation's files");
  const DWORD attributes = ::GetFileAttributesW(NearestExistingPath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return refused("what is there of it is no folder");
  return folder;
}

void CDlgInstall::OnInstallClick(NotifyMsg&) {
  if (installPathEdit_ == nullptr) return;
  auto refuse = [this](int text) {
    ::MessageBoxW(hwnd_, Message(text).c_str(), Message(kMsgError).c_str(), MB_ICONWARNING);
  };
  // One spelling from here on: the folder checked is the folder created, handed to the script and
  // written to the registry.
  const std::wstring typed = installPathEdit_->GetText().Str();
  std::string unusable;
  const std::wstring installPath = UsableFolderPath(typed, InstalledNamesRoom(), &unusable);
  if (installPath.empty()) {
    KZLOG_INFO("[Install] %s cannot hold the installation: %s", WideToUtf8(typed).c_str(),
               unusable.c_str());
    refuse(kMsgBadInstallPath);
    return;
  }
  // Its uninstaller empties the folder one day: no folder of the system or the profile, none above
  // one, nothing the system or a cleaner empties.
  if (const std::string why = WhyProtectedFolder(installPath); !why.empty()) {
    KZLOG_INFO("[Install] %s cannot hold the installation: %s", WideToUtf8(installPath).c_str(),
               why.c_str());
    refuse(kMsgBadInstallPath);
    return;
  }
  // Judged where it leads now: the run writes only there, and a folder swapped meanwhile gets
  // nothing (the run ends as failed and the page says so).
  if (std::string why; !CInstallMgr::GetInstance().JudgePickedFolder(installPath, why)) {
    KZLOG_INFO("[Install] %s cannot hold the installation: %s", WideToUtf8(installPath).c_str(),
               why.c_str());
    refuse(kMsgBadInstallPath);
    return;
  }
  const std::wstring earlier = ReadGlobalText("global_earlier_install_path");
  if (!earlier.empty() && FoldersNest(installPath, earlier)) {
    KZLOG_INFO("[Install] %s and the earlier installation's folder %s lie one inside the other",
               WideToUtf8(installPath).c_str(), WideToUtf8(earlier).c_str());
    const SkinUI::CUIString text =
        SkinUI::FormatWideString(kNestedMoveText[GetInstallerLanguage()], earlier.c_str());
    ::MessageBoxW(hwnd_, text.GetData(), Message(kMsgError).c_str(), MB_ICONWARNING);
    return;
  }
  const std::wstring pathGlobal = installPathEdit_->GetUserData().Str();
  if (!pathGlobal.empty()) SetGlobalText(pathGlobal, installPath);

  if (initView_ != nullptr) {
    // A copy: the search answers in a list the manager reuses.
    const SkinUI::CStdPtrArray options(*paintManager_.FindControlsByClass(initView_, L"OptionUI"));
    for (int i = 0; i < options.GetSize(); ++i) {
      auto* option = dynamic_cast<SkinUI::COptionUI*>(static_cast<CControlUI*>(options[i]));
      if (option == nullptr) continue;
      const std::wstring name = option->GetUserData().Str();
      if (!name.empty()) SetGlobalBool(name, option->IsSelected());
    }
  }

  const std::wstring backup = ReadGlobalText("BackUpPath");
  std::wstring backupPath;
  if (!backup.empty()) {
    Trace(L"backpath = " + backup);
    backupPath = UsableFolderPath(backup, 0);
    if (backupPath.empty()) {
      refuse(kMsgBadBackupPath);
      return;
    }
  }

  const InstallSpace space = CheckInstallSpace(installPath);
  if (!space.Enough()) {
    const float megabytes = static_cast<float>(space.needed) * (1.0f / 1024.0f) * (1.0f / 1024.0f);
    const SkinUI::CUIString text =
        SkinUI::FormatWideString(Message(kMsgNoDiskSpace).c_str(), static_cast<double>(megabytes));
    ::MessageBoxW(hwnd_, text.GetData(), Message(kMsgNotice).c_str(), MB_ICONINFORMATION);
    return;
  }

  // Nothing is written while an uninstall of the product runs, and from here on no uninstall of
  // this folder starts until the window ends.
  installing_ = installexclusion::BeginInstallInto(installPath, &PaintWhileWaiting);
  if (!installing_) {
    exitCode_ = kExitInstallFailed;
    ::MessageBoxW(hwnd_, Message(kMsgInstallFailed).c_str(), Message(kMsgError).c_str(), MB_ICONERROR);
    Close(1);
    return;
  }
  // A silent installer already installing there (a second instance goes on) ends first.
  installTurn_ = installexclusion::TakeInstallTurn(installPath, &PaintWhileWaiting);
  if (!installTurn_.Held()) {
    installing_.reset();
    exitCode_ = kExitInstallFailed;
    ::MessageBoxW(hwnd_, Message(kMsgInstallFailed).c_str(), Message(kMsgError).c_str(), MB_ICONERROR);
    Close(1);
    return;
  }
  // Only now: the uninstall waited for may have changed what the folder holds. What a run killed
  // there left is the installation's, not the person's: it is put back first.
  std::string unfinished;
  rollback::Recovery recovery;
  if (!rollback::Recover(installPath, unfinished, &recovery)) {
    // Nothing can be installed over it until it is put back: the person learns which file and why.
    KZLOG_INFO("[InstallFlow] %s", unfinished.c_str());
    installing_.reset();
    exitCode_ = kExitInstallFailed;
    const int language = GetInstallerLanguage();
    const SkinUI::CUIString text = SkinUI::FormatWideString(
        kUnfinishedRunHeldText[language >= 0 && language <= 2 ? language : 2], installPath.c_str(),
        recovery.subject.c_str(), SystemErrorText(recovery.error).c_str());
    ::MessageBoxW(hwnd_, text.GetData(), Message(kMsgInstallFailed).c_str(), MB_ICONERROR);
    Close(1);
    return;
  }
  if (HoldsFilesOfNoInstallation(installPath)) {
    const int language = GetInstallerLanguage();
    const SkinUI::CUIString question = SkinUI::FormatWideString(
        kFolderHoldsFilesText[language >= 0 && language <= 2 ? language : 0], installPath.c_str());
    const int answer = ::MessageBoxW(hwnd_, question.GetData(), Message(kMsgConfirmation).c_str(),
                                     MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    KZLOG_INFO("[InstallFlow] %s holds files of no installation; the person answered %s",
               WideToUtf8(installPath).c_str(), answer == IDYES ? "Yes" : "No");
    if (answer != IDYES) {
      installing_.reset();
      installTurn_.Release();
      return;
    }
  }

  // The folders above that an uninstall ended in its last steps left: the empty ones go, to be
  // made again below, and all count as made.
  const int parentsNoted = installrecord::TakeParentsNotedFor(installPath);
  // Folders are made only once every check has passed, so a refused click leaves none behind.
  std::vector<std::wstring> created;
  if (!CreateDirectoryTree(installPath.c_str(), &created)) {
    RemoveCreatedFolders(created);
    installing_.reset();
    installTurn_.Release();
    refuse(kMsgBadInstallPath);
    return;
  }
  // The folders made above the install folder (all made ones but the folder itself): the
  // installation records them, and its uninstall removes them again once they are empty.
  lua_State* L = Script();
  const size_t parentsCreated = created.empty() ? 0 : created.size() - 1;
  lua_pushinteger(L, static_cast<lua_Integer>(
                         std::max(parentsCreated, static_cast<size_t>(parentsNoted))));
  lua_setglobal(L, "InstallPathParentsMade");
  if (!backupPath.empty() && !CreateDirectoryTree(backupPath.c_str(), &created)) {
    RemoveCreatedFolders(created);
    installing_.reset();
    installTurn_.Release();
    refuse(kMsgBadBackupPath);
    return;
  }

  madeFolders_ = std::move(created);
  StartInstallProgress();
  UpdateInstallStage(kStageChecking);
  StartPrerequisiteThread();
  auto stat = KZStatModule::GetInstance();
  const bool desktopLaunch = desktopLaunchCheck_ != nullptr && desktopLaunchCheck_->IsSelected();
  const bool autoStartup = autoStartupCheck_ != nullptr && autoStartupCheck_->IsSelected();
  stat->ReportAction(desktopLaunch ? kActionDesktopLaunchOn : kActionDesktopLaunchOff, false);
  stat->ReportAction(autoStartup ? kActionAutoStartupOn : kActionAutoStartupOff, false);
}

// ---------------------------------------------------------------------------------------------
// Workers

void CDlgInstall::StartPrerequisiteThread() {
  const uintptr_t thread =
      _beginthreadex(nullptr, 0, &CDlgInstall::PrerequisiteThreadProc, hwnd_, 0, nullptr);
  if (thread == 0) {
    const DWORD error = ::GetLastError();
    workerStartFailed_ = true;
    PostMessage(kMsgWebView2Abort, kWebView2LaunchFailed, error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  prerequisiteRunning_ = true;
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

unsigned __stdcall CDlgInstall::PrerequisiteThreadProc(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  DWORD detail = 0;
  int result = kWebView2LaunchFailed;
  try {
    result = EnsureWebView2Runtime(&detail, &CDlgInstall::PrerequisiteProgressCallback, hwnd);
  } catch (...) {
    // Nothing may unwind out of a thread entry; the window is told as for any failure.
    detail = ERROR_INTERNAL_ERROR;
  }
  if (result == kWebView2Present || result == kWebView2Installed) {
    ::PostMessageW(hwnd, kMsgWebView2Ready, 0, 0);
  } else {
    ::PostMessageW(hwnd, kMsgWebView2Abort, static_cast<WPARAM>(result), detail);
  }
  return 0;
}

void CDlgInstall::PrerequisiteProgressCallback(void* window, int stage) {
  if (window != nullptr)
    ::PostMessageW(static_cast<HWND>(window), kMsgInstallStage, static_cast<WPARAM>(stage), 0);
}

void CDlgInstall::StartMainInstallThread() {
  auto record = std::make_unique<MainInstallRecord>();
  record->window = hwnd_;
  const uintptr_t thread =
      _beginthreadex(nullptr, 0, &CDlgInstall::MainInstallThreadProc, record.get(), 0, nullptr);
  if (thread == 0) {
    const DWORD error = ::GetLastError();
    workerStartFailed_ = true;
    PostMessage(kMsgWebView2Abort, kWebView2LaunchFailed, error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
    return;  // the record is freed here
  }
  record.release();  // the thread owns it now
  mainInstallRunning_ = true;
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
}

unsigned __stdcall CDlgInstall::MainInstallThreadProc(void* argument) {
  std::unique_ptr<MainInstallRecord> record(static_cast<MainInstallRecord*>(argument));
  bool completed = false;
  try {
    CInstallMgr& manager = CInstallMgr::GetInstance();
    if (manager.InstallOn()) {
      ::PostMessageW(record->window, kMsgMainInstallDone, 0, 0);
      // The last event that can fail the installation has run: the commit returns once the
      // earlier version's kept files and the run's temporaries are gone, so that the completion
      // the window shows next leaves nothing to do in the folder.
      completed = manager.InstallCompleteBefore() && manager.EndRun(true);
    }
  } catch (const std::exception& e) {
    KZLOG_INFO("[InstallFlow] install worker stopped by an exception: %s", e.what());
    CInstallMgr::GetInstance().EndRun(false);
  } catch (...) {
    KZLOG_INFO("[InstallFlow] install worker stopped by an unknown exception");
    CInstallMgr::GetInstance().EndRun(false);
  }
  if (!completed) {
    // The run was taken back; the window hears it as an abort of its own kind.
    ::PostMessageW(record->window, kMsgWebView2Abort, kAbortInstallRunFailed, 0);
    return 0;
  }
  ::PostMessageW(record->window, kMsgInstallComplete, 0, 0);
  return 0;
}

LRESULT CDlgInstall::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  switch (message) {
    case kMsgInstallComplete:
      // The run has ended with its work in the folder done: the folder is let go before the bar
      // reaches 100 % and the listener hears, so that an uninstall or a silent installer started
      // from then on goes through.
      mainInstallRunning_ = false;
      installTurn_.Release();
      installing_.reset();
      OnWMInstallComplete(wParam);
      return 0;
    case kMsgWebView2Abort:
      if (wParam == kAbortInstallRunFailed) {
        mainInstallRunning_ = false;
        installTurn_.Release();  // the run has ended, taken back
        OnInstallEventFailed();
        return 0;
      }
      prerequisiteRunning_ = false;
      OnWebView2Abort(wParam, lParam);
      return 0;
    case kMsgInstallStage:
      OnInstallStage(wParam);
      return 0;
    case kMsgWebView2Ready:
      prerequisiteRunning_ = false;
      OnWMWebView2Ready();
      return 0;
    case kMsgMainInstallDone:
      OnWMMainInstallDone();
      return 0;
    default:
      break;
  }
  return WindowImplBase::HandleCustomMessage(message, wParam, lParam, handled);
}

LRESULT CDlgInstall::FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  if (message == 0x118) {  // WM_SYSTIMER (caret blink and friends)
    PostMessage(kMsgSystemTimerSeen, 0, 0);
    return 0;
  }
  return WindowImplBase::FilterMessage(message, wParam, lParam, handled);
}

void CDlgInstall::OnInstallStage(WPARAM stage) {
  if (stage == kStageChecking || stage == kStagePrerequisite) UpdateInstallStage(static_cast<int>(stage));
}

void CDlgInstall::OnWMWebView2Ready() {
  if (closeDeferred_) {
    // The person asked to leave while the prerequisite ran: nothing of the product is written yet.
    KZLOG_INFO("[InstallFlow] closing as asked once the prerequisite finished; nothing installed");
    RemoveCreatedFolders(madeFolders_);
    progress_.SetStage(kStageAborted);
    StopProgressTimers();
    exitCode_ = kExitCancelled;
    Close(1);
    return;
  }
  progress_.PrerequisiteReady();
  KZLOG_INFO("[Progress] webview2_ready base=%d displayed=%d", progress_.base(), progress_.displayed());
  UpdateInstallStage(kStageMainInstall);
  if (!CInstallMgr::GetInstance().InstallBefore()) {
    OnInstallEventFailed();
    return;
  }
  StartMainInstallThread();
}

void CDlgInstall::OnInstallEventFailed() {
  progress_.SetStage(kStageAborted);
  KZLOG_INFO("[InstallFlow] installation failed: %s; the listener is not told",
             CInstallMgr::GetInstance().LastFailureReason().c_str());
  // The run took back what it wrote; the folders the click made go too, when nothing is left in them.
  RemoveCreatedFolders(madeFolders_);
  StopProgressTimers();
  if (captionButtons_ != nullptr) captionButtons_->SetVisible(true);
  exitCode_ = kExitInstallFailed;
  ::MessageBoxW(hwnd_, Message(kMsgInstallFailed).c_str(), Message(kMsgError).c_str(), MB_ICONERROR);
  Close(1);
}

void CDlgInstall::OnWebView2Abort(WPARAM result, LPARAM detail) {
  progress_.SetStage(kStageAborted);
  const DWORD detailCode = static_cast<DWORD>(detail);
  TraceW(L"[WebView2] Installation UI received abort: result=%d, detailCode=%lu.\r\n",
         static_cast<int>(result), static_cast<unsigned long>(detailCode));
  KZLOG_INFO("[InstallFlow] aborted: result=%d, detailCode=%lu", static_cast<int>(result),
             static_cast<unsigned long>(detailCode));
  RemoveCreatedFolders(madeFolders_);
  StopProgressTimers();
  if (captionButtons_ != nullptr) captionButtons_->SetVisible(true);
  exitCode_ = workerStartFailed_ ? kExitWorkerStartFailed : kExitPrerequisiteFailed;
  const SkinUI::CUIString text = SkinUI::FormatWideString(Message(kMsgWebView2Failed).c_str(),
                                                          static_cast<unsigned long>(detailCode));
  ::MessageBoxW(hwnd_, text.GetData(), Message(kMsgInstallFailed).c_str(), MB_ICONERROR);
  Close(1);
}

// ---------------------------------------------------------------------------------------------
// Closing

void CDlgInstall::OnCloseClick(NotifyMsg&) {
  if (completeView_ != nullptr && completeView_->IsVisible()) {
    Close(1);
    return;
  }
  if (::MessageBoxW(hwnd_, Message(kMsgConfirmExit).c_str(), Message(kMsgConfirmation).c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
    PostMessage(WM_CLOSE, 2, 0);
  }
}

LRESULT CDlgInstall::OnClose(UINT, WPARAM, LPARAM, bool& handled) {
  // Ending the process while a worker is inside the installation would leave half-written files
  // and keys behind, whoever asks (Alt+F4, the system menu, another program).
  if (mainInstallRunning_) {
    handled = true;
    TellCloseRefused(false);
    return 0;
  }
  if (prerequisiteRunning_) {
    handled = true;
    closeDeferred_ = true;
    TellCloseRefused(true);
    return 0;
  }
  handled = false;
  return 0;
}

void CDlgInstall::TellCloseRefused(bool deferred) {
  KZLOG_INFO("[InstallFlow] close %s while a worker runs", deferred ? "deferred" : "refused");
  if (tellingAboutClose_) return;
  tellingAboutClose_ = true;
  const int language = GetInstallerLanguage();
  const int row = language >= 0 && language <= 2 ? language : 0;
  ::MessageBoxW(hwnd_, deferred ? kCloseDeferredText[row] : kCloseRefusedText[row],
                Message(kMsgNotice).c_str(), MB_ICONINFORMATION);
  tellingAboutClose_ = false;
}

LRESULT CDlgInstall::OnDestroy(UINT, WPARAM, LPARAM, bool& handled) {
  ::PostQuitMessage(0);
  handled = false;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Progress

void CDlgInstall::StartInstallProgress() {
  if (tabMain_ == nullptr || installView_ == nullptr || progressBar_ == nullptr ||
      captionButtons_ == nullptr)
    return;
  tabMain_->SelectItem(installView_, true);
  captionButtons_->SetVisible(false);
  progressBar_->SetValue(0);
  progressBar_->SetTimer(kProgressTimerId, kProgressTimerMs);
  progress_.Start(Now());
}

void CDlgInstall::StopProgressTimers() {
  if (installView_ != nullptr) installView_->KillTimer(kProgressViewTimerId);
  if (progressBar_ != nullptr) progressBar_->KillTimer(kProgressTimerId);
}

void CDlgInstall::OnTimer(NotifyMsg& msg) {
  if (msg.sender == nullptr || msg.sender != progressBar_ || msg.wParam != kProgressTimerId) return;
  const bool finalizeBefore = progress_.finalizeStarted();
  progress_.Tick(Now());
  if (!finalizeBefore && progress_.finalizeStarted()) LogFinalizeStart();
  AdvanceInstallProgress();
}

void CDlgInstall::LogFinalizeStart() {
  TraceW(L"[Install] finalize UI elastic progress started.\r\n");
  KZLOG_INFO("[Progress] finalize_start base=%d displayed=%d varnholt=%d ai_tool=%d",
             progress_.base(), progress_.displayed(), progress_.productPercent(),
             progress_.aiToolPercent());
}

void CDlgInstall::RecalculateInstallProgress() {
  if (progress_.Recalculate(Now())) LogFinalizeStart();
}

void CDlgInstall::AdvanceInstallProgress() {
  if (progressBar_ == nullptr) return;
  const InstallProgress::Step step = progress_.Advance();
  if (step.moved) {
    SetProgressValue(progress_.displayed());
    if (step.logValue) {
      KZLOG_INFO("[Progress] value=%d target=%d pending=%d", progress_.displayed(),
                 progress_.target(), progress_.completePending() ? 1 : 0);
    }
    UpdateProgressLabel();
  }
  if (step.complete) ShowCompleteView(completionNumber_);
}

void CDlgInstall::SetProgressValue(int percent) {
  if (progressBar_ == nullptr) return;
  if (percent > progressBar_->GetMaxValue()) percent = progressBar_->GetMaxValue();
  if (percent <= 0) percent = 0;
  progressBar_->SetValue(percent);
}

void CDlgInstall::UpdateProgressLabel() {
  if (progressLabel_ == nullptr) return;
  const int value = progressBar_ != nullptr ? progressBar_->GetValue() : 0;
  progressLabel_->SetText(SkinUI::FormatWideString(Message(kMsgInstallingPercent).c_str(), value).View());
}

void CDlgInstall::UpdateInstallStage(int stage) {
  progress_.SetStage(stage);
  if (progressLabel_ == nullptr) return;
  if (stage == kStageChecking || stage == kStagePrerequisite) {
    UpdateProgressLabel();
  } else if (stage == kStageMainInstall) {
    RecalculateInstallProgress();
    UpdateProgressLabel();
  }
  if (progressBar_ != nullptr)
    KZLOG_INFO("[Progress] stage=%d value=%d", stage, progressBar_->GetValue());
}

void CDlgInstall::OnWMMainInstallDone() {
  KZLOG_INFO("[Progress] main_install_done varnholt=100 displayed=%d", progress_.displayed());
  if (progress_.MainInstallDone(Now())) LogFinalizeStart();
}

void CDlgInstall::OnWMInstallComplete(WPARAM number) {
  if (progressBar_ == nullptr) return;
  completionNumber_ = static_cast<int>(number);
  progress_.InstallComplete(progressBar_->GetMaxValue());
  KZLOG_INFO("[Progress] install_complete_pending displayed=%d target=%d", progress_.displayed(),
             progress_.target());
  AdvanceInstallProgress();
}

// ---------------------------------------------------------------------------------------------
// Completion

void CDlgInstall::ShowCompleteView(int number) {
  if (tabMain_ == nullptr || startButton_ == nullptr || captionButtons_ == nullptr ||
      installView_ == nullptr || progressBar_ == nullptr)
    return;
  KZLOG_INFO("[Progress] show_complete_view_enter number=%d", number);
  const uint64_t start = Now();
  auto elapsed = [start] { return static_cast<unsigned long long>(Now() - start); };

  StopProgressTimers();
  progressBar_->SetValue(progressBar_->GetMaxValue());
  UpdateProgressLabel();
  ::UpdateWindow(hwnd_);
  KZLOG_INFO("[Progress] show_complete_view after_updatewindow_ms=%llu", elapsed());
  captionButtons_->SetVisible(true);

  // Every install event of the workers has run: the installation is complete, and the calling
  // program hears so now rather than when the person leaves the completion page. What follows (the
  // product's start, QVOSE_AfterComplete) is an after-step that the close button skips, so nothing
  // later takes the completion back.
  exitCode_ = kExitSuccess;
  TellListenerInstallFinished();
  KZLOG_INFO("[Progress] show_complete_view after_wminstallok_ms=%llu", elapsed());
  ForceForegroundWindow(hwnd_);
  KZLOG_INFO("[Progress] show_complete_view after_foreground_ms=%llu", elapsed());

  if (ReadGlobalBool("global_show_completewindow")) {
    if (completeView_ != nullptr) tabMain_->SelectItem(completeView_, false);
    startButton_->SetFocus();
    KZLOG_INFO("[Progress] show_complete_view after_selectitem_ms=%llu", elapsed());
    RenderCompleteNumber(number);
    KZLOG_INFO("[Progress] show_complete_view_shown number=%d total_ms=%llu", number, elapsed());
  } else {
    NotifyMsg empty{};
    OnStartClick(empty);
  }
}

void CDlgInstall::RenderCompleteNumber(int number) {
  if (numberRow_ == nullptr) return;
  numberRow_->RemoveAllChildren();
  const std::wstring digits = std::to_wstring(number);
  for (wchar_t digit : digits) {
    auto* cell = new SkinUI::CHorizontalLayoutUI();
    cell->SetFixedWidth(28);
    cell->SetFixedHeight(36);
    auto* label = new SkinUI::CLabelUI();
    label->SetFixedWidth(24);
    label->SetText(std::wstring_view(&digit, 1));
    label->SetBorderRound(SIZE{2, 2});
    label->SetBorderColor(0xFF1FC880);
    label->SetSideBorderSizes(RECT{1, 1, 2, 2});
    label->SetAttribute(L"align", L"center");
    label->SetAttribute(L"valign", L"vcenter");
    label->SetFont(18);
    label->SetTextColor(0xFF1FC880);
    label->SetAttribute(L"horzpaddingcenter", L"true");
    cell->AddChild(label);
    numberRow_->AddChild(cell);
  }
}

void CDlgInstall::OnStartClick(NotifyMsg&) {
  std::wstring folder = ReadGlobalText("global_install_path");
  CPathExpander::GetInstance().ExpandEnvInPlace(folder);
  const std::wstring appName = ReadGlobalText("global_main_app_name");
  const std::wstring parameters = ReadGlobalText("global_start_parameter");
  const bool asDesktopUser = ReadGlobalBool("global_startuseexplorer_level");
  // Without a program name the path would be the install folder itself, which the shell opens in
  // Explorer: start nothing instead.
  if (appName.empty()) {
    KZLOG_INFO("[InstallFlow] global_main_app_name is empty; no product started");
  } else {
    const std::wstring exe = folder + L"\\" + appName;
    if (asDesktopUser) {
      TraceW(L"ProcessLauncherExplorerLevel~!\r\n");
      if (!RunAsShellUser(exe.c_str(), parameters.c_str(), false, nullptr))
        KZLOG_INFO("[InstallFlow] starting %s as the desktop user failed", WideToUtf8(exe).c_str());
    } else {
      ::ShellExecuteW(nullptr, nullptr, exe.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    }
  }
  // The installation completed before this event, and the listener has been told so: its failure
  // is logged, and the run still ends as a completed installation.
  if (!CInstallMgr::GetInstance().InstallCompleteAfter()) {
    KZLOG_INFO(
        "[InstallFlow] the installation stays complete although QVOSE_AfterComplete failed: %s",
        CInstallMgr::GetInstance().LastFailureReason().c_str());
  }
  PostMessage(WM_CLOSE, 1, 0);
}
