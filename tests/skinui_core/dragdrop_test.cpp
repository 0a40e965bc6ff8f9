// Drag and drop: the effect choice, reading dragged items from a data object, and routing the
// steps to the drop-enabled control under the pointer.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dragdrop.h"
#include "paintmanager.h"
#include "uicontainer.h"
#include "uitesthelpers.h"

using namespace SkinUI;

namespace {

// A minimal data object holding HGLOBAL formats, as a drag source would offer them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryDataObject final : public IDataObject {
 public:
  // Frees every block still stored. Blocks handed out by GetData are separate copies that the
  // receiver owns.
  ~MemoryDataObject() {
    for (auto& entry : blocks_) ::GlobalFree(entry.second);
  }
  // Copies the bytes into a new zero-filled moveable block and stores it under the format,
  // replacing any block already held for that format.
  void Put(CLIPFORMAT format, const void* bytes, size_t size) {
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    std::memcpy(::GlobalLock(block), bytes, size);
    ::GlobalUnlock(block);
    Replace(format, block);
  }
  // Answers only for IUnknown and IDataObject and returns this without counting, because each test
  // owns the object by scope.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object's lifetime follows its scope, so a caller's Release never frees it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Returns a fresh copy of the stored block, so the receiver can release its medium without
  // touching the stored data; pUnkForRelease is null, so the copy belongs to the receiver. Only
  // cfFormat is matched, and any format not stored gives DV_E_FORMATETC.
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* fe, STGMEDIUM* medium) override {
    const auto it = blocks_.find(fe->cfFormat);
    if (it == blocks_.end()) return DV_E_FORMATETC;
    const SIZE_T size = ::GlobalSize(it->second);
    HGLOBAL copy = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(copy), ::GlobalLock(it->second), size);
    ::GlobalUnlock(copy);
    ::GlobalUnlock(it->second);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // Availability depends on the clipboard format alone, as it does in GetData.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* fe) override {
    return blocks_.count(fe->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* fe, STGMEDIUM* medium, BOOL release) override {
    // Takes only HGLOBAL media whose ownership is handed over; the block is stored as given and
    // freed later by this object.
    if (medium->tymed != TYMED_HGLOBAL || !release) return E_NOTIMPL;
    Replace(fe->cfFormat, medium->hGlobal);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  // Frees the old block before overwriting it, so a second Put for the same format does not leak.
  void Replace(CLIPFORMAT format, HGLOBAL block) {
    const auto it = blocks_.find(format);
    if (it != blocks_.end()) ::GlobalFree(it->second);
    blocks_[format] = block;
  }
  std::map<CLIPFORMAT, HGLOBAL> blocks_;
};
#pragma GCC diagnostic pop

// Builds a CF_HDROP block: a DROPFILES header, then wide paths each ending in NUL, then one more
// NUL that ends the list. pFiles is the list's offset from the header start. Two 8-character paths
// give 9 + 9 + 1 = 19 wide characters after the header.
void PutFiles(MemoryDataObject& data, const std::vector<std::wstring>& files) {
  std::wstring list;
  for (const std::wstring& f : files) list += f + L'\0';
  list += L'\0';
  std::vector<BYTE> bytes(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  auto* header = reinterpret_cast<DROPFILES*>(bytes.data());
  header->pFiles = sizeof(DROPFILES);
  header->fWide = TRUE;
  std::memcpy(bytes.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  data.Put(CF_HDROP, bytes.data(), bytes.size());
}

// Stores the bytes as given, so the caller has to supply the embedded NULs and the final
// terminator inside the string's length.
void PutNameMap(MemoryDataObject& data, const std::wstring& namesWithNuls) {
  data.Put(static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(L"FileNameMapW")),
           namesWithNuls.data(), namesWithNuls.size() * sizeof(wchar_t));
}

}  // namespace

