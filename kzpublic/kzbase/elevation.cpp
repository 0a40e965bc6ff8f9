/*
 * Asks the process's own token whether it is elevated, and turns a fixed SDDL string into a
 * security descriptor handed back as UniqueLocalMemory.
 */
#include "elevation.h"

#include <windows.h>
#include <sddl.h>

#include "uniquehandle.h"

namespace kzbase {

bool ProcessIsElevated() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  // Wrapped at once, so the token closes on both returns below.
  UniqueKernelHandle token(raw);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  // A failed query and a non-elevated token both give false.
  return GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

UniqueLocalMemory AdministratorsOnlySecurity() {
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", SDDL_REVISION_1, &raw,
          nullptr))
    return UniqueLocalMemory();
  return UniqueLocalMemory(raw);
}

}  // namespace kzbase
