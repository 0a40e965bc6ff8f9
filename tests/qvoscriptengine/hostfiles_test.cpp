// File, folder and shortcut host functions, driven from Lua chunks. Each test works in a folder of
// its own under %TEMP%, which the chunks reach as %T% (the scripts' own way: an environment
// variable expanded by the host).
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../processstart.h"
#include "exitcodes.h"
#include "folderlink.h"
#include "hostfunctions_registry_files.h"
#include "journalformat.h"
#include "journalplace.h"
#include "pathrules.h"
#include "qvoscriptengine.h"
#include "rollback.h"
#include "scriptfixture.h"
#include "secondvolume.h"
#include "strconv.h"
#include "uniquehandle.h"

namespace {

using qvotest::ScriptState;
using qvotest::TraceCapture;

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFileText(const std::wstring& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << text;
}

std::string ReadFileText(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Opens a file with no sharing at all, so nobody can delete it while the handle lives.
UniqueFileHandle LockFile(const std::wstring& path) {
  return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The question box and the process exit of Lua_DeleteFile: answers are handed out in order.
struct BoxScript {
  static std::deque<int> answers;
  static int boxes;
  static std::wstring text;
  static std::wstring caption;
  static UINT type;
  static int exits;
  static UINT exitCode;
  static int Box(HWND, const wchar_t* boxText, const wchar_t* boxCaption, UINT boxType) {
    ++boxes;
    text = boxText;
    caption = boxCaption;
    type = boxType;
    if (answers.empty()) return 0;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  static void Exit(UINT code) {
    ++exits;
    exitCode = code;
  }
};
std::deque<int> BoxScript::answers;
int BoxScript::boxes = 0;
std::wstring BoxScript::text;
std::wstring BoxScript::caption;
UINT BoxScript::type = 0;
int BoxScript::exits = 0;
UINT BoxScript::exitCode = 0;

class FileHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    for (char& c : name)
      if (c == '/') c = '_';  // a parameterised case's name
    root_ = std::wstring(temp) + L"vh_" + Utf8ToWide(name);
    QVOScriptEngine::DeleteDirectories(root_.c_str());
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    SetEnvironmentVariableW(L"T", root_.c_str());
    BoxScript::answers.clear();
    BoxScript::boxes = 0;
    BoxScript::exits = 0;
    BoxScript::exitCode = 12345;
    previous_ = qvose::SetFileHostSeams({&BoxScript::Box, &BoxScript::Exit});
  }
  void TearDown() override {
    qvose::SetFileHostSeams(previous_);
    QVOScriptEngine::DeleteDirectories(root_.c_str());
  }
  std::wstring At(const std::wstring& relative) const { return root_ + L"\\" + relative; }
  std::string RootUtf8() const { return WideToUtf8(root_); }
  std::string Run(const std::string& chunk) { return state_.Run(chunk); }
  // A program for shortcuts to point at (%T%\prog.exe), the folder `run` for a run, and the
  // person's desktop held by Lua_RegVarByCSIDL as %VH_HELD%: its place; empty when any is missing.
  std::wstring HeldDesktopForARun() {
    WriteFileText(At(L"prog.exe"), "MZ");
    wchar_t held[MAX_PATH] = {};
    if (!CreateDirectoryW(At(L"run").c_str(), nullptr) || Run("return Lua_RegVarByCSIDL('VH_HELD', 0x10)") != "true" ||
        GetEnvironmentVariableW(L"VH_HELD", held, MAX_PATH) == 0)
      return {};
    return held;
  }

  ScriptState state_;
  std::wstring root_;
  qvose::FileHostSeams previous_{};
};

// ---- shortcuts ----

struct LinkFields {
  std::wstring path, arguments, description, workingFolder;
};

LinkFields ReadLink(const std::wstring& file) {
  LinkFields fields;
  HRESULT init = CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
      if (SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
        wchar_t text[1024] = {};
        link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
        fields.path = text;
        text[0] = 0;
        link->GetArguments(text, 1024);
        fields.arguments = text;
        text[0] = 0;
        link->GetDescription(text, 1024);
        fields.description = text;
        text[0] = 0;
        link->GetWorkingDirectory(text, MAX_PATH);
        fields.workingFolder = text;
      }
      persist->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return fields;
}

TEST_F(FileHostTest, ShellLinkCarriesTargetArgumentsDescriptionAndFolder) {
  CreateDirectoryW(At(L"app").c_str(), nullptr);
  WriteFileText(At(L"app\\prog.exe"), "MZ");
  TraceCapture trace;
  // The shortcut's folder does not exist yet: it is created first.
  EXPECT_EQ("true", Run(R"lua(return Lua_CreateShortcut([[%T%\app\prog.exe]],
                                 [[%T%\新 文件夹\Varnholt é.lnk]], '--start "x"', 'Varnholt 描述'))lua"));
  std::wstring lnk = At(L"新 文件夹\\Varnholt é.lnk");
  ASSERT_TRUE(Exists(lnk));
  LinkFields fields = ReadLink(lnk);
  EXPECT_EQ(At(L"app\\prog.exe"), fields.path);
  EXPECT_EQ(L"--start \"x\"", fields.arguments);
  EXPECT_EQ(L"Varnholt 描述", fields.description);
  EXPECT_EQ(At(L"app"), fields.workingFolder);
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"Save Shortcut " + lnk));
}

TEST_F(FileHostTest, ShellLinkDetailsNeedFourArguments) {
  WriteFileText(At(L"prog.exe"), "MZ");
  // Three arguments: the program arguments are ignored.
  EXPECT_EQ("true", Run(R"lua(return Lua_CreateShortcut([[%T%\prog.exe]], [[%T%\three.lnk]], '--x'))lua"));
  LinkFields three = ReadLink(At(L"three.lnk"));
  EXPECT_EQ(At(L"prog.exe"), three.path);
  EXPECT_EQ(L"", three.arguments);
  // Four with nil as the third: only the description.
  EXPECT_EQ("true",
            Run(R"lua(return Lua_CreateShortcut([[%T%\prog.exe]], [[%T%\four.lnk]], nil, 'D'))lua"));
  LinkFields four = ReadLink(At(L"four.lnk"));
  EXPECT_EQ(L"", four.arguments);
  EXPECT_EQ(L"D", four.description);
}

TEST_F(FileHostTest, WebAddressGivesAnInternetShortcutWithTheAddressUnexpanded) {
  EXPECT_EQ("true", Run(R"lua(return Lua_CreateShortcut('https://example.com/a?b=%TEMP%',
                                                        [[%T%\site.url]], '--ignored', 'ignored'))lua"));
  std::string content = ReadFileText(At(L"site.url"));
  EXPECT_NE(std::string::npos, content.find("URL=https://example.com/a?b=%TEMP%")) << content;
  EXPECT_EQ(std::string::npos, content.find("ignored"));
}

TEST_F(FileHostTest, ShortcutWithoutAUsableFileNameFails) {
  TraceCapture trace;
  std::string tooLong = "[[%T%\\" + std::string(300, 'x') + ".lnk]]";
  struct Case {
    std::string chunk;
    std::string expected;
  } cases[] = {
      {"return Lua_CreateShortcut('C:\\\\x.exe', '')", "false"},
      {"return Lua_CreateShortcut('C:\\\\x.exe')", "false"},
      {"return Lua_CreateShortcut()", "false"},
      {"return Lua_CreateShortcut({}, {})", "false"},
      {"return Lua_CreateShortcut('C:\\\\x.exe', " + tooLong + ")", "false"},
      {"return Lua_CreateShortcut(" + tooLong + ", [[%T%\\long.lnk]], 'a', 'b')", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_FALSE(Exists(At(L"long.lnk")));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"is too long after expansion"));
}

// An earlier shortcut stays until a new one is saved whole. A target that cannot be saved (too
// long once expanded) leaves it as it was and no temporary beside it: outside an installation run,
// and in one, whose successful end deletes whatever was kept aside for its rollback.
TEST_F(FileHostTest, AShortcutThatCannotBeSavedLeavesTheEarlierOne) {
  const std::string tooLong = "[[%T%\\" + std::string(300, 'x') + ".exe]]";
  const std::wstring folder = At(L"product");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring shortcut = folder + L"\\app.lnk";
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "in a run" : "outside a run");
    WriteFileText(shortcut, "earlier link");
    std::string why;
    if (inRun) {
      ASSERT_TRUE(rollback::Begin(folder, why)) << why;
    }
    EXPECT_EQ("false", Run("return Lua_CreateShortcut(" + tooLong + ", [[%T%\\product\\app.lnk]], 'a', 'b')"));
    if (inRun) {
      ASSERT_TRUE(rollback::Commit(why)) << why;
    }
    EXPECT_EQ("earlier link", ReadFileText(shortcut));
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
      if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
        names.push_back(entry.cFileName);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    EXPECT_EQ(std::vector<std::wstring>{L"app.lnk"}, names);
  }
}

// The person's folders are judged by the installer's rule; here the folder "refused" and what lies in
// it are not theirs, and every other one is where it leads.
std::wstring g_refusedFolder;
std::string RefuseBelowOne(const std::wstring& folder, std::wstring* place) {
  *place = FinalFolderPath(folder);
  if (place->empty()) return "where it lies cannot be read";
  const bool refused = SamePathText(*place, g_refusedFolder) || PathStartsWithFolder(*place, g_refusedFolder);
  return refused ? "it leads into the refused folder" : "";
}