// Control+Shift asks for a link, Control for a copy, Shift for a move, and no key takes the first
// allowed of move and link. A request that the allowed set lacks is refused with DROPEFFECT_NONE.
TEST(DragDrop, EffectFromModifiersAndAllowedEffects) {
  struct Case {
    DWORD keys;
    DWORD allowed;
    bool accepted;
    DWORD effect;
  };
  const Case cases[] = {
      {MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY, false, DROPEFFECT_NONE},
      {MK_CONTROL | MK_SHIFT, DROPEFFECT_LINK, true, DROPEFFECT_LINK},
      {MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, true, DROPEFFECT_COPY},
      {MK_SHIFT, DROPEFFECT_COPY, false, DROPEFFECT_NONE},
      {0, DROPEFFECT_MOVE | DROPEFFECT_LINK, true, DROPEFFECT_MOVE},
      {0, DROPEFFECT_LINK, true, DROPEFFECT_LINK},
      {0, DROPEFFECT_NONE, false, DROPEFFECT_NONE},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(testing::Message() << "keys " << tc.keys << " allowed " << tc.allowed);
    // 0xFF seeds the output, so a refused case must still write DROPEFFECT_NONE to pass.
    DWORD effect = 0xFF;
    EXPECT_EQ(ChooseDropEffect(tc.keys, tc.allowed, &effect), tc.accepted);
    EXPECT_EQ(effect, tc.effect);
  }
}

TEST(DragDrop, ReadsFilesAndOnlyAMatchingNameMap) {
  MemoryDataObject data;
  PutFiles(data, {L"C:\\a.txt", L"C:\\b.txt"});
  // A length of 7 holds "a", "b" and "c", each ending in NUL, plus the final terminator.
  PutNameMap(data, std::wstring(L"a\0b\0c\0\0", 7));
  DragDropData record;
  ReadDragData(&data, record);
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files[1].Str(), L"C:\\b.txt");
  EXPECT_TRUE(record.names.empty());  // three names for two files

  // Replaces the map with two names, which matches the two files.
  PutNameMap(data, std::wstring(L"a\0b\0\0", 5));
  DragDropData matched;
  ReadDragData(&data, matched);
  ASSERT_EQ(matched.names.size(), 2u);
  EXPECT_EQ(matched.names[0].Str(), L"a");
}

// A "Shell IDList Array" block: the parent's list, then each child's, at offsets from the start.
std::vector<BYTE> ShellIdListArray(PCIDLIST_ABSOLUTE parent, const std::vector<PCIDLIST_ABSOLUTE>& children) {
  const UINT count = static_cast<UINT>(children.size());
  // The header is the item count followed by one offset for the parent and one for each child,
  // which is count + 2 UINTs. With three children that is 20 bytes before the first list.
  std::vector<BYTE> block(sizeof(UINT) * (count + 2));
  std::memcpy(block.data(), &count, sizeof count);
  // Writes the list's start offset into its slot (slot 0, the parent, sits in the second UINT),
  // then appends the list with its terminator, sized by ILGetSize.
  auto append = [&](PCUIDLIST_RELATIVE list, UINT slot) {
    const UINT offset = static_cast<UINT>(block.size());
    std::memcpy(block.data() + sizeof(UINT) * (slot + 1), &offset, sizeof offset);
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    block.insert(block.end(), bytes, bytes + ::ILGetSize(list));
  };
  append(parent, 0);
  for (UINT i = 0; i < count; ++i) append(children[i], i + 1);
  return block;
}

// Dragged shell items: every item's absolute ID list is kept; a file-system item adds nothing
// more (CF_HDROP lists it), a virtual one adds the CLSID text of its type once and is flagged.
TEST(DragDrop, ShellItemsKeepTheirIdListsAndVirtualItemsAreFlagged) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // The process id in the name keeps concurrent runs from sharing the file.
  const std::wstring file = std::wstring(temp) + L"dragged-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
  ::CloseHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  PIDLIST_ABSOLUTE fileItem = nullptr;
  ASSERT_EQ(::SHParseDisplayName(file.c_str(), nullptr, &fileItem, 0, nullptr), S_OK);
  PIDLIST_ABSOLUTE computer = nullptr;
  ASSERT_EQ(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  const USHORT desktop = 0;  // the desktop's own (empty) list: children are absolute lists

  MemoryDataObject data;
  PutFiles(data, {file});
  // The computer item appears twice to show that its type text is added only once.
  const std::vector<BYTE> block = ShellIdListArray(reinterpret_cast<PCIDLIST_ABSOLUTE>(&desktop),
                                                   {fileItem, computer, computer});
  data.Put(static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), block.data(),
           block.size());
  DragDropData record;
  ReadDragData(&data, record);
  ASSERT_EQ(record.idLists.size(), 3u);
  EXPECT_TRUE(::ILIsEqual(record.idLists[0].get(), fileItem));
  EXPECT_TRUE(::ILIsEqual(record.idLists[1].get(), computer));
  EXPECT_TRUE(record.virtualItems);
  ASSERT_EQ(record.files.size(), 2u);  // the file once, the virtual item's type once
  EXPECT_EQ(record.files[0].Str(), file);
  EXPECT_EQ(record.files[1].Str(), L"{20D04FE0-3AEA-1069-A2D8-08002B30309D}");

  // Offsets and sizes from the source are checked: a block that points outside itself, or a list
  // that never ends inside it, adds nothing.
  std::vector<BYTE> broken = block;
  const UINT outside = static_cast<UINT>(broken.size()) + 40;
  // The third UINT is slot 1, the first child's offset; pointing it 40 bytes past the end makes
  // that child unreadable.
  std::memcpy(broken.data() + sizeof(UINT) * 2, &outside, sizeof outside);  // the first child
  // Cuts the two terminator bytes from the last child's list.
  broken.resize(broken.size() - 2);  // the last list loses its terminator
  MemoryDataObject damaged;
  damaged.Put(static_cast<CLIPFORMAT>(::RegisterClipboardFormatW(CFSTR_SHELLIDLIST)), broken.data(),
              broken.size());
  DragDropData partial;
  ReadDragData(&damaged, partial);
  EXPECT_EQ(partial.idLists.size(), 1u);  // only the second child is whole
  ::CoTaskMemFree(fileItem);
  ::CoTaskMemFree(computer);
  ::DeleteFileW(file.c_str());
}

