// Text conversion shared by every module where text crosses the script boundary (UTF-8 there,
// UTF-16 in Windows), and environment expansion of script-given paths. Stateless; any thread.
#pragma once

#include <string>

// UTF-16 -> UTF-8. A null input gives "". The result ends at its first zero byte.
std::string WideToUtf8(const wchar_t* text);
inline std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.c_str()); }

// UTF-8 -> UTF-16. A null input gives L"". Invalid bytes become U+FFFD.
std::wstring Utf8ToWide(const char* text);
inline std::wstring Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

// UTF-8 -> UTF-16 for text read back from a file: all of `bytes`, zeros included; false, with
// `text` undefined, when they are not valid UTF-8.
bool StrictUtf8ToWide(const std::string& bytes, std::wstring& text);

// The stateless helper object that expands script-given paths (ExpandEnvironmentStringsW into a
// buffer of MAX_PATH wide characters).
class CPathExpander {
 public:
  static CPathExpander& GetInstance();
  // Replaces `path` by its expanded form and returns true. An expansion that does not fit in
  // MAX_PATH characters leaves `path` unchanged and returns false.
  bool ExpandEnvInPlace(std::wstring& path) const;
};
