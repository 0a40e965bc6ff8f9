// A held folder against what may stand in it or around it: each way in (a file made new, a file
// opened to write, a move, a delete, a folder made) against a plain name, a link at the name, a
// link on the folder's way, a second name of an outside file, and the held folder renamed from
// the host with a link put at its old name. Whatever the case, what lies outside keeps every
// byte, and a refusal names its cause.
#include "place.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fileitself.h"
#include "folderlink.h"

namespace fs = std::filesystem;

namespace {

enum class Op { kCreate, kOpen, kMove, kDelete, kMakeFolder };
enum class Standing { kPlain, kLinkAtName, kLinkOnWay, kSecondName, kFolderRenamed };

struct Case {
  Op op;
  Standing standing;
  bool done;
  DWORD error;            // the last error of a refusal (0: the call succeeded)
  kzbase::NotItself cause;  // for kNotTheFileItself
  // What stands below the case's folder afterwards ("file <bytes>", "folder", or absent).
  std::vector<std::pair<const wchar_t*, const char*>> after;
};

bool Write(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

std::string StandingAt(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "absent";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "folder";
  return "file " + BytesOf(path);
}

// The op on the entry "f.txt" of `held`: what it made or opened is written "written" through its
// handle; a move takes it to "g.txt" in the same folder.
bool Act(Op op, const kzbase::HeldFolder& held) {
  switch (op) {
    case Op::kCreate: {
      UniqueFileHandle file = held.CreateNew(L"f.txt", GENERIC_WRITE, 0);
      return file && Write(file.get(), "written");
    }
    case Op::kOpen: {
      UniqueFileHandle file = held.OpenOrCreateFileItself(L"f.txt", FILE_APPEND_DATA, 0);
      return file && Write(file.get(), "+written");
    }
    case Op::kMove: return held.Move(L"f.txt", held, L"g.txt");
    case Op::kDelete: return held.Delete(L"f.txt");
    case Op::kMakeFolder: return static_cast<bool>(held.MakeFolder(L"f.txt"));
  }
  return false;
}

TEST(Place, EveryWayInReachesOnlyWhatLiesInTheHeldFolder) {
  using kzbase::NotItself;
  constexpr DWORD kRefused = kzbase::kNotTheFileItself;
  // What stands before: "held\f.txt" is "own" for an open, a move and a delete of a plain name, and
  // nothing for a file or folder made new; a link leads to the outside "f.txt", a second name is
  // one of it, a link on the way leads to an outside folder that holds a "held\f.txt" too.
  const Case cases[] = {
      {Op::kCreate, Standing::kPlain, true, 0, NotItself::kNone, {{L"held\\f.txt", "file written"}}},
      {Op::kOpen, Standing::kPlain, true, 0, NotItself::kNone, {{L"held\\f.txt", "file own+written"}}},
      {Op::kMove, Standing::kPlain, true, 0, NotItself::kNone,
       {{L"held\\f.txt", "absent"}, {L"held\\g.txt", "file own"}}},
      {Op::kDelete, Standing::kPlain, true, 0, NotItself::kNone, {{L"held\\f.txt", "absent"}}},
      {Op::kMakeFolder, Standing::kPlain, true, 0, NotItself::kNone, {{L"held\\f.txt", "folder"}}},

      {Op::kCreate, Standing::kLinkAtName, false, ERROR_ALREADY_EXISTS, NotItself::kNone, {}},
      {Op::kOpen, Standing::kLinkAtName, false, kRefused, NotItself::kLinkAtName, {}},
      {Op::kMove, Standing::kLinkAtName, false, kRefused, NotItself::kLinkAtName, {{L"held\\g.txt", "absent"}}},
      {Op::kDelete, Standing::kLinkAtName, false, kRefused, NotItself::kLinkAtName, {}},
      {Op::kMakeFolder, Standing::kLinkAtName, false, ERROR_ALREADY_EXISTS, NotItself::kNone, {}},

      // The folder is refused as it is held: nothing is reached through it.
      {Op::kCreate, Standing::kLinkOnWay, false, kRefused, NotItself::kLinkOnWay, {}},
      {Op::kOpen, Standing::kLinkOnWay, false, kRefused, NotItself::kLinkOnWay, {}},
      {Op::kMove, Standing::kLinkOnWay, false, kRefused, NotItself::kLinkOnWay, {}},
      {Op::kDelete, Standing::kLinkOnWay, false, kRefused, NotItself::kLinkOnWay, {}},
      {Op::kMakeFolder, Standing::kLinkOnWay, false, kRefused, NotItself::kLinkOnWay, {}},

      // A second name goes or moves as a name; what is written through one would reach the other.
      {Op::kCreate, Standing::kSecondName, false, ERROR_ALREADY_EXISTS, NotItself::kNone, {}},
      {Op::kOpen, Standing::kSecondName, false, kRefused, NotItself::kSecondName, {}},
      {Op::kMove, Standing::kSecondName, true, 0, NotItself::kNone,
       {{L"held\\f.txt", "absent"}, {L"held\\g.txt", "file outside"}}},
      {Op::kDelete, Standing::kSecondName, true, 0, NotItself::kNone, {{L"held\\f.txt", "absent"}}},
      {Op::kMakeFolder, Standing::kSecondName, false, ERROR_ALREADY_EXISTS, NotItself::kNone, {}},

      // Held, then renamed to "away" from the host and a link to the outside folder put at its
      // name: what is made lands in the held folder; what stands there is not reached through the
      // link, and is refused as its folder's.
      {Op::kCreate, Standing::kFolderRenamed, true, 0, NotItself::kNone, {{L"away\\f.txt", "file written"}}},
      {Op::kOpen, Standing::kFolderRenamed, false, kRefused, NotItself::kFolderMoved,
       {{L"away\\f.txt", "file own"}}},
      {Op::kMove, Standing::kFolderRenamed, false, kRefused, NotItself::kFolderMoved,
       {{L"away\\f.txt", "file own"}, {L"away\\g.txt", "absent"}}},
      {Op::kDelete, Standing::kFolderRenamed, false, kRefused, NotItself::kFolderMoved,
       {{L"away\\f.txt", "file own"}}},
      {Op::kMakeFolder, Standing::kFolderRenamed, true, 0, NotItself::kNone, {{L"away\\f.txt", "folder"}}},
  };
  const char* const kOps[] = {"create", "open", "move", "delete", "make folder"};
  const char* const kStandings[] = {"plain", "link at the name", "link on the way", "second name",
                                    "held folder renamed from outside"};
  int renamedRows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kOps[static_cast<int>(c.op)]) + ", " + kStandings[static_cast<int>(c.standing)]);
    const fs::path dir = FreshTestFolder("varnholt-place");
    const fs::path outside = FreshTestFolder("varnholt-place-outside");
    std::ofstream(outside / "f.txt", std::ios::binary) << "outside";
    fs::create_directories(outside / "held");
    std::ofstream(outside / "held" / "f.txt", std::ios::binary) << "outside";
    const bool ownFile = c.op != Op::kCreate && c.op != Op::kMakeFolder;
    const fs::path heldPath = c.standing == Standing::kLinkOnWay ? dir / "way" / "held" : dir / "held";
    std::unique_ptr<FileLink> fileLink;
    std::unique_ptr<FolderLink> folderLink;
    switch (c.standing) {
      case Standing::kPlain:
      case Standing::kFolderRenamed:
        fs::create_directories(heldPath);
        if (ownFile) std::ofstream(heldPath / "f.txt", std::ios::binary) << "own";
        break;
      case Standing::kLinkAtName:
        fs::create_directories(heldPath);
        fileLink = std::make_unique<FileLink>((heldPath / "f.txt").wstring(), (outside / "f.txt").wstring());
        ASSERT_TRUE(fileLink->Made());
        break;
      case Standing::kLinkOnWay:
        folderLink = std::make_unique<FolderLink>((dir / "way").wstring(), outside.wstring());
        ASSERT_TRUE(folderLink->Made());
        break;
      case Standing::kSecondName:
        fs::create_directories(heldPath);
        ASSERT_TRUE(CreateHardLinkW((heldPath / "f.txt").c_str(), (outside / "f.txt").c_str(), nullptr));
        break;
    }
    const auto outsideBefore = TreeOf(outside.wstring());

