/*
 * String helpers for the install page: rewriting a URL's lang query parameter, comparing a path's
 * last component, finding a "$name$" placeholder and replacing every occurrence of a token.
 */
#include "installtext.h"

#include <cwctype>

std::wstring SetUrlLangParam(const std::wstring& url, const std::wstring& languageCode) {
  if (url.empty()) return url;
  const size_t hash = url.find(L'#');
  const std::wstring fragment = hash == std::wstring::npos ? std::wstring() : url.substr(hash);
  // Without a "#", hash is npos, so base is the whole URL and the fragment is empty.
  std::wstring base = url.substr(0, hash);
  const std::wstring parameter = L"lang=" + languageCode;

  const size_t question = base.find(L'?');
  if (question == std::wstring::npos) return base + L"?" + parameter + fragment;

  size_t start = question + 1;
  // The <= lets an empty last parameter after a trailing "&" be scanned too.
  while (start <= base.size()) {
    size_t end = base.find(L'&', start);
    if (end == std::wstring::npos) end = base.size();
    const size_t equals = base.find(L'=', start);
    const size_t keyEnd = (equals != std::wstring::npos && equals < end) ? equals : end;
    // Example: "x?a=1&LANG=en#top" with "zh-CN" matches "LANG" case-insensitively, and the result
    // is "x?a=1&lang=zh-CN#top".
    if (keyEnd - start == 4) {
      bool isLang = true;
      for (size_t i = 0; i < 4; ++i) {
        if (std::towlower(base[start + i]) != L"lang"[i]) isLang = false;
      }
      if (isLang) {
        base.replace(start, end - start, parameter);
        return base + fragment;
      }
    }
    start = end + 1;
  }
  // base holds a "?" here, so it is never empty; "x?" becomes "x?lang=en" without an extra
  // separator.
  const wchar_t last = base.back();
  const wchar_t* separator = (last == L'?' || last == L'&') ? L"" : L"&";
  return base + separator + parameter + fragment;
}

bool CheckDir(const std::wstring& path, const std::wstring& base) {
  const size_t slash = path.find_last_of(L"\\/");
  // A path ending in a separator has an empty last component, which matches only an empty base.
  const std::wstring last = slash == std::wstring::npos ? path : path.substr(slash + 1);
  return last == base;
}

bool FindFirstPlaceholder(const std::wstring& text, TextPlaceholder& placeholder) {
  const size_t open = text.find(L'$');
  if (open == std::wstring::npos) return false;
  const size_t close = text.find(L'$', open + 1);
  if (close == std::wstring::npos) return false;
  placeholder.token = text.substr(open, close - open + 1);
  // "$$" gives an empty name.
  placeholder.name = text.substr(open + 1, close - open - 1);
  return true;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& token, const std::wstring& value) {
  if (token.empty()) return text;
  // Searching resumes after the inserted value, so a value that contains the token is not expanded
  // again.
  for (size_t at = text.find(token); at != std::wstring::npos; at = text.find(token, at + value.size()))
    text.replace(at, token.size(), value);
  return text;
}
