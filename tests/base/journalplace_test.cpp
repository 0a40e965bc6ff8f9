// Which journals a run acts on with its rights. An elevated run keeps and reads its journals only
// where nothing with fewer rights could have written, replaced or renamed them, judged by the
// owner and DACL of the file and of its folder (the decision itself, as Windows keeps them: Wine
// reads every file as the person's own, whatever was set, and holds no limited token to a DACL)
// and by the file being itself (no link on the way, one name only: that Wine shows). A journal in
// the person's profile is taken back by an elevated run only where the person's programs could
// take it back, and then set aside for good; a run without elevation does not finish an elevated
// run's.
#include <windows.h>

#include <knownfolders.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "folderlink.h"
#include "journalformat.h"
#include "journalplace.h"
#include "pathrules.h"
#include "rollback.h"
#include "strconv.h"
#include "test_support.h"
#include "uniquehandle.h"

namespace {

using rollback_internal::JournalRoad;
using rollback_internal::TrustedRole;
using rollback_internal::WhyOthersMayChange;

std::vector<unsigned char> TrustBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string TrustEscaped(const std::wstring& text) {
  std::string out;
  for (const char c : WideToUtf8(text)) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// A journal of `folder` whose one note says the run made `file`: its undo deletes it.
std::string TrustJournalMaking(const std::wstring& folder, const std::wstring& file) {
  return rollback_internal::JournalHeader(FinalFolderPath(folder)) +
         rollback_internal::JournalLine("F\t" + TrustEscaped(FinalFolderPath(ParentFolderPath(file)) + L"\\" +
                                                        file.substr(file.find_last_of(L'\\') + 1)));
}

std::wstring TrustJournalOnRoad(const std::wstring& folder, bool elevated) {
  SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated,
                                          elevated ? +[] { return true; } : +[] { return false; });
  const std::wstring path = rollback::JournalPathOf(folder);
  CreateDirectoryW(ParentFolderPath(ParentFolderPath(path)).c_str(), nullptr);
  CreateDirectoryW(ParentFolderPath(path).c_str(), nullptr);
  return path;
}

}  // namespace

