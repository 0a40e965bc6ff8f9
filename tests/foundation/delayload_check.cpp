// The product's delay-loaded imports work: this program is linked like the product (bcrypt bound
// from the system folder before main; crypt32 and secur32 bound only when asked for, as the
// installer binds its network libraries) and calls one function of each, two of them through
// __declspec(dllimport) slots. Exit code 0 when the search is restricted, the libraries bound on
// need were not loaded before they were asked for and are bound from the system folder once they
// are, and every call answered; an unbound slot would crash instead (on i686).
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdio>
#include <cwchar>

#include "safeload.h"

namespace {

bool FromSystemFolder(const wchar_t* dll) {
  wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
  HMODULE module = GetModuleHandleW(dll);
  if (module == nullptr) return false;
  GetModuleFileNameW(module, path, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  return _wcsnicmp(path, system, wcslen(system)) == 0;
}

}  // namespace

int main() {
  const bool bcryptAtStart = FromSystemFolder(L"bcrypt.dll");
  const bool onNeedLoadedEarly =
      GetModuleHandleW(L"crypt32.dll") != nullptr || GetModuleHandleW(L"secur32.dll") != nullptr;
  kzbase::BindImportsOnNeed();
  kzbase::BindImportsOnNeed();  // a second caller finds them bound
  // Loaded by the binding itself, before any of their functions is called.
  const bool onNeedBound = FromSystemFolder(L"crypt32.dll") && FromSystemFolder(L"secur32.dll");
  UCHAR random[8] = {};
  const NTSTATUS status =
      BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  PSecurityFunctionTableW sspi = InitSecurityInterfaceW();
  std::printf(
      "bcrypt at start=%d on-need loaded early=%d on-need bound=%d bcrypt=%ld crypt32=%d "
      "secur32=%d\n",
      bcryptAtStart ? 1 : 0, onNeedLoadedEarly ? 1 : 0, onNeedBound ? 1 : 0,
      static_cast<long>(status), store != nullptr ? 1 : 0, sspi != nullptr ? 1 : 0);
  if (store) CertCloseStore(store, 0);
  return bcryptAtStart && !onNeedLoadedEarly && onNeedBound && status == 0 && store != nullptr &&
                 sspi != nullptr
             ? 0
             : 1;
}
