/*
 * Implements CUIString's out-of-line members over one std::wstring: bounds-checked access, ordinal
 * and ASCII-folded comparison, search and substrings clamped to the text, one-pass replacement,
 * printf-style formatting and code-page conversion. Format and FormatWideString both go through
 * FormatV, which clears the text first, so any formatting failure leaves it empty. MakeLower,
 * MakeUpper and CompareNoCase share one ASCII-only folding, so they agree with each other.
 */
#include "uistring.h"

#include <cstdio>
#include <vector>

namespace SkinUI {

namespace {

// Only ASCII letters move, by the 32 code units between the cases; e.g. L'Q' (81) becomes L'q'
// (113).
wchar_t AsciiLower(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') ? wchar_t(ch + 32) : ch; }
wchar_t AsciiUpper(wchar_t ch) { return (ch >= L'a' && ch <= L'z') ? wchar_t(ch - 32) : ch; }

// compare() promises only the sign of its result; this reduces it to -1, 0 or 1.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

}  // namespace

CUIString::~CUIString() { text_.clear(); }

wchar_t CUIString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) return 0;
  return text_[static_cast<size_t>(index)];
}

void CUIString::SetAt(int index, wchar_t ch) {
  if (index < 0 || index >= GetLength()) return;
  text_[static_cast<size_t>(index)] = ch;
}

int CUIString::Compare(std::wstring_view text) const { return Sign(View().compare(text)); }

int CUIString::CompareNoCase(std::wstring_view text) const {
  const size_t common = text_.size() < text.size() ? text_.size() : text.size();
  for (size_t i = 0; i < common; ++i) {
    // Compared as unsigned code units, as the ordinal comparison does.
    const unsigned a = static_cast<uint16_t>(AsciiLower(text_[i]));
    const unsigned b = static_cast<uint16_t>(AsciiLower(text[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  // With an equal common prefix the shorter text orders first: "ab" against "ABC" matches on two
  // characters, then 2 < 3 gives -1.
  if (text_.size() == text.size()) return 0;
  return text_.size() < text.size() ? -1 : 1;
}

int CUIString::Find(wchar_t ch, int start) const {
  // Unlike the view overload, start == length is rejected here; the view overload lets an empty
  // needle match at the end, e.g. Find(L"", 3) on "abc" gives 3.
  if (start < 0 || start >= GetLength()) return -1;
  const size_t at = text_.find(ch, static_cast<size_t>(start));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int CUIString::Find(std::wstring_view text, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const size_t at = View().find(text, static_cast<size_t>(start));
  return at == std::wstring_view::npos ? -1 : static_cast<int>(at);
}

int CUIString::ReverseFind(wchar_t ch) const {
  const size_t at = text_.rfind(ch);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

CUIString CUIString::Left(int count) const {
  if (count <= 0) return CUIString();
  // substr clamps the count, so Left(10) on "abc" gives "abc".
  return CUIString(View().substr(0, static_cast<size_t>(count)));
}

CUIString CUIString::Mid(int start, int count) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return CUIString();
  // A negative count means to the end; Mid(-2, 2) on "abcd" starts at 0 and gives "ab".
  const size_t n = count < 0 ? std::wstring_view::npos : static_cast<size_t>(count);
  return CUIString(View().substr(static_cast<size_t>(start), n));
}

CUIString CUIString::Right(int count) const {
  if (count <= 0) return CUIString();
  if (count >= GetLength()) return *this;
  // Right(2) on "abcde" starts at 5 - 2 = 3 and gives "de".
  return CUIString(View().substr(static_cast<size_t>(GetLength() - count)));
}

void CUIString::MakeLower() {
  for (wchar_t& ch : text_) ch = AsciiLower(ch);
}

void CUIString::MakeUpper() {
  for (wchar_t& ch : text_) ch = AsciiUpper(ch);
}

int CUIString::Replace(std::wstring_view from, std::wstring_view to) {
  if (from.empty() || text_.size() < from.size()) return 0;
  size_t at = text_.find(from.data(), 0, from.size());
  if (at == std::wstring::npos) return 0;
  // One pass into a new buffer: linear in the text, whatever the number of occurrences.
  std::wstring out;
  out.reserve(text_.size());
  size_t copied = 0;
  int count = 0;
  while (at != std::wstring::npos) {
    // E.g. "aXbX" with "X" to "YY": "a" and "YY", copied = 2; next match at 3 appends "b" and
    // "YY"; the tail is empty and 2 is returned.
    out.append(text_, copied, at - copied);
    out.append(to.data(), to.size());
    copied = at + from.size();
    ++count;
    at = text_.find(from.data(), copied, from.size());
  }
  out.append(text_, copied, std::wstring::npos);
  text_.swap(out);
  return count;
}

int CUIString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatV(format, args);
  va_end(args);
  return length;
}

int CUIString::FormatV(const wchar_t* format, va_list args) {
  text_.clear();
  if (format == nullptr || *format == 0) return 0;
  // The first attempt uses twice the format's length, which fits nearly every caller.
  std::vector<wchar_t> buffer(wcslen(format) * 2 + 1);
  va_list attempt;
  // Each attempt takes its own copy, because walking a va_list consumes it and a retry must start
  // from the first argument.
  va_copy(attempt, args);
  int written = _vsnwprintf(buffer.data(), buffer.size(), format, attempt);
  va_end(attempt);
  // A negative result, or one that fills the whole buffer, means the output did not fit with its
  // terminator.
  if (written < 0 || static_cast<size_t>(written) >= buffer.size()) {
    // Too long: ask the runtime for the exact length instead of doubling until it fits, so a
    // format the runtime rejects (which fails at every size) cannot grow the buffer forever.
    va_copy(attempt, args);
    const int needed = _vscwprintf(format, attempt);
    va_end(attempt);
    if (needed < 0) return 0;
    // One extra character holds the terminator.
    buffer.assign(static_cast<size_t>(needed) + 1, 0);
    va_copy(attempt, args);
    written = _vsnwprintf(buffer.data(), buffer.size(), format, attempt);
    va_end(attempt);
    if (written < 0 || static_cast<size_t>(written) >= buffer.size()) return 0;
  }
  text_.assign(buffer.data(), static_cast<size_t>(written));
  return written;
}

std::string CUIString::WideToMultiByte(const wchar_t* text, int length, UINT codePage) {
  if (text == nullptr || length == 0) return std::string();
  // The measured length excludes the terminator, so the bytes returned carry none.
  if (length < 0) length = lstrlenW(text);
  if (length == 0) return std::string();
  // A first call with no buffer asks only for the byte count.
  const int size = WideCharToMultiByte(codePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, 0, text, length, &out[0], size, nullptr, nullptr) != size) {
    return std::string();
  }
  return out;
}

std::string CUIString::WideToAnsi(const wchar_t* text) { return WideToMultiByte(text, -1, CP_ACP); }

CUIString FormatWideString(const wchar_t* format, ...) {
  CUIString out;
  va_list args;
  va_start(args, format);
  // FormatV's length is dropped; a rejected format yields the empty string.
  out.FormatV(format, args);
  va_end(args);
  return out;
}

}  // namespace SkinUI
