// The install manager: the one place where the engine runs the install script's five events. Each
// event holds the manager's recursive mutex for its whole run, so events from the main thread, the UI
// thread and the install worker thread never overlap (and an event that leads back into the manager
// on the same thread does not block itself). Around two events the manager does work of its own:
// legacy-upgrade detection after "QVOSE_BeforeInit", and around "QVOSE_OnInstall" stopping the
// product's tools before and the configuration-backup run of the installed product after.
// Process-wide, created on first use.
#pragma once

#include <mutex>
#include <string>
#include <vector>

class CInstallMgr {
 public:
  static CInstallMgr& GetInstance();
  virtual ~CInstallMgr();

  void InstallInitBefore();      // QVOSE_BeforeInit, then legacy-upgrade detection
  void InstallBefore();          // QVOSE_BeforeInstall
  void InstallOn();              // KillAllToolProcess, QVOSE_OnInstall, BackupAiToolProviderConfigs
  void InstallCompleteBefore();  // QVOSE_BeforeComplete
  void InstallCompleteAfter();   // QVOSE_AfterComplete

  // Starts the installed product once as the desktop user to back up its AI tool configurations.
  void BackupAiToolProviderConfigs();
  // Ends the running programs of "<global_install_path>\Tools\<subfolder>\*.exe".
  void KillAllToolProcess();
  // Ends every process with one of these executable names whose image lies inside `folder`.
  void KillProcessesByName(const std::vector<std::wstring>& names, const std::wstring& folder);

  bool IsLegacyUpgrade() const { return legacyUpgrade_; }

 private:
  CInstallMgr() = default;
  // Runs the script global function `eventName` when the script defines it.
  void RunEvent(const char* eventName);

  std::recursive_mutex mutex_;
  bool legacyUpgrade_ = false;
};
