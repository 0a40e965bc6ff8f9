// What earlier uninstalls left under %TEMP% ("Varnholt-Uninstall-*": working copies and private
// folders) and what a later run removes of it. %TEMP% is a folder of the test's own (TMP).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../processstart.h"
#include "folderlink.h"
#include "installrecord.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies that did not go by themselves and private folders are removed; a copy still held (a
// running one) stays, all of an uninstall that still runs stays, and so does anything else, even
// with the prefix, that is not one of ours.
TEST(UninstallLeftovers, ALaterRunRemovesCopiesAndFoldersButNothingHeldNorAnyoneElses) {
  const fs::path temp = fs::temp_directory_path() /
                        (L"varnholt-leftovers-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  auto write = [](const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; };
  // No process has such ids: what they name was left by runs that have ended.
  write(temp / "Varnholt-Uninstall-999999996-0.exe");  // a copy that stayed
  write(temp / "Varnholt-Uninstall-999999992-0.exe");  // a copy that runs (held below)
  write(temp / "Varnholt-Uninstall-notes.txt");        // not ours
  fs::create_directories(temp / "Varnholt-Uninstall-999999988-0");
  write(temp / "Varnholt-Uninstall-999999988-0" / "1-VarnholtAgent.exe");  // a file moved aside
  // The private folder and the copy of an uninstall that still runs (this process, by its id):
  // all of it is that run's own, held or not.
  const std::wstring running = L"Varnholt-Uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-0";
  fs::create_directories(temp / running);
  write(temp / running / "1-strings.ini");
  write(temp / (running + L".exe"));
  HANDLE held = CreateFileW((temp / "Varnholt-Uninstall-999999992-0.exe").c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);

  EXPECT_EQ(2, installrecord::RemoveLeftoverAsideFolders());
  CloseHandle(held);
  EXPECT_FALSE(fs::exists(temp / "Varnholt-Uninstall-999999996-0.exe"));
  EXPECT_TRUE(fs::exists(temp / "Varnholt-Uninstall-999999992-0.exe"));
  EXPECT_TRUE(fs::exists(temp / "Varnholt-Uninstall-notes.txt"));
  EXPECT_FALSE(fs::exists(temp / "Varnholt-Uninstall-999999988-0"));
  EXPECT_TRUE(fs::exists(temp / running / "1-strings.ini"));
  EXPECT_TRUE(fs::exists(temp / (running + L".exe")));

  // A new copy under that %TEMP% is a new file beside what is there.
  const std::wstring copy = installrecord::CopyIntoTemp((temp / "Varnholt-Uninstall-notes.txt").wstring());
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(0u, fs::path(copy).filename().wstring().rfind(L"Varnholt-Uninstall-", 0));
  EXPECT_EQ(L".exe", fs::path(copy).extension().wstring());
  EXPECT_EQ(temp, fs::path(copy).parent_path());

  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  fs::remove_all(temp);
}

// %TEMP% is the person's: what another program put at the working copy's names, or at names a
// later run cleans up, is never written or deleted through. The copy is made new under the next
// name; links stay or go as links; what they lead to keeps its bytes.
TEST(UninstallLeftovers, LinksAtTheirNamesAreNeitherWrittenNorDeletedThrough) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const fs::path temp = fs::temp_directory_path() / (L"varnholt-linked-" + pid);
  const fs::path outside = fs::temp_directory_path() / (L"varnholt-linked-outside-" + pid);
  for (const fs::path& folder : {temp, outside}) {
    RemoveTree(folder.wstring());
    fs::create_directories(folder);
  }
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  const char* const targets[] = {"linked.txt", "named.txt", "leftover.txt", "inside.txt"};
  for (const char* name : targets) std::ofstream(outside / name, std::ios::binary) << "outside " << name;
  {
    FileLink linked((temp / (L"Varnholt-Uninstall-" + pid + L"-0.exe")).wstring(),
                    (outside / "linked.txt").wstring());
    ASSERT_TRUE(linked.Made());
    ASSERT_TRUE(CreateHardLinkW((temp / (L"Varnholt-Uninstall-" + pid + L"-1.exe")).c_str(),
                                (outside / "named.txt").c_str(), nullptr));
    FileLink leftover((temp / L"Varnholt-Uninstall-999999984-0.exe").wstring(),
                      (outside / "leftover.txt").wstring());
    ASSERT_TRUE(leftover.Made());
    fs::create_directories(temp / "Varnholt-Uninstall-999999980-0");
    FileLink inside((temp / "Varnholt-Uninstall-999999980-0" / "1-a.exe").wstring(),
                    (outside / "inside.txt").wstring());
    ASSERT_TRUE(inside.Made());

    const fs::path source = outside / "program.exe";
    std::ofstream(source, std::ios::binary) << std::string(300000, 'p');
    const std::wstring copy = installrecord::CopyIntoTemp(source.wstring());
    EXPECT_EQ((temp / (L"Varnholt-Uninstall-" + pid + L"-2.exe")).wstring(), copy);
    std::ifstream in(fs::path(copy), std::ios::binary);
    EXPECT_EQ(std::string(300000, 'p'), std::string(std::istreambuf_iterator<char>(in), {}));
    in.close();

    installrecord::RemoveLeftoverAsideFolders();
    for (const char* name : targets) {
      SCOPED_TRACE(name);
      std::ifstream target(outside / name, std::ios::binary);
      EXPECT_EQ(std::string("outside ") + name, std::string(std::istreambuf_iterator<char>(target), {}));
    }
  }
  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  RemoveTree(temp.wstring());
  RemoveTree(outside.wstring());
}

