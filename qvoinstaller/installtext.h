// Text rules of the install page, free of any window: the licence link's language parameter, the
// base-folder test of a picked folder and the "$name$" placeholder of the path field (the rules for
// folder paths themselves live in pathrules.h). Stateless; any thread.
#pragma once

#include <string>

// Adds "lang=<code>" to the URL's query, or replaces the first parameter whose key is "lang" in
// any case; the fragment stays last. An empty URL stays empty.
std::wstring SetUrlLangParam(const std::wstring& url, const std::wstring& languageCode);

// True when the path's last component (after the last "\" or "/") equals `base` exactly.
bool CheckDir(const std::wstring& path, const std::wstring& base);

// The first "$name$" of a text: `token` with its dollar signs, `name` without. False when the text
// has no "$" or no second "$" after the first.
struct TextPlaceholder {
  std::wstring token;
  std::wstring name;
};
bool FindFirstPlaceholder(const std::wstring& text, TextPlaceholder& placeholder);
// Every occurrence of `token` replaced by `value`.
std::wstring ReplaceAll(std::wstring text, const std::wstring& token, const std::wstring& value);
