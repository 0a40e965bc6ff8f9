/*
 * Implements the name-to-creator table behind the dialog builder. When Instance() first builds the
 * factory, it lower-cases the fixed row list from Rows() into a std::map. Later registration only
 * replaces the creator of a row that already exists; it never adds a name. Every lookup
 * lower-cases the requested name through the same helper, so stored keys and queries fold alike. A
 * row whose creator is still null answers like an unknown name.
 */
#include "controlfactory.h"

#include "uicontainer.h"
#include "uicontrol.h"

namespace SkinUI {

namespace {

// Shared by construction and every lookup so that keys and queries are folded by the same rule.
std::wstring LowerAscii(std::wstring_view name) {
  CUIString lower(name);
  lower.MakeLower();
  return std::move(lower.Str());
}

}  // namespace

const std::vector<CControlFactory::Row>& CControlFactory::Rows() {
  // Registration order. Each control's own change sets its creator here, once the class exists.
  static const std::vector<Row> rows = {
      {L"CControlUI", &CControlUI::FactoryCreate},
      {L"CContainerUI", &CContainerUI::FactoryCreate},
      {L"CButtonUI", nullptr},
      {L"CComboUI", nullptr},
      {L"CComboBoxUI", nullptr},
      {L"CDateTimeUI", nullptr},
      {L"CEditUI", nullptr},
      {L"CActiveXUI", nullptr},
      {L"CFlashUI", nullptr},
      {L"CGifAnimUI", nullptr},
      {L"CWebpAnimUI", nullptr},
      {L"CGroupBoxUI", nullptr},
      {L"CIPAddressUI", nullptr},
      {L"CIPAddressExUI", nullptr},
      {L"CLabelUI", nullptr},
      {L"CListUI", nullptr},
      {L"CListHeaderUI", nullptr},
      {L"CListHeaderItemUI", nullptr},
      {L"CListLabelElementUI", nullptr},
      {L"CListTextElementUI", nullptr},
      {L"CListContainerElementUI", nullptr},
      {L"CMenuUI", nullptr},
      {L"CMenuElementUI", nullptr},
      {L"COptionUI", nullptr},
      {L"CCheckBoxUI", nullptr},
      {L"CProgressUI", nullptr},
      {L"CRichEditUI", nullptr},
      {L"CScrollBarUI", nullptr},
      {L"CSliderUI", nullptr},
      {L"CTextUI", nullptr},
      {L"CTreeNodeUI", nullptr},
      {L"CTreeViewUI", nullptr},
      {L"CWebBrowserUI", nullptr},
      {L"CAnimationTabLayoutUI", nullptr},
      {L"CChildLayoutUI", nullptr},
      {L"CHorizontalLayoutUI", nullptr},
      {L"CTabLayoutUI", nullptr},
      {L"CTileLayoutUI", nullptr},
      {L"CVerticalLayoutUI", nullptr},
      {L"CRollTextUI", nullptr},
      {L"CColorPaletteUI", nullptr},
      {L"CListExUI", nullptr},
      {L"CListContainerHeaderItemUI", nullptr},
      {L"CListTextExtElementUI", nullptr},
      {L"CHotKeyUI", nullptr},
      {L"CFadeButtonUI", nullptr},
      {L"CRingUI", nullptr},
  };
  return rows;
}

CControlFactory& CControlFactory::Instance() {
  // Built from Rows() once, on the first call; every later SetCreator changes this one instance.
  static CControlFactory factory(Rows());
  return factory;
}

CControlFactory::CControlFactory(const std::vector<Row>& rows) {
  // emplace does not overwrite, so if two rows folded to the same name, the first one would be
  // kept.
  for (const Row& row : rows) creators_.emplace(LowerAscii(row.className), row.create);
}

CControlFactory::~CControlFactory() = default;

CControlUI* CControlFactory::CreateByClassName(CUIString className) const {
  // className is a by-value copy, so lower-casing it leaves the caller's string untouched.
  className.MakeLower();
  const auto it = creators_.find(className.Str());
  // A row without a creator is registered but answers null, exactly like a name that has no row.
  if (it == creators_.end() || it->second == nullptr) return nullptr;
  return it->second();
}

bool CControlFactory::SetCreator(std::wstring_view className, ControlCreator create) {
  const auto it = creators_.find(LowerAscii(className));
  // Only existing rows can be changed; a misspelt name is refused and the name stays unknown.
  if (it == creators_.end()) return false;
  it->second = create;
  return true;
}

bool CControlFactory::SetCreators(std::initializer_list<Row> rows) {
  bool all = true;
  // SetCreator is called before the && so that every row is still tried after an earlier one was
  // refused.
  for (const Row& row : rows) all = SetCreator(row.className, row.create) && all;
  return all;
}

bool CControlFactory::HasRow(std::wstring_view className) const {
  return creators_.count(LowerAscii(className)) != 0;
}

}  // namespace SkinUI
