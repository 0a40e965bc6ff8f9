// CDialogBuilder turns a layout XML document into a tree of controls. The root element registers
// window-wide resources (images, fonts, default attribute lists, styles, font files) with the
// window's paint manager and, when it is named "Window", sets the window's properties; its other
// children, recursively, become controls made by the control factory (or by the caller's
// callback), added to their parents and given their attributes. "Include" elements build other
// layout files into the same parent.
//
// Ownership: a builder owns its parsed document for one build. The controls it creates belong to
// their parents; the returned top control without a parent belongs to the caller. UI thread only.
#pragma once

#include <windows.h>

#include <string_view>

#include "markup.h"
#include "uistring.h"

namespace SkinUI {

class CControlUI;
class CPaintManagerUI;

class IDialogBuilderCallback {
 public:
  // A control for a tag the factory does not know, or null.
  virtual CControlUI* CreateCustomControl(std::wstring_view className) = 0;

 protected:
  ~IDialogBuilderCallback() = default;
};

class CDialogBuilder {
 public:
  CDialogBuilder() = default;
  CDialogBuilder(const CDialogBuilder&) = delete;
  CDialogBuilder& operator=(const CDialogBuilder&) = delete;
  ~CDialogBuilder() = default;

  // `source` is XML text when it starts with "<", else a skin file name; with a resource type it
  // is a decimal resource id of that type. The first top-level control created, or null.
  CControlUI* BuildLayout(std::wstring_view source, std::wstring_view resType,
                          IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                          CControlUI* parent = nullptr);
  CControlUI* BuildFromRoot(IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                            CControlUI* parent = nullptr);
  CControlUI* ParseControls(CMarkupElement& element, CControlUI* parent, CPaintManagerUI* manager);

  CMarkup* GetMarkup() { return &markup_; }
  const CUIString& GetLastErrorMessage() const { return markup_.GetLastErrorMessage(); }

 private:
  void RegisterResource(CMarkupElement& node, CPaintManagerUI* manager);
  void ApplyWindowAttributes(CMarkupElement& root, CPaintManagerUI* manager);

  CMarkup markup_;
  IDialogBuilderCallback* callback_ = nullptr;  // not owned
  CUIString resType_;
  HINSTANCE resourceModule_ = nullptr;  // null: the paint manager's resource instance
};

}  // namespace SkinUI