// A shortcut in a folder of a person's folder that Lua_RegVarByCSIDL holds (the product's folder
// in their start menu) is written through the held folder: the folder made or opened in it, a link
// or junction at its name taken where it leads only where the judgement accepts that place, and
// nothing written through anything else standing at its name.
TEST_F(FileHostTest, AShortcutInAHeldPersonsFolderGoesWhereItsFolderIsJudgedToLead) {
  WriteFileText(At(L"prog.exe"), "MZ");
  ASSERT_EQ("true", Run("return Lua_RegVarByCSIDL('VH_HELD', 0x10)"));
  wchar_t held[MAX_PATH] = {};
  ASSERT_NE(0u, GetEnvironmentVariableW(L"VH_HELD", held, MAX_PATH));
  const std::wstring product = std::wstring(held) + L"\\vh-product-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring accepted = At(L"accepted"), refused = At(L"refused");
  ASSERT_TRUE(CreateDirectoryW(accepted.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(refused.c_str(), nullptr));
  g_refusedFolder = FinalFolderPath(refused);
  qvose::SetPersonsFolderJudge(&RefuseBelowOne);
  struct Restore {
    std::wstring product;
    ~Restore() {
      qvose::SetPersonsFolderJudge(nullptr);
      QVOScriptEngine::DeleteDirectories(product.c_str());
    }
  } restore{product};

  enum class Standing { kNothing, kFolder, kLinkIntoAccepted, kLinkIntoRefused, kFile };
  struct Case {
    const char* what;
    Standing standing;
    bool made;
    std::wstring lands;  // where the shortcut is found, when made
  } cases[] = {
      {"nothing: the folder is made", Standing::kNothing, true, product + L"\\app.lnk"},
      {"a folder", Standing::kFolder, true, product + L"\\app.lnk"},
      {"a link into a place judged the person's", Standing::kLinkIntoAccepted, true, accepted + L"\\app.lnk"},
      {"a link into a place refused", Standing::kLinkIntoRefused, false, L""},
      {"a file", Standing::kFile, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QVOScriptEngine::DeleteDirectories(product.c_str());
    std::unique_ptr<FolderLink> link;
    switch (c.standing) {
      case Standing::kNothing: break;
      case Standing::kFolder: ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr)); break;
      case Standing::kLinkIntoAccepted:
      case Standing::kLinkIntoRefused:
        link = std::make_unique<FolderLink>(product, c.standing == Standing::kLinkIntoAccepted ? accepted : refused);
        ASSERT_TRUE(link->Made());
        break;
      case Standing::kFile: WriteFileText(product, "a file of the person's"); break;
    }
    EXPECT_EQ(c.made ? "true" : "false",
              Run("return Lua_CreateShortcut([[%T%\\prog.exe]], [[%VH_HELD%\\" +
                  WideToUtf8(product.substr(wcslen(held) + 1)) + "\\app.lnk]])"));
    if (c.made) {
      EXPECT_EQ(At(L"prog.exe"), ReadLink(c.lands).path);
      DeleteFileW(c.lands.c_str());
    }
    EXPECT_FALSE(Exists(refused + L"\\app.lnk"));
    if (c.standing == Standing::kFile) {
      EXPECT_EQ("a file of the person's", ReadFileText(product));
    }
    if (link) {
      // The link is the person's: it stays as it was.
      EXPECT_TRUE(link->Made());
    }
    // No temporary is left anywhere it might have gone.
    for (const std::wstring& folder : {std::wstring(held), accepted, refused, product}) {
      WIN32_FIND_DATAW entry;
      UniqueFindHandle find(FindFirstFileW((folder + L"\\~vh*.tmp").c_str(), &entry));
      EXPECT_FALSE(find) << WideToUtf8(folder);
    }
    link.reset();
    DeleteFileW(product.c_str());
  }
}

// What a run writes through a held person's folder is taken back by its rollback: the product's
// folder it made goes, and an earlier shortcut it replaced comes back byte for byte, with no
// temporary left; its commit keeps the new shortcut and nothing beside it.
TEST_F(FileHostTest, AShortcutWrittenThroughAHeldFolderGoesBackAtTheRollback) {
  const std::wstring runFolder = At(L"run");
  const std::wstring held = HeldDesktopForARun();
  ASSERT_NE(L"", held);
  const std::wstring name = L"vh-run-product-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring product = held + L"\\" + name;
  struct Remove {
    std::wstring folder;
    ~Remove() { QVOScriptEngine::DeleteDirectories(folder.c_str()); }
  } remove{product};
  const std::string chunk = "return Lua_CreateShortcut([[%T%\\prog.exe]], [[%VH_HELD%\\" + WideToUtf8(name) + "\\app.lnk]])";
  for (const bool earlier : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(earlier ? "over an earlier shortcut" : "the folder made") +
                   (commit ? ", committed" : ", rolled back"));
      QVOScriptEngine::DeleteDirectories(product.c_str());
      if (earlier) {
        ASSERT_TRUE(CreateDirectoryW(product.c_str(), nullptr));
        WriteFileText(product + L"\\app.lnk", "earlier link");
      }
      std::string why;
      ASSERT_TRUE(rollback::Begin(runFolder, why)) << why;
      EXPECT_EQ("true", Run(chunk));
      EXPECT_EQ(At(L"prog.exe"), ReadLink(product + L"\\app.lnk").path);
      if (commit) {
        ASSERT_TRUE(rollback::Commit(why)) << why;
        EXPECT_EQ(At(L"prog.exe"), ReadLink(product + L"\\app.lnk").path);
      } else {
        EXPECT_TRUE(rollback::RollBack());
        if (earlier) {
          EXPECT_EQ("earlier link", ReadFileText(product + L"\\app.lnk"));
        } else {
          EXPECT_FALSE(Exists(product));
        }
      }
      if (Exists(product)) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        UniqueFindHandle find(FindFirstFileW((product + L"\\*").c_str(), &entry));
        ASSERT_TRUE(find);
        do {
          if (wcscmp(entry.cFileName, L".") != 0 && wcscmp(entry.cFileName, L"..") != 0)
            names.push_back(entry.cFileName);
        } while (FindNextFileW(find.get(), &entry));
        EXPECT_EQ(std::vector<std::wstring>{L"app.lnk"}, names);
      }
    }
  }
}

