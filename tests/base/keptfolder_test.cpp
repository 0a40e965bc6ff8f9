// A folder a run deletes is kept aside whole and goes at the commit; a file in it that another
// program holds open stays until that program closes it, and the kept folder waits for the next run.
// Kept files go at the commit wherever the script moved the folder that held them.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "changenotes.h"
#include "folderlink.h"
#include "kzbaselog.h"
#include "rollback.h"
#include "secondvolume.h"
#include "strconv.h"
#include "test_support.h"
#include "uniquehandle.h"
#include "upgradeandmove.h"

namespace {

// The names in `folder` that a run keeps ("~vh<n>.tmp"), each after a blank.
std::string KeptNamesIn(const std::wstring& folder) {
  std::string found;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW((folder + L"\\~vh*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return found;
  do {
    for (const wchar_t* c = entry.cFileName; *c; ++c) found += static_cast<char>(*c);
    found += ' ';
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return found;
}

// A reader that lets others delete the file still holds it after the commit deleted it: the file
// goes only as the reader closes it, so the kept folder cannot go at the commit, and is the next
// run's to remove, as with a reader that does not let others delete it.
TEST(Rollback, AKeptFolderWithAFileStillOpenGoesWithTheNextRun) {
  struct Case {
    const char* reader;
    DWORD share;
  } cases[] = {
      {"a reader that lets others read", FILE_SHARE_READ},
      {"a reader that lets others read and delete", FILE_SHARE_READ | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    ScratchFolder scratch;
    const std::wstring product = scratch / L"product";
    const std::wstring old = product + L"\\old";
    for (const std::wstring& folder : {product, old, old + L"\\sub"})
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteBytes(old + L"\\x.txt", {'x'});
    WriteBytes(old + L"\\sub\\y.txt", {'y'});
    UniqueFileHandle reader(CreateFileW((old + L"\\sub\\y.txt").c_str(), GENERIC_READ, c.share, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);

    std::string why;
    ASSERT_TRUE(rollback::Begin(product, why)) << why;
    ASSERT_TRUE(rollback::DeleteFolderKept(old)) << GetLastError();
    EXPECT_FALSE(FileExists(old));
    EXPECT_TRUE(rollback::Commit(why)) << why;
    EXPECT_NE("", KeptNamesIn(product)) << "the kept folder, with the file still open in it";

    reader.reset();
    EXPECT_TRUE(rollback::Recover(product, why)) << why;
    EXPECT_EQ("", KeptNamesIn(product)) << "after the next run";
    EXPECT_FALSE(FileExists(rollback::JournalPathOf(product)));
  }
}

// The entries below `folder` a run keeps for its rollback ("~vh<n>.tmp", files and folders, not
// those inside a kept folder, which go with it; the run's marker too), by path.
std::vector<std::wstring> KeptBelow(const std::wstring& folder) {
  std::vector<std::wstring> kept;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return kept;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if (name.rfind(L"~vh", 0) == 0) {
      kept.push_back(path);
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::wstring& inner : KeptBelow(path)) kept.push_back(inner);
    }
  } while (FindNextFileW(find.get(), &entry));
  return kept;
}

std::string LogWrittenSince(size_t offset) {
  const std::vector<unsigned char> log = ReadBytes(TodaysLogPath());
  return offset < log.size() ? std::string(log.begin() + offset, log.end()) : std::string();
}

// The count the last commit in `log` gave of what it deleted; -1 when none was logged.
long DeletedCountIn(const std::string& log) {
  const std::string tail = " kept file(s) and temporaries of the finished run deleted";
  const size_t end = log.rfind(tail);
  if (end == std::string::npos) return -1;
  const size_t start = log.rfind("[Rollback] ", end);
  return start == std::string::npos ? -1 : std::strtol(log.c_str() + start + 11, nullptr, 10);
}

// Runs UpgradeAndMove in rollback_child, which ends itself abruptly after the move: a killed run.
DWORD UpgradeAndMoveKilled(const std::wstring& folder, const std::wstring& from, const std::wstring& to) {
  const std::wstring command = L"\"" + HostPath(VARNHOLT_ROLLBACK_CHILD) + L"\" \"" + from + L"\" \"" +
                               folder + L"\" \"" + to + L"\" moved";
  DWORD pid = 0;
  UniqueKernelHandle child = StartProcess(command, &pid, false);
  if (!child || WaitForSingleObject(child.get(), 120000) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = 0;
  GetExitCodeProcess(child.get(), &code);
  return code;
}

}  // namespace

// An upgrade whose script moves a folder after its files were replaced, the earlier files kept in
// it: renamed, moved to a free name elsewhere, merged into a folder that is there, or moved onto
// another volume. A run that ends well leaves none of its kept files anywhere, and its log counts
// what it deleted; a failed run, and a killed one that the next run finishes, give the folder back
// byte for byte where it was, and leave the destination as it was.
TEST(Rollback, KeptFilesGoWhereverTheScriptMovedTheirFolder) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  hostvolume::SecondVolume volume;
  ASSERT_TRUE(volume.Why().empty()) << volume.Why();
  enum class Ending { kWell, kFailed, kKilled };
  struct Move {
    const char* name;
    std::wstring to;  // relative to the product folder, or under the other volume's root when `across`
    bool across;
  };
  const Move moves[] = {
      {"a rename", L"renamed", false},
      {"a move to a free name", L"elsewhere\\bulk", false},
      {"a merge into a folder there", L"existing", false},
      {"a move onto another volume", L"bulk", true},
  };
  const std::pair<Ending, const char*> endings[] = {
      {Ending::kWell, "ends well"}, {Ending::kFailed, "fails"}, {Ending::kKilled, "is killed"}};
  int round = 0;
  for (const Move& move : moves) {
    for (const auto& [ending, endingName] : endings) {
      SCOPED_TRACE(std::string(move.name) + ", the run " + endingName);
      ScratchFolder scratch;
      const std::wstring product = scratch / L"product";
      const std::wstring bulk = product + L"\\bulk";
      for (const std::wstring& made : {product, bulk, bulk + L"\\d01", bulk + L"\\d01\\deep",
                                       product + L"\\elsewhere", product + L"\\existing"})
        ASSERT_TRUE(CreateDirectoryW(made.c_str(), nullptr));
      WriteBytes(bulk + L"\\c.dll", {'c'});
      WriteBytes(bulk + L"\\d01\\a.dll", {'a'});
      WriteBytes(bulk + L"\\d01\\deep\\b.dll", {'b'});
      WriteBytes(product + L"\\existing\\other.txt", {'o'});
      const std::map<std::wstring, std::string> earlier = TreeOf(bulk);
      const std::map<std::wstring, std::string> existing = TreeOf(product + L"\\existing");
      const std::wstring volumeFolder = volume.Root().wstring() + L"vh" +
                                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++round);
      if (move.across) ASSERT_TRUE(CreateDirectoryW(volumeFolder.c_str(), nullptr));
      const std::wstring to = (move.across ? volumeFolder : product) + L"\\" + move.to;

      std::string why;
      const size_t logBefore = ReadBytes(TodaysLogPath()).size();
      if (ending == Ending::kKilled) {
        EXPECT_EQ(9u, UpgradeAndMoveKilled(product, bulk, to));
        rollback::Recovery recovery;
        EXPECT_TRUE(rollback::Recover(product, why, &recovery)) << why;
        EXPECT_EQ(recovery.result, rollback::Recovery::Result::kTakenBack);
      } else {
        ASSERT_TRUE(UpgradeAndMove(product, bulk, to));
        EXPECT_EQ(TreeOf(to).count(L"c.dll") + TreeOf(to).count(L"d01\\a.dll"), 2u) << "moved";
        std::vector<std::wstring> kept = KeptBelow(product);
        if (move.across)
          for (const std::wstring& onVolume : KeptBelow(to)) kept.push_back(onVolume);
        ASSERT_FALSE(kept.empty());
        if (ending == Ending::kWell) {
          ASSERT_TRUE(rollback::Commit(why)) << why;
          EXPECT_EQ(DeletedCountIn(LogWrittenSince(logBefore)), static_cast<long>(kept.size()))
              << LogWrittenSince(logBefore);
          const std::vector<std::wstring> left = KeptBelow(product);
          EXPECT_TRUE(left.empty()) << WideToUtf8(left.front());
          const std::vector<std::wstring> leftThere = KeptBelow(to);
          EXPECT_TRUE(leftThere.empty()) << WideToUtf8(leftThere.front());
          EXPECT_EQ(ReadBytes(to + L"\\d01\\deep\\b.dll"), std::vector<unsigned char>({'n', 'e', 'w'}));
          EXPECT_FALSE(FileExists(bulk));
          EXPECT_FALSE(FileExists(rollback::JournalPathOf(product)));
          continue;
        }
        EXPECT_TRUE(rollback::RollBack());
      }
      EXPECT_EQ(TreeOf(bulk), earlier) << "the earlier files, back where they were";
      EXPECT_EQ(TreeOf(product + L"\\existing"), existing);
      EXPECT_FALSE(FileExists(product + L"\\renamed"));
      EXPECT_FALSE(FileExists(product + L"\\elsewhere\\bulk"));
      EXPECT_FALSE(FileExists(volumeFolder + L"\\bulk"));
      const std::vector<std::wstring> left = KeptBelow(product);
      EXPECT_TRUE(left.empty()) << WideToUtf8(left.front());
      EXPECT_FALSE(FileExists(rollback::JournalPathOf(product)));
    }
  }
}

// A second name of an outside read-only file put in a folder the run kept aside: the commit deletes
// that name with the folder, as any file, and the outside file keeps its bytes and its read-only
// bit (which every name shares); the run finishes: the journal goes, and nothing kept stays.
TEST(Rollback, ASecondNameInAKeptFolderGoesAndItsOtherNameKeepsItsReadOnlyBit) {
  if (!CKZBaseLog::GetInstance().GetLogger()) CKZBaseLog::GetInstance().InitLogger(WideToUtf8(PlainLogPath()));
  ScratchFolder scratch;
  const std::wstring product = scratch / L"product";
  const std::wstring old = product + L"\\old";
  const std::wstring outside = scratch / L"outside.txt";
  for (const std::wstring& folder : {product, old}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  WriteBytes(old + L"\\x.txt", {'x'});
  WriteBytes(outside, {'o'});
  ASSERT_TRUE(SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY));
  std::string why;
  ASSERT_TRUE(rollback::Begin(product, why)) << why;
  ASSERT_TRUE(rollback::DeleteFolderKept(old)) << GetLastError();
  const std::vector<std::wstring> kept = KeptBelow(product);
  std::wstring keptFolder;
  for (const std::wstring& path : kept)
    if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) keptFolder = path;
  ASSERT_FALSE(keptFolder.empty());
  const std::wstring second = keptFolder + L"\\second.txt";
  ASSERT_TRUE(CreateHardLinkW(second.c_str(), outside.c_str(), nullptr));
  const size_t logBefore = ReadBytes(TodaysLogPath()).size();
  EXPECT_TRUE(rollback::Commit(why)) << why;
  EXPECT_NE(0u, GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ReadBytes(outside), std::vector<unsigned char>({'o'}));
  EXPECT_FALSE(rollback::HasJournal(product)) << "the run is finished";
  const std::string log = LogWrittenSince(logBefore);
  EXPECT_FALSE(FileExists(keptFolder)) << log;
  EXPECT_TRUE(KeptBelow(product).empty()) << log;
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder the run made and holds (the script's own, or one the payload made with a folder inside)
// is the script's to delete in the run as outside one: the run lets go of it, and of what it made
// in it, and keeps it aside like any folder. Committed, it is gone; taken back, it is gone too, as
// the run made it.
TEST(Rollback, AFolderTheRunMadeIsTheScriptsToDeleteInTheRun) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "taken back");
    ScratchFolder scratch;
    const std::wstring product = scratch / L"product";
    const std::wstring made = product + L"\\work";
    std::string why;
    ASSERT_TRUE(rollback::Begin(product, why)) << why;
    ASSERT_TRUE(rollback::CreateFolders(made + L"\\inner"));
    WriteBytes(made + L"\\inner\\x.txt", {'x'});
    ASSERT_TRUE(rollback::NoteNewFile(made + L"\\inner\\x.txt"));
    EXPECT_TRUE(rollback::DeleteFolderKept(made)) << GetLastError();
    EXPECT_FALSE(FileExists(made));
    EXPECT_FALSE(rollback::MadeByRun(made));
    if (commit) {
      EXPECT_TRUE(rollback::Commit(why)) << why;
    } else {
      EXPECT_TRUE(rollback::RollBack());
    }
    EXPECT_FALSE(FileExists(made));
    EXPECT_EQ("", KeptNamesIn(product));
  }
}
