// What an installer's start pays before its log opens, step by step, in the order RunInstaller takes
// them: the guarded folders resolved ahead on their thread, the temporary folder settled, the
// person's journals' folder, the language and its settings folder, the plain log's removal and the
// log opened. Each step is timed once, cold, as a process meets it; run the program several times
// (each run is one start); with "late", the guarded folders are resolved ahead only after the
// log is open. With "pieces", the reads those steps are made of are timed instead, cold
// and then warm: the shell's known folders, a folder's canonical spelling and final path, a folder
// opened at its place, a judgement.
// Usage: startup_places_bench [pieces|late]
// Prints one line per step: name and milliseconds.
#include <windows.h>
#include <knownfolders.h>

#include <cstdio>
#include <string>
#include <vector>

#include "benchclock.h"
#include "place.h"
#include "installpathsetting.h"
#include "kzbaselog.h"
#include "language.h"
#include "pathrules.h"
#include "qvoprocesstoolhelp.h"
#include "runplaces.h"
#include "strconv.h"

namespace {

void Line(const char* name, double ms) { std::printf("%-28s %8.2f\n", name, ms); }

int Pieces() {
  for (const char* when : {"cold", "warm"}) {
    std::printf("-- %s\n", when);
    std::wstring local, profile, temp = kzbase::GivenTemporaryFolder();
    Line("known LocalAppData", Timed([&] { local = KnownFolderPath(FOLDERID_LocalAppData); }));
    Line("known Profile", Timed([&] { profile = KnownFolderPath(FOLDERID_Profile); }));
    Line("canonical temp", Timed([&] { CanonicalFolderPath(temp); }));
    Line("final temp", Timed([&] { FinalFolderPath(temp); }));
    Line("final profile", Timed([&] { FinalFolderPath(profile); }));
    Line("final missing below local", Timed([&] { FinalFolderPath(local + L"\\Varnholt\\Journals"); }));
    Line("open temp at its place",
         Timed([&] { kzbase::HeldFolder::AtItsPlace(FinalFolderPath(temp)); }));
    const kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(FinalFolderPath(temp));
    Line("final path of a handle", Timed([&] { kzbase::FinalPathOfHandle(held.Handle()); }));
    Line("file information", Timed([&] {
           BY_HANDLE_FILE_INFORMATION info;
           GetFileInformationByHandle(held.Handle(), &info);
         }));
    Line("entry of held temp", Timed([&] {
           held.Open(L"Install.log", FILE_READ_ATTRIBUTES);
         }));
    std::vector<kzbase::FolderEntry> entries;
    Line("list temp", Timed([&] { held.Entries(&entries); }));
    Line("judge temp", Timed([&] { installpathsetting::WhyNotTheirsToWriteIn(temp); }));
    Line("judge journals", Timed([&] {
           installpathsetting::WhyNotTheirsToWriteIn(local + L"\\Varnholt\\Journals");
         }));
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"pieces") return Pieces();
  double total = 0;
  auto step = [&](const char* name, auto work) {
    const double ms = Timed(work);
    total += ms;
    Line(name, ms);
  };
  // "late": the guarded folders are resolved ahead only once the log is open.
  const bool late = argc > 1 && std::wstring(argv[1]) == L"late";
  GuardedFoldersOfRun guarded;
  if (!late) step("guarded folders ahead", [&] { guarded.ResolveAhead(); });
  std::vector<std::string> notes;
  step("temporary folder", [&] { notes = runplaces::SettleTemporaryFolder(); });
  step("journals' folder", [&] { runplaces::SettlePersonsJournalFolder(); });
  step("language", [&] { InitInstallerLanguage(); });
  step("log", [&] {
    const std::wstring logPath = PlainLogPath();
    if (HANDLE held = kzbase::HeldTemporaryFolder())
      kzbase::HeldFolder::Borrow(held).Delete(L"Install.log");
    CKZBaseLog::GetInstance().InitLogger(WideToAnsi(logPath.c_str()));
  });
  if (late) step("guarded folders ahead", [&] { guarded.ResolveAhead(); });
  Line("total", total);
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