// A process id is given again once its process has gone: a process started after a private folder
// was made is not the copy that made it (a later launcher may get the killed copy's id), and the
// folder goes; the folder of a copy that runs, made after it started, stays.
TEST(UninstallLeftovers, AnIdGivenToALaterProcessDoesNotKeepAnEndedCopysFolder) {
  const fs::path temp = fs::temp_directory_path() /
                        (L"varnholt-reused-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  // The later process: started now, suspended, never run.
  PROCESS_INFORMATION later = {};
  ASSERT_TRUE(StartTestProcess(L"cmd.exe /c exit 0", CREATE_SUSPENDED, &later)) << GetLastError();
  const fs::path ended = temp / (L"Varnholt-Uninstall-" + std::to_wstring(later.dwProcessId) + L"-0");
  const fs::path running = temp / (L"Varnholt-Uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-1");
  for (const fs::path& folder : {ended, running}) {
    fs::create_directories(folder);
    std::ofstream(folder / "1-VarnholtAgent.exe", std::ios::binary) << "x";
  }
  // The ended copy made its folder an hour before the later process started.
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER hourAgo;
  hourAgo.LowPart = now.dwLowDateTime;
  hourAgo.HighPart = now.dwHighDateTime;
  hourAgo.QuadPart -= 36000000000ull;
  const FILETIME made = {hourAgo.LowPart, hourAgo.HighPart};
  {
    HANDLE folder = CreateFileW(ended.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, folder);
    EXPECT_TRUE(SetFileTime(folder, &made, &made, &made));
    CloseHandle(folder);
  }
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW(ended.c_str(), GetFileExInfoStandard, &data));
  ASSERT_EQ(made.dwHighDateTime, data.ftCreationTime.dwHighDateTime) << "the folder's time was not set";

  EXPECT_EQ(1, installrecord::RemoveLeftoverAsideFolders());
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(running / "1-VarnholtAgent.exe"));

  TerminateProcess(later.hProcess, 0);
  CloseHandle(later.hThread);
  CloseHandle(later.hProcess);
  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  fs::remove_all(temp);
}

