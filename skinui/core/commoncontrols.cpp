#include "commoncontrols.h"

#include <commctrl.h>

#include "safeload.h"

namespace SkinUI {

bool EnsureCommonControls(DWORD classes) {
  // Before the first call: on i686 an import slot of a library bound on first use holds zero.
  kzbase::BindImportsOf("comctl32.dll");
  INITCOMMONCONTROLSEX icc{sizeof(icc), classes};
  return ::InitCommonControlsEx(&icc) != FALSE;
}

}  // namespace SkinUI
