/*
 * Connects a paint manager to OLE drag and drop. CDragDropHelper is the window's IDropTarget.
 * DragEnter, DragOver and Drop forward to the shell's drop-target image helper when one was
 * created. They then pick an effect with ChooseDropEffect and call the manager only if an effect
 * was chosen and the helper is still attached. The data object from DragEnter is held until
 * DragLeave or Drop. ReadDragData collects file paths, a matching name map, shell ID lists (with
 * virtual items) and a control name; SetControlDragData and SetDropDescription write two of those
 * formats.
 */
#include "dragdrop.h"

#include <shellapi.h>

#include <cstring>

#include "paintmanager.h"
#include "uicontrol.h"

namespace SkinUI {

namespace {

CLIPFORMAT RegisteredFormat(const wchar_t* name) {
  return static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(name));
}

// No target device and lindex -1: the whole content of the format, as a global memory block.
FORMATETC HGlobalFormat(CLIPFORMAT format) {
  return FORMATETC{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

// Copies `bytes` into a zero-filled movable block; null on failure.
HGLOBAL MakeBlock(const void* bytes, size_t size, size_t blockSize) {
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockSize);
  if (block == nullptr) return nullptr;
  void* p = ::GlobalLock(block);
  if (p == nullptr) {
    ::GlobalFree(block);
    return nullptr;
  }
  // size may be smaller than blockSize, in which case the rest of the block stays zero.
  if (size != 0) std::memcpy(p, bytes, size);
  ::GlobalUnlock(block);
  return block;
}

HRESULT SetBlock(IDataObject* data, CLIPFORMAT format, HGLOBAL block) {
  FORMATETC fe = HGlobalFormat(format);
  STGMEDIUM medium{};
  medium.tymed = TYMED_HGLOBAL;
  medium.hGlobal = block;
  // With fRelease TRUE, the data object owns the block once the call succeeds. On failure the
  // block is freed here, so callers never free it.
  const HRESULT hr = data->SetData(&fe, &medium, TRUE);
  if (FAILED(hr)) ::GlobalFree(block);
  return hr;
}

// Reads an HGLOBAL format as UTF-16 text units (the whole block).
bool ReadWideBlock(IDataObject* data, CLIPFORMAT format, std::wstring* out) {
  FORMATETC fe = HGlobalFormat(format);
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&fe, &medium))) return false;
  bool ok = false;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const SIZE_T size = ::GlobalSize(medium.hGlobal);
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(medium.hGlobal))) {
      // The whole block is taken, so zeros after the text are kept; callers split on them.
      out->assign(p, size / sizeof(wchar_t));
      ::GlobalUnlock(medium.hGlobal);
      ok = true;
    }
  }
  ::ReleaseStgMedium(&medium);
  return ok;
}

}  // namespace

bool ChooseDropEffect(DWORD keyState, DWORD allowed, DWORD* effect) {
  DWORD chosen = DROPEFFECT_NONE;
  // Ctrl+Shift asks for a link, Ctrl alone for a copy and Shift alone for a move.
  if ((keyState & MK_CONTROL) != 0) {
    chosen = (keyState & MK_SHIFT) != 0 ? DROPEFFECT_LINK : DROPEFFECT_COPY;
  } else if ((keyState & MK_SHIFT) != 0) {
    chosen = DROPEFFECT_MOVE;
  }
  if (chosen != DROPEFFECT_NONE) {
    *effect = (allowed & chosen) != 0 ? chosen : DROPEFFECT_NONE;
    return *effect != DROPEFFECT_NONE;
  }
  // With no modifier, the first allowed of copy, move and link wins, so a source allowing move and
  // link gets move.
  for (const DWORD candidate : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK}) {
    if ((allowed & candidate) != 0) {
      *effect = candidate;
      return true;
    }
  }
  *effect = DROPEFFECT_NONE;
  return false;
}

