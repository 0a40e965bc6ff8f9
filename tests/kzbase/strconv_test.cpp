/*
 * Checks WideToUtf8, Utf8ToWide and CPathExpander::ExpandEnvInPlace against fixed inputs. The
 * conversions must handle null pointers, CJK and accented text, a surrogate pair, and invalid
 * input while keeping the valid characters around it. Expansion must leave an unknown variable as
 * written and refuse a result too long to fit, leaving the input unchanged.
 */
#include "strconv.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextConversion, RoundTripsAndBadInput) {
  EXPECT_EQ("", WideToUtf8(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(L"", Utf8ToWide(static_cast<const char*>(nullptr)));
  EXPECT_EQ("\xE5\xAE\x89\xE8\xA3\x85 a\xC3\xA9", WideToUtf8(L"\u5b89\u88c5 a\u00e9"));
  EXPECT_EQ(L"\u5b89\u88c5 a\u00e9", Utf8ToWide("\xE5\xAE\x89\xE8\xA3\x85 a\xC3\xA9"));
  // A character outside the BMP travels as a surrogate pair.
  EXPECT_EQ("\xF0\x9F\x98\x80", WideToUtf8(L"\xD83D\xDE00"));
  EXPECT_EQ(L"\xD83D\xDE00", Utf8ToWide("\xF0\x9F\x98\x80"));
  // Invalid input is replaced, never cut short or crashed on.
  std::wstring fromBad = Utf8ToWide("a\xFF" "b\xC3");
  EXPECT_EQ(L'a', fromBad.front());
  EXPECT_NE(std::wstring::npos, fromBad.find(L'b'));
  std::string fromLone = WideToUtf8(L"x\xD800y");
  EXPECT_EQ('x', fromLone.front());
  EXPECT_EQ('y', fromLone.back());
}

TEST(ExpandEnvInPlace, ExpandsAndRefusesWhatDoesNotFit) {
  SetEnvironmentVariableW(L"KZ_TEST_DIR", L"C:\\Data");
  std::wstring path = L"%KZ_TEST_DIR%\\a.txt";
  EXPECT_TRUE(CPathExpander::GetInstance().ExpandEnvInPlace(path));
  EXPECT_EQ(L"C:\\Data\\a.txt", path);

  std::wstring unknown = L"%KZ_NOT_SET_ANYWHERE%\\x";
  EXPECT_TRUE(CPathExpander::GetInstance().ExpandEnvInPlace(unknown));
  EXPECT_EQ(L"%KZ_NOT_SET_ANYWHERE%\\x", unknown);

  // The 300-character value makes the expanded path longer than the expander accepts, so the call
  // must fail.
  SetEnvironmentVariableW(L"KZ_TEST_LONG", std::wstring(300, L'd').c_str());
  std::wstring tooLong = L"C:\\%KZ_TEST_LONG%";
  EXPECT_FALSE(CPathExpander::GetInstance().ExpandEnvInPlace(tooLong));
  EXPECT_EQ(L"C:\\%KZ_TEST_LONG%", tooLong);  // never a truncated, different path
}

}  // namespace
