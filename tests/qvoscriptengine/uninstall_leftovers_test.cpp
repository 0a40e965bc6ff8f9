// What earlier uninstalls left under %TEMP% ("Varnholt-Uninstall-*": working copies and private
// folders) and what a later run removes of it. %TEMP% is a folder of the test's own (TMP).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "installrecord.h"

namespace fs = std::filesystem;

namespace {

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
  wchar_t commandLine[] = L"cmd.exe /c exit 0";
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION later = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             nullptr, &startup, &later));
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

}  // namespace
