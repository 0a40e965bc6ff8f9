// End to end, a run's files at long paths: VarnholtSetup.exe on the silent road with payloads that
// carry, besides the product, files in folders whose paths end below, at and above 259 and 260
// characters, around the 264 at which Wine stops telling a final path by GetFinalPathNameByHandleW,
// and far beyond, as folders and as whole paths once installed. Whatever the length, a failed or
// killed run gives back what was there, and a run that ends well leaves none of its kept files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../processstart.h"
#include "e2etestutil.h"
#include "folderlink.h"
#include "rollback.h"
#include "strconv.h"

namespace fs = std::filesystem;

// Named, as the unity build puts this file beside others with helpers of the same names.
namespace longpath_e2e {

using namespace e2e;

// The folder lengths, and the whole lengths of a file, that the payloads reach once installed.
constexpr size_t kFolderLengths[] = {258, 259, 260, 261, 263, 264, 300};
constexpr size_t kWholeLengths[] = {258, 259, 260, 261, 263, 264, 318};

// A file's bytes read by its path as it stands (no "\\?\": the run writes them so under Wine);
// "<missing>" when it cannot be opened.
std::string ReadFileAt(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

bool WriteFileAt(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

bool ExistsAt(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every name below `folder` (relative, with "\"), listed by the system's own calls: the standard
// library's walk stops at paths this long.
void ListInto(const std::wstring& folder, const std::wstring& below, std::vector<std::wstring>& names) {
  WIN32_FIND_DATAW entry;
  HANDLE found = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (found == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(below + name);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      ListInto(folder + L"\\" + name, below + name + L"\\", names);
  } while (FindNextFileW(found, &entry));
  FindClose(found);
}

// The names below `folder` that a run keeps for its rollback (its temporaries and kept files,
// "~vh<n>.tmp", and its marker), each after a blank; "" when there is none.
std::string KeptNamesUnder(const std::wstring& folder) {
  std::vector<std::wstring> names;
  ListInto(folder, L"", names);
  std::string found;
  for (const std::wstring& name : names) {
    const std::wstring leaf = name.substr(name.rfind(L'\\') + 1);
    if (leaf.rfind(L"~vh", 0) == 0) found += " " + WideToUtf8(name);
  }
  return found;
}

// The host's path of a Windows path, as Wine maps it; empty when there is none.
std::wstring HostPathOf(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unixName ? unixName(path.c_str()) : nullptr;
  if (name == nullptr) return {};
  const std::wstring host = Utf8ToWide(name);
  HeapFree(GetProcessHeap(), 0, name);
  return host;
}

std::wstring WindowsPathOf(const char* hostPath) {
  return L"Z:" + fs::path(hostPath).make_preferred().wstring();
}

// How the second version's run goes, and what comes before and after it.
enum class Road { kFirstInstallFails, kUpgradeFails, kUpgradeEndsWell, kUpgradeKilledAndRecovered };

const char* NameOf(Road road) {
  switch (road) {
    case Road::kFirstInstallFails: return "FirstInstallFails";
    case Road::kUpgradeFails: return "UpgradeFails";
    case Road::kUpgradeEndsWell: return "UpgradeEndsWell";
    default: return "UpgradeKilledAndRecovered";
  }
}

// A key the run that is to be killed makes once its install event's work is done, and then spins:
// what the test waits for before it ends the process. The run's own change, taken back with it.
constexpr const wchar_t* kSpinningKey = L"Software\\VarnholtLongPathE2E";

// A deep file of the payloads: where it lands once installed, and whether the first version has it.
struct DeepFile {
  std::wstring relative;  // to the install folder
  std::string label;      // for the trace: which length it stands for
  bool inFirst = true;
  std::wstring ownFolder;  // the outermost folder only the second version has, relative; or none
};

class LongPaths : public SandboxedInstallTest, public testing::WithParamInterface<Road> {
 protected:
  LongPaths() : SandboxedInstallTest("varnholt-longpaths") {}

  void SetUp() override {
    // A deep tree a case cut short left behind: the sandbox's own removal does not reach it.
    RemoveTree((SpecialFolder(CSIDL_PROFILE) / ("varnholt-longpaths-" + std::to_string(GetCurrentProcessId()))).wstring());
    SandboxedInstallTest::SetUp();
    RegDeleteTreeW(HKEY_CURRENT_USER, kSpinningKey);
    install_ = installDir_.wstring();
    // Folders named by the length they reach, filled out with folders of at most 60 letters.
    auto folderOf = [&](const std::wstring& tag, size_t length) {
      std::wstring folder = install_ + L"\\lp\\" + tag;
      while (folder.size() < length) {
        const size_t left = length - folder.size();
        const size_t part = left - 1 <= 60 ? left - 1 : std::min<size_t>(60, left - 3);
        folder += L"\\" + std::wstring(part, static_cast<wchar_t>(L'a' + folder.size() % 26));
      }
      return folder.substr(install_.size() + 1);
    };
    for (size_t length : kFolderLengths) {
      const std::wstring folder = folderOf(L"f" + std::to_wstring(length), length);
      files_.push_back({folder + L"\\v.txt", "a file in a folder of " + std::to_string(length)});
    }
    for (size_t length : kWholeLengths) {
      const std::wstring folder = folderOf(L"w" + std::to_wstring(length), length - 6);
      files_.push_back({folder + L"\\w.txt", "a file of " + std::to_string(length)});
    }
    // What only the second version brings: a file in a folder of the first's, and a folder of its own.
    files_.push_back({files_.front().relative.substr(0, files_.front().relative.rfind(L'\\')) + L"\\new.txt",
                      "a new file beside the first", false});
    files_.push_back({folderOf(L"n300", 300) + L"\\n.txt", "a new file in a new folder", false, L"lp\\n300"});
    ASSERT_GT(300u, install_.size() + 12) << "the install folder leaves no room for the lengths";
    ASSERT_LT(install_.size() + 12, kFolderLengths[0] - 6) << "the install folder is too long for the table";
  }

  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kSpinningKey);
    RemoveTree(sandbox_.wstring());
    SandboxedInstallTest::TearDown();
  }

  // The bytes version `version` carries for a deep file.
  static std::string BytesOf(int version, const DeepFile& file) {
    return "version " + std::to_string(version) + " of " + WideToUtf8(file.relative);
  }

  // A copy of the installer whose payload is the product with the deep files of `version`, packed
  // as the product's build packs it, and whose install script is the product's with `tail` after it.
  fs::path Installer(int version, const std::string& name, const std::string& tail) {
    const fs::path folder = sandbox_ / name;
    const std::wstring stage = (folder / "stage").wstring();
    fs::create_directories(stage);
    for (const DeepFile& file : files_) {
      if (version == 1 && !file.inFirst) continue;
      const std::wstring path = stage + L"\\" + file.relative;
      for (size_t slash = stage.size(); (slash = path.find(L'\\', slash + 1)) != std::wstring::npos;)
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
      if (!WriteFileAt(path, BytesOf(version, file))) {
        ADD_FAILURE() << "cannot stage " << WideToUtf8(path);
        return {};
      }
    }
    const std::wstring hostStage = HostPathOf(stage);
    const std::wstring hostFolder = HostPathOf(folder.wstring());
    if (hostStage.empty() || hostFolder.empty()) {
      ADD_FAILURE() << "no host path for the stage";
      return {};
    }
    const fs::path status = folder / "packed";
    const std::wstring script =
        L"cp -R '" + Utf8ToWide(VARNHOLT_PAYLOAD_STAGE) + L"/.' '" + hostStage + L"/' && python3 '" +
        Utf8ToWide(VARNHOLT_MAKE_PAYLOAD) + L"' '" + hostStage + L"' '" + hostFolder + L"/APP.7Z' >'" +
        hostFolder + L"/pack.log' 2>&1; echo $? >'" + hostFolder + L"/packed.part'; mv '" + hostFolder +
        L"/packed.part' '" + hostFolder + L"/packed'";
    if (!StartHostProgram(L"Z:\\bin\\sh", L"sh -c \"" + script + L"\"")) {
      ADD_FAILURE() << "the host's sh does not start";
      return {};
    }
    // The host's program runs outside Wine's processes: its end shows as the file it writes last.
    if (!WaitUntil([&] { return fs::exists(status); })) {
      ADD_FAILURE() << "the payload was not packed";
      return {};
    }
    if (ReadAll(status).rfind("0", 0) != 0) {
      ADD_FAILURE() << "packing failed: " << ReadAll(folder / "pack.log");
      return {};
    }
    const fs::path exe = SetupCopyWithResource(folder, L"_7Z", L"APP.7Z", ReadAll(folder / "APP.7Z"));
    if (exe.empty()) {
      ADD_FAILURE() << "no installer with the payload";
      return {};
    }
    if (!tail.empty() &&
        !ReplaceResource(exe, L"LUA", L"INSTSCRIPT.LUAC", ReadAll(WindowsPathOf(VARNHOLT_INSTALL_SCRIPT)) + tail)) {
      ADD_FAILURE() << "no installer with the script";
      return {};
    }
    return exe;
  }

  // The install event does all its work and then fails, as an event does that finds something
  // wrong after it wrote the files.
  static std::string FailingTail() {
    return "\nlocal install_event = QVOSE_OnInstall\n"
           "function QVOSE_OnInstall()\n"
           "  local ok, why = install_event()\n"
           "  if ok == false then return ok, why end\n"
           "  return false, 'planted failure after the install event'\n"
           "end\n";
  }
  // The install event does all its work, says so by a key, and spins until it is ended.
  static std::string SpinningTail() {
    return "\nlocal install_event = QVOSE_OnInstall\n"
           "function QVOSE_OnInstall()\n"
           "  local ok, why = install_event()\n"
           "  if ok == false then return ok, why end\n"
           "  Lua_RegAdd('HKCU', 'Software\\\\VarnholtLongPathE2E', 'spinning', 'REG_SZ', '1', true)\n"
           "  while true do end\n"
           "end\n";
  }

  static DWORD RunSilent(const fs::path& exe) {
    return RunCommandLine(L"\"" + exe.wstring() + L"\" /InstallSlience true");
  }

  // Runs `exe` until its install event spins, then ends it as Task Manager would.
  static void RunAndKill(const fs::path& exe) {
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(StartTestProcess(L"\"" + exe.wstring() + L"\" /InstallSlience true", 0, &pi)) << GetLastError();
    CloseHandle(pi.hThread);
    const bool spinning = WaitUntil([&] {
      return RegKeyExists(kSpinningKey) || WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0;
    });
    EXPECT_TRUE(spinning && RegKeyExists(kSpinningKey)) << "the install event did not finish its work";
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, kEventBoundMs);
    CloseHandle(pi.hProcess);
  }

  // Each deep file holds what `version` carries (0: none of them is there, nor the folder).
  void ExpectDeepFilesOf(int version) {
    for (const DeepFile& file : files_) {
      SCOPED_TRACE(file.label);
      const std::wstring path = install_ + L"\\" + file.relative;
      if (version == 0 || (version == 1 && !file.inFirst)) {
        EXPECT_FALSE(ExistsAt(path)) << WideToUtf8(path);
        // Nor any folder of its own: a folder the run made goes with it.
        if (!file.ownFolder.empty()) {
          EXPECT_FALSE(ExistsAt(install_ + L"\\" + file.ownFolder)) << "its folder";
        }
      } else {
        EXPECT_EQ(BytesOf(version, file), ReadFileAt(path)) << path.size() << " characters";
      }
    }
  }

  std::wstring install_;
  std::vector<DeepFile> files_;
};

TEST_P(LongPaths, ARunIsTakenBackOrLeavesNothingOfItsKeptFilesAtAnyLength) {
  const Road road = GetParam();
  const size_t logStart = TodaysLog().size();
  const fs::path second =
      Installer(2, "second", road == Road::kFirstInstallFails || road == Road::kUpgradeFails ? FailingTail()
                             : road == Road::kUpgradeKilledAndRecovered               ? SpinningTail()
                                                                                     : "");
  ASSERT_FALSE(second.empty());
  if (road != Road::kFirstInstallFails) {
    const fs::path first = Installer(1, "first", "");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(0u, RunSilent(first)) << "the first version";
    ExpectDeepFilesOf(1);
  }

  switch (road) {
    case Road::kFirstInstallFails:
      EXPECT_EQ(2u, RunSilent(second));
      // Nothing stays, not even the folders the run made.
      EXPECT_FALSE(ExistsAt(install_)) << "the install folder, holding:" << KeptNamesUnder(install_);
      EXPECT_FALSE(ExistsAt((sandbox_ / "Programs").wstring())) << "the folder made above it";
      ExpectDeepFilesOf(0);
      break;
    case Road::kUpgradeFails:
      EXPECT_EQ(2u, RunSilent(second));
      ExpectDeepFilesOf(1);
      break;
    case Road::kUpgradeEndsWell:
      EXPECT_EQ(0u, RunSilent(second));
      ExpectDeepFilesOf(2);
      break;
    case Road::kUpgradeKilledAndRecovered:
      RunAndKill(second);
      EXPECT_TRUE(fs::exists(rollback::JournalPathOf(install_))) << "the killed run's journal";
      // The next installation, the product as it ships, first takes the killed run back.
      EXPECT_EQ(0u, RunCommandLine(L"\"" + SetupExe() + L"\" /InstallSlience true")) << "the next run";
      EXPECT_FALSE(RegKeyExists(kSpinningKey)) << "the killed run's key";
      ExpectDeepFilesOf(1);
      break;
  }
  EXPECT_EQ("", KeptNamesUnder(install_)) << "kept files or temporaries of a run";
  EXPECT_FALSE(fs::exists(rollback::JournalPathOf(install_))) << "a journal";
  // The undo passed nothing over: no note it skipped, for whatever reason.
  EXPECT_EQ("", LogLinesSince(logStart, "[Rollback] skipped"));

  if (road == Road::kUpgradeEndsWell) {
    // The record names the deep files: the uninstaller takes them and every folder above them.
    EXPECT_EQ(0u, RunCommandLine(L"\"" + install_ + L"\\Uninstall.exe\" /S")) << "the uninstaller";
    EXPECT_TRUE(WaitUntil([&] { return !ExistsAt(install_); })) << "the install folder stays";
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LongPaths,
                         testing::Values(Road::kFirstInstallFails, Road::kUpgradeFails,
                                         Road::kUpgradeEndsWell, Road::kUpgradeKilledAndRecovered),
                         [](const testing::TestParamInfo<Road>& info) { return NameOf(info.param); });

}  // namespace longpath_e2e
