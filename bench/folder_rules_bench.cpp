// What the install-folder check spends its time on at a process's start: each piece of resolving
// the guarded folders (the shell's known folders, their canonical spelling, their final path on
// disk) timed once cold, as the first check of a run meets it, and then again warm; then a whole
// check alone and with the folders of a run already resolved.
// Usage: folder_rules_bench <install folder>
// Prints one line per piece: name and milliseconds.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "pathrules.h"
#include "strconv.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 64;
  const std::wstring folder = argv[1];
  const KNOWNFOLDERID* ids[] = {
      &FOLDERID_Windows,   &FOLDERID_System,           &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramData, &FOLDERID_Profile,
      &FOLDERID_Desktop,   &FOLDERID_Documents,        &FOLDERID_Downloads,
      &FOLDERID_Music,     &FOLDERID_Pictures,         &FOLDERID_Videos,
      &FOLDERID_Public,    &FOLDERID_LocalAppData,     &FOLDERID_RoamingAppData,
      &FOLDERID_UserProgramFiles, &FOLDERID_Programs,  &FOLDERID_StartMenu};
  for (int pass = 0; pass < 2; ++pass) {
    const char* when = pass == 0 ? "cold" : "warm";
    std::vector<std::wstring> paths;
    double first = 0;
    const double known = Timed([&] {
      for (const KNOWNFOLDERID* id : ids) {
        const double one = Timed([&] { paths.push_back(KnownFolderPath(*id)); });
        if (paths.size() == 1) first = one;
      }
    });
    const double canonical = Timed([&] {
      for (const std::wstring& path : paths) CanonicalFolderPath(path);
    });
    const double final = Timed([&] {
      for (const std::wstring& path : paths) FinalFolderPath(path);
    });
    std::printf("%s known folders %.1f ms (the first %.1f ms)\n", when, known, first);
    std::printf("%s canonical spellings %.1f ms\n", when, canonical);
    std::printf("%s final paths %.1f ms\n", when, final);
  }
  std::string why;
  std::printf("check without a run %.1f ms\n", Timed([&] { why = WhyProtectedFolder(folder); }));
  {
    GuardedFoldersOfRun run;
    std::printf("check, first of a run %.1f ms\n", Timed([&] { why = WhyProtectedFolder(folder); }));
    std::printf("check, second of a run %.1f ms\n", Timed([&] { why = WhyProtectedFolder(folder); }));
  }
  std::printf("verdict: %s\n", why.empty() ? "may hold an installation" : why.c_str());
  return 0;
}