// Who may change a journal, its folder, or the folder above it, by owner and DACL as Windows keeps
// them: only the administrators, the system and the installer service may change a journal or its
// folder; beside them anyone may read, and in the folder above anyone may add things of their own.
TEST(JournalTrust, OnlyTheAdministratorsMayChangeWhatAnElevatedRunActsOn) {
  const std::wstring ours = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  const std::wstring person = L"S-1-5-21-1004336348-1177238915-682003330-1001";
  struct Case {
    const char* name;
    std::wstring sddl;
    TrustedRole role;
    const char* refusal;  // null: fit
  };
  const Case cases[] = {
      {"made by an elevated run", ours, TrustedRole::kJournal, nullptr},
      {"the folder made by an elevated run", ours, TrustedRole::kJournalsFolder, nullptr},
      {"owned by the system", L"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)", TrustedRole::kJournal, nullptr},
      {"owned by the installer service",
       L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;;FA;;;BA)",
       TrustedRole::kJournal, nullptr},
      {"owned by the person", L"O:" + person + L"D:(A;;FA;;;SY)(A;;FA;;;BA)", TrustedRole::kJournal,
       "is owned by " },
      {"owned by Everyone", L"O:WDD:(A;;FA;;;BA)", TrustedRole::kJournalsFolder, "is owned by S-1-1-0"},
      {"owned by the users", L"O:BUD:(A;;FA;;;BA)", TrustedRole::kJournal, "is owned by S-1-5-32-545"},
      {"a DACL letting the users write", L"O:BAD:(A;;FA;;;BA)(A;;FW;;;BU)", TrustedRole::kJournal,
       "lets S-1-5-32-545 change it"},
      {"a DACL letting the person modify", L"O:BAD:(A;;FA;;;BA)(A;;0x1301bf;;;" + person + L")",
       TrustedRole::kJournal, "lets S-1-5-21-"},
      {"a DACL letting Everyone do all", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;WD)", TrustedRole::kJournalsFolder,
       "lets S-1-1-0 change it"},
      {"a DACL letting the users delete the journal", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;BU)",
       TrustedRole::kJournal, "lets S-1-5-32-545"},
      {"a DACL letting the users add files to the folder", L"O:BAD:(A;;FA;;;BA)(A;;0x2;;;BU)",
       TrustedRole::kJournalsFolder, "lets S-1-5-32-545"},
      {"a DACL letting anyone change the DACL", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;AU)", TrustedRole::kJournal,
       "lets S-1-5-11"},
      {"generic writing for the users", L"O:BAD:(A;;FA;;;BA)(A;;GW;;;BU)", TrustedRole::kJournal,
       "lets S-1-5-32-545"},
      {"no DACL at all", L"O:BA", TrustedRole::kJournal, "has no DACL"},
      {"a deny for Everyone", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", TrustedRole::kJournal, nullptr},
      {"an entry inherited only by what it holds", L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;BU)",
       TrustedRole::kJournalsFolder, nullptr},
      // Refused as an entry not judged here; Wine does not parse the text at all.
      {"an allowing object entry", L"O:BAD:(A;;FA;;;BA)(OA;;WP;bf967aba-0de6-11d0-a285-00aa003049e2;;BU)",
       TrustedRole::kJournal, ""},
      // The program data folder as Windows makes it: anyone may make a folder there, nobody but
      // the administrators and the system remove or rename another's.
      {"the program data folder above",
       L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
       TrustedRole::kParentFolder, nullptr},
      {"the same rights on the journals' folder",
       L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)(A;CI;0x116;;;BU)",
       TrustedRole::kJournalsFolder, "lets S-1-5-32-545"},
      {"a folder above letting the users remove what it holds", L"O:SYD:(A;;FA;;;BA)(A;;0x40;;;BU)",
       TrustedRole::kParentFolder, "lets S-1-5-32-545"},
      {"a folder above owned by the person", L"O:" + person + L"D:(A;;FA;;;BA)", TrustedRole::kParentFolder,
       "is owned by "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = WhyOthersMayChange(c.sddl, c.role);
    if (!c.refusal)
      EXPECT_EQ("", why);
    else
      EXPECT_TRUE(!why.empty() && why.find(c.refusal) != std::string::npos) << why;
  }
}

// The same decision on real files, through the handle the run reads with: a link at the journal's
// name or at its folder's, and a second name of the file, are refused whatever the security says;
// where the file system keeps security (Windows), a file owned by the person, as every file reads
// under Wine, is refused too.
TEST(JournalTrust, AJournalIsJudgedThroughAHandleOnItself) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Journals";
  const std::wstring elsewhere = scratch / L"Elsewhere";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  const std::wstring journal = folder + L"\\a.journal";
  WriteBytes(journal, TrustBytes("journal"));
  WriteBytes(elsewhere + L"\\b.journal", TrustBytes("journal"));
  FileLink fileLink(folder + L"\\linked.journal", elsewhere + L"\\b.journal");
  ASSERT_TRUE(fileLink.Made());
  FolderLink folderLink(scratch / L"LinkedJournals", elsewhere);
  ASSERT_TRUE(folderLink.Made());
  WriteBytes(folder + L"\\twice.journal", TrustBytes("journal"));
  ASSERT_TRUE(CreateHardLinkW((elsewhere + L"\\second name").c_str(), (folder + L"\\twice.journal").c_str(), nullptr));

  struct Case {
    const char* name;
    std::wstring path;
    TrustedRole role;
    bool securityKept;
    const char* refusal;  // null: fit
  };
  const Case cases[] = {
      {"a journal of its own", journal, TrustedRole::kJournal, false, nullptr},
      {"its folder", folder, TrustedRole::kJournalsFolder, false, nullptr},
      {"a link at the journal's name", folder + L"\\linked.journal", TrustedRole::kJournal, false,
       "reached through a link"},
      {"a journal below a linked folder", scratch / L"LinkedJournals\\b.journal", TrustedRole::kJournal,
       false, "reached through a link"},
      {"a link at the folder's name", scratch / L"LinkedJournals", TrustedRole::kJournalsFolder, false,
       "reached through a link"},
      {"a journal of two names", folder + L"\\twice.journal", TrustedRole::kJournal, false,
       "another name"},
      {"the person's file where security is kept", journal, TrustedRole::kJournal, true, "is owned by"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamFor<rollback_seams::SecurityKeptFn> kept(rollback_seams::fileSecurityKept,
                                                 c.securityKept ? +[] { return true; } : +[] { return false; });
    std::string why;
    UniqueFileHandle opened = rollback_internal::OpenAdministratorsOnly(
        c.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, c.role, why);
    if (!c.refusal) {
      EXPECT_TRUE(opened) << why;
      EXPECT_EQ("", why);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_NE(std::string::npos, why.find(c.refusal)) << why;
    }
  }
  DeleteFileW((elsewhere + L"\\second name").c_str());
}

