// The two processes of one uninstall. A running program's file can be neither deleted nor moved to
// another volume, so the Uninstall.exe started in the product folder (the launcher) removes
// nothing itself: it copies itself under %TEMP% ("Varnholt-Uninstall-<pid>-<n>.exe"), starts that
// working copy and waits for it. The program that started the launcher (Apps & features, a package
// manager) waits on the launcher and reads its exit code.
//
// The launcher's exit code is only ever what the copy told it over a pipe ("finished with code N");
// a copy that ends without telling (ended from outside, crashed) ends the launcher with a failure
// code of its own. No process exit code is trusted for that: under Wine a process killed by the
// host's kill gives 0 to its waiter.
//
// The launcher's file stays in the product folder, untouched, until the uninstall has removed
// everything else, so an uninstall ended at any moment before leaves an uninstaller that starts.
// Then the copy moves it into its private folder (a running program's file moves within its
// volume), removes the rest and tells the launcher; it deletes the moved file once the launcher has
// ended. On another volume, where the file cannot move there, it moves beside the product folder
// on its own volume (LauncherBeside) and the copy tells the launcher once the folder is gone.
//
// The copy's own file goes by itself: the launcher opens it to be deleted when its last handle
// closes and hands that handle to the copy, then lets go of its own; the copy holds it, unknowing,
// until it ends (however it ends), and the system then deletes the file. %TEMP% is the person's:
// the copy is a file made new (whatever stands at a name, a link included, is passed over), and it
// is started only once that handle, which lets nobody rename or delete it, shows the name still
// leads to the copy itself (fileitself.h); else nothing is started. A private folder under
// %TEMP% ("Varnholt-Uninstall-<pid>-<n>") is made only when a file must move out of the product
// folder (a held file, an uninstaller an unfinished installation run may take back); the copy
// removes it at its end when it is empty, and later runs remove what stays in it.
//
// The copy learns everything from handles it inherits, never from paths on its command line: the
// launcher's process (its program file names the folder), the pipe's write end and the claim on
// the product the launcher made at its first moment, which the copy keeps until it ends. Main thread
// only, in both processes.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "place.h"
#include "uniquehandle.h"

namespace workingcopy {

// How the launcher's wait for its copy ended.
struct CopyOutcome {
  enum Kind {
    kNotStarted,        // the copy could not be made or started (logged); nothing was changed
    kTold,              // the copy said it finished with `code`
    kEndedWithoutTelling,  // the copy ended without saying how (ended from outside, crashed)
  };
  Kind kind = kNotStarted;
  int code = 0;
};

// In the launcher: copies this program under %TEMP%, starts the copy (with the quiet switch when
// `quiet`), hands it `claim` (the uninstall's claim on the product, installexclusion.h) and waits
// until it tells its outcome or ends.
CopyOutcome RunAndWait(bool quiet, HANDLE claim);

// True when this process was started as a working copy (its command line says so).
bool StartedAsWorkingCopy();

// Where the copy moves the launcher's running file `image` out of the product folder when %TEMP%
// lies on another volume: beside the folder, on its volume ("Varnholt-Uninstall-<launcher pid>.exe"
// in the folder's parent), from where it is deleted once the launcher has ended. The launcher, whose
// copy ended without telling, puts its file back from there.
std::wstring LauncherBeside(const std::wstring& image, DWORD launcherPid);

// In the working copy: the private folder under %TEMP% for what the uninstall moves out of the
// product folder, made on the first call and held until it is removed (nobody can rename or delete
// it, nor a folder above it, meanwhile); empty when none can be made (logged).
std::wstring PrivateFolder();
// The held private folder when it was made and `path` names an entry of it; null otherwise. What
// lies there is opened, moved and deleted through it, one name at a time.
const kzbase::HeldFolder* PrivateFolderHolding(const std::wstring& path);
// Removes the private folder, through the handle that holds it, when it was made and is empty;
// what a held file keeps there goes with a later run.
void RemovePrivateFolderIfEmpty();

// The working copy's side of the launcher that started it.
class Launcher {
 public:
  // Takes the launcher's handles named on this process's command line. False (and logged) when
  // this process was not started as a working copy, or the handles are not what they should be.
  bool TakeFromCommandLine();

  // The launcher's program file, in the product folder.
  const std::wstring& Image() const { return image_; }
  // The launcher's process id.
  DWORD ProcessId() const { return GetProcessId(process_.get()); }
  // The claim on the product the launcher made at its first moment, handed to this process (null
  // once taken).
  HANDLE TakeClaim() { return std::exchange(claim_, nullptr); }

  // Tells the launcher the uninstall finished with `code`, which the launcher ends with. Only the
  // first call tells; later ones do nothing. Logged when the launcher cannot be told (it has gone).
  void Tell(int code);
  // Waits for the launcher to end, once told. False, logged, when it does not end in time.
  bool WaitForEnd();

 private:
  UniqueKernelHandle process_;     // owned: the launcher, for its file's name and its end
  UniqueKernelHandle resultPipe_;  // owned: the write end of the launcher's pipe
  HANDLE claim_ = nullptr;          // the inherited claim, until taken
  std::wstring image_;
  bool told_ = false;
};

}  // namespace workingcopy
