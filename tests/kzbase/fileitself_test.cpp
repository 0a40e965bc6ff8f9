// Files in folders others may write: what stands at a name (nothing, a plain file, a link to a file
// outside, a link that leads nowhere, a second name of an outside file, a folder, a link to a
// folder) against each way of reaching it. Whatever the way, the file outside keeps its bytes. The
// one move through a handle, on one volume and onto another.
#include "fileitself.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "folderlink.h"
#include "../base/secondvolume.h"

namespace fs = std::filesystem;

namespace {

fs::path FreshFolder(const char* name) {
  fs::path dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(GetCurrentProcessId()));
  RemoveTree(dir.wstring());
  fs::create_directories(dir);
  return dir;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Append(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

enum class Standing {
  kNothing, kFile, kLinkToFile, kDanglingLink, kHardLink, kReadOnlyHardLink, kFolder, kLinkToFolder
};

// Puts at `name` in `dir` what the case names; `outside` (a file, `outsideFolder` a folder) is
// what a link leads to. The returned object holds the link while it lives.
struct Planted {
  std::unique_ptr<FileLink> fileLink;
  std::unique_ptr<FolderLink> folderLink;
  bool made = true;
};
Planted Plant(Standing what, const fs::path& at, const fs::path& outside, const fs::path& outsideFolder) {
  Planted planted;
  switch (what) {
    case Standing::kNothing: break;
    case Standing::kFile: std::ofstream(at, std::ios::binary) << "own"; break;
    case Standing::kLinkToFile:
      planted.fileLink = std::make_unique<FileLink>(at.wstring(), outside.wstring());
      planted.made = planted.fileLink->Made();
      break;
    case Standing::kDanglingLink: {
      const fs::path gone = outside.parent_path() / "gone.txt";
      std::ofstream(gone) << "x";
      planted.fileLink = std::make_unique<FileLink>(at.wstring(), gone.wstring());
      planted.made = planted.fileLink->Made() && DeleteFileW(gone.c_str());
      break;
    }
    case Standing::kHardLink:
      planted.made = CreateHardLinkW(at.c_str(), outside.c_str(), nullptr) != FALSE;
      break;
    case Standing::kReadOnlyHardLink:
      planted.made = SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_READONLY) &&
                     CreateHardLinkW(at.c_str(), outside.c_str(), nullptr) != FALSE;
      break;
    case Standing::kFolder: fs::create_directory(at); break;
    case Standing::kLinkToFolder:
      planted.folderLink = std::make_unique<FolderLink>(at.wstring(), outsideFolder.wstring());
      planted.made = planted.folderLink->Made();
      break;
  }
  return planted;
}

const char* NameOf(Standing what) {
  switch (what) {
    case Standing::kNothing: return "nothing";
    case Standing::kFile: return "a plain file";
    case Standing::kLinkToFile: return "a link to an outside file";
    case Standing::kDanglingLink: return "a link that leads nowhere";
    case Standing::kHardLink: return "a second name of an outside file";
    case Standing::kReadOnlyHardLink: return "a second name of a read-only outside file";
    case Standing::kFolder: return "a folder";
    case Standing::kLinkToFolder: return "a link to an outside folder";
  }
  return "?";
}

constexpr Standing kAll[] = {Standing::kNothing,          Standing::kFile,
                             Standing::kLinkToFile,       Standing::kDanglingLink,
                             Standing::kHardLink,         Standing::kReadOnlyHardLink,
                             Standing::kFolder,           Standing::kLinkToFolder};

// Whether anything stands at `path`, a link that leads nowhere too (which Wine lists nowhere): a
// file cannot be made new there.
bool Listed(const std::wstring& path) {
  const HANDLE made = CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (made == INVALID_HANDLE_VALUE) return GetLastError() != ERROR_PATH_NOT_FOUND;
  CloseHandle(made);
  return false;
}

// One way of reaching the name, and whether it may succeed for what stands there.
struct Way {
  const char* what;
  std::function<bool(const std::wstring& path)> act;  // true when it reached something
  std::function<bool(Standing)> succeeds;
};

TEST(FileItself, NoWayReachesWhatALinkOrSecondNameLeadsTo) {
  const fs::path dir = FreshFolder("fileitself");
  const fs::path outsideDir = FreshFolder("fileitself-outside");
  const fs::path outside = outsideDir / "outside.txt";
  const fs::path outsideFolder = outsideDir / "folder";
  const std::vector<Way> ways = {
      {"made new",
       [](const std::wstring& path) {
         UniqueFileHandle file = kzbase::CreateNewFile(path, GENERIC_WRITE, 0);
         return file && Append(file.get(), "written");
       },
       [](Standing s) { return s == Standing::kNothing; }},
      {"opened to write",
       [](const std::wstring& path) {
         UniqueFileHandle file = kzbase::OpenFileItself(path, FILE_APPEND_DATA, FILE_SHARE_READ);
         return file && Append(file.get(), "written");
       },
       [](Standing s) { return s == Standing::kFile; }},
      {"opened or made",
       [](const std::wstring& path) {
         UniqueFileHandle file = kzbase::OpenOrCreateFileItself(path, FILE_APPEND_DATA, FILE_SHARE_READ);
         return file && Append(file.get(), "written");
       },
       [](Standing s) { return s == Standing::kNothing || s == Standing::kFile; }},
      {"deleted",
       [](const std::wstring& path) {
         const bool deleted = kzbase::DeleteFileItself(path);
         EXPECT_EQ(deleted, !Listed(path)) << "true only when the name is gone";
         return deleted;
       },
       // A second name goes as a name: the outside file keeps its bytes and its read-only bit
       // under its own name.
       [](Standing s) {
         return s == Standing::kNothing || s == Standing::kFile || s == Standing::kHardLink ||
                s == Standing::kReadOnlyHardLink;
       }},
  };
  for (const Way& way : ways) {
    for (Standing standing : kAll) {
      SCOPED_TRACE(std::string(way.what) + ", " + NameOf(standing));
      std::ofstream(outside, std::ios::binary) << "outside bytes";
      fs::create_directories(outsideFolder);
      const fs::path at = dir / "Install_2026-01-01.log";
      {
        Planted planted = Plant(standing, at, outside, outsideFolder);
        ASSERT_TRUE(planted.made);
        const bool reached = way.act(at.wstring());
        EXPECT_EQ(way.succeeds(standing), reached) << GetLastError();
        // (A link that leads nowhere has no attributes to read: it is looked at by the next open.)
        if (!reached && standing != Standing::kNothing && standing != Standing::kDanglingLink)
          EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(at.c_str()))
              << "what stood at the name went";
      }
      EXPECT_EQ("outside bytes", ReadAll(outside));
      EXPECT_EQ(standing == Standing::kReadOnlyHardLink,
                (GetFileAttributesW(outside.c_str()) & FILE_ATTRIBUTE_READONLY) != 0)
          << "the outside file's read-only bit";
      SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
      EXPECT_TRUE(fs::is_empty(outsideFolder));
      RemoveTree(at.wstring());
      fs::remove(at);
    }
  }
  RemoveTree(dir.wstring());
  RemoveTree(outsideDir.wstring());
}