HRESULT SetDropDescription(IDataObject* data, DROPIMAGETYPE type, std::wstring_view message,
                           std::wstring_view insert) {
  if (data == nullptr) return E_FAIL;
  DROPDESCRIPTION description{};
  description.type = type;
  // Each string is cut to MAX_PATH - 1 units so the zero-filled array keeps its terminator.
  const size_t messageLength = std::min<size_t>(message.size(), MAX_PATH - 1);
  const size_t insertLength = std::min<size_t>(insert.size(), MAX_PATH - 1);
  std::memcpy(description.szMessage, message.data(), messageLength * sizeof(wchar_t));
  std::memcpy(description.szInsert, insert.data(), insertLength * sizeof(wchar_t));
  // Registered once, on the first call.
  static const CLIPFORMAT format = RegisteredFormat(L"DropDescription");
  HGLOBAL block = MakeBlock(&description, sizeof(description), sizeof(description));
  if (block == nullptr) {
    ::OutputDebugStringW(L"OnDropError.\n");
    return E_OUTOFMEMORY;
  }
  return SetBlock(data, format, block);
}

HRESULT SetControlDragData(IDataObject* data, CControlUI* control) {
  // Returns S_FALSE, not an error, when there is nothing to write.
  if (data == nullptr || control == nullptr) return S_FALSE;
  const CUIString name = control->GetName();
  // Counts the terminating zero, so the name "ok" gives 6 bytes.
  const size_t bytes = (static_cast<size_t>(name.GetLength()) + 1) * sizeof(wchar_t);
  HGLOBAL block = MakeBlock(name.GetData(), bytes, bytes);
  if (block == nullptr) return E_OUTOFMEMORY;
  static const CLIPFORMAT format = RegisteredFormat(L"dui_control_drag");
  return SetBlock(data, format, block);
}

