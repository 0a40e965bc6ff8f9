/*
 * Registers the rich edit with the control factory and installs two hooks, so core code can query
 * and update a rich edit without knowing its type. Both hooks reach the control through its
 * "RichEdit" interface and do nothing for null or for other controls.
 */
#include "richeditcontrols.h"

#include "controlfactory.h"
#include "controlhooks.h"
#include "richeditui.h"

namespace SkinUI {

namespace {

CRichEditUI* AsRichEdit(CControlUI* control) {
  return control != nullptr ? static_cast<CRichEditUI*>(control->GetInterface(L"RichEdit"))
                            : nullptr;
}

bool RichEditWantsTab(CControlUI* control) {
  CRichEditUI* edit = AsRichEdit(control);
  return edit != nullptr && edit->IsWantTab();
}

void RichEditRefreshFont(CControlUI* control) {
  // Re-applying the same font id makes the control resolve that id again through the paint manager
  // and hand the result to the host.
  if (CRichEditUI* edit = AsRichEdit(control)) edit->SetFont(edit->GetFont());
}

}  // namespace

bool RegisterRichEditControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CRichEditUI", &CRichEditUI::FactoryCreate},
  });
  // The hooks are installed even when the factory registration fails.
  ControlLibraryHooks& hooks = GetControlLibraryHooks();
  hooks.richEditWantsTab = &RichEditWantsTab;
  hooks.richEditRefreshFont = &RichEditRefreshFont;
  return registered;
}

}  // namespace SkinUI
