#include "attributeparsers.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace SkinUI;

namespace {

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

Pairs ToPairs(const AttributeMap& map) {
  Pairs out;
  for (const auto& [key, value] : map) out.emplace_back(key.Str(), value.Str());
  return out;
}

}  // namespace

TEST(AttributeParsers, BoolWords) {
  struct Case {
    const wchar_t* text;
    bool value;
  };
  const Case cases[] = {
      {L"true", true},
      {L"false", false},
      {L"on", true},
      {L"off", false},
      {L"yes", true},
      {L"no", false},
      {L"ok", true},
      {L"cancel", false},
      {L"1", true},
      {L"0", false},
      {L"", false},
      // Exact case: anything not in the table is true.
      {L"TRUE", true},
      {L"False", true},
      {L"OFF", true},
      {L"2", true},
      {L" false", true},
      {L"false ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(ParseBoolWord(c.text), c.value);
    EXPECT_EQ(ParseBoolWord(CUIString(c.text)), c.value);
  }
}

TEST(AttributeParsers, SignedDecimalConsumesSignAndDigitsOnly) {
  struct Case {
    const wchar_t* text;
    int32_t value;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"-12px", -12, L"px"},
      {L"42", 42, L""},
      {L"0007,", 7, L","},
      {L"-", 0, L""},  // the minus alone is consumed
      {L"", 0, L""},
      {L"px", 0, L"px"},
      {L"+5", 0, L"+5"},  // only '-' is a sign
      {L" 5", 0, L" 5"},  // no blank skipping
      {L"--5", 0, L"-5"},
      {L"2147483647", 2147483647, L""},
      {L"2147483648", INT32_MIN, L""},  // 32-bit wrap-around
      {L"-2147483648", INT32_MIN, L""},
      {L"4294967297", 1, L""},
      {L"99999999999999999999x", 1661992959, L"x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    std::wstring_view view(c.text);
    EXPECT_EQ(ParseSignedDecimal(view), c.value);
    EXPECT_EQ(view, std::wstring_view(c.rest));
  }
}

TEST(AttributeParsers, HexColorReadsLettersPastF) {
  struct Case {
    const wchar_t* text;
    uint32_t value;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"#FF1D2129", 0xFF1D2129u, L""},
      {L"#ff00ff00", 0xFF00FF00u, L""},
      {L"FF0000FF", 0xFF0000FFu, L""},
      {L"#G", 16u, L""},  // letters continue past F: G is 16
      {L"#z", 35u, L""},
      {L"#10 rest", 16u, L" rest"},
      {L"#", 0u, L""},
      {L"", 0u, L""},
      {L"##1", 0u, L"#1"},                // one '#' only
      {L"#123456789", 0x23456789u, L""},  // 32-bit: high digits fall off
      {L"#FF-00", 0xFFu, L"-00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    std::wstring_view view(c.text);
    EXPECT_EQ(ParseHexColor(view), c.value);
    EXPECT_EQ(view, std::wstring_view(c.rest));
    CUIString text(c.text);
    EXPECT_EQ(ParseHexColorInPlace(text), c.value);
    EXPECT_EQ(text, c.rest);
  }
  // The const overload leaves the caller's text alone.
  const std::wstring_view fixed = L"#FF000000";
  EXPECT_EQ(ParseHexColor(fixed), 0xFF000000u);
  EXPECT_EQ(fixed, L"#FF000000");
}

TEST(AttributeParsers, NumberLists) {
  struct Case {
    const wchar_t* text;
    int wanted;
    std::vector<int64_t> numbers;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"1,2", kAllNumbers, {1, 2}, L""},
      {L"1, 2", kAllNumbers, {1, 0, 2}, L""},  // the blank ends an empty number
      // A trailing separator stores 2 and ends; the empty number after it has no digit and does
      // not count (padding to a wanted count supplies the 0).
      {L"1,2,", kAllNumbers, {1, 2}, L""},
      {L"1,2,", 3, {1, 2, 0}, L""},
      {L"1,2,", 2, {1, 2}, L","},  // stops at the second separator, which stays
      {L"15,8,0,8", 4, {15, 8, 0, 8}, L""},
      {L"1,2,3", 4, {1, 2, 3, 0}, L""},  // padded
      {L"1,2,3,4,5", 4, {1, 2, 3, 4}, L",5"},
      {L"", 2, {0, 0}, L""},
      {L"", kAllNumbers, {}, L""},
      {L",,", kAllNumbers, {0, 0}, L""},
      {L"-3,4-", kAllNumbers, {-3, -4}, L""},  // '-' anywhere marks the number negative
      {L"1-2,5", kAllNumbers, {-12, 5}, L""},
      {L"-,7", kAllNumbers, {0, 7}, L""},
      {L"10px 20px", 2, {10, 0}, L"x 20px"},
      {L"9223372036854775807,1", kAllNumbers, {INT64_MAX, 1}, L""},
      {L"9223372036854775808", kAllNumbers, {INT64_MIN}, L""},  // 64-bit wrap-around
      {L"5", 0, {}, L"5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "' wanted " << c.wanted);
    std::wstring_view view(c.text);
    EXPECT_EQ(SplitNumberList(view, c.wanted), c.numbers);
    EXPECT_EQ(view, std::wstring_view(c.rest));
    CUIString text(c.text);
    EXPECT_EQ(ParseNumberListInPlace(text, c.wanted), c.numbers);
    EXPECT_EQ(text, c.rest);
  }
}

TEST(AttributeParsers, RectAndSizeValues) {
  std::wstring_view text = L"15,8,0,8";
  RECT rc = ParseRectValue(text);
  EXPECT_EQ(rc.left, 15);
  EXPECT_EQ(rc.top, 8);
  EXPECT_EQ(rc.right, 0);
  EXPECT_EQ(rc.bottom, 8);

  text = L"1,2,3";
  rc = ParseRectValue(text);
  EXPECT_EQ(rc.right, 3);
  EXPECT_EQ(rc.bottom, 0);

  text = L"1,2,3,4,5";
  rc = ParseRectValue(text);
  EXPECT_EQ(rc.bottom, 4);
  EXPECT_EQ(text, L",5");

  // The low 32 bits of each number.
  text = L"4294967297,-4294967297,0,0";
  rc = ParseRectValue(text);
  EXPECT_EQ(rc.left, 1);
  EXPECT_EQ(rc.top, -1);

  const std::wstring_view size = L"32,-16";
  const SIZE sz = ParseSizeValue(size);
  EXPECT_EQ(sz.cx, 32);
  EXPECT_EQ(sz.cy, -16);
  EXPECT_EQ(size, L"32,-16");  // const overload: not consumed
  const SIZE none = ParseSizeValue(std::wstring_view());
  EXPECT_EQ(none.cx, 0);
  EXPECT_EQ(none.cy, 0);
}

TEST(AttributeParsers, BadNumbersGiveDefinedValuesWithoutUnboundedWork) {
  // A huge list asked for four numbers reads only up to the fourth and allocates four.
  const std::wstring commas(1000000, L',');
  std::wstring_view view = commas;
  const std::vector<int64_t> four = SplitNumberList(view, 4);
  EXPECT_EQ(four, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(view.size(), commas.size() - 3);

  const std::wstring digits(100000, L'9');
  view = digits;
  const RECT rc = ParseRectValue(view);  // one absurd number wraps; the rest are 0
  EXPECT_EQ(rc.top, 0);
  EXPECT_EQ(rc.right, 0);
  EXPECT_TRUE(view.empty());
  view = digits;
  (void)ParseSignedDecimal(view);
  EXPECT_TRUE(view.empty());
}

TEST(AttributeParsers, KeyValueListsOrderByNameAndKeepCutOffNames) {
  struct Case {
    const wchar_t* text;
    Pairs pairs;
  };
  const Case cases[] = {
      {L"b=\"2\" a=\"1\"", {{L"a", L"1"}, {L"b", L"2"}}},
      {L"file='a.png' dest='0,0,10,10'", {{L"dest", L"0,0,10,10"}, {L"file", L"a.png"}}},
      {L"x='1' x='2'", {{L"x", L"2"}}},              // the second value wins
      {L"a='1' b=2", {{L"a", L"1"}, {L"b", L""}}},   // unquoted value at the very end
      {L"a=1 b='2'", {{L"a", L"1"}, {L"b", L"2"}}},  // unquoted value ended by a blank
      {L"a='1", {{L"a", L""}}},                      // no closing quote
      {L"a=", {{L"a", L""}}},                        // nothing after '='
      {L"a='1' a=", {{L"a", L""}}},                  // a cut-off value still replaces
      {L"a=''", {{L"a", L""}}},                      // fewer than three characters follow
      {L"a='' b='2'", {{L"a", L""}, {L"b", L"2"}}},
      {L"a= 1 b='2'", {{L"a", L"1"}, {L"b", L"2"}}},  // a blank opens a blank-delimited value
      {L"\"a b\"='1'", {{L"a b", L"1"}}},             // quoted name
      {L"noequals", {}},
      {L"", {}},
      {L"B='1' a='2' _='3'", {{L"B", L"1"}, {L"_", L"3"}, {L"a", L"2"}}},  // ordinal order
      {L"a='x=y' b=\"it's\"", {{L"a", L"x=y"}, {L"b", L"it's"}}},
      {L"a='1'  b='2'", {{L" b", L"2"}, {L"a", L"1"}}},  // only one blank is skipped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
    EXPECT_EQ(ToPairs(ParseKeyValueList(c.text)), c.pairs);
  }
}
