/*
 * Registers the vertical layout for the factory and for class and interface lookup, and hands its
 * attributes to the box core.
 */
#include "verticallayout.h"

namespace SkinUI {

CControlUI* CVerticalLayoutUI::FactoryCreate() { return new CVerticalLayoutUI(); }

std::wstring_view CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"VerticalLayout") return static_cast<CVerticalLayoutUI*>(this);
  return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // A name the box core handles never reaches the container.
  if (SetBoxAttribute(name, value, L"sepheight", L"autocalcheight")) return;
  CContainerUI::SetAttribute(name, value);
}

}  // namespace SkinUI