// Whether the person's programs may change what a folder holds, through a handle on the folder
// itself: a folder of its own is theirs (where security is kept, Wine reads it as the person's
// own); a link at its name, a file and nothing at all are not judged so.
TEST(JournalTrust, APersonsFolderIsJudgedThroughAHandleOnItself) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Persons";
  const std::wstring elsewhere = scratch / L"Elsewhere";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
  WriteBytes(folder + L"\\a.txt", TrustBytes("a file"));
  FolderLink link(scratch / L"Linked", elsewhere);
  ASSERT_TRUE(link.Made());
  struct Case {
    const char* name;
    std::wstring path;
    bool securityKept;
    const char* refusal;  // null: the person's
  };
  const Case cases[] = {
      {"a folder of its own", FinalFolderPath(folder), false, nullptr},
      {"the person's own where security is kept", FinalFolderPath(folder), true, nullptr},
      {"a link at its name", FinalFolderPath(scratch.Path()) + L"\\Linked", false, "reached through a link"},
      {"a file", FinalFolderPath(folder) + L"\\a.txt", false, "not a folder"},
      {"nothing", FinalFolderPath(folder) + L"\\missing", false, "cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeamFor<rollback_seams::SecurityKeptFn> kept(rollback_seams::fileSecurityKept,
                                                 c.securityKept ? +[] { return true; } : +[] { return false; });
    const std::string why = rollback_internal::WhyNotPersonsFolder(c.path);
    if (!c.refusal)
      EXPECT_EQ("", why);
    else
      EXPECT_NE(std::string::npos, why.find(c.refusal)) << why;
  }
}

// An elevated run keeps its journals apart from the person's, in the administrators' folder under
// the machine's program data, made with their owner and DACL; a run without elevation keeps them
// in the profile. Each road finds its own.
TEST(JournalTrust, EachRoadKeepsItsJournalsInItsOwnFolder) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  const std::wstring persons = TrustJournalOnRoad(folder, false);
  const std::wstring administrators = TrustJournalOnRoad(folder, true);
  EXPECT_NE(std::wstring::npos, persons.find(L"\\Varnholt\\Journals\\")) << WideToUtf8(persons);
  EXPECT_EQ(0u, administrators.rfind(FinalFolderPath(KnownFolderPath(FOLDERID_ProgramData)) + L"\\Varnholt Journals\\", 0))
      << WideToUtf8(administrators);
  EXPECT_EQ(persons.substr(persons.find_last_of(L'\\')), administrators.substr(administrators.find_last_of(L'\\')))
      << "the same name, from the same folder";
  SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return true; });
  EXPECT_EQ("", rollback_internal::PrepareJournalFolder(JournalRoad::kAdministrators));
  std::string why;
  EXPECT_TRUE(rollback_internal::OpenAdministratorsOnly(ParentFolderPath(administrators), 0,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                        TrustedRole::kJournalsFolder, why))
      << why;
}

