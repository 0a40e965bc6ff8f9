#include "diskspace.h"

#include <windows.h>

#include <limits>

#include "kzbaselog.h"
#include "scriptglobals.h"

bool ParseNeededBytes(const std::string& text, uint64_t& bytes) {
  bytes = 0;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  bytes = value;
  return true;
}

InstallSpace CheckInstallSpace(const std::wstring& installPath) {
  InstallSpace space;
  ULARGE_INTEGER available{};
  const std::wstring drive = installPath.substr(0, 2);
  if (::GetDiskFreeSpaceExW(drive.c_str(), &available, nullptr, nullptr))
    space.available = available.QuadPart;
  const std::string neededText = ReadGlobalUtf8("global_need_disk_space");
  if (!ParseNeededBytes(neededText, space.needed) && !neededText.empty()) {
    KZLOG_INFO("[InstallFlow] global_need_disk_space '%s' is not a byte count; no space is "
               "reserved",
               neededText.c_str());
  }
  return space;
}
