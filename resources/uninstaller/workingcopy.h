// The two processes of one uninstall. A running program's file can be neither deleted nor moved to
// another volume, so the Uninstall.exe started in the product folder (the launcher) removes
// nothing itself: it copies itself into a new private folder under %TEMP% ("Varnholt-Uninstall-*"),
// starts that working copy and waits for it, and ends with the exit code the copy gives it. The
// program that started the launcher (Apps & features, a package manager) waits on the launcher
// and reads that code. The copy stays in its private folder, which a later uninstall or install
// run empties and removes.
//
// The working copy removes the installation of the launcher's folder. The launcher's own file goes
// in one of two ways: moved into the copy's private folder while the launcher waits (a running
// program's file can be renamed within its volume), or, when %TEMP% lies on another volume, deleted
// once the launcher has ended: the copy then hands its exit code to the launcher over a pipe, waits
// for the launcher to end and deletes the file, the last thing of the installation in the folder.
//
// The copy learns everything from handles it inherits, never from paths on its command line: the
// launcher's process (its program file names the folder) and the pipe's write end. Main thread
// only, in both processes.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "uniquehandle.h"

namespace workingcopy {

// In the launcher: copies this program into a new private folder under %TEMP%, starts the copy
// (with the quiet switch when `quiet`) and waits. Returns the exit code the copy gives; nothing
// when the copy could not be made or started (logged), in which case nothing was changed.
std::optional<int> RunAndWait(bool quiet);

// True when this process was started as a working copy (its command line says so).
bool StartedAsWorkingCopy();

// In the working copy: the private folder the launcher made for it under %TEMP%. What the
// uninstall moves out of the product folder goes there too, and a later run removes it all.
std::wstring PrivateFolder();

// The working copy's side of the launcher that started it.
class Launcher {
 public:
  // Takes the launcher's handles named on this process's command line. False (and logged) when
  // this process was not started as a working copy, or the handles are not what they should be.
  bool TakeFromCommandLine();

  // The launcher's program file, in the product folder.
  const std::wstring& Image() const { return image_; }
  // The launcher's process id: it runs from the product folder, and must not be ended with the
  // product's processes.
  DWORD ProcessId() const { return GetProcessId(process_.get()); }

  // Ends the launcher with `code` as its exit code (the copy goes on without it), waits for it to
  // end and deletes its program file. False, logged, when the file stays.
  bool EndWithAndDeleteImage(int code);

 private:
  UniqueKernelHandle process_;     // owned: the launcher, for its file's name and its end
  UniqueKernelHandle resultPipe_;  // owned: the write end of the launcher's pipe
  std::wstring image_;
};

}  // namespace workingcopy