// Beside a product folder on another volume than %TEMP%, the uninstaller's running file of an
// uninstall ended in its last moments ("Varnholt-Uninstall-<pid>.exe") is deleted once its process
// has gone; one whose process runs stays, and so does every other name, a folder of that name, and
// such a file anywhere but beside the folder.
TEST(UninstallLeftovers, ALaterRunDeletesOnlyTheEndedUninstallersFileBesideTheFolder) {
  const fs::path parent = fs::temp_directory_path() /
                          (L"varnholt-beside-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(parent);
  const fs::path product = parent / "Varnholt";
  fs::create_directories(product);
  auto write = [](const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; };
  // No process has such an id.
  const std::wstring ended = L"Varnholt-Uninstall-999999996.exe";
  const std::wstring running = L"Varnholt-Uninstall-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  write(parent / ended);
  write(parent / running);
  const wchar_t* const others[] = {L"Varnholt-Uninstall-12-0.exe", L"Varnholt-Uninstall-notes.txt",
                                   L"Varnholt-Uninstall-.exe",     L"Varnholt-Uninstall-12x.exe",
                                   L"Varnholt-Uninstall-0.exe",    L"xVarnholt-Uninstall-7.exe",
                                   L"Varnholt-Uninstall-99999999999.exe"};
  for (const wchar_t* name : others) write(parent / name);
  fs::create_directories(parent / "Varnholt-Uninstall-999999992.exe");
  write(product / "Varnholt-Uninstall-999999988.exe");

  EXPECT_EQ(parent / ended,
            fs::path(installrecord::LauncherBesidePath(product.wstring(), 999999996)));
  EXPECT_EQ(1, installrecord::RemoveLeftoverLaunchersBeside(product.wstring()));
  EXPECT_FALSE(fs::exists(parent / ended));
  EXPECT_TRUE(fs::exists(parent / running));
  for (const wchar_t* name : others) EXPECT_TRUE(fs::exists(parent / name)) << fs::path(name).string();
  EXPECT_TRUE(fs::is_directory(parent / "Varnholt-Uninstall-999999992.exe"));
  // A trailing separator names the same folder, not one inside it.
  EXPECT_EQ(0, installrecord::RemoveLeftoverLaunchersBeside(product.wstring() + L"\\"));
  EXPECT_TRUE(fs::exists(product / "Varnholt-Uninstall-999999988.exe"));
  fs::remove_all(parent);
}

// The person's programs may put anything at the names the clean-ups of earlier uninstalls delete
// (the uninstaller's file beside the product folder, a working copy under %TEMP%, a file in a
// private folder, the private folder itself): a link to a file or folder elsewhere, a second name
// of a read-only file elsewhere, a folder. Whatever stands there, what it leads to keeps its bytes
// and its read-only bit; a second name may go (only the name), a link goes as the link or stays.
TEST(UninstallLeftovers, WhatStandsAtACleanedNameNeverCostsWhatItLeadsTo) {
  const std::wstring pid = std::to_wstring(GetCurrentProcessId());
  const fs::path root = fs::temp_directory_path() / (L"varnholt-itself-" + pid);
  RemoveTree(root.wstring());
  const fs::path temp = root / "temp";
  const fs::path product = root / "apps" / "Varnholt";
  const fs::path outside = root / "outside";
  for (const fs::path& folder : {temp, product, outside}) fs::create_directories(folder);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  // No process has such ids: each name is one an ended run left.
  enum class Place { kLauncherBeside, kWorkingCopy, kFileInPrivateFolder, kPrivateFolder };
  enum class Kind { kLink, kSecondName, kFolder };
  struct Case {
    const char* what;
    Place place;
    Kind kind;
  };
  const Case cases[] = {
      {"a link at the uninstaller's name beside the folder", Place::kLauncherBeside, Kind::kLink},
      {"a second name at the uninstaller's name beside the folder", Place::kLauncherBeside, Kind::kSecondName},
      {"a folder at the uninstaller's name beside the folder", Place::kLauncherBeside, Kind::kFolder},
      {"a link at a working copy's name", Place::kWorkingCopy, Kind::kLink},
      {"a second name at a working copy's name", Place::kWorkingCopy, Kind::kSecondName},
      {"a link in a private folder", Place::kFileInPrivateFolder, Kind::kLink},
      {"a second name in a private folder", Place::kFileInPrivateFolder, Kind::kSecondName},
      {"a folder in a private folder", Place::kFileInPrivateFolder, Kind::kFolder},
      {"a link at a private folder's name", Place::kPrivateFolder, Kind::kLink},
  };
  const std::string bytes = "a file of the system's";
  const fs::path target = outside / "target.dll";
  const fs::path targetFolder = outside / "folder";
  auto attributes = [](const fs::path& path) { return GetFileAttributesW(path.c_str()); };
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  unsigned next = 999999900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring id = std::to_wstring(next--);
    fs::create_directories(targetFolder);
    std::ofstream(target, std::ios::binary) << bytes;
    std::ofstream(targetFolder / "inside.dll", std::ios::binary) << bytes;
    // A read-only file of the system's for a second name (a delete through it must not clear the
    // bit); a plain one for a link (a delete by name would delete it).
    if (c.kind == Kind::kSecondName) {
      ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const DWORD before = attributes(target);
    fs::path name;
    switch (c.place) {
      case Place::kLauncherBeside:
        name = product.parent_path() / (L"Varnholt-Uninstall-" + id + L".exe");
        break;
      case Place::kWorkingCopy:
        name = temp / (L"Varnholt-Uninstall-" + id + L"-0.exe");
        break;
      case Place::kFileInPrivateFolder:
        fs::create_directories(temp / (L"Varnholt-Uninstall-" + id + L"-0"));
        name = temp / (L"Varnholt-Uninstall-" + id + L"-0") / "1-VarnholtAgent.exe";
        break;
      case Place::kPrivateFolder:
        name = temp / (L"Varnholt-Uninstall-" + id + L"-0");
        break;
    }
    std::unique_ptr<FileLink> fileLink;
    std::unique_ptr<FolderLink> folderLink;
    if (c.kind == Kind::kLink && c.place == Place::kPrivateFolder) {
      folderLink = std::make_unique<FolderLink>(name.wstring(), targetFolder.wstring());
      ASSERT_TRUE(folderLink->Made());
    } else if (c.kind == Kind::kLink) {
      fileLink = std::make_unique<FileLink>(name.wstring(), target.wstring());
      ASSERT_TRUE(fileLink->Made());
    } else if (c.kind == Kind::kSecondName) {
      ASSERT_TRUE(CreateHardLinkW(name.c_str(), target.c_str(), nullptr)) << GetLastError();
    } else {
      fs::create_directories(name);
      std::ofstream(name / "mine.txt", std::ios::binary) << bytes;
    }

    installrecord::RemoveLeftoverAsideFolders();
    installrecord::RemoveLeftoverLaunchersBeside(product.wstring());

    EXPECT_EQ(bytes, read(target));
    EXPECT_EQ(before, attributes(target)) << "the read-only bit of what the name leads to changed";
    EXPECT_EQ(bytes, read(targetFolder / "inside.dll"));
    if (c.kind == Kind::kFolder) {
      EXPECT_EQ(bytes, read(name / "mine.txt"));
    }
    fileLink.reset();
    folderLink.reset();
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(temp.wstring());
    RemoveTree(outside.wstring());
    for (const fs::directory_entry& entry : fs::directory_iterator(product.parent_path()))
      if (entry.path() != product) RemoveTree(entry.path().wstring());
    fs::create_directories(temp);
    fs::create_directories(outside);
  }
  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  RemoveTree(root.wstring());
}

// The folders an installation made above its product folder, noted by an uninstall before its last
// steps, and what the next installation of that folder makes of the note: an emptied one goes (the
// run makes it again) and each counts as made; one that holds a person's file stays, counted, and
// keeps the note; a folder that is not the one noted (another made in its place, a link) and
// everything above it is left alone, and so is the noted folder moved elsewhere, and anything a
// note names for another folder.
TEST(UninstallLeftovers, TheNextInstallationTakesOnlyTheNotedFoldersStillTheSame) {
  const fs::path root = fs::temp_directory_path() /
                        (L"varnholt-parents-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(root);
  // %TEMP% of its own, beside the tree: a folder inside %TEMP% is never an installation's.
  const fs::path temp = root / "temp";
  const fs::path apps = root / "tree" / "Apps";
  const fs::path sub = apps / "Sub";
  const fs::path product = sub / "Varnholt";
  const fs::path elsewhere = root / "elsewhere";
  fs::create_directories(temp);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  auto notes = [&] {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp)) found.push_back(entry.path());
    return found;
  };

  struct Case {
    const char* name;
    bool productStays;                      // the uninstall ended before the folder went
    std::function<void()> meanwhile;        // what happened after the uninstall ended
    int counted;                            // folders the installation counts as made
    bool subStays, appsStays, noteStays;
    bool elsewhereStands = false;           // the noted folder moved there, or a link's target
  };
  std::unique_ptr<FolderLink> link;
  const Case cases[] = {
      {"both emptied", false, [] {}, 2, false, false, false},
      {"a person's file in the outer one", false,
       [&] { std::ofstream(apps / "mine.txt") << "x"; }, 2, false, true, true},
      {"the folder stands yet", true, [] {}, 2, true, true, true},
      {"the inner one moved away and another made in its place", false,
       [&] {
         fs::rename(sub, elsewhere);
         fs::create_directory(sub);
       },
       0, true, true, false, true},
      {"a link in the inner one's place", false,
       [&] {
         fs::remove(sub);
         fs::create_directories(elsewhere);
         link = std::make_unique<FolderLink>(sub.wstring(), elsewhere.wstring());
         ASSERT_TRUE(link->Made());
       },
       0, true, true, false, true},
      {"the note taken for another folder's", false,
       [&] {
         const std::vector<fs::path> found = notes();
         ASSERT_EQ(1u, found.size());
         // The same folders noted for a sibling folder, put under this folder's name.
         const fs::path sibling = sub / "Other";
         fs::create_directory(sibling);
         fs::remove(found[0]);
         ASSERT_TRUE(installrecord::NoteParentsMade(sibling.wstring(), 2));
         const std::vector<fs::path> made = notes();
         ASSERT_EQ(1u, made.size());
         fs::rename(made[0], found[0]);
         fs::remove(sibling);
       },
       0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(product);
    ASSERT_TRUE(installrecord::NoteParentsMade(product.wstring(), 2));
    ASSERT_EQ(1u, notes().size());
    EXPECT_EQ(0u, notes()[0].filename().wstring().rfind(L"Varnholt-Uninstall-", 0));
    EXPECT_EQ(2, installrecord::ParentsNotedFor(product.wstring()));
    if (!c.productStays) fs::remove(product);
    c.meanwhile();
    if (HasFatalFailure()) break;
    // An uninstall of the folder sees what the installation counts, as far as the folders stand.
    if (c.productStays) {
      EXPECT_EQ(c.counted, installrecord::ParentsNotedFor(product.wstring()));
    }
    EXPECT_EQ(c.counted, installrecord::TakeParentsNotedFor(product.wstring()));
    EXPECT_EQ(c.subStays, fs::exists(fs::symlink_status(sub)));
    EXPECT_EQ(c.appsStays, fs::exists(apps));
    EXPECT_EQ(c.noteStays, !notes().empty());
    // The noted folder moved elsewhere, or a link's target, is never touched.
    EXPECT_EQ(c.elsewhereStands, fs::is_directory(elsewhere));
    link.reset();
    installrecord::ForgetParentsNoted(product.wstring());
    EXPECT_TRUE(notes().empty());
    std::error_code ec;
    fs::remove_all(root / "tree", ec);
    fs::remove_all(elsewhere, ec);
  }
  // Without a note nothing is counted, and nothing removed.
  fs::create_directories(sub);
  EXPECT_EQ(0, installrecord::TakeParentsNotedFor(product.wstring()));
  EXPECT_EQ(0, installrecord::ParentsNotedFor(product.wstring()));
  EXPECT_TRUE(fs::is_directory(sub));

  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  fs::remove_all(root);
}

// The note of the folders made above, rewritten before an uninstall's last steps, goes and comes as
// itself: what stands at its name or at the name it is written under first (a link, a second name
// of an outside file, read-only or not) never costs what it leads to its bytes or its bit, and the
// call answers true only when the note in place is the one written.
TEST(UninstallLeftovers, TheNoteOfTheFoldersMadeAboveIsWrittenOnlyAsItself) {
  const fs::path root = fs::temp_directory_path() /
                        (L"varnholt-noteitself-" + std::to_wstring(GetCurrentProcessId()));
  RemoveTree(root.wstring());
  const fs::path temp = root / "temp";
  const fs::path product = root / "tree" / "Apps" / "Varnholt";
  const fs::path outside = root / "outside.txt";
  fs::create_directories(temp);
  fs::create_directories(product);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  ASSERT_TRUE(installrecord::NoteParentsMade(product.wstring(), 2));
  fs::path note;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp)) note = entry.path();
  ASSERT_FALSE(note.empty());
  const std::string written = ReadAll(note);

  enum class Planted { kLink, kSecondName, kReadOnlySecondName };
  struct Case {
    const char* name;
    bool atNew;  // at the name the note is written under first
    Planted planted;
  };
  const Case cases[] = {
      {"a link at the note", false, Planted::kLink},
      {"a link where it is written first", true, Planted::kLink},
      {"a second name at the note", false, Planted::kSecondName},
      {"a read-only second name at the note", false, Planted::kReadOnlySecondName},
      {"a second name where it is written first", true, Planted::kSecondName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(outside, std::ios::binary) << "outside";
    const fs::path at = c.atNew ? fs::path(note.wstring() + L".new") : note;
    fs::remove(at);
    std::unique_ptr<FileLink> link;
    if (c.planted == Planted::kLink) {
      link = std::make_unique<FileLink>(at.wstring(), outside.wstring());
      ASSERT_TRUE(link->Made());
    } else {
      ASSERT_TRUE(CreateHardLinkW(at.c_str(), outside.c_str(), nullptr));
      if (c.planted == Planted::kReadOnlySecondName) {
        SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY);
      }
    }
    const bool readOnly = c.planted == Planted::kReadOnlySecondName;

    const bool noted = installrecord::NoteParentsMade(product.wstring(), 2);
    EXPECT_EQ("outside", ReadAll(outside));
    EXPECT_EQ(readOnly, (GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0);
    // True only when the note in place is the note written, a file of its own.
    EXPECT_EQ(noted, ReadAll(note) == written && !link);
    if (c.planted == Planted::kSecondName) {
      EXPECT_TRUE(noted);
    }
    if (noted) {
      EXPECT_EQ(2, installrecord::ParentsNotedFor(product.wstring()));
    }

    link.reset();
    SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(outside);
    SetFileAttributesW(at.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    fs::remove(note.wstring() + L".new", ec);
    ASSERT_TRUE(installrecord::NoteParentsMade(product.wstring(), 2));
  }
  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  RemoveTree(root.wstring());
}

}  // namespace
