/*
 * Builds a control tree from layout XML taken from inline text, a file or a module resource.
 * BuildLayout loads the document into markup_ and hands it to BuildFromRoot. BuildFromRoot
 * registers the root's resource children with the paint manager, applies window properties when
 * the root is "Window", then calls ParseControls. ParseControls walks the children recursively.
 * Resource tags are skipped, each "Include" runs a fresh builder per repetition, and every other
 * tag becomes a control that is attached to its parent (tree nodes through the control-library
 * hooks) and given its default and own attributes. A thread-local stack of layouts in progress
 * refuses self-including layouts and over-deep nesting.
 */
#include "dialogbuilder.h"

#include <cwchar>
#include <string>
#include <vector>

#include "attributeparsers.h"
#include "controlfactory.h"
#include "controlhooks.h"
#include "paintmanager.h"
#include "uicontainer.h"

namespace SkinUI {

namespace {

// Tags that BuildFromRoot registers with the paint manager and ParseControls skips, so a resource
// element never becomes a control.
bool IsResourceElement(std::wstring_view name) {
  return name == L"Image" || name == L"Font" || name == L"Default" || name == L"Style" ||
         name == L"Import";
}

// The layouts being built on this thread, outermost first. An "Include" element and a child layout
// each build another layout inside the current one; a layout that names itself, directly or
// through others, would recurse until the stack overflows. Building is UI-thread work, but the
// list is per thread so a builder on another thread is never refused by accident.
thread_local std::vector<std::wstring> t_layoutsInProgress;
// Deeper nesting than any real skin uses: a chain of distinct files this long is refused too.
constexpr size_t kMaxLayoutNesting = 16;
// More repetitions of one "Include" than any real skin uses.
constexpr int kMaxIncludeCount = 1024;

// Scope guard: Enter pushes this layout's key onto t_layoutsInProgress and the destructor pops it,
// so the entry lasts exactly as long as the BuildLayout call that made it, through every early
// return.
class LayoutNesting {
 public:
  // XML text given directly cannot be named by another layout: only its depth counts.
  LayoutNesting(std::wstring_view source, std::wstring_view resType) {
    // The key is the resource type, a bar, then the source. "XML" with "main.xml" gives
    // "XML|main.xml", and a plain file with no type gives "|main.xml". Inline XML text leaves just
    // "XML|", which Enter treats as unnamed.
    key_.assign(resType.begin(), resType.end());
    key_ += L'|';
    if (source.empty() || source[0] != L'<') key_.append(source.begin(), source.end());
  }
  ~LayoutNesting() {
    // Pops only when Enter pushed; a refused layout left the stack as it was.
    if (entered_) t_layoutsInProgress.pop_back();
  }
  LayoutNesting(const LayoutNesting&) = delete;
  LayoutNesting& operator=(const LayoutNesting&) = delete;

  // False, with the reason in `markup`, when this layout is already being built further out or
  // the nesting is too deep.
  bool Enter(CMarkup& markup, std::wstring_view source) {
    // Depth is checked before the self-include test and for unnamed layouts too, so chains of
    // inline XML are still bounded at 16.
    if (t_layoutsInProgress.size() >= kMaxLayoutNesting)
      return markup.SetParseError(L"Layouts nested too deeply", source);
    // A key ending in the bar carries no source, so no other layout can match it.
    const bool named = key_.back() != L'|';
    for (const std::wstring& outer : t_layoutsInProgress)
      if (named && outer == key_) return markup.SetParseError(L"Layout includes itself", source);
    // Pushed only after both checks pass; entered_ lets the destructor undo exactly this push and
    // no other.
    t_layoutsInProgress.push_back(key_);
    entered_ = true;
    return true;
  }

