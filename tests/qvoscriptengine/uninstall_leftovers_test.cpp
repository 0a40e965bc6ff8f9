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
// running one) stays, and so does anything else, even with the prefix, that is not one of ours.
TEST(UninstallLeftovers, ALaterRunRemovesCopiesAndFoldersButNothingHeldNorAnyoneElses) {
  const fs::path temp = fs::temp_directory_path() /
                        (L"varnholt-leftovers-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(temp);
  fs::create_directories(temp);
  wchar_t oldTmp[MAX_PATH + 1] = {};
  const DWORD hadTmp = GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH + 1);
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  auto write = [](const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; };
  write(temp / "Varnholt-Uninstall-10-0.exe");           // a copy that stayed
  write(temp / "Varnholt-Uninstall-11-0.exe");           // a copy that runs (held below)
  write(temp / "Varnholt-Uninstall-notes.txt");          // not ours
  fs::create_directories(temp / "Varnholt-Uninstall-12-0");
  write(temp / "Varnholt-Uninstall-12-0" / "1-VarnholtAgent.exe");  // a file moved aside
  HANDLE held = CreateFileW((temp / "Varnholt-Uninstall-11-0.exe").c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);

  EXPECT_EQ(2, installrecord::RemoveLeftoverAsideFolders());
  CloseHandle(held);
  EXPECT_FALSE(fs::exists(temp / "Varnholt-Uninstall-10-0.exe"));
  EXPECT_TRUE(fs::exists(temp / "Varnholt-Uninstall-11-0.exe"));
  EXPECT_TRUE(fs::exists(temp / "Varnholt-Uninstall-notes.txt"));
  EXPECT_FALSE(fs::exists(temp / "Varnholt-Uninstall-12-0"));

  // A new copy under that %TEMP% is a new file beside what is there.
  const std::wstring copy = installrecord::CopyIntoTemp((temp / "Varnholt-Uninstall-notes.txt").wstring());
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(0u, fs::path(copy).filename().wstring().rfind(L"Varnholt-Uninstall-", 0));
  EXPECT_EQ(L".exe", fs::path(copy).extension().wstring());
  EXPECT_EQ(temp, fs::path(copy).parent_path());

  SetEnvironmentVariableW(L"TMP", hadTmp ? oldTmp : nullptr);
  fs::remove_all(temp);
}

}  // namespace
