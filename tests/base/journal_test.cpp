// The journal as outside input: its reader takes only what a run writes about the folder the
// journal lies in, a refused journal changes nothing and is moved out of the folder, and a note
// whose subject has gone is skipped while one held by another program keeps the journal.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kzbaselog.h"
#include "pathrules.h"
#include "rollback.h"
#include "rollback_internal.h"
#include "test_support.h"
#include "uniquehandle.h"

namespace {

using rollback_internal::JournalHeader;
using rollback_internal::JournalLine;
using rollback_internal::Note;
using rollback_internal::ReadJournal;

const std::wstring kFolder = L"C:\\Apps\\Varnholt";
const std::wstring kDesktop = L"C:\\Users\\p\\Desktop";
const std::wstring kPrograms = L"C:\\Users\\p\\Start Menu\\Programs";
const std::vector<std::wstring> kShortcutFolders = {kDesktop, kPrograms};

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += static_cast<char>(c);  // the tests' paths are ASCII
  return out;
}

// A journal of `folder` with `lines` (a kind and tab-separated fields, each field written as the
// journal escapes it).
std::string JournalOf(const std::wstring& folder, const std::vector<std::string>& lines) {
  std::string bytes = JournalHeader(folder);
  for (const std::string& line : lines) {
    std::string payload;
    for (char c : line) payload += c == '\\' ? std::string("\\\\") : std::string(1, c);
    bytes += JournalLine(payload);
  }
  return bytes + std::string(64, '\0');
}

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The journal's bytes while its run holds it (shared for reading).
std::string ReadHeldJournal(const std::wstring& path) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

// The refused journals moved beside the daily log; removed at destruction.
class RefusedJournals {
 public:
  RefusedJournals() : before_(List()) {}
  ~RefusedJournals() {
    for (const std::wstring& name : Added()) DeleteFileW((Folder() + L"\\" + name).c_str());
  }
  std::vector<std::wstring> Added() const {
    std::vector<std::wstring> added;
    for (const std::wstring& name : List())
      if (std::find(before_.begin(), before_.end(), name) == before_.end()) added.push_back(name);
    return added;
  }
  static std::wstring Folder() {
    const std::wstring log = TodaysLogPath();
    return log.substr(0, log.find_last_of(L'\\'));
  }

 private:
  static std::vector<std::wstring> List() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(
        FindFirstFileW((Folder() + L"\\install.journal-refused-*.txt").c_str(), &entry));
    if (find) {
      do names.push_back(entry.cFileName);
      while (FindNextFileW(find.get(), &entry));
    }
    return names;
  }
  std::vector<std::wstring> before_;
};

const wchar_t kSandboxKey[] = L"Software\\VarnholtJournalTest";

}  // namespace

