// AString and WString through scripts: creation, the metamethods, and what bad arguments give.
#include <windows.h>

#include <gtest/gtest.h>

#include "scriptfixture.h"
#include "strconv.h"

namespace {

using qvotest::ExpectChunks;

TEST(WString, CreationAndLength) {
  ExpectChunks({
      {"return WString.New(0)", "nil"},
      {"local w = WString.New(0, '') return #w, tostring(w), w[0], w[1]", "0,,,nil"},
      {"local w = WString.New(260) return #w, w[0], w[259], w[260]", "0,,,nil"},
      {"local w = WString.New(10, 'abc') return #w, tostring(w), w[0], w[2], w[3], w[9], w[10]",
       "3,abc,a,c,,,nil"},
      // A text longer than the capacity sizes the block itself.
      {"local w = WString.New(3, 'hello') return #w, w[5], w[6]", "5,,nil"},
      {"local w = WString.New(0, '宽字符') return #w, tostring(w), w[1]", "3,宽字符,字"},
      {"return tostring(WString.New(4, 12.5))", "12.5"},
  });
}

TEST(AString, CreationAndLength) {
  ExpectChunks({
      {"return AString.New(0)", "nil"},
      {"local a = AString.New(3, 'hello') return #a, tostring(a), a[4], a[5], a[6]", "5,hello,o,,nil"},
      {"local a = AString.New(260) return #a, a[259], a[260]", "0,,nil"},
      {"return tostring(AString.New(0, WString.New(0, 'from wide')))", "from wide"},
      {"return tostring(WString.New(0, AString.New(0, 'from ansi')))", "from ansi"},
  });
}

TEST(StringBuffers, AssignmentTouchesOnlyPositionsInsideTheText) {
  ExpectChunks({
      {"local w = WString.New(10, 'abc') w[0] = 'x' w[1] = '' w[3] = 'z' w[2] = 'Zq' w[-1] = 'n' "
       "return tostring(w), #w",
       "abZ,3"},
      {"local a = AString.New(10, 'abc') a[1] = 'Bee' a[0] = 'x' a[3] = 'd' a[9] = 'e' "
       "return tostring(a), #a",
       "aBc,3"},
      {"local w = WString.New(5, 'abc') w[1] = 7 return tostring(w)", "a7c"},
      {"local w = WString.New(5, 'abc') w[1] = {} w[1.6] = nil return tostring(w)", "abc"},
  });
}

TEST(StringBuffers, ConcatenationTakesTheLeftOperandsType) {
  ExpectChunks({
      {"local w = WString.New(0, 'ab') .. 'cd' "
       "return getmetatable(w) == getmetatable(WString.New(1)), tostring(w), #w",
       "true,abcd,4"},
      {"local a = 'xy' .. AString.New(0, 'z') "
       "return getmetatable(a) == getmetatable(AString.New(1)), tostring(a)",
       "true,xyz"},
      {"local a = AString.New(0, 'a') .. WString.New(0, 'b') "
       "return getmetatable(a) == getmetatable(AString.New(1)), tostring(a)",
       "true,ab"},
      {"return tostring(WString.New(0, 'n') .. 5), tostring(5 .. WString.New(0, 'n'))", "n5,5n"},
      {"local ok = pcall(function() return WString.New(0, 'a') .. {} end) return ok", "true"},
  });
}

TEST(StringBuffers, EqualityComparesTextsOfTheSameType) {
  ExpectChunks({
      {"return WString.New(5, 'ab') == WString.New(9, 'ab')", "true"},
      {"return WString.New(5, 'ab') == WString.New(9, 'aB')", "false"},
      {"return AString.New(5, 'ab') == AString.New(0, 'ab')", "true"},
      {"return AString.New(0, 'ab') == WString.New(0, 'ab')", "false"},
      {"return WString.New(0, 'ab') == 'ab'", "false"},
  });
}

TEST(StringBuffers, BadArgumentsGiveNilOrEmptyText) {
  ExpectChunks({
      {"return WString.New('abc'), WString.New({}), WString.New(), WString.New(-4)",
       "nil,nil,nil,nil"},
      {"local w = WString.New(5, {}) return #w, tostring(w)", "0,"},
      {"local w = WString.New(5, print) return #w", "0"},
      // Capacity 0 with an explicit nil text: the text is empty, the block one unit.
      {"local w = WString.New(0, nil) return #w, w[0], w[1]", "0,,nil"},
      {"local a = AString.New(-5, 'ab') return tostring(a), a[2], a[3]", "ab,,nil"},
      {"return WString.New(2^40), AString.New(2^40), WString.New(1/0)", "nil,nil,nil"},
      // Text stops at an embedded NUL.
      {"local w = WString.New(3, 'a\\0b') return #w, tostring(w)", "1,a"},
      // Keys that are not numbers count as position 0.
      {"local w = WString.New(3, 'ab') return w.Length, w['1'], w[true]", "a,b,a"},
      // The metamethods called with values of the wrong kind.
      {"local mt = getmetatable(WString.New(1)) "
       "return mt.__index(5, 1), mt.__len({}), mt.__tostring(nil), mt.__eq(1, 2)",
       "nil,0,,false"},
      {"local mt = getmetatable(AString.New(1)) mt.__newindex('x', 1, 'y') "
       "return mt.__index(WString.New(3, 'ab'), 0)",
       "nil"},
  });
}

// Bytes 0x80..0xFF are characters of the ANSI code page, not sign-extended code units 0xFF80..
TEST(AString, HighBytesReadAsTheirCodePageCharacters) {
  wchar_t expected[2] = {};
  const char byte = '\xE9';
  ASSERT_EQ(1, MultiByteToWideChar(CP_ACP, 0, &byte, 1, expected, 1));
  const std::string expectedUtf8 = WideToUtf8(expected);
  qvotest::ScriptState state;
  // Build the buffer byte by byte: 'c', 'a', 'f', 0xE9.
  std::string result = state.Run(
      "local a = AString.New(5, 'cafX') "
      "getmetatable(RawBuffer.New(1)).OffsetSetAsUInt8(a, 3, 0xE9) "
      "return a[3], tostring(a)");
  EXPECT_EQ(expectedUtf8 + ",caf" + expectedUtf8, result);
  EXPECT_EQ(std::string::npos, result.find("\xEF\xBE\xA9"));  // U+FFA9, the sign-extended reading
}

// A library function (or a RawBuffer write) may fill a block to its end without a terminator.
TEST(StringBuffers, ReadsStopAtTheBlockEnd) {
  ExpectChunks({
      {"local a = AString.New(4) local mt = getmetatable(RawBuffer.New(1)) "
       "for i = 0, 3 do mt.OffsetSetAsUInt8(a, i, 65) end "
       "return #a, tostring(a), a[3], a[4], tostring(a .. 'b')",
       "4,AAAA,A,nil,AAAAb"},
      {"local w = WString.New(2) local mt = getmetatable(RawBuffer.New(1)) "
       "mt.OffsetSetAsUInt32(w, 0, 0x00420041) "
       "return #w, tostring(w), w == WString.New(0, 'AB')",
       "2,AB,true"},
  });
}

}  // namespace