// An elevated run finds a journal of its folder in the person's profile: it takes back its note
// inside the product folder (the file it names as made goes) and moves it aside, so that no run
// without elevation acts on it later. A run without elevation that finds an elevated run's
// journal of its folder finishes nothing and says why; an elevated run finishes it.
TEST(JournalTrust, AnElevatedRunSetsAsideAPersonsJournalAndNoRunWithoutElevationFinishesAnElevatedOne) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring made = folder + L"\\made.txt";

  {
    SCOPED_TRACE("a journal in the profile");
    const std::wstring persons = TrustJournalOnRoad(folder, false);
    WriteBytes(made, TrustBytes("the run's?"));
    WriteBytes(persons, TrustBytes(TrustJournalMaking(folder, made)));
    std::string why;
    rollback::Recovery recovery;
    {
      SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return true; });
      EXPECT_TRUE(rollback::HasJournal(folder));
      EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
      EXPECT_EQ(rollback::Recovery::Result::kTakenBack, recovery.result);
      EXPECT_FALSE(FileExists(made)) << "not taken back by the elevated run";
      EXPECT_FALSE(FileExists(persons)) << "left for a later run";
    }
    SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return false; });
    WriteBytes(made, TrustBytes("the person's, made after"));
    EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
    EXPECT_EQ(rollback::Recovery::Result::kNoJournal, recovery.result);
    EXPECT_TRUE(FileExists(made)) << "a journal acted on again, over what came after";
    DeleteFileW(made.c_str());
  }
  {
    SCOPED_TRACE("an elevated run's journal");
    const std::wstring administrators = TrustJournalOnRoad(folder, true);
    WriteBytes(made, TrustBytes("the run's"));
    WriteBytes(administrators, TrustBytes(TrustJournalMaking(folder, made)));
    std::string why;
    rollback::Recovery recovery;
    {
      SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return false; });
      EXPECT_FALSE(rollback::Recover(folder, why, &recovery));
      EXPECT_EQ(rollback::Recovery::Result::kHeld, recovery.result);
      EXPECT_EQ(administrators, recovery.subject);
      EXPECT_NE(std::string::npos, why.find("administrator rights")) << why;
      EXPECT_TRUE(FileExists(made));
      std::string notBegun;
      EXPECT_FALSE(rollback::Begin(folder, notBegun));
      EXPECT_TRUE(FileExists(administrators));
    }
    SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return true; });
    EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
    EXPECT_EQ(rollback::Recovery::Result::kTakenBack, recovery.result);
    EXPECT_FALSE(FileExists(made));
    EXPECT_FALSE(FileExists(administrators));
  }
}

// Where the file system keeps security, an elevated run refuses a journal at its place that the
// person could have written (here: owned by the person, as every file reads under Wine): nothing of
// it is done, and it is moved aside as a refused journal is.
TEST(JournalTrust, AnElevatedRunRefusesAJournalOthersCouldHaveWritten) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring made = folder + L"\\made.txt";
  const std::wstring administrators = TrustJournalOnRoad(folder, true);
  WriteBytes(made, TrustBytes("the person's"));
  WriteBytes(administrators, TrustBytes(TrustJournalMaking(folder, made)));
  SeamFor<rollback_seams::ElevatedFn> road(rollback_seams::runsElevated, +[] { return true; });
  std::string why;
  rollback::Recovery recovery;
  {
    // The folder is judged by its place alone here: Wine keeps no owner for it either.
    SeamFor<rollback_seams::SecurityKeptFn> kept(rollback_seams::fileSecurityKept, +[] { return false; });
    std::string unfit;
    ASSERT_TRUE(rollback_internal::OpenAdministratorsOnly(ParentFolderPath(administrators), 0,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                          TrustedRole::kJournalsFolder, unfit))
        << unfit;
  }
  // Security kept for the file alone: the folder's check comes first and would refuse it too.
  static int calls;
  calls = 0;
  SeamFor<rollback_seams::SecurityKeptFn> kept(rollback_seams::fileSecurityKept,
                                               +[] { return ++calls > 1; });
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(rollback::Recovery::Result::kRefused, recovery.result);
  EXPECT_TRUE(FileExists(made)) << "a note of a journal others could have written was acted on";
  EXPECT_FALSE(FileExists(administrators)) << "moved aside";
}
