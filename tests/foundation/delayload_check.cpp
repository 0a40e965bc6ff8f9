// The product's delay-loaded imports work: this program is linked like the product (crypt32,
// bcrypt and secur32 through delay-import libraries, bound from the system folder before main)
// and calls one function of each, two of them through __declspec(dllimport) slots. Exit code 0
// when the search is restricted and every call answered; an unbound slot would crash instead.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdio>
#include <cwchar>

int main() {
  // Bound before main, from the system folder.
  wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetModuleFileNameW(GetModuleHandleW(L"crypt32.dll"), path, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  const bool fromSystem = _wcsnicmp(path, system, wcslen(system)) == 0;
  UCHAR random[8] = {};
  const NTSTATUS status =
      BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PSecurityFunctionTableW sspi = InitSecurityInterfaceW();
  std::printf("from system=%d bcrypt=%ld crypt32=%d secur32=%d\n", fromSystem ? 1 : 0,
              static_cast<long>(status), store != nullptr ? 1 : 0, sspi != nullptr ? 1 : 0);
  if (store) CertCloseStore(store, 0);
  return fromSystem && status == 0 && store != nullptr && sspi != nullptr ? 0 : 1;
}
