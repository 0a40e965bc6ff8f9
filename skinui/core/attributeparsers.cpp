/*
 * Implements the skin's attribute-text parsers on std::wstring_view; only the returned containers
 * allocate. The consuming parsers move an index over the view and end with remove_prefix, so the
 * caller keeps only the unread tail. The InPlace versions run the same parser on a view of a
 * CUIString, then erase the consumed front, whose length is the original size minus the remaining
 * size. Numbers build up in unsigned types so overflow wraps, and a negative value is formed as 0u
 * minus its magnitude before the final cast.
 */
#include "attributeparsers.h"

namespace SkinUI {

namespace {

struct BoolWord {
  std::wstring_view word;
  bool value;
};

// Compared exactly, so "True" or "YES" match no entry and fall through to ParseBoolWord's default
// of true.
constexpr BoolWord kBoolWords[] = {
    {L"true", true}, {L"false", false}, {L"on", true},      {L"off", false}, {L"yes", true},
    {L"no", false},  {L"ok", true},     {L"cancel", false}, {L"1", true},    {L"0", false},
};

bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

// Value of a colour digit: '0'..'9' are 0..9, ASCII letters 10..35 in alphabet order; -1 ends.
int ColorDigit(wchar_t ch) {
  // Letters go past 'F' on purpose: in "#FFZ" the 'Z' counts as 35, not as the end of the colour.
  if (IsDigit(ch)) return ch - L'0';
  if (ch >= L'A' && ch <= L'Z') return ch - L'A' + 10;
  if (ch >= L'a' && ch <= L'z') return ch - L'a' + 10;
  return -1;
}

constexpr size_t npos = std::wstring_view::npos;

}  // namespace

bool ParseBoolWord(std::wstring_view text) {
  if (text.empty()) return false;
  for (const BoolWord& entry : kBoolWords) {
    if (entry.word == text) return entry.value;
  }
  // Any non-empty word outside the table reads as true, e.g. "enabled".
  return true;
}

int32_t ParseSignedDecimal(std::wstring_view& text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == L'-';
  if (negative) ++i;
  uint32_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10u + static_cast<uint32_t>(text[i] - L'0');
  }
  text.remove_prefix(i);
  // Example: "-12px" builds 12, then 0u - 12 wraps to 0xFFFFFFF4, which casts to -12; the view
  // keeps "px". A lone "-" consumes the sign and yields 0.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

uint32_t ParseHexColor(std::wstring_view& text) {
  size_t i = 0;
  if (!text.empty() && text[0] == L'#') ++i;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = ColorDigit(text[i]);
    if (digit < 0) break;
    value = value * 16u + static_cast<uint32_t>(digit);
  }
  text.remove_prefix(i);
  return value;
}

uint32_t ParseHexColorInPlace(CUIString& text) {
  std::wstring_view view = text.View();
  const uint32_t value = ParseHexColor(view);
  // The consumed count is taken from the shortened view, e.g. "#FF0000 x" leaves " x" in the
  // string.
  text.Str().erase(0, text.Str().size() - view.size());
  return value;
}

std::vector<int64_t> SplitNumberList(std::wstring_view& text, int wanted) {
  std::vector<int64_t> numbers;
  if (wanted == 0) return numbers;
  uint64_t current = 0;
  bool negative = false;
  bool hasDigit = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const wchar_t ch = text[i];
    if (IsDigit(ch)) {
      current = current * 10u + static_cast<uint64_t>(ch - L'0');
      hasDigit = true;
    } else if (ch == L'-') {
      negative = true;
    } else {
      // A separator always closes a number, even one without digits, so "1,,3" yields {1, 0, 3}.
      numbers.push_back(static_cast<int64_t>(negative ? 0u - current : current));
      current = 0;
      negative = false;
      hasDigit = false;
      // On this break i still points at the separator, so it stays in the text: "1,2,3" with
      // wanted 2 leaves ",3".
      if (wanted > 0 && numbers.size() == static_cast<size_t>(wanted)) break;
    }
  }
  // The tail number is added only when the loop ran off the end; after a break the count is
  // already full.
  if (i == text.size() && hasDigit) {
    numbers.push_back(static_cast<int64_t>(negative ? 0u - current : current));
  }
  text.remove_prefix(i);
  if (wanted > 0 && numbers.size() < static_cast<size_t>(wanted)) {
    numbers.resize(static_cast<size_t>(wanted), 0);
  }
  return numbers;
}

std::vector<int64_t> ParseNumberListInPlace(CUIString& text, int wanted) {
  std::wstring_view view = text.View();
  std::vector<int64_t> numbers = SplitNumberList(view, wanted);
  text.Str().erase(0, text.Str().size() - view.size());
  return numbers;
}

RECT ParseRectValue(std::wstring_view& text) {
  // n always has exactly 4 entries, because SplitNumberList stops at the wanted count and pads up
  // to it, so the indexing cannot run past the end.
  const std::vector<int64_t> n = SplitNumberList(text, 4);
  return RECT{static_cast<LONG>(n[0]), static_cast<LONG>(n[1]), static_cast<LONG>(n[2]),
              static_cast<LONG>(n[3])};
}

SIZE ParseSizeValue(std::wstring_view& text) {
  const std::vector<int64_t> n = SplitNumberList(text, 2);
  return SIZE{static_cast<LONG>(n[0]), static_cast<LONG>(n[1])};
}

AttributeMap ParseKeyValueList(std::wstring_view text) {
  AttributeMap pairs;
  const size_t length = text.size();
  size_t pos = 0;
  while (pos < length) {
    // Name: quoted by its first character, or up to the next '='.
    size_t nameStart = pos;
    size_t nameEnd;
    const wchar_t first = text[pos];
    if (first == L'"' || first == L'\'') {
      nameStart = pos + 1;
      nameEnd = text.find(first, nameStart);
    } else {
      nameEnd = text.find(L'=', pos);
    }
    if (nameEnd == npos) break;
    CUIString name(text.substr(nameStart, nameEnd - nameStart));

    // From here on a cut-off value leaves the name with an empty value.
    const size_t equals = text.find(L'=', nameStart);
    // The name is kept with an empty value, and parsing stops for the rest of the text.
    if (equals == npos || equals + 1 >= length) {
      pairs[name].Empty();
      break;
    }
    const wchar_t opener = text[equals + 1];
    wchar_t delimiter = L' ';
    size_t valueStart = equals + 1;
    const bool delimited = opener == L'"' || opener == L'\'' || opener == L' ';
    if (delimited) {
      // A delimited value needs at least the opener, one character and the closer, e.g. ="a"; with
      // fewer characters left the value counts as cut off.
      if (length - (equals + 1) < 3) {
        pairs[name].Empty();
        break;
      }
      delimiter = opener;
      valueStart = equals + 2;
    }
    const size_t valueEnd = text.find(delimiter, valueStart);
    if (valueEnd == npos) {
      pairs[name].Empty();
      break;
    }
    pairs[name] = text.substr(valueStart, valueEnd - valueStart);

    pos = valueEnd + 1;
    const bool quoted = delimiter == L'"' || delimiter == L'\'';
    // Skips the single blank between a quoted value and the next name; an unquoted value already
    // ended on that blank.
    if (quoted && pos < length && text[pos] == L' ') ++pos;
  }
  return pairs;
}

}  // namespace SkinUI
