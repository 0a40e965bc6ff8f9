/*
 * Gives the horizontal layout its class name and interface, and maps its attributes onto the box
 * layout core. The box attributes go to a shared helper under the x-axis names "sepwidth" and
 * "autocalcwidth". "ExpandBalance" toggles spreading of the remainder, and every other name goes
 * to the container.
 */
#include "horizontallayout.h"

#include "attributeparsers.h"

namespace SkinUI {

CControlUI* CHorizontalLayoutUI::FactoryCreate() { return new CHorizontalLayoutUI(); }

std::wstring_view CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"HorizontalLayout") return static_cast<CHorizontalLayoutUI*>(this);
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (SetBoxAttribute(name, value, L"sepwidth", L"autocalcwidth")) return;
  if (name == L"ExpandBalance") {
    const bool balance = ParseBoolWord(value);
    // A re-layout is requested only when the value actually changes.
    if (balance != IsRemainderSpread()) {
      SetRemainderSpread(balance);
      NeedUpdate();
    }
    return;
  }
  CContainerUI::SetAttribute(name, value);
}

}  // namespace SkinUI