 private:
  std::wstring key_;
  bool entered_ = false;
};

}  // namespace

CControlUI* CDialogBuilder::BuildLayout(std::wstring_view source, std::wstring_view resType,
                                        IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                                        CControlUI* parent) {
  // Entered before anything is loaded, so a file that includes itself is refused without being
  // read again.
  LayoutNesting nesting(source, resType);
  if (!nesting.Enter(markup_, source)) return nullptr;
  if (resType.empty()) {
    // Text starting with "<" is parsed as XML in place; anything else is read as a file path.
    const bool loaded = (!source.empty() && source[0] == L'<') ? markup_.Load(source)
                                                               : markup_.LoadFromFile(source);
    if (!loaded) return nullptr;
  } else {
    // This builder's own module is searched first; when none is set, the paint manager's resource
    // instance is used.
    HINSTANCE module =
        resourceModule_ != nullptr ? resourceModule_ : CPaintManagerUI::GetResourceInstance();
    const CUIString type(resType);
    // The source holds the resource id in decimal, so "101" looks up resource 101 of type resType.
    const int id = ParseSignedDecimal(source);
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), type.GetData());
    if (resource == nullptr) return nullptr;
    HGLOBAL handle = ::LoadResource(module, resource);
    if (handle == nullptr) return nullptr;
    const DWORD size = ::SizeofResource(module, resource);
    void* bytes = ::LockResource(handle);
    // The resource memory belongs to the module and is not freed here. An empty resource counts as
    // a failure.
    if (bytes == nullptr || size == 0) return nullptr;
    callback_ = callback;
    // Stored so that nested "Include" elements look up their sources as resources of the same
    // type.
    resType_ = resType;
    if (!markup_.LoadFromMem(static_cast<BYTE*>(bytes), size, Utf8)) return nullptr;
  }
  return BuildFromRoot(callback, manager, parent);
}

CControlUI* CDialogBuilder::BuildFromRoot(IDialogBuilderCallback* callback,
                                          CPaintManagerUI* manager, CControlUI* parent) {
  callback_ = callback;
  CMarkupElement root = markup_.GetRoot();
  // An invalid root means the document yielded nothing to build.
  if (!root.IsValid()) return nullptr;
  // Resources are registered before any control exists, so fonts, images, styles and default lists
  // are there when controls read their attributes. Without a manager there is nowhere to put them,
  // and the pass is skipped.
  if (manager != nullptr) {
    for (CMarkupElement node = root.GetChild(); node.IsValid(); node = node.GetSibling()) {
      if (IsResourceElement(node.GetName())) RegisterResource(node, manager);
    }
    // Window properties need a live window handle. A layout built before its window exists, or one
    // whose root has another name, leaves the window unchanged.
    if (root.GetName() == L"Window" && manager->GetHwnd() != nullptr)
      ApplyWindowAttributes(root, manager);
  }
  return ParseControls(root, parent, manager);
}

void CDialogBuilder::RegisterResource(CMarkupElement& node, CPaintManagerUI* manager) {
  const std::wstring_view element = node.GetName();
  CUIString name;
  CUIString value;
  CUIString resType;
  CUIString fontFile;
  DWORD mask = 0;
  bool shared = false;
  // With the default id of -1, a Font element that has no "id" is ignored. A size of 12 is used
  // when "size" is absent.
  int id = -1;
  int size = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool isDefault = false;
  // Every resource element is read by the same loop; attributes that do not apply to it, and
  // unknown names, are left unused.
  const int count = node.GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring_view attr = node.GetAttributeName(i);
    const std::wstring_view text = node.GetAttributeValue(i);
    if (attr == L"name") {
      name = text;
    } else if (attr == L"value") {
      value = text;
    } else if (attr == L"restype") {
      resType = text;
    } else if (attr == L"mask") {
      mask = ParseHexColor(text);
    } else if (attr == L"shared") {
      shared = ParseBoolWord(text);
    } else if (attr == L"id") {
      id = ParseSignedDecimal(text);
    } else if (attr == L"size") {
      size = ParseSignedDecimal(text);
    } else if (attr == L"bold") {
      bold = ParseBoolWord(text);
    } else if (attr == L"underline") {
      underline = ParseBoolWord(text);
    } else if (attr == L"italic") {
      italic = ParseBoolWord(text);
    } else if (attr == L"default") {
      isDefault = ParseBoolWord(text);
    } else if (attr == L"fontfile") {
      fontFile = text;
    }
  }
  if (element == L"Image") {
    if (!name.IsEmpty()) manager->AddImage(name.View(), resType.View(), mask, false, shared);
  } else if (element == L"Font") {
    if (id < 0) return;
    // The font list gets the authored size. Only the default font below gets a DPI-scaled size,
    // e.g. 12 at a scale of 150 becomes 18.
    manager->AddFont(id, name.View(), size, bold, underline, italic, shared);
    if (isDefault) {
      manager->SetDefaultFont(name.View(), manager->GetDpiScaler()->Scale(size), bold, underline,
                              italic, shared);
    }
  } else if (element == L"Default") {
    if (!name.IsEmpty()) manager->AddDefaultAttributeList(name.View(), value.View(), shared);
  } else if (element == L"Style") {
    if (!name.IsEmpty()) manager->AddStyle(name.View(), value.View(), shared);
  } else if (element == L"Import") {
    if (!fontFile.IsEmpty()) manager->AddFontFile(fontFile.View());
  }
}