// A file made new and then handed on is checked again where it is used: a second name made for it
// meanwhile (which would see what is written) or a swap to another place fails the check.
TEST(FileItself, HandleCheckSeesASecondNameMadeAfterwards) {
  const fs::path dir = FreshFolder("fileitself-handle");
  const fs::path path = dir / "made.tmp";
  UniqueFileHandle file = kzbase::CreateNewFile(path.wstring(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(file);
  EXPECT_TRUE(kzbase::IsFileItself(file.get(), path.wstring()));
  EXPECT_FALSE(kzbase::IsFileItself(file.get(), (dir / "other.tmp").wstring()));
  ASSERT_TRUE(CreateHardLinkW((dir / "second.tmp").c_str(), path.c_str(), nullptr));
  EXPECT_FALSE(kzbase::IsFileItself(file.get(), path.wstring()));
  file.reset();
  RemoveTree(dir.wstring());
}

}  // namespace

// The one move through a handle: what the handle names moves, never over what stands at the target
// (a file, a link that leads nowhere), and onto another volume only when asked, as a copy of what is
// read through the handle, with its read-only bit, the source then deleted through it. A move to a
// name of the caller's own is a rename all the same, never over a file.
TEST(FileItself, AMoveGoesThroughItsHandleAndOntoAnotherVolumeOnlyAsACopy) {
  hostvolume::SecondVolume volume;
  ASSERT_TRUE(volume.Why().empty()) << volume.Why();
  const fs::path dir = FreshFolder("fileitself-move");
  const fs::path other = volume.Root() / ("fileitself-move-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(other);
  struct Case {
    const char* name;
    bool otherVolume;
    bool acrossVolumes;
    Standing atTarget;
    bool moves;
    bool ownName = false;  // MoveToOwnName
  };
  const Case cases[] = {
      {"a rename", false, false, Standing::kNothing, true},
      {"a rename onto a file", false, false, Standing::kFile, false},
      {"a rename onto a link that leads nowhere", false, false, Standing::kDanglingLink, false},
      {"onto another volume, not asked", true, false, Standing::kNothing, false},
      {"onto another volume", true, true, Standing::kNothing, true},
      {"onto another volume, onto a file", true, true, Standing::kFile, false},
      {"to an own name", false, false, Standing::kNothing, true, true},
      {"to an own name where a file stands", false, false, Standing::kFile, false, true},
      {"to an own name on another volume", true, false, Standing::kNothing, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / "source.dll";
    const fs::path target = (c.otherVolume ? other : dir) / "target.dll";
    std::ofstream(source, std::ios::binary) << "source bytes";
    ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
    {
      Planted planted = Plant(c.atTarget, target, dir / "unused.txt", dir);
      ASSERT_TRUE(planted.made);
      UniqueFileHandle file(CreateFileW(source.c_str(), DELETE | GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(file);
      EXPECT_EQ(c.moves, c.ownName ? kzbase::MoveToOwnName(file.get(), target.wstring())
                                   : kzbase::MoveThroughHandle(file.get(), target.wstring(), c.acrossVolumes))
          << GetLastError();
    }
    const fs::path now = c.moves ? target : source;
    EXPECT_EQ("source bytes", ReadAll(now));
    EXPECT_NE(0u, GetFileAttributesW(now.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(c.moves, !fs::exists(source));
    if (c.atTarget == Standing::kFile) EXPECT_EQ("own", ReadAll(target));
    for (const fs::path& path : {source, target}) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
  }
  RemoveTree(dir.wstring());
  RemoveTree(other.wstring());
}