namespace {

// The CLSID text of a virtual item's type: the shell's description id, or, where the shell cannot
// give it (Wine answers E_NOTIMPL), the "::{CLSID}" form of the item's desktop parsing name.
std::wstring VirtualItemClsid(PCIDLIST_ABSOLUTE item) {
  IShellFolder* parent = nullptr;
  PCUITEMID_CHILD child = nullptr;
  std::wstring text;
  // The parent folder comes with a reference that is released below; child points into item and
  // needs no release.
  if (SUCCEEDED(::SHBindToParent(item, IID_IShellFolder, reinterpret_cast<void**>(&parent), &child))) {
    SHDESCRIPTIONID description{};
    if (SUCCEEDED(::SHGetDataFromIDListW(parent, child, SHGDFIL_DESCRIPTIONID, &description,
                                         sizeof description)) &&
        !IsEqualCLSID(description.clsid, CLSID_NULL)) {
      wchar_t clsid[64] = {};
      if (::StringFromGUID2(description.clsid, clsid, 64) > 0) text = clsid;
    }
    parent->Release();
  }
  if (!text.empty()) return text;
  PWSTR parsing = nullptr;
  if (SUCCEEDED(::SHGetNameFromIDList(item, SIGDN_DESKTOPABSOLUTEPARSING, &parsing))) {
    const std::wstring name = parsing;
    ::CoTaskMemFree(parsing);
    // The last "::{" in the parsing name marks the CLSID. The text from its brace through the next
    // "}" is parsed.
    const size_t open = name.rfind(L"::{");
    const size_t close = open == std::wstring::npos ? open : name.find(L'}', open);
    // Through a GUID and back: the same spelling as the description id gives.
    CLSID clsid{};
    wchar_t canonical[64] = {};
    if (close != std::wstring::npos &&
        SUCCEEDED(::CLSIDFromString(name.substr(open + 2, close - open - 1).c_str(), &clsid)) &&
        ::StringFromGUID2(clsid, canonical, 64) > 0)
      text = canonical;
  }
  return text;
}

// "Shell IDList Array": a CIDA block, the parent folder's ID list followed by the items' lists
// relative to it, each at an offset from the block's start. Offsets come from the drag source
// and are checked against the block before any list is read.
void ReadShellIdLists(IDataObject* data, DragDropData& record) {
  static const CLIPFORMAT format = RegisteredFormat(CFSTR_SHELLIDLIST);
  FORMATETC fe = HGlobalFormat(format);
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&fe, &medium))) return;
  if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
    const SIZE_T size = ::GlobalSize(medium.hGlobal);
    const auto* block = static_cast<const BYTE*>(::GlobalLock(medium.hGlobal));
    auto listAt = [&](UINT offset) -> PCUIDLIST_RELATIVE {
      // An offset must lie past the count field and leave room for one size field; any other
      // offset gives null and the list is skipped.
      if (offset < sizeof(UINT) || offset > size - sizeof(USHORT)) return nullptr;
      // The list's items must end (a zero size) inside the block.
      for (SIZE_T at = offset; at + sizeof(USHORT) <= size;) {
        USHORT itemSize;
        std::memcpy(&itemSize, block + at, sizeof itemSize);
        if (itemSize == 0) return reinterpret_cast<PCUIDLIST_RELATIVE>(block + offset);
        // A size below 2 cannot advance the walk, so the list is treated as malformed.
        if (itemSize < sizeof(USHORT)) return nullptr;
        at += itemSize;
      }
      return nullptr;
    };
    UINT count = 0;
    if (block != nullptr && size >= sizeof(UINT)) std::memcpy(&count, block, sizeof count);
    // The header holds the count, the parent offset and one offset per item, so two items need 16
    // bytes.
    const SIZE_T header = sizeof(UINT) * (static_cast<SIZE_T>(count) + 2);
    // Counts of zero or of 0x100000 and more are refused, as is any count whose offset table would
    // run past the block.
    if (block != nullptr && count > 0 && count < 0x100000 && header <= size) {
      UINT parentOffset;
      std::memcpy(&parentOffset, block + sizeof(UINT), sizeof parentOffset);
      // If the parent list fails the checks, the loop never runs and no item is read.
      const auto parent = reinterpret_cast<PCIDLIST_ABSOLUTE>(listAt(parentOffset));
      for (UINT i = 0; parent != nullptr && i < count; ++i) {
        UINT offset;
        std::memcpy(&offset, block + sizeof(UINT) * (i + 2), sizeof offset);
        const PCUIDLIST_RELATIVE child = listAt(offset);
        if (child == nullptr) continue;
        // ILCombine allocates a new absolute list; OwnedIdList takes it, and it ends up in
        // record.idLists.
        OwnedIdList item(::ILCombine(parent, child));
        if (!item) continue;
        wchar_t path[MAX_PATH] = {};
        if (!::SHGetPathFromIDListW(item.get(), path)) {
          // A virtual item: CF_HDROP cannot list it, so its type stands in the file list.
          record.virtualItems = true;
          const std::wstring clsid = VirtualItemClsid(item.get());
          // An empty CLSID, or one already in files, is not added, so several items of one type
          // give a single entry.
          bool listed = clsid.empty();
          for (const CUIString& file : record.files) listed = listed || file.Str() == clsid;
          if (!listed) record.files.emplace_back(clsid.c_str());
        }
        record.idLists.push_back(std::move(item));
      }
    }
    if (block != nullptr) ::GlobalUnlock(medium.hGlobal);
  }
  ::ReleaseStgMedium(&medium);
}

}  // namespace

void ReadDragData(IDataObject* data, DragDropData& record) {
  if (data == nullptr) return;
  FORMATETC fe = HGlobalFormat(CF_HDROP);
  STGMEDIUM medium{};
  if (SUCCEEDED(data->GetData(&fe, &medium))) {
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal != nullptr) {
      auto drop = static_cast<HDROP>(medium.hGlobal);
      // Passing 0xFFFFFFFF as the index asks DragQueryFileW for the number of files.
      const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
      for (UINT i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH] = {};
        if (::DragQueryFileW(drop, i, path, MAX_PATH) != 0) record.files.emplace_back(path);
      }
    }
    ::ReleaseStgMedium(&medium);
  }
  static const CLIPFORMAT nameMap = RegisteredFormat(L"FileNameMapW");
  std::wstring text;
  if (ReadWideBlock(data, nameMap, &text)) {
    std::vector<CUIString> names;
    // Names are zero-separated and end at an empty one, so "a\0b\0\0" gives "a" and "b".
    for (size_t start = 0; start < text.size() && text[start] != 0;) {
      const size_t end = text.find(L'\0', start);
      const size_t stop = end == std::wstring::npos ? text.size() : end;
      names.emplace_back(std::wstring_view(text).substr(start, stop - start));
      start = stop + 1;
    }
    // A name map that does not match the file list cannot be paired with it.
    if (names.size() == record.files.size()) record.names = std::move(names);
  }
  // Runs after CF_HDROP and the name map, so the name map is matched against real paths only, and
  // virtual-item CLSIDs are appended after them.
  ReadShellIdLists(data, record);
  static const CLIPFORMAT controlDrag = RegisteredFormat(L"dui_control_drag");
  // Set only when this format is present; the reused text is overwritten only on success.
  if (ReadWideBlock(data, controlDrag, &text)) record.controlName = text.c_str();
}

