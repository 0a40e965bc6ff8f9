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

void RegisterAdvancedControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CSliderUI", &CSliderUI::FactoryCreate);
  factory.SetCreator(L"CGroupBoxUI", &CGroupBoxUI::FactoryCreate);
  factory.SetCreator(L"CRollTextUI", &CRollTextUI::FactoryCreate);
  factory.SetCreator(L"CRingUI", &CRingUI::FactoryCreate);
  factory.SetCreator(L"CFadeButtonUI", &CFadeButtonUI::FactoryCreate);
  factory.SetCreator(L"CGifAnimUI", &CGifAnimUI::FactoryCreate);
  factory.SetCreator(L"CWebpAnimUI", &CWebpAnimUI::FactoryCreate);
  factory.SetCreator(L"CColorPaletteUI", &CColorPaletteUI::FactoryCreate);
  factory.SetCreator(L"CHotKeyUI", &CHotKeyUI::FactoryCreate);
  factory.SetCreator(L"CDateTimeUI", &CDateTimeUI::FactoryCreate);
  factory.SetCreator(L"CIPAddressUI", &CIPAddressUI::FactoryCreate);
  factory.SetCreator(L"CIPAddressExUI", &CIPAddressExUI::FactoryCreate);
}

}  // namespace SkinUI