// A run without elevation writes a shortcut in the person's desktop through a temporary beside it,
// noted as the run's temporary. Killed before the temporary was put in place, its journal (in the
// person's profile) is taken back by the next elevated run, which takes back of it only what the
// person's own programs could: the temporary there goes. Noted as a new file instead, it was set
// aside and stayed on the desktop.
TEST_F(FileHostTest, AShortcutsTemporaryInThePersonsDesktopGoesWithTheTakeBackOfTheirJournal) {
  const std::wstring runFolder = At(L"run");
  const std::wstring desktop = HeldDesktopForARun();
  ASSERT_NE(L"", desktop);
  const std::wstring link = desktop + L"\\vh-person-" + std::to_wstring(GetCurrentProcessId()) + L".lnk";
  struct Road {
    rollback_seams::ElevatedFn earlier = rollback_seams::runsElevated;
    ~Road() { rollback_seams::runsElevated = earlier; }
  } road;

  rollback_seams::runsElevated = +[] { return false; };
  std::string why;
  ASSERT_TRUE(rollback::Begin(runFolder, why)) << why;
  const std::wstring journal = rollback::JournalPathOf(runFolder);
  EXPECT_EQ("true", Run("return Lua_CreateShortcut([[%T%\\prog.exe]], [[" + WideToUtf8(link) + "]])"));
  std::string bytes;
  {
    UniqueFileHandle file(CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
  }
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_FALSE(Exists(link));

  std::vector<rollback_internal::Note> notes;
  ASSERT_TRUE(rollback_internal::ReadJournal(bytes, FinalFolderPath(runFolder), notes, why)) << why;
  std::wstring temporary;
  for (const rollback_internal::Note& note : notes) {
    if (note.fields.empty() || note.fields[0].rfind(desktop + L"\\~vh", 0) != 0) continue;
    EXPECT_EQ('T', note.kind) << WideToUtf8(note.fields[0]);
    temporary = note.fields[0];
  }
  ASSERT_NE(L"", temporary) << "no note of the shortcut's temporary";

  // As the killed run left them: its journal in the profile, the temporary written in full.
  WriteFileText(temporary, "the run's shortcut, not yet in place");
  {
    UniqueFileHandle file(CreateFileW(journal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }
  rollback_seams::runsElevated = +[] { return true; };
  rollback::Recovery recovery;
  EXPECT_TRUE(rollback::Recover(runFolder, why, &recovery)) << why;
  EXPECT_EQ(rollback::Recovery::Result::kTakenBack, recovery.result);
  EXPECT_FALSE(Exists(temporary)) << "set aside, and left on the person's desktop";
  EXPECT_FALSE(Exists(journal));
  DeleteFileW(temporary.c_str());
  // Moved beside the daily log, never acted on again: gone with the test.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
    if (entry.path().filename().string().rfind("install.journal-refused-", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string aside((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (aside == bytes) std::filesystem::remove(entry.path(), ec);
  }
}

// ---- folders ----

TEST_F(FileHostTest, CreateDirectoryMakesTheWholePath) {
  WriteFileText(At(L"file.txt"), "x");
  {
    TraceCapture trace;
    EXPECT_EQ("true", Run(R"lua(return Lua_CreateDirectory([[%T%\a\b\中文\é]]))lua"));
    EXPECT_TRUE(PathIsDirectoryW(At(L"a\\b\\中文\\é").c_str()));
    EXPECT_NE(std::wstring::npos, trace.Text().find(L"Create Directory " + At(L"a\\b\\中文\\é")));
  }
  {
    TraceCapture trace;
    EXPECT_EQ("true", Run(R"lua(return Lua_CreateDirectory([[%T%\a\b]]))lua"));
    EXPECT_EQ("true", Run(R"lua(return Lua_CreateDirectory([[%T%\file.txt]]))lua"));
    EXPECT_EQ(L"", trace.Text());  // nothing to do, nothing said
  }
  TraceCapture trace;
  EXPECT_EQ("false", Run("return Lua_CreateDirectory('')"));
  EXPECT_EQ("false", Run("return Lua_CreateDirectory()"));
  EXPECT_EQ("false", Run("return Lua_CreateDirectory([[%T%\\" + std::string(300, 'd') + "]])"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"Fun:Lua_CreateDirectory, Description:"));
}

TEST_F(FileHostTest, PathsAroundTheLengthLimitAnswerWhatHappened) {
  // 259 characters fit the expansion buffer, 260 do not; either way the answer is the outcome.
  for (size_t length : {259u, 260u, 300u}) {
    SCOPED_TRACE(length);
    std::wstring path = root_ + L"\\";
    path.append(length - path.size(), L'p');
    SetEnvironmentVariableW(L"LONGPATH", path.c_str());
    std::string created = Run("return Lua_CreateDirectory('%LONGPATH%')");
    EXPECT_EQ(created == "true", Exists(path));
    if (length > 259) {
      EXPECT_EQ("false", created);
    }
    // What exists is copied; what does not fit is not looked for.
    std::string copied = Run("return Lua_CopyFile('%LONGPATH%', [[%T%\\copy]])");
    EXPECT_EQ(created == "true", copied == "true");
    EXPECT_EQ(copied == "true", Exists(At(L"copy")));
    QVOScriptEngine::DeleteDirectories(At(L"copy").c_str());
    // Too deep for the recursive deletion's search pattern: removed here, while still empty.
    RemoveDirectoryW(path.c_str());
  }
}

// ---- copy, move, rename ----

TEST_F(FileHostTest, CopyAndMoveFilesAndFolders) {
  WriteFileText(At(L"源.txt"), "payload");
  CreateDirectoryW(At(L"tree").c_str(), nullptr);
  CreateDirectoryW(At(L"tree\\sub").c_str(), nullptr);
  WriteFileText(At(L"tree\\sub\\f.txt"), "deep");
  TraceCapture trace;
  EXPECT_EQ("true", Run(R"lua(return Lua_CopyFile([[%T%\源.txt]], [[%T%\copy.txt]]))lua"));
  EXPECT_EQ("payload", ReadFileText(At(L"copy.txt")));
  EXPECT_EQ("payload", ReadFileText(At(L"源.txt")));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Copy " + At(L"源.txt") + L" to " + At(L"copy.txt") + L" !"));

  EXPECT_EQ("true", Run(R"lua(return Lua_CopyFile([[%T%\tree]], [[%T%\tree2]]))lua"));
  EXPECT_EQ("deep", ReadFileText(At(L"tree2\\sub\\f.txt")));

  EXPECT_EQ("true", Run(R"lua(return Lua_MoveFile([[%T%\copy.txt]], [[%T%\moved.txt]]))lua"));
  EXPECT_FALSE(Exists(At(L"copy.txt")));
  EXPECT_EQ("payload", ReadFileText(At(L"moved.txt")));
  EXPECT_EQ("true", Run(R"lua(return Lua_MoveFile([[%T%\tree2]], [[%T%\tree3]]))lua"));
  EXPECT_FALSE(Exists(At(L"tree2")));
  EXPECT_EQ("deep", ReadFileText(At(L"tree3\\sub\\f.txt")));
}

TEST_F(FileHostTest, CopyAndMoveRefuseWhatTheyCannotFind) {
  WriteFileText(At(L"a.txt"), "a");
  TraceCapture trace;
  struct Case {
    const char* chunk;
    const char* expected;
  } cases[] = {
      {R"lua(return Lua_CopyFile([[%T%\missing.txt]], [[%T%\x.txt]]))lua", "false"},
      {R"lua(return Lua_MoveFile([[%T%\missing.txt]], [[%T%\x.txt]]))lua", "false"},
      // The existence test does not take patterns.
      {R"lua(return Lua_CopyFile([[%T%\*.txt]], [[%T%\x]]))lua", "false"},
      {R"lua(return Lua_CopyFile([[%NO_SUCH_VAR%\a.txt]], [[%T%\x.txt]]))lua", "false"},
      {"return Lua_CopyFile()", "false"},
      {"return Lua_MoveFile({}, {})", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_FALSE(Exists(At(L"x.txt")));
  EXPECT_FALSE(Exists(At(L"x")));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Fun:Lua_CopyFile, Description:" + At(L"missing.txt") +
                              L" it's not exists!"));
  EXPECT_NE(std::wstring::npos,
            trace.Text().find(L"Fun:Lua_CopyFile, Description:%NO_SUCH_VAR%\\a.txt it's not exists!"));
}

TEST_F(FileHostTest, CopyOrMoveWithoutDestinationLeavesTheCurrentFolderAlone) {
  WriteFileText(At(L"a.txt"), "a");
  CreateDirectoryW(At(L"cwd").c_str(), nullptr);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(At(L"cwd").c_str());
  std::string copied = Run(R"lua(return Lua_CopyFile([[%T%\a.txt]], ''))lua");
  std::string moved = Run(R"lua(return Lua_MoveFile([[%T%\a.txt]]))lua");
  SetCurrentDirectoryW(previous);
  EXPECT_EQ("false", copied);
  EXPECT_EQ("false", moved);
  EXPECT_FALSE(Exists(At(L"cwd\\a.txt")));
  EXPECT_TRUE(Exists(At(L"a.txt")));
}

TEST_F(FileHostTest, RenameReplacesAnExistingFile) {
  WriteFileText(At(L"new.dll"), "new");
  WriteFileText(At(L"old.dll"), "old");
  TraceCapture trace;
  EXPECT_EQ("true", Run(R"lua(return Lua_RenameFile([[%T%\new.dll]], [[%T%\old.dll]]))lua"));
  EXPECT_EQ("new", ReadFileText(At(L"old.dll")));
  EXPECT_FALSE(Exists(At(L"new.dll")));
  EXPECT_EQ("false", Run(R"lua(return Lua_RenameFile([[%T%\new.dll]], [[%T%\x.dll]]))lua"));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"Fun:Lua_RenameFile, Description:"));
  EXPECT_EQ("false", Run(R"lua(return Lua_RenameFile([[%T%\old.dll]], ''))lua"));
  EXPECT_TRUE(Exists(At(L"old.dll")));
  EXPECT_NE(std::wstring::npos, trace.Text().find(L"failed!"));
}

// ---- deletion ----

TEST_F(FileHostTest, DeleteRemovesFilesAndWholeFolders) {
  WriteFileText(At(L"f.txt"), "x");
  CreateDirectoryW(At(L"dir").c_str(), nullptr);
  WriteFileText(At(L"dir\\g.txt"), "x");
  CreateDirectoryW(At(L"dir2").c_str(), nullptr);
  WriteFileText(At(L"dir2\\g.txt"), "x");
  struct Case {
    const char* chunk;
    const char* expected;
  } cases[] = {
      {R"lua(return Lua_DeleteFile([[%T%\f.txt]]))lua", "true"},
      {R"lua(return Lua_DeleteFile([[%T%\dir]]))lua", "true"},
      {R"lua(return Lua_DeleteFileEx([[%T%\dir2]]))lua", "true"},
      {R"lua(return Lua_DeleteFile([[%T%\missing]]))lua", "true"},
      {R"lua(return Lua_DeleteFileEx([[%T%\missing]]))lua", "true"},
      {"return Lua_DeleteFile()", "true"},
      {"return Lua_DeleteFileEx({})", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_FALSE(Exists(At(L"f.txt")));
  EXPECT_FALSE(Exists(At(L"dir")));
  EXPECT_FALSE(Exists(At(L"dir2")));
  EXPECT_TRUE(Exists(root_));
  EXPECT_EQ(0, BoxScript::boxes);
}

TEST_F(FileHostTest, DeleteOfALockedFileAsksAndFollowsTheAnswer) {
  WriteFileText(At(L"busy.dll"), "x");
  UniqueFileHandle lock = LockFile(At(L"busy.dll"));
  ASSERT_TRUE(lock);
  const std::string chunk = R"lua(return Lua_DeleteFile([[%T%\busy.dll]]))lua";
  struct Case {
    std::deque<int> answers;
    const char* expected;
    int boxes;
    int exits;
  } cases[] = {
      {{IDIGNORE}, "true", 1, 0},
      {{IDRETRY, IDRETRY, IDIGNORE}, "true", 3, 0},
      {{IDABORT}, "false", 1, 1},
      {{0}, "false", 1, 0},  // the box could not be shown
      {{IDRETRY, 0}, "true", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    BoxScript::answers = c.answers;
    BoxScript::boxes = 0;
    BoxScript::exits = 0;
    TraceCapture trace;
    EXPECT_EQ(c.expected, Run(chunk));
    EXPECT_EQ(c.boxes, BoxScript::boxes);
    EXPECT_EQ(c.exits, BoxScript::exits);
    if (c.exits) {
      EXPECT_EQ(static_cast<UINT>(kExitCancelled), BoxScript::exitCode);
    } else {
      EXPECT_NE(std::wstring::npos, trace.Text().find(L"Delete " + At(L"busy.dll") + L" failed!"));
    }
  }
  EXPECT_EQ(L"提示", BoxScript::caption);
  EXPECT_EQ(static_cast<UINT>(MB_ABORTRETRYIGNORE | MB_ICONQUESTION), BoxScript::type);
  EXPECT_NE(std::wstring::npos, BoxScript::text.find(L"无法删除\"" + At(L"busy.dll") + L"\""));

  // Retry after the file was let go deletes it.
  BoxScript::answers = {IDRETRY};
  BoxScript::boxes = 0;
  lock.reset();
  EXPECT_EQ("true", Run(chunk));
  EXPECT_FALSE(Exists(At(L"busy.dll")));
}

TEST_F(FileHostTest, QuietDeleteOfALockedFileAnswersFalseWithoutAsking) {
  WriteFileText(At(L"busy.dll"), "x");
  UniqueFileHandle lock = LockFile(At(L"busy.dll"));
  ASSERT_TRUE(lock);
  EXPECT_EQ("false", Run(R"lua(return Lua_DeleteFileEx([[%T%\busy.dll]]))lua"));
  EXPECT_EQ(0, BoxScript::boxes);
  EXPECT_TRUE(Exists(At(L"busy.dll")));
}

TEST_F(FileHostTest, RecursiveDeleteRemovesTreesAndFiles) {
  CreateDirectoryW(At(L"tree").c_str(), nullptr);
  CreateDirectoryW(At(L"tree\\中文").c_str(), nullptr);
  WriteFileText(At(L"tree\\中文\\ro.txt"), "x");
  SetFileAttributesW(At(L"tree\\中文\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  WriteFileText(At(L"tree\\a.txt"), "x");
  WriteFileText(At(L"single.txt"), "x");
  TraceCapture trace;
  struct Case {
    const char* chunk;
    const char* expected;  // the number of results, then the results
  } cases[] = {
      {R"lua(return select('#', Lua_DelFileRecursive([[%T%\tree]])))lua", "0"},
      {R"lua(return select('#', Lua_DelFileRecursive([[%T%\single.txt]])))lua", "0"},
      {R"lua(return Lua_DelFileRecursive([[%T%\tree]]))lua", "true"},
      {"return Lua_DelFileRecursive()", "true"},
      {"return Lua_DelFileRecursive(('x'):rep(300))", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_FALSE(Exists(At(L"tree")));
  EXPECT_FALSE(Exists(At(L"single.txt")));
  EXPECT_TRUE(Exists(root_));
  std::wstring text = trace.Text();
  EXPECT_NE(std::wstring::npos, text.find(L"PathIsDirectoryW"));
  EXPECT_NE(std::wstring::npos, text.find(L"Path is file!"));
}

TEST_F(FileHostTest, RecursiveDeleteOfALinkLeavesItsTarget) {
  CreateDirectoryW(At(L"target").c_str(), nullptr);
  WriteFileText(At(L"target\\keep.txt"), "x");
  if (!CreateSymbolicLinkW(At(L"link").c_str(), At(L"target").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY))
    GTEST_SKIP() << "no directory links here: " << GetLastError();
  DWORD attributes = GetFileAttributesW(At(L"link").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "directory links are not followed here; attributes " << attributes << ", "
                 << GetLastError();
  EXPECT_EQ("0", Run(R"lua(return select('#', Lua_DelFileRecursive([[%T%\link]])))lua"));
  EXPECT_FALSE(Exists(At(L"link")));
  EXPECT_TRUE(Exists(At(L"target\\keep.txt")));

  ASSERT_TRUE(CreateSymbolicLinkW(At(L"link").c_str(), At(L"target").c_str(),
                                  SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ("0", Run(R"lua(return select('#', Lua_DelFileRecursiveEx([[%T%\link]], function() end)))lua"));
  EXPECT_FALSE(Exists(At(L"link")));
  EXPECT_TRUE(Exists(At(L"target\\keep.txt")));
}

TEST_F(FileHostTest, RecursiveDeleteReportsEachFileItCouldNotDelete) {
  CreateDirectoryW(At(L"tree").c_str(), nullptr);
  CreateDirectoryW(At(L"tree\\sub").c_str(), nullptr);
  WriteFileText(At(L"tree\\a.txt"), "x");
  WriteFileText(At(L"tree\\sub\\busy.dll"), "x");
  WriteFileText(At(L"tree\\sub\\z.txt"), "x");
  UniqueFileHandle lock = LockFile(At(L"tree\\sub\\busy.dll"));
  ASSERT_TRUE(lock);
  std::string expected = "0,1," + RootUtf8() + "\\tree\\sub\\busy.dll," +
                         std::to_string(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(expected, Run(R"lua(
      local calls = {}
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\tree]], function(path, code)
        calls[#calls + 1] = {path, code}
        return 0
      end))
      return n, #calls, calls[1][1], calls[1][2])lua"));
  EXPECT_FALSE(Exists(At(L"tree\\a.txt")));
  EXPECT_FALSE(Exists(At(L"tree\\sub\\z.txt")));
  EXPECT_TRUE(Exists(At(L"tree\\sub\\busy.dll")));

  // A single locked file, and the same without a callback.
  expected = "0,1," + RootUtf8() + "\\tree\\sub\\busy.dll";
  EXPECT_EQ(expected, Run(R"lua(
      local calls = {}
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\tree\sub\busy.dll]], function(path)
        calls[#calls + 1] = path
      end))
      return n, #calls, calls[1])lua"));
  EXPECT_EQ("0", Run(R"lua(return select('#', Lua_DelFileRecursiveEx([[%T%\tree]])))lua"));
  lock.reset();
  EXPECT_EQ("true,true", Run(R"lua(return Lua_DelFileRecursiveEx([[%T%\missing]], print),
                                         Lua_DelFileRecursiveEx(print))lua"));
  // The callback's registry reference is released: the registry does not grow per call.
  EXPECT_EQ("true", Run(R"lua(
      local before = #debug.getregistry()
      for i = 1, 20 do Lua_DelFileRecursiveEx([[%T%\missing]], function() end) end
      return #debug.getregistry() <= before + 1)lua"));
}

// A read-only file the recursive deletions name themselves stays, as DeleteFileW leaves it, and
// the Ex variant's callback is told 5 with its path; the same in a run (which then has nothing to
// take back), while a read-only file inside a folder they delete goes.
TEST_F(FileHostTest, ARecursiveDeleteLeavesAReadOnlyFileItNamesAndTellsTheCallbackFive) {
  struct Case {
    const char* what;
    bool inRun;
    const char* chunk;
    std::string expected;  // the number of results, the calls, the path told, its code
  } cases[] = {
      {"Lua_DelFileRecursive", false, R"lua(return select('#', Lua_DelFileRecursive([[%T%\ro.txt]])))lua", "0"},
      {"Lua_DelFileRecursive in a run", true, R"lua(return select('#', Lua_DelFileRecursive([[%T%\ro.txt]])))lua",
       "0"},
      {"Lua_DelFileRecursiveEx", false, "", ""},
      {"Lua_DelFileRecursiveEx in a run", true, "", ""},
  };
  const std::string ex = R"lua(
      local calls = {}
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\ro.txt]], function(path, code)
        calls[#calls + 1] = {path, code}
      end))
      return n, #calls, calls[1][1], calls[1][2])lua";
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chunk[0] == '\0') {
      c.chunk = ex.c_str();
      c.expected = "0,1," + RootUtf8() + "\\ro.txt,5";
    }
    WriteFileText(At(L"ro.txt"), "read-only");
    ASSERT_TRUE(SetFileAttributesW(At(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    std::string why;
    if (c.inRun) {
      ASSERT_TRUE(rollback::Begin(At(L"product"), why)) << why;
    }
    EXPECT_EQ(c.expected, Run(c.chunk));
    if (c.inRun) {
      ASSERT_TRUE(rollback::Commit(why)) << why;
    }
    EXPECT_EQ("read-only", ReadFileText(At(L"ro.txt")));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY),
              GetFileAttributesW(At(L"ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(At(L"ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// Lua_DeleteFileEx writes no trace line: not for a file that stays (held open), nor for each
// folder of a tree it deletes.
TEST_F(FileHostTest, TheQuietDeletionWritesNoTrace) {
  CreateDirectoryW(At(L"tree").c_str(), nullptr);
  CreateDirectoryW(At(L"tree\\sub").c_str(), nullptr);
  WriteFileText(At(L"tree\\sub\\a.txt"), "a");
  WriteFileText(At(L"busy.dll"), "busy");
  UniqueFileHandle lock = LockFile(At(L"busy.dll"));
  ASSERT_TRUE(lock);
  TraceCapture trace;
  EXPECT_EQ("true,false", Run(R"lua(return Lua_DeleteFileEx([[%T%\tree]]), Lua_DeleteFileEx([[%T%\busy.dll]]))lua"));
  EXPECT_FALSE(Exists(At(L"tree")));
  EXPECT_TRUE(Exists(At(L"busy.dll")));
  EXPECT_EQ(L"", trace.Text());
}

// A folder Lua_DelFileRecursiveEx names that is reached through a link on its way stays with what
// it holds, and the callback hears of it: its path and 1920 (not the object itself); in a run as
// outside it, where nothing is kept aside beside what the link leads to, and the quiet deletion of
// the folder, or of a file there, answers false.
TEST_F(FileHostTest, ARecursiveDeleteThroughALinkOnTheWayTellsTheCallback) {
  CreateDirectoryW(At(L"real").c_str(), nullptr);
  CreateDirectoryW(At(L"real\\inner").c_str(), nullptr);
  WriteFileText(At(L"real\\inner\\f.txt"), "f");
  FolderLink way(At(L"way"), At(L"real"));
  ASSERT_TRUE(way.Made());
  const std::map<std::wstring, std::string> before = TreeOf(At(L"real"));
  for (const bool inRun : {false, true}) {
    SCOPED_TRACE(inRun ? "in a run" : "outside a run");
    std::string why;
    if (inRun) {
      ASSERT_TRUE(rollback::Begin(At(L"product"), why)) << why;
    }
    EXPECT_EQ("0,1," + RootUtf8() + "\\way\\inner,1920,false,false", Run(R"lua(
      local calls = {}
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\way\inner]], function(path, code)
        calls[#calls + 1] = {path, code}
      end))
      return n, #calls, calls[1] and calls[1][1], calls[1] and calls[1][2],
             Lua_DeleteFileEx([[%T%\way\inner]]), Lua_DeleteFileEx([[%T%\way\inner\f.txt]]))lua"));
    EXPECT_EQ(before, TreeOf(At(L"real"))) << "at once";
    if (inRun) {
      ASSERT_TRUE(rollback::Commit(why)) << why;
    }
    EXPECT_EQ(before, TreeOf(At(L"real")));
  }
}

// A name that ends in a dot or a space names, outside a run, the file the system takes it to name:
// "name." and "name " the file "name", and "\\?\...\name." exactly the file "name.". Each deletion
// deletes that file, through a handle on it, and answers as for any file it deletes.
TEST_F(FileHostTest, ANameEndingInADotOrASpaceDeletesTheFileItMeans) {
  const std::wstring literal = L"\\\\?\\" + At(L"dotted.");
  struct Case {
    const char* what;
    std::wstring file;   // the file made, as CreateFileW takes it
    std::string named;   // as the script names it
  } cases[] = {
      {"a trailing dot", At(L"plain"), "%T%\\plain."},
      {"a trailing space", At(L"plain"), "%T%\\plain "},
      {"two trailing dots and a space", At(L"plain"), "%T%\\plain.. "},
      {"a long path naming a dot", literal, "\\\\?\\%T%\\dotted."},
  };
  const struct {
    const char* call;
    const char* before;  // the chunk around the name
    const char* after;
    const char* answer;
  } calls[] = {{"Lua_DeleteFile", "return Lua_DeleteFile([[", "]])", "true"},
               {"Lua_DeleteFileEx", "return Lua_DeleteFileEx([[", "]])", "true"},
               {"Lua_DelFileRecursive", "return select('#', Lua_DelFileRecursive([[", "]]))", "0"},
               {"Lua_DelFileRecursiveEx", "return select('#', Lua_DelFileRecursiveEx([[", "]]))", "0"}};
  for (const Case& c : cases) {
    for (const auto& call : calls) {
      SCOPED_TRACE(std::string(c.what) + ", " + call.call);
      BoxScript::boxes = 0;
      {
        UniqueFileHandle made(CreateFileW(c.file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(made) << GetLastError();
      }
      EXPECT_EQ(call.answer, Run(call.before + c.named + call.after));
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(c.file.c_str()));
      EXPECT_EQ(0, BoxScript::boxes);
      DeleteFileW(c.file.c_str());
    }
  }
}

std::wstring RunNames(const std::map<std::wstring, std::string>& tree) {
  std::wstring names;
  for (const auto& entry : tree) {
    const size_t slash = entry.first.rfind(L'\\');
    if (entry.first.compare(slash == std::wstring::npos ? 0 : slash + 1, 3, L"~vh") == 0)
      names += L" " + entry.first;
  }
  return names;
}

// A script's deletions, renames, moves and copies of whole folders in an installation run: the
// commit keeps them done and leaves no kept name behind; a rollback puts every folder and file
// back as it was, bytes and read-only bits included, and removes what the copies and merges made.
TEST_F(FileHostTest, FolderChangesOfARunStandAtTheCommitAndGoBackAtARollback) {
  const std::wstring product = At(L"product");
  const std::wstring own = At(L"own");
  auto plant = [&] {
    QVOScriptEngine::DeleteDirectories(own.c_str());
    for (const wchar_t* folder : {L"", L"\\gone", L"\\gone\\sub", L"\\gone\\empty", L"\\gone-ex",
                                  L"\\asked", L"\\renamed", L"\\moved", L"\\merged", L"\\merged\\deep",
                                  L"\\into", L"\\into\\merged", L"\\copied", L"\\copied\\sub"})
      CreateDirectoryW((own + folder).c_str(), nullptr);
    const struct {
      const wchar_t* path;
      const char* bytes;
    } files[] = {{L"gone\\a.txt", "a"},          {L"gone\\ro.txt", "read-only"},
                 {L"gone\\sub\\b.txt", "b"},     {L"gone-ex\\c.txt", "c"},
                 {L"asked\\d.txt", "d"},         {L"renamed\\r.txt", "r"},
                 {L"moved\\m.txt", "m"},         {L"merged\\n.txt", "new n"},
                 {L"merged\\deep\\o.txt", "o"},  {L"into\\merged\\n.txt", "earlier n"},
                 {L"into\\merged\\old.txt", "old"}, {L"copied\\p.txt", "p"},
                 {L"copied\\sub\\q.txt", "q"}};
    for (const auto& file : files) WriteFileText(own + L"\\" + file.path, file.bytes);
    SetFileAttributesW((own + L"\\gone\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((own + L"\\copied\\sub\\q.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  };
  const std::string changes = R"lua(
      local o = [[%T%\own\]]
      local answers = {
        select('#', Lua_DelFileRecursive(o .. 'gone')),
        Lua_DeleteFileEx(o .. 'gone-ex'),
        Lua_DeleteFile(o .. 'asked'),
        Lua_RenameFile(o .. 'renamed', o .. 'renamed-new'),
        Lua_MoveFile(o .. 'moved', o .. 'into'),
        Lua_MoveFile(o .. 'merged', o .. 'into'),
        Lua_CopyFile(o .. 'copied', o .. 'copy-new'),
        Lua_DeleteFileEx(o .. '*.txt'),
      }
      return table.concat((function() local t = {} for i, a in ipairs(answers) do t[i] = tostring(a) end return t end)(), ','))lua";
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "the run is committed" : "the run is rolled back");
    plant();
    const std::map<std::wstring, std::string> before = TreeOf(own);
    std::string why;
    ASSERT_TRUE(rollback::Begin(product, why)) << why;
    EXPECT_EQ("0,true,true,true,true,true,true,true", Run(changes));
    EXPECT_EQ(0, BoxScript::boxes);
    if (!commit) {
      EXPECT_TRUE(rollback::RollBack());
      EXPECT_EQ(before, TreeOf(own));
      continue;
    }
    ASSERT_TRUE(rollback::Commit(why)) << why;
    std::map<std::wstring, std::string> expected = before;
    for (auto it = expected.begin(); it != expected.end();) {
      const std::wstring& path = it->first;
      const bool gone = path.rfind(L"gone", 0) == 0 || path.rfind(L"asked", 0) == 0 ||
                        path.rfind(L"renamed", 0) == 0 || path.rfind(L"moved", 0) == 0 ||
                        path == L"merged" || path.rfind(L"merged\\", 0) == 0;
      it = gone ? expected.erase(it) : std::next(it);
    }
    expected[L"renamed-new"] = "folder";
    expected[L"renamed-new\\r.txt"] = "file r";
    expected[L"into\\moved"] = "folder";
    expected[L"into\\moved\\m.txt"] = "file m";
    expected[L"into\\merged\\n.txt"] = "file new n";
    expected[L"into\\merged\\deep"] = "folder";
    expected[L"into\\merged\\deep\\o.txt"] = "file o";
    expected[L"copy-new"] = "folder";
    expected[L"copy-new\\p.txt"] = "file p";
    expected[L"copy-new\\sub"] = "folder";
    expected[L"copy-new\\sub\\q.txt"] = "file ro q";
    EXPECT_EQ(expected, TreeOf(own));
    EXPECT_EQ(L"", RunNames(TreeOf(own)));
  }
  SetFileAttributesW((own + L"\\copied\\sub\\q.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW((own + L"\\copy-new\\sub\\q.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW((own + L"\\gone\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A folder that cannot move aside whole in a run (it is held open itself) goes entry by entry: what
// can move does, a file another program holds stays and is the one the callback is told of, and
// the quiet deletion answers false, as the shell's deletion does. The rollback puts back what
// moved; the commit deletes it and leaves no kept name.
TEST_F(FileHostTest, AHeldFolderInARunGoesEntryByEntryAndComesBackWhole) {
  const std::wstring product = At(L"product");
  const std::wstring held = At(L"held");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "the run is committed" : "the run is rolled back");
    CreateDirectoryW(held.c_str(), nullptr);
    CreateDirectoryW((held + L"\\sub").c_str(), nullptr);
    WriteFileText(held + L"\\a.txt", "a");
    WriteFileText(held + L"\\busy.dll", "busy");
    WriteFileText(held + L"\\sub\\b.txt", "b");
    const std::map<std::wstring, std::string> before = TreeOf(held);
    UniqueFileHandle folder(CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(folder);
    UniqueFileHandle busy = LockFile(held + L"\\busy.dll");
    ASSERT_TRUE(busy);
    std::string why;
    ASSERT_TRUE(rollback::Begin(product, why)) << why;
    EXPECT_EQ("0,1," + RootUtf8() + "\\held\\busy.dll," + std::to_string(ERROR_SHARING_VIOLATION),
              Run(R"lua(
      local calls = {}
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\held]], function(path, code)
        calls[#calls + 1] = {path, code}
      end))
      return n, #calls, calls[1][1], calls[1][2])lua"));
    std::map<std::wstring, std::string> left = TreeOf(held);
    EXPECT_EQ(1u, left.count(L"busy.dll"));
    EXPECT_EQ(0u, left.count(L"a.txt"));
    EXPECT_EQ(0u, left.count(L"sub"));
    EXPECT_EQ("false", Run(R"lua(return Lua_DeleteFileEx([[%T%\held]]))lua"));
    folder.reset();
    busy.reset();
    if (!commit) {
      EXPECT_TRUE(rollback::RollBack());
      EXPECT_EQ(before, TreeOf(held));
      continue;
    }
    ASSERT_TRUE(rollback::Commit(why)) << why;
    const std::map<std::wstring, std::string> after = TreeOf(held);
    EXPECT_EQ((std::map<std::wstring, std::string>{{L"busy.dll", "file busy"}}), after);
  }
}

// A script error inside the callback goes to the engine's error handler (box, then process end);
// with the end replaced the deletion carries on and the host function returns normally.
TEST_F(FileHostTest, ErrorInsideTheDeletionCallbackReachesTheEngineHandler) {
  CreateDirectoryW(At(L"tree").c_str(), nullptr);
  WriteFileText(At(L"tree\\busy.dll"), "x");
  WriteFileText(At(L"tree\\other.txt"), "x");
  UniqueFileHandle lock = LockFile(At(L"tree\\busy.dll"));
  ASSERT_TRUE(lock);
  qvotest::SeamCapture seams;
  EXPECT_EQ("0,after", Run(R"lua(
      local n = select('#', Lua_DelFileRecursiveEx([[%T%\tree]], function(path)
        error('callback failed on ' .. path)
      end))
      return n, 'after')lua"));
  EXPECT_EQ(1, qvotest::SeamCapture::boxes);
  EXPECT_EQ(1, qvotest::SeamCapture::exits);
  EXPECT_EQ(static_cast<UINT>(kExitScriptError), qvotest::SeamCapture::exitCode);
  EXPECT_NE(std::wstring::npos, qvotest::SeamCapture::text.find(L"callback failed on"));
  EXPECT_FALSE(Exists(At(L"tree\\other.txt")));
}

TEST(FileHostRegistrationTest, FunctionsAreScriptGlobals) {
  ScriptState state;
  EXPECT_EQ("function,function,function,function,function,function,function,function,function,"
            "function",
            state.Run("return type(Lua_CreateShortcut), type(Lua_CreateDirectory), "
                      "type(Lua_CopyFile), type(Lua_MoveFile), type(Lua_RenameFile), "
                      "type(Lua_DeleteFile), type(Lua_DeleteFileEx), type(Lua_DelFileRecursive), "
                      "type(Lua_DelFileRecursiveEx), type(Lua_DeleteFileAfterReboot)"));
}

TEST_F(FileHostTest, DeleteAfterRebootIsRegisteredWithTheSystem) {
  WriteFileText(At(L"later.dll"), "x");
  EXPECT_EQ("true", Run(R"lua(return Lua_DeleteFileAfterReboot([[%T%\later.dll]]))lua"));
  EXPECT_EQ("true", Run(R"lua(return Lua_DeleteFileAfterReboot([[%T%\missing.dll]]))lua"));
  EXPECT_EQ("false", Run("return Lua_DeleteFileAfterReboot(('x'):rep(300))"));

  const wchar_t* sessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, sessionManager, 0,
                                         KEY_READ | KEY_WRITE, &key));
  DWORD size = 0;
  DWORD type = 0;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size));
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
  RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type,
                   reinterpret_cast<BYTE*>(data.data()), &size);
  // Pairs of (source, destination); an empty destination means delete. Ours are taken out again
  // so the test prefix never deletes anything on its next start.
  std::vector<std::wstring> entries;
  for (const wchar_t* p = data.data(); p < data.data() + size / sizeof(wchar_t);
       p += wcslen(p) + 1)
    entries.emplace_back(p);
  std::vector<wchar_t> kept;
  bool foundLater = false, foundMissing = false;
  for (size_t i = 0; i + 1 < entries.size(); i += 2) {
    bool ours = entries[i].find(root_) != std::wstring::npos;
    if (ours && entries[i].find(L"later.dll") != std::wstring::npos) {
      foundLater = true;
      EXPECT_EQ(L"", entries[i + 1]);
    }
    if (ours && entries[i].find(L"missing.dll") != std::wstring::npos) foundMissing = true;
    if (ours) continue;
    for (size_t j = i; j < i + 2; ++j) {
      kept.insert(kept.end(), entries[j].begin(), entries[j].end());
      kept.push_back(L'\0');
    }
  }
  kept.push_back(L'\0');
  if (kept.size() > 1)
    RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                   reinterpret_cast<const BYTE*>(kept.data()),
                   static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
  else
    RegDeleteValueW(key, L"PendingFileRenameOperations");
  RegCloseKey(key);
  EXPECT_TRUE(foundLater);
  EXPECT_FALSE(foundMissing);
  EXPECT_TRUE(Exists(At(L"later.dll")));
}

// Every file function with nothing, the wrong types, an unexpandable variable and an over-long
// path: the documented answer or false, and nothing written.
TEST_F(FileHostTest, BadArgumentsAnswerWithoutTouchingAnything) {
  const std::string tooLong = "('y'):rep(300)";
  struct Case {
    std::string chunk;
    std::string expected;
  } cases[] = {
      {"return Lua_CreateDirectory({})", "false"},
      {"return Lua_CreateDirectory(" + tooLong + ")", "false"},
      {"return Lua_CreateDirectory('%NO_SUCH_VAR%')", "false"},
      {"return Lua_CopyFile(true, false)", "false"},
      {"return Lua_CopyFile(" + tooLong + ", [[%T%\\out]])", "false"},
      {"return Lua_MoveFile(" + tooLong + ", " + tooLong + ")", "false"},
      {"return Lua_RenameFile()", "false"},
      {"return Lua_RenameFile(" + tooLong + ", [[%T%\\out]])", "false"},
      {"return Lua_DeleteFile(" + tooLong + ")", "false"},
      {"return Lua_DeleteFileEx(" + tooLong + ")", "false"},
      {"return Lua_DeleteFile('%NO_SUCH_VAR%')", "true"},
      {"return Lua_DelFileRecursiveEx(" + tooLong + ", print)", "false"},
      {"return Lua_DelFileRecursiveEx({}, 1, print)", "true"},
      {"return Lua_DeleteFileAfterReboot()", "true"},
      {"return Lua_DeleteFileAfterReboot(function() end)", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    EXPECT_EQ(c.expected, Run(c.chunk));
  }
  EXPECT_FALSE(Exists(At(L"out")));
  EXPECT_EQ(0, BoxScript::boxes);
}


// ---- a script's file calls in an installation run and outside one ----

// What one call meets, planted alike for each way it is called. Entries: "path=bytes" a file,
// "path\" a folder, "path>target" a link to the folder target, "path->target" a link to the file
// target; paths and targets are under the case's folder, or, starting with "V\", under its folder
// on another volume. In the call (a Lua expression), F stands for the function and $C and $V for
// the two folders.
// Where Wine's own calls outside a run do not do what Windows does (its shell answers true for a
// move or copy it did not make; it opens a link made on the host as what it leads to, so that it
// writes or deletes through it), the run is held to what Windows does instead: its answer, and its
// end state when it ends well (none: the case stays as planted).
struct WineDeparture {
  const char* function;
  const char* answer;
  std::map<std::wstring, std::string> end;
};

struct Meeting {
  const char* what;
  std::vector<const char*> entries;
  const char* call;
  std::vector<WineDeparture> underWine;
};

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

struct Places {
  std::wstring own;    // the case's folder
  std::wstring other;  // its folder on the other volume
};

// How a call's run ends.
enum class Way { kOutside, kCommitted, kRolledBack, kKilled };
const char* NameOf(Way way) {
  switch (way) {
    case Way::kOutside: return "outside a run";
    case Way::kCommitted: return "in a run that ends well";
    case Way::kRolledBack: return "in a run that fails";
    default: return "in a run that is killed";
  }
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::wstring HostProgramPath(const char* unixPath) {
  std::wstring path = L"Z:" + Utf8ToWide(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// Runs the run child (run_child.cpp) on `chunkFile` over `product` with `how`; its exit code.
DWORD RunChild(const std::wstring& product, const std::wstring& chunkFile, const std::wstring& how) {
  std::wstring line = L"\"" + HostProgramPath(VARNHOLT_RUN_CHILD) + L"\" \"" + product + L"\" \"" +
                      chunkFile + L"\" " + how;
  PROCESS_INFORMATION pi = {};
  if (!StartTestProcess(line, 0, &pi)) return 1000;
  CloseHandle(pi.hThread);
  DWORD code = 1001;
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return code;
}

class FileCallsInARun : public FileHostTest {
 protected:
  void SetUp() override {
    FileHostTest::SetUp();
    volume_ = std::make_unique<hostvolume::SecondVolume>();
    if (!volume_->Why().empty()) GTEST_SKIP() << "no second volume: " << volume_->Why();
    otherRoot_ = volume_->Root().wstring() + root_.substr(root_.rfind(L'\\') + 1);
    ASSERT_TRUE(CreateDirectoryW(otherRoot_.c_str(), nullptr));
    // Wine learns a new drive's place on the host a while after the drive answers; until then a
    // path on it has another final path than later on, and a run's notes would not be found where
    // they say once it has. Waited for: the folder's final path on the drive itself.
    bool settled = false;
    for (int i = 0; i < 200 && !settled; ++i) {
      UniqueFileHandle folder(CreateFileW(otherRoot_.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      wchar_t final[MAX_PATH * 2] = {};
      settled = folder && GetFinalPathNameByHandleW(folder.get(), final, MAX_PATH * 2, 0) > 0 &&
                std::wstring(final).find(otherRoot_) != std::wstring::npos;
      if (!settled) Sleep(50);
    }
    ASSERT_TRUE(settled) << "the second volume's final paths";
  }
  void TearDown() override {
    links_.clear();
    // Wine's own deletions outside a run go through a link to what it leads to and may leave the
    // link behind, dangling, where no Windows call reaches it: the host removes what is left.
    for (const std::wstring& root : {root_, otherRoot_})
      if (!root.empty()) RemoveOnTheHost(root);
    volume_.reset();
    FileHostTest::TearDown();
  }

  static void RemoveOnTheHost(const std::wstring& folder) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName ? unixName(folder.c_str()) : nullptr;
    if (name == nullptr) {
      QVOScriptEngine::DeleteDirectories(folder.c_str());
      return;
    }
    const std::wstring host = Utf8ToWide(name);
    HeapFree(GetProcessHeap(), 0, name);
    hostvolume::StartHostProgram(L"Z:\\bin\\rm", L"rm -rf \"" + host + L"\"");
    WaitUntil([&] { return !Exists(folder); }, kEventBoundMs, 50);
  }

  // The two folders of case `index` of `way`, with `entries` planted in them.
  Places Plant(Way way, size_t index, const std::vector<const char*>& entries) {
    const std::wstring below = L"\\" + std::to_wstring(static_cast<int>(way)) + L"-" + std::to_wstring(index);
    Places places{root_ + below, otherRoot_ + below};
    SHCreateDirectoryExW(nullptr, places.own.c_str(), nullptr);
    SHCreateDirectoryExW(nullptr, places.other.c_str(), nullptr);
    auto at = [&](std::string path) {
      if (path.rfind("V\\", 0) == 0) return places.other + L"\\" + Utf8ToWide(path.substr(2));
      return places.own + L"\\" + Utf8ToWide(path);
    };
    for (const std::string entry : entries) {
      const size_t bytes = entry.find('=');
      const size_t link = entry.find('>');
      if (bytes != std::string::npos) {
        const std::wstring path = at(entry.substr(0, bytes));
        SHCreateDirectoryExW(nullptr, path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
        WriteFileText(path, entry.substr(bytes + 1));
      } else if (link != std::string::npos && entry[link - 1] == '-') {
        links_.push_back(std::make_unique<FileLink>(at(entry.substr(0, link - 1)), at(entry.substr(link + 1))));
        EXPECT_TRUE(static_cast<FileLink*>(links_.back().get())->Made()) << entry;
      } else if (link != std::string::npos) {
        links_.push_back(std::make_unique<FolderLink>(at(entry.substr(0, link)), at(entry.substr(link + 1))));
        EXPECT_TRUE(static_cast<FolderLink*>(links_.back().get())->Made()) << entry;
      } else {
        SHCreateDirectoryExW(nullptr, at(entry).c_str(), nullptr);
      }
    }
    return places;
  }

  static std::string Call(const char* function, const Meeting& meeting, const Places& places) {
    return Replaced(Replaced(Replaced(meeting.call, "F(", std::string(function) + "("), "$C",
                             WideToUtf8(places.own)),
                    "$V", WideToUtf8(places.other));
  }

  // Both folders of a case as one tree, the other volume's entries under "V\".
  static std::map<std::wstring, std::string> Trees(const Places& places) {
    std::map<std::wstring, std::string> tree = TreeOf(places.own);
    for (const auto& entry : TreeOf(places.other)) tree[L"V\\" + entry.first] = entry.second;
    return tree;
  }

  // Calls `function` on each of `meetings` in every way: outside a run, and in a run that ends
  // well, fails or is killed. The answers and end states of a run that ends well are those outside
  // one; a failed or killed run leaves every case as it was planted.
  void ExpectAlike(const char* function, const std::vector<Meeting>& meetings) {
    std::vector<std::string> answers[4];
    std::vector<std::map<std::wstring, std::string>> planted[4], ended[4];
    for (const Way way : {Way::kOutside, Way::kCommitted, Way::kRolledBack, Way::kKilled}) {
      const int w = static_cast<int>(way);
      std::vector<Places> places;
      for (size_t i = 0; i < meetings.size(); ++i) {
        places.push_back(Plant(way, i, meetings[i].entries));
        planted[w].push_back(Trees(places.back()));
      }
      const std::wstring product = At(L"product-" + std::to_wstring(w));
      std::string why;
      if (way == Way::kKilled) {
        std::string chunk;
        for (size_t i = 0; i < meetings.size(); ++i) chunk += Call(function, meetings[i], places[i]) + "\n";
        const std::wstring chunkFile = At(L"chunk.lua");
        WriteFileText(chunkFile, chunk);
        EXPECT_EQ(9u, RunChild(product, chunkFile, L"1000000")) << "the run child";
        EXPECT_TRUE(rollback::Recover(product, why)) << why;
      } else {
        if (way != Way::kOutside) {
          EXPECT_TRUE(rollback::Begin(product, why)) << why;
        }
        for (size_t i = 0; i < meetings.size(); ++i)
          answers[w].push_back(Run("return " + Call(function, meetings[i], places[i])));
        if (way == Way::kCommitted) {
          EXPECT_TRUE(rollback::Commit(why)) << why;
        } else if (way == Way::kRolledBack) {
          EXPECT_TRUE(rollback::RollBack());
        }
      }
      for (const Places& p : places) ended[w].push_back(Trees(p));
    }
    for (size_t i = 0; i < meetings.size(); ++i) {
      SCOPED_TRACE(std::string(function) + " meeting " + meetings[i].what);
      std::string answer = answers[0][i];
      std::map<std::wstring, std::string> end = ended[0][i];
      for (const WineDeparture& departure : meetings[i].underWine) {
        if (!UnderWine() || function != std::string(departure.function)) continue;
        answer = departure.answer;
        end = departure.end.empty() ? planted[1][i] : departure.end;
      }
      EXPECT_EQ(answer, answers[1][i]) << "the answer in a run that ends well";
      EXPECT_EQ(answer, answers[2][i]) << "the answer in a run that fails";
      EXPECT_EQ(end, ended[1][i]) << "the end state of a run that ends well";
      for (const Way way : {Way::kRolledBack, Way::kKilled}) {
        const int w = static_cast<int>(way);
        EXPECT_EQ(planted[w][i], ended[w][i]) << NameOf(way);
      }
    }
  }

  std::unique_ptr<hostvolume::SecondVolume> volume_;
  std::wstring otherRoot_;
  std::vector<std::shared_ptr<void>> links_;
};

// The renames, moves and copies of a file or a folder: to a free name, over a file, at a folder
// (a file never takes a folder's place: the folder and what it holds stay), a folder into a folder
// holding one of its name, to another volume (a rename does not go there), and at links.
const std::vector<Meeting> kTwoPlaceMeetings = {
    {"a free name", {"a.txt=a"}, "F([[$C\\a.txt]], [[$C\\new.txt]])", {}},
    {"an existing file", {"a.txt=a", "b.txt=b"}, "F([[$C\\a.txt]], [[$C\\b.txt]])", {}},
    {"an existing folder", {"a.txt=a", "adir\\keep.txt=keep", "adir\\a.txt\\inner.txt=inner"},
     "F([[$C\\a.txt]], [[$C\\adir]])",
     {{"Lua_MoveFile", "false", {}}, {"Lua_CopyFile", "false", {}}}},
    {"a folder where a folder is", {"src\\x.txt=x", "dst\\src\\y.txt=y"}, "F([[$C\\src]], [[$C\\dst]])",
     {{"Lua_MoveFile", "true",
       {{L"dst", "folder"}, {L"dst\\src", "folder"}, {L"dst\\src\\x.txt", "file x"},
        {L"dst\\src\\y.txt", "file y"}}}}},
    {"another volume", {"a.txt=a"}, "F([[$C\\a.txt]], [[$V\\a.txt]])", {}},
    {"another volume, for a folder", {"src\\x.txt=x", "src\\sub\\y.txt=y"},
     "F([[$C\\src]], [[$V\\src]])",
     {{"Lua_MoveFile", "true",
       {{L"V\\src", "folder"}, {L"V\\src\\sub", "folder"}, {L"V\\src\\sub\\y.txt", "file y"},
        {L"V\\src\\x.txt", "file x"}}}}},
    {"a link to a folder", {"a.txt=a", "target\\t.txt=t", "dlink>target"},
     "F([[$C\\a.txt]], [[$C\\dlink]])", {}},
    {"a link to a file", {"a.txt=a", "t.txt=t", "flink->t.txt"}, "F([[$C\\a.txt]], [[$C\\flink]])",
     {{"Lua_RenameFile", "false", {}}, {"Lua_MoveFile", "false", {}}, {"Lua_CopyFile", "false", {}}}},
};

// The deletions: of nothing, a file, a folder with what it holds, a folder on another volume, and
// links.
const std::vector<Meeting> kOnePlaceMeetings = {
    {"a free name", {"a.txt=a"}, "F([[$C\\none.txt]])", {}},
    {"an existing file", {"a.txt=a"}, "F([[$C\\a.txt]])", {}},
    {"an existing folder", {"adir\\keep.txt=keep", "adir\\sub\\s.txt=s"}, "F([[$C\\adir]])", {}},
    {"another volume", {"V\\adir\\keep.txt=keep"}, "F([[$V\\adir]])", {}},
    {"a link to a folder", {"target\\t.txt=t", "dlink>target"}, "F([[$C\\dlink]])",
     {{"Lua_DeleteFile", "false", {}}, {"Lua_DeleteFileEx", "false", {}}}},
    {"a link to a file", {"t.txt=t", "flink->t.txt"}, "F([[$C\\flink]])",
     {{"Lua_DeleteFile", "false", {}}, {"Lua_DeleteFileEx", "false", {}},
      {"Lua_DelFileRecursive", "", {}}, {"Lua_DelFileRecursiveEx", "", {}}}},
};

class FileCallsAlike : public FileCallsInARun, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileCallsAlike, AnswerAndEndAsOutsideARunAndATakenBackRunLeavesThemAsTheyWere) {
  const std::string function = GetParam();
  const bool deletion = function.find("Del") != std::string::npos;
  ExpectAlike(GetParam(), deletion ? kOnePlaceMeetings : kTwoPlaceMeetings);
}

INSTANTIATE_TEST_SUITE_P(Functions, FileCallsAlike,
                         ::testing::Values("Lua_RenameFile", "Lua_MoveFile", "Lua_CopyFile",
                                           "Lua_DeleteFile", "Lua_DeleteFileEx",
                                           "Lua_DelFileRecursive", "Lua_DelFileRecursiveEx"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(4);
                         });

// A folder moved to another volume in a run is all or nothing: a move that stops at a file it
// cannot read (another program holds it), at a link in it (which cannot go there as itself) or
// at the source itself (held open, it cannot move aside) takes back what it copied (an earlier
// file of a folder there it merges into comes back) and answers false with the folder whole; a
// read-only file does not stop it. A rollback afterwards leaves every case as planted.
TEST_F(FileCallsInARun, AFolderMovedToAnotherVolumeGoesWholeOrNotAtAll) {
  const std::vector<const char*> tree = {"src\\x.txt=x", "src\\ro.txt=read-only", "src\\sub\\y.txt=y",
                                         "src\\sub\\z.txt=z"};
  enum class Held { kNothing, kFile, kFolder };
  struct Case {
    const char* what;
    const char* extra;  // an entry planted besides the tree, or null
    Held held;          // src\sub\z.txt, or src itself, held open without sharing its deletion
    const char* answer;
  } cases[] = {
      {"a read-only file", nullptr, Held::kNothing, "true"},
      {"a held file", nullptr, Held::kFile, "false"},
      {"a link in the folder", "src\\link>outside", Held::kNothing, "false"},
      // Every file copied, into a folder there, and then the source cannot move aside: the earlier
      // file the copy replaced there comes back.
      {"a held source, merged into a folder there", "V\\src\\ro.txt=earlier", Held::kFolder, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> entries = tree;
    entries.push_back("outside\\o.txt=o");
    if (c.extra) entries.push_back(c.extra);
    const size_t index = static_cast<size_t>(&c - cases);
    const Places places = Plant(Way::kRolledBack, index, entries);
    SetFileAttributesW((places.own + L"\\src\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const std::map<std::wstring, std::string> before = Trees(places);
    UniqueFileHandle held;
    if (c.held == Held::kFile) held = LockFile(places.own + L"\\src\\sub\\z.txt");
    if (c.held == Held::kFolder)
      held.reset(CreateFileW((places.own + L"\\src").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (c.held != Held::kNothing) {
      ASSERT_TRUE(held);
    }
    std::string why;
    ASSERT_TRUE(rollback::Begin(At(L"product"), why)) << why;
    EXPECT_EQ(c.answer, Run("return Lua_MoveFile([[" + WideToUtf8(places.own) + "\\src]], [[" +
                            WideToUtf8(places.other) + "\\src]])"));
    held.reset();
    if (std::string(c.answer) == "false") {
      EXPECT_EQ(before, Trees(places)) << "at once";
    } else {
      EXPECT_EQ("file ro read-only", Trees(places)[L"V\\src\\ro.txt"]);
    }
    EXPECT_TRUE(rollback::RollBack());
    EXPECT_EQ(before, Trees(places)) << "after the rollback";
    SetFileAttributesW((places.own + L"\\src\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A folder moved in a run onto another volume too small for it: the copy stops at the file that
// does not fit, what was copied (that file's part too) is taken back, and the call answers false
// with the folder whole; the rollback leaves the volume empty.
TEST_F(FileCallsInARun, AFolderMovedOntoAFullVolumeIsTakenBack) {
  hostvolume::SecondVolume small(1024);
  if (small.Refused()) GTEST_SKIP() << "the host does not let this process mount: " << small.Why();
  ASSERT_EQ("", small.Why());
  const std::wstring src = At(L"src");
  CreateDirectoryW(src.c_str(), nullptr);
  WriteFileText(src + L"\\a.txt", "a");
  WriteFileText(src + L"\\big.bin", std::string(2 << 20, 'b'));
  WriteFileText(src + L"\\c.txt", "c");
  const std::map<std::wstring, std::string> before = TreeOf(src);
  const std::wstring to = small.Root().wstring() + L"src";
  std::string why;
  ASSERT_TRUE(rollback::Begin(At(L"product"), why)) << why;
  EXPECT_EQ("false", Run("return Lua_MoveFile([[" + WideToUtf8(src) + "]], [[" + WideToUtf8(to) + "]])"));
  EXPECT_EQ(before, TreeOf(src));
  EXPECT_FALSE(Exists(to));
  EXPECT_TRUE(rollback::RollBack());
  EXPECT_EQ(before, TreeOf(src));
  EXPECT_EQ((std::map<std::wstring, std::string>{}), TreeOf(small.Root().wstring()));
}

// A run moving a folder to another volume, killed at every moment it notes a change (before that
// change is made, so also between one file's copy and the next) and once past its last: the next
// run's recovery leaves the folder whole where it was and nothing of it on the other volume.
TEST_F(FileCallsInARun, AKilledMoveToAnotherVolumeLeavesNothingThere) {
  const std::vector<const char*> entries = {"src\\x.txt=x", "src\\ro.txt=read-only", "src\\sub\\y.txt=y",
                                            "src\\sub\\deeper\\z.txt=z"};
  const std::wstring chunkFile = At(L"chunk.lua");
  auto plant = [&](size_t index) {
    const Places places = Plant(Way::kKilled, index, entries);
    SetFileAttributesW((places.own + L"\\src\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFileText(chunkFile, "assert(Lua_MoveFile([[" + WideToUtf8(places.own) + "\\src]], [[" +
                                 WideToUtf8(places.other) + "\\src]]))\n");
    return places;
  };
  const std::wstring product = At(L"product");
  plant(0);
  const DWORD notes = RunChild(product, chunkFile, L"count");
  ASSERT_GE(notes, 5u) << "the moments a move of this folder notes";
  ASSERT_LT(notes, 64u);
  for (DWORD moment = 1; moment <= notes + 1; ++moment) {
    SCOPED_TRACE("killed at note " + std::to_string(moment) + " of " + std::to_string(notes));
    const Places places = plant(moment);
    const std::map<std::wstring, std::string> before = TreeOf(places.own);
    ASSERT_EQ(9u, RunChild(product, chunkFile, std::to_wstring(moment)));
    std::string why;
    EXPECT_TRUE(rollback::Recover(product, why)) << why;
    EXPECT_EQ(before, TreeOf(places.own));
    EXPECT_EQ((std::map<std::wstring, std::string>{}), TreeOf(places.other));
    SetFileAttributesW((places.own + L"\\src\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
