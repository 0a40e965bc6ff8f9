// The install page's option boxes and path field, reached through their class interfaces.
#include "dlginstall.h"

#if __has_include("option.h")
#include "option.h"
// Set when the option header exists; without it, the helpers below report nothing as selected and
// change nothing.
#define VARNHOLT_HAS_OPTION 1
#else
#define VARNHOLT_HAS_OPTION 0
#endif

namespace installpage {

// A null control is never an option.
bool IsOption(SkinUI::CControlUI* control) {
  return control != nullptr && control->GetInterface(L"Option") != nullptr;
}

bool IsOptionSelected(SkinUI::CControlUI* option) {
#if VARNHOLT_HAS_OPTION
  // A null control, or one lacking the "Option" interface, reads as not selected.
  auto* typed = option != nullptr ? static_cast<SkinUI::COptionUI*>(option->GetInterface(L"Option")) : nullptr;
  return typed != nullptr && typed->IsSelected();
#else
  (void)option;
  return false;
#endif
}

void SelectOption(SkinUI::CControlUI* option, bool selected) {
#if VARNHOLT_HAS_OPTION
  auto* typed = option != nullptr ? static_cast<SkinUI::COptionUI*>(option->GetInterface(L"Option")) : nullptr;
  // A control that is not an option is left as it is.
  if (typed != nullptr) typed->Selected(selected, true);
#else
  (void)option;
  (void)selected;
#endif
}

// A null control gives false here too.
bool IsRichEdit(SkinUI::CControlUI* control) {
  return control != nullptr && control->GetInterface(L"RichEdit") != nullptr;
}

}  // namespace installpage
