// The install manager: the one place where the engine runs the install script's five events. Each
// event holds the manager's recursive mutex for its whole run, so events from the main thread, the UI
// thread and the install worker thread never overlap (and an event that leads back into the manager
// on the same thread does not block itself). Around two events the manager does work of its own:
// legacy-upgrade detection after "QVOSE_BeforeInit", and around "QVOSE_OnInstall" stopping the
// product's tools before and the configuration-backup run of the installed product after.
// An event fails when its script function returns false (optionally followed by the reason as
// text); returning nothing or anything else is success. The event operations return false then, and
// the caller stops the installation: a failed event must never be reported as an installed product.
// Process-wide, created on first use.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The folder rules for the install folder (WhyProtectedFolder), the time the check took logged.
std::string WhyInstallFolderRefused(const std::wstring& folder);

class CInstallMgr {
 public:
  static CInstallMgr& GetInstance();
  virtual ~CInstallMgr();

  // Each returns false when the script's event reported failure (see above).
  bool InstallInitBefore();      // QVOSE_BeforeInit, then legacy-upgrade detection
  bool InstallBefore();          // QVOSE_BeforeInstall
  bool InstallOn();              // KillAllToolProcess, QVOSE_OnInstall, BackupAiToolProviderConfigs
                                 // (the backup runs only after a successful QVOSE_OnInstall)
  bool InstallCompleteBefore();  // QVOSE_BeforeComplete
  bool InstallCompleteAfter();   // QVOSE_AfterComplete

  // The installation run: InstallOn starts it in the install folder (first finishing what a run
  // killed there left), and every file, key and shortcut the script writes from then on joins its
  // rollback. An event that fails after that ends the run by putting everything back as it was
  // before. EndRun(true) ends it as a success (what was kept for the rollback goes): the roads call
  // it once the last event that may fail has run and before telling the listener; it returns false,
  // with the reason, when the run had to be rolled back after all. EndRun(false) rolls it back.
  // A success returns once the kept files and the run's temporaries are gone: the caller then has
  // nothing left to do in the folder.
  bool EndRun(bool succeeded);

  // The uninstaller's run of the same events (Uninstall.exe): QVOSE_BeforeInit,
  // QVOSE_BeforeInstall, then every process running from `folder` but its uninstaller
  // `uninstallerName` (the launcher that waits for this run, or a second uninstall's, which ends by
  // itself) is ended and `removeFiles` runs,
  // then QVOSE_OnInstall, QVOSE_BeforeComplete and QVOSE_AfterComplete. Stops at the first event
  // that fails (false), and before QVOSE_OnInstall when `removeFiles` returns false with its
  // reason: the script removes the installation's keys and shortcuts only once its files are gone,
  // so a failed run can be run again. Nothing is backed up or started: the product is going away.
  bool RunUninstallEvents(const std::wstring& folder, const std::wstring& uninstallerName,
                          const std::function<bool(std::string& why)>& removeFiles);

  // The reason the last failed event gave (UTF-8; empty when it gave none).
  const std::string& LastFailureReason() const { return failureReason_; }

  // Starts the installed product once as the desktop user to back up its AI tool configurations.
  void BackupAiToolProviderConfigs();
  // Ends the running programs of "<global_install_path>\Tools\<subfolder>\*.exe".
  void KillAllToolProcess();
  // Ends every process with one of these executable names whose image lies inside `folder`.
  void KillProcessesByName(const std::vector<std::wstring>& names, const std::wstring& folder);

  bool IsLegacyUpgrade() const { return legacyUpgrade_; }

  // Set by InstallInitBefore when this run is elevated and the folder it would install into, the
  // one the script read from the person's settings or its own default, is not one it may install
  // into: the folder and why not (the silent road ends with it; the install page suggests the
  // default folder instead, or no folder when the default is refused too). Empty otherwise.
  const std::string& NamedFolderRefusal() const { return namedFolderRefusal_; }
  // The folder refused there, as the script spelled it once expanded (the install page names it).
  const std::wstring& RefusedFolder() const { return refusedFolder_; }

  // The folder the person picked or typed on the install page (`folder`, in the one spelling the
  // page hands on), judged at the click where it leads then, by the rule of the folder the settings
  // name (installpathsetting.h), when the run is elevated: the run then writes only where it was
  // judged. False, with why not, when it is refused. Also refused while an earlier installation
  // that an Uninstall entry names lies in the folder this run refused (RefusedFolder): a second
  // copy elsewhere would take the entry from it.
  bool JudgePickedFolder(const std::wstring& folder, std::string& why);

  // The install folder's place on disk as the elevated run judged it, as FinalFolderPath gives
  // it (for a folder still to be made, as it will be); empty where no judgement was made: a run
  // without elevation. The run holds the folder from InstallOn on and writes only where it lies there.
  const std::wstring& JudgedPlace() const { return judgedPlace_; }

 private:
  CInstallMgr() = default;
  // Runs the script global function `eventName` when the script defines it; false when it
  // returned false.
  bool RunEvent(const char* eventName);
  // Finishes what a run killed in `folder` left there (logged when it cannot).
  void FinishKilledRun(const std::wstring& folder);
  // In an elevated run, after QVOSE_BeforeInit: the folder the script named, read from what the
  // person's programs can write, is kept only where installpathsetting allows it; otherwise the
  // script's globals name the default folder (`scriptDefault`, expanded, judged as
  // `whyDefaultRefused` says, and so never judged twice) and no earlier installation, or no folder
  // at all when the default is refused too. NamedFolderRefusal says why (logged); JudgedPlace
  // holds the place of the folder kept.
  void KeepNamedFolderOrDefault(const std::wstring& scriptDefault, const std::string& whyDefaultRefused,
                                const std::wstring& defaultPlace);
  void NoteParentsToBeMade(const std::wstring& folder);
  bool NoteProductMadeFiles(const std::wstring& folder);

  std::recursive_mutex mutex_;
  bool legacyUpgrade_ = false;
  std::string failureReason_;
  std::string namedFolderRefusal_;
  std::wstring refusedFolder_;
  std::wstring judgedFolder_;  // the text judged, as every later step spells it
  std::wstring judgedPlace_;
};
