#include "uistring.h"

#include <gtest/gtest.h>

#include <string>

using SkinUI::CUIString;
using SkinUI::FormatWideString;
using SkinUI::MakeTextView;

TEST(UIString, BuildsFromPointerAndLengthOrUpToTheTerminator) {
  const wchar_t text[] = L"abcdef";
  EXPECT_EQ(CUIString(text, 3), L"abc");
  EXPECT_EQ(CUIString(text, -1), L"abcdef");
  EXPECT_EQ(CUIString(text), L"abcdef");
  EXPECT_TRUE(CUIString(nullptr, 5).IsEmpty());
  EXPECT_TRUE(CUIString(text, 0).IsEmpty());
  // A view need not be terminated: only its length counts.
  EXPECT_EQ(CUIString(std::wstring_view(text + 2, 2)), L"cd");
  EXPECT_EQ(MakeTextView(text, 2).size(), 2u);
  EXPECT_TRUE(MakeTextView(nullptr).empty());
}

TEST(UIString, EqualityIsExactCaseAndLength) {
  EXPECT_EQ(CUIString(L"Button"), CUIString(L"Button"));
  EXPECT_NE(CUIString(L"Button"), CUIString(L"button"));
  EXPECT_NE(CUIString(L"Button"), CUIString(L"Button "));
  // An embedded zero is a character like any other.
  EXPECT_NE(CUIString(std::wstring_view(L"a\0b", 3)), CUIString(L"a"));
  EXPECT_LT(CUIString(L"B"), CUIString(L"a"));  // ordinal: 'B' (0x42) < 'a' (0x61)
  EXPECT_EQ(CUIString(L"ABC").CompareNoCase(L"abc"), 0);
  EXPECT_LT(CUIString(L"abc").CompareNoCase(L"ABD"), 0);
  EXPECT_GT(CUIString(L"abcd").CompareNoCase(L"ABC"), 0);
}

TEST(UIString, MakeLowerChangesOnlyAsciiLetters) {
  CUIString text(L"CButtonUI \u00C4\u0130Z@[");
  text.MakeLower();
  EXPECT_EQ(text, L"cbuttonui \u00C4\u0130z@[");
  text.MakeUpper();
  EXPECT_EQ(text, L"CBUTTONUI \u00C4\u0130Z@[");
}

TEST(UIString, ReplaceHandlesAdjacentOccurrences) {
  // Resuming a fixed two characters past each hit skipped the second of two adjacent entities.
  struct Case {
    const wchar_t* text;
    const wchar_t* from;
    const wchar_t* to;
    const wchar_t* expected;
    int count;
  };
  const Case cases[] = {
      {L"&quot;&quot;", L"&quot;", L"\"", L"\"\"", 2},
      {L"a&quot;&quot;&quot;b", L"&quot;", L"\"", L"a\"\"\"b", 3},
      {L"x<n><n>y", L"<n>", L"\r\n", L"x\r\n\r\ny", 2},
      {L"{\\n}{\\n}", L"{\\n}", L"\r\n", L"\r\n\r\n", 2},
      {L"a\\\\b\\c", L"\\", L"/", L"a//b/c", 3},
      // The replacement contains the searched text: it is not searched again.
      {L"aa", L"a", L"aa", L"aaaa", 2},
      {L"abc", L"", L"x", L"abc", 0},
      {L"abc", L"abcd", L"x", L"abc", 0},
      {L"", L"a", L"b", L"", 0},
      {L"abab", L"ab", L"", L"", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text " << c.text << " from " << c.from);
    CUIString text(c.text);
    EXPECT_EQ(text.Replace(c.from, c.to), c.count);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(UIString, FormatGrowsPastTheFirstBufferAndUsesWideStrings) {
  CUIString text;
  EXPECT_EQ(text.Format(L"dest='%d,%d,%d,%d'", 1, -2, 30, 400), 18);
  EXPECT_EQ(text, L"dest='1,-2,30,400'");
  // %s takes a wide string (the system's convention), as every caller passes one.
  EXPECT_EQ(FormatWideString(L"%s@%d.", L"img/bg", 150), L"img/bg@150.");

  // The first buffer is twice the format's length; a long argument needs more.
  const std::wstring longArg(5000, L'x');
  text.Format(L"<%s>", longArg.c_str());
  ASSERT_EQ(text.GetLength(), 5002);
  EXPECT_EQ(text.GetAt(0), L'<');
  EXPECT_EQ(text.GetAt(5001), L'>');
  // Around the size of the first buffer (2 * 2 characters and the terminator).
  EXPECT_EQ(FormatWideString(L"%d", 1234), L"1234");
  EXPECT_EQ(FormatWideString(L"%d", 12345), L"12345");
  EXPECT_EQ(FormatWideString(L"%d", 123456), L"123456");

  text = L"old";
  EXPECT_EQ(text.Format(nullptr), 0);
  EXPECT_TRUE(text.IsEmpty());
  text = L"old";
  EXPECT_EQ(text.Format(L""), 0);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(UIString, SubstringsAndSearchClampToTheText) {
  const CUIString text(L"img/bg.png");
  EXPECT_EQ(text.Find(L'.'), 6);
  EXPECT_EQ(text.Find(L"png"), 7);
  EXPECT_EQ(text.Find(L'x'), -1);
  EXPECT_EQ(text.Find(L'g', 100), -1);
  EXPECT_EQ(text.Find(L'g', -1), -1);
  EXPECT_EQ(text.ReverseFind(L'g'), 9);
  EXPECT_EQ(text.Left(3), L"img");
  EXPECT_EQ(text.Left(-1), L"");
  EXPECT_EQ(text.Left(99), L"img/bg.png");
  EXPECT_EQ(text.Mid(4, 2), L"bg");
  EXPECT_EQ(text.Mid(7), L"png");
  EXPECT_EQ(text.Mid(99), L"");
  EXPECT_EQ(text.Right(3), L"png");
  EXPECT_EQ(text.Right(99), L"img/bg.png");
  EXPECT_EQ(text.GetAt(99), 0);
  EXPECT_EQ(text[0], L'i');
  CUIString copy = text;
  copy.SetAt(0, L'I');
  copy.SetAt(99, L'X');
  EXPECT_EQ(copy, L"Img/bg.png");
  EXPECT_EQ(text + L"#" + CUIString(L"1"), L"img/bg.png#1");
}

TEST(UIString, ConvertsToMultiByteOrGivesEmptyOnFailure) {
  EXPECT_EQ(CUIString::WideToMultiByte(L"a\u00E9\u4E2D", -1, CP_UTF8), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(CUIString::WideToMultiByte(L"abcdef", 2, CP_UTF8), "ab");
  EXPECT_EQ(CUIString::WideToMultiByte(L"abc", -1, 12345), "");  // no such code page
  EXPECT_EQ(CUIString::WideToMultiByte(nullptr, -1, CP_UTF8), "");
  EXPECT_EQ(CUIString::WideToAnsi(L"skin.zip"), "skin.zip");
}
