/*
 * Registers the layout containers and the scroll bar with the control factory in one SetCreators
 * call, then installs the creator that gives containers a CScrollBarUI; the result is only the
 * factory's answer.
 */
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

bool RegisterLayoutControls() {
  const bool registered = CControlFactory::Instance().SetCreators({
      {L"CHorizontalLayoutUI", &CHorizontalLayoutUI::FactoryCreate},
      {L"CVerticalLayoutUI", &CVerticalLayoutUI::FactoryCreate},
      {L"CTileLayoutUI", &CTileLayoutUI::FactoryCreate},
      {L"CTabLayoutUI", &CTabLayoutUI::FactoryCreate},
      {L"CChildLayoutUI", &CChildLayoutUI::FactoryCreate},
      {L"CAnimationTabLayoutUI", &CAnimationTabLayoutUI::FactoryCreate},
      {L"CScrollBarUI", &CScrollBarUI::FactoryCreate},
  });
  // Installed even when the factory refused a row, so containers still get scroll bars.
  SetScrollBarCreator(&CreateScrollBar);
  return registered;
}

}  // namespace SkinUI