// Maps each recognized root attribute to one paint-manager or shadow setter, in document order.
// Unknown names are ignored, and a later duplicate overrides an earlier one.
void CDialogBuilder::ApplyWindowAttributes(CMarkupElement& root, CPaintManagerUI* manager) {
  const int count = root.GetAttributeCount();
  for (int i = 0; i < count; ++i) {
    const std::wstring_view name = root.GetAttributeName(i);
    const std::wstring_view value = root.GetAttributeValue(i);
    if (name == L"size") {
      const SIZE size = ParseSizeValue(value);
      const CDpiScaler* scaler = manager->GetDpiScaler();
      // Only the initial size is scaled here; "sizebox", "caption" and the other rectangles are
      // passed on as parsed.
      manager->SetInitSize(scaler->Scale(size.cx), scaler->Scale(size.cy));
    } else if (name == L"sizebox") {
      manager->SetSizeBox(ParseRectValue(value));
    } else if (name == L"sizeboxinset") {
      manager->SetSizeBoxInset(ParseRectValue(value));
    } else if (name == L"caption") {
      manager->SetCaptionRect(ParseRectValue(value));
    } else if (name == L"roundcorner") {
      const SIZE size = ParseSizeValue(value);
      manager->SetRoundCorner(size.cx, size.cy);
    } else if (name == L"mininfo") {
      const SIZE size = ParseSizeValue(value);
      manager->SetMinInfo(size.cx, size.cy);
    } else if (name == L"maxinfo") {
      const SIZE size = ParseSizeValue(value);
      manager->SetMaxInfo(size.cx, size.cy);
    } else if (name == L"showdirty") {
      manager->SetShowDirty(ParseBoolWord(value));
    } else if (name == L"opacity" || name == L"alpha") {
      manager->SetOpacity(ParseSignedDecimal(value));
    } else if (name == L"layeredopacity") {
      manager->SetLayeredOpacity(ParseSignedDecimal(value));
    } else if (name == L"layered" || name == L"bktrans") {
      manager->SetLayered(ParseBoolWord(value));
    } else if (name == L"layeredimage") {
      // An image for a layered window turns layering on even without a "layered" attribute.
      manager->SetLayered(true);
      manager->SetLayeredImage(value);
    } else if (name == L"noactivate") {
      manager->SetNoActivate(ParseBoolWord(value));
    } else if (name == L"disabledfontcolor") {
      manager->SetDefaultDisabledColor(ParseHexColor(value));
    } else if (name == L"defaultfontcolor") {
      manager->SetDefaultFontColor(ParseHexColor(value));
    } else if (name == L"linkfontcolor") {
      manager->SetDefaultLinkFontColor(ParseHexColor(value));
    } else if (name == L"linkhoverfontcolor") {
      manager->SetDefaultLinkHoverFontColor(ParseHexColor(value));
    } else if (name == L"selectedcolor") {
      manager->SetDefaultSelectedColor(ParseHexColor(value));
    } else if (name == L"gdiplustext") {
      manager->SetUseGdiplusText(ParseBoolWord(value));
    } else if (name == L"outlinetext") {
      manager->SetUseOutlineText(ParseBoolWord(value));
    } else if (name == L"textrenderinghint") {
      manager->SetTextRenderingHint(ParseSignedDecimal(value));
    } else if (name == L"textrenderdouble") {
      manager->SetTextRenderDouble(ParseBoolWord(value));
    } else if (name == L"tooltiphovertime") {
      manager->SetTooltipHoverTime(ParseSignedDecimal(value));
    } else if (name == L"tooltipbkcolor") {
      manager->SetTooltipBkColor(ParseHexColor(value));
    } else if (name == L"tooltiptextcolor") {
      manager->SetTooltipTextColor(ParseHexColor(value));
    } else if (name == L"dockwnd") {
      manager->SetDockWnd(ParseBoolWord(value));
    } else if (name == L"normaltab") {
      manager->SetNormalTab(ParseBoolWord(value));
    } else if (name == L"autodpi") {
      manager->SetAutoDpi(ParseBoolWord(value));
    } else if (name == L"KillFocusSendButtonUp") {
      manager->SetKillFocusSendButtonUp(ParseBoolWord(value));
    } else if (name == L"shadowsize") {
      manager->GetShadow()->SetSize(ParseSignedDecimal(value));
    } else if (name == L"shadowsharpness") {
      manager->GetShadow()->SetSharpness(static_cast<unsigned>(ParseDecimalValue(value)));
    } else if (name == L"shadowdarkness") {
      manager->GetShadow()->SetDarkness(static_cast<unsigned>(ParseDecimalValue(value)));
    } else if (name == L"shadowposition") {
      const SIZE offset = ParseSizeValue(value);
      manager->GetShadow()->SetPosition(offset.cx, offset.cy);
    } else if (name == L"shadowcolor") {
      manager->GetShadow()->SetColor(ParseHexColor(value));
    } else if (name == L"shadowcorner") {
      manager->GetShadow()->SetShadowCorner(ParseRectValue(value));
    } else if (name == L"shadowimage") {
      manager->GetShadow()->SetImage(value);
    } else if (name == L"showshadow") {
      manager->GetShadow()->ShowShadow(ParseBoolWord(value));
    }
  }
}