// Every kind of note a run writes is taken, its paths made full against the folder the journal lies
// in; anything else refuses the whole journal, with a reason that names it.
TEST(JournalReader, TakesOnlyWhatARunWritesAboutItsFolder) {
  const std::vector<std::string> written = {
      "D\t", "D\t..", "D\tbin", "F\tbin\\a.dll", "N\tbin\\b.dll", "T\tbin\\~vh3.tmp",
      "K\tbin\\~vh4.tmp\tbin\\c.dll\t33", "K\t~vh9.tmp\tbackup.log\t",
      "V\tHKCU\tSoftware\\Varnholt\tInstallPath\t1\t4300", "V\tHKCU\tSoftware\\Varnholt\tVersion\t-\t",
      "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnholt",
      "V\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run\tVarnholt\t-\t",
      "R\tHKLM\tSoftware\\Wow6432Node\\Varnholt",
      "F\t" + Utf8(kDesktop) + "\\Varnholt.lnk", "D\t" + Utf8(kPrograms) + "\\Varnholt",
      "K\t" + Utf8(kPrograms) + "\\Varnholt\\~vh5.tmp\t" + Utf8(kPrograms) + "\\Varnholt\\Varnholt.url\t",
      "T\t" + Utf8(kDesktop) + "\\~vh6.tmp", "C"};
  std::vector<Note> notes;
  std::string why;
  ASSERT_TRUE(ReadJournal(JournalOf(kFolder, written), kFolder, kShortcutFolders, notes, why)) << why;
  ASSERT_EQ(notes.size(), written.size());
  EXPECT_EQ(notes[0].fields[0], kFolder);
  EXPECT_EQ(notes[1].fields[0], L"C:\\Apps");
  EXPECT_EQ(notes[3].fields[0], kFolder + L"\\bin\\a.dll");
  EXPECT_EQ(notes[6].fields, (std::vector<std::wstring>{kFolder + L"\\bin\\~vh4.tmp",
                                                        kFolder + L"\\bin\\c.dll", L"33"}));
  EXPECT_EQ(notes[13].fields[0], kDesktop + L"\\Varnholt.lnk");

  struct Case {
    const char* name;
    std::string line;
  };
  const Case refused[] = {
      {"a file outside the folder", "F\tC:\\outside\\x.txt"},
      {"a parent step in a file", "F\t..\\x.txt"},
      {"a device name", "F\tbin\\aux.txt"},
      {"a part Windows trims", "F\tbin.\\a.dll"},
      {"a folder up to the drive's root", "D\t..\\.."},
      {"a person's file on the desktop", "F\t" + Utf8(kDesktop) + "\\My.docx"},
      {"a kept file on the desktop named as a shortcut", "K\t" + Utf8(kDesktop) + "\\My.lnk\t" +
                                                             Utf8(kDesktop) + "\\Varnholt.lnk\t"},
      {"a temporary not of the run's names", "T\tbin\\x.tmp"},
      {"a kept file not beside its file", "K\t~vh4.tmp\tbin\\c.dll\t"},
      {"a kept file outside", "K\tC:\\outside\\~vh4.tmp\tc.dll\t"},
      {"attributes that are no number", "K\t~vh4.tmp\tc.dll\tx"},
      {"the hive's root", "R\tHKCU\t"},
      {"Software", "R\tHKCU\tSoftware"},
      {"Software in another case, with a doubled separator", "R\tHKLM\tsoftware\\\\Varnholt"},
      {"Software\\Microsoft", "R\tHKCU\tSoftware\\Microsoft"},
      {"Software\\Classes", "V\tHKCU\tSoftware\\Classes\tx\t-\t"},
      {"a file type's key", "R\tHKCU\tSoftware\\Classes\\.txt"},
      {"below Software\\Policies", "R\tHKLM\tSoftware\\Policies\\Varnholt"},
      {"the 32-bit view's Microsoft key", "R\tHKLM\tSoftware\\Wow6432Node\\Microsoft"},
      {"the Uninstall key itself", "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
      {"the whole Run key", "R\tHKCU\tSoftware\\Microsoft\\Windows\\CurrentVersion\\Run"},
      {"a value of CurrentVersion", "V\tHKLM\tSoftware\\Microsoft\\Windows\\CurrentVersion\tProgramFilesDir\t1\t00"},
      {"a key outside Software", "R\tHKCU\tEnvironment"},
      {"another root", "R\tHKU\tSoftware\\Varnholt"},
      {"a root by number, as the earlier version wrote it", "R\t-2147483647\tSoftware\\Varnholt"},
      {"a value type that is no number", "V\tHKCU\tSoftware\\Varnholt\tx\tsz\t00"},
      {"data that is no hexadecimal", "V\tHKCU\tSoftware\\Varnholt\tx\t1\tzz"},
      {"a missing field", "V\tHKCU\tSoftware\\Varnholt\tx\t1"},
      {"an unknown kind", "X\tbin\\a.dll"},
      {"a finished mark with a field", "C\tx"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string bytes = JournalOf(kFolder, {"D\tbin", c.line, "F\tbin\\a.dll"});
    EXPECT_FALSE(ReadJournal(bytes, kFolder, kShortcutFolders, notes, why));
    EXPECT_NE(why.find("line 3"), std::string::npos) << why;
  }
  // A field with an escape the writer does not write (here "\\q"), CRC intact.
  EXPECT_FALSE(ReadJournal(JournalHeader(kFolder) + JournalLine("F\tbin\\q.dll"), kFolder,
                           kShortcutFolders, notes, why));
}

// The header and the lines' checks: a journal of another folder (a copy), of the earlier version
// (no header), with a damaged line before intact ones, is refused; a last note cut short by a power
// cut, and a journal of zeros, are what a run left before its change.
TEST(JournalReader, KnowsItsFolderAndEveryLine) {
  const std::string good = JournalOf(kFolder, {"D\t", "F\ta.dll", "F\tb.dll"});
  std::vector<Note> notes;
  std::string why;

  EXPECT_TRUE(ReadJournal(good, L"c:\\apps\\VARNHOLT", kShortcutFolders, notes, why)) << why;
  EXPECT_EQ(notes.size(), 3u);

  EXPECT_FALSE(ReadJournal(good, L"D:\\Copy\\Varnholt", kShortcutFolders, notes, why));
  EXPECT_NE(why.find("C:\\Apps\\Varnholt"), std::string::npos) << why;

  EXPECT_FALSE(ReadJournal("D\tC:\\Apps\\Varnholt\nF\tC:\\outside\\x.txt\n", kFolder,
                           kShortcutFolders, notes, why));
  EXPECT_NE(why.find("header"), std::string::npos) << why;

  std::string damaged = good;
  damaged[damaged.find("a.dll")] = 'x';
  EXPECT_FALSE(ReadJournal(damaged, kFolder, kShortcutFolders, notes, why));
  EXPECT_NE(why.find("line 3"), std::string::npos) << why;

  // Cut inside the last note: the notes before it stand.
  const std::string cut = good.substr(0, good.find("b.dll") + 2) + std::string(32, '\0');
  EXPECT_TRUE(ReadJournal(cut, kFolder, kShortcutFolders, notes, why)) << why;
  EXPECT_EQ(notes.size(), 2u);

  EXPECT_TRUE(ReadJournal(std::string(4096, '\0'), kFolder, kShortcutFolders, notes, why));
  EXPECT_TRUE(notes.empty());
  std::string header = JournalHeader(kFolder);
  header[3] = 'X';
  EXPECT_FALSE(ReadJournal(header, kFolder, kShortcutFolders, notes, why));
}

// A journal that is not its folder's is refused before anything is done: the file outside, a copy
// folder's files and the original's stay as they are, and the journal goes next to the daily log
// for a person to look at. The next run then goes on as if there were none.
TEST(Rollback, RefusedJournalChangesNothingAndMovesOutOfTheFolder) {
  struct Case {
    const char* name;
    bool copied;  // the journal of a run in another folder, copied with its folder
    std::vector<std::string> lines;
  };
  ScratchFolder scratch;
  const std::wstring outside = scratch / L"outside.txt";
  const Case cases[] = {
      {"a file outside the folder", false, {"F\t" + Utf8(outside)}},
      {"a journal of the earlier version", false, {}},
      {"a copied folder", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefusedJournals refusedJournals;
    const std::wstring folder = scratch / L"Varnholt";
    const std::wstring copy = scratch / L"Copy";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW(copy.c_str(), nullptr);
    WriteBytes(outside, Bytes("mine"));
    WriteBytes(folder + L"\\new.dll", Bytes("new"));
    std::string journal;
    if (c.copied) {
      // A run in `folder` that made new.dll, its journal copied into the copy with the file.
      std::string why;
      DeleteFileW((folder + L"\\new.dll").c_str());
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
      ASSERT_TRUE(rollback::NoteNewFile(folder + L"\\new.dll"));
      WriteBytes(folder + L"\\new.dll", Bytes("new"));
      journal = ReadHeldJournal(folder + L"\\" + rollback::kJournalName);
      WriteBytes(copy + L"\\new.dll", Bytes("new"));
    } else if (c.lines.empty()) {
      journal = "F\t" + Utf8(folder) + "\\new.dll\n";
    } else {
      journal = JournalOf(FinalFolderPath(copy), c.lines);
    }
    WriteBytes(copy + L"\\" + rollback::kJournalName, Bytes(journal));

    std::string why;
    rollback::Recovery recovery;
    EXPECT_TRUE(rollback::Recover(copy, why, &recovery)) << why;
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kRefused);
    EXPECT_EQ(ReadBytes(outside), Bytes("mine"));
    EXPECT_EQ(ReadBytes(folder + L"\\new.dll"), Bytes("new"));
    if (c.copied) {
      EXPECT_EQ(ReadBytes(copy + L"\\new.dll"), Bytes("new"));
    }
    EXPECT_FALSE(FileExists(copy + L"\\" + rollback::kJournalName));
    const std::vector<std::wstring> moved = refusedJournals.Added();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(ReadBytes(RefusedJournals::Folder() + L"\\" + moved[0]), Bytes(journal));
    // Nothing of it is left to refuse again: the next run begins there as in a fresh folder.
    EXPECT_TRUE(rollback::Recover(copy, why, &recovery)) << why;
    EXPECT_EQ(recovery.result, rollback::Recovery::Result::kNoJournal);
    if (c.copied) {
      EXPECT_TRUE(rollback::RollBack());
      EXPECT_FALSE(FileExists(folder + L"\\new.dll"));
    }
    if (c.lines.empty() || c.copied) continue;
    // The same note, written by a run into that very folder, is not written at all.
    ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    EXPECT_FALSE(rollback::NoteNewFile(outside));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(rollback::RollBack());
  }
}

// What a run writes, its reader takes: a journal with a note of every kind, its registry notes
// included, reads back whole against the folder on disk; keys of the system are not noted, so not
// written, and a key of the system the write would create stays out of the journal.
TEST(Rollback, EveryNoteARunWritesIsOneItsReaderTakes) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Above\\Varnholt";
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
  std::string why;
  ASSERT_TRUE(rollback::Begin(folder, why)) << why;
  WriteBytes(folder + L"\\a.dll", Bytes("earlier"));
  ASSERT_TRUE(rollback::BeforeOverwrite(folder + L"\\a.dll"));
  ASSERT_TRUE(rollback::CreateFolders(folder + L"\\bin\\sub"));
  std::wstring temporary;
  UniqueFileHandle file(rollback::CreateTemporary(folder + L"\\bin\\b.dll", nullptr, &temporary));
  ASSERT_TRUE(file);
  file.reset();
  ASSERT_TRUE(rollback::PutInPlace(folder + L"\\bin\\b.dll", temporary, nullptr));
  const std::wstring desktop = rollback_internal::ShortcutFolders().at(0);
  ASSERT_TRUE(rollback::NoteNewFile(desktop + L"\\Varnholt.lnk"));
  ASSERT_TRUE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, std::wstring(kSandboxKey) + L"\\A\\B", L"v"));
  for (const wchar_t* key : {L"Software\\Microsoft", L"Software", L"Software\\Classes\\.txt"}) {
    SCOPED_TRACE(testing::Message() << key);
    EXPECT_FALSE(rollback::BeforeRegistryWrite(HKEY_CURRENT_USER, key, L"v"));
  }
  EXPECT_FALSE(rollback::BeforeRegistryWrite(HKEY_CLASSES_ROOT, L"Varnholt.File", L""));
  EXPECT_FALSE(rollback::NoteNewFile(desktop + L"\\My.docx"));

  std::vector<Note> notes;
  ASSERT_TRUE(ReadJournal(ReadHeldJournal(folder + L"\\" + rollback::kJournalName),
                          FinalFolderPath(folder), rollback_internal::ShortcutFolders(), notes, why))
      << why;
  std::vector<std::string> kinds;
  for (const Note& note : notes) kinds.push_back(std::string(1, note.kind));
  EXPECT_EQ(kinds, (std::vector<std::string>{"D", "D", "K", "D", "D", "T", "F", "F", "R"}));
  EXPECT_TRUE(SameFolderPath(notes[0].fields[0], scratch / L"Above"));
  EXPECT_EQ(notes.back().fields, (std::vector<std::wstring>{L"HKCU", kSandboxKey}));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(FileExists(folder + L"\\bin"));
  EXPECT_EQ(ReadBytes(folder + L"\\a.dll"), Bytes("earlier"));
}

