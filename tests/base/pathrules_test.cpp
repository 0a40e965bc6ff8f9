// The rules for folder paths both programs share: one spelling of a folder, comparing folders,
// inside and above, the drive form, device names and the names a path part may have.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <knownfolders.h>
#include <shlobj.h>

#include "folderlink.h"
#include "hostrootdrive.h"
#include "journalformat.h"
#include "pathrules.h"
#include "strconv.h"
#include "test_support.h"

namespace {

TEST(PathRules, PathInsideFolderComparesWholeComponents) {
  struct Case {
    const wchar_t* path;
    const wchar_t* folder;
    bool inside;
  };
  const Case cases[] = {
      {L"C:\\Prog\\Tools\\a\\agent.exe", L"C:\\Prog\\Tools\\", true},
      {L"c:\\prog\\TOOLS\\A\\AGENT.EXE", L"C:\\Prog\\Tools", true},
      {L"C:\\Prog\\Tools2\\agent.exe", L"C:\\Prog\\Tools", false},
      {L"C:\\Prog\\Tools\\..\\agent.exe", L"C:\\Prog\\Tools", false},
      {L"C:\\Prog\\Tools", L"C:\\Prog\\Tools", false},
      {L"", L"C:\\Prog\\Tools", false},
      {L"C:\\\u00C4rger\\Tools\\agent.exe", L"c:/\u00E4RGER//tools", true},
      {L"C:\\Prog\\Tools.\\agent.exe", L"C:\\Prog\\Tools", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
    EXPECT_EQ(IsPathInsideFolder(c.path, c.folder), c.inside);
  }
}

// The spellings a person or a registry value may give for one install folder, and those that name
// no folder the installer can use.
TEST(PathRules, CanonicalFolderPathGivesOneSpelling) {
  struct Case {
    const wchar_t* path;
    const wchar_t* canonical;
  };
  const Case cases[] = {
      {L"C:\\Apps\\Varnholt", L"C:\\Apps\\Varnholt"},
      {L"c:/Apps//Varnholt/", L"C:\\Apps\\Varnholt"},
      {L"C:\\pc\\..\\Apps\\.\\Varnholt", L"C:\\Apps\\Varnholt"},
      {L"C:\\Apps2\\Varnholt ", L"C:\\Apps2\\Varnholt"},
      {L"C:\\Apps. \\Varnholt..", L"C:\\Apps\\Varnholt"},
      {L"\\\\?\\C:\\Apps\\Varnholt", L"C:\\Apps\\Varnholt"},
      {L"C:\\", L"C:\\"},
      {L"C:\\..\\..", L"C:\\"},
      {L"", L""},
      {L"Apps\\Varnholt", L""},
      {L"C:Apps", L""},
      {L"\\\\server\\share\\Varnholt", L""},
      {L"C:\\Apps\\...\\Varnholt", L""},
      {L"C:\\Apps\\ \\Varnholt", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.path, c.path + wcslen(c.path)));
    EXPECT_EQ(CanonicalFolderPath(c.path), c.canonical);
  }
}

TEST(PathRules, CanonicalFolderPathExpandsShortNamesOfWhatExists) {
  ScratchFolder root;
  const std::wstring longFolder = root / L"A folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
  wchar_t shortForm[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(longFolder.c_str(), shortForm, MAX_PATH), 0u);
  ASSERT_NE(std::wstring(shortForm), longFolder) << "no 8.3 name to expand";

  EXPECT_EQ(CanonicalFolderPath(std::wstring(shortForm) + L"\\Varnholt"),
            CanonicalFolderPath(longFolder) + L"\\Varnholt");
  EXPECT_TRUE(SameFolderPath(shortForm, longFolder));
}

TEST(PathRules, SameFolderPathFoldsCaseBeyondAscii) {
  EXPECT_TRUE(SameFolderPath(L"C:\\\u00C4rger\\Varnholt", L"c:/\u00E4RGER/varnholt/"));
  EXPECT_TRUE(SameFolderPath(L"C:\\pc\\..\\Apps\\Varnholt", L"C:\\Apps\\Varnholt"));
  EXPECT_FALSE(SameFolderPath(L"C:\\Apps\\Varnholt", L"C:\\Apps\\Varnholt2"));
  EXPECT_FALSE(SameFolderPath(L"", L""));
}

TEST(IsDriveFolderPath, AcceptsAFullPathOnADriveAndNothingWithADriveFurtherOn) {
  struct Case {
    const wchar_t* path;
    bool expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\me\\AppData\\Local\\Programs\\Varnholt", true},
      {L"D:\\", true},
      {L"d:/Apps/Varnholt", true},
      {L"D:\\Apps\\Var nholt (x86)\\", true},
      // What the picker made of a full-path base folder: a folder named "C:" inside the pick.
      {L"C:\\Picked\\C:\\users\\me\\AppData\\Local\\Programs", false},
      {L"C:\\Picked\\C:", false},
      {L"Varnholt", false},         // relative
      {L"\\Apps\\Varnholt", false},  // no drive
      {L"C:Apps", false},           // relative to the drive's current folder
      {L"C:", false},
      {L"\\\\server\\share\\Varnholt", false},
      {L"1:\\Apps", false},
      {L"C:\\Apps\\a|b", false},
      {L"C:\\Apps\\what?", false},
      {L"C:\\Apps\\*", false},
      {L"C:\\Apps\\\"quoted\"", false},
      {L"C:\\Apps\\<x>", false},
      {L"C:\\Apps\\tab\there", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(c.expected, IsDriveFolderPath(c.path));
  }
}

// Windows opens a device, not a folder, for these names in any part of a path, whatever follows
// the first dot; names that only begin like one are ordinary folders.
TEST(HasReservedDeviceName, FindsDeviceNamesInAnyPartWithOrWithoutAnExtension) {
  struct Case {
    const wchar_t* path;
    bool expected;
  };
  const Case cases[] = {
      {L"C:\\pc\\aux.txt", true},
      {L"C:\\pc\\AUX", true},
      {L"C:\\con\\Varnholt", true},
      {L"C:/Apps/nul/Varnholt", true},
      {L"C:\\Apps\\Prn .log\\x", true},
      {L"C:\\Apps\\com1", true},
      {L"C:\\Apps\\LPT9.dat", true},
      {L"C:\\Apps\\com\u00B9", true},
      {L"C:\\Apps\\CONOUT$", true},
      {L"C:\\Apps\\Varnholt", false},
      {L"C:\\Apps\\auxiliary", false},
      {L"C:\\Apps\\console\\Varnholt", false},
      {L"C:\\Apps\\com0", false},
      {L"C:\\Apps\\com10", false},
      {L"C:\\Apps\\lpt", false},
      {L"C:\\Apps\\my.aux", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(c.expected, HasReservedDeviceName(c.path));
  }
}

TEST(PathRules, NearestExistingPathWalksUpToWhatExists) {
  ScratchFolder root;
  WriteBytes(root / L"file", {'x'});
  EXPECT_EQ(NearestExistingPath(root / L"missing\\deeper"), root.Path());
  EXPECT_EQ(NearestExistingPath(root.Path()), root.Path());
  EXPECT_EQ(NearestExistingPath(root / L"file\\below"), root / L"file");
  EXPECT_EQ(NearestExistingPath(L"C:\\"), L"C:\\");
  EXPECT_EQ(NearestExistingPath(L"Q:\\no\\such\\drive"), L"");
}

std::wstring Known(const KNOWNFOLDERID& id) { return KnownFolderPath(id); }

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  return CanonicalFolderPath(temp);
}

// A folder of its own in the user's profile, outside the temporary folder (where every folder is
// refused), removed at the end; links in it are removed by their owners first.
struct ProfileScratch {
  ProfileScratch() {
    path = Known(FOLDERID_Profile) + L"\\vh_rules_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~ProfileScratch() {
    // Wine gives a later test program the same process id: nothing of a case may stay.
    RemoveDirectoryW((path + L"\\A folder with a long name").c_str());
    RemoveDirectoryW((path + L"\\Varnholt").c_str());
    RemoveDirectoryW((path + L"\\Varnholt product").c_str());
    RemoveDirectoryW((path + L"\\Varnholt\\bin").c_str());
    RemoveDirectoryW((path + L"\\Apps\\Varnholt").c_str());
    RemoveDirectoryW((path + L"\\Apps").c_str());
    RemoveDirectoryW(path.c_str());
  }
  std::wstring path;
};

// Each folder of the system or the profile, a folder above one and anything inside the Windows or
// the temporary folder is refused; a folder of the product's own inside an ordinary one is not.
TEST(PathRules, WhyProtectedFolderRefusesSystemAndProfileFoldersAndWhatLiesAboveThem) {
  const std::wstring windows = Known(FOLDERID_Windows);
  const std::wstring documents = Known(FOLDERID_Documents);
  const std::wstring local = Known(FOLDERID_LocalAppData);
  const std::wstring profile = Known(FOLDERID_Profile);
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(documents.empty());
  ProfileScratch scratch;
  struct Case {
    std::wstring folder;
    bool refused;
  };
  const Case cases[] = {
      {windows, true},
      {Known(FOLDERID_System), true},
      {windows + L"\\Varnholt", true},
      {Known(FOLDERID_ProgramFiles), true},
      {Known(FOLDERID_ProgramData), true},
      {profile, true},
      {Known(FOLDERID_Desktop), true},
      {documents, true},
      {documents + L"\\", true},
      {Known(FOLDERID_Downloads), true},
      {Known(FOLDERID_Music), true},
      {Known(FOLDERID_Pictures), true},
      {Known(FOLDERID_Videos), true},
      {Known(FOLDERID_Public), true},
      {local, true},
      {local + L"\\Programs", true},
      {Known(FOLDERID_RoamingAppData), true},
      {Known(FOLDERID_Programs), true},
      {Known(FOLDERID_StartMenu), true},
      {ParentFolderPath(profile), true},  // above every profile folder
      {TempFolder(), true},
      {TempFolder() + L"\\Varnholt", true},
      {L"C:\\", true},
      {L"Varnholt", true},
      {documents + L"\\Varnholt", false},
      {local + L"\\Programs\\Varnholt", false},
      {Known(FOLDERID_ProgramFiles) + L"\\Varnholt", false},
      {scratch.path + L"\\Apps\\Varnholt", false},
      {L"C:\\Apps\\Varnholt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.folder));
    const std::string why = WhyProtectedFolder(c.folder);
    EXPECT_EQ(c.refused, !why.empty()) << why;
  }
}

// This process's TMP as it was, put back when the case ends, however it ends.
class TmpRestoredAtEnd {
 public:
  TmpRestoredAtEnd() : had_(GetEnvironmentVariableW(L"TMP", old_, MAX_PATH + 1) != 0) {}
  ~TmpRestoredAtEnd() { SetEnvironmentVariableW(L"TMP", had_ ? old_ : nullptr); }

 private:
  wchar_t old_[MAX_PATH + 1] = {};
  bool had_;
};

// A run's folder rules read the guarded folders once: a folder that becomes one of them during the
// run (here the temporary folder, pointed elsewhere through TMP, which only this process sees) is
// still judged by what the run read first, and the next run, or a check outside any run, sees it.
TEST(PathRules, ARunReadsTheGuardedFoldersOnceAndTheNextRunAfresh) {
  ProfileScratch scratch;
  const std::wstring later = scratch.path + L"\\Apps";
  CreateDirectoryW(later.c_str(), nullptr);
  const std::wstring folder = later + L"\\Varnholt";
  const TmpRestoredAtEnd restoreTmp;
  {
    GuardedFoldersOfRun run;
    run.ResolveAhead();
    EXPECT_EQ("", WhyProtectedFolder(folder));
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", later.c_str()));
    EXPECT_EQ("", WhyProtectedFolder(folder)) << "read again within the run";
    {
      GuardedFoldersOfRun inner;  // a run inside (a test's in-process run) reads them itself
      EXPECT_NE(std::string::npos, WhyProtectedFolder(folder).find("inside the temporary folder"));
    }
    EXPECT_EQ("", WhyProtectedFolder(folder)) << "the outer run's folders after the inner run";
  }
  EXPECT_NE(std::string::npos, WhyProtectedFolder(folder).find("inside the temporary folder"));
  GuardedFoldersOfRun next;
  EXPECT_NE(std::string::npos, WhyProtectedFolder(folder).find("inside the temporary folder"));
}

// A guarded folder the system names with a short part ("AFOLDE~1") guards the folder's long
// spelling, and one it names in full guards a short spelling of it.
TEST(PathRules, AGuardedFolderGuardsItsShortAndLongSpellingsAlike) {
  ProfileScratch scratch;
  const std::wstring longFolder = scratch.path + L"\\A folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(longFolder.c_str(), nullptr));
  wchar_t shortForm[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(longFolder.c_str(), shortForm, MAX_PATH), 0u);
  ASSERT_NE(std::wstring::npos, std::wstring(shortForm).find(L'~')) << "no 8.3 name";
  const TmpRestoredAtEnd restoreTmp;
  struct Case {
    std::wstring temporary;
    std::wstring folder;
  };
  const Case cases[] = {{shortForm, longFolder + L"\\Varnholt"},
                        {longFolder, std::wstring(shortForm) + L"\\Varnholt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.folder));
    ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", c.temporary.c_str()));
    GuardedFoldersOfRun run;
    EXPECT_NE(std::string::npos, WhyProtectedFolder(c.folder).find("inside the temporary folder"));
  }
}

// A link compares as the folder it leads to: a link to the documents folder is the documents
// folder, and a folder below the link is an ordinary folder inside documents.
TEST(PathRules, ALinkToAProtectedFolderIsThatFolder) {
  ProfileScratch scratch;
  const std::wstring documents = Known(FOLDERID_Documents);
  FolderLink link(scratch.path + L"\\viaDocs", documents);
  ASSERT_TRUE(link.Made());

  EXPECT_EQ(FinalFolderPath(documents), FinalFolderPath(link.Path()));
  EXPECT_EQ(FinalFolderPath(documents) + L"\\Varnholt\\bin",
            FinalFolderPath(link.Path() + L"\\Varnholt\\bin"));
  EXPECT_TRUE(SameFolderOnDisk(link.Path(), documents));
  EXPECT_FALSE(SameFolderPath(link.Path(), documents));  // the spellings differ
  EXPECT_NE("", WhyProtectedFolder(link.Path()));
  EXPECT_EQ("", WhyProtectedFolder(link.Path() + L"\\Varnholt"));
  EXPECT_TRUE(FoldersNest(link.Path() + L"\\Varnholt", documents));
}

// Final paths are read at any length, around MAX_PATH and Wine's own limit of GetFinalPathNameByHandleW
// (264 characters) and far beyond: a folder's and a file's, the parts still to be made after
// them, and through a link, which leads to the folder's own long path.
TEST(PathRules, FinalPathsAreReadAtAnyLength) {
  ScratchFolder root;
  const std::wstring real = root / L"real";
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  // The scratch folder's own removal walks no tree this deep: it goes as the case ends, once the
  // link has gone.
  struct Removed {
    std::wstring folder;
    ~Removed() { RemoveTree(folder); }
  } removed{real};
  FolderLink link(root / L"via", real);
  ASSERT_TRUE(link.Made());
  for (size_t length : {258u, 259u, 260u, 261u, 263u, 264u, 265u, 300u, 700u}) {
    SCOPED_TRACE(length);
    // Folders of at most 60 characters each, down to `length` characters in all.
    std::wstring folder = real;
    ASSERT_LT(folder.size() + 2, length);
    while (folder.size() < length) {
      // Never one character short of the end, which no further folder could fill.
      const size_t left = length - folder.size();
      const size_t part = left - 1 <= 60 ? left - 1 : std::min<size_t>(60, left - 3);
      folder += L"\\" + std::wstring(part, static_cast<wchar_t>(L'a' + folder.size() % 26));
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
          << folder.size();
    }
    ASSERT_EQ(length, folder.size());
    const std::wstring canonical = CanonicalFolderPath(folder);
    ASSERT_EQ(folder, canonical);
    EXPECT_EQ(canonical, FinalFolderPath(folder));
    EXPECT_EQ(canonical + L"\\still\\to\\make", FinalFolderPath(folder + L"\\still\\to\\make"));
    const std::wstring throughLink = link.Path() + folder.substr(real.size());
    EXPECT_EQ(canonical, FinalFolderPath(throughLink));
    EXPECT_TRUE(SameFolderOnDisk(throughLink, folder));

    const std::wstring file = folder + L"\\file.txt";
    UniqueFileHandle opened(CreateFileW((link.Path() + file.substr(real.size())).c_str(), GENERIC_WRITE,
                                        0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(opened) << GetLastError();
    EXPECT_EQ(file, FinalPathOfHandle(opened.get()));
  }
}

// A new folder inside the earlier installation's folder, or around it, nests; the same folder, a
// sibling with a longer name and a folder reached through a link are judged as they are on disk.
TEST(PathRules, FoldersNestOneInsideTheOtherEitherWay) {
  ScratchFolder root;  // only spellings and final paths here: the temporary folder is fine
  CreateDirectoryW((root / L"Varnholt").c_str(), nullptr);
  CreateDirectoryW((root / L"Other").c_str(), nullptr);
  ProfileScratch scratch;
  FolderLink link(scratch.path + L"\\viaEarlier", root / L"Varnholt");
  ASSERT_TRUE(link.Made());
  struct Case {
    std::wstring a;
    std::wstring b;
    bool nest;
  };
  const Case cases[] = {
      {root / L"Varnholt\\New", root / L"Varnholt", true},
      {root / L"Varnholt", root / L"Varnholt\\New", true},
      {root.Path(), root / L"Varnholt", true},
      {root / L"Varnholt", root / L"Varnholt", false},
      {root / L"VARNHOLT\\", root / L"Varnholt", false},
      {root / L"Varnholt2", root / L"Varnholt", false},
      {root / L"Other\\Varnholt", root / L"Varnholt", false},
      {link.Path() + L"\\New", root / L"Varnholt", true},
      {link.Path(), root / L"Varnholt", false},
      {L"Q:\\Apps\\Varnholt\\New", L"Q:\\Apps\\Varnholt", true},  // no such drive: by spelling
      {L"", root / L"Varnholt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a + L" | " + c.b));
    EXPECT_EQ(c.nest, FoldersNest(c.a, c.b));
  }
}

// One name between separators as the page and the record accept it: what Windows would open as
// another name (trimmed dots and spaces), as a device, or refuse outright is not a name.
TEST(PathRules, IsValidPathPartRefusesDevicesForbiddenCharactersAndTrimmedNames) {
  struct Case {
    const wchar_t* part;
    bool valid;
  };
  const Case cases[] = {
      {L"Varnholt.exe", true},
      {L"data", true},
      {L".config", true},
      {L" leading space", true},
      {L"auxiliary", true},
      {L"com10", true},
      {L"my.aux", true},
      {L"\u00C4rger", true},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"...", false},
      {L"a.", false},
      {L"a ", false},
      {L"aux", false},
      {L"AUX", false},
      {L"nul.txt", false},
      {L"CON .log", false},
      {L"COM1", false},
      {L"lpt\u00B9", false},
      {L"CONIN$", false},
      {L"bin\\CON", false},
      {L"a/b", false},
      {L"C:", false},
      {L"what?", false},
      {L"*", false},
      {L"<x>", false},
      {L"a|b", false},
      {L"\"q\"", false},
      {L"tab\there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.part)));
    EXPECT_EQ(c.valid, IsValidPathPart(c.part));
  }
  EXPECT_FALSE(IsValidPathPart(std::wstring(L"a\0b", 3)));
}

// WhyNoPlaceOfRun of a note's path, asked on its own and through `memo`, which one reading of a
// journal shares across all its notes: the answer kept for a folder, a name or a drive must be the
// answer its own look at the disk gives, whatever was asked before it in the same reading.
std::string JudgedInReading(PlaceMemo& memo, const std::wstring& path, const std::wstring& product, bool made) {
  const std::string alone = WhyNoPlaceOfRun(path, product, made);
  EXPECT_EQ(alone, WhyNoPlaceOfRun(path, product, made, &memo)) << testing::PrintToString(path);
  return alone;
}

// Every guarded folder, however it is spelled (its short name, another case, "\\?\", a second
// drive letter mapping the host's root), names the place its long spelling names and gets the
// answer that spelling gets: no place a run may change, whether as a place of its own or as the
// place of a run's note. A place inside one of the person's folders is a script's in every
// spelling but the host's drive, and inside the Windows folder in none.
TEST(PathRules, AGuardedFolderIsJudgedAsItIsHoweverItIsSpelled) {
  PlaceMemo memo;  // every spelling of every folder in one reading
  // A product folder below none of them (it need not be there to be judged).
  const std::wstring product = L"C:\\vh-place-test\\Varnholt";
  HostRootDrive drive;
  ASSERT_EQ("", drive.Why());
  const std::vector<std::wstring> folders = GuardedFoldersHere();
  ASSERT_GE(folders.size(), 10u) << "the prefix lacks the system's and the person's folders";
  size_t shortened = 0;  // spellings by a short name that is not the long one
  for (const std::wstring& folder : folders) {
    SCOPED_TRACE(testing::PrintToString(folder));
    const std::wstring place = PlaceOf(folder);
    ASSERT_FALSE(place.empty());
    ASSERT_NE("", WhyProtectedPlace(folder)) << "the long spelling itself";
    for (const PlaceSpelling& spelling : SpellingsOf(folder, &drive)) {
      SCOPED_TRACE(spelling.how + ": " + testing::PrintToString(spelling.path));
      if (spelling.how == "its short name" && spelling.path != folder) ++shortened;
      EXPECT_TRUE(SameFolderPath(PlaceOf(spelling.path), place)) << testing::PrintToString(PlaceOf(spelling.path));
      EXPECT_NE("", WhyProtectedPlace(spelling.path));
      EXPECT_NE("", WhyProtectedFolder(spelling.path)) << "as an install folder";
      EXPECT_NE("", JudgedInReading(memo, spelling.path, product, false));
      EXPECT_NE("", JudgedInReading(memo, spelling.path, product, true));
      EXPECT_NE("", WhyProtectedPlace(spelling.path + L"\\..\\" + folder.substr(folder.find_last_of(L'\\') + 1)));
    }
  }
  EXPECT_GE(shortened, 3u) << "Program Files, ProgramData and Documents have 8.3 names here";

  struct Case {
    std::wstring path;  // in its long spelling
    bool scripts;       // a place a script's own files may be made, kept or moved at
  };
  const Case cases[] = {
      {Known(FOLDERID_Documents) + L"\\Vendor\\a.cfg", true},
      {Known(FOLDERID_ProgramFiles) + L"\\Vendor", true},
      {Known(FOLDERID_Windows) + L"\\win.ini", false},
      {Known(FOLDERID_System) + L"\\drivers", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(c.scripts, WhyProtectedPlace(c.path).empty());
    for (const PlaceSpelling& spelling : SpellingsOf(c.path, &drive)) {
      SCOPED_TRACE(spelling.how);
      const bool hostsDrive = spelling.path.rfind(drive.Root(), 0) == 0;
      EXPECT_EQ(c.scripts && !hostsDrive, WhyProtectedPlace(spelling.path).empty())
          << WhyProtectedPlace(spelling.path);
    }
  }
  // Through the host's drive, whatever its letter, nothing is a script's: the prefix's "z:" and the
  // second letter alike.
  EXPECT_NE("", WhyProtectedPlace(L"Z:\\tmp\\x.txt"));
  EXPECT_NE("", WhyProtectedPlace(drive.Root() + L"tmp\\x.txt"));
  EXPECT_NE("", JudgedInReading(memo, drive.Root() + L"tmp\\x.txt", product, true));
  // Another drive is an ordinary drive: a script's own files may be made and moved there.
  EXPECT_EQ("", WhyProtectedPlace(L"D:\\Tools\\x.txt"));
}

// The product folder in any spelling: what lies inside is the run's own, the folder itself and
// those above it are no place of a file, but are the run's as folders it made (when spelled as
// the folder is, or in another case).
TEST(PathRules, TheProductFolderIsJudgedAsItIsHoweverItIsSpelled) {
  PlaceMemo memo;
  ProfileScratch scratch;
  const std::wstring product = scratch.path + L"\\Varnholt product";
  ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
  const std::wstring final = FinalFolderPath(product);
  for (const PlaceSpelling& spelling : SpellingsOf(product, nullptr)) {
    SCOPED_TRACE(spelling.how + ": " + testing::PrintToString(spelling.path));
    EXPECT_EQ("", JudgedInReading(memo, spelling.path + L"\\bin\\a.dll", final, false));
    EXPECT_NE("", JudgedInReading(memo, spelling.path, final, false));
    EXPECT_NE("", JudgedInReading(memo, ParentFolderPath(spelling.path), final, false));
  }
  EXPECT_EQ("", JudgedInReading(memo, final, final, true));
  EXPECT_EQ("", JudgedInReading(memo, ParentFolderPath(final), final, true));
}

// A path that starts, as text, with the product folder and a separator is inside only where it
// leads there: parent steps out of it, the folder itself behind a doubled separator, and a link in
// it to the system folder, or to the folder above the product folder, are judged where they lead.
TEST(PathRules, APlaceOfARunIsWhereThePathLeadsNotHowItStarts) {
  PlaceMemo memo;
  ProfileScratch scratch;
  const std::wstring product = scratch.path + L"\\Varnholt";
  ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((product + L"\\bin").c_str(), nullptr));
  const std::wstring final = FinalFolderPath(product);
  const std::wstring system = Known(FOLDERID_System);
  FolderLink toSystem(product + L"\\sys", system);
  ASSERT_TRUE(toSystem.Made());
  FolderLink toAbove(product + L"\\up", scratch.path);
  ASSERT_TRUE(toAbove.Made());
  // Enough parent steps to reach the drive's root from the product folder, and the system folder
  // from there.
  std::wstring out;
  for (size_t parts = MostFoldersMadeAbove(final) + 1; parts > 0; --parts) out += L"\\..";
  const std::wstring kernel = out + system.substr(2) + L"\\kernel32.dll";
  struct Case {
    const char* name;
    std::wstring path;
    const char* refusal;  // null: a place of the run's
  };
  const Case cases[] = {
      {"a file in the folder", final + L"\\a.dll", nullptr},
      {"a file in a folder of it", final + L"\\bin\\a.dll", nullptr},
      {"a parent step that stays inside", final + L"\\bin\\..\\a.dll", nullptr},
      {"with \\\\?\\", L"\\\\?\\" + final + L"\\bin\\a.dll", nullptr},
      {"parent steps out to the system folder", final + kernel, "inside the Windows folder"},
      {"the folder itself behind a doubled separator", final + L"\\\\", "the product folder"},
      {"a file of the system folder through a link in the folder", final + L"\\sys\\kernel32.dll",
       "inside the Windows folder"},
      {"the folder itself through a link to the folder above", final + L"\\up\\Varnholt",
       "the product folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string why = JudgedInReading(memo, c.path, final, false);
    if (!c.refusal)
      EXPECT_EQ("", why);
    else
      EXPECT_NE(std::string::npos, why.find(c.refusal)) << why;
  }
  // The folder itself is a folder the run may have made, however it is spelled, but no link
  // leads to it as one.
  EXPECT_EQ("", JudgedInReading(memo, final + L"\\\\", final, true));
  EXPECT_NE("", JudgedInReading(memo, final + L"\\sys\\drivers", final, true));
  RemoveDirectoryW((product + L"\\bin").c_str());
}

// A 32-bit process on a 64-bit Windows is told the 32-bit program files folder for
// FOLDERID_ProgramFiles and nothing for FOLDERID_ProgramFilesX64: answered so through the seam,
// the rules still guard the 64-bit folder, in every spelling, as an install folder, as a place of
// a run, and in a journal's note on the reader's side.
TEST(PathRules, BothProgramFilesFoldersAreGuardedAsA32BitProcessIsAnswered) {
  const std::wstring native = Known(FOLDERID_ProgramFilesX64);
  const std::wstring x86 = Known(FOLDERID_ProgramFilesX86);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(SameFolderPath(native, x86)) << "a 64-bit prefix has both";
  SeamFor<pathrules_seams::KnownFolderFn> as32(
      pathrules_seams::knownFolderPath, +[](const GUID& id) -> std::wstring {
        if (IsEqualGUID(id, FOLDERID_ProgramFiles)) return KnownFolderPath(FOLDERID_ProgramFilesX86);
        if (IsEqualGUID(id, FOLDERID_ProgramFilesX64)) return {};
        return KnownFolderPath(id);
      });
  const std::wstring product = L"C:\\vh-place-test\\Varnholt";
  std::vector<PlaceSpelling> spellings = SpellingsOf(native, nullptr);
  spellings.push_back({"as spelled", native});
  spellings.push_back({"with a parent step", native + L"\\..\\" + native.substr(native.find_last_of(L'\\') + 1)});
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "within a run" : "outside a run");
    std::unique_ptr<GuardedFoldersOfRun> run(inRun ? new GuardedFoldersOfRun : nullptr);
    for (const PlaceSpelling& spelling : spellings) {
      SCOPED_TRACE(spelling.how + ": " + testing::PrintToString(spelling.path));
      EXPECT_NE(std::string::npos, WhyProtectedFolder(spelling.path).find("program files"))
          << WhyProtectedFolder(spelling.path);
      EXPECT_NE("", WhyProtectedPlace(spelling.path));
      EXPECT_NE("", WhyNoPlaceOfRun(spelling.path, product, false));
      EXPECT_NE("", WhyNoPlaceOfRun(spelling.path, product, true));
      std::string moved;
      for (const char c : WideToUtf8(spelling.path)) moved += c == '\\' ? std::string("\\\\") : std::string(1, c);
      std::vector<rollback_internal::Note> notes;
      std::string why;
      EXPECT_FALSE(rollback_internal::ReadJournal(
          rollback_internal::JournalHeader(product) + rollback_internal::JournalLine("M\t" + moved + "\tstolen"),
          product, notes, why));
      // A "\\?\\" or a parent step is no form a run writes a whole path in: refused for that.
      const bool plainForm = spelling.path.rfind(L"\\\\?\\", 0) != 0 && spelling.path.find(L"..") == std::wstring::npos;
      EXPECT_NE(std::string::npos, why.find(plainForm ? "the 64-bit program files folder" : "in another form")) << why;
    }
    // A vendor's folder inside is a place like any other: the rules for it are another's.
    EXPECT_EQ("", WhyProtectedPlace(native + L"\\Vendor\\app.cfg"));
    EXPECT_NE("", WhyProtectedFolder(x86)) << "the 32-bit one as before";
  }
}
}  // namespace
