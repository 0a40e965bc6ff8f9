/*
 * Builds test control trees: a function-local static runs the layout registration once, then the
 * dialog builder parses the XML for the manager and attaches the built root.
 */
#include "layouttestutil.h"

#include "dialogbuilder.h"
#include "layoutcontrols.h"

namespace layouttest {

void EnsureRegistered() {
  static const bool done = [] {
    SkinUI::RegisterLayoutControls();
    return true;
  }();
  (void)done;
}

SkinUI::CControlUI* BuildAndAttach(SkinUI::CPaintManagerUI& manager, const std::wstring& xml) {
  EnsureRegistered();
  SkinUI::CDialogBuilder builder;
  SkinUI::CControlUI* root = builder.BuildLayout(xml, {}, nullptr, &manager);
  EXPECT_NE(root, nullptr) << "layout not built";
  // EXPECT_NE does not stop the test, so a null root is still returned and callers must check it.
  if (root != nullptr) manager.AttachRootControl(root);
  return root;
}

}  // namespace layouttest
