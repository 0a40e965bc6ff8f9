// Helpers shared by the tests of this folder: scratch folders, files, fixture paths, helper
// programs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "uniquehandle.h"

// "/work/x" (a build path) as the test program sees it under Wine: "Z:\work\x".
std::wstring HostPath(const char* unixPath);
std::wstring FixturePath(const wchar_t* name);
std::wstring DummyProcessPath();

// A fresh folder under the temporary folder, removed with everything in it at destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

std::vector<unsigned char> ReadBytes(const std::wstring& path);
void WriteBytes(const std::wstring& path, const std::vector<unsigned char>& bytes);
bool FileExists(const std::wstring& path);
// Every file below `root` (relative names with "\"), sorted.
std::vector<std::wstring> ListFiles(const std::wstring& root);

// Starts `commandLine` (CreateProcessW). With `waitReady`, waits for the child to signal that it is
// ready (the helper programs read the event's name from VARNHOLT_DUMMY_READY and signal it once
// their window exists): a child that ends first, or is not ready within a bound far past the
// slowest start seen on a busy machine, is ended and gives no handle.
UniqueKernelHandle StartProcess(const std::wstring& commandLine, DWORD* pid, bool waitReady);

// A seam's value (a function pointer of a library's seams) for a scope.
template <typename Fn>
class SeamFor {
 public:
  SeamFor(Fn& seam, Fn value) : seam_(seam), earlier_(seam) { seam_ = value; }
  ~SeamFor() { seam_ = earlier_; }
  SeamFor(const SeamFor&) = delete;
  SeamFor& operator=(const SeamFor&) = delete;

 private:
  Fn& seam_;
  Fn earlier_;
};
