// The product's delay-loaded imports work: this program is linked like the product (crypt32,
// bcrypt and secur32 through delay-import libraries) with the DLL search restricted to the system
// folder first, and calls one function of each. Exit code 0 when every call answered; a failed
// delay load would end the process with an exception instead.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdio>

#include "safeload.h"

int main() {
  if (!kzbase::RestrictDllSearchToSystemFolder()) {
    std::puts("SetDefaultDllDirectories failed");
    return 1;
  }
  // Nothing of these libraries is loaded before the first call.
  const bool loadedEarly = GetModuleHandleW(L"bcrypt.dll") || GetModuleHandleW(L"crypt32.dll");
  UCHAR random[8] = {};
  const NTSTATUS status =
      BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PSecurityFunctionTableW sspi = InitSecurityInterfaceW();
  std::printf("loaded early=%d bcrypt=%ld crypt32=%d secur32=%d\n", loadedEarly ? 1 : 0,
              static_cast<long>(status), store != nullptr ? 1 : 0, sspi != nullptr ? 1 : 0);
  if (store) CertCloseStore(store, 0);
  return !loadedEarly && status == 0 && store != nullptr && sspi != nullptr ? 0 : 1;
}
