// The install page's text rules: the licence link's language parameter, the base-folder test of a
// picked folder, the path field's placeholder and the script's needed disk space.
#include <gtest/gtest.h>

#include "diskspace.h"
#include "installtext.h"

namespace {

// The expected URLs show the rules. The key is matched without regard to case and rewritten as
// "lang". Only the first exact "lang" key is replaced, and later ones are kept. A bare "?" or a
// trailing "&" takes the new pair with no extra "&". The query ends at the first "#", so
// "?lang=fr" after it stays part of the fragment. An empty URL stays empty.
TEST(SetUrlLangParam, AddsOrReplacesTheLanguageAndKeepsTheFragment) {
  struct Case {
    const wchar_t* url;
    const wchar_t* code;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"", L"en", L""},
      {L"https://v.example/licence", L"en", L"https://v.example/licence?lang=en"},
      {L"https://v.example/licence?", L"en", L"https://v.example/licence?lang=en"},
      {L"https://v.example/licence?a=1&", L"en", L"https://v.example/licence?a=1&lang=en"},
      {L"https://v.example/l?a=1&LANG=zh-CN&b=2#top", L"en", L"https://v.example/l?a=1&lang=en&b=2#top"},
      {L"https://v.example/l?Lang#x", L"zh-TW", L"https://v.example/l?lang=zh-TW#x"},
      // Eight letters are not the key "lang": appended.
      {L"https://v.example/l?language=de", L"en", L"https://v.example/l?language=de&lang=en"},
      {L"https://v.example/l?xlang=1&lang=fr&lang=de", L"en", L"https://v.example/l?xlang=1&lang=en&lang=de"},
      {L"https://v.example/l#frag?lang=fr", L"en", L"https://v.example/l?lang=en#frag?lang=fr"},
      {L"https://v.example/l?a=1#", L"zh-CN", L"https://v.example/l?a=1&lang=zh-CN#"},
      {L"https://v.example/l?=x", L"en", L"https://v.example/l?=x&lang=en"},
  };
  for (const Case& c : cases) {
    // Names the failing URL in the report, since one test runs every case.
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.url)));
    EXPECT_EQ(std::wstring(c.expected), SetUrlLangParam(c.url, c.code));
  }
}

// Both "\\" and "/" end a component, and the comparison is case-sensitive. A trailing separator
// leaves an empty last component, which matches only an empty base.
TEST(CheckDir, ComparesTheLastComponentExactly) {
  struct Case {
    const wchar_t* path;
    const wchar_t* base;
    bool expected;
  };
  const Case cases[] = {
      {L"D:\\Apps\\Varnholt", L"Varnholt", true},
      {L"D:/Apps/Varnholt", L"Varnholt", true},
      {L"D:\\Apps/x\\Varnholt", L"Varnholt", true},
      {L"D:\\Apps\\varnholt", L"Varnholt", false},  // case counts
      {L"D:\\", L"Varnholt", false},                // empty last component
      {L"D:\\", L"", true},
      {L"Varnholt", L"Varnholt", true},             // no separator: the whole path
      {L"D:\\Varnholt\\", L"Varnholt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(c.expected, CheckDir(c.path, c.base));
  }
}

// The token runs from the first "$" to the next one. "$half" has no closing "$", so nothing is
// found. "$$" gives an empty name, and its token "$$" is still replaced.
TEST(Placeholder, FindsOnlyTheFirstAndReplacesEveryOccurrenceOfIt) {
  struct Case {
    const wchar_t* text;
    bool found;
    const wchar_t* name;
    const wchar_t* resolvedWithX;  // every occurrence of the first token replaced by "X"
  };
  const Case cases[] = {
      {L"$global_install_path$", true, L"global_install_path", L"X"},
      {L"$a$\\sub\\$a$", true, L"a", L"X\\sub\\X"},
      {L"$a$\\$b$", true, L"a", L"X\\$b$"},  // the second placeholder stays as typed
      {L"C:\\no placeholder", false, L"", L""},
      {L"C:\\$half", false, L"", L""},
      {L"$$", true, L"", L"X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    TextPlaceholder placeholder;
    ASSERT_EQ(c.found, FindFirstPlaceholder(c.text, placeholder));
    // When nothing is found, only the return value is checked; `placeholder`'s fields are not.
    if (!c.found) continue;
    EXPECT_EQ(std::wstring(c.name), placeholder.name);
    EXPECT_EQ(std::wstring(c.resolvedWithX), ReplaceAll(c.text, placeholder.token, L"X"));
  }
}

TEST(Placeholder, AValueHoldingTheTokenIsNotReplacedAgain) {
  // Each replacement is skipped past. If the inserted "[$a$]" were rescanned, it would be replaced
  // again.
  EXPECT_EQ(L"[$a$]-[$a$]", ReplaceAll(L"$a$-$a$", L"$a$", L"[$a$]"));
}

TEST(ParseNeededBytes, ReadsLikeI64uAndReportsWhatDoesNotParse) {
  struct Case {
    const char* text;
    bool parses;
    uint64_t bytes;
  };
  // Leading spaces are skipped, and digits stop at the first other character.
  // "18446744073709551616" is UINT64_MAX + 1, so it fails to fit, and a "-" sign is refused.
  const Case cases[] = {
      {"16777216", true, 16777216},
      {"  42", true, 42},
      {"16MB", true, 16},  // digits up to the first other character
      {"0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},  // does not fit
      {"", false, 0},
      {"lots", false, 0},
      {"-5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at 123, so a failing parse that leaves `bytes` untouched shows up; each failing case
    // expects 0 there.
    uint64_t bytes = 123;
    EXPECT_EQ(c.parses, ParseNeededBytes(c.text, bytes));
    EXPECT_EQ(c.bytes, bytes);
  }
}

}  // namespace
