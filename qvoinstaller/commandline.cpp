#include "commandline.h"

#include <utility>

CCommandLine::CCommandLine(std::wstring text) : text_(std::move(text)) { Parse(); }

CCommandLine::~CCommandLine() = default;

size_t SplitByAnyOf(const std::wstring& text, const std::wstring& delimiters,
                    std::vector<std::wstring>& tokens) {
  tokens.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(delimiters, pos);
    if (start == std::wstring::npos) break;
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::wstring::npos) end = text.size();
    tokens.push_back(text.substr(start, end - start));
    pos = end;
  }
  return tokens.size();
}

namespace {
// 0x1E and 0x1F are deliberately not trimmed: the rule is "space, or a code at most 0x1D".
bool IsTrimmed(wchar_t c) { return c == 0x20 || c <= 0x1D; }
}  // namespace

std::wstring TrimArgument(const std::wstring& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsTrimmed(text[begin])) ++begin;
  while (end > begin && IsTrimmed(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool CCommandLine::Parse() {
  std::vector<std::wstring> tokens;
  // Every "/" separates tokens, inside quotes too: values cannot hold a slash.
  if (SplitByAnyOf(text_, L"/", tokens) == 0) return false;
  for (const std::wstring& token : tokens) {
    size_t space = token.find(L' ');
    std::wstring key = token.substr(0, space);
    std::wstring value;
    if (space != std::wstring::npos) {
      value = TrimArgument(token.substr(space));
      if (value.size() > 1 && value.front() == L'"' && value.back() == L'"') {
        value = value.substr(1, value.size() - 2);
      }
    }
    args_[key] = value;  // a repeated key: the later token wins
  }
  return true;
}

bool CCommandLine::GetValue(const std::wstring& key, std::wstring& value) const {
  value.clear();
  if (args_.empty()) return false;
  auto it = args_.find(key);
  if (it == args_.end()) return false;
  value = it->second;
  return true;
}
