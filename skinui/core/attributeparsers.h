// Parsers for the attribute texts of the skin (layout XML and attribute lists): boolean words,
// signed decimals, hex colours, number lists, rectangles, sizes and name/value lists.
//
// None of them fails loudly: bad text yields a defined value (missing numbers are 0). Most consume
// what they read: they take the text by reference and leave in it only what follows the parsed
// part, so several values can be read from one text in turn. The overloads taking a const view
// parse a copy and leave the caller's text alone. Stateless; any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <map>
#include <string_view>
#include <vector>

#include "uistring.h"

namespace SkinUI {

// "true", "on", "yes", "ok", "1" -> true; "false", "off", "no", "cancel", "0" -> false (exact
// case); any other non-empty text -> true; the empty text -> false.
bool ParseBoolWord(std::wstring_view text);

// Whether `word` occurs anywhere in the attribute text ("center" in "center|vcenter").
inline bool ContainsWord(std::wstring_view text, std::wstring_view word) {
  return text.find(word) != std::wstring_view::npos;
}

// A whole attribute value read as wcstol reads it: leading white space, an optional sign, decimal
// digits up to the first other character (clamped to the range of long). 0 without digits.
inline int ParseDecimalValue(std::wstring_view value) {
  const CUIString copy(value);
  return static_cast<int>(std::wcstol(copy.GetData(), nullptr, 10));
}

// An optional leading '-', then decimal digits (32-bit wrap-around). 0 without digits. Consumes
// the sign and the digits only.
int32_t ParseSignedDecimal(std::wstring_view& text);
inline int32_t ParseSignedDecimal(const std::wstring_view& text) {
  std::wstring_view copy = text;
  return ParseSignedDecimal(copy);
}

// An optional '#', then base-16 digits where 'G'..'Z' (either case) continue the alphabet as
// 16..35, up to the first character that is not a digit or an ASCII letter; 32-bit, 0xAARRGGBB.
// Consumes the '#' and the accepted characters.
uint32_t ParseHexColor(std::wstring_view& text);
inline uint32_t ParseHexColor(const std::wstring_view& text) {
  std::wstring_view copy = text;
  return ParseHexColor(copy);
}
// The same on a string, whose front loses what was read.
uint32_t ParseHexColorInPlace(CUIString& text);

// Wanted count meaning "no limit".
constexpr int kAllNumbers = -1;

// Numbers separated by any non-digit character other than '-': a '-' anywhere in a number makes
// it negative, every other character ends the current number (two separators in a row give a 0),
// and the number at the end of the text counts only when it has a digit. With `wanted` >= 0,
// reading stops once that many numbers are collected (the separator that ended the last one stays
// in the text) and the list is padded with zeros to `wanted` entries. Numbers are 64-bit with
// wrap-around. The text keeps what follows the last character read.
std::vector<int64_t> SplitNumberList(std::wstring_view& text, int wanted = kAllNumbers);
inline std::vector<int64_t> SplitNumberList(const std::wstring_view& text,
                                            int wanted = kAllNumbers) {
  std::wstring_view copy = text;
  return SplitNumberList(copy, wanted);
}
std::vector<int64_t> ParseNumberListInPlace(CUIString& text, int wanted = kAllNumbers);

// SplitNumberList with 4 (left, top, right, bottom) or 2 (cx, cy) numbers, each taken as its
// low 32 bits.
RECT ParseRectValue(std::wstring_view& text);
inline RECT ParseRectValue(const std::wstring_view& text) {
  std::wstring_view copy = text;
  return ParseRectValue(copy);
}
SIZE ParseSizeValue(std::wstring_view& text);
inline SIZE ParseSizeValue(const std::wstring_view& text) {
  std::wstring_view copy = text;
  return ParseSizeValue(copy);
}

// Pairs name="value" or name='value' separated by single blanks, ordered by name (ordinal UTF-16
// order, not the order of the text). A repeated name keeps its last value; a name whose value is
// cut off (no closing delimiter, nothing after '=') is kept with an empty value.
using AttributeMap = std::map<CUIString, CUIString>;
AttributeMap ParseKeyValueList(std::wstring_view text);

}  // namespace SkinUI
