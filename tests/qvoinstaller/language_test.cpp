/*
 * Tests how the installer picks its language and keeps it in the [Frontend] Language key of
 * cfg.ini under the local application data folder. The fixture swaps the UI language and local
 * application data queries for fakes that read two globals, so a test sets `g_windowsLanguage` or
 * `g_localAppData` before it calls InitInstallerLanguage. InitInstallerLanguage takes a valid
 * stored code as it is and otherwise falls back to the faked Windows language, writing that code
 * into a UTF-16 file. ParseLanguageCode, EnsureUnicodeIniFile and the message table are also
 * tested directly, without the fixture.
 */
#include "language.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "folderlink.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first test's table ties the values: 2052 gives zh-CN, 1028 gives zh-TW, and 1033 and 1031
// both give en.
unsigned short g_windowsLanguage = 1033;
unsigned short FakeUiLanguage() { return g_windowsLanguage; }
// An empty value stands for no local application data folder, as the test that clears it shows.
std::wstring g_localAppData;
std::wstring FakeLocalAppData() { return g_localAppData; }

// Points the local application data folder at a fresh folder of its own and fakes the Windows UI
// language.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The folder name adds the process id and a running counter, so neither a second test process
    // nor the next test reuses another test's folder.
    root_ = std::wstring(temp) + L"varnholt-lang-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter_++);
    CreateDirectoryW(root_.c_str(), nullptr);
    g_localAppData = root_;
    // Each setter returns the query it replaces, and TearDown puts both back in reverse order.
    oldLocalAppData_ = language_seam::SetLocalAppDataQuery(&FakeLocalAppData);
    oldQuery_ = language_seam::SetUiLanguageQuery(&FakeUiLanguage);
  }
  void TearDown() override {
    language_seam::SetUiLanguageQuery(oldQuery_);
    language_seam::SetLocalAppDataQuery(oldLocalAppData_);
    // Only cfg.ini and the two folders are removed, and RemoveDirectoryW leaves a folder in place
    // if anything else is still in it.
    DeleteFileW(IniPath().c_str());
    RemoveDirectoryW((root_ + L"\\Varnholt").c_str());
    RemoveDirectoryW(root_.c_str());
  }
  std::wstring IniPath() const { return root_ + L"\\Varnholt\\cfg.ini"; }
  void WriteIni(const std::string& bytes) {
    CreateDirectoryW((root_ + L"\\Varnholt").c_str(), nullptr);
    std::ofstream(std::filesystem::path(IniPath()), std::ios::binary) << bytes;
  }
  std::string ReadIni() const {
    std::ifstream in(std::filesystem::path(IniPath()), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::wstring StoredCode() const {
    wchar_t value[32] = {};
    // The empty default means a missing key reads back as L"".
    GetPrivateProfileStringW(L"Frontend", L"Language", L"", value, 32, IniPath().c_str());
    return value;
  }

  std::wstring root_;
  language_seam::LocalAppDataQuery oldLocalAppData_ = nullptr;
  language_seam::UiLanguageQuery oldQuery_ = nullptr;
  static int counter_;
};
int LanguageTest::counter_ = 0;

// Builds UTF-16LE bytes behind an FF FE mark, low byte first; L"[" becomes FF FE 5B 00.
std::string Utf16Ini(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  for (wchar_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST_F(LanguageTest, NewFileGetsBomAndTheWindowsLanguage) {
  struct Case { unsigned short windows; int index; const wchar_t* code; };
  for (const Case& c : {Case{2052, 0, L"zh-CN"}, Case{1028, 1, L"zh-TW"}, Case{1033, 2, L"en"},
                        Case{1031, 2, L"en"}}) {
    SCOPED_TRACE(c.windows);
    // Each case starts with no file, so InitInstallerLanguage has to create it.
    DeleteFileW(IniPath().c_str());
    g_windowsLanguage = c.windows;
    InitInstallerLanguage();
    EXPECT_EQ(c.index, GetInstallerLanguage());
    EXPECT_STREQ(c.code, GetInstallerLanguageCode());
    std::string bytes = ReadIni();
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ("\xFF\xFE", bytes.substr(0, 2));
    EXPECT_EQ(c.code, StoredCode());
    // The profile functions kept writing UTF-16: "[" as two bytes after the mark.
    EXPECT_EQ(std::string("[\0", 2), bytes.substr(2, 2));
  }
}

TEST_F(LanguageTest, StoredCodeWithBlanksAndCapitalsIsKeptUnchanged) {
  // " EN " parses as en despite its blanks and capitals, and the bytes stay the same, so a valid
  // code is not written back.
  const std::string original = Utf16Ini(L"[Frontend]\r\nLanguage= EN \r\n");
  WriteIni(original);
  g_windowsLanguage = 2052;
  InitInstallerLanguage();
  EXPECT_EQ(kLangEn, GetInstallerLanguage());
  EXPECT_EQ(original, ReadIni());
}

// "fr" is no known code, so the Windows language wins and is stored in its place.
TEST_F(LanguageTest, UnknownStoredCodeIsReplacedByWindowsLanguage) {
  WriteIni(Utf16Ini(L"[Frontend]\r\nLanguage=fr\r\n"));
  g_windowsLanguage = 1028;
  InitInstallerLanguage();
  EXPECT_EQ(kLangZhTW, GetInstallerLanguage());
  EXPECT_EQ(L"zh-TW", StoredCode());
}

TEST_F(LanguageTest, AnsiSettingsFileIsStillRead) {
  // A file without the UTF-16 mark is still read.
  WriteIni("[Frontend]\r\nLanguage=zh-TW\r\n");
  g_windowsLanguage = 1033;
  InitInstallerLanguage();
  EXPECT_EQ(kLangZhTW, GetInstallerLanguage());
}

TEST_F(LanguageTest, NoLocalAppDataMeansWindowsLanguageAndNoFile) {
  g_localAppData.clear();
  EXPECT_EQ(L"", GetSettingsFilePath());
  g_windowsLanguage = 2052;
  InitInstallerLanguage();
  EXPECT_EQ(kLangZhCN, GetInstallerLanguage());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(IniPath().c_str()));
}

TEST_F(LanguageTest, EnsureUnicodeIniFileLeavesAnExistingFileAlone) {
  WriteIni("keep me");
  EXPECT_TRUE(EnsureUnicodeIniFile(IniPath()));
  EXPECT_EQ("keep me", ReadIni());
  EXPECT_FALSE(EnsureUnicodeIniFile(root_ + L"\\missing-folder\\cfg.ini"));
}

// The settings file lies in the person's profile: what another program put at its name is neither
// read (its language is not taken) nor written, and what it leads to keeps its bytes.
TEST_F(LanguageTest, WhatStandsAtTheSettingsNameIsNeitherReadNorWritten) {
  // In each case, something at the settings name leads to a file that holds zh-TW. The result must
  // still be en from the Windows language, and the outside file must keep its bytes or, in the
  // last case, must not be created.
  const std::wstring target = root_ + L"\\outside.ini";
  const std::string outsideBytes = Utf16Ini(L"[Frontend]\r\nLanguage=zh-TW\r\n");
  enum Kind { kLink, kSecondName, kLinkToNothing };
  struct Case { const char* what; Kind kind; } cases[] = {
      {"a link to an outside file", kLink},
      {"a second name of an outside file", kSecondName},
      {"a link that leads nowhere", kLinkToNothing},
  };
  CreateDirectoryW((root_ + L"\\Varnholt").c_str(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(std::filesystem::path(target), std::ios::binary) << outsideBytes;
    std::unique_ptr<FileLink> link;
    if (c.kind == kSecondName) {
      ASSERT_TRUE(CreateHardLinkW(IniPath().c_str(), target.c_str(), nullptr));
    } else {
      link = std::make_unique<FileLink>(IniPath(), target);
      ASSERT_TRUE(link->Made());
      if (c.kind == kLinkToNothing) ASSERT_TRUE(DeleteFileW(target.c_str()));
    }
    g_windowsLanguage = 1033;
    InitInstallerLanguage();
    EXPECT_EQ(kLangEn, GetInstallerLanguage());
    if (c.kind == kLinkToNothing) {
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(target.c_str())) << "the link's target was made";
    } else {
      std::ifstream in(std::filesystem::path(target), std::ios::binary);
      EXPECT_EQ(outsideBytes, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    link.reset();
    DeleteFileW(IniPath().c_str());
    DeleteFileW(target.c_str());
  }
}

TEST(LanguageCode, ParseRules) {
  struct Case { const wchar_t* text; bool ok; int index; };
  // Each case first resets to en (index 2). A rejected text such as "zh", "en-US" or "e n"
  // therefore shows index 2, which proves that a failed parse leaves the language as it was.
  ParseLanguageCode(L"en");
  for (const Case& c : {Case{L"zh-cn", true, 0}, Case{L"\t ZH-TW\r\n", true, 1}, Case{L"En", true, 2},
                        Case{L"", false, 2}, Case{L" \r\n", false, 2}, Case{L"zh", false, 2},
                        Case{L"en-US", false, 2}, Case{L"e n", false, 2}}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    ParseLanguageCode(L"en");
    EXPECT_EQ(c.ok, ParseLanguageCode(c.text));
    EXPECT_EQ(c.index, GetInstallerLanguage());
  }
}

TEST(MessageTable, RowsPerLanguage) {
  ParseLanguageCode(L"en");
  // Rows hold text per language. Row 13 and row -1 give an empty string.
  EXPECT_STREQ(L" Setup", GetInstallerMessage(0));
  EXPECT_STREQ(L"Notice", GetInstallerMessage(4));
  EXPECT_STREQ(L"", GetInstallerMessage(13));
  EXPECT_STREQ(L"", GetInstallerMessage(-1));
  wchar_t text[512];
  // Row 12 is a format for one double: 12.5 prints as "12.50 MB".
  swprintf(text, 512, GetInstallerMessage(12), 12.5);
  EXPECT_NE(nullptr, wcsstr(text, L"12.50 MB"));

  ParseLanguageCode(L"zh-CN");
  EXPECT_STREQ(L"安装中...  (%d%%)", GetInstallerMessage(1));
  const std::wstring zhCnNotice = GetInstallerMessage(4), zhCnConfirm = GetInstallerMessage(8);
  EXPECT_STREQ(L"", GetInstallerMessage(13));
  ParseLanguageCode(L"zh-TW");
  // zh-CN and zh-TW share row 4 but differ at row 8.
  EXPECT_EQ(zhCnNotice, GetInstallerMessage(4));
  EXPECT_NE(zhCnConfirm, GetInstallerMessage(8));
  EXPECT_STREQ(L"確認", GetInstallerMessage(8));
  // Row 5 prints the error code in decimal: 0x80070005 becomes 2147942405.
  swprintf(text, 512, GetInstallerMessage(5), 0x80070005ul);
  EXPECT_NE(nullptr, wcsstr(text, L"錯誤碼：2147942405"));
}

}  // namespace
