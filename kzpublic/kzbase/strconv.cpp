#include "strconv.h"

#include <windows.h>

std::string WideToUtf8(const wchar_t* text) {
  if (!text) return {};
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(out.find('\0'));  // the converted terminator, or an earlier zero byte
  return out;
}

std::wstring Utf8ToWide(const char* text) {
  if (!text) return {};
  int chars = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (chars <= 0) return {};
  std::wstring out(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), chars);
  out.resize(out.find(L'\0'));
  return out;
}

bool StrictUtf8ToWide(const std::string& bytes, std::wstring& text) {
  text.clear();
  if (bytes.empty()) return true;
  const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                        static_cast<int>(bytes.size()), nullptr, 0);
  if (chars <= 0) return false;
  text.resize(static_cast<size_t>(chars));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                      text.data(), chars);
  return true;
}

CPathExpander& CPathExpander::GetInstance() {
  static CPathExpander instance;
  return instance;
}

bool CPathExpander::ExpandEnvInPlace(std::wstring& path) const {
  wchar_t buffer[MAX_PATH] = {};
  DWORD needed = ExpandEnvironmentStringsW(path.c_str(), buffer, MAX_PATH);
  // `needed` counts the terminator; 0 is failure and more than MAX_PATH did not fit. A truncated path
  // would name a different file, so the caller keeps the original and learns it failed.
  if (needed == 0 || needed > MAX_PATH) return false;
  path.assign(buffer);
  return true;
}
