// The product's delay-loaded imports work: this program is linked like the product (bcrypt bound
// from the system folder before main; crypt32 and secur32 bound only when asked for, as the
// installer binds its network libraries; comctl32 bound on its own when first named, as the
// installer binds it for a control's first tooltip or picker) and calls one function of each, three
// of them through __declspec(dllimport) slots. Exit code 0 when the search is restricted, the
// libraries bound on need or on first use were not loaded before they were asked for and are bound
// from the system folder once they are, binding one library on first use brings no other, and
// every call answered; an unbound slot would crash instead (on i686).
#include <windows.h>
#include <bcrypt.h>
#include <commctrl.h>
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
  const bool firstUseLoadedEarly = GetModuleHandleW(L"comctl32.dll") != nullptr;
  // Named in any case; only the libraries of the first-use list are bound that way.
  const bool firstUseNamed =
      kzbase::BindImportsOf("COMCTL32.dll") && kzbase::BindImportsOf("comctl32.dll") &&
      !kzbase::BindImportsOf("bcrypt.dll") && !kzbase::BindImportsOf("crypt32.dll");
  const bool firstUseBound = FromSystemFolder(L"comctl32.dll");
  const bool firstUseBroughtOthers =
      GetModuleHandleW(L"crypt32.dll") != nullptr || GetModuleHandleW(L"secur32.dll") != nullptr;
  INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_BAR_CLASSES};
  const bool commonControls = InitCommonControlsEx(&classes) != FALSE;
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
      "secur32=%d first-use loaded early=%d named=%d bound=%d brought others=%d comctl32=%d\n",
      bcryptAtStart ? 1 : 0, onNeedLoadedEarly ? 1 : 0, onNeedBound ? 1 : 0,
      static_cast<long>(status), store != nullptr ? 1 : 0, sspi != nullptr ? 1 : 0,
      firstUseLoadedEarly ? 1 : 0, firstUseNamed ? 1 : 0, firstUseBound ? 1 : 0,
      firstUseBroughtOthers ? 1 : 0, commonControls ? 1 : 0);
  if (store) CertCloseStore(store, 0);
  return bcryptAtStart && !onNeedLoadedEarly && onNeedBound && status == 0 && store != nullptr &&
                 sspi != nullptr && !firstUseLoadedEarly && firstUseNamed && firstUseBound &&
                 !firstUseBroughtOthers && commonControls
             ? 0
             : 1;
}
