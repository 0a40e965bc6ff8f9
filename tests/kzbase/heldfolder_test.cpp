// A place as it lies on the disk: what stands at a name (a file, a link to an outside file, a second
// name of one, read-only or not) or on its way (a folder link) against the delete and the move at
// its place; a held folder swapped for a link while its entries are worked on; and the run names
// that earlier runs' leftovers carry. Whatever the case, what lies outside keeps its bytes and its
// read-only bit.
#include "place.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "earlierruns.h"
#include "fileitself.h"
#include "folderlink.h"

namespace fs = std::filesystem;

namespace {

bool ReadOnly(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool Stands(const fs::path& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

enum class Standing { kOwnFile, kLinkAtName, kLinkOnTheWay, kSecondName, kReadOnlySecondName };
enum class Op { kDelete, kMove };

struct Case {
  const char* name;
  Standing standing;
  Op op;
  bool goes;  // the name goes (or moves); else it stays, and the call answers false
};

// Each place the uninstaller and the script's deletes outside a run reach is one of these: the
// name is the installation's own, or a link stands at it or on its way, or it is a second name of
// a file elsewhere. The delete and the move at its place act on the name itself only.
TEST(HeldFolder, DeleteAndMoveAtItsPlaceActOnlyOnTheNameItself) {
  const Case cases[] = {
      {"own file, deleted", Standing::kOwnFile, Op::kDelete, true},
      {"own file, moved", Standing::kOwnFile, Op::kMove, true},
      {"link at its name, deleted", Standing::kLinkAtName, Op::kDelete, false},
      {"link at its name, moved", Standing::kLinkAtName, Op::kMove, false},
      {"link on its way, deleted", Standing::kLinkOnTheWay, Op::kDelete, false},
      {"link on its way, moved", Standing::kLinkOnTheWay, Op::kMove, false},
      {"second name, deleted", Standing::kSecondName, Op::kDelete, true},
      {"second name, moved", Standing::kSecondName, Op::kMove, true},
      {"read-only second name, moved", Standing::kReadOnlySecondName, Op::kMove, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = FreshTestFolder("varnholt-atitsplace");
    const fs::path outside = FreshTestFolder("varnholt-atitsplace-outside");
    const fs::path target = outside / "f.txt";
    std::ofstream(target, std::ios::binary) << "outside";
    const fs::path path = dir / "sub" / "f.txt";
    const fs::path movedTo = dir / "moved.txt";
    std::unique_ptr<FileLink> fileLink;
    std::unique_ptr<FolderLink> folderLink;
    switch (c.standing) {
      case Standing::kOwnFile:
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "own";
        break;
      case Standing::kLinkAtName:
        fs::create_directories(path.parent_path());
        fileLink = std::make_unique<FileLink>(path.wstring(), target.wstring());
        ASSERT_TRUE(fileLink->Made());
        break;
      case Standing::kLinkOnTheWay:
        folderLink = std::make_unique<FolderLink>(path.parent_path().wstring(), outside.wstring());
        ASSERT_TRUE(folderLink->Made());
        break;
      case Standing::kSecondName:
      case Standing::kReadOnlySecondName:
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(CreateHardLinkW(path.c_str(), target.c_str(), nullptr));
        if (c.standing == Standing::kReadOnlySecondName)
          SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
        break;
    }
    const bool readOnlyBefore = ReadOnly(target);

    bool done = false;
    const kzbase::HeldFolder folder = kzbase::HeldFolder::AtItsPlace(path.parent_path().wstring());
    if (!folder) {
      done = false;
    } else if (c.op == Op::kDelete) {
      done = folder.Delete(L"f.txt");
    } else {
      UniqueFileHandle file = folder.Open(L"f.txt", DELETE);
      done = file && kzbase::MoveThroughHandle(file.get(), movedTo.wstring());
    }
    const DWORD error = GetLastError();

    EXPECT_EQ(c.goes, done) << error;
    if (c.standing == Standing::kLinkAtName || c.standing == Standing::kLinkOnTheWay) {
      EXPECT_EQ(kzbase::kNotTheFileItself, error);
    }
    // Told as it is: true only when the name is gone.
    EXPECT_EQ(done, !Stands(path));
    if (c.op == Op::kMove) {
      EXPECT_EQ(done, Stands(movedTo));
    }
    if (c.standing == Standing::kOwnFile && c.op == Op::kMove) {
      EXPECT_EQ("own", BytesOf(movedTo));
    }
    // What lies outside keeps its bytes and its read-only bit.
    EXPECT_EQ("outside", BytesOf(target));
    EXPECT_EQ(readOnlyBefore, ReadOnly(target));

    fileLink.reset();
    folderLink.reset();
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(movedTo.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveTree(dir.wstring());
    RemoveTree(outside.wstring());
  }
}

// A folder held while its entries go, swapped for a link once held (renamed from the host, which
// Wine's handle does not stop; Windows refuses the rename): the entry is reached through the held
// folder, or not at all, never through the link at the folder's name.
TEST(HeldFolder, AnEntryOfAFolderSwappedForALinkIsNotReachedThroughTheLink) {
  const fs::path dir = FreshTestFolder("varnholt-heldswap");
  const fs::path outside = FreshTestFolder("varnholt-heldswap-outside");
  const fs::path held = dir / "held";
  UniqueFileHandle folder = kzbase::CreateNewFolder(held.wstring());
  ASSERT_TRUE(folder);
  for (const char* name : {"a.txt", "b.txt"}) {
    std::ofstream(held / name, std::ios::binary) << "own";
    std::ofstream(outside / name, std::ios::binary) << "outside";
  }
  const kzbase::HeldFolder holding = kzbase::HeldFolder::Borrow(folder.get());
  ASSERT_TRUE(holding);
  // Held and in place: its entries are reached through it.
  EXPECT_TRUE(holding.Open(L"a.txt", FILE_READ_DATA));
  EXPECT_TRUE(holding.Delete(L"a.txt"));
  EXPECT_FALSE(Stands(held / "a.txt"));
  EXPECT_TRUE(holding.Delete(L"a.txt"));  // nothing stands there

  if (!HostRename(held.wstring(), (dir / "away").wstring())) {
    folder.reset();
    RemoveTree(dir.wstring());
    RemoveTree(outside.wstring());
    GTEST_SKIP() << "the folder cannot be renamed from outside while held (Windows)";
  }
  {
    FolderLink link(held.wstring(), outside.wstring());
    ASSERT_TRUE(link.Made());
    EXPECT_FALSE(holding.Delete(L"b.txt"));
    EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
    EXPECT_FALSE(holding.Open(L"b.txt", FILE_READ_DATA));
    EXPECT_EQ("outside", BytesOf(outside / "b.txt"));
    EXPECT_EQ("outside", BytesOf(outside / "a.txt"));
    EXPECT_EQ("own", BytesOf(dir / "away" / "b.txt"));
  }
  folder.reset();
  RemoveTree(dir.wstring());
  RemoveTree(outside.wstring());
}

// A folder at its place is one no link stands at, nor on its way.
TEST(HeldFolder, AFolderAtItsPlaceIsNoLink) {
  const fs::path dir = FreshTestFolder("varnholt-folderplace");
  const fs::path outside = FreshTestFolder("varnholt-folderplace-outside");
  fs::create_directories(outside / "inner");
  fs::create_directories(dir / "plain" / "inner");
  FolderLink atName((dir / "link").wstring(), outside.wstring());
  ASSERT_TRUE(atName.Made());

  using kzbase::HeldFolder;
  EXPECT_TRUE(HeldFolder::AtItsPlace((dir / "plain").wstring()));
  EXPECT_TRUE(HeldFolder::AtItsPlace((dir / "plain" / "inner").wstring()));
  EXPECT_FALSE(HeldFolder::AtItsPlace((dir / "link").wstring()));
  EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
  EXPECT_FALSE(HeldFolder::AtItsPlace((dir / "link" / "inner").wstring()));
  EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
  EXPECT_TRUE(fs::is_directory(outside / "inner"));
  RemoveTree(dir.wstring());
  RemoveTree(outside.wstring());
}

// An earlier run's folder is emptied through the handle that holds it: what the caller takes as
// its own goes, the rest stays, named, and keeps the folder; a later try through a handle on it
// takes the folder once nothing stays.
TEST(EarlierRuns, AFolderEmptiedThroughItsHandleGoesOnlyOnceNothingStays) {
  const fs::path dir = FreshTestFolder("varnholt-emptyheld");
  fs::create_directories(dir / "run" / "sub");
  std::ofstream(dir / "run" / "own.tmp", std::ios::binary) << "own";
  std::ofstream(dir / "run" / "kept.txt", std::ios::binary) << "not ours";
  const std::wstring run = (dir / "run").wstring();
  auto ours = [](const kzbase::FolderEntry& entry) { return fs::path(entry.name).extension() == L".tmp"; };

  kzbase::HeldFolder held = kzbase::HeldFolder::Itself(run);
  ASSERT_TRUE(held);
  kzbase::EmptiedFolder first = kzbase::EmptyHeldFolder(held, run, ours);
  EXPECT_TRUE(first.opened);
  EXPECT_FALSE(first.gone);
  EXPECT_TRUE(Stands(dir / "run"));
  EXPECT_FALSE(Stands(dir / "run" / "own.tmp"));
  std::vector<std::wstring> left;
  for (const auto& stayed : first.left) {
    left.push_back(stayed.name);
    EXPECT_EQ(0u, stayed.error) << fs::path(stayed.name).string();
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::wstring>{L"kept.txt", L"sub"}), left);

  fs::remove(dir / "run" / "kept.txt");
  fs::remove(dir / "run" / "sub");
  // Windows refuses to mark a folder that holds anything, and the hold stays; Wine marks it and
  // refuses only as the handle closes, which it then is.
  if (!held) held = kzbase::HeldFolder::Itself(run);
  ASSERT_TRUE(held);
  kzbase::EmptiedFolder second = kzbase::EmptyHeldFolder(held, run, ours);
  EXPECT_TRUE(second.gone);
  EXPECT_FALSE(held);
  EXPECT_FALSE(Stands(dir / "run"));
  RemoveTree(dir.wstring());
}

TEST(EarlierRuns, TheRunNamesCarryTheirProcessIdOnlyInTheirOwnShape) {
  struct NameCase {
    const wchar_t* name;
    const wchar_t* separators;
    const wchar_t* suffix;
    DWORD pid;
  };
  const NameCase cases[] = {
      {L"Varnholt-Uninstall-12-3.exe", L"-", L".exe", 12},
      {L"varnholt-uninstall-12-3.EXE", L"-", L".exe", 12},
      {L"Varnholt-Uninstall-12-3", L"-", L"", 12},
      {L"Varnholt-Uninstall-12.exe", L"", L".exe", 12},
      {L"Varnholt-Uninstall-12.exe", L"-", L".exe", 0},   // a launcher's name is no copy's
      {L"Varnholt-Uninstall-12-3.exe", L"", L".exe", 0},  // nor a copy's a launcher's
      {L"Varnholt-Uninstall-parents-0123.txt", L"-", L".txt", 0},
      {L"Varnholt-Uninstall-0-1", L"-", L"", 0},
      {L"Varnholt-Uninstall-4294967295-1", L"-", L"", 4294967295u},
      {L"Varnholt-Uninstall-4294967296-1", L"-", L"", 0},
      {L"Varnholt-Uninstall-12345678901-1", L"-", L"", 0},
      {L"Varnholt-Uninstall--1", L"-", L"", 0},
      {L"Varnholt-Uninstall-12-", L"-", L"", 0},
      {L"Varnholt-Uninstall-12-3x", L"-", L"", 0},
      {L"Varnholt-Uninstall-", L"", L"", 0},
      {L"VarnholtWebView2_40_2", L"_", L"", 40},
      {L"VarnholtWebView2_40_2-7", L"_-", L"", 40},
      {L"VarnholtWebView2_40_2-7", L"_", L"", 0},
      {L"VarnholtWebView2_40-2", L"_", L"", 0},
  };
  for (const NameCase& c : cases) {
    const std::wstring name = c.name;
    const wchar_t* prefix = name.rfind(L"VarnholtWebView2_", 0) == 0 ? L"VarnholtWebView2_"
                                                                     : L"Varnholt-Uninstall-";
    EXPECT_EQ(c.pid, kzbase::PidOfRunName(name, prefix, c.separators, c.suffix))
        << fs::path(name).string();
  }
}

}  // namespace