// Builds a 200 by 100 host with two floating children side by side; only the left one accepts
// drops.
TEST(DragDrop, StepsReachTheDropEnabledControlUnderThePointer) {
  CPaintManagerUI manager;
  uitest::HostWindow host(manager, 200, 100, false);
  uitest::RecordingNotifier notes;
  manager.AddNotifier(&notes);
  auto* root = new CContainerUI;
  auto* target = new CControlUI;
  auto* plain = new CControlUI;
  target->ApplyAttributeList(L"float=\"true\" pos=\"0,0,100,100\" drop=\"true\" name=\"target\"");
  plain->ApplyAttributeList(L"float=\"true\" pos=\"100,0,200,100\" name=\"plain\"");
  root->AddChild(target);
  root->AddChild(plain);
  manager.AttachRootControl(root);
  // Lays out the floating children, so lookup by point can find them.
  root->SetPos(RECT{0, 0, 200, 100});

  MemoryDataObject data;
  // Makes plain the drag source; its name then shows up in the drag record after the enter step.
  ASSERT_EQ(manager.SetControlDragData(&data, plain), S_OK);
  // The drag steps take screen coordinates, so client points are converted through the host
  // window.
  auto screen = [&](int x, int y) {
    POINT pt{x, y};
    ::ClientToScreen(host.hwnd(), &pt);
    return POINTL{pt.x, pt.y};
  };
  DWORD effect = DROPEFFECT_COPY;
  // Starts over plain, so no control is the target yet and no notification is sent.
  manager.OnDragEnter(&data, 0, screen(150, 50), &effect);
  EXPECT_EQ(manager.GetDragData().controlName.Str(), L"plain");
  EXPECT_EQ(manager.GetDropTarget(), nullptr);  // "plain" does not accept drops
  manager.OnDragOver(0, screen(50, 50), &effect);
  EXPECT_EQ(manager.GetDropTarget(), target);
  // Moving off the target clears it, which sends dragleave.
  manager.OnDragOver(0, screen(150, 50), &effect);
  EXPECT_EQ(manager.GetDropTarget(), nullptr);
  manager.OnDragOver(0, screen(60, 50), &effect);
  manager.OnDrop(&data, screen(60, 50), &effect);
  // Focus notifications are filtered out. Each arrival on the target sends dragenter then
  // dragover, leaving it sends dragleave, and the drop lands on the target under the pointer.
  EXPECT_EQ(notes.Types({L"setfocus", L"killfocus"}),
            (std::vector<std::wstring>{L"dragenter", L"dragover", L"dragleave", L"dragenter",
                                       L"dragover", L"drop"}));
  ASSERT_FALSE(notes.log.empty());
  // The drop notification carries the manager's drag record in wParam and the effect in lParam.
  const auto* record = reinterpret_cast<const DragDropData*>(notes.log.back().wParam);
  EXPECT_EQ(record, &manager.GetDragData());
  EXPECT_EQ(notes.log.back().lParam, static_cast<LPARAM>(DROPEFFECT_COPY));
  manager.RemoveNotifier(&notes);
}