    bool done = false;
    DWORD error = 0;
    kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace(heldPath.wstring());
    if (c.standing == Standing::kFolderRenamed && held) {
      if (HostRename(heldPath.wstring(), (dir / "away").wstring())) {
        folderLink = std::make_unique<FolderLink>(heldPath.wstring(), outside.wstring());
        ASSERT_TRUE(folderLink->Made());
        ++renamedRows;
      } else {
        // Windows refuses to rename a folder held without leave to delete it: nothing to see.
        held = kzbase::HeldFolder();
        RemoveTree(dir.wstring());
        RemoveTree(outside.wstring());
        continue;
      }
    }
    if (held) {
      SetLastError(0);
      done = Act(c.op, held);
    }
    error = done ? 0 : GetLastError();
    const NotItself cause = error == kRefused ? kzbase::LastNotItself() : NotItself::kNone;
    // What a log line says of the refusal: its code and that cause.
    const std::string logged = kzbase::ErrorText(error);
    held = kzbase::HeldFolder();

    EXPECT_EQ(c.done, done) << error;
    EXPECT_EQ(c.error, error);
    EXPECT_EQ(c.cause, cause) << kzbase::NotItselfText(cause);
    if (error == kRefused) {
      EXPECT_EQ("1920: " + std::string(kzbase::NotItselfText(c.cause)), logged);
    }
    for (const auto& [relative, expected] : c.after) {
      EXPECT_EQ(expected, StandingAt(dir / relative)) << fs::path(relative).string();
    }
    // A refusal leaves what stood at the name as it was.
    if (!done && ownFile && c.standing == Standing::kPlain) {
      EXPECT_EQ("file own", StandingAt(heldPath / "f.txt"));
    }
    EXPECT_EQ(outsideBefore, TreeOf(outside.wstring())) << "what lies outside changed";
    EXPECT_EQ("outside", BytesOf(outside / "f.txt"));

