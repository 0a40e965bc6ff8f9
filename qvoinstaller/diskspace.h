// The free disk space an installation needs, checked the same way by the window road (the install
// button) and the silent road before anything is written: the byte count the script states
// (`global_need_disk_space`) against what this user may still write on the install folder's volume.
// Reads the script's globals, so callers serialise their use of the Lua state as for
// scriptglobals.h.
#pragma once

#include <cstdint>
#include <string>

// The script's needed disk space: a decimal byte count read the way "%I64u" reads it (leading
// blanks skipped, digits up to the first other character). False, with 0 bytes, when no digit
// starts the text or the count does not fit in 64 bits.
bool ParseNeededBytes(const std::string& text, uint64_t& bytes);

struct InstallSpace {
  uint64_t needed = 0;     // bytes the script states; 0 when it states no byte count
  uint64_t available = 0;  // bytes this user may write there; 0 when the drive cannot be asked
  bool Enough() const { return available >= needed; }
};

// The space for an installation into `installPath` ("X:\..."), on the volume of its nearest
// existing part (the folder itself need not exist yet). A disk quota counts,
// the volume's total does not; a drive that cannot be asked has no room. A needed space that is not
// a byte count is logged and reserves nothing.
InstallSpace CheckInstallSpace(const std::wstring& installPath);