// Returns the first control made among this element's direct children. For an "Include", that is
// what its first build returned. Later siblings are attached to parent but not returned.
CControlUI* CDialogBuilder::ParseControls(CMarkupElement& element, CControlUI* parent,
                                          CPaintManagerUI* manager) {
  CControlUI* first = nullptr;
  IContainerUI* container = nullptr;
  bool containerLooked = false;
  for (CMarkupElement node = element.GetChild(); node.IsValid(); node = node.GetSibling()) {
    const std::wstring_view tag = node.GetName();
    if (IsResourceElement(tag)) continue;
    if (tag == L"Include") {
      // An "Include" with no attributes, or with no "source", builds nothing and sets no error.
      if (!node.HasAttributes()) continue;
      int count = 1;
      CUIString source;
      const int attributes = node.GetAttributeCount();
      for (int i = 0; i < attributes; ++i) {
        if (node.GetAttributeName(i) == L"count") {
          const std::wstring_view value = node.GetAttributeValue(i);
          // An empty count means one. A count of zero or below makes the build loop run no times.
          count = value.empty() ? 1 : ParseDecimalValue(value);
        } else if (node.GetAttributeName(i) == L"source") {
          source = node.GetAttributeValue(i);
        }
      }
      if (source.IsEmpty()) continue;
      // A count no layout needs would build (or fail to build) the same file billions of times:
      // the window would never open. Such an element builds nothing and reports why.
      if (count > kMaxIncludeCount) {
        markup_.SetParseError(L"Include count too large", source.View());
        continue;
      }
      for (int i = 0; i < count; ++i) {
        // Each repetition gets a fresh builder with its own document and nesting guard. It shares
        // this builder's module, resource type and callback, and adds to the same parent.
        CDialogBuilder inner;
        inner.resourceModule_ = resourceModule_;
        CControlUI* built =
            inner.BuildLayout(source.View(), resType_.View(), callback_, manager, parent);
        if (first == nullptr) first = built;
        // The caller learns why a part of its layout is missing, however deep the refusal was.
        if (!inner.GetLastErrorMessage().IsEmpty())
          markup_.SetParseError(inner.GetLastErrorMessage().View(),
                                inner.GetMarkup()->GetLastErrorLocation().View());
        // The same file fails the same way every time.
        if (built == nullptr) break;
      }
      continue;
    }

    // The tag "Button" becomes the class name "CButtonUI" for the factory; the callback gets the
    // bare tag.
    const CUIString className = FormatWideString(L"C%sUI", CUIString(tag).GetData());
    CControlUI* control = CControlFactory::Instance().CreateByClassName(className);
    if (control == nullptr && callback_ != nullptr) control = callback_->CreateCustomControl(tag);
    // A tag known to neither the factory nor the callback is skipped silently, together with its
    // subtree.
    if (control == nullptr) continue;

    // Children are built first, with this control as their parent, before the control is attached
    // to its own parent or given its attributes.
    if (node.HasChildren()) ParseControls(node, control, manager);

    CControlUI* treeView = nullptr;
    if (parent != nullptr) {
      const ControlLibraryHooks& hooks = GetControlLibraryHooks();
      const bool parentIsNode = parent->GetInterface(L"TreeNode") != nullptr;
      const bool controlIsNode = control->GetInterface(L"TreeNode") != nullptr;
      const bool parentIsView = parent->GetInterface(L"TreeView") != nullptr;
      // There are four placements. A node under a node goes into the parent node's container and
      // takes that node's tree view. A node under a view is added through the hook. A plain
      // control under a node goes into the node's item container. Anything else goes into the
      // parent's IContainer.
      if (controlIsNode && parentIsNode) {
        treeView = hooks.treeNodeOwnerView != nullptr ? hooks.treeNodeOwnerView(parent) : nullptr;
        auto* nodeContainer = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
        // A refused node is deleted so it is not leaked, and building goes on with its next
        // sibling.
        if (nodeContainer == nullptr || !nodeContainer->AddChild(control)) {
          delete control;
          continue;
        }
      } else if (controlIsNode && parentIsView) {
        treeView = parent;
        // Without the hook a node cannot join a view, so it is deleted.
        if (hooks.treeViewAddNode == nullptr || !hooks.treeViewAddNode(parent, control)) {
          delete control;
          continue;
        }
      } else if (controlIsNode) {
        // A node outside any tree joins nothing; the caller gets it only as the first control.
      } else if (parentIsNode) {
        IContainerUI* items =
            hooks.treeNodeItemContainer != nullptr ? hooks.treeNodeItemContainer(parent) : nullptr;
        if (items != nullptr) items->AddChild(control);
      } else {
        // The parent's container interface is looked up once per call and reused for all its
        // children.
        if (!containerLooked) {
          container = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
          containerLooked = true;
        }
        // A parent that is not a container ends the whole call: this control is deleted, later
        // siblings are not built, and null is returned.
        if (container == nullptr) {
          delete control;
          return nullptr;
        }
        if (!container->AddChild(control)) {
          delete control;
          continue;
        }
      }
    }
    // Setting the manager before the attributes lets attribute setters use the manager's fonts,
    // styles and DPI. A control in a tree view is given the view as well.
    if (manager != nullptr) {
      if (treeView != nullptr) {
        control->SetManager(manager, treeView, true);
      } else {
        control->SetManager(manager, nullptr, false);
      }
      // The tag's default attribute list is applied first, so the element's own attributes, set
      // after it, override any default.
      const std::wstring_view defaults = manager->GetDefaultAttributeList(tag);
      if (!defaults.empty()) {
        const CUIString copy(defaults);
        control->ApplyAttributeList(copy.View());
      }
    }
    const int attributes = node.GetAttributeCount();
    for (int i = 0; i < attributes; ++i)
      control->SetAttribute(node.GetAttributeName(i), node.GetAttributeValue(i));
    // Once its attributes are set, a control outside a tree view is detached from the manager
    // again; tree-view controls keep theirs.
    if (manager != nullptr && treeView == nullptr) control->SetManager(nullptr, nullptr, false);
    if (first == nullptr) first = control;
  }
  return first;
}

}  // namespace SkinUI
