// CDlgInstall: the installer's one window in window mode. It builds its pages from the skin's
// "Layout/Layout.xml" (install page, progress page, completion page in one tab layout, plus a
// floating caption strip), checks the chosen folder and the free space, hands the page's choices to
// the install script as globals, and runs the slow work on two worker threads: worker A makes sure
// the WebView2 runtime is present, worker B runs the script's install events. The workers reach the
// window only by the posted messages below; everything else runs on the UI thread.
//
// Ownership: the window road constructs the object on its stack and destroys it after the message
// loop; the control pointers are looked up once at window init and are not owned (the paint
// manager owns the tree). The object records how the run ended (GetExitCode).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "installexclusion.h"
#include "installprogress.h"
#include "uniquehandle.h"
#include "windowimplbase.h"

namespace SkinUI {
class CButtonUI;
class CHorizontalLayoutUI;
class CLabelUI;
class COptionUI;
class CProgressUI;
class CRichEditUI;
class CTabLayoutUI;
class CVerticalLayoutUI;
}  // namespace SkinUI

// Installer window messages. The workers post them; the window's own filter posts 11029.
enum InstallWindowMessage : UINT {
  kMsgSystemTimerSeen = 11029,
  kMsgInstallComplete = 11032,     // wParam: completion number
  kMsgWebView2Abort = 11033,       // wParam: result, lParam: detail code
  kMsgInstallStage = 11034,        // wParam: prerequisite stage (0 checking, 1 installing)
  kMsgWebView2Ready = 11035,
  kMsgMainInstallDone = 11038,
};
// 11030, 11031, 11036 and 11037 are kept unused.

// The result 11033 carries when the install worker's run failed and was taken back (an install
// event of the script reported failure): beside the prerequisite's results, none of which it is.
constexpr WPARAM kAbortInstallRunFailed = 0x100;

// Control timers of the progress page.
constexpr UINT kProgressTimerId = 1990;
constexpr UINT kProgressViewTimerId = 1989;  // never started; killed with the progress timer
constexpr UINT kProgressTimerMs = 100;

class CDlgInstall : public SkinUI::WindowImplBase {
 public:
  CDlgInstall();
  ~CDlgInstall() override;

  std::wstring_view GetWindowClass() const override { return L"CDlgInstall"; }
  std::wstring_view GetSkinFile() const override { return L"Layout/Layout.xml"; }
  void OnWindowInit() override;
  void OnTimer(SkinUI::NotifyMsg& msg) override;
  LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  LRESULT FilterMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  const SkinUI::MessageMap* GetMessageMap() const override;

  // The process exit code this run earned (installer exit codes).
  int GetExitCode() const { return exitCode_; }
  const InstallProgress& Progress() const { return progress_; }

  // Message-map handlers.
  void OnCloseClick(SkinUI::NotifyMsg& msg);
  void OnLicenceLinkClick(SkinUI::NotifyMsg& msg);
  void OnInstallClick(SkinUI::NotifyMsg& msg);
  void OnSelectPathClick(SkinUI::NotifyMsg& msg);
  void OnStartClick(SkinUI::NotifyMsg& msg);
  void OnLicenceCheckChanged(SkinUI::NotifyMsg& msg);

 private:
  void InitStartupOptions();
  // The folder in its one spelling (CanonicalFolderPath) when the page may use it, else empty: a
  // full path on a drive with no drive or reserved character further on, not the drive's root, no
  // device name in any part, at most MAX_PATH - 1 characters with `room` more below it, and where
  // something of that name exists it is a folder (where nothing exists yet, the nearest existing
  // parent is). Creates nothing. When empty, `why` (if given) says which of these failed.
  static std::wstring UsableFolderPath(const std::wstring& typed, size_t room,
                                       std::string* why = nullptr);

  void StartPrerequisiteThread();
  void StartMainInstallThread();
  static unsigned __stdcall PrerequisiteThreadProc(void* window);
  static unsigned __stdcall MainInstallThreadProc(void* record);
  static void PrerequisiteProgressCallback(void* window, int stage);

  void OnInstallStage(WPARAM stage);
  void OnWMWebView2Ready();
  void OnWebView2Abort(WPARAM result, LPARAM detail);
  void OnWMMainInstallDone();
  // A script event reported failure: the installation stops, nothing more runs, the listener is
  // not told.
  void OnInstallEventFailed();
  void OnWMInstallComplete(WPARAM number);

  void StartInstallProgress();
  void RecalculateInstallProgress();
  void AdvanceInstallProgress();
  void SetProgressValue(int percent);
  void UpdateProgressLabel();
  void UpdateInstallStage(int stage);
  void LogFinalizeStart();
  void StopProgressTimers();

  void ShowCompleteView(int number);
  void RenderCompleteNumber(int number);
  // Closing is refused while worker B writes files and deferred while worker A runs.
  void TellCloseRefused(bool deferred);

  int completionNumber_ = 0;
  InstallProgress progress_;

  SkinUI::CTabLayoutUI* tabMain_ = nullptr;                // not owned (all control pointers)
  SkinUI::CVerticalLayoutUI* initView_ = nullptr;
  SkinUI::CVerticalLayoutUI* installView_ = nullptr;
  SkinUI::CVerticalLayoutUI* completeView_ = nullptr;
  SkinUI::CHorizontalLayoutUI* captionButtons_ = nullptr;
  SkinUI::CButtonUI* installButton_ = nullptr;
  SkinUI::CRichEditUI* installPathEdit_ = nullptr;
  SkinUI::CLabelUI* folderRefusedLabel_ = nullptr;
  SkinUI::COptionUI* desktopLaunchCheck_ = nullptr;
  SkinUI::COptionUI* autoStartupCheck_ = nullptr;
  SkinUI::COptionUI* licenceCheck_ = nullptr;
  SkinUI::CProgressUI* progressBar_ = nullptr;
  SkinUI::CLabelUI* progressLabel_ = nullptr;
  SkinUI::CHorizontalLayoutUI* numberRow_ = nullptr;
  SkinUI::CButtonUI* startButton_ = nullptr;

  // Which worker is inside its work: closing must not end the process in the middle of it.
  bool prerequisiteRunning_ = false;
  bool mainInstallRunning_ = false;
  bool closeDeferred_ = false;     // a close came while worker A ran; honoured when it ends
  bool tellingAboutClose_ = false; // a box about the close is open
  bool workerStartFailed_ = false;
  // Held from the install click until the run ends: no uninstall of the chosen folder starts
  // meanwhile.
  UniqueKernelHandle installing_;
  // Taken after it, on this window's thread: another installer's run into the folder has ended.
  // Released on this thread when this window's run ends (committed or taken back), before the
  // listener hears of it.
  installexclusion::InstallTurn installTurn_;
  // The folders the install click made (install and backup folder, and those above them), taken
  // back when they are still empty after the run failed or was cancelled.
  std::vector<std::wstring> madeFolders_;
  int exitCode_;
};
