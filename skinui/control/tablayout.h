// CTabLayoutUI shows one of its children (a page) at a time, filling its inner rectangle, and
// switches pages by index, announcing each change with "tabselect". CChildLayoutUI loads its one
// child tree from the layout file named by "xmlfile" when it is initialised.
//
// Ownership: pages and the loaded tree are children, owned as in CContainerUI. UI thread only.
#pragma once

#include "uicontainer.h"

namespace SkinUI {

class CTabLayoutUI : public CContainerUI {
 public:
  CTabLayoutUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void SetPos(RECT rc, bool needInvalidate = true) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  bool AddChild(CControlUI* control) override;
  bool AddChildAt(CControlUI* control, int index) override;
  bool RemoveChild(CControlUI* control) override;
  // Removing by index goes through RemoveChild so the selection follows.
  bool RemoveChildAt(int index) override;
  void RemoveAllChildren() override;

  virtual bool SelectItem(CControlUI* control, bool takeFocus = true);
  // False for an index outside the pages; true without a notification for the current page.
  virtual bool SelectItem(int index, bool takeFocus = true);

  int GetCurSel() const { return currentSel_; }
  int GetPrevSel() const { return previousSel_; }

 private:
  int currentSel_ = -1;
  int previousSel_ = -1;
};

class CChildLayoutUI : public CContainerUI {
 public:
  CChildLayoutUI() = default;
  static CControlUI* FactoryCreate();

  std::wstring_view GetClass() const override;
  void* GetInterface(std::wstring_view name) override;
  void Initialize() override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

  const CUIString& GetChildLayoutXML() const { return xmlFile_; }

 private:
  CUIString xmlFile_;
};

}  // namespace SkinUI
