// CUIString, the framework's owning UTF-16 string, and the text views that cross framework
// interfaces. A view is a std::wstring_view: pointer plus length, not necessarily terminated;
// callers that hold a (pointer, length) pair with -1 meaning "up to the terminator" turn it into a
// view with MakeTextView. CUIString owns its characters; a view never does.
//
// Value type with no shared state; a single object is used from one thread (the UI thread).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace SkinUI {

// A view of `length` characters at `text`; a negative length means up to the terminating zero.
// A null pointer gives the empty view.
inline std::wstring_view MakeTextView(const wchar_t* text, int length = -1) {
  if (text == nullptr) return {};
  if (length < 0) return std::wstring_view(text);
  return std::wstring_view(text, static_cast<size_t>(length));
}

class CUIString {
 public:
  CUIString() = default;
  // `length` -1 (any negative value) means up to the terminating zero; null gives the empty text.
  CUIString(const wchar_t* text, int length = -1) : text_(MakeTextView(text, length)) {}
  CUIString(std::wstring_view text) : text_(text) {}
  CUIString(const std::wstring& text) : text_(text) {}
  CUIString(std::wstring&& text) : text_(std::move(text)) {}
  explicit CUIString(wchar_t ch) : text_(1, ch) {}
  CUIString(const CUIString& other) : text_(other.text_) {}
  CUIString(CUIString&& other) noexcept : text_(std::move(other.text_)) {}
  ~CUIString();

  CUIString& operator=(const CUIString& other) {
    text_ = other.text_;
    return *this;
  }
  CUIString& operator=(CUIString&& other) noexcept {
    text_ = std::move(other.text_);
    return *this;
  }
  CUIString& operator=(std::wstring_view text) {
    text_.assign(text.data(), text.size());
    return *this;
  }
  CUIString& operator=(const wchar_t* text) { return *this = MakeTextView(text); }
  void Assign(const wchar_t* text, int length = -1) { *this = MakeTextView(text, length); }

  // Access. GetData() is always zero-terminated.
  const wchar_t* GetData() const { return text_.c_str(); }
  operator const wchar_t*() const { return text_.c_str(); }
  operator std::wstring_view() const { return text_; }
  std::wstring_view View() const { return text_; }
  const std::wstring& Str() const { return text_; }
  std::wstring& Str() { return text_; }
  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  // The character at `index`, or 0 when out of range.
  wchar_t GetAt(int index) const;
  wchar_t operator[](int index) const { return GetAt(index); }
  // Ignored when out of range.
  void SetAt(int index, wchar_t ch);

  CUIString& Append(std::wstring_view text) {
    text_.append(text.data(), text.size());
    return *this;
  }
  CUIString& operator+=(std::wstring_view text) { return Append(text); }
  CUIString& operator+=(const CUIString& text) { return Append(text.text_); }
  CUIString& operator+=(const wchar_t* text) { return Append(MakeTextView(text)); }
  CUIString& operator+=(wchar_t ch) {
    text_.push_back(ch);
    return *this;
  }

  // Exact, case-sensitive comparisons (length first, then characters).
  bool Equals(std::wstring_view text) const { return text_.size() == text.size() && text_ == text; }
  // <0, 0, >0 in ordinal order of the UTF-16 code units.
  int Compare(std::wstring_view text) const;
  // As Compare, with 'A'..'Z' folded to lower case.
  int CompareNoCase(std::wstring_view text) const;

  // Search; -1 when absent or when `start` is out of range.
  int Find(wchar_t ch, int start = 0) const;
  int Find(std::wstring_view text, int start = 0) const;
  int ReverseFind(wchar_t ch) const;

  // Substrings; counts and positions are clamped to the text.
  CUIString Left(int count) const;
  CUIString Mid(int start, int count = -1) const;
  CUIString Right(int count) const;

  // Lower-/upper-cases 'A'..'Z' / 'a'..'z' only: the runtime's tolower/toupper in the default
  // locale, which leaves every other character alone.
  void MakeLower();
  void MakeUpper();

  // Replaces every occurrence of `from` by `to`, left to right; the search resumes after the
  // inserted text, so adjacent occurrences are all replaced and a replacement that contains
  // `from` is never rescanned. An empty `from` replaces nothing. Returns the number replaced.
  int Replace(std::wstring_view from, std::wstring_view to);

  // printf-style formatting (Microsoft conventions: %s takes a wide string) into this string.
  // A null or empty format, or a format the runtime rejects, gives the empty text. Returns the
  // new length.
  int Format(const wchar_t* format, ...);
  int FormatV(const wchar_t* format, va_list args);

  // The system conversion of `length` characters (-1: up to the terminator) to `codePage`;
  // the empty byte string when it fails.
  static std::string WideToMultiByte(const wchar_t* text, int length, UINT codePage);
  // A zero-terminated text in the ANSI code page.
  static std::string WideToAnsi(const wchar_t* text);

 private:
  std::wstring text_;
  // Kept for the record's layout (a string followed by one 32-bit word); always 0, never read.
  uint32_t reserved_ = 0;
};

inline bool operator==(const CUIString& a, const CUIString& b) { return a.Equals(b.View()); }
inline bool operator!=(const CUIString& a, const CUIString& b) { return !a.Equals(b.View()); }
inline bool operator==(const CUIString& a, std::wstring_view b) { return a.Equals(b); }
inline bool operator!=(const CUIString& a, std::wstring_view b) { return !a.Equals(b); }
inline bool operator==(std::wstring_view a, const CUIString& b) { return b.Equals(a); }
inline bool operator!=(std::wstring_view a, const CUIString& b) { return !b.Equals(a); }
inline bool operator==(const CUIString& a, const wchar_t* b) { return a.Equals(MakeTextView(b)); }
inline bool operator!=(const CUIString& a, const wchar_t* b) { return !a.Equals(MakeTextView(b)); }
// A view against a literal: without these, the CUIString overloads above make the comparison
// ambiguous inside this namespace.
inline bool operator==(std::wstring_view a, const wchar_t* b) { return a == MakeTextView(b); }
inline bool operator!=(std::wstring_view a, const wchar_t* b) { return a != MakeTextView(b); }
// Ordinal order of the UTF-16 code units (ordered maps of names rely on it).
inline bool operator<(const CUIString& a, const CUIString& b) { return a.Str() < b.Str(); }

inline CUIString operator+(const CUIString& a, std::wstring_view b) {
  CUIString r(a);
  r += b;
  return r;
}
inline CUIString operator+(const CUIString& a, const CUIString& b) { return a + b.View(); }
inline CUIString operator+(const CUIString& a, const wchar_t* b) { return a + MakeTextView(b); }
inline CUIString operator+(std::wstring_view a, const CUIString& b) {
  CUIString r(a);
  r += b;
  return r;
}

// printf-style formatting into a new string (see CUIString::Format).
CUIString FormatWideString(const wchar_t* format, ...);

}  // namespace SkinUI
