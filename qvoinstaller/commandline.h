// The installer's command line: "/Key value" tokens turned into a key -> value map. Only two keys mean
// anything to the installer ("InstallListenWnd", "InstallSlience"); every other token is kept and
// ignored. Built once on the main thread; read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

class CCommandLine {
 public:
  explicit CCommandLine(std::wstring text);
  ~CCommandLine();

  // Fills the map from the text; true when the text held at least one token.
  bool Parse();
  // Sets `value` to "" first; true (and the value) when `key` is present (exact, case-sensitive).
  bool GetValue(const std::wstring& key, std::wstring& value) const;

 private:
  std::wstring text_;
  std::map<std::wstring, std::wstring> args_;
};

// Appends every maximal run of characters not in `delimiters` to `tokens` (cleared first); returns
// the number of tokens. Never produces an empty token.
size_t SplitByAnyOf(const std::wstring& text, const std::wstring& delimiters,
                    std::vector<std::wstring>& tokens);

// Copy of `text` without leading and trailing characters whose code is 0x20 or at most 0x1D.
std::wstring TrimArgument(const std::wstring& text);