CDragDropHelper::CDragDropHelper(CPaintManagerUI* manager) : manager_(manager) {
  // The result is kept: RegisterTarget refuses without OLE, and the destructor balances only a
  // successful call.
  oleInit_ = ::OleInitialize(nullptr);
  // Without the shell's image helper, every callback skips forwarding to it.
  if (FAILED(::CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDropTargetHelper, reinterpret_cast<void**>(&imageHelper_))))
    imageHelper_ = nullptr;
}

CDragDropHelper::~CDragDropHelper() {
  if (data_ != nullptr) data_->Release();
  if (imageHelper_ != nullptr) imageHelper_->Release();
  if (SUCCEEDED(oleInit_)) ::OleUninitialize();
}

bool CDragDropHelper::RegisterTarget(HWND hwnd) {
  if (FAILED(oleInit_) || hwnd == nullptr) return false;
  // RegisterDragDrop keeps its own reference to this object until RevokeDragDrop.
  if (FAILED(::RegisterDragDrop(hwnd, this))) return false;
  hwnd_ = hwnd;
  return true;
}

void CDragDropHelper::Detach() {
  // The drop target is revoked only while the window still exists. Clearing manager_ stops later
  // callbacks from reaching the manager.
  if (hwnd_ != nullptr && ::IsWindow(hwnd_)) ::RevokeDragDrop(hwnd_);
  hwnd_ = nullptr;
  manager_ = nullptr;
}

HRESULT CDragDropHelper::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
    *object = static_cast<IDropTarget*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CDragDropHelper::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

ULONG CDragDropHelper::Release() {
  const LONG refs = ::InterlockedDecrement(&refs_);
  // The object deletes itself when the last reference goes, so it must be created with new.
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

HRESULT CDragDropHelper::DragEnter(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (imageHelper_ != nullptr) {
    POINT point{pt.x, pt.y};
    // The helper gets the source's allowed effects, before ChooseDropEffect narrows *effect.
    imageHelper_->DragEnter(hwnd_, data, &point, *effect);
  }
  if (data_ != nullptr) data_->Release();
  data_ = nullptr;
  // Held through DragOver until DragLeave or Drop, since DragOver receives no data object.
  if (data != nullptr) data->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&data_));
  // *effect is read as the allowed set and then overwritten with the chosen effect.
  if (ChooseDropEffect(keyState, *effect, effect) && manager_ != nullptr)
    manager_->OnDragEnter(data_, keyState, pt, effect);
  return S_OK;
}

HRESULT CDragDropHelper::DragOver(DWORD keyState, POINTL pt, DWORD* effect) {
  if (imageHelper_ != nullptr) {
    POINT point{pt.x, pt.y};
    imageHelper_->DragOver(&point, *effect);
  }
  if (ChooseDropEffect(keyState, *effect, effect) && manager_ != nullptr)
    manager_->OnDragOver(keyState, pt, effect);
  return S_OK;
}

HRESULT CDragDropHelper::DragLeave() {
  if (imageHelper_ != nullptr) imageHelper_->DragLeave();
  if (manager_ != nullptr) manager_->OnDragLeave();
  if (data_ != nullptr) data_->Release();
  data_ = nullptr;
  return S_OK;
}

HRESULT CDragDropHelper::Drop(IDataObject* data, DWORD keyState, POINTL pt, DWORD* effect) {
  if (imageHelper_ != nullptr) {
    POINT point{pt.x, pt.y};
    imageHelper_->Drop(data, &point, *effect);
  }
  if (ChooseDropEffect(keyState, *effect, effect) && manager_ != nullptr)
    manager_->OnDrop(data_ != nullptr ? data_ : data, pt, effect);
  if (data_ != nullptr) data_->Release();
  data_ = nullptr;
  return S_OK;
}

}  // namespace SkinUI