    fileLink.reset();
    folderLink.reset();
    RemoveTree(dir.wstring());
    RemoveTree(outside.wstring());
  }
  // Under Wine the host renames the held folder: the last rows were run, not passed over.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    EXPECT_EQ(5, renamedRows);
  }
}

// A folder that stands in a held folder, opened relative to it and held: the folder itself, its
// place the held folder's and its name, and what is made through it lands in it; a link at its
// name, a file there, or the held folder renamed from outside with a link put at its name is
// refused with its cause, and nothing outside is reached.
TEST(Place, AFolderOpenedInAHeldFolderIsHeldOnlyAsItself) {
  using kzbase::NotItself;
  enum class At { kFolder, kLinkAtName, kFile, kFolderRenamed };
  const struct {
    At at;
    const char* name;
    NotItself cause;  // kNone: held
  } cases[] = {
      {At::kFolder, "a folder", NotItself::kNone},
      {At::kLinkAtName, "a link at the name", NotItself::kLinkAtName},
      {At::kFile, "a file", NotItself::kNotAFile},
      {At::kFolderRenamed, "held folder renamed from outside", NotItself::kFolderMoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = FreshTestFolder("varnholt-place-folder");
    const fs::path outside = FreshTestFolder("varnholt-place-folder-outside");
    fs::create_directories(outside / "sub");
    fs::create_directories(dir / "held");
    std::unique_ptr<FolderLink> link;
    if (c.at == At::kLinkAtName) {
      link = std::make_unique<FolderLink>((dir / "held" / "sub").wstring(),
                                          (outside / "sub").wstring());
      ASSERT_TRUE(link->Made());
    } else if (c.at == At::kFile) {
      std::ofstream(dir / "held" / "sub", std::ios::binary) << "own";
    } else {
      fs::create_directories(dir / "held" / "sub");
    }
    const auto outsideBefore = TreeOf(outside.wstring());
    kzbase::HeldFolder held = kzbase::HeldFolder::AtItsPlace((dir / "held").wstring());
    ASSERT_TRUE(held);
    if (c.at == At::kFolderRenamed) {
      if (!HostRename((dir / "held").wstring(), (dir / "away").wstring())) {
        held = kzbase::HeldFolder();
        RemoveTree(dir.wstring());
        RemoveTree(outside.wstring());
        continue;  // Windows refuses to rename a held folder: nothing to see
      }
      link = std::make_unique<FolderLink>((dir / "held").wstring(), outside.wstring());
      ASSERT_TRUE(link->Made());
    }

    kzbase::HeldFolder sub = held.OpenFolder(L"sub");
    if (c.cause == NotItself::kNone) {
      ASSERT_TRUE(sub) << GetLastError();
      EXPECT_TRUE(kzbase::SamePlaceText(held.Place() + L"\\sub", sub.Place()))
          << fs::path(sub.Place()).string();
      EXPECT_TRUE(sub.CreateNew(L"made.txt", GENERIC_WRITE));
      EXPECT_EQ("file ", StandingAt(dir / "held" / "sub" / "made.txt"));
    } else {
      EXPECT_FALSE(sub);
      EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
      EXPECT_EQ(c.cause, kzbase::LastNotItself()) << kzbase::NotItselfText(kzbase::LastNotItself());
    }
    EXPECT_EQ(outsideBefore, TreeOf(outside.wstring())) << "what lies outside changed";
    sub = kzbase::HeldFolder();
    held = kzbase::HeldFolder();
    link.reset();
    RemoveTree(dir.wstring());
    RemoveTree(outside.wstring());
  }
}

// A move into another held folder that the host renamed and put a link at: the file is not
// moved through the link into the folder it leads to, and stays where it was.
TEST(Place, AMoveIntoAHeldFolderRenamedFromOutsideLeavesTheFileWhereItWas) {
  const fs::path dir = FreshTestFolder("varnholt-place-into");
  const fs::path outside = FreshTestFolder("varnholt-place-into-outside");
  fs::create_directories(dir / "from");
  fs::create_directories(dir / "into");
  std::ofstream(dir / "from" / "f.txt", std::ios::binary) << "own";
  std::ofstream(outside / "mine.txt", std::ios::binary) << "outside";
  const kzbase::HeldFolder from = kzbase::HeldFolder::AtItsPlace((dir / "from").wstring());
  kzbase::HeldFolder into = kzbase::HeldFolder::AtItsPlace((dir / "into").wstring());
  ASSERT_TRUE(from && into);
  if (!HostRename((dir / "into").wstring(), (dir / "away").wstring())) {
    into = kzbase::HeldFolder();
    RemoveTree(dir.wstring());
    RemoveTree(outside.wstring());
    GTEST_SKIP() << "the folder cannot be renamed from outside while held (Windows)";
  }
  const auto outsideBefore = TreeOf(outside.wstring());
  {
    FolderLink link((dir / "into").wstring(), outside.wstring());
    ASSERT_TRUE(link.Made());
    EXPECT_FALSE(from.Move(L"f.txt", into, L"g.txt"));
    EXPECT_EQ(kzbase::kNotTheFileItself, GetLastError());
    EXPECT_EQ(kzbase::NotItself::kFolderMoved, kzbase::LastNotItself());
    EXPECT_EQ(outsideBefore, TreeOf(outside.wstring()));
    EXPECT_EQ("own", BytesOf(dir / "from" / "f.txt"));
    EXPECT_FALSE(fs::exists(dir / "away" / "g.txt"));
    into = kzbase::HeldFolder();
  }
  RemoveTree(dir.wstring());
  RemoveTree(outside.wstring());
}

}  // namespace
