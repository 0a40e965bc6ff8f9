/*
 * Registers the advanced controls' class names with the control factory in one SetCreators call.
 * Each name that a layout may use is mapped to the creator that builds it, and the result is
 * whatever that call reports.
 */
#include "advancedcontrols.h"

#include "colorpalette.h"
#include "controlfactory.h"
#include "datetime.h"
#include "fadebutton.h"
#include "gifanim.h"
#include "groupbox.h"
#include "hotkey.h"
#include "ipaddressex.h"
#include "ring.h"
#include "rolltext.h"
#include "slider.h"

namespace SkinUI {

bool RegisterAdvancedControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CSliderUI", &CSliderUI::FactoryCreate},
      {L"CGroupBoxUI", &CGroupBoxUI::FactoryCreate},
      {L"CRollTextUI", &CRollTextUI::FactoryCreate},
      {L"CRingUI", &CRingUI::FactoryCreate},
      {L"CFadeButtonUI", &CFadeButtonUI::FactoryCreate},
      {L"CGifAnimUI", &CGifAnimUI::FactoryCreate},
      {L"CWebpAnimUI", &CWebpAnimUI::FactoryCreate},
      {L"CColorPaletteUI", &CColorPaletteUI::FactoryCreate},
      {L"CHotKeyUI", &CHotKeyUI::FactoryCreate},
      {L"CDateTimeUI", &CDateTimeUI::FactoryCreate},
      {L"CIPAddressUI", &CIPAddressUI::FactoryCreate},
      {L"CIPAddressExUI", &CIPAddressExUI::FactoryCreate},
  });
  return registered;
}

}  // namespace SkinUI
