#include "layoutcontrols.h"

#include "controlfactory.h"
#include "horizontallayout.h"
#include "scrollbar.h"
#include "tablayout.h"
#include "tilelayout.h"
#include "uianimation.h"
#include "verticallayout.h"

namespace SkinUI {

namespace {

IScrollBarUI* CreateScrollBar() { return new CScrollBarUI(); }

}  // namespace

void RegisterLayoutControls() {
  CControlFactory& factory = CControlFactory::Instance();
  factory.SetCreator(L"CHorizontalLayoutUI", &CHorizontalLayoutUI::FactoryCreate);
  factory.SetCreator(L"CVerticalLayoutUI", &CVerticalLayoutUI::FactoryCreate);
  factory.SetCreator(L"CTileLayoutUI", &CTileLayoutUI::FactoryCreate);
  factory.SetCreator(L"CTabLayoutUI", &CTabLayoutUI::FactoryCreate);
  factory.SetCreator(L"CChildLayoutUI", &CChildLayoutUI::FactoryCreate);
  factory.SetCreator(L"CAnimationTabLayoutUI", &CAnimationTabLayoutUI::FactoryCreate);
  factory.SetCreator(L"CScrollBarUI", &CScrollBarUI::FactoryCreate);
  SetScrollBarCreator(&CreateScrollBar);
}

}  // namespace SkinUI