// A run killed in an upgrade, then its subjects changed by the person: a value whose key they
// deleted, a kept earlier file they deleted, a path Windows refuses are skipped, and the folder is
// free again; a file another program holds keeps the journal, names the file, and the next attempt
// once it is released finishes.
TEST(Rollback, NothingInAJournalStrandsTheFolder) {
  ScratchFolder scratch;
  const std::wstring folder = scratch / L"Varnholt";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring onDisk = FinalFolderPath(folder);
  const std::string key = Utf8(kSandboxKey) + "\\Gone";
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);

  // The killed upgrade's notes: the earlier value of a key since deleted, an earlier file kept
  // aside (and since deleted by the person) with the new one in its place, a file of a name
  // Windows refuses to open.
  WriteBytes(folder + L"\\app.exe", Bytes("new"));
  WriteBytes(folder + L"\\made.dll", Bytes("made"));
  const std::string longName(300, 'x');
  const std::string journal =
      JournalOf(onDisk, {"V\tHKCU\t" + key + "\tInstallPath\t1\t4300", "K\t~vh1.tmp\tapp.exe\t",
                         "F\t" + longName + ".dll", "F\tmade.dll"});
  WriteBytes(folder + L"\\" + rollback::kJournalName, Bytes(journal));
  std::string why;
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
  EXPECT_FALSE(FileExists(folder + L"\\" + rollback::kJournalName));
  EXPECT_FALSE(FileExists(folder + L"\\made.dll"));
  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (std::wstring(kSandboxKey) + L"\\Gone").c_str(), 0,
                          KEY_READ, &opened),
            ERROR_FILE_NOT_FOUND)
      << "a key the person deleted is made again";
  if (opened) RegCloseKey(opened);

  // Held: the journal stays, names the file and the cause; released, the next attempt finishes.
  WriteBytes(folder + L"\\held.dll", Bytes("held"));
  WriteBytes(folder + L"\\free.dll", Bytes("free"));
  WriteBytes(folder + L"\\" + rollback::kJournalName,
             Bytes(JournalOf(onDisk, {"F\theld.dll", "F\tfree.dll"})));
  UniqueFileHandle holder(CreateFileW((folder + L"\\held.dll").c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  EXPECT_FALSE(rollback::Recover(folder, why, &recovery));
  EXPECT_EQ(recovery.result, rollback::Recovery::Result::kHeld);
  EXPECT_TRUE(SameFolderPath(recovery.subject, folder + L"\\held.dll"));
  EXPECT_EQ(recovery.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(why.find("held.dll"), std::string::npos) << why;
  EXPECT_TRUE(FileExists(folder + L"\\" + rollback::kJournalName));
  EXPECT_FALSE(FileExists(folder + L"\\free.dll")) << "what could be undone is undone meanwhile";
  holder.reset();
  EXPECT_TRUE(rollback::Recover(folder, why, &recovery)) << why;
  EXPECT_FALSE(FileExists(folder + L"\\held.dll"));
  EXPECT_FALSE(FileExists(folder + L"\\" + rollback::kJournalName));
  RegDeleteTreeW(HKEY_CURRENT_USER, kSandboxKey);
}
