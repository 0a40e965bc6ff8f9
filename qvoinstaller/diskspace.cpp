#include "diskspace.h"

#include <windows.h>

#include <limits>

#include "kzbaselog.h"
#include "pathrules.h"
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
  // The folder may not exist yet: the nearest part that does lies on the volume that will hold it
  // (a volume mounted in a folder is not the drive letter's).
  const std::wstring drive = NearestExistingPath(installPath);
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
