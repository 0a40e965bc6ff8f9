/*
 * Unit tests of CCommandLine and of the SplitByAnyOf and TrimArgument helpers it comes with. A
 * table of command lines is parsed and each case's keys are read back through GetValue, so every
 * key the parser must find and every key it must not find is checked by one map comparison.
 * Further cases cover empty or slash-only input, a line longer than 32 KiB, and the helpers'
 * results on their own.
 */
#include "commandline.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Args = std::map<std::wstring, std::wstring>;

// Every key the parser stored, read back through GetValue.
Args Lookup(const CCommandLine& cl, const std::vector<std::wstring>& keys) {
  Args found;
  for (const auto& key : keys) {
    // Seeded with a non-empty text, so a miss that leaves the output untouched fails the
    // expectation below.
    std::wstring value = L"stale";
    if (cl.GetValue(key, value)) found[key] = value;
    else EXPECT_EQ(L"", value) << "GetValue must clear the output on a miss";
  }
  return found;
}

struct Case {
  const char* name;
  std::wstring text;
  // Keys listed here but absent from `expected` must be misses: Lookup leaves them out of its map,
  // and any extra find makes the comparison fail.
  std::vector<std::wstring> keys;  // keys to look up
  Args expected;                   // the ones that must be found, with values
};

TEST(CommandLine, ParsesTokensByTheSlashRules) {
  const std::vector<Case> cases = {
      {"program path, silent switch and listener",
       L"C:\\Setup.exe /InstallSlience true /InstallListenWnd 123456",
       {L"C:\\Setup.exe", L"InstallSlience", L"InstallListenWnd"},
       {{L"C:\\Setup.exe", L""}, {L"InstallSlience", L"true"}, {L"InstallListenWnd", L"123456"}}},
      {"two spaces before the value keep only the trimmed value",
       L"/Key  value ", {L"Key"}, {{L"Key", L"value"}}},
      {"a tab is no separator: the whole token is the key",
       L"/Key\tvalue", {L"Key", L"Key\tvalue"}, {{L"Key\tvalue", L""}}},
      {"a slash in a value cuts it and starts a token",
       L"/Path C:/dir", {L"Path", L"dir"}, {{L"Path", L"C:"}, {L"dir", L""}}},
      {"outer quotes go, inner quotes stay",
       L"/Name \"a \"b\" c\"", {L"Name"}, {{L"Name", L"a \"b\" c"}}},
      {"a lone quote stays a quote", L"/Q \"", {L"Q"}, {{L"Q", L"\""}}},
      {"the last occurrence wins", L"/K one /K two", {L"K"}, {{L"K", L"two"}}},
      {"keys are case-sensitive", L"/installslience true",
       {L"InstallSlience", L"installslience"}, {{L"installslience", L"true"}}},
      {"trailing control characters are trimmed, 0x1E is not",
       L"/A x\r\n /B y\x1E", {L"A", L"B"}, {{L"A", L"x"}, {L"B", L"y\x1E"}}},
      {"key without value", L"/Flag", {L"Flag"}, {{L"Flag", L""}}},
      {"unbalanced quote is kept as text", L"/V \"abc", {L"V"}, {{L"V", L"\"abc"}}},
      {"empty key: a token starting with a space", L"/ value", {L""}, {{L"", L"value"}}},
  };
  for (const Case& c : cases) {
    // Names the failing case in gtest's output, since all cases share one test.
    SCOPED_TRACE(c.name);
    CCommandLine cl(c.text);
    EXPECT_EQ(c.expected, Lookup(cl, c.keys));
  }
}

TEST(CommandLine, EmptyOrOnlySlashesGivesNoKeys) {
  // Each of these yields no token at all, so Parse reports false and no key, not even the empty
  // one, is found.
  for (const wchar_t* text : {L"", L"///", L"/"}) {
    CCommandLine cl(text);
    EXPECT_FALSE(cl.Parse());
    std::wstring value = L"x";
    EXPECT_FALSE(cl.GetValue(L"", value));
    EXPECT_FALSE(cl.GetValue(L"InstallSlience", value));
    EXPECT_EQ(L"", value);
  }
}

TEST(CommandLine, HugeCommandLineIsParsedWhole) {
  std::wstring text;
  // Each token such as "/K2999 v2999 " is 9 to 13 characters, so 3000 of them pass 32 KiB; the
  // ASSERT below keeps the case meaningful if the loop changes.
  for (int i = 0; i < 3000; ++i) text += L"/K" + std::to_wstring(i) + L" v" + std::to_wstring(i) + L" ";
  ASSERT_GT(text.size(), 32u * 1024);
  CCommandLine cl(text);
  std::wstring value;
  // Both the last and the first key are read, so a parse that stops at a buffer limit or drops the
  // start fails.
  ASSERT_TRUE(cl.GetValue(L"K2999", value));
  EXPECT_EQ(L"v2999", value);
  ASSERT_TRUE(cl.GetValue(L"K0", value));
  EXPECT_EQ(L"v0", value);
}

TEST(CommandLine, SplitAndTrimHelpers) {
  // Prefilled, so the check below shows that SplitByAnyOf replaces the vector rather than
  // appending, and that empty pieces between separators are dropped.
  std::vector<std::wstring> tokens = {L"left over"};
  EXPECT_EQ(3u, SplitByAnyOf(L",,a,;b;;c;", L",;", tokens));
  EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), tokens);
  EXPECT_EQ(0u, SplitByAnyOf(L",;,", L",;", tokens));
  EXPECT_TRUE(tokens.empty());

  // Blanks and control characters up to 0x1D go at both ends; 0x1E and 0x1F stay, as the next line
  // checks.
  EXPECT_EQ(L"x y", TrimArgument(L" \t\r\n\x01x y\x1D "));
  EXPECT_EQ(L"\x1Fx\x1E", TrimArgument(L"\x1Fx\x1E"));
  EXPECT_EQ(L"", TrimArgument(L"  \t "));
}

}  // namespace
