// Drag and drop into a skinned window. CDragDropHelper is the window's OLE drop target: it lets
// the system drag-image object draw over the window, chooses the drop effect from the modifier
// keys and what the source allows, and hands each step to its paint manager, which collects what
// is dragged (files, the file-name map, shell items, a dragged control's name) into a DragDropData
// record and routes the steps to the drop-enabled control under the pointer.
//
// Ownership: the helper is a reference-counted COM object on the heap. Its paint manager holds
// one reference and detaches it (revoking the window's registration) before it goes away, so
// OLE may keep the helper alive longer without it ever reaching a destroyed manager. The manager
// itself is not a COM object: it lives inside its window object and is never freed by Release.
// UI thread only (OLE calls arrive on the thread that registered the target).
#pragma once

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <memory>
#include <string_view>
#include <vector>

#include "uistring.h"

namespace SkinUI {

class CPaintManagerUI;
class CControlUI;

// An absolute shell item ID list owned by the record that holds it (freed with CoTaskMemFree).
struct IdListDeleter {
  void operator()(ITEMIDLIST* list) const { ::CoTaskMemFree(list); }
};
using OwnedIdList = std::unique_ptr<ITEMIDLIST, IdListDeleter>;

// What is being dragged over a window; handed to the controls' drag hooks as their first value.
// Move-only: it owns the dragged shell items' ID lists.
struct DragDropData {
  DWORD keyState = 0;
  DWORD effect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
  IDataObject* dataObject = nullptr;  // not owned; valid during the drag
  POINT point{};                      // client coordinates
  CUIString controlName;              // "dui_control_drag"
  std::vector<CUIString> files;       // CF_HDROP
  std::vector<CUIString> names;       // "FileNameMapW", only when it matches the file count
  // "Shell IDList Array": every dragged item's absolute ID list. An item without a file-system
  // path (a virtual item such as a control panel) also adds the textual CLSID of its type to
  // `files` (once) and sets `virtualItems`.
  std::vector<OwnedIdList> idLists;
  bool virtualItems = false;
  bool asyncSupported = false;
};

// The drop effect for a modifier state against the effects the source allows: Control+Shift
// link, Control copy, Shift move, else the first allowed of copy, move, link. False (effect
// DROPEFFECT_NONE) when the choice is not allowed.
bool ChooseDropEffect(DWORD keyState, DWORD allowed, DWORD* effect);

// Sets a DROPDESCRIPTION on a data object (the object takes the memory).
HRESULT SetDropDescription(IDataObject* data, DROPIMAGETYPE type, std::wstring_view message,
                           std::wstring_view insert);
// Puts a control's name on a data object in the "dui_control_drag" format; S_FALSE without one.
HRESULT SetControlDragData(IDataObject* data, CControlUI* control);

// Reads the dragged items of a data object into `record` (files, names, shell items, control
// name).
void ReadDragData(IDataObject* data, DragDropData& record);

// COM interfaces have no virtual destructor; the helper deletes itself as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class CDragDropHelper final : public IDropTarget {
 public:
  explicit CDragDropHelper(CPaintManagerUI* manager);
  CDragDropHelper(const CDragDropHelper&) = delete;
  CDragDropHelper& operator=(const CDragDropHelper&) = delete;

  // RegisterDragDrop for the window when OLE is initialised; false otherwise.
  bool RegisterTarget(HWND hwnd);
  // Revokes the registration and forgets the manager; later OLE calls do nothing.
  void Detach();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDropTarget
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keyState, POINTL pt,
                                      DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragOver(DWORD keyState, POINTL pt, DWORD* effect) override;
  HRESULT STDMETHODCALLTYPE DragLeave() override;
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD keyState, POINTL pt,
                                 DWORD* effect) override;

 private:
  ~CDragDropHelper();

  LONG refs_ = 1;
  CPaintManagerUI* manager_;                  // not owned; null once detached
  IDropTargetHelper* imageHelper_ = nullptr;  // owned reference; may be missing
  IDataObject* data_ = nullptr;               // owned reference between enter and leave/drop
  HWND hwnd_ = nullptr;
  HRESULT oleInit_ = E_FAIL;
};
#pragma GCC diagnostic pop

}  // namespace SkinUI
